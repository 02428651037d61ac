// The SMT-120 alarm unit: a text command language of function calls
// ("csq()\r\n", "send_sms(\"NUMBER\",\"TEXT\")\r\n") answered by values each
// followed by CR CR LF, the last "OK".  Messages, calls over the radio
// network or the telephone line, speech, the buzzer; the unit stays busy
// for a while after each action (15 s after a message, 45 s after a call, 5
// after the others, 20 after start), which the readiness codes report.  The
// poll reads the signal quality and the buzzer state.
//
// DoFunc codes (data: a zero-terminated GBK text, bounded by len when len
// is above 0; null is the empty text):
//   31, 51 number   32, 52 text   33 a further text   90 "get_sms_unread()"
//   read into data (len bytes): the count   10 buzzer off   11 buzzer on
//   20 speak the first len bytes of data   30, 36, 40, 50 ready (1) or busy
//   (0); 36 also sets the channel's time-outs 10, 1000   34 send the
//   stored text   35 store the text, send   53 call and speak (over the
//   line when nParam is not 0)   59 reset the unit
// Numbers at most 15 digits (a '+' before them allowed; others: refused,
// 0, the number cleared), texts 511 bytes (cut at a character boundary); a
// double quote in a text goes out as an apostrophe and a line break as a
// blank, so that a text never ends its argument or its command.
#ifndef QXSM_MODULES_ALARM_SMALMSMT120_H
#define QXSM_MODULES_ALARM_SMALMSMT120_H

#include <ctime>
#include <string>

#include "modules/alarm/SMAlmBase.h"

class CSMAlmSMT120 : public CSMAlmBase {
public:
    CSMAlmSMT120();
    ~CSMAlmSMT120() override;

    int GetMask() override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    int Buzzer() const { return m_nBuzzer; }
    int BusySecs() const { return m_nBusySecs; }
    const std::string& Phone() const { return m_strPhone; }
    const std::string& Text() const { return m_strText; }

private:
    // One command line; 1 when the answer's last value is "OK" (with
    // `value`: its first value, a decimal number, in *value).
    int Command(ISerBase* ser, const std::string& line, int busySecs, int* value = nullptr);
    int Call(ISerBase* ser, const char* name, const std::string& number, const std::string& text,
             int busySecs);
    int SetPhone(const std::string& number);

    int m_nBuzzer;
    std::string m_strPhone;
    std::string m_strText;
    std::string m_strAux;
    int m_bInited;
    time_t m_tLastCmd;
    int m_nBusySecs;
};

#endif
