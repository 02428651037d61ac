// How the reference host keeps its databases: WAL with synchronous=NORMAL
// (readers never block the unit, a commit costs no sync; a power cut may
// lose the newest commits, never the database), one transaction of the
// host's around each device's store, and every failed statement reported
// with its cause.
#ifndef QXSM_TOOLS_HOST_HOSTSTORE_H
#define QXSM_TOOLS_HOST_HOSTSTORE_H

#include <string>
#include <vector>

class CSqliteDb;

namespace qxhost {

// Opens a unit database (creating the file when missing) in WAL mode with
// synchronous=NORMAL and the busy time-out; false with *why (the cause,
// without the path).
bool OpenUnitDb(CSqliteDb* db, const std::string& path, int busyMs, std::string* why);

// Whether an SQLite result code is a lock of another connection.
bool IsLockCode(int rc);

// "database or disk is full: PATH" for the last failure of `db`.
std::string FailureCause(CSqliteDb* db);

// Why a database file cannot be opened or created, before SQLite tries:
// "is a folder", "folder DIR does not exist", "no permission to ...";
// empty when nothing is in the way.
std::string DbPathProblem(const std::string& path);

// Indexes for the statements the library runs on a module's rows in the
// history database, so that a store costs the same with a million rows as
// with a thousand: a device's newest rows (SID, DateUpd), the table's newest
// rows (DateUpd) and its alarm rows (State 1, a partial index).  `table` must
// be a plain name; 0 on success, else the SQLite result code (-1 for a name
// that is not plain).
int CreateHistoryIndexes(CSqliteDb* db, const std::string& table);

// Identity of a file for "are these the same file": device and inode of the
// file, or of its folder and its name when the file does not exist yet.
// Empty when neither can be found.
std::string FileIdentity(const std::string& path);

// One device's store: a transaction on each database it writes (the live
// database and the history database, when that is another file).  Nothing
// of a failed store stays: it is rolled back whole.
class DeviceStore {
public:
    explicit DeviceStore(const std::vector<CSqliteDb*>& dbs);
    ~DeviceStore();
    // Takes the write lock of every database (waiting the busy time-out);
    // false with *cause when one cannot be had (nothing stays begun), and
    // *lockOnly when that was another connection's lock.
    bool Begin(std::string* cause, bool* lockOnly = nullptr);
    // Commits when no statement failed since Begin, else rolls back; false
    // with *cause (the first failure's) when something did not get stored,
    // and *lockOnly when that was another connection's lock.
    bool Finish(std::string* cause, bool* lockOnly);

private:
    struct Db {
        CSqliteDb* db;
        int failedBefore;
        bool begun;
    };
    std::vector<Db> m_dbs;
};

}  // namespace qxhost

#endif
