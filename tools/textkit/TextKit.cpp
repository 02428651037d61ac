/*
 * Converts text between GBK and UTF-8, pads it to terminal columns, parses and prints numbers, and
 * splits and escapes lines. Both conversions run through Convert, which takes its iconv descriptor
 * from a per-thread cache, the only state kept between calls. Padding measures and cuts with the
 * same decoder and width table, so the two cannot disagree. The number parsers write their result
 * only after the whole text has passed, so a refused text leaves the caller's variable as it was.
 */
#include "textkit/TextKit.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qxtext {

namespace {

// The conversions a thread has used, each opened once: opening one loads
// its character set's tables, which costs more than converting a brief (the
// host converts one with every poll).  Each is reset before it is used.
class Conversions {
public:
    Conversions() = default;
    // A copy would hold the same descriptors, and both destructors would close them.
    Conversions(const Conversions&) = delete;
    Conversions& operator=(const Conversions&) = delete;
    ~Conversions() {
        for (const Held& h : m_held) iconv_close(h.cd);
    }
    // Pairs are compared by text, so equal names from different literals share one descriptor. The
    // cache keeps the pointers, not copies, so the names must outlive the thread; string literals
    // do.
    iconv_t Get(const char* to, const char* from) {
        for (const Held& h : m_held) {
            if (strcmp(h.to, to) != 0 || strcmp(h.from, from) != 0) continue;
            // Null buffers put the descriptor back in its initial state, so nothing left by an
            // earlier conversion that stopped midway reaches this one.
            iconv(h.cd, nullptr, nullptr, nullptr, nullptr);
            return h.cd;
        }
        const iconv_t cd = iconv_open(to, from);
        // A failed open is not stored: the next call tries again, and the destructor meets only
        // descriptors it can close.
        if (cd != reinterpret_cast<iconv_t>(-1)) m_held.push_back(Held{to, from, cd});
        return cd;
    }

private:
    struct Held {
        const char* to;  // the names this file gives, which live as long
        const char* from;
        iconv_t cd;
    };
    std::vector<Held> m_held;
};
// An iconv descriptor carries state and must not be used by two threads at once; one cache per
// thread needs no lock.
thread_local Conversions t_conversions;

// One conversion with iconv; `lenient` replaces every unconvertible input
// byte with '?' instead of failing.
bool Convert(const char* to, const char* from, const std::string& in, std::string* out,
             bool lenient) {
    out->clear();
    iconv_t cd = t_conversions.Get(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (lenient) *out = in;
        return false;
    }
    // iconv takes its input as char** and only reads it.
    char* ip = in.empty() ? nullptr : const_cast<char*>(in.data());
    size_t il = in.size();
    char buf[256];
    bool ok = true;
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        // iconv advances ip and il past what it converted even when it then fails, so the output
        // so far is kept and the next round resumes at the byte that stopped it.
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        out->append(buf, static_cast<size_t>(op - buf));
        if (r != static_cast<size_t>(-1)) continue;
        // The buffer was full: go on with it emptied. Text of any length thus passes through the
        // 256 bytes.
        if (errno == E2BIG) continue;
        if (!lenient) {
            ok = false;
            break;
        }
        // Invalid or truncated sequence: one '?' for the byte, go on.
        out->push_back('?');
        ++ip;
        --il;
        // Start afresh after the skipped byte. In GBK input, 41 FF 42 gives "A?B": FF starts no
        // character, and 42 is then read on its own.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A null input makes iconv write whatever closing sequence a stateful character set needs.
    if (ok) {
        char* op = buf;
        size_t ol = sizeof buf;
        iconv(cd, nullptr, nullptr, &op, &ol);
        out->append(buf, static_cast<size_t>(op - buf));
    }
    if (!ok) out->clear();
    return ok;
}

// Decodes one UTF-8 sequence at s[i]; returns its length (1 for a stray byte).
size_t NextChar(const std::string& s, size_t i, unsigned* cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (n == 1 || i + n > s.size()) {
        *cp = c;
        return 1;
    }
    unsigned v = c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) {
            *cp = c;
            return 1;
        }
        v = (v << 6) | (t & 0x3F);
    }
    *cp = v;
    return n;
}

// Tells whether a code point takes two terminal columns, as CJK ideographs, Hangul syllables and
// fullwidth forms do. Both ends of each range belong to it.
bool Wide(unsigned cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
           (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

// Convert's result can be ignored here: bad bytes become '?', and without a converter the text
// comes back as it was.
std::string GbkToUtf8(const std::string& gbk) {
    std::string out;
    Convert("UTF-8", "GBK", gbk, &out, true);
    return out;
}

// All or nothing: one character that GBK lacks, or one malformed byte, gives false and an empty
// *out. An empty text succeeds.
bool Utf8ToGbk(const std::string& utf8, std::string* out) {
    return Convert("GBK", "UTF-8", utf8, out, false);
}

int DisplayWidth(const std::string& utf8) {
    int w = 0;
    for (size_t i = 0; i < utf8.size();) {
        unsigned cp;
        i += NextChar(utf8, i, &cp);
        w += Wide(cp) ? 2 : 1;
    }
    return w;
}

// The result fills exactly `width` columns, for a width of 1 or more; text that is too long is cut
// between characters and marked with '~'.
std::string PadRight(const std::string& utf8, int width) {
    int w = DisplayWidth(utf8);
    if (w <= width) return utf8 + std::string(static_cast<size_t>(width - w), ' ');
    std::string out;
    int used = 0;
    for (size_t i = 0; i < utf8.size();) {
        unsigned cp;
        size_t n = NextChar(utf8, i, &cp);
        int cw = Wide(cp) ? 2 : 1;
        // One column stays reserved for the '~'. Three wide characters in width 4: the first fits,
        // the second would reach column 4 > 3, so the result is one character, '~' and a blank.
        if (used + cw > width - 1) break;
        out.append(utf8, i, n);
        used += cw;
        i += n;
    }
    out.push_back('~');
    ++used;
    while (used < width) {
        out.push_back(' ');
        ++used;
    }
    return out;
}

std::string HexBytes(const unsigned char* data, size_t len) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (!data || len == 0) return out;
    out.reserve(len * 3);
    for (size_t i = 0; i < len; ++i) {
        if (i) out.push_back(' ');
        out.push_back(kHex[data[i] >> 4]);
        out.push_back(kHex[data[i] & 15]);
    }
    return out;
}

// Doubles each single quote for use inside an SQL literal and ends at the first NUL. The enclosing
// quotes are left to the caller: "it's" becomes "it''s".
std::string SqlText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        if (c == '\0') break;
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && strchr(" \t\r\n", s[b])) ++b;
    while (e > b && strchr(" \t\r\n", s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Works byte by byte; the cast matters because tolower is undefined for a negative char.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Upper(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return out;
}

bool SameText(const std::string& a, const std::string& b) {
    return Lower(a) == Lower(b);
}

// Takes an optional sign, then decimal or 0x digits, with no blanks around them. "0xFFFFFFFF"
// gives -1, while "4294967295" and "-0xFFFFFFFF" are refused.
bool ParseInt(const std::string& text, int* out) {
    const char* s = text.c_str();
    if (!*s) return false;
    bool neg = false;
    if (*s == '+' || *s == '-') {
        neg = (*s == '-');
        ++s;
    }
    int base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    if (!*s) return false;
    long long v = 0;
    for (; *s; ++s) {
        int d;
        unsigned char c = static_cast<unsigned char>(*s);
        if (isdigit(c))
            d = c - '0';
        else if (base == 16 && isxdigit(c))
            d = tolower(c) - 'a' + 10;
        else
            return false;
        v = v * base + d;
        // Checked after each digit, so v stays far from overflowing a long long however long the
        // text is.
        if (v > 0xFFFFFFFFLL) return false;
    }
    if (neg) v = -v;
    // Hex texts may name a full 32-bit pattern (0xFFFFFFFF); decimal must fit.
    if (base == 16 && !neg && v > 0x7FFFFFFFLL) v -= 0x100000000LL;
    if (v < -2147483648LL || v > 2147483647LL) return false;
    *out = static_cast<int>(v);
    return true;
}

// The characters are checked before strtod sees them, because it would also take signs, exponents,
// "inf" and "nan". "5." and ".5" both pass; the limit is 365 days.
bool ParseSeconds(const std::string& text, double* out) {
    const char* s = text.c_str();
    if (!*s) return false;
    bool digits = false, dot = false;
    for (const char* p = s; *p; ++p) {
        if (isdigit(static_cast<unsigned char>(*p)))
            digits = true;
        else if (*p == '.' && !dot)
            dot = true;
        else
            return false;
    }
    if (!digits) return false;
    double v = strtod(s, nullptr);
    if (v > 86400.0 * 365) return false;
    *out = v;
    return true;
}

// Reads a decimal number as an integer scaled by 10^decimals: "-1.5" with 2 decimals gives 15,
// then 150, then -150. Surplus decimals are refused, not rounded. `value` may be null for a mere
// check.
bool ParseFixed(const std::string& text, int decimals, long* value) {
    const std::string s = Trim(text);
    size_t i = 0;
    const bool neg = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) ++i;
    long v = 0;
    int digits = 0, fraction = -1;  // fraction: digits after the point so far
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.' && fraction < 0) {
            fraction = 0;
            continue;
        }
        // Leading zeros count towards the nine digits too, and a second point ends here as a
        // non-digit.
        if (c < '0' || c > '9' || ++digits > 9) return false;
        if (fraction >= 0 && ++fraction > decimals) return false;
        v = v * 10 + (c - '0');
    }
    if (digits == 0 || fraction == 0) return false;  // "", ".", "5."
    const int missing = decimals - (fraction < 0 ? 0 : fraction);
    if (digits + missing > 9) return false;  // beyond what a 32-bit long holds
    for (int k = 0; k < missing; ++k) v *= 10;
    if (value) *value = neg ? -v : v;
    return true;
}

// The inverse of ParseFixed for the same `decimals`. The sign is taken from `value`, since the
// whole part may be 0: -5 with 2 decimals gives "-0.05".
std::string FixedText(long value, int decimals) {
    if (decimals <= 0) return std::to_string(value);
    long div = 1;
    for (int k = 0; k < decimals; ++k) div *= 10;
    // Negating as unsigned also holds for the lowest long, whose magnitude no long can represent.
    const unsigned long mag =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    std::string frac = std::to_string(mag % static_cast<unsigned long>(div));
    // Restores the zeros the remainder lost: 5 becomes "05" with 2 decimals.
    frac.insert(0, static_cast<size_t>(decimals) - frac.size(), '0');
    return (value < 0 ? "-" : "") + std::to_string(mag / static_cast<unsigned long>(div)) + "." +
           frac;
}

// Unlike ParseInt, it trims blanks and does not wrap hex: "0xFFFFFFFF" is refused.
bool ParseLong(const std::string& text, long* value) {
    std::string s = Trim(text);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        int c = static_cast<unsigned char>(s[i]);
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        // The bound is one above the highest positive value, to let -2147483648 through; the check
        // after the loop refuses it without the minus.
        if (v > 0x80000000LL) return false;
    }
    if (!neg && v > 0x7FFFFFFFLL) return false;
    *value = static_cast<long>(neg ? -v : v);
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    return SplitAny(line, " \t\r\n");
}

// Returns the rest of the line after n words with its inner spacing intact, which joining Words
// again would lose. "set  a  b" with n = 1 gives "a  b"; a line with no more than n words gives
// "".
std::string AfterWords(const std::string& line, size_t n) {
    const char* const blanks = " \t\r\n";
    size_t at = 0;
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = line.find_first_not_of(blanks, at);
        if (at != std::string::npos) at = line.find_first_of(blanks, at);
    }
    return at == std::string::npos ? std::string() : Trim(line.substr(at));
}

// Pieces are trimmed and empty ones dropped, so "a, ,b" split at "," gives "a" and "b" and
// positions are not kept.
std::vector<std::string> SplitAny(const std::string& s, const char* seps) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        // strchr also finds the terminating NUL of `seps`, so a NUL in the text has to be ruled
        // out as a separator.
        if (std::strchr(seps, c) && c != '\0') {
            cur = Trim(cur);
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    cur = Trim(cur);
    if (!cur.empty()) out.push_back(cur);
    return out;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Drops one enclosing pair of double quotes, then resolves the escapes. On an error *out is
// untouched; `err` may be null.
bool Unescape(const std::string& text, std::string* out, std::string* err) {
    std::string s = text;
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            r += s[i];
            continue;
        }
        if (++i >= s.size()) {
            if (err) *err = "'\\' at the end of '" + text + "'";
            return false;
        }
        switch (s[i]) {
            case 'r': r += '\r'; break;
            case 'n': r += '\n'; break;
            case 't': r += '\t'; break;
            // Stands alone, not as the start of an octal number: "\012" gives a NUL, then "12".
            case '0': r += '\0'; break;
            case '\\':
            case '"':
            case '\'': r += s[i]; break;
            case 'x': {
                // Exactly two digits are taken, so "\x414" is 'A' followed by '4'.
                const int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
                const int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    if (err) *err = "'\\x' needs two hex digits in '" + text + "'";
                    return false;
                }
                r += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                if (err) *err = std::string("unknown escape '\\") + s[i] + "' in '" + text + "'";
                return false;
        }
    }
    *out = r;
    return true;
}

// Unescape restores the same bytes: a quote is written as \", so the result never begins with a
// bare one that Unescape could strip. Bytes outside printable ASCII become \xHH one by one, those
// of a UTF-8 character too.
std::string Escape(const std::string& bytes) {
    std::string r;
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\r': r += "\\r"; break;
            case '\n': r += "\\n"; break;
            case '\t': r += "\\t"; break;
            case '\\': r += "\\\\"; break;
            case '"': r += "\\\""; break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    r += ch;
                } else {
                    static const char kHex[] = "0123456789ABCDEF";
                    r += "\\x";
                    r += kHex[c >> 4];
                    r += kHex[c & 15];
                }
        }
    }
    return r;
}

}  // namespace qxtext
