#include "host/HostUnitLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxhost {

UnitLock::~UnitLock() {
    if (m_fd >= 0) close(m_fd);  // also drops the lock
}

bool UnitLock::Take(const std::string& livePath, bool* held, std::string* err) {
    *held = false;
    if (m_fd >= 0) return true;
    // A file of its own, never the database: closing another descriptor of
    // a database file would drop the locks SQLite holds on it.
    const std::string path = PathFor(livePath);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = "cannot make the unit's lock file " + path + ": " + strerror(errno);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK) {
            *held = true;
            return false;
        }
        *err = "cannot lock " + path + ": " + strerror(e);
        return false;
    }
    m_fd = fd;
    return true;
}

}  // namespace qxhost
