// Prepared statements kept between calls.  The modules write every
// statement as a text with its values in it ("update tbEnvir set ...,
// Tem=248,Hum=540 where sid=7"); parsing and planning such a text costs
// more than running it.  A text's shape is the text with the integer
// literals of its data made parameters ("... Tem=?,Hum=? where sid=7"):
// every poll of a device then runs the same few shapes, each prepared once
// and run with the literals bound, which gives the same result as the text.
#ifndef QXSM_HOSTKIT_STATEMENTCACHE_H
#define QXSM_HOSTKIT_STATEMENTCACHE_H

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The shape of `sql`, or false when the text is kept as it stands (a
// comment, parameters of its own, a text too long to be a module's
// statement).  Only the data and the devices' keys become parameters: the
// integer literals and the texts in apostrophes of a SET list (up to its
// WHERE) and of VALUES lists (a brief that changes with every poll is one
// shape), and the integers a SID, SIDD, Type or Fld column is compared with
// ("where sid=7 and type=1280", "where SIDD=12 and Fld=3"), so that the
// devices and their points share their statements.  The other literals
// that choose rows (WHERE, ON, LIMIT, a SELECT's columns) stay as written, so that SQLite plans
// every statement with its values (a partial index on "State=1" is only used where the statement
// says State=1).  A leading zero, a fraction, an exponent, a hexadecimal form or more than 18
// digits stays as written too; names in quotes are never touched.  Where SQLite allows no parameter
// (a table definition, a pragma) the shape does not prepare and the text runs as it stands.
struct SqlShape {
    std::string text;
    std::vector<long long> values;   // the integers, in order
    std::vector<std::string> texts;  // the texts, in order (apostrophes single)
    std::string kinds;               // parameter 1, 2, ...: 'i' an integer, 't' a text
};
bool ShapeOf(const char* sql, SqlShape* out);

class StatementCache {
public:
    explicit StatementCache(size_t capacity = 256) : m_capacity(capacity) {}
    ~StatementCache() { Clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // A statement for `sql` with its literals bound, ready to step, or null:
    // run the text as it stands then (the cache does not take it, its
    // shape did not prepare, or it holds more than one statement).  A shape
    // is kept from the second time it is asked for, so that a text run
    // once (a table definition) takes no room.  Give it back with Release.
    sqlite3_stmt* Take(sqlite3* db, const char* sql);
    // Reset: no lock is held by it any more.
    void Release(sqlite3_stmt* st);
    // Every statement finalized (before the connection closes).
    void Clear();

    size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string shape;
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    using List = std::list<Entry>;
    static bool Bind(sqlite3_stmt* st, const SqlShape& s);

    size_t m_capacity;
    List m_entries;  // most recently used first
    std::unordered_map<std::string, List::iterator> m_index;
    // Statements taken while their shape's own was in use (a cursor open
    // on it): finalized when given back.
    std::unordered_set<sqlite3_stmt*> m_loose;
    std::unordered_map<sqlite3_stmt*, List::iterator> m_byStmt;
    // Shapes asked for once, and shapes SQLite did not prepare; each
    // cleared when it grows large.
    std::unordered_set<size_t> m_seen, m_refused;
    SqlShape m_shape;  // the text being shaped
};

#endif
