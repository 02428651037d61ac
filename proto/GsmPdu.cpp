// The SMS PDU codec: hexadecimal text, semi-octet numbers, 7-bit packing,
// UCS-2, the single SMS-SUBMIT unit, the parts of a long message with their
// concatenation header, and the send dialogue of a modem in PDU mode
// ("AT+CMGS=n\r", the "> " prompt, the unit and Ctrl-Z, "OK").
#include "proto/GsmPdu.h"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ISerBase.h"
#include "core/SMExchange.h"
#include "core/SMLog.h"
#include "core/Seams.h"
#include "proto/BufHelper.h"

#define GSM_API __attribute__((visibility("default")))

namespace {

// What a unit's header says, in its order.
constexpr unsigned char kTypeIntl = 0x91;   // international number, ISDN plan
constexpr unsigned char kSubmit = 0x11;     // SMS-SUBMIT, relative validity
constexpr unsigned char kSubmitUdh = 0x51;  // ... with a user-data header
constexpr unsigned char kValiditySingle = 0x00;
constexpr unsigned char kValidityPart = 0x01;
constexpr int kMaxUserData = 140;  // bytes of one message's user data
constexpr int kMax7bit = 160;      // characters of 7 bits in them
constexpr int kUdhBytes = 6;       // 05 00 03 ref total index
constexpr int kMaxDigits = SM_NUMBER_CAP - 1;
constexpr char kCtrlZ = 0x1A;

const char kHexDigits[] = "0123456789ABCDEF";

// Digits of a number field (a field without its zero counts as too long).
int Digits(const char* field, bool mayBeEmpty) {
    const int n = static_cast<int>(strnlen(field, SM_NUMBER_CAP));
    if (n > kMaxDigits || (n == 0 && !mayBeEmpty)) return -1;
    for (int i = 0; i < n; ++i)
        if (field[i] < '0' || field[i] > '9') return -1;
    return n;
}

// The record's text as a zero-terminated copy of at most 511 bytes.
void TextOf(const SM_PARAM* p, char (&text)[SM_TEXT_CAP]) {
    const int n = GbkFit(p->szText, SM_TEXT_CAP - 1);
    memcpy(text, p->szText, static_cast<size_t>(n));
    text[n] = 0;
}

// A unit as hexadecimal text, octet by octet.
class UnitText {
public:
    explicit UnitText(char* out) : m_out(out) { m_out[0] = 0; }
    void Octet(unsigned char b) {
        m_out[m_n++] = kHexDigits[b >> 4];
        m_out[m_n++] = kHexDigits[b & 0x0F];
        m_out[m_n] = 0;
    }
    void Octets(const unsigned char* b, int n) {
        for (int i = 0; i < n; ++i) Octet(b[i]);
    }
    void Number(const char* digits, int n) { m_n += gsmInvertNumbers(digits, m_out + m_n, n); }
    int Length() const { return m_n; }

private:
    char* m_out;
    int m_n = 0;
};

// Service centre, first octet, reference and destination: what a single
// unit and every part begin with.  False for a number that is not one.
bool Head(const SM_PARAM* p, unsigned char first, UnitText* u) {
    const int smsc = Digits(p->szSmsc, true);
    const int dest = Digits(p->szDest, false);
    if (smsc < 0 || dest < 0) return false;
    if (smsc == 0) {
        u->Octet(0x00);
    } else {
        u->Octet(static_cast<unsigned char>((smsc + 1) / 2 + 1));
        u->Octet(kTypeIntl);
        u->Number(p->szSmsc, smsc);
    }
    u->Octet(first);
    u->Octet(0x00);  // message reference: the modem sets it
    u->Octet(static_cast<unsigned char>(dest));
    u->Octet(kTypeIntl);
    u->Number(p->szDest, dest);
    return true;
}

int Refuse(char* out) {
    if (out) out[0] = 0;
    return 0;
}

void Log(const char* text) {
    trace_sm_log("RtLog", "%s", text);
}

}  // namespace

int GbkFit(const char* in, int cap) {
    if (!in || cap <= 0) return 0;
    int i = 0;
    while (i < cap && in[i]) {
        const unsigned char c = static_cast<unsigned char>(in[i]);
        const int width = (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        if (width == 2 && (i + 1 >= cap || in[i + 1] == 0)) break;
        i += width;
    }
    return i;
}

GSM_API int gsmBytes2String(unsigned char const* in, char* out, int n) {
    if (!in || !out || n <= 0) {
        if (out) out[0] = 0;
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        out[2 * i] = kHexDigits[in[i] >> 4];
        out[2 * i + 1] = kHexDigits[in[i] & 0x0F];
    }
    out[2 * n] = 0;
    return 2 * n;
}

GSM_API int gsmString2Bytes(char const* in, unsigned char* out, int n) {
    if (!in || !out || n <= 0) return 0;
    // '0'..'9' are digits; any other character counts as its code minus
    // 0x37, which gives 'A'..'F' their values (upper case only).
    auto value = [](char c) {
        return static_cast<unsigned char>(c >= '0' && c <= '9' ? c - '0' : c - 0x37);
    };
    for (int i = 0; i + 1 < n; i += 2)
        out[i / 2] = static_cast<unsigned char>((value(in[i]) << 4) | (value(in[i + 1]) & 0x0F));
    return n / 2;
}

GSM_API int gsmEncode7bit(char const* in, unsigned char* out, int n) {
    if (!in || !out || n <= 0) return 0;
    int written = 0;
    unsigned char carry = 0;
    for (int i = 0; i < n; ++i) {
        // Seven bits a character: a byte above 0x7F would spill its eighth
        // bit into the next character.
        const unsigned char c = static_cast<unsigned char>(in[i]) & 0x7F;
        const int k = i % 8;
        if (k == 0) {
            carry = c;
            continue;
        }
        out[written++] = static_cast<unsigned char>((c << (8 - k)) | carry);
        carry = static_cast<unsigned char>(c >> k);
    }
    return written;
}

GSM_API int gsmEncode8bit(char const* in, unsigned char* out, int n) {
    if (!in || !out || n <= 0) return 0;
    memcpy(out, in, static_cast<size_t>(n));
    return n;
}

GSM_API int gsmEncodeUcs2(char const* in, unsigned char* out, int) {
    if (!in || !out) return 0;
    // At most the record's text; GBK gives two UCS-2 bytes a character, so
    // 511 bytes of text fill at most 1022 of the 1024.
    char text[SM_TEXT_CAP];
    const int n = GbkFit(in, SM_TEXT_CAP - 1);
    memcpy(text, in, static_cast<size_t>(n));
    text[n] = 0;
    char ucs[4 * SM_TEXT_CAP + 2];
    int u = CBufHelper::conv_code("UCS-2", "GBK", ucs, text);
    if (u > SM_UCS2_CAP) u = SM_UCS2_CAP;
    memcpy(out, ucs, static_cast<size_t>(u));
    return u;
}

GSM_API int gsmInvertNumbers(char const* in, char* out, int n) {
    if (!in || !out || n <= 0) {
        if (out) out[0] = 0;
        return 0;
    }
    int o = 0;
    for (int i = 0; i < n; i += 2) {
        const char second = i + 1 < n ? in[i + 1] : 'F';
        out[o++] = second;
        out[o++] = in[i];
    }
    out[o] = 0;
    return o;
}

GSM_API int gsmSerializeNumbers(char const* in, char* out, int n) {
    if (!in || !out || n <= 0) {
        if (out) out[0] = 0;
        return 0;
    }
    for (int i = 0; i + 1 < n; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
    if (out[n - 1] == 'F') {
        out[n - 1] = 0;
        return n - 1;
    }
    out[n] = 0;
    return n;
}

GSM_API int gsmDecode7bit(unsigned char const* in, char* out, int n) {
    if (!in || !out || n <= 0) {
        if (out) out[0] = 0;
        return 0;
    }
    int o = 0, k = 0;
    unsigned char carry = 0;
    for (int i = 0; i < n; ++i) {
        out[o++] = static_cast<char>(((in[i] << k) | carry) & 0x7F);
        carry = static_cast<unsigned char>(in[i] >> (7 - k));
        if (k == 6) {
            out[o++] = static_cast<char>(carry);
            k = 0;
            carry = 0;
        } else {
            ++k;
        }
    }
    out[o] = 0;
    return o;
}

GSM_API int gsmDecode8bit(unsigned char const* in, char* out, int n) {
    if (!in || !out || n <= 0) {
        if (out) out[0] = 0;
        return 0;
    }
    memcpy(out, in, static_cast<size_t>(n));
    out[n] = 0;
    return n;
}

GSM_API int gsmDecodeUcs2(unsigned char const* in, char* out, int n) {
    if (!out) return 0;
    out[0] = 0;
    if (!in || n < 2) return 0;
    // All n bytes: a Latin character's high byte is 0, which must not end
    // the text.  GBK takes at most two bytes a character.
    iconv_t cd = iconv_open("GBK", "UCS-2BE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    const int len = n & ~1;
    char* buf = new char[4 * static_cast<size_t>(len)];
    int m = CBufHelper::conv_code(cd, buf, reinterpret_cast<char*>(const_cast<unsigned char*>(in)),
                                  len);
    iconv_close(cd);
    if (m > len) m = len;
    memcpy(out, buf, static_cast<size_t>(m));
    delete[] buf;
    out[m] = 0;
    return m;
}

GSM_API int gsmEncodePdu(SM_PARAM const* p, char* out) {
    if (!p || !out) return Refuse(out);
    char text[SM_TEXT_CAP];
    TextOf(p, text);
    const int chars = static_cast<int>(strlen(text));
    unsigned char data[SM_UCS2_CAP];
    int n, udl;
    if (p->nDcs == 0) {
        if (chars > kMax7bit) return Refuse(out);
        n = gsmEncode7bit(text, data, chars + 1);
        udl = chars;
    } else if (p->nDcs == 8) {
        n = gsmEncodeUcs2(text, data, 0);
        udl = n;
    } else {
        n = gsmEncode8bit(text, data, chars);
        udl = n;
    }
    if (n > kMaxUserData) return Refuse(out);
    UnitText u(out);
    if (!Head(p, kSubmit, &u)) return Refuse(out);
    u.Octet(p->nPid);
    u.Octet(p->nDcs);
    u.Octet(kValiditySingle);
    u.Octet(static_cast<unsigned char>(udl));
    u.Octets(data, n);
    return u.Length();
}

GSM_API int gsmEncodePdul(SM_PARAM const* p, char* out, int total, int index, int ref) {
    if (!p || !out || total < 1 || total > SM_MAX_PARTS || index < 1 || index > total)
        return Refuse(out);
    char text[SM_TEXT_CAP];
    TextOf(p, text);
    unsigned char ucs[SM_UCS2_CAP];
    const int u = gsmEncodeUcs2(text, ucs, 0);
    const int from = (index - 1) * SM_PART_BYTES;
    const int s = index < total ? SM_PART_BYTES : u - from;
    if (s < 0 || s > SM_PART_BYTES || from + s > u) return Refuse(out);
    UnitText t(out);
    if (!Head(p, kSubmitUdh, &t)) return Refuse(out);
    t.Octet(p->nPid);
    t.Octet(p->nDcs);
    t.Octet(kValidityPart);
    t.Octet(static_cast<unsigned char>(s + kUdhBytes));
    const unsigned char udh[kUdhBytes] = {0x05,
                                          0x00,
                                          0x03,
                                          static_cast<unsigned char>(ref),
                                          static_cast<unsigned char>(total),
                                          static_cast<unsigned char>(index)};
    t.Octets(udh, kUdhBytes);
    t.Octets(ucs + from, s);
    return t.Length();
}

int getRandom(int n) {
    if (n <= 0) return 0;
    srand(static_cast<unsigned>(time(nullptr)));
    return rand() % n;
}

int endSendSms(ISerBase* ser) {
    using namespace gsm_pace;
    static const SMLineAsk kCheck = {
        .wait = SMWait::Kept(kBeforeCheck), .cap = 128, .readWait = kCheckReadWait};
    SMReply r;
    const int n = SMLineAwait(ser, kCheck, 0, nullptr, &r) < 0 ? 0 : r.n;
    trace_sm_log("RtLog", "[CSMAlmGsm::endSendSms] iread: %d, read=%s\n", n,
                 reinterpret_cast<const char*>(r.buf));
    if (n < 1) {
        Log("[CSMAlmGsm::endSendSms] Read Data Error\r\n");
        return 0;
    }
    if (memmem(r.buf, static_cast<size_t>(r.n), "OK", 2)) return 1;
    trace_sm_log("RtLog", "[CSMAlmGsm::endSendSms] Check Data Error: %s\r\n",
                 reinterpret_cast<const char*>(r.buf));
    static const SMLineAsk kWhy = {.query = "AT+CMEE?\r",
                                   .written = kWrittenIgnored,
                                   .wait = SMWait::Kept(kAfterError),
                                   .cap = 128};
    if (SMLineRequest(ser, kWhy, &r) > 0) SMLineAwait(ser, kWhy, 0, nullptr, &r);
    return 2;
}

GSM_API int gsmSendSms(ISerBase* ser, SM_PARAM* p, int crlf) {
    using namespace gsm_pace;
    if (!ser || !p) return 0;
    char text[SM_TEXT_CAP];
    TextOf(p, text);
    unsigned char ucs[SM_UCS2_CAP];
    const int u = gsmEncodeUcs2(text, ucs, 0);
    const bool single = u <= SM_PART_BYTES;
    const int total = single ? 1 : (u + SM_PART_BYTES - 1) / SM_PART_BYTES;
    const int ref = single ? 0 : getRandom(256);
    for (int index = 1; index <= total; ++index) {
        // The unit, its Ctrl-Z and, when asked, CR LF.
        char unit[SM_PDU_TEXT_CAP + 4];
        const int len = single ? gsmEncodePdu(p, unit) : gsmEncodePdul(p, unit, total, index, ref);
        if (len <= 0) return 0;
        unit[len] = kCtrlZ;
        unit[len + 1] = 0;
        if (crlf == 1) strcat(unit, "\r\n");
        // The command counts the unit's octets after the service centre.
        const int smscOctets =
            Digits(p->szSmsc, true) == 0
                ? 1
                : ((CBufHelper::ascii2hex(static_cast<unsigned char>(unit[0])) << 4) |
                   CBufHelper::ascii2hex(static_cast<unsigned char>(unit[1]))) +
                      1;
        char cmd[32];
        snprintf(cmd, sizeof cmd, "AT+CMGS=%d\r", len / 2 - smscOctets);
        const SMLineAsk askPrompt = {.query = cmd,
                                     .written = kWrittenIgnored,
                                     .wait = SMWait::Kept(kPrompt),
                                     .cap = 128,
                                     .prefix = "\r\n> ",
                                     .minLen = 4};
        SMReply r;
        if (SMLineRequest(ser, askPrompt, &r) < 0 ||
            SMLineAwait(ser, askPrompt, 0, nullptr, &r) < 0) {
            Log(single ? "[CSMAlmGsm::gsmSendSms] Read PDU Error\r\n"
                       : "[CSMAlmGsm::gsmSendSms] Read TPDU Error\r\n");
            static const SMLineAsk kAsk = {.query = "AT+CMEE=?",
                                           .written = kWrittenIgnored,
                                           .wait = SMWait::Kept(kAfterNoPrompt),
                                           .cap = 128};
            if (SMLineRequest(ser, kAsk, &r) > 0) SMLineAwait(ser, kAsk, 0, nullptr, &r);
            return 0;
        }
        const SMLineAsk askUnit = {.query = unit, .written = kWrittenAny};
        if (SMLineRequest(ser, askUnit, &r) < 0) return 0;
        qxsm::SleepMs(kAfterUnit);
        const int done = endSendSms(ser);
        if (single || done != 1 || index == total) return done;
        qxsm::SleepMs(kBetweenParts);
    }
    return 0;
}
