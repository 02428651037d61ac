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
// Pieces separated by any of `seps`, trimmed, empty pieces dropped.
std::vector<std::string> SplitAny(const std::string& s, const char* seps);

}  // namespace qxsim

#endif
