// One unit, one host: a poll, `do` or `vars` holds an exclusive lock on a
// file beside the unit's live database (live.db.lock) for as long as it
// runs.  An inspection then never takes a running unit's lines nor writes
// into its databases, and two polls of one unit never store its devices
// twice.  `show` only reads and takes no lock.
#ifndef QXSM_TOOLS_HOST_HOSTUNITLOCK_H
#define QXSM_TOOLS_HOST_HOSTUNITLOCK_H

#include <string>

namespace qxhost {

class UnitLock {
public:
    UnitLock() = default;
    ~UnitLock();
    UnitLock(const UnitLock&) = delete;
    UnitLock& operator=(const UnitLock&) = delete;

    // The lock of the unit whose live database is `livePath`.  False with
    // *held when another host holds it (another process, or another unit
    // in this one), else with *err when the lock file cannot be made.
    bool Take(const std::string& livePath, bool* held, std::string* err);
    // The lock file of a unit.
    static std::string PathFor(const std::string& livePath) { return livePath + ".lock"; }

private:
    int m_fd = -1;
};

}  // namespace qxhost

#endif
