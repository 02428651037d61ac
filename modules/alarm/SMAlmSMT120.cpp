#include "modules/alarm/SMAlmSMT120.h"

#include <cstring>
#include <vector>

#include "core/Seams.h"

namespace {

constexpr unsigned kAnswerMs = 100;
constexpr int kReplyCap = 100;
// Busy seconds after each action.
constexpr int kBusyStart = 20;
constexpr int kBusyShort = 5;  // buzzer, speech, reset
constexpr int kBusyMessage = 15;
constexpr int kBusyCall = 45;
constexpr int kUnchanged = -1;
constexpr int kSpeakTimes = 2;

// A text as an argument between double quotes.
std::string Quoted(const std::string& text) {
    std::string s = text;
    for (char& c : s) {
        if (c == '"') c = '\'';
        if (c == '\r' || c == '\n') c = ' ';
    }
    return s;
}

// The values of an answer: each ends with CR CR LF, empty ones are dropped,
// what follows the last CR CR LF is not one.
std::vector<std::string> Values(const unsigned char* buf, int n) {
    std::vector<std::string> out;
    const char* p = reinterpret_cast<const char*>(buf);
    int start = 0;
    for (int i = 0; i + 2 < n; ++i) {
        if (p[i] != '\r' || p[i + 1] != '\r' || p[i + 2] != '\n') continue;
        if (i > start) out.emplace_back(p + start, static_cast<size_t>(i - start));
        start = i + 3;
        i += 2;
    }
    return out;
}

bool Decimal(const std::string& s, int* v) {
    if (s.empty() || s.size() > 9) return false;
    int x = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        x = x * 10 + (c - '0');
    }
    *v = x;
    return true;
}

}  // namespace

CSMAlmSMT120::CSMAlmSMT120()
    : CSMAlmBase(0x0A08, "QX-ALM SMT-120", 1, nullptr, "232接口,支持短信 彩信 电话等"),
      m_nBuzzer(0),
      m_bInited(0),
      m_tLastCmd(qxsm::NowSeconds()),
      m_nBusySecs(kBusyStart) {}

CSMAlmSMT120::~CSMAlmSMT120() {}

int CSMAlmSMT120::GetMask() {
    return 31;
}

int CSMAlmSMT120::Command(ISerBase* ser, const std::string& line, int busySecs, int* value) {
    if (busySecs != kUnchanged) {
        // The window starts with the command, whether or not it succeeds.
        m_tLastCmd = qxsm::NowSeconds();
        m_nBusySecs = busySecs;
    }
    const bool reset = line.compare(0, 13, "device_reset(") == 0;
    const SMLineAsk ask = {.query = line.c_str(),
                           .send = kSendBytes,
                           .written = kWrittenWhole,
                           .wait = SMWait::Kept(reset ? 0 : kAnswerMs),
                           .cap = kReplyCap};
    SMReply r;
    if (SMLineRequest(ser, ask, &r) < 0 || SMLineAwait(ser, ask, 0, m_pItem, &r) < 0) return 0;
    const std::vector<std::string> v = Values(r.buf, r.n);
    if (v.empty() || v.back() != "OK") return 0;
    if (value) {
        int x = 0;
        if (v.size() < 2 || !Decimal(v.front(), &x)) return 0;
        *value = x;
    }
    return 1;
}

int CSMAlmSMT120::Call(ISerBase* ser, const char* name, const std::string& number,
                       const std::string& text, int busySecs) {
    return Command(ser, std::string(name) + "(\"" + number + "\",\"" + Quoted(text) + "\")\r\n",
                   busySecs);
}

int CSMAlmSMT120::DataGet(ISerBase* ser, int, int) {
    if (!ChannelReady(ser)) return 0;
    Command(ser, "csq()\r\n", kUnchanged, &m_nSignal);
    Command(ser, "get_buzzer()\r\n", kUnchanged, &m_nBuzzer);
    return 1;
}

int CSMAlmSMT120::SetPhone(const std::string& number) {
    if (!SMHostNumber(number, nullptr, 15, "+", &m_strPhone) ||
        number.find('+', 1) != std::string::npos) {
        m_strPhone.clear();
        return 0;
    }
    return static_cast<int>(m_strPhone.size());
}

int CSMAlmSMT120::DoFunc(ISerBase* ser, int, int func, void* data, int len) {
    switch (func) {
        case 31:
        case 51: return SetPhone(SMHostText(data, len, 128));
        case 32:
        case 52: m_strText = SMHostText(data, len, 511); return static_cast<int>(m_strText.size());
        case 33: m_strAux = SMHostText(data, len, 511); return static_cast<int>(m_strAux.size());
        default: break;
    }
    if (!ChannelReady(ser)) return 0;
    if (func == 90) {
        if (!data || len <= 0) return 0;
        static const SMLineAsk kUnread = {.query = "get_sms_unread()\r\n",
                                          .written = kWrittenIgnored};
        SMReply r;
        if (SMLineRequest(ser, kUnread, &r) < 0) return 0;
        // The caller's buffer takes the answer as it comes, unparsed.
        return SMReadReply(ser, static_cast<unsigned char*>(data), len, SMWaitMs{kAnswerMs, false},
                           len);
    }
    if (!m_bInited) {
        Command(ser, "echo(0)\r\n", kUnchanged);
        Command(ser, "echo(0)\r\n", kUnchanged);
        m_bInited = 1;
    }
    const time_t now = qxsm::NowSeconds();
    if (func == 36) ser->SetTimeouts(10, 1000);
    switch (func) {
        case 10: return Command(ser, "set_buzzer(0)\r\n", kBusyShort);
        case 11: return Command(ser, "set_buzzer(1)\r\n", kBusyShort);
        case 20:
            return Command(ser,
                           "tts_play(\"" + Quoted(SMHostText(data, len, 511)) + "\", " +
                               std::to_string(kSpeakTimes) + ")\r\n",
                           kBusyShort);
        case 30:
        case 36:
        case 40:
        case 50: return now - m_tLastCmd >= m_nBusySecs ? 1 : 0;
        case 34: return Call(ser, "send_sms", m_strPhone, m_strText, kBusyMessage);
        case 35:
            m_strText = SMHostText(data, len, 511);
            return Call(ser, "send_sms", m_strPhone, m_strText, kBusyMessage);
        case 53:
            return Call(ser, m_pItem && m_pItem->nParam ? "line_call" : "rf_call", m_strPhone,
                        m_strText, kBusyCall);
        case 59: return Command(ser, "device_reset()\r\n", kBusyShort);
        default: return 0;
    }
}
