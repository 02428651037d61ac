// The INI reader of the tools (the reference host's unit file, the
// simulator's bus file): every line is checked, every error names
// FILE:LINE, and nothing is guessed.
//
//   [section]            a section; names are case-insensitive, each once
//   key = value          a key of the section; each key once per section
//   ; comment, # comment whole-line comments
//   key = value ; note   an inline comment: " ;" or " #" (a blank before it)
//                        ends the value
//
// A UTF-8 byte-order mark at the start is skipped.  A line that is none of
// these (no '=', an unclosed '[', a key before the first section, a control
// character) is refused.  Values keep everything else as written (trimmed);
// a value in double quotes keeps its blanks and may hold ';' and '#'.
#ifndef QXSM_TOOLS_TEXTKIT_INIFILE_H
#define QXSM_TOOLS_TEXTKIT_INIFILE_H

#include <string>
#include <vector>

namespace qxtext {

struct IniEntry {
    std::string key;    // as written
    std::string value;  // trimmed, without an inline comment or quotes
    int line = 0;
};

struct IniSection {
    std::string name;  // as written between the brackets, trimmed
    int line = 0;
    std::vector<IniEntry> entries;

    // The entry of `key` (case-insensitive), null when absent.
    const IniEntry* Find(const std::string& key) const;
};

struct IniDoc {
    std::string file;  // the name used in messages
    std::vector<IniSection> sections;

    // "FILE:LINE: " for messages.
    std::string Where(int line) const;
    const IniSection* Find(const std::string& name) const;
};

// Parses `text`; false with *err = "FILE:LINE: message" on the first bad line.
bool ParseIni(const std::string& text, const std::string& file, IniDoc* out, std::string* err);
// Reads (at most 1 MiB) and parses a file; the message names the file and why
// it cannot be read.
bool LoadIni(const std::string& path, IniDoc* out, std::string* err);

}  // namespace qxtext

#endif
