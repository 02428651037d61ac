#include "modules/alarm/SMAlmGsm.h"

#include <cstring>

#include "core/SMLog.h"
#include "core/Seams.h"
#include "proto/GsmPdu.h"

namespace {

constexpr unsigned kAnswerMs = 500;    // the pause after most commands
constexpr unsigned kModeMs = 1000;     // after "AT+CMGF=0" and "AT+CMEE=2"
constexpr unsigned kRestartMs = 2500;  // after "AT+CFUN=1,1"
constexpr unsigned kRetryMs = 1000;    // between two modem tests
constexpr int kTestTries = 5;
constexpr int kWeakTest = 9;   // the test fails at this signal or below
constexpr int kWeakInit = 5;   // the initialisation fails at this or below
constexpr int kNoSignal = 99;  // "+CSQ: 99,99": not known or not detectable

// Every command goes out with Write and its exact byte count; the answer is
// read into 128 bytes (the first of the test into 16) after its pause, and
// looked into for the texts each step names.  The count written is not
// judged: a command that did not go out has no answer.
constexpr SMLineAsk Cmd(const char* query, unsigned pauseMs = kAnswerMs, int cap = 128) {
    return SMLineAsk{.query = query,
                     .send = kSendBytes,
                     .written = kWrittenIgnored,
                     .wait = SMWait::Kept(pauseMs),
                     .cap = cap};
}

const SMLineAsk kAt = Cmd("AT\r", kAnswerMs, 16);
const SMLineAsk kCsq = Cmd("AT+CSQ\r");
const SMLineAsk kCpin = Cmd("AT+CPIN?\r");
const SMLineAsk kRestart = Cmd("AT+CFUN=1,1\r", kRestartMs);
const SMLineAsk kCops = Cmd("AT+COPS?\r");
const SMLineAsk kReset = Cmd("ATZ\r");
const SMLineAsk kEchoOff = Cmd("ATE0\r");
const SMLineAsk kSimState = Cmd("AT+ESIMS?\r");
const SMLineAsk kPduMode = Cmd("AT+CMGF=0\r", kModeMs);
const SMLineAsk kVerbose = Cmd("AT+CMEE=2\r", kModeMs);
const SMLineAsk kSmscBoth = Cmd("AT+CSCS=\"GSM\";+CSCA?\r\n");
const SMLineAsk kCharsets = Cmd("AT+CSCS=?\r\n");
const SMLineAsk kSmsc = Cmd("AT+CSCA?\r\n");

// One command: its answer in *r, false when nothing came.
bool Ask(ISerBase* ser, const SMLineAsk& ask, SMReply* r, int* written = nullptr) {
    if (SMLineRequest(ser, ask, r, written) < 0) return false;
    return SMLineAwait(ser, ask, 0, nullptr, r) > 0;
}

void Log(const char* text) {
    trace_sm_log("RtLog", "%s", text);
}

// The service centre of a "+CSCA: \"+8613800000500\",145" answer: the digits
// between the quotes after "+CSCA" (a '+' before them dropped), at least
// 13 characters, "86" put in front where missing, at most 15 digits.
bool SmscOf(const SMReply& r, std::string* out) {
    const unsigned char* tag =
        static_cast<const unsigned char*>(memmem(r.buf, static_cast<size_t>(r.n), "+CSCA", 5));
    if (!tag) return false;
    const unsigned char* end = r.buf + r.n;
    const unsigned char* open =
        static_cast<const unsigned char*>(memchr(tag, '"', static_cast<size_t>(end - tag)));
    if (!open) return false;
    const unsigned char* close = static_cast<const unsigned char*>(
        memchr(open + 1, '"', static_cast<size_t>(end - open - 1)));
    if (!close) return false;
    std::string quoted(reinterpret_cast<const char*>(open + 1),
                       static_cast<size_t>(close - open - 1));
    if (!quoted.empty() && quoted[0] == '+') quoted.erase(0, 1);
    if (quoted.size() < 13) return false;
    return SMHostNumber(quoted, "86", SM_NUMBER_CAP - 1, nullptr, out);
}

}  // namespace

CSMAlmGsm::CSMAlmGsm()
    : CSMAlmBase(0x0A01, "QX-ALM PT", 1, "短信猫", "232接口,支持短信 彩信 GPRS等"),
      m_bGsmInited(false) {}

CSMAlmGsm::~CSMAlmGsm() {}

int CSMAlmGsm::GetMask() {
    return 12;
}

int CSMAlmGsm::DataGet(ISerBase* ser, int addr, int) {
    if (!ChannelReady(ser)) return 0;
    // Nothing is asked: the signal is the one the last initialisation read.
    trace_sm_log("RtLog", "[P%02d] SMAlmGsm: s=%d \r\n", m_pItem ? m_pItem->nAddr : addr,
                 m_nSignal);
    return 1;
}

int CSMAlmGsm::GsmTest(ISerBase* ser) {
    SMReply r;
    int written = 0;
    const bool got = Ask(ser, kAt, &r, &written);
    trace_sm_log("RtLog", "write AT:%d\r\n", written);
    if (!got) {
        Log("[CSMAlmGsm::GsmTest] Read AT Error\r\n");
        return 0;
    }
    if (!SMHas(r.buf, r.n, "OK")) {
        Log("[CSMAlmGsm::GsmTest] Check AT Error\r\n");
        return 0;
    }
    if (m_pItem && m_pItem->nOption != 0 && m_pItem->nOption != 1) return 1;
    int signal = 0;
    if (!Ask(ser, kCsq, &r)) return 0;
    if (!SMCsqValue(r.buf, r.n, &signal) || signal <= kWeakTest || signal == kNoSignal) return 0;
    if (!Ask(ser, kCpin, &r)) return 0;
    if (!SMHas(r.buf, r.n, "READY")) {
        // The SIM card is not ready: the modem starts again.
        SMLineRequest(ser, kRestart, &r);
        qxsm::SleepMs(kRestart.wait.defMs);
        m_bGsmInited = false;
        return 0;
    }
    if (!Ask(ser, kCops, &r)) return 0;
    return SMHas(r.buf, r.n, ",\"") ? 1 : 0;  // an operator's name
}

int CSMAlmGsm::GsmInit(ISerBase* ser) {
    m_bGsmInited = false;
    SMReply r;
    if (!Ask(ser, kReset, &r)) {
        Log("[CSMAlmGsm::GsmInit] Read AT Error\r\n");
        return 0;
    }
    if (!SMHas(r.buf, r.n, "OK")) {
        Log("[CSMAlmGsm::GsmInit] Check AT Error\r\n");
        return 0;
    }
    const int option = m_pItem ? m_pItem->nOption : -1;
    if (option == 0 || option == 1) {
        if (!Ask(ser, kEchoOff, &r) || !SMHas(r.buf, r.n, "OK")) return 0;
    }
    if (option == 0) {
        if (!Ask(ser, kSimState, &r) || !SMHas(r.buf, r.n, "ESIMS: 1")) return 0;
        // Any answer will do (the operator's name decides nothing here).
        if (!Ask(ser, kCops, &r)) return 0;
    }
    if (!Ask(ser, kCsq, &r)) {
        Log("[CSMAlmGsm::GsmInit] Read \"AT+CSQ\" Error\r\n");
        return 0;
    }
    int signal = 0;
    if (!SMCsqValue(r.buf, r.n, &signal) || signal <= kWeakInit || signal == kNoSignal) {
        Log("[CSMAlmGsm::GsmInit] Check \"AT+CSQ\" Error\r\n");
        return 0;
    }
    m_nSignal = signal;
    if (!Ask(ser, kPduMode, &r)) {
        Log("[CSMAlmGsm::GsmInit] Read \"AT+CMGF=0\" Error\r\n");
        return 0;
    }
    if (!Ask(ser, kVerbose, &r)) {
        Log("[CSMAlmGsm::GsmInit] Check \"AT+CMEE=2\" Error\r\n");
        return 0;
    }
    m_bGsmInited = true;
    return 1;
}

int CSMAlmGsm::GsmSmsc(ISerBase* ser) {
    m_strSmsc.clear();
    SMReply r;
    const int option = m_pItem ? m_pItem->nOption : -1;
    if (option == 0 || option == 1) {
        if (!Ask(ser, kSmscBoth, &r)) return 0;
    } else {
        if (!Ask(ser, kCharsets, &r)) {
            Log("[CSMAlmGsm::GsmSmsc] Read \"AT+CSCS=?\" Error\r\n");
            return 0;
        }
        if (!SMHas(r.buf, r.n, "OK")) {
            Log("[CSMAlmGsm::GsmSmsc] Check \"AT+CSCS=?\" Error\r\n");
            return 0;
        }
        if (!Ask(ser, kSmsc, &r)) {
            Log("[CSMAlmGsm::GsmSmsc] Read \"AT+CSCA?\" Error\r\n");
            return 0;
        }
    }
    if (!SMHas(r.buf, r.n, "OK")) {
        Log("获取当前的服务中心地址失败!\r\n");
        return 0;
    }
    // "OK" without "+CSCA" leaves it empty; a number that is not one too.
    if (SMHas(r.buf, r.n, "+CSCA") && !SmscOf(r, &m_strSmsc)) m_strSmsc.clear();
    return static_cast<int>(m_strSmsc.size());
}

int CSMAlmGsm::GsmSms(ISerBase* ser) {
    trace_sm_log("RtLog", "[CSMAlmGsm::GsmSms] m_bGsmInited = %d\n", m_bGsmInited ? 1 : 0);
    if (!m_bGsmInited) GsmInit(ser);
    if (!m_bGsmInited) {
        Log("[CSMAlmGsm::GsmSms] GSM Init Error\r\n");
        return 0;
    }
    const int option = m_pItem ? m_pItem->nOption : -1;
    const bool ownCentre = option == 2 || option == 3;
    if (ownCentre) {
        m_strSmsc.clear();
    } else if (m_strSmsc.empty()) {
        GsmSmsc(ser);
        if (m_strSmsc.empty()) return 0;
    }
    if (m_strPhone.empty() || m_strText.empty()) {
        Log("[CSMAlmGsm::GsmSms] GSM Num and Sms Error\r\n");
        return 0;
    }
    Log("[CSMAlmGsm::GsmSms] Check Init OK!\n");
    // Every field fits: the setters bound the number and the text, the
    // service centre is at most 15 digits.
    SM_PARAM p;
    memset(&p, 0, sizeof p);
    snprintf(p.szSmsc, sizeof p.szSmsc, "%s", m_strSmsc.c_str());
    snprintf(p.szDest, sizeof p.szDest, "%s", m_strPhone.c_str());
    snprintf(p.szText, sizeof p.szText, "%s", m_strText.c_str());
    p.nPid = 0;
    p.nDcs = 8;
    const int rc = gsmSendSms(ser, &p, ownCentre ? 1 : 0);
    if (rc == 1) {
        Log("[CSMAlmGsm::GsmSms] Send GSM OK!\r\n");
        return 1;
    }
    trace_sm_log("RtLog", "[CSMAlmGsm::GsmSms] Send GSM Error! errno=%d\r\n", rc);
    return 0;
}

int CSMAlmGsm::SetPhone(const std::string& number) {
    if (!SMHostNumber(number, "86", SM_NUMBER_CAP - 1, nullptr, &m_strPhone)) {
        // A number that is not one: nothing goes to the number stored before.
        trace_sm_log("RtLog", "[CSMAlmGsm::DoFunc] number refused (%d characters)\r\n",
                     static_cast<int>(number.size()));
        m_strPhone.clear();
        return 0;
    }
    return static_cast<int>(m_strPhone.size());
}

int CSMAlmGsm::SendNumberAndText(ISerBase* ser, const void* data, int len) {
    if (!m_bGsmInited) GsmInit(ser);
    if (!m_bGsmInited) return 0;
    // Every variant needs the service centre here, although 2 and 3 then
    // send without it.
    if (m_strSmsc.empty()) GsmSmsc(ser);
    if (m_strSmsc.empty()) return 0;
    if (data) {
        // "NUMBER;TEXT": the number through 128 bytes, the text as any text.
        const std::string all = SMHostText(data, len, 128 + SM_TEXT_CAP);
        const size_t semi = all.find(';');
        if (semi == std::string::npos) {
            m_strText = SMHostText(data, len, SM_TEXT_CAP - 1);
        } else {
            if (semi >= 128 || !SetPhone(all.substr(0, semi))) return 0;
            m_strText = SMHostText(all.c_str() + semi + 1, 0, SM_TEXT_CAP - 1);
        }
    }
    return GsmSms(ser);
}

int CSMAlmGsm::DoFunc(ISerBase* ser, int addr, int func, void* data, int len) {
    const std::string shown = SMHostText(data, len, 256);
    trace_sm_log("RtLog", "[CSMAlmGsm::DoFunc] addr=%d, func=%d, buf=%s\n", addr, func,
                 shown.c_str());
    switch (func) {
        case 30: return data ? GsmInit(ser) : 1;
        case 31: return SetPhone(SMHostText(data, len, 128));
        case 32:
            m_strText = SMHostText(data, len, SM_TEXT_CAP - 1);
            return static_cast<int>(m_strText.size());
        case 33:
            m_strAux = SMHostText(data, len, SM_TEXT_CAP - 1);
            return static_cast<int>(m_strAux.size());
        default: break;
    }
    if (!ChannelReady(ser)) return 0;
    int failed = 0;
    while (failed < kTestTries && !GsmTest(ser)) {
        ++failed;
        qxsm::SleepMs(kRetryMs);
    }
    trace_sm_log("RtLog", "GsmTest try: %d \n", failed);
    if (failed >= kTestTries) {
        trace_sm_log("RtLog", "GsmTest try Error: %d \n", failed);
        return 0;
    }
    switch (func) {
        case 0: return 1;
        case 1: return GsmInit(ser);
        case 2: return GsmSmsc(ser);
        case 3: return SendNumberAndText(ser, data, len);
        case 34: return GsmSms(ser);
        case 35: m_strText = SMHostText(data, len, SM_TEXT_CAP - 1); return GsmSms(ser);
        default: return 0;
    }
}
