/*
 * Prepares the SQLite files of a unit and wraps a device's writes in transactions. The path and
 * identity checks look at the file system alone, without SQLite. A DeviceStore borrows its
 * connections and does not close them: the caller runs Begin, then its statements, then Finish.
 * Finish learns of errors from each connection's count of failed statements, so the caller need
 * not report them.
 */
#include "host/HostStore.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostkit/HostSchema.h"
#include "hostkit/SqliteDb.h"

namespace qxhost {

bool IsLockCode(int rc) {
    // The low byte is the primary code, so extended codes count as well: SQLITE_BUSY_SNAPSHOT is
    // 517, and 517 & 0xFF is 5, SQLITE_BUSY.
    rc &= 0xFF;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

std::string FailureCause(CSqliteDb* db) {
    if (!db) return std::string();
    const int rc = db->LastErrorCode();
    return std::string(sqlite3_errstr(rc & 0xFF)) + ": " + db->GetPath();
}

bool OpenUnitDb(CSqliteDb* db, const std::string& path, int busyMs, std::string* why) {
    if (!db->Open(path.c_str())) {
        // The channel's text names the path itself: keep only the cause.
        std::string e = db->GetLastError();
        const std::string head = path + ": ";
        if (e.compare(0, head.size(), head) == 0) e.erase(0, head.size());
        *why = e;
        return false;
    }
    db->SetBusyTimeout(busyMs);
    if (db->Exec("pragma journal_mode=WAL") != 0 || db->Exec("pragma synchronous=NORMAL") != 0) {
        *why = sqlite3_errstr(db->LastErrorCode() & 0xFF);
        return false;
    }
    return true;
}

std::string DbPathProblem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "is a folder, not a database file";
        if (access(path.c_str(), R_OK | W_OK) != 0)
            return std::string("no permission to read and write it (") + strerror(errno) + ")";
        return std::string();
    }
    const size_t slash = path.find_last_of('/');
    // "data/a.db" gives "data", "/a.db" gives "/" and "a.db" gives ".".
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (stat(dir.c_str(), &st) != 0) return "its folder " + dir + " does not exist";
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return "no permission to create it in " + dir + " (" + strerror(errno) + ")";
    return std::string();
}

int CreateHistoryIndexes(CSqliteDb* db, const std::string& table) {
    // The name is pasted into the statements unquoted, which is why it must be plain.
    if (!db || !IsPlainName(table.c_str())) return -1;
    const std::string& t = table;
    const std::string sql = "create index if not exists ix" + t + "SidDate on " + t +
                            "(SID,DateUpd);create index if not exists ix" + t + "Date on " + t +
                            "(DateUpd);create index if not exists ix" + t + "Alarm on " + t +
                            "(DateUpd) where State=1";
    return db->Exec(sql.c_str());
}

std::string FileIdentity(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const size_t slash = path.find_last_of('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (stat(dir.c_str(), &st) != 0) return std::string();
    // The name keeps two missing files of one folder apart. Once the file exists its identity is
    // its own device and inode, so compare identities taken in the same state.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
}

DeviceStore::DeviceStore(const std::vector<CSqliteDb*>& dbs) {
    for (CSqliteDb* db : dbs) {
        bool seen = false;
        for (const Db& d : m_dbs) seen = seen || d.db == db;
        // A connection listed twice is kept once: SQLite refuses a second begin inside an open
        // transaction.
        if (db && !seen) m_dbs.push_back(Db{db, db->FailedStatements(), false});
    }
}

DeviceStore::~DeviceStore() {
    for (Db& d : m_dbs)
        if (d.begun) d.db->Exec("rollback");
}

bool DeviceStore::Begin(std::string* cause, bool* lockOnly) {
    bool dummy;
    if (!lockOnly) lockOnly = &dummy;
    *lockOnly = false;
    for (Db& d : m_dbs) {
        // An immediate begin takes the write lock now, so a lock held elsewhere shows up here and
        // not halfway through the rows.
        if (d.db->Exec("begin immediate") != 0) {
            *cause = FailureCause(d.db);
            *lockOnly = IsLockCode(d.db->LastErrorCode());
            for (Db& o : m_dbs) {
                if (o.begun) o.db->Exec("rollback");
                o.begun = false;
            }
            return false;
        }
        d.begun = true;
    }
    // Counted after every begin has worked, so Finish sees just the failures that come after this
    // point.
    for (Db& d : m_dbs) d.failedBefore = d.db->FailedStatements();
    return true;
}

bool DeviceStore::Finish(std::string* cause, bool* lockOnly) {
    *lockOnly = true;
    cause->clear();
    for (Db& d : m_dbs) {
        if (d.db->FailedStatements() != d.failedBefore && cause->empty()) {
            *cause = FailureCause(d.db);
            *lockOnly = IsLockCode(d.db->LastErrorCode());
        }
    }
    if (!cause->empty()) {
        for (Db& d : m_dbs) {
            if (d.begun) d.db->Exec("rollback");
            d.begun = false;
        }
        return false;
    }
    // The live database first: when its commit fails, the history is
    // rolled back, so that no history row stands for a current row that was
    // not written.  (Two WAL databases cannot commit as one: a history
    // commit that fails after the live one is reported all the same.)
    for (Db& d : m_dbs) {
        if (!d.begun) continue;
        // Cleared before the commit or rollback, so that the destructor does not roll back a
        // second time.
        d.begun = false;
        if (cause->empty()) {
            if (d.db->Exec("commit") != 0) {
                *cause = FailureCause(d.db);
                *lockOnly = IsLockCode(d.db->LastErrorCode());
                d.db->Exec("rollback");  // a failed commit leaves the transaction open
            }
        } else {
            d.db->Exec("rollback");
        }
    }
    if (!cause->empty()) return false;
    return true;
}

}  // namespace qxhost
