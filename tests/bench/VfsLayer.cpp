/*
 * Puts a pass-through VFS between SQLite and the default one, calling a test's hooks on the way.
 * Open builds a LayerFile whose method table is kMethods; each file call then finds the real file
 * behind that header and forwards to it. Hooks placed before an operation can refuse it by
 * returning an error code, and the real file is then left untouched. The constructor makes the
 * layer the default and the destructor restores the earlier one, so connections opened in between
 * must be closed before the layer goes.
 */
#include "bench/VfsLayer.h"

#include <cstring>

namespace bench {
namespace {

// A file of the layer: the real file follows this header.
struct LayerFile {
    // Must stay the first member: SQLite only knows a sqlite3_file pointer, and Of() casts it back
    // to the whole header.
    sqlite3_file base;
    const VfsLayer* layer;
    // Owned by the file, from Open to Close. It is a pointer because SQLite hands over raw memory
    // and runs no constructors or destructors on it.
    std::string* path;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

LayerFile* Of(sqlite3_file* f) {
    return reinterpret_cast<LayerFile*>(f);
}
sqlite3_file* RealOf(sqlite3_file* f) {
    return Of(f)->real();
}
// The real file's method table, null when the real open left none.
const sqlite3_io_methods* M(sqlite3_file* f) {
    return RealOf(f)->pMethods;
}
const VfsHooks& HooksOf(sqlite3_file* f) {
    return Of(f)->layer->Hooks();
}
const VfsLayer* LayerOf(sqlite3_vfs* v) {
    return static_cast<const VfsLayer*>(v->pAppData);
}

int Close(sqlite3_file* f) {
    int rc = M(f) ? M(f)->xClose(RealOf(f)) : SQLITE_OK;
    delete Of(f)->path;
    return rc;
}
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return M(f)->xRead(RealOf(f), b, n, o);
}
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    const VfsHooks& h = HooksOf(f);
    const int rc = h.write ? h.write(*Of(f)->path, RealOf(f), o, n) : SQLITE_OK;
    return rc != SQLITE_OK ? rc : M(f)->xWrite(RealOf(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    const VfsHooks& h = HooksOf(f);
    const int rc = h.truncate ? h.truncate(*Of(f)->path, RealOf(f), size) : SQLITE_OK;
    return rc != SQLITE_OK ? rc : M(f)->xTruncate(RealOf(f), size);
}
// The synced hook gets the real sync's result, failure included. It is not called when the sync
// hook refuses, because then no sync ran.
int Sync(sqlite3_file* f, int flags) {
    const VfsHooks& h = HooksOf(f);
    int rc = h.sync ? h.sync(*Of(f)->path) : SQLITE_OK;
    if (rc != SQLITE_OK) return rc;
    rc = M(f)->xSync(RealOf(f), flags);
    if (h.synced) h.synced(*Of(f)->path, rc);
    return rc;
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return M(f)->xFileSize(RealOf(f), size);
}
int Lock(sqlite3_file* f, int l) {
    return M(f)->xLock(RealOf(f), l);
}
int Unlock(sqlite3_file* f, int l) {
    return M(f)->xUnlock(RealOf(f), l);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return M(f)->xCheckReservedLock(RealOf(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return M(f)->xFileControl(RealOf(f), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return M(f)->xSectorSize(RealOf(f));
}
int DeviceCharacteristics(sqlite3_file* f) {
    return M(f)->xDeviceCharacteristics(RealOf(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
    return M(f)->xShmMap(RealOf(f), page, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return M(f)->xShmLock(RealOf(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    M(f)->xShmBarrier(RealOf(f));
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return M(f)->xShmUnmap(RealOf(f), deleteFlag);
}

// Version 2 covers the shared-memory methods that WAL needs. The two null entries are the
// memory-mapping calls of version 3, so SQLite does its reads and writes through Read and Write,
// where the hooks see them.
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

int Open(sqlite3_vfs* v, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    const VfsLayer* layer = LayerOf(v);
    sqlite3_vfs* real = layer->Real();
    LayerFile* c = Of(f);
    c->layer = layer;
    // SQLite passes a null name for a temporary file; hooks see it as an empty path.
    c->path = new std::string(name ? name : "");
    // Clears the real file's method pointer, so that a real open that fails without setting it
    // reads as null below.
    memset(c->real(), 0, static_cast<size_t>(real->szOsFile));
    // The real VFS gets SQLite's own name pointer, not the copy: it may keep the pointer or read
    // the URI parameters stored behind it.
    int rc = real->xOpen(real, name, c->real(), flags, outFlags);
    // A file the real VFS could not open has no methods: ours must say so too.
    c->base.pMethods = c->real()->pMethods ? &kMethods : nullptr;
    // SQLite does not call xClose on a file without methods, so the path has to be freed here.
    if (!c->base.pMethods) {
        delete c->path;
        c->path = nullptr;
    } else if (layer->Hooks().opened) {
        layer->Hooks().opened(*c->path, flags);
    }
    return rc;
}
// The hook decides first; the real VFS is then called with itself as the first argument, as in the
// other forwards, because it looks up its own data there.
int Delete(sqlite3_vfs* v, const char* name, int syncDir) {
    const VfsHooks& h = LayerOf(v)->Hooks();
    const int rc = h.remove ? h.remove(name ? name : "") : SQLITE_OK;
    if (rc != SQLITE_OK) return rc;
    return LayerOf(v)->Real()->xDelete(LayerOf(v)->Real(), name, syncDir);
}
int Access(sqlite3_vfs* v, const char* name, int flags, int* out) {
    return LayerOf(v)->Real()->xAccess(LayerOf(v)->Real(), name, flags, out);
}
int FullPathname(sqlite3_vfs* v, const char* name, int n, char* out) {
    return LayerOf(v)->Real()->xFullPathname(LayerOf(v)->Real(), name, n, out);
}
void* DlOpen(sqlite3_vfs* v, const char* name) {
    return LayerOf(v)->Real()->xDlOpen(LayerOf(v)->Real(), name);
}
void DlError(sqlite3_vfs* v, int n, char* msg) {
    LayerOf(v)->Real()->xDlError(LayerOf(v)->Real(), n, msg);
}
void (*DlSym(sqlite3_vfs* v, void* h, const char* sym))(void) {
    return LayerOf(v)->Real()->xDlSym(LayerOf(v)->Real(), h, sym);
}
void DlClose(sqlite3_vfs* v, void* h) {
    LayerOf(v)->Real()->xDlClose(LayerOf(v)->Real(), h);
}
int Randomness(sqlite3_vfs* v, int n, char* out) {
    return LayerOf(v)->Real()->xRandomness(LayerOf(v)->Real(), n, out);
}
int Sleep(sqlite3_vfs* v, int us) {
    return LayerOf(v)->Real()->xSleep(LayerOf(v)->Real(), us);
}
int CurrentTime(sqlite3_vfs* v, double* t) {
    return LayerOf(v)->Real()->xCurrentTime(LayerOf(v)->Real(), t);
}
int GetLastError(sqlite3_vfs* v, int n, char* s) {
    sqlite3_vfs* real = LayerOf(v)->Real();
    return real->xGetLastError ? real->xGetLastError(real, n, s) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* t) {
    return LayerOf(v)->Real()->xCurrentTimeInt64(LayerOf(v)->Real(), t);
}

}  // namespace

// The default VFS is looked up before this one is registered; the other way round, the lookup
// would find the layer itself and every call would recurse.
VfsLayer::VfsLayer(const char* name, VfsHooks hooks) : m_hooks(std::move(hooks)) {
    sqlite3_initialize();
    m_real = sqlite3_vfs_find(nullptr);
    memset(&m_vfs, 0, sizeof m_vfs);
    m_vfs.iVersion = 2;
    // SQLite allocates this many bytes per open file, room for the header and the real file behind
    // it. With 8-byte pointers the header takes 24, so a real size of 120 gives 144.
    m_vfs.szOsFile = static_cast<int>(sizeof(LayerFile)) + m_real->szOsFile;
    m_vfs.mxPathname = m_real->mxPathname;
    // SQLite keeps this pointer without copying the text, so the name must live as long as the
    // layer; the callers pass literals.
    m_vfs.zName = name;
    // LayerOf() gets back to the object through this pointer, so the object must stay at its
    // address while registered.
    m_vfs.pAppData = this;
    m_vfs.xOpen = Open;
    m_vfs.xDelete = Delete;
    m_vfs.xAccess = Access;
    m_vfs.xFullPathname = FullPathname;
    m_vfs.xDlOpen = DlOpen;
    m_vfs.xDlError = DlError;
    m_vfs.xDlSym = DlSym;
    m_vfs.xDlClose = DlClose;
    m_vfs.xRandomness = Randomness;
    m_vfs.xSleep = Sleep;
    m_vfs.xCurrentTime = CurrentTime;
    m_vfs.xGetLastError = GetLastError;
    m_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    sqlite3_vfs_register(&m_vfs, 1);
}

// Registering the real VFS again with 1 makes it the default once more; it was never unregistered.
VfsLayer::~VfsLayer() {
    sqlite3_vfs_unregister(&m_vfs);
    if (m_real) sqlite3_vfs_register(m_real, 1);
}

}  // namespace bench
