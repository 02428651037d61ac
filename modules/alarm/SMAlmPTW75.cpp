#include "modules/alarm/SMAlmPTW75.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "proto/BufHelper.h"
#include "proto/GsmPdu.h"

namespace {

constexpr unsigned kAnswerMs = 100;
constexpr int kNumberCap = 64;  // the number's buffer: 63 characters
constexpr int kTextCap = 256;   // the text's buffer: 255 bytes
// Units of the text as sent, its byte-order mark included: the bearer data
// (2c + 9 octets) and the user data (2c + 2) each state their length in one
// octet.
constexpr int kMaxUnits = 123;
constexpr int kWeak = 5;
constexpr int kNoSignal = 99;

// Each command goes out with WriteText; its answer is read into 128 bytes
// (256 while sending) 100 ms later.
constexpr SMLineAsk Cmd(const char* query, int cap = 128) {
    return SMLineAsk{
        .query = query, .written = kWrittenIgnored, .wait = SMWait::Kept(kAnswerMs), .cap = cap};
}
const SMLineAsk kInit[] = {Cmd("AT\r\n"), Cmd("ATZ\r\n"), Cmd("ATE0\r\n"), Cmd("AT+CSQ?\r\n")};
const SMLineAsk kPduMode = Cmd("AT+CMGF=0\r\n", 256);

bool Ask(ISerBase* ser, const SMLineAsk& ask, SMReply* r) {
    return SMLineRequest(ser, ask, r) > 0 && SMLineAwait(ser, ask, 0, nullptr, r) > 0;
}

// A number's character in the address, 4 bits (DTMF: 0 is 1010, * 1011,
// # 1100); -1 for one a number does not have.
int DialDigit(char c) {
    if (c >= '1' && c <= '9') return c - '0';
    if (c == '0') return 10;
    if (c == '*') return 11;
    if (c == '#') return 12;
    return -1;
}

// A message as bits, then as hexadecimal, four bits a digit.
class Bits {
public:
    void Add(unsigned v, int n) {
        for (int i = n - 1; i >= 0; --i) m_s += ((v >> i) & 1) ? '1' : '0';
    }
    void Pad() {
        while (m_s.size() % 8) m_s += '0';
    }
    size_t Octets() const { return m_s.size() / 8; }
    // change_hexadecimal: nothing for a text that is not whole digits.
    std::string Hex() const {
        std::string h;
        if (m_s.size() % 4) return h;
        for (size_t i = 0; i < m_s.size(); i += 4) {
            unsigned v = 0;
            for (size_t k = 0; k < 4; ++k) v = v * 2 + (m_s[i + k] == '1' ? 1u : 0u);
            h += "0123456789abcdef"[v];
        }
        return h;
    }

private:
    std::string m_s;
};

std::string Hex2(unsigned v) {
    char b[3];
    snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

// The text cut to what a message carries: 255 bytes, 122 characters.
std::string FitText(const std::string& gbk) {
    const int bytes = GbkFit(gbk.c_str(), kTextCap - 1);
    int i = 0, chars = 0;
    while (i < bytes && chars < kMaxUnits - 1) {
        const unsigned char c = static_cast<unsigned char>(gbk[static_cast<size_t>(i)]);
        i += (c >= 0x81 && c <= 0xFE) ? 2 : 1;
        ++chars;
    }
    return gbk.substr(0, static_cast<size_t>(i));
}

}  // namespace

CSMAlmPTW75::CSMAlmPTW75()
    : CSMAlmBase(0x0A09, "QX-ALM-PTW75", 1, "短信猫", "232接口,支持短信 彩信 GPRS等"),
      m_bInited(false) {}

CSMAlmPTW75::~CSMAlmPTW75() {}

int CSMAlmPTW75::GetMask() {
    return 4;
}

int CSMAlmPTW75::DataGet(ISerBase* ser, int, int) {
    return ChannelReady(ser) ? 1 : 0;
}

int CSMAlmPTW75::CdmaInit(ISerBase* ser) {
    if (!ChannelReady(ser)) return 0;
    SMReply r;
    for (const SMLineAsk& ask : kInit)
        if (!Ask(ser, ask, &r) || !SMHas(r.buf, r.n, "OK")) return 0;
    int signal = 0;
    if (!SMCsqValue(r.buf, r.n, &signal) || signal <= kWeak || signal == kNoSignal) return 0;
    m_nSignal = signal;
    m_bInited = true;
    return 1;
}

std::string CSMAlmPTW75::MessageHex(const std::string& number, const std::string& gbkText) {
    const int L = static_cast<int>(number.size());
    if (L == 0 || L >= kNumberCap || gbkText.empty()) return std::string();
    char text[kTextCap];
    snprintf(text, sizeof text, "%s", FitText(gbkText).c_str());
    // FE FF, then the units most significant byte first.
    char utf16[4 * kTextCap + 2];
    const int n = CBufHelper::conv_code("UTF-16", "GBK", utf16, text);
    const int c = n / 2;
    if (c < 2 || c > kMaxUnits) return std::string();

    Bits address;
    address.Add(0, 1);  // digit mode: 4-bit DTMF
    address.Add(0, 1);  // number mode
    address.Add(static_cast<unsigned>(L), 8);
    for (char ch : number) {
        const int d = DialDigit(ch);
        if (d < 0) return std::string();
        address.Add(static_cast<unsigned>(d), 4);
    }
    address.Add(0, 2);
    address.Pad();  // an even count leaves half an octet: padded to whole octets

    Bits user;
    user.Add(4, 5);  // encoding: 16-bit Unicode
    user.Add(static_cast<unsigned>(c), 8);
    for (int i = 0; i < n; ++i) user.Add(static_cast<unsigned char>(utf16[i]), 8);
    user.Add(0, 3);

    const std::string userHex = user.Hex();
    // The bearer data: the message identifier (5 octets), the user data's
    // two head octets and its 2c + 2.
    const std::string bearer =
        std::string("0003200000") + "01" + Hex2(static_cast<unsigned>(user.Octets())) + userHex;
    return std::string("000002100204") + Hex2(static_cast<unsigned>(address.Octets())) +
           address.Hex() + "08" + Hex2(static_cast<unsigned>(bearer.size() / 2)) + bearer;
}

int CSMAlmPTW75::send_message_CDMA(ISerBase* ser) {
    if (!ChannelReady(ser)) return 0;
    if (!m_bInited) CdmaInit(ser);
    if (!m_bInited || m_strPhone.empty() || m_strText.empty()) return 0;
    const std::string message = MessageHex(m_strPhone, m_strText);
    if (message.empty()) return 0;
    SMReply r;
    if (!Ask(ser, kPduMode, &r) || !SMHas(r.buf, r.n, "OK")) return 0;
    const std::string cmd = "AT+CMGS=,\"" + message + "\"\r\n";
    const SMLineAsk send = Cmd(cmd.c_str(), 256);
    // Any answer counts but a refusal: a modem that answers "ERROR" ("+CMS
    // ERROR: 331", no network) has not sent the message.
    return Ask(ser, send, &r) && !SMHas(r.buf, r.n, "ERROR") ? 1 : 0;
}

int CSMAlmPTW75::SetPhone(const std::string& number) {
    for (char ch : number) {
        if (DialDigit(ch) < 0 || number.size() >= static_cast<size_t>(kNumberCap)) {
            m_strPhone.clear();
            return 0;
        }
    }
    m_strPhone = number;
    return static_cast<int>(m_strPhone.size());
}

int CSMAlmPTW75::DoFunc(ISerBase* ser, int, int func, void* data, int len) {
    if (!ChannelReady(ser)) return 0;
    switch (func) {
        case 0:
        case 2: return 1;
        case 1: return CdmaInit(ser);
        case 30: return data ? CdmaInit(ser) : 1;
        case 31: return SetPhone(SMHostText(data, len, 128));
        case 32:
            m_strText = SMHostText(data, len, kTextCap - 1);
            return static_cast<int>(m_strText.size());
        case 33:
            m_strAux = SMHostText(data, len, kTextCap - 1);
            return static_cast<int>(m_strAux.size());
        case 3: {
            if (!m_bInited) CdmaInit(ser);
            if (!m_bInited) return 0;
            if (data) {
                const std::string all = SMHostText(data, len, 128 + kTextCap);
                const size_t semi = all.find(';');
                if (semi == std::string::npos) {
                    m_strText = SMHostText(data, len, kTextCap - 1);
                } else {
                    if (semi >= 128 || !SetPhone(all.substr(0, semi))) return 0;
                    m_strText = SMHostText(all.c_str() + semi + 1, 0, kTextCap - 1);
                }
            }
            return send_message_CDMA(ser);
        }
        case 34: return send_message_CDMA(ser);
        case 35: m_strText = SMHostText(data, len, kTextCap - 1); return send_message_CDMA(ser);
        default: return 0;
    }
}

// ---------------------------------------------------------------- the GBK table

namespace {

struct GbEntry {
    unsigned short gbk;  // the two bytes, first in the low half
    unsigned short uni;
};

const std::vector<GbEntry>& Table() {
    static std::vector<GbEntry> table;
    static std::once_flag once;
    std::call_once(once, [] {
        iconv_t cd = iconv_open("UCS-2BE", "GBK");
        if (cd == reinterpret_cast<iconv_t>(-1)) return;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail == 0x7F) continue;
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                unsigned char out[4];
                char* pin = in;
                char* pout = reinterpret_cast<char*>(out);
                size_t inLeft = 2, outLeft = sizeof out;
                if (iconv(cd, &pin, &inLeft, &pout, &outLeft) == static_cast<size_t>(-1) ||
                    sizeof out - outLeft != 2) {
                    iconv(cd, nullptr, nullptr, nullptr, nullptr);
                    continue;
                }
                table.push_back({static_cast<unsigned short>(lead | (trail << 8)),
                                 static_cast<unsigned short>((out[0] << 8) | out[1])});
            }
        }
        iconv_close(cd);
        std::sort(table.begin(), table.end(),
                  [](const GbEntry& a, const GbEntry& b) { return a.uni < b.uni; });
    });
    return table;
}

unsigned short Swap(unsigned short v) {
    return static_cast<unsigned short>((v >> 8) | (v << 8));
}

}  // namespace

int giGBCount() {
    return static_cast<int>(Table().size());
}

unsigned short getun(unsigned short gbk) {
    for (const GbEntry& e : Table())
        if (e.gbk == gbk) return Swap(e.uni);
    return 0xFFFF;
}

unsigned short getgb(unsigned short unicodeSwapped) {
    const unsigned short u = Swap(unicodeSwapped);
    const auto& t = Table();
    auto it = std::lower_bound(t.begin(), t.end(), u,
                               [](const GbEntry& e, unsigned short v) { return e.uni < v; });
    return it != t.end() && it->uni == u ? it->gbk : 0xFFFF;
}

int gb2unicode(unsigned char* out, const unsigned char* in, int n) {
    if (!out || !in || n <= 0) return 0;
    int units = 0;
    for (int i = 0; i < n; ++i) {
        unsigned short u;
        if (in[i] > 0x80 && i + 1 < n) {
            u = Swap(getun(static_cast<unsigned short>(in[i] | (in[i + 1] << 8))));
            ++i;
        } else {
            u = in[i];
        }
        out[2 * units] = static_cast<unsigned char>(u >> 8);
        out[2 * units + 1] = static_cast<unsigned char>(u & 0xFF);
        ++units;
    }
    return 2 * units;
}

int unicode2gb(unsigned char* out, const unsigned char* in, int n) {
    if (!out || !in || n <= 0) return 0;
    int o = 0;
    for (int i = 0; i + 1 < n; i += 2) {
        const unsigned short u = static_cast<unsigned short>((in[i] << 8) | in[i + 1]);
        if (u > 255) {
            const unsigned short g = getgb(Swap(u));
            out[o++] = static_cast<unsigned char>(g & 0xFF);
            out[o++] = static_cast<unsigned char>(g >> 8);
        } else {
            out[o++] = static_cast<unsigned char>(u);
        }
    }
    return o;
}
