// How the reference host keeps its databases: WAL (readers never block the
// unit; a power cut never corrupts a database), pages of 1 KiB for new
// databases, a transaction of the host's around each device's store on the
// live database and one per commit period on the history database (see
// UnitStore), and every failed statement reported with its cause.
#ifndef QXSM_TOOLS_HOST_HOSTSTORE_H
#define QXSM_TOOLS_HOST_HOSTSTORE_H

#include <string>

class CSqliteDb;

namespace qxhost {

// Opens a unit database (creating the file when missing; a new one gets
// pages of kUnitPageSize bytes) in WAL mode with synchronous=NORMAL (a
// commit costs no sync), a page cache of kUnitCacheKib and the busy time-out; false with *why (the
// cause, without the path).
bool OpenUnitDb(CSqliteDb* db, const std::string& path, int busyMs, std::string* why);

// The page size of the databases the host creates.  A store rewrites every
// page it touches (a row's leaf, an index's leaf, an interior page when a
// leaf splits): at 1 KiB a page a device's live store writes about 3 KiB,
// at SQLite's default of 4 KiB about 12.  An existing database keeps its
// own (the README says how to convert one).
constexpr int kUnitPageSize = 1024;

// The page cache of each unit database, in KiB (SQLite's default is 2000),
// until the host knows its devices (UnitCachePages).
constexpr int kUnitCacheKib = 64;

// The pages each database's cache holds for a unit of `devices`: the pages
// a device's store touches (its current row, brief and detail rows; its
// leaf of the history table and of the index on it) stay there, so that a
// store reads none back and a commit period's changed pages are written at
// its commit only; a history of years only ever grows at its end, and the
// host's memory stays flat however large the files grow.
int UnitCachePages(size_t devices);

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
// with a thousand: a device's newest rows (SID, DateUpd) on every history
// table; the table's newest rows (DateUpd) on the tables whose modules trim
// them (tbOnoff, tbCardLog) with the rows each trim deletes by (partial
// indexes: the breaker monitor's alarm rows, State 1; the card log's rows of
// State 0 and above), and the card log's events by controller, record and
// time (SID, Rec, LogDate).  `table` must be a plain name; 0 on success, else the SQLite
// result code (-1 for a name that is not plain).
int CreateHistoryIndexes(CSqliteDb* db, const std::string& table);

// Identity of a file for "are these the same file": device and inode of the
// file, or of its folder and its name when the file does not exist yet.
// Empty when neither can be found.
std::string FileIdentity(const std::string& path);

// The stores of a unit's devices.  The live database gets one transaction
// per device's store (no lock is held while a device is polled, and another
// program reads rows at most one store old).  The history database gathers
// the stores of a commit period in one transaction, a savepoint per device:
// each poll then writes the few pages its rows touch once per period instead
// of once per store, and a commit is synced (synchronous=FULL on the history
// connection), so that a power cut loses at most the last period of
// history.  A device whose store fails is rolled back alone, in both
// databases; what other devices stored stays.
class UnitStore {
public:
    // `hist` may be null or `live` (then there is only the live database);
    // `periodSeconds` 0 commits the history with every store.
    UnitStore(CSqliteDb* live, CSqliteDb* hist, double periodSeconds);
    ~UnitStore();  // commits what is gathered
    UnitStore(const UnitStore&) = delete;
    UnitStore& operator=(const UnitStore&) = delete;

    // Before a device's store at `now` (seconds, the host's clock): commits
    // the history gathered when its period has run out, takes the write lock
    // of each database (waiting the busy time-out) and sets the device's
    // savepoint.  False with *cause when a database cannot be had (nothing
    // of the device stays begun), and *lockOnly when that was another
    // connection's lock.
    bool Begin(double now, std::string* cause, bool* lockOnly = nullptr);
    // After the device's statements: keeps them when none failed since
    // Begin, else rolls the device back; false with *cause (the first
    // failure's) when something did not get stored, and *lockOnly when
    // that was another connection's lock.
    bool Finish(std::string* cause, bool* lockOnly);
    // Between cycles: commits the history gathered when it would be older
    // than the period at `nextStore` (when the next store can come); false
    // with *cause when the commit failed (that history is rolled back).
    bool Idle(double nextStore, std::string* cause);
    // Commits the history gathered now (the unit stops, a reader must see
    // it); false with *cause when the commit failed.
    bool Flush(std::string* cause);
    // Whether history is gathered and not committed yet.
    bool Gathering() const { return m_open; }

private:
    bool CommitHistory(std::string* cause);

    CSqliteDb* m_live;
    CSqliteDb* m_hist;
    double m_period;
    bool m_open = false;      // the history's transaction
    double m_openedAt = 0;    // when its first store was made
    bool m_inDevice = false;  // between Begin and Finish
    int m_liveFailed = 0, m_histFailed = 0;
};

}  // namespace qxhost

#endif
