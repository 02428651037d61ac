// A power cut for a program that uses SQLite, loaded into it with
// LD_PRELOAD: a VFS, made the default, that keeps every write in memory
// until the file is synced (as a disk's cache does), and that ends the
// process at once, without writing what was not synced, at its
// QXSM_POWER_CUT_AFTER'th write.  What is on the disk afterwards is what a
// unit finds after its power went: the synced writes only.
//
//   LD_PRELOAD=libqxsm_powercut.so QXSM_POWER_CUT_AFTER=500 qxsm-host poll unit.ini
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Stands between SQLite and the default VFS found at load. Open wraps each real file in a CutFile,
// Write only queues bytes there, and Read and FileSize lay the queue over the real file so SQLite
// sees its own writes. Sync, Truncate and Close push the queue down through Flush; locks, shared
// memory and the VFS-level calls go straight to the real VFS. Install must run before a database
// is opened, since it fills g_real and g_vfs.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
// Negative means no cut: writes are still queued, but the process is never ended here.
long g_cutAfter = -1;
// One count for all files opened through this VFS, so database and journal writes add up together.
long g_writes = 0;

struct Pending {
    sqlite3_int64 at;
    std::vector<char> bytes;
};

struct CutFile {
    // Must stay first: SQLite hands back a sqlite3_file pointer, which Real and PendingOf cast to
    // CutFile.
    sqlite3_file base;
    sqlite3_file* real;
    std::vector<Pending>* pending;  // writes since the last sync, in order
};

sqlite3_file* Real(sqlite3_file* f) {
    return reinterpret_cast<CutFile*>(f)->real;
}
std::vector<Pending>& PendingOf(sqlite3_file* f) {
    return *reinterpret_cast<CutFile*>(f)->pending;
}

// Replays in queue order, so where two writes overlap the later one wins. On an error the queue is
// kept whole, and the next Flush starts again from its first write.
int Flush(sqlite3_file* f) {
    for (const Pending& p : PendingOf(f)) {
        const int rc = Real(f)->pMethods->xWrite(Real(f), p.bytes.data(),
                                                 static_cast<int>(p.bytes.size()), p.at);
        if (rc != SQLITE_OK) return rc;
    }
    PendingOf(f).clear();
    return SQLITE_OK;
}

int Close(sqlite3_file* f) {
    Flush(f);  // a file closed in an orderly way reaches the disk in time
    const int rc = Real(f)->pMethods->xClose(Real(f));
    delete reinterpret_cast<CutFile*>(f)->pending;
    sqlite3_free(Real(f));
    return rc;
}

int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    int rc = Real(f)->pMethods->xRead(Real(f), buf, n, at);
    // A short read is not yet a failure, because the missing tail may still be in the queue.
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    bool covered = rc == SQLITE_OK;
    sqlite3_int64 end = 0;
    for (const Pending& p : PendingOf(f)) {
        const sqlite3_int64 pEnd = p.at + static_cast<sqlite3_int64>(p.bytes.size());
        const sqlite3_int64 lo = std::max(at, p.at), hi = std::min(at + n, pEnd);
        if (lo < hi)
            memcpy(static_cast<char*>(buf) + (lo - at), p.bytes.data() + (lo - p.at),
                   static_cast<size_t>(hi - lo));
        end = std::max(end, pEnd);
    }
    // With 4096 bytes on disk and a queued write of 4096 at 4096, a read of that second page comes
    // back short from the real file, but end is 8192 and so the read succeeds. A gap between the
    // two keeps the zeros that a short xRead fills in.
    if (!covered && end >= at + n) covered = true;
    return covered ? SQLITE_OK : rc;
}

int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    // A limit of 2 lets two writes into the queue and exits on the third, before it is queued.
    // _exit runs no exit handlers or destructors, so no Close gets to flush what is pending.
    if (g_cutAfter >= 0 && ++g_writes > g_cutAfter) _exit(137);  // the power goes
    const char* b = static_cast<const char*>(buf);
    PendingOf(f).push_back(Pending{at, std::vector<char>(b, b + n)});
    return SQLITE_OK;
}

// The queue goes first: a write left pending beyond the new size would make the file grow again at
// the next Flush.
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    const int rc = Flush(f);
    return rc != SQLITE_OK ? rc : Real(f)->pMethods->xTruncate(Real(f), size);
}

int Sync(sqlite3_file* f, int flags) {
    const int rc = Flush(f);
    return rc != SQLITE_OK ? rc : Real(f)->pMethods->xSync(Real(f), flags);
}

// Queued writes can extend the file: 4096 bytes on disk and 4096 queued at 8192 give 12288.
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    const int rc = Real(f)->pMethods->xFileSize(Real(f), size);
    if (rc != SQLITE_OK) return rc;
    for (const Pending& p : PendingOf(f))
        *size = std::max(*size, p.at + static_cast<sqlite3_int64>(p.bytes.size()));
    return SQLITE_OK;
}

int Lock(sqlite3_file* f, int l) {
    return Real(f)->pMethods->xLock(Real(f), l);
}
int Unlock(sqlite3_file* f, int l) {
    return Real(f)->pMethods->xUnlock(Real(f), l);
}
int CheckReserved(sqlite3_file* f, int* r) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int DeviceChars(sqlite3_file* f) {
    // Nothing the real file promises about atomic or safe appends holds here.
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f)) &
           ~(SQLITE_IOCAP_ATOMIC | SQLITE_IOCAP_SAFE_APPEND | SQLITE_IOCAP_SEQUENTIAL |
             SQLITE_IOCAP_POWERSAFE_OVERWRITE);
}
int ShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), pg, sz, extend, p);
}
int ShmLock(sqlite3_file* f, int off, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), off, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int del) {
    return Real(f)->pMethods->xShmUnmap(Real(f), del);
}

// Version 2 has shared memory for WAL but no xFetch, so SQLite cannot map the file and read past
// the queue.
const sqlite3_io_methods kMethods = {
    2,       Close,      Read,          Write,       Truncate,   Sync,        FileSize,
    Lock,    Unlock,     CheckReserved, FileControl, SectorSize, DeviceChars, ShmMap,
    ShmLock, ShmBarrier, ShmUnmap,      nullptr,     nullptr,
};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    sqlite3_file* real = static_cast<sqlite3_file*>(sqlite3_malloc(g_real->szOsFile));
    if (!real) return SQLITE_NOMEM;
    // Zeroed so that pMethods stays null unless the real xOpen sets it, which is tested below.
    memset(real, 0, static_cast<size_t>(g_real->szOsFile));
    const int rc = g_real->xOpen(g_real, name, real, flags, out);
    CutFile* c = reinterpret_cast<CutFile*>(f);
    if (rc != SQLITE_OK || !real->pMethods) {
        sqlite3_free(real);
        // SQLite calls xClose only when pMethods is set, so a failed open never reaches Close.
        c->base.pMethods = nullptr;
        return rc;
    }
    // From here Close owns both the real file and the queue, and frees them.
    c->real = real;
    c->pending = new (std::nothrow) std::vector<Pending>();
    c->base.pMethods = &kMethods;
    return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* n, int s) {
    return g_real->xDelete(g_real, n, s);
}
int Access(sqlite3_vfs*, const char* n, int fl, int* r) {
    return g_real->xAccess(g_real, n, fl, r);
}
int FullPath(sqlite3_vfs*, const char* n, int len, char* out) {
    return g_real->xFullPathname(g_real, n, len, out);
}
int Random(sqlite3_vfs*, int n, char* out) {
    return g_real->xRandomness(g_real, n, out);
}
int Sleep(sqlite3_vfs*, int us) {
    return g_real->xSleep(g_real, us);
}
int Now(sqlite3_vfs*, double* t) {
    return g_real->xCurrentTime(g_real, t);
}
int LastError(sqlite3_vfs*, int n, char* s) {
    return g_real->xGetLastError(g_real, n, s);
}
int NowInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return g_real->xCurrentTimeInt64(g_real, t);
}

__attribute__((constructor)) void Install() {
    // Looked up before registering, otherwise the default found would be this VFS itself.
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real) return;
    if (const char* n = getenv("QXSM_POWER_CUT_AFTER")) g_cutAfter = atol(n);
    memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = sizeof(CutFile);
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "powercut";
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPath;
    g_vfs.xRandomness = Random;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = Now;
    g_vfs.xGetLastError = LastError;
    g_vfs.xCurrentTimeInt64 = NowInt64;
    // The 1 makes it the default, so a program that names no VFS gets it unchanged.
    sqlite3_vfs_register(&g_vfs, 1);
}

}  // namespace
