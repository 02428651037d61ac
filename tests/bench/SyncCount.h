// Counts the syncs SQLite asks of the file system (fsync/fdatasync through
// the VFS's xSync) and the bytes it writes (xWrite, each a pwrite), per
// database file: a thin VFS over the default one,
// made the default while a SyncCount lives.  For the tests and benchmarks
// of what a poll cycle costs the unit's flash.
#ifndef QXSM_TESTS_BENCH_SYNCCOUNT_H
#define QXSM_TESTS_BENCH_SYNCCOUNT_H

#include <map>
#include <memory>
#include <string>

#include "bench/VfsLayer.h"

namespace bench {

class SyncCount {
public:
    SyncCount();   // registers the counting VFS as the default
    ~SyncCount();  // the previous default again
    SyncCount(const SyncCount&) = delete;
    SyncCount& operator=(const SyncCount&) = delete;

    // Syncs since the last Reset, all files, and of files whose path ends in
    // `suffix` (a database "live.db" also counts its "-wal" and "-journal").
    int Total() const;
    int Of(const std::string& suffix) const;
    // Bytes written since the last Reset to the files of the database whose
    // path ends in `suffix` (its WAL included).
    long long Written(const std::string& suffix) const;
    void Reset();

private:
    std::unique_ptr<VfsLayer> m_layer;
};

}  // namespace bench

#endif
