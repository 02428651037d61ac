// IDbBase over SQLite: the database object a host hands to the library.
#ifndef QXSM_HOST_SQLITEDB_H
#define QXSM_HOST_SQLITEDB_H

#include <map>
#include <string>

#include "IDbBase.h"
#include "hostkit/StatementCache.h"

struct sqlite3;
struct sqlite3_stmt;

class CSqliteDb : public IDbBase {
public:
    CSqliteDb();
    ~CSqliteDb() override;

    // Opens (creating when missing) the database file; ":memory:" for a
    // private in-memory database.  1 on success, 0 with GetLastError() set.
    int Open(const char* path) override;
    int Close() override;
    int IsOpen() override;
    const char* GetPath() override;

    int TableExists(const char* name) override;
    // 0 on success, the SQLite result code otherwise.
    int Exec(const char* sql) override;
    int QueryInt(const char* sql) override;
    const char* QueryText(const char* sql) override;

    int Begin() override;
    int Commit() override;
    int Rollback() override;
    const char* GetLastError() override;
    int GetChanges() override;
    long long GetLastInsertId() override;

    // Cursors: a positive handle, or -1 when the statement fails.
    int OpenQuery(const char* sql, int mode) override;
    int IsEof(int h) override;
    int MoveNext(int h) override;
    int CloseQuery(int h) override;
    int GetColCount(int h) override;
    const char* GetColName(int h, int col) override;
    int GetIntAt(int h, int col) override;
    const char* GetTextAt(int h, int col) override;
    double GetDouble(int h, const char* col) override;
    int IsNull(int h, const char* col) override;
    int GetInt(int h, const char* col) override;
    long long GetInt64(int h, const char* col) override;
    double GetDoubleAt(int h, int col) override;
    // How long a statement waits for another connection's lock (default 2000 ms).
    int SetBusyTimeout(int ms) override;
    const char* GetText(int h, const char* col) override;

    // Statements that failed since the database was opened, and the SQLite
    // result code (extended) of the last one that failed.
    int FailedStatements() const { return m_nFailed; }
    // Finalizes the kept statements that no cursor holds (a host's set-up
    // ran statements its polls never run again).
    void ForgetStatements();
    int LastErrorCode() const { return m_nLastCode; }
    sqlite3* Handle() { return m_db; }

private:
    struct Cursor {
        sqlite3_stmt* stmt = nullptr;
        bool eof = true;
        bool kept = false;  // the statement cache's: given back, not finalized
        std::string text;
    };
    // A statement for `sql`: the cache's (*kept) or newly prepared; null
    // with the failure noted.
    sqlite3_stmt* Prepare(const char* sql, bool* kept);
    void Done(sqlite3_stmt* st, bool kept);
    void NoteFailure(int rc, const char* message);
    Cursor* Find(int h);
    int ColIndex(Cursor* c, const char* col);
    void Fail(const char* what);

    sqlite3* m_db;
    std::string m_path;
    std::string m_error;
    std::string m_text;
    std::map<int, Cursor> m_cursors;
    StatementCache m_cache;
    int m_nextHandle;
    int m_nFailed;
    int m_nLastCode;
};

#endif
