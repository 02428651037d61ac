// Text helpers of the reference host: GBK <-> UTF-8 for the terminal and the
// INI file, terminal column widths, hex dumps and SQL literals.
#ifndef QXSM_TOOLS_HOST_HOSTTEXT_H
#define QXSM_TOOLS_HOST_HOSTTEXT_H

#include <string>

namespace qxhost {

// GBK bytes (as the library stores them) to UTF-8 for the terminal.  Bytes
// that are not valid GBK become '?'; never fails.
std::string GbkToUtf8(const std::string& gbk);

// UTF-8 text (INI file, command line) to GBK bytes for the library and the
// database.  False when the text is not valid UTF-8 or holds a character
// that GBK cannot represent; `out` is then left empty.
bool Utf8ToGbk(const std::string& utf8, std::string* out);

// Number of terminal columns the UTF-8 text takes (East Asian wide
// characters count two).
int DisplayWidth(const std::string& utf8);

// `utf8` padded with blanks to `width` columns (cut at a character
// boundary, with a trailing "~", when it is wider).
std::string PadRight(const std::string& utf8, int width);

// "01 03 00 00" for the given bytes.
std::string HexBytes(const unsigned char* data, int len);

// The text as the body of an SQL string literal: every apostrophe doubled.
std::string SqlText(const std::string& text);

// Trims blanks (space, tab, CR, LF) at both ends.
std::string Trim(const std::string& s);

// Case-insensitive ASCII comparison.
bool SameText(const std::string& a, const std::string& b);
std::string Lower(const std::string& s);

// Strict integers: optional sign, decimal digits or 0x + hex digits, nothing
// else (no blanks inside, no octal).  False on anything else or overflow of
// a 32-bit int.
bool ParseInt(const std::string& text, int* out);
// Non-negative decimal number with an optional fraction ("0.5", "10").
bool ParseSeconds(const std::string& text, double* out);

}  // namespace qxhost

#endif
