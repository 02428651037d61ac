/*
 * Counts syncs and written bytes per file path through two VfsLayer hooks, which both return
 * SQLITE_OK so that the real call goes ahead. The totals are file-wide and guarded by one mutex,
 * since the hooks run on whichever thread uses SQLite. Queries add up the entries whose path
 * matches a database's suffix.
 */
#include "bench/SyncCount.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace bench {
namespace {

std::mutex g_mu;
std::map<std::string, int> g_syncs;          // by file path
std::map<std::string, long long> g_written;  // bytes, by file path

}  // namespace

SyncCount::SyncCount() {
    VfsHooks h;
    h.write = [](const std::string& path, sqlite3_file*, sqlite3_int64, int n) {
        std::lock_guard<std::mutex> lock(g_mu);
        // Counted before the real write runs, so a write that then fails is included.
        g_written[path] += n;
        return SQLITE_OK;
    };
    h.sync = [](const std::string& path) {
        std::lock_guard<std::mutex> lock(g_mu);
        ++g_syncs[path];
        return SQLITE_OK;
    };
    m_layer.reset(new VfsLayer("qxsm-sync-count", std::move(h)));
    // The maps outlive each object; this drops what an earlier one left.
    Reset();
}

SyncCount::~SyncCount() = default;

int SyncCount::Total() const {
    std::lock_guard<std::mutex> lock(g_mu);
    int n = 0;
    for (const auto& kv : g_syncs) n += kv.second;
    return n;
}

namespace {

// The sum of `counts` over the files of the database whose path ends in
// `suffix` (its WAL and journals included).
template <class T>
T OfDatabase(const std::map<std::string, T>& counts, const std::string& suffix) {
    T n = 0;
    for (const auto& kv : counts) {
        const std::string& p = kv.first;
        for (const char* tail : {"", "-wal", "-journal", "-shm"}) {
            // For "live.db" the path "/data/live.db-wal" matches at the "-wal" tail. It is a plain
            // ending match, so "/data/old-live.db" counts as well.
            const std::string want = suffix + tail;
            if (p.size() >= want.size() &&
                p.compare(p.size() - want.size(), want.size(), want) == 0)
                n += kv.second;
        }
    }
    return n;
}

}  // namespace

int SyncCount::Of(const std::string& suffix) const {
    std::lock_guard<std::mutex> lock(g_mu);
    return OfDatabase(g_syncs, suffix);
}

long long SyncCount::Written(const std::string& suffix) const {
    std::lock_guard<std::mutex> lock(g_mu);
    return OfDatabase(g_written, suffix);
}

void SyncCount::Reset() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_syncs.clear();
    g_written.clear();
}

}  // namespace bench
