#include "hostkit/StatementCache.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>

namespace {

constexpr size_t kLongestShaped = 4096;
constexpr int kDeepest = 64;  // parentheses a shaped text may nest

// What each byte is to the shaper: part of a word (letters, digits, _, $,
// the bytes of GBK texts), a digit, and what it does where it stands: the
// start of a word, a number, a quoted text or name, maybe a comment, a
// parameter, a parenthesis; every other byte stays as it stands.
enum : unsigned char { kWord = 1, kDigit = 2 };
enum Starts : unsigned char {
    kStartsNothing,
    kStartsWord,
    kStartsNumber,  // a digit: a number, or part of the word it follows
    kStartsDollar,  // a parameter, or part of the word it follows
    kStartsQuote,
    kStartsMinus,  // "--" a comment
    kStartsSlash,  // "/*" a comment
    kStartsParameter,
    kStartsOpen,
    kStartsClose,
};

struct ByteClasses {
    unsigned char of[256];
    unsigned char starts[256];
    constexpr ByteClasses() : of(), starts() {
        for (int c = 0; c < 256; ++c) {
            unsigned char k = 0;
            const bool digit = c >= '0' && c <= '9';
            if (digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' ||
                c >= 0x80)
                k |= kWord;
            if (digit) k |= kDigit;
            of[c] = k;
            Starts st = (k & kWord) ? kStartsWord : kStartsNothing;
            if (digit) st = kStartsNumber;
            if (c == '$') st = kStartsDollar;
            if (c == '\'' || c == '"' || c == '`' || c == '[') st = kStartsQuote;
            if (c == '-') st = kStartsMinus;
            if (c == '/') st = kStartsSlash;
            if (c == '?' || c == ':' || c == '@') st = kStartsParameter;
            if (c == '(') st = kStartsOpen;
            if (c == ')') st = kStartsClose;
            starts[c] = st;
        }
    }
};
constexpr ByteClasses kClasses;

inline unsigned char ClassOf(char c) {
    return kClasses.of[static_cast<unsigned char>(c)];
}
inline Starts StartsOf(char c) {
    return static_cast<Starts>(kClasses.starts[static_cast<unsigned char>(c)]);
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
    // By length first: most words (columns, tables, functions) are none of
    // these and are told so without being compared.
    switch (n) {
        case 2: return WordIs(w, n, "on") ? WordRole::NotData : WordRole::None;
        case 3: return WordIs(w, n, "set") ? WordRole::Data : WordRole::None;
        case 4: return WordIs(w, n, "from") ? WordRole::NotData : WordRole::None;
        case 5: return WordIs(w, n, "where") ? WordRole::NotData : WordRole::None;
        case 6:
            if (WordIs(w, n, "select")) return WordRole::NotData;
            return WordIs(w, n, "values") ? WordRole::Data : WordRole::None;
        case 9: return WordIs(w, n, "returning") ? WordRole::NotData : WordRole::None;
        default: return WordRole::None;
    }
}

// Whether the text before byte `n` ends in "SID=", "SIDD=", "Type=" or
// "Fld=" (any case, blanks around the sign, a table's name before it): a
// device's key, its type code or one of its points, which only pick the
// device's rows (the indexes of the devices' rows begin with them) and never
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
    return WordIs(w, e - b, "sid") || WordIs(w, e - b, "sidd") || WordIs(w, e - b, "type") ||
           WordIs(w, e - b, "fld");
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
    // The shape is the text with its data's literals made '?': the text is
    // read through and copied in runs, up to each literal that goes.
    std::string& shape = out->text;
    size_t run = 0;  // the text from here on is not in the shape yet
    auto parameter = [&](size_t from, size_t to) {
        shape.append(sql + run, from - run);
        shape.push_back('?');
        run = to;
    };
    // Per depth of parentheses: inside the data (after SET or VALUES); a
    // depth starts as its parent (the values of "values(...)" are inside
    // its parentheses).
    bool data[kDeepest];
    int depth = 0;
    data[0] = false;
    size_t i = 0;
    while (i < len) {
        const char c = sql[i];
        switch (StartsOf(c)) {
            case kStartsNothing: ++i; continue;
            case kStartsQuote: {
                // a quoted text or name, kept whole ('' and "" stay inside)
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
                    for (size_t q = i + 1; q < j;) {
                        const void* a = memchr(sql + q, '\'', j - q);
                        const size_t to =
                            a ? static_cast<size_t>(static_cast<const char*>(a) - sql) + 1 : j;
                        t.append(sql + q, to - q);
                        q = a ? to + 1 : j;
                    }
                    out->texts.push_back(std::move(t));
                    out->kinds.push_back('t');
                    parameter(i, j + 1);
                }
                i = j + 1;
                continue;
            }
            case kStartsMinus:
                if (i + 1 < len && sql[i + 1] == '-') return false;  // a comment
                ++i;
                continue;
            case kStartsSlash:
                if (i + 1 < len && sql[i + 1] == '*') return false;  // a comment
                ++i;
                continue;
            case kStartsParameter: return false;  // parameters of its own
            case kStartsDollar:
                if (i == 0 || !WordChar(sql[i - 1])) return false;
                break;  // inside a word
            case kStartsNumber: {
                if (i > 0 && (WordChar(sql[i - 1]) || sql[i - 1] == '.')) break;  // a word's
                size_t j = i;
                unsigned long long v = 0;  // used at 18 digits or fewer
                while (j < len && Digit(sql[j])) v = v * 10 + static_cast<unsigned>(sql[j++] - '0');
                const size_t digits = j - i;
                const bool plain = !(j < len && (WordChar(sql[j]) || sql[j] == '.')) &&
                                   !(digits > 1 && c == '0') && digits <= 18;
                if (!plain) {
                    while (j < len && (WordChar(sql[j]) || sql[j] == '.')) ++j;
                } else if (data[depth] || EndsInDeviceKey(sql, i)) {
                    // (what comes before a literal is the same in the text
                    // and in its shape, as far as the key's name reaches)
                    out->values.push_back(static_cast<long long>(v));
                    out->kinds.push_back('i');
                    parameter(i, j);
                }
                i = j;
                continue;
            }
            case kStartsOpen:
                if (depth + 1 >= kDeepest) return false;  // nested deeper than a module writes
                data[depth + 1] = data[depth];
                ++depth;
                ++i;
                continue;
            case kStartsClose:
                if (depth > 0) --depth;
                ++i;
                continue;
            case kStartsWord: break;
        }
        // a word (or the rest of one)
        const size_t from = i;
        do {
            ++i;
        } while (i < len && WordChar(sql[i]));
        const WordRole role = RoleOf(sql + from, i - from);
        if (role != WordRole::None) data[depth] = role == WordRole::Data;
    }
    shape.append(sql + run, len - run);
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
    // Trailing blanks and semicolons are fine; anything else may be a second statement, which
    // stepping the first would silently skip.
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
    // Statements still handed out are finalized too, so their holders may not use or release them
    // afterwards.
    for (Entry& e : m_entries) sqlite3_finalize(e.stmt);
    for (sqlite3_stmt* st : m_loose) sqlite3_finalize(st);
    m_entries.clear();
    m_index.clear();
    m_byStmt.clear();
    m_loose.clear();
    m_seen.clear();
    m_refused.clear();
}
