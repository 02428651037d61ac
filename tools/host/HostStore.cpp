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
    // The page size is set before the first page is written (WAL mode
    // writes the header): a database already there keeps its own.
    const std::string pageSize = "pragma page_size=" + std::to_string(kUnitPageSize);
    if (db->QueryInt("pragma page_count") == 0 && db->Exec(pageSize.c_str()) != 0) {
        *why = sqlite3_errstr(db->LastErrorCode() & 0xFF);
        return false;
    }
    const std::string cache = "pragma cache_size=-" + std::to_string(kUnitCacheKib);
    if (db->Exec("pragma journal_mode=WAL") != 0 || db->Exec("pragma synchronous=NORMAL") != 0 ||
        db->Exec(cache.c_str()) != 0) {
        *why = sqlite3_errstr(db->LastErrorCode() & 0xFF);
        return false;
    }
    return true;
}

int UnitCachePages(size_t devices) {
    const size_t pages = 16 + 3 * devices;
    return static_cast<int>(pages > 100000 ? 100000 : pages);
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
    if (!db || !IsPlainName(table.c_str())) return -1;
    const std::string& t = table;
    std::string sql = "create index if not exists ix" + t + "SidDate on " + t + "(SID,DateUpd)";
    // The breaker monitor and the card controller keep their tables short
    // by the newest rows of the whole table: only their tables need the
    // date index, and each the one its trim deletes by (the monitor's alarm
    // rows; the card log's rows of State 0 and above) and the card log the
    // one its check for an event already logged looks up (controller, record,
    // time).  On any other
    // table they would cost a commit a page each and serve no statement of
    // the library.
    if (t == "tbOnoff" || t == "tbCardLog")
        sql += ";create index if not exists ix" + t + "Date on " + t + "(DateUpd)";
    if (t == "tbOnoff")
        sql += ";create index if not exists ix" + t + "Alarm on " + t + "(DateUpd) where State=1";
    if (t == "tbCardLog")
        sql += ";create index if not exists ix" + t + "Trim on " + t +
               "(DateUpd) where State>=0;create index if not exists ix" + t + "Event on " + t +
               "(SID,Rec,LogDate)";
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

UnitStore::UnitStore(CSqliteDb* live, CSqliteDb* hist, double periodSeconds)
    : m_live(live), m_hist(hist == live ? nullptr : hist), m_period(periodSeconds) {}

UnitStore::~UnitStore() {
    std::string cause;
    if (m_inDevice) {
        bool lockOnly;
        m_liveFailed = -1;  // a store left unfinished is not kept
        Finish(&cause, &lockOnly);
    }
    Flush(&cause);
}

bool UnitStore::CommitHistory(std::string* cause) {
    if (!m_open) return true;
    m_open = false;
    if (m_hist->Exec("commit") == 0) return true;
    *cause = FailureCause(m_hist);
    m_hist->Exec("rollback");  // a failed commit leaves the transaction open
    return false;
}

bool UnitStore::Flush(std::string* cause) {
    return CommitHistory(cause);
}

bool UnitStore::Idle(double nextStore, std::string* cause) {
    if (!m_open || nextStore - m_openedAt < m_period) return true;
    return CommitHistory(cause);
}

bool UnitStore::Begin(double now, std::string* cause, bool* lockOnly) {
    bool dummy;
    if (!lockOnly) lockOnly = &dummy;
    *lockOnly = false;
    // History older than the period is committed before more is added.
    if (m_open && now - m_openedAt >= m_period && !CommitHistory(cause)) return false;
    if (m_live && m_live->Exec("begin immediate") != 0) {
        *cause = FailureCause(m_live);
        *lockOnly = IsLockCode(m_live->LastErrorCode());
        return false;
    }
    if (m_hist) {
        bool begun = m_open;
        if (!begun && m_hist->Exec("begin immediate") == 0) {
            m_open = begun = true;
            m_openedAt = now;
        }
        if (!begun || m_hist->Exec("savepoint device") != 0) {
            *cause = FailureCause(m_hist);
            *lockOnly = IsLockCode(m_hist->LastErrorCode());
            if (m_live) m_live->Exec("rollback");
            return false;
        }
    }
    m_liveFailed = m_live ? m_live->FailedStatements() : 0;
    m_histFailed = m_hist ? m_hist->FailedStatements() : 0;
    m_inDevice = true;
    return true;
}

bool UnitStore::Finish(std::string* cause, bool* lockOnly) {
    *lockOnly = true;
    cause->clear();
    if (!m_inDevice) return false;
    m_inDevice = false;
    for (CSqliteDb* db : {m_live, m_hist}) {
        const int before = db == m_live ? m_liveFailed : m_histFailed;
        if (db && db->FailedStatements() != before && cause->empty()) {
            *cause = FailureCause(db);
            *lockOnly = IsLockCode(db->LastErrorCode());
        }
    }
    // The live database first: when its commit fails, the device's history
    // is rolled back too, so that no history row stands for a current row
    // that was not written.  (Two WAL databases cannot commit as one: a
    // history commit that fails after the live one is reported all the
    // same.)
    if (cause->empty() && m_live && m_live->Exec("commit") != 0) {
        *cause = FailureCause(m_live);
        *lockOnly = IsLockCode(m_live->LastErrorCode());
    }
    if (!cause->empty()) {
        if (m_live) m_live->Exec("rollback");  // also after a failed commit, which stays open
        if (m_hist) m_hist->Exec("rollback to device;release device");
        return false;
    }
    if (m_hist) m_hist->Exec("release device");
    if (m_period <= 0 && !CommitHistory(cause)) {
        *lockOnly = IsLockCode(m_hist->LastErrorCode());
        return false;
    }
    return true;
}

}  // namespace qxhost
