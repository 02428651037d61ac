/*
 * Turns INI text into a document of sections and entries, each kept with its line number so that
 * later messages can point back to it. LoadIni reads a file up to a size limit and hands the text
 * to ParseIni, which goes through it line by line and adds each key to the section opened last.
 * The first error ends the parse, and the result is moved to the caller only at the end, so a
 * failed load leaves the caller's document as it was.
 */
#include "textkit/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "textkit/TextKit.h"

namespace qxtext {

// The result points into this section's own entries, so it must not outlive them.
const IniEntry* IniSection::Find(const std::string& key) const {
    for (const IniEntry& e : entries)
        if (SameText(e.key, key)) return &e;
    return nullptr;
}

std::string IniDoc::Where(int line) const {
    return file + ":" + std::to_string(line) + ": ";
}

const IniSection* IniDoc::Find(const std::string& name) const {
    for (const IniSection& s : sections)
        if (SameText(s.name, name)) return &s;
    return nullptr;
}

namespace {

// The unsigned char matters: bytes from 0x80 up, as in UTF-8 text, would be negative in a signed
// char and fail the test against 0x20.
bool PlainText(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

// The value of "key = value": an inline comment (" ;" or " #") cut off, a
// quoted value taken between its quotes.
bool ValueOf(const std::string& raw, std::string* value, std::string* why) {
    std::string v = Trim(raw);
    if (!v.empty() && v[0] == '"') {
        // There are no escapes: the next quote ends the value, so "a ; b" in quotes keeps its
        // semicolon and blanks but cannot hold a quote.
        size_t close = v.find('"', 1);
        if (close == std::string::npos) {
            *why = "unclosed quote";
            return false;
        }
        std::string rest = Trim(v.substr(close + 1));
        if (!rest.empty() && rest[0] != ';' && rest[0] != '#') {
            *why = "text after the closing quote";
            return false;
        }
        *value = v.substr(1, close - 1);
        return true;
    }
    // A marker counts only after a blank: "a;b" stays whole, "a ;b" becomes "a". Starting at 1
    // keeps v[i - 1] in range and leaves a value such as "#5" intact.
    for (size_t i = 1; i < v.size(); ++i) {
        if ((v[i] == ';' || v[i] == '#') && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
            v.resize(i);
            break;
        }
    }
    *value = Trim(v);
    return true;
}

}  // namespace

bool ParseIni(const std::string& text, const std::string& file, IniDoc* out, std::string* err) {
    IniDoc doc;
    doc.file = file;
    std::istringstream in(text);
    std::string raw;
    int line = 0;
    auto fail = [&](const std::string& msg) {
        if (err) *err = doc.Where(line) + msg;
        return false;
    };
    while (std::getline(in, raw)) {
        ++line;
        // Must go before the tests below, or a first line "[x]" would not start with its bracket.
        if (line == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
        std::string s = Trim(raw);
        if (s.empty() || s[0] == ';' || s[0] == '#') continue;
        // Whole-line comments are skipped before this check, so only they may hold control
        // characters.
        if (!PlainText(s)) return fail("control character in line");
        if (s[0] == '[') {
            size_t close = s.find(']');
            std::string after = close == std::string::npos ? "" : Trim(s.substr(close + 1));
            if (close == std::string::npos ||
                (!after.empty() && after[0] != ';' && after[0] != '#'))
                return fail("bad section header '" + s + "'");
            std::string name = Trim(s.substr(1, close - 1));
            if (name.empty() || name.find('[') != std::string::npos)
                return fail("bad section header '" + s + "'");
            for (const IniSection& sec : doc.sections)
                if (SameText(sec.name, name))
                    return fail("duplicate section [" + name + "] (first at line " +
                                std::to_string(sec.line) + ")");
            doc.sections.push_back(IniSection{name, line, {}});
            continue;
        }
        // The first '=' splits the line: "a = b=c" gives key "a" and value "b=c".
        size_t eq = s.find('=');
        if (eq == std::string::npos) return fail("bad line '" + s + "' (expected key = value)");
        std::string key = Trim(s.substr(0, eq));
        if (key.empty()) return fail("bad line '" + s + "' (no key before '=')");
        if (doc.sections.empty()) return fail("key '" + key + "' outside of a section");
        IniSection& sec = doc.sections.back();
        if (const IniEntry* e = sec.Find(key))
            return fail("duplicate key '" + key + "' in [" + sec.name + "] (first at line " +
                        std::to_string(e->line) + ")");
        std::string value, why;
        if (!ValueOf(s.substr(eq + 1), &value, &why)) return fail(key + ": " + why);
        sec.entries.push_back(IniEntry{key, value, line});
    }
    *out = std::move(doc);
    return true;
}

bool LoadIni(const std::string& path, IniDoc* out, std::string* err) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (err) *err = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    // One byte more than the limit is asked for, so 1048576 bytes pass and a longer file shows
    // itself without being read whole.
    const size_t kMax = 1 << 20;
    std::string text(kMax + 1, '\0');
    f.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    if (text.size() > kMax) {
        if (err) *err = path + ": larger than 1 MiB";
        return false;
    }
    return ParseIni(text, path, out, err);
}

}  // namespace qxtext
