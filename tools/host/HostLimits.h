// The host's limit check: point definitions from tbSMDef (shared by every
// device of a type) and tbSMDefVal (one device's own limits), the alarm rule
// codes, and the alarm bit words handed to DataUpd.
#ifndef QXSM_TOOLS_HOST_HOSTLIMITS_H
#define QXSM_TOOLS_HOST_HOSTLIMITS_H

#include <string>
#include <vector>

class IDbBase;

namespace qxhost {

// Alarm rule codes of the Rule column.
enum {
    RULE_NONE = 0,       // no check
    RULE_NOT_EQUAL = 1,  // alarm when the value differs from Low (status points)
    RULE_EQUAL = 4,      // alarm when the value equals Low
    RULE_RANGE = 6,      // alarm below Low or above High
    RULE_BELOW = 7,      // alarm below Low
    RULE_ABOVE = 10,     // alarm above High, and below Low when Low is not 0
};

struct PointDef {
    int fld = 0;       // point number, 1..DataSize
    std::string var;   // variable name (VarEval answers to "." + var)
    std::string note;  // display text (GBK)
    int scale = 1;
    int rule = RULE_NONE;
    int low = 0;
    int high = 0;      // 0: no upper limit
    bool own = false;  // from tbSMDefVal (the device's own limits)
};

// True when `value` breaks the point's rule.  High 0 means "no upper limit"
// for every rule that has one; unknown rule codes never alarm.
bool PointAlarm(const PointDef& def, int value);

// Number of 32-bit alarm words for `points` points (at least 1).
int AlarmWordCount(int points);

// Sets bit (point-1) % 32 of word (point-1) / 32 for every point in
// `alarmed` that lies in 1..32*words; the words are cleared first.
void BuildAlarmWords(const std::vector<int>& alarmed, int* words, int nWords);

// Definitions of a type (rows with SID 0 in tbSMDef, point rows only, by
// point number), with each point replaced by the device's tbSMDefVal row of
// the same point when there is one.  `defType` is the module's own type code
// (what its rows carry), `devType` the device's configured code.
std::vector<PointDef> LoadPointDefs(IDbBase* db, int defType, int devType, int sid);

// The scaled value as text: 253 with scale 10 gives "25.3".
std::string ScaledText(int value, int scale);

}  // namespace qxhost

#endif
