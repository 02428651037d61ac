/*
 * Runs SQL text over one SQLite connection and hands results back as single values or through
 * cursors named by integer handles. Query texts go through Prepare, which yields a statement of
 * the cache or a fresh one; the kept flag it sets must travel with the statement to Done, which
 * gives it back or finalizes it. A cursor holds its statement until CloseQuery or Close. Failing
 * queries and Exec calls leave a message, a result code and a raised count behind.
 */
#include "hostkit/SqliteDb.h"

#include <sqlite3.h>
#include <strings.h>

CSqliteDb::CSqliteDb() : m_db(nullptr), m_nextHandle(1), m_nFailed(0), m_nLastCode(0) {}

CSqliteDb::~CSqliteDb() {
    Close();
}

// Reads the connection's current error, so it must run before another SQLite call on this
// connection can replace it.
void CSqliteDb::Fail(const char* what) {
    ++m_nFailed;
    m_nLastCode = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_MISUSE;
    m_error = what ? what : "";
    if (m_db) {
        m_error += ": ";
        m_error += sqlite3_errmsg(m_db);
    }
}

int CSqliteDb::Open(const char* path) {
    // Closing comes before the path check, so even a null path ends the previous connection and
    // its cursors.
    Close();
    if (!path) {
        m_error = "no database path";
        return 0;
    }
    m_path = path;
    // One connection serves one caller at a time (IDbBase keeps its last
    // text and its cursors): SQLite's lock around each of its calls would
    // only cost time.
    int rc = sqlite3_open_v2(
        path, &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails; the message is read from it
        // before it is closed.
        m_error = std::string(path) + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        if (m_db) sqlite3_close(m_db);
        m_db = nullptr;
        return 0;
    }
    sqlite3_busy_timeout(m_db, 2000);
    return 1;
}

int CSqliteDb::Close() {
    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
    // still unfinalized. Done returns the kept ones to the cache, whose Clear then finalizes them.
    for (auto& kv : m_cursors) Done(kv.second.stmt, kv.second.kept);
    m_cursors.clear();
    m_cache.Clear();
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    return 1;
}

// All or nothing: a single open cursor on a kept statement leaves the whole cache in place.
// Cursors that own their statement do not matter here.
void CSqliteDb::ForgetStatements() {
    for (const auto& kv : m_cursors)
        if (kv.second.kept) return;  // a cursor stands on one of them
    // This also forgets which texts were seen, so a text must come twice again before its
    // statement is kept.
    m_cache.Clear();
}

int CSqliteDb::IsOpen() {
    return m_db ? 1 : 0;
}
const char* CSqliteDb::GetPath() {
    return m_path.c_str();
}

// Matches the name without regard to ASCII case and counts tables, not views. A failure here gives
// 0 and is not recorded.
int CSqliteDb::TableExists(const char* name) {
    if (!m_db || !name) return 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "select count(*) from sqlite_master where type='table' and "
                           "name=?1 collate nocase",
                           -1, &st, nullptr) != SQLITE_OK)
        return 0;
    sqlite3_bind_text(st, 1, name, -1, SQLITE_TRANSIENT);
    int n = 0;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return n > 0 ? 1 : 0;
}

void CSqliteDb::NoteFailure(int rc, const char* message) {
    ++m_nFailed;
    m_nLastCode = sqlite3_extended_errcode(m_db);
    // The extended code counts only if its low byte agrees with rc. A unique violation has rc 19
    // and extended code 2067; 2067 & 0xFF is 19, so 2067 stays. On a mismatch rc itself is stored.
    if ((m_nLastCode & 0xFF) != (rc & 0xFF)) m_nLastCode = rc;
    m_error = message ? message : sqlite3_errstr(rc);
}

// Kept is also true for the one-off statement the cache makes while a cursor holds the same shape;
// Release tells the two apart. A fresh prepare compiles just the first statement of the text.
sqlite3_stmt* CSqliteDb::Prepare(const char* sql, bool* kept) {
    sqlite3_stmt* st = m_cache.Take(m_db, sql);
    *kept = st != nullptr;
    if (!st && sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        Fail("query");
        return nullptr;
    }
    return st;
}

void CSqliteDb::Done(sqlite3_stmt* st, bool kept) {
    if (kept)
        m_cache.Release(st);
    else
        sqlite3_finalize(st);
}

int CSqliteDb::Exec(const char* sql) {
    if (!m_db || !sql) return SQLITE_MISUSE;
    if (sqlite3_stmt* st = m_cache.Take(m_db, sql)) {
        int rc;
        // Rows are stepped over and dropped, so a statement that returns rows still runs to its
        // end.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
        if (rc != SQLITE_OK) NoteFailure(rc, sqlite3_errmsg(m_db));
        m_cache.Release(st);
        return rc;
    }
    // Not the cache's (several statements, a table definition, a text seen
    // once): SQLite runs the text as it stands.
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    // NoteFailure copies the message, so it has to come before err is freed.
    if (rc != SQLITE_OK) NoteFailure(rc, err);
    sqlite3_free(err);
    return rc;
}

// Gives 0 for no row, a NULL value and a failure alike; only the recorded failure tells them
// apart.
int CSqliteDb::QueryInt(const char* sql) {
    if (!m_db || !sql) return 0;
    bool kept = false;
    sqlite3_stmt* st = Prepare(sql, &kept);
    if (!st) return 0;
    int v = 0;
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        v = sqlite3_column_int(st, 0);
    else if (rc != SQLITE_DONE)
        Fail("query");
    Done(st, kept);
    return v;
}

// The result lives in m_text and is overwritten by the next QueryText.
const char* CSqliteDb::QueryText(const char* sql) {
    m_text.clear();
    if (!m_db || !sql) return m_text.c_str();
    bool kept = false;
    sqlite3_stmt* st = Prepare(sql, &kept);
    if (!st) return m_text.c_str();
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        if (t)
            m_text.assign(reinterpret_cast<const char*>(t),
                          static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    } else if (rc != SQLITE_DONE) {
        Fail("query");
    }
    // Done comes after the copy, because resetting or finalizing the statement invalidates the
    // column's text.
    Done(st, kept);
    return m_text.c_str();
}

// Like Exec, the transaction calls return 0 on success, whereas Open returns 1.
int CSqliteDb::Begin() {
    return Exec("begin");
}
int CSqliteDb::Commit() {
    return Exec("commit");
}
int CSqliteDb::Rollback() {
    return Exec("rollback");
}
const char* CSqliteDb::GetLastError() {
    return m_error.c_str();
}
int CSqliteDb::GetChanges() {
    return m_db ? sqlite3_changes(m_db) : 0;
}
long long CSqliteDb::GetLastInsertId() {
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

CSqliteDb::Cursor* CSqliteDb::Find(int h) {
    auto it = m_cursors.find(h);
    return it == m_cursors.end() ? nullptr : &it->second;
}

// A null cursor also gives -1, so callers that test the index first never touch a null cursor. Of
// columns with equal names the first wins.
int CSqliteDb::ColIndex(Cursor* c, const char* col) {
    if (!c || !col) return -1;
    int n = sqlite3_column_count(c->stmt);
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(c->stmt, i);
        if (name && strcasecmp(name, col) == 0) return i;
    }
    return -1;
}

// The first step happens here, so a new handle already stands on the first row: read, then
// MoveNext, until IsEof. An empty result still gives a valid handle that needs closing.
int CSqliteDb::OpenQuery(const char* sql, int) {
    if (!m_db || !sql) return -1;
    bool kept = false;
    sqlite3_stmt* st = Prepare(sql, &kept);
    if (!st) return -1;
    int rc = sqlite3_step(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        Fail("query");
        Done(st, kept);
        return -1;
    }
    int h = m_nextHandle++;
    if (m_nextHandle <= 0) m_nextHandle = 1;
    Cursor& c = m_cursors[h];
    c.stmt = st;
    c.kept = kept;
    c.eof = (rc != SQLITE_ROW);
    return h;
}

int CSqliteDb::IsEof(int h) {
    Cursor* c = Find(h);
    return (!c || c->eof) ? 1 : 0;
}

int CSqliteDb::MoveNext(int h) {
    Cursor* c = Find(h);
    // Stepping a finished statement again would restart the query from its first row.
    if (!c || c->eof) return 0;
    int rc = sqlite3_step(c->stmt);
    // An error ends the cursor just as the last row does, but is recorded as well.
    c->eof = (rc != SQLITE_ROW);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail("query");
    return c->eof ? 0 : 1;
}

int CSqliteDb::CloseQuery(int h) {
    auto it = m_cursors.find(h);
    if (it == m_cursors.end()) return 0;
    Done(it->second.stmt, it->second.kept);
    m_cursors.erase(it);
    return 1;
}

int CSqliteDb::GetColCount(int h) {
    Cursor* c = Find(h);
    return c ? sqlite3_column_count(c->stmt) : 0;
}

const char* CSqliteDb::GetColName(int h, int col) {
    Cursor* c = Find(h);
    // End of rows is not checked, since column names exist even for an empty result.
    if (!c || col < 0 || col >= sqlite3_column_count(c->stmt)) return "";
    const char* n = sqlite3_column_name(c->stmt, col);
    return n ? n : "";
}

int CSqliteDb::GetIntAt(int h, int col) {
    Cursor* c = Find(h);
    if (!c || c->eof || col < 0 || col >= sqlite3_column_count(c->stmt)) return 0;
    return sqlite3_column_int(c->stmt, col);
}

// Each cursor has one text buffer: reading a second column overwrites the first one's text, and
// CloseQuery frees it.
const char* CSqliteDb::GetTextAt(int h, int col) {
    Cursor* c = Find(h);
    if (!c) return "";
    c->text.clear();
    if (c->eof || col < 0 || col >= sqlite3_column_count(c->stmt)) return c->text.c_str();
    const unsigned char* t = sqlite3_column_text(c->stmt, col);
    if (t)
        c->text.assign(reinterpret_cast<const char*>(t),
                       static_cast<size_t>(sqlite3_column_bytes(c->stmt, col)));
    return c->text.c_str();
}

double CSqliteDb::GetDouble(int h, const char* col) {
    Cursor* c = Find(h);
    int i = ColIndex(c, col);
    return (i < 0 || c->eof) ? 0.0 : sqlite3_column_double(c->stmt, i);
}

// An unknown handle or column, or a cursor past its last row, also counts as null.
int CSqliteDb::IsNull(int h, const char* col) {
    Cursor* c = Find(h);
    int i = ColIndex(c, col);
    return (i < 0 || c->eof || sqlite3_column_type(c->stmt, i) == SQLITE_NULL) ? 1 : 0;
}

int CSqliteDb::GetInt(int h, const char* col) {
    Cursor* c = Find(h);
    int i = ColIndex(c, col);
    return (i < 0 || c->eof) ? 0 : sqlite3_column_int(c->stmt, i);
}

long long CSqliteDb::GetInt64(int h, const char* col) {
    Cursor* c = Find(h);
    int i = ColIndex(c, col);
    return (i < 0 || c->eof) ? 0 : sqlite3_column_int64(c->stmt, i);
}

double CSqliteDb::GetDoubleAt(int h, int col) {
    Cursor* c = Find(h);
    if (!c || c->eof || col < 0 || col >= sqlite3_column_count(c->stmt)) return 0.0;
    return sqlite3_column_double(c->stmt, col);
}

// Applies to the current connection; Open sets 2000 ms again. Zero or less turns waiting off.
int CSqliteDb::SetBusyTimeout(int ms) {
    return m_db && sqlite3_busy_timeout(m_db, ms) == SQLITE_OK ? 1 : 0;
}

const char* CSqliteDb::GetText(int h, const char* col) {
    Cursor* c = Find(h);
    int i = ColIndex(c, col);
    if (!c) return "";
    // An unknown column arrives as -1, which GetTextAt's range check turns into an empty text.
    return GetTextAt(h, i);
}
