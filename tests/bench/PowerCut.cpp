#include "bench/PowerCut.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace bench {
namespace {

// What a write or a truncation overwrote: the file's size before it and
// the bytes that stood where it wrote (or beyond the new end).
struct Undo {
    sqlite3_int64 sizeBefore;
    sqlite3_int64 offset;
    std::string old;
};

std::mutex g_mu;
std::map<std::string, std::vector<Undo>> g_unsynced;  // by file path
std::set<std::string> g_databases;                    // main database files opened
long g_writes = 0;
long g_cutAt = -1;  // the write at which the power goes; -1: not set
bool g_cut = false;

// The bytes [offset, offset + n) of the real file as they stand (short at
// its end), and its size.
std::string Stored(sqlite3_file* f, sqlite3_int64 offset, sqlite3_int64 n, sqlite3_int64 size) {
    if (offset >= size || n <= 0) return std::string();
    if (offset + n > size) n = size - offset;
    std::string b(static_cast<size_t>(n), '\0');
    f->pMethods->xRead(f, &b[0], static_cast<int>(n), offset);
    return b;
}
sqlite3_int64 SizeOf(sqlite3_file* f) {
    sqlite3_int64 size = 0;
    f->pMethods->xFileSize(f, &size);
    return size;
}

}  // namespace

PowerCut::PowerCut() {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_unsynced.clear();
        g_databases.clear();
        g_writes = 0;
        g_cutAt = -1;
        g_cut = false;
    }
    VfsHooks h;
    h.write = [](const std::string& path, sqlite3_file* real, sqlite3_int64 o, int n) {
        std::lock_guard<std::mutex> lock(g_mu);
        ++g_writes;
        if (g_cutAt >= 0 && g_writes >= g_cutAt) g_cut = true;
        if (g_cut) return SQLITE_IOERR_WRITE;
        const sqlite3_int64 size = SizeOf(real);
        g_unsynced[path].push_back(Undo{size, o, Stored(real, o, n, size)});
        return SQLITE_OK;
    };
    h.truncate = [](const std::string& path, sqlite3_file* real, sqlite3_int64 to) {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_cut) return SQLITE_IOERR_TRUNCATE;
        const sqlite3_int64 size = SizeOf(real);
        g_unsynced[path].push_back(Undo{size, to, Stored(real, to, size - to, size)});
        return SQLITE_OK;
    };
    h.sync = [](const std::string&) {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_cut ? SQLITE_IOERR_FSYNC : SQLITE_OK;
    };
    h.synced = [](const std::string& path, int rc) {
        std::lock_guard<std::mutex> lock(g_mu);
        if (rc == SQLITE_OK) g_unsynced.erase(path);
    };
    h.remove = [](const std::string& path) {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_cut) return SQLITE_IOERR_DELETE;
        g_unsynced.erase(path);  // a file removed is gone, synced or not
        return SQLITE_OK;
    };
    h.opened = [](const std::string& path, int flags) {
        std::lock_guard<std::mutex> lock(g_mu);
        if (flags & SQLITE_OPEN_MAIN_DB) g_databases.insert(path);
    };
    m_layer.reset(new VfsLayer("qxsm-power-cut", std::move(h)));
}

PowerCut::~PowerCut() = default;

void PowerCut::CutAtWrite(long n) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_cutAt = g_writes + (n < 1 ? 1 : n);
}

void PowerCut::Cut() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_cut = true;
}

bool PowerCut::IsCut() const {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_cut;
}

long PowerCut::Writes() const {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_writes;
}

bool PowerCut::Restore(std::string* err) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_cut = true;
    for (auto& kv : g_unsynced) {
        const std::string& path = kv.first;
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) continue;  // removed after its writes
        bool ok = true;
        for (auto u = kv.second.rbegin(); u != kv.second.rend() && ok; ++u) {
            ok = u->old.empty() || pwrite(fd, u->old.data(), u->old.size(), u->offset) ==
                                       static_cast<ssize_t>(u->old.size());
            ok = ok && ftruncate(fd, u->sizeBefore) == 0;
        }
        close(fd);
        if (!ok) {
            *err = "cannot put back " + path + ": " + strerror(errno);
            return false;
        }
    }
    g_unsynced.clear();
    // The WAL index is shared memory: gone with the power.
    for (const std::string& db : g_databases) unlink((db + "-shm").c_str());
    return true;
}

}  // namespace bench
