#include "hostkit/StatementCache.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>

namespace {

constexpr size_t kLongestShaped = 4096;
constexpr int kDeepest = 64;  // parentheses a shaped text may nest

// What each byte is to the shaper: part of a word (letters, digits, _, $,
// the bytes of GBK texts), a digit, or a byte it must look at (a quote, a
// comment's or a parameter's start, a parenthesis).  Every other byte is
// copied as it stands, runs of them at once.
enum : unsigned char { kWord = 1, kDigit = 2, kLook = 4 };

struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (int c = 0; c < 256; ++c) {
            unsigned char k = 0;
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                c == '_' || c == '$' || c >= 0x80)
                k |= kWord;
            if (c >= '0' && c <= '9') k |= kDigit;
            for (char l : {'\'', '"', '`', '[', '-', '/', '?', ':', '@', '(', ')'})
                if (c == static_cast<unsigned char>(l)) k |= kLook;
            of[c] = k;
        }
    }
};
constexpr ByteClasses kClasses;

inline unsigned char ClassOf(char c) {
    return kClasses.of[static_cast<unsigned char>(c)];
}
inline bool WordChar(char c) {
    return ClassOf(c) & kWord;
}
inline bool Digit(char c) {
    return ClassOf(c) & kDigit;
}
inline char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
// `w` (n bytes) is `keyword` (lower case) in any case.
inline bool WordIs(const char* w, size_t n, const char* keyword) {
    size_t k = 0;
    for (; k < n && keyword[k]; ++k)
        if (Lower(w[k]) != keyword[k]) return false;
    return k == n && keyword[k] == '\0';
}

// What a word does to the literals after it, at its depth of parentheses:
// SET and VALUES start the data, WHERE, FROM, SELECT, RETURNING and ON end
// it; other words leave it.
enum class WordRole { Data, NotData, None };
WordRole RoleOf(const char* w, size_t n) {
    switch (Lower(w[0])) {
        case 's':
            if (WordIs(w, n, "set")) return WordRole::Data;
            if (WordIs(w, n, "select")) return WordRole::NotData;
            break;
        case 'v':
            if (WordIs(w, n, "values")) return WordRole::Data;
            break;
        case 'w':
            if (WordIs(w, n, "where")) return WordRole::NotData;
            break;
        case 'f':
            if (WordIs(w, n, "from")) return WordRole::NotData;
            break;
        case 'r':
            if (WordIs(w, n, "returning")) return WordRole::NotData;
            break;
        case 'o':
            if (WordIs(w, n, "on")) return WordRole::NotData;
            break;
        default: break;
    }
    return WordRole::None;
}

// Whether the shape so far (`text`, `n` bytes) ends in "SID=", "SIDD=" or
// "Type=" (any case, blanks around the sign, a table's name before it): a
// device's key or its type code, which only pick the device's rows and never
// decide a plan.
bool EndsInDeviceKey(const char* text, size_t n) {
    size_t e = n;
    while (e > 0 && text[e - 1] == ' ') --e;
    if (e == 0 || text[e - 1] != '=') return false;
    --e;
    if (e > 0 && strchr("<>!=", text[e - 1])) return false;
    while (e > 0 && text[e - 1] == ' ') --e;
    size_t b = e;
    while (b > 0 && WordChar(text[b - 1])) --b;
    const char* w = text + b;
    return WordIs(w, e - b, "sid") || WordIs(w, e - b, "sidd") || WordIs(w, e - b, "type");
}

}  // namespace

bool ShapeOf(const char* sql, SqlShape* out) {
    out->values.clear();
    out->texts.clear();
    out->kinds.clear();
    out->text.clear();
    if (!sql) return false;
    const size_t len = strlen(sql);
    if (len == 0 || len > kLongestShaped) return false;
    // The shape is never longer than the text: it is written in place and
    // cut to its length at the end.
    out->text.resize(len);
    char* const base = &out->text[0];
    char* o = base;
    // Per depth of parentheses: inside the data (after SET or VALUES); a
    // depth starts as its parent (the values of "values(...)" are inside
    // its parentheses).
    bool data[kDeepest];
    int depth = 0;
    data[0] = false;
    size_t i = 0;
    while (i < len) {
        const char c = sql[i];
        const unsigned char k = ClassOf(c);
        if (!k) {
            *o++ = c;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            // a quoted text or name, copied whole ('' and "" stay inside)
            const char close = c == '[' ? ']' : c;
            size_t j = i + 1;
            while (true) {
                const char* q = static_cast<const char*>(memchr(sql + j, close, len - j));
                if (!q) return false;  // never closed: SQLite's to refuse
                j = static_cast<size_t>(q - sql);
                if (close != ']' && j + 1 < len && sql[j + 1] == close) {
                    j += 2;
                    continue;
                }
                break;
            }
            if (c == '\'' && data[depth]) {
                // a text of the data: one parameter, its '' one apostrophe
                std::string t;
                t.reserve(j - i);
                for (size_t q = i + 1; q < j; ++q) {
                    t.push_back(sql[q]);
                    if (sql[q] == '\'') ++q;
                }
                out->texts.push_back(std::move(t));
                out->kinds.push_back('t');
                *o++ = '?';
            } else {
                memcpy(o, sql + i, j + 1 - i);
                o += j + 1 - i;
            }
            i = j + 1;
            continue;
        }
        if ((c == '-' && i + 1 < len && sql[i + 1] == '-') ||
            (c == '/' && i + 1 < len && sql[i + 1] == '*'))
            return false;  // a comment
        if (c == '?' || c == ':' || c == '@' || (c == '$' && (i == 0 || !WordChar(sql[i - 1]))))
            return false;  // parameters of its own
        if ((k & kDigit) && (i == 0 || (!WordChar(sql[i - 1]) && sql[i - 1] != '.'))) {
            size_t j = i;
            unsigned long long v = 0;  // used at 18 digits or fewer
            while (j < len && Digit(sql[j])) v = v * 10 + static_cast<unsigned>(sql[j++] - '0');
            const size_t digits = j - i;
            const bool plain = !(j < len && (WordChar(sql[j]) || sql[j] == '.')) &&
                               !(digits > 1 && c == '0') && digits <= 18;
            if (!plain) {
                while (j < len && (WordChar(sql[j]) || sql[j] == '.')) ++j;
                memcpy(o, sql + i, j - i);
                o += j - i;
            } else if (!data[depth] && !EndsInDeviceKey(base, static_cast<size_t>(o - base))) {
                memcpy(o, sql + i, digits);
                o += digits;
            } else {
                out->values.push_back(static_cast<long long>(v));
                out->kinds.push_back('i');
                *o++ = '?';
            }
            i = j;
            continue;
        }
        if (k & kWord) {
            const size_t from = i;
            do {
                *o++ = sql[i++];
            } while (i < len && WordChar(sql[i]));
            const WordRole role = RoleOf(sql + from, i - from);
            if (role != WordRole::None) data[depth] = role == WordRole::Data;
            continue;
        }
        if (c == '(') {
            if (depth + 1 >= kDeepest) return false;  // nested deeper than a module writes
            data[depth + 1] = data[depth];
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        }
        *o++ = c;
        ++i;
    }
    out->text.resize(static_cast<size_t>(o - base));
    return true;
}

bool StatementCache::Bind(sqlite3_stmt* st, const SqlShape& s) {
    if (sqlite3_bind_parameter_count(st) != static_cast<int>(s.kinds.size())) return false;
    size_t i = 0, t = 0;
    for (size_t k = 0; k < s.kinds.size(); ++k) {
        const int at = static_cast<int>(k + 1);
        const int rc = s.kinds[k] == 'i' ? sqlite3_bind_int64(st, at, s.values[i++])
                                         : sqlite3_bind_text(st, at, s.texts[t].data(),
                                                             static_cast<int>(s.texts[t].size()),
                                                             SQLITE_TRANSIENT);
        if (s.kinds[k] == 't') ++t;
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

namespace {

// One statement of the shape's text, or null (it does not prepare, or more
// follows it).
sqlite3_stmt* PrepareOne(sqlite3* db, const std::string& text, unsigned flags) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db, text.c_str(), static_cast<int>(text.size()) + 1, flags, &st,
                           &tail) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    while (st && tail && *tail &&
           (*tail == ' ' || *tail == ';' || *tail == '\n' || *tail == '\r' || *tail == '\t'))
        ++tail;
    if (st && tail && *tail) {
        sqlite3_finalize(st);
        return nullptr;
    }
    return st;
}

}  // namespace

sqlite3_stmt* StatementCache::Take(sqlite3* db, const char* sql) {
    SqlShape& s = m_shape;  // its buffers kept from call to call
    if (!db || m_capacity == 0 || !ShapeOf(sql, &s)) return nullptr;
    auto it = m_index.find(s.text);
    if (it != m_index.end()) {
        m_entries.splice(m_entries.begin(), m_entries, it->second);
        Entry& e = m_entries.front();
        if (!e.inUse) {
            if (!Bind(e.stmt, s)) {
                sqlite3_clear_bindings(e.stmt);
                return nullptr;
            }
            e.inUse = true;
            return e.stmt;
        }
        // A cursor holds this shape's statement: one of its own, not kept.
        sqlite3_stmt* st = PrepareOne(db, s.text, 0);
        if (!st) return nullptr;
        if (!Bind(st, s)) {
            sqlite3_finalize(st);
            return nullptr;
        }
        m_loose.insert(st);
        return st;
    }
    const size_t h = std::hash<std::string>{}(s.text);
    if (m_seen.insert(h).second) {
        if (m_seen.size() > 8 * m_capacity) {
            m_seen.clear();
            m_seen.insert(h);
        }
        return nullptr;
    }
    if (m_refused.count(h)) return nullptr;
    sqlite3_stmt* st = PrepareOne(db, s.text, SQLITE_PREPARE_PERSISTENT);
    if (!st || !Bind(st, s)) {
        // Not a shape SQLite takes (a parameter where none may stand): the
        // text runs as it stands, and this shape is not tried again.
        sqlite3_finalize(st);
        if (m_refused.size() > 8 * m_capacity) m_refused.clear();
        m_refused.insert(h);
        return nullptr;
    }
    // The least recently used statement that no cursor holds makes room.
    for (auto back = m_entries.end();
         m_entries.size() >= m_capacity && back != m_entries.begin();) {
        --back;
        if (back->inUse) continue;
        sqlite3_finalize(back->stmt);
        m_byStmt.erase(back->stmt);
        m_index.erase(back->shape);
        back = m_entries.erase(back);
    }
    m_entries.push_front(Entry{s.text, st, true});
    m_index[s.text] = m_entries.begin();
    m_byStmt[st] = m_entries.begin();
    return st;
}

void StatementCache::Release(sqlite3_stmt* st) {
    if (!st) return;
    auto loose = m_loose.find(st);
    if (loose != m_loose.end()) {
        m_loose.erase(loose);
        sqlite3_finalize(st);
        return;
    }
    // Reset, it holds no lock; its parameters are all bound again before it
    // runs next.
    sqlite3_reset(st);
    auto it = m_byStmt.find(st);
    if (it != m_byStmt.end()) it->second->inUse = false;
}

void StatementCache::Clear() {
    for (Entry& e : m_entries) sqlite3_finalize(e.stmt);
    for (sqlite3_stmt* st : m_loose) sqlite3_finalize(st);
    m_entries.clear();
    m_index.clear();
    m_byStmt.clear();
    m_loose.clear();
    m_seen.clear();
    m_refused.clear();
}
