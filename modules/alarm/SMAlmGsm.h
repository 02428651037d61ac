// GSM modem on an RS-232 line (AT commands, messages in PDU mode, UCS-2 and
// long texts in parts): the host stores a number and a text and sends them;
// the poll reports the signal strength read at the last initialisation.
//
// DoFunc codes (data: a zero-terminated GBK text, bounded by len when len
// is above 0; null is the empty text):
//   30 initialise (null data: nothing, 1)   31 number ("86" put in front)
//   32 text   33 a further text   0 modem test   1 initialise
//   2 service-centre query (its length)   3 send "NUMBER;TEXT" (or TEXT to
//   the stored number)   34 send the stored text   35 store the text, send
// Numbers are at most 15 digits with the "86" (longer or other characters:
// refused, 0, and the stored number is cleared); texts at most 511 bytes
// (cut at a character boundary).
#ifndef QXSM_MODULES_ALARM_SMALMGSM_H
#define QXSM_MODULES_ALARM_SMALMGSM_H

#include <string>

#include "modules/alarm/SMAlmBase.h"

class CSMAlmGsm : public CSMAlmBase {
public:
    CSMAlmGsm();
    ~CSMAlmGsm() override;

    int GetMask() override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    // The dialogue's steps, 1 or 0 (GsmSmsc: the service centre's length).
    int GsmTest(ISerBase* ser);
    int GsmInit(ISerBase* ser);
    int GsmSmsc(ISerBase* ser);
    int GsmSms(ISerBase* ser);

    // What the module holds (tests, the host's status).
    int Signal() const { return m_nSignal; }
    bool Inited() const { return m_bGsmInited; }
    const std::string& Smsc() const { return m_strSmsc; }
    const std::string& Phone() const { return m_strPhone; }
    const std::string& Text() const { return m_strText; }

private:
    // Stores a number ("86" in front); its length, 0 when refused.
    int SetPhone(const std::string& number);
    int SendNumberAndText(ISerBase* ser, const void* data, int len);

    bool m_bGsmInited;
    std::string m_strSmsc;
    std::string m_strPhone;
    std::string m_strText;
    std::string m_strAux;
};

#endif
