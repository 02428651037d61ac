// CDMA modem (the PTW75 module) on an RS-232 line: messages go out as a
// CDMA point-to-point SMS transport-layer message (teleservice 4098, the
// text as 16-bit Unicode) written in hexadecimal after "AT+CMGS=,\"", the
// message built field by field as a text of '0' and '1'.  The poll reports
// the signal quality read at the initialisation.
//
// DoFunc codes (data: a zero-terminated GBK text, bounded by len when len
// is above 0; null is the empty text):
//   0, 2 nothing (1)   1 initialise   30 initialise (null data: nothing, 1)
//   31 number (as it is)   32 text   33 a further text   3 send
//   "NUMBER;TEXT" (or TEXT to the stored number)   34 send the stored text
//   35 store the text, send (1 when the modem answered, but not with
//   "ERROR")
// Numbers: at most 63 dialling characters (digits, '*', '#'; others are
// refused, 0, and the number cleared); texts: 255 bytes at most, and as
// sent at most 122 characters, so that every length of the message fits
// its octet (cut at a character boundary).
#ifndef QXSM_MODULES_ALARM_SMALMPTW75_H
#define QXSM_MODULES_ALARM_SMALMPTW75_H

#include <string>

#include "modules/alarm/SMAlmBase.h"

class CSMAlmPTW75 : public CSMAlmBase {
public:
    CSMAlmPTW75();
    ~CSMAlmPTW75() override;

    int GetMask() override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    int CdmaInit(ISerBase* ser);
    int send_message_CDMA(ISerBase* ser);
    // The message between the command head and its tail, as hexadecimal
    // (lower case); empty for a number or text that does not fit.
    static std::string MessageHex(const std::string& number, const std::string& gbkText);

    bool Inited() const { return m_bInited; }
    const std::string& Phone() const { return m_strPhone; }
    const std::string& Text() const { return m_strText; }

private:
    int SetPhone(const std::string& number);

    bool m_bInited;
    std::string m_strPhone;
    std::string m_strText;
    std::string m_strAux;
};

// The GBK/Unicode table of the published GBK character set (GBK code as its
// two bytes read little-endian, Unicode value), in Unicode order; made from
// the C library's GBK converter on first use.  getun: GBK code -> Unicode
// with its bytes swapped (most significant byte first in memory), 0xFFFF
// when unknown; getgb the reverse.
unsigned short getun(unsigned short gbk);
unsigned short getgb(unsigned short unicodeSwapped);
// n GBK bytes -> Unicode units most significant byte first (out: 2n
// bytes); the bytes written.
int gb2unicode(unsigned char* out, const unsigned char* in, int n);
// n bytes of Unicode units -> GBK (out: n bytes); the bytes written.
int unicode2gb(unsigned char* out, const unsigned char* in, int n);
// The table's size.
int giGBCount();

#endif
