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
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

struct CutFile {
    sqlite3_file base;
    std::string* path;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CutFile* Of(sqlite3_file* f) {
    return reinterpret_cast<CutFile*>(f);
}
const sqlite3_io_methods* RealOf(sqlite3_file* f) {
    return Of(f)->real()->pMethods;
}

// The bytes [offset, offset + n) of the real file as they stand (short at
// its end).
std::string Stored(sqlite3_file* f, sqlite3_int64 offset, sqlite3_int64 n, sqlite3_int64 size) {
    if (offset >= size || n <= 0) return std::string();
    if (offset + n > size) n = size - offset;
    std::string b(static_cast<size_t>(n), '\0');
    RealOf(f)->xRead(Of(f)->real(), &b[0], static_cast<int>(n), offset);
    return b;
}

int Close(sqlite3_file* f) {
    CutFile* c = Of(f);
    int rc = c->real()->pMethods ? c->real()->pMethods->xClose(c->real()) : SQLITE_OK;
    delete c->path;
    return rc;
}
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return RealOf(f)->xRead(Of(f)->real(), b, n, o);
}
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    std::lock_guard<std::mutex> lock(g_mu);
    ++g_writes;
    if (g_cutAt >= 0 && g_writes >= g_cutAt) g_cut = true;
    if (g_cut) return SQLITE_IOERR_WRITE;
    sqlite3_int64 size = 0;
    RealOf(f)->xFileSize(Of(f)->real(), &size);
    g_unsynced[*Of(f)->path].push_back(Undo{size, o, Stored(f, o, n, size)});
    return RealOf(f)->xWrite(Of(f)->real(), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 to) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_cut) return SQLITE_IOERR_TRUNCATE;
    sqlite3_int64 size = 0;
    RealOf(f)->xFileSize(Of(f)->real(), &size);
    g_unsynced[*Of(f)->path].push_back(Undo{size, to, Stored(f, to, size - to, size)});
    return RealOf(f)->xTruncate(Of(f)->real(), to);
}
int Sync(sqlite3_file* f, int flags) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_cut) return SQLITE_IOERR_FSYNC;
    const int rc = RealOf(f)->xSync(Of(f)->real(), flags);
    if (rc == SQLITE_OK) g_unsynced.erase(*Of(f)->path);
    return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return RealOf(f)->xFileSize(Of(f)->real(), size);
}
int Lock(sqlite3_file* f, int l) {
    return RealOf(f)->xLock(Of(f)->real(), l);
}
int Unlock(sqlite3_file* f, int l) {
    return RealOf(f)->xUnlock(Of(f)->real(), l);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return RealOf(f)->xCheckReservedLock(Of(f)->real(), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return RealOf(f)->xFileControl(Of(f)->real(), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return RealOf(f)->xSectorSize(Of(f)->real());
}
int DeviceCharacteristics(sqlite3_file* f) {
    return RealOf(f)->xDeviceCharacteristics(Of(f)->real());
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
    return RealOf(f)->xShmMap(Of(f)->real(), page, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return RealOf(f)->xShmLock(Of(f)->real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    RealOf(f)->xShmBarrier(Of(f)->real());
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return RealOf(f)->xShmUnmap(Of(f)->real(), deleteFlag);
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
    CutFile* c = Of(f);
    c->path = new std::string(name ? name : "");
    memset(c->real(), 0, static_cast<size_t>(g_real->szOsFile));
    int rc = g_real->xOpen(g_real, name, c->real(), flags, outFlags);
    c->base.pMethods = c->real()->pMethods ? &kMethods : nullptr;
    if (c->base.pMethods && (flags & SQLITE_OPEN_MAIN_DB)) {
        std::lock_guard<std::mutex> lock(g_mu);
        g_databases.insert(*c->path);
    }
    if (!c->base.pMethods) {
        delete c->path;
        c->path = nullptr;
    }
    return rc;
}
int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_cut) return SQLITE_IOERR_DELETE;
    g_unsynced.erase(name ? name : "");  // a file removed is gone, synced or not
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

PowerCut::PowerCut() {
    sqlite3_initialize();
    g_real = sqlite3_vfs_find(nullptr);
    memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(sizeof(CutFile)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "qxsm-power-cut";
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
    std::lock_guard<std::mutex> lock(g_mu);
    g_unsynced.clear();
    g_databases.clear();
    g_writes = 0;
    g_cutAt = -1;
    g_cut = false;
    sqlite3_vfs_register(&g_vfs, 1);
}

PowerCut::~PowerCut() {
    sqlite3_vfs_unregister(&g_vfs);
    if (g_real) sqlite3_vfs_register(g_real, 1);
}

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
