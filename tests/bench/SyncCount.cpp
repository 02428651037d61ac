#include "bench/SyncCount.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

namespace bench {
namespace {

std::mutex g_mu;
std::map<std::string, int> g_syncs;          // by file path
std::map<std::string, long long> g_written;  // bytes, by file path
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

// A file of the counting VFS: the real file follows this header.
struct CountedFile {
    sqlite3_file base;
    std::string* path;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountedFile* Of(sqlite3_file* f) {
    return reinterpret_cast<CountedFile*>(f);
}

int Close(sqlite3_file* f) {
    CountedFile* c = Of(f);
    int rc = c->real()->pMethods ? c->real()->pMethods->xClose(c->real()) : SQLITE_OK;
    delete c->path;
    return rc;
}
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return Of(f)->real()->pMethods->xRead(Of(f)->real(), b, n, o);
}
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_written[*Of(f)->path] += n;
    }
    return Of(f)->real()->pMethods->xWrite(Of(f)->real(), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Of(f)->real()->pMethods->xTruncate(Of(f)->real(), size);
}
int Sync(sqlite3_file* f, int flags) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        ++g_syncs[*Of(f)->path];
    }
    return Of(f)->real()->pMethods->xSync(Of(f)->real(), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Of(f)->real()->pMethods->xFileSize(Of(f)->real(), size);
}
int Lock(sqlite3_file* f, int l) {
    return Of(f)->real()->pMethods->xLock(Of(f)->real(), l);
}
int Unlock(sqlite3_file* f, int l) {
    return Of(f)->real()->pMethods->xUnlock(Of(f)->real(), l);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Of(f)->real()->pMethods->xCheckReservedLock(Of(f)->real(), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Of(f)->real()->pMethods->xFileControl(Of(f)->real(), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return Of(f)->real()->pMethods->xSectorSize(Of(f)->real());
}
int DeviceCharacteristics(sqlite3_file* f) {
    return Of(f)->real()->pMethods->xDeviceCharacteristics(Of(f)->real());
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
    return Of(f)->real()->pMethods->xShmMap(Of(f)->real(), page, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Of(f)->real()->pMethods->xShmLock(Of(f)->real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    Of(f)->real()->pMethods->xShmBarrier(Of(f)->real());
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Of(f)->real()->pMethods->xShmUnmap(Of(f)->real(), deleteFlag);
}

const sqlite3_io_methods kMethods = {2,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     nullptr,
                                     nullptr};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    CountedFile* c = Of(f);
    c->path = new std::string(name ? name : "");
    memset(c->real(), 0, static_cast<size_t>(g_real->szOsFile));
    int rc = g_real->xOpen(g_real, name, c->real(), flags, outFlags);
    // A file the real VFS could not open has no methods: ours must say so too.
    c->base.pMethods = c->real()->pMethods ? &kMethods : nullptr;
    if (!c->base.pMethods) {
        delete c->path;
        c->path = nullptr;
    }
    return rc;
}
int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_real->xDelete(g_real, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) {
    return g_real->xDlOpen(g_real, name);
}
void DlError(sqlite3_vfs*, int n, char* msg) {
    g_real->xDlError(g_real, n, msg);
}
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return g_real->xDlSym(g_real, h, sym);
}
void DlClose(sqlite3_vfs*, void* h) {
    g_real->xDlClose(g_real, h);
}
int Randomness(sqlite3_vfs*, int n, char* out) {
    return g_real->xRandomness(g_real, n, out);
}
int Sleep(sqlite3_vfs*, int us) {
    return g_real->xSleep(g_real, us);
}
int CurrentTime(sqlite3_vfs*, double* t) {
    return g_real->xCurrentTime(g_real, t);
}
int GetLastError(sqlite3_vfs*, int n, char* s) {
    return g_real->xGetLastError ? g_real->xGetLastError(g_real, n, s) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return g_real->xCurrentTimeInt64(g_real, t);
}

}  // namespace

SyncCount::SyncCount() {
    sqlite3_initialize();
    g_real = sqlite3_vfs_find(nullptr);
    memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(CountedFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "qxsm-sync-count";
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&g_vfs, 1);
    Reset();
}

SyncCount::~SyncCount() {
    sqlite3_vfs_unregister(&g_vfs);
    if (g_real) sqlite3_vfs_register(g_real, 1);
}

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
