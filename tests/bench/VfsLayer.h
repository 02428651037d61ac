// A layer under SQLite: a VFS over the default one (made the default while
// the layer lives) whose files hand every call on to the real ones, with
// hooks for the calls a test watches or changes.  The sync counter and the
// power cut of the test bench are such layers.
#ifndef QXSM_TESTS_BENCH_VFSLAYER_H
#define QXSM_TESTS_BENCH_VFSLAYER_H

#include <sqlite3.h>

#include <functional>
#include <string>

namespace bench {

struct VfsHooks {
    // Before a write or a truncation of the file at `path` (`real` is the
    // real file, to read what is there): SQLITE_OK lets it go to the disk,
    // another code fails it there.
    std::function<int(const std::string& path, sqlite3_file* real, sqlite3_int64 offset, int n)>
        write;
    std::function<int(const std::string& path, sqlite3_file* real, sqlite3_int64 size)> truncate;
    // Before a sync (SQLITE_OK lets it run), and once it ran with its result.
    std::function<int(const std::string& path)> sync;
    std::function<void(const std::string& path, int rc)> synced;
    // Before a file is removed (SQLITE_OK lets it go).
    std::function<int(const std::string& path)> remove;
    // A file opened, with SQLite's open flags.
    std::function<void(const std::string& path, int flags)> opened;
};

class VfsLayer {
public:
    VfsLayer(const char* name, VfsHooks hooks);
    ~VfsLayer();  // the previous default again
    VfsLayer(const VfsLayer&) = delete;
    VfsLayer& operator=(const VfsLayer&) = delete;

    const VfsHooks& Hooks() const { return m_hooks; }
    sqlite3_vfs* Real() const { return m_real; }

private:
    VfsHooks m_hooks;
    sqlite3_vfs* m_real;
    sqlite3_vfs m_vfs;
};

}  // namespace bench

#endif
