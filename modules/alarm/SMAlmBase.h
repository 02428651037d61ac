// What the notification modules share: the Signal point and its tbSMDef
// row, the tbAlarm table, the tbAlmGsm update of the modems, and the one
// way a text or a number from the host is taken (bounded before it is
// copied, a null taken as an empty text).
#ifndef QXSM_MODULES_ALARM_SMALMBASE_H
#define QXSM_MODULES_ALARM_SMALMBASE_H

#include <string>

#include "core/SMBase.h"

// A text the host passes as DoFunc's data: zero-terminated, and no longer
// than `len` bytes when `len` is above 0; null is the empty text.  Cut to
// `cap` bytes at a character boundary (GBK).
std::string SMHostText(const void* data, int len, int cap);

// A telephone number from the host, checked: at most `maxDigits` decimal
// digits once `prefix` (when given, put in front unless the number starts
// with it) is there, and nothing else but `extra` characters (null: none).
// False for anything else (empty numbers pass: the send refuses them).
bool SMHostNumber(const std::string& in, const char* prefix, int maxDigits, const char* extra,
                  std::string* out);

// The signal quality of a "+CSQ: 15,99" answer: the number between the
// first ':' and the first ',' after it (blanks around it allowed, nothing
// else).  False for an answer without them or without its digits.
bool SMCsqValue(const unsigned char* reply, int n, int* value);
// Whether the `n` bytes at `reply` hold `text` anywhere.
bool SMHas(const unsigned char* reply, int n, const char* text);

class CSMAlmBase : public CSMBase {
public:
    // tbSMType: "<word> <note>", or the note alone when `word` is null;
    // then the Signal point (point 1).
    void RegDb(IDbBase* db, int force) override;
    // The modems' and the SMT-120's: tbAlarm in both databases, point 1 the
    // signal, the store in tbAlmGsm.
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;

protected:
    CSMAlmBase(int type, const char* note, int points, const char* word, const char* desc);

    // tbAlarm in the live database (and in the second one with
    // `secondToo`), then the device's rows.
    int ChkDbAlarm(tagSMItem* item, bool secondToo);
    // The modems' store: one update of tbAlmGsm (State, SnapID, Signal and
    // iSignal) on `hist`, else on the live database; the host keeps that
    // table.  1 when it ran without error.
    int StoreSignal(int flags, const int* alarms, const int* snap, int sid, IDbBase* hist,
                    int signal);

    int m_nSignal = 0;  // the signal quality last read

private:
    const char* m_word;
    const char* m_desc;
};

#endif
