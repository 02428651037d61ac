// The tools' one small text library, shared by the reference host and the
// simulator so that both read numbers, texts and files by the same rules:
// numbers, trimming and splitting, C escapes, hex, GBK <-> UTF-8, terminal
// widths, SQL literals.  (The INI reader is IniFile.h.)
#ifndef QXSM_TOOLS_TEXTKIT_TEXTKIT_H
#define QXSM_TOOLS_TEXTKIT_TEXTKIT_H

#include <cstddef>
#include <string>
#include <vector>

namespace qxtext {

// ---- numbers
// Strict 32-bit integers: optional sign, decimal digits or 0x + hex digits,
// nothing else (no blanks, no octal).  Hex may name a full 32-bit pattern
// (0xFFFFFFFF is -1); decimal must fit an int.
bool ParseInt(const std::string& text, int* out);
// The same rules for a value in -2^31 .. 2^31-1 with blanks around it
// allowed (hex above 0x7FFFFFFF is refused: a register value, not a pattern).
bool ParseLong(const std::string& text, long* value);
// Non-negative decimal number with an optional fraction ("0.5", "10").
bool ParseSeconds(const std::string& text, double* out);
// A decimal number in units of 10^-decimals, exactly: "23.5" with 2
// decimals is 2350, "-4" with 1 is -40; blanks around it allowed, no more
// decimals than given, no exponent, at most 9 digits in all.
bool ParseFixed(const std::string& text, int decimals, long* value);
// The other way: 2350 with 2 decimals is "23.50".
std::string FixedText(long value, int decimals);

// ---- words
std::string Trim(const std::string& s);  // blanks: space, tab, CR, LF
std::string Lower(const std::string& s);
std::string Upper(const std::string& s);
bool SameText(const std::string& a, const std::string& b);  // ASCII, no case
// Words separated by blanks.
std::vector<std::string> Words(const std::string& line);
// What follows the first `n` words, trimmed.
std::string AfterWords(const std::string& line, size_t n);
// Pieces separated by any of `seps`, trimmed, empty pieces dropped.
std::vector<std::string> SplitAny(const std::string& s, const char* seps);

// ---- escapes and hex
// C escapes of device texts: \r \n \t \0 \\ \" \' and \xHH (two hex
// digits).  A text wrapped in double quotes loses them.  False, with *err,
// for a bad escape.
bool Unescape(const std::string& text, std::string* out, std::string* err);
// The other way, for messages: printable ASCII as it is, the rest escaped.
std::string Escape(const std::string& bytes);
// "01 03 00 00" for the given bytes.
std::string HexBytes(const unsigned char* data, size_t len);

// ---- character sets and the terminal
// GBK bytes (as the library stores them) to UTF-8; bytes that are not valid
// GBK become '?'; never fails.
std::string GbkToUtf8(const std::string& gbk);
// UTF-8 to GBK; false (and `out` empty) for text that is not valid UTF-8 or
// holds a character GBK cannot represent.
bool Utf8ToGbk(const std::string& utf8, std::string* out);
// Terminal columns of UTF-8 text (East Asian wide characters count two).
int DisplayWidth(const std::string& utf8);
// `utf8` padded with blanks to `width` columns (cut at a character boundary,
// with a trailing "~", when it is wider).
std::string PadRight(const std::string& utf8, int width);

// ---- SQL
// The text as the body of an SQL string literal: every apostrophe doubled
// (cut at a zero byte).
std::string SqlText(const std::string& text);

}  // namespace qxtext

#endif
