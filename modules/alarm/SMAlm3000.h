// The alarm unit (its own GSM modem, telephone line, text-to-speech voice
// and relays) over its packet protocol (card.h): messages, calls that speak
// a text, local speech, relays, GSM and line reset and status.  The poll
// only checks the channel; every command goes to the channel of the device
// last made current with DoItem.
//
// DoFunc codes (data: a zero-terminated GBK text, bounded by len when len
// is above 0; null is the empty text):
//   31 number ("86" put in front)   51 number as it is   32, 52 text
//   33 a further text   10 relay off   11 relay on (relay 1 when nParam is
//   not 0, else 0; result 0)   20 speak data on the unit (result 0)
//   30 reset GSM (null data: GSM status, 1 ready)   34 send the stored text
//   to the stored number (1 when the unit's result byte says it took it)
//   35 store the text, send   36 channel time-outs
//   10, 1000 (result 0)   50 reset the line (null data: line status, 1 idle,
//   2 busy)   53 call the number and speak the text
// Numbers at most 15 digits (with the "86" of 31; longer or other
// characters: refused, 0, the number cleared), texts 511 bytes, the
// further text 255 (cut at a character boundary).  The unit's request holds
// 512 data bytes: a message of number, text and their two zeros beyond it
// is refused (0).
#ifndef QXSM_MODULES_ALARM_SMALM3000_H
#define QXSM_MODULES_ALARM_SMALM3000_H

#include "modules/alarm/SMAlmBase.h"

class CSMAlm3000 : public CSMAlmBase {
public:
    CSMAlm3000();
    ~CSMAlm3000() override;

    int GetMask() override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    int DoItem(tagSMItem* item, int n) override;

    const char* Phone() const { return m_szPhone; }
    const char* Text() const { return m_szText; }

private:
    int SetPhone(const std::string& number, const char* prefix);
    int Send();

    int m_nVal1, m_nVal2;
    char m_szPhone[16];
    char m_szText[512];
    char m_szAux[256];
};

#endif
