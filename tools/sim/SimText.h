// Small text helpers of the simulator: numbers, trimming, splitting.
#ifndef QXSM_TOOLS_SIM_SIMTEXT_H
#define QXSM_TOOLS_SIM_SIMTEXT_H

#include <string>
#include <vector>

namespace qxsim {

// Decimal or 0x-hex, optional sign, nothing else around it (blanks
// excepted); false for anything else or a value beyond +-2^31.
bool ParseLong(const std::string& text, long* value);
std::string Trim(const std::string& s);
std::string Lower(std::string s);
// Words separated by blanks (spaces, tabs).
std::vector<std::string> Words(const std::string& line);
// What follows the first `n` words, trimmed.
std::string AfterWords(const std::string& line, size_t n);
// Pieces separated by any of `seps`, trimmed, empty pieces dropped.
std::vector<std::string> SplitAny(const std::string& s, const char* seps);

// C escapes of device texts: \r \n \t \0 \\ \" \' and \xHH (two hex
// digits).  A text wrapped in double quotes loses them (so that blanks at
// either end survive an INI file).  False, with *err, for a bad escape.
bool Unescape(const std::string& text, std::string* out, std::string* err);
// The other way, for messages: printable ASCII as it is, the rest escaped.
std::string Escape(const std::string& bytes);

}  // namespace qxsim

#endif
