/*
 * Turns typed or configured text into values and raw bytes into printable text, with plain
 * functions that share no state. Trim is the common ground: ParseLong uses it to drop the blanks
 * around a number, SplitAny to clean each piece, and Words is SplitAny with blanks as separators.
 * Unescape reads back what Escape writes. ParseLong and Unescape store a result only on success,
 * so the caller's old value survives bad input.
 */
#include "sim/SimText.h"

#include <cctype>
#include <cstring>

namespace qxsim {

bool ParseLong(const std::string& text, long* value) {
    std::string s = Trim(text);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        neg = s[i] == '-';
        ++i;
    }
    int base = 10;
    // A leading 0 alone does not mean octal: "010" is ten. "0x" with nothing behind it fails at
    // the length test below.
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
        // Tested after each digit, so v is at most 2^31 before the next one and v * base + d
        // cannot overflow. 2^31 itself passes here for the sake of a minus sign: "-0x80000000" is
        // taken, while "2147483648" fails after the loop.
        if (v > 0x80000000LL) return false;
    }
    if (!neg && v > 0x7FFFFFFFLL) return false;
    *value = static_cast<long>(neg ? -v : v);
    return true;
}

std::string Trim(const std::string& s) {
    // [b, e) shrinks from both ends; for a text of blanks only, b meets e and the result is empty.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> Words(const std::string& line) {
    return SplitAny(line, " \t\r\n");
}

std::string AfterWords(const std::string& line, size_t n) {
    const char* const blanks = " \t\r\n";
    size_t at = 0;
    // Each turn leaves `at` on the blank behind one more word. For "set a b  c d" and n = 3 it
    // stops behind "b" and the result is "c d"; with too few words it becomes npos and the result
    // is empty.
    for (size_t i = 0; i < n && at != std::string::npos; ++i) {
        at = line.find_first_not_of(blanks, at);
        if (at != std::string::npos) at = line.find_first_of(blanks, at);
    }
    return at == std::string::npos ? std::string() : Trim(line.substr(at));
}

std::vector<std::string> SplitAny(const std::string& s, const char* seps) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        // strchr also finds the terminating zero of `seps`, so without the second test a zero byte
        // in the text would split it.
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
            case '0': r += '\0'; break;
            case '\\':
            case '"':
            case '\'': r += s[i]; break;
            case 'x': {
                // -1 stands for a missing digit as well as a wrong one, so "\x4" at the end of the
                // text fails without reading past it.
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
                    // Exactly two digits, so a digit that follows is not drawn in: byte 1 and then
                    // '2' give "\x012", which Unescape reads as the same two bytes.
                    r += "\\x";
                    r += kHex[c >> 4];
                    r += kHex[c & 15];
                }
        }
    }
    return r;
}

}  // namespace qxsim
