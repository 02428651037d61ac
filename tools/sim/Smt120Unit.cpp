// The SMT-120 alarm unit (kind "smt120"): a command language of function
// calls, one a line ended by CR LF,
//   echo(0)  csq()  get_buzzer()  set_buzzer(1)  device_reset()
//   send_sms("NUMBER","TEXT")  rf_call("NUMBER","TEXT")
//   line_call("NUMBER","TEXT")  tts_play("TEXT", 2)  get_sms_unread()
// answered by values, each followed by CR CR LF, the last "OK" ("ERROR" for
// a command it does not know or whose arguments are not its own).  After
// every action (the buzzer, a message, a call, speech, a reset) the unit is
// busy for a while (`busy.sms`, `busy.call`, `busy.other` seconds) and
// answers another action meanwhile with "BUSY"; questions it answers any
// time.  With echo on (as after a reset) it repeats every command before
// its answer; echo(0) turns that off.  Texts are GBK bytes.
//
// What the unit is asked to do is recorded, decoded: `get DEV sent` counts
// the messages, `get DEV message:N` and `get DEV last` give "to NUMBER:
// TEXT", `get DEV events` and `event:N` every line (calls, speech, the
// buzzer, resets), `list` shows the last message, and `log = FILE` appends
// each line to that file (UTF-8).
//
// Keys (INI, and `set` at run time):
//   signal = N                the csq() answer (0..99, default 20)
//   buzzer = on|off           the buzzer's state (get_buzzer(): 1 or 0)
//   unread = N                the get_sms_unread() answer (default 0)
//   busy.sms = S, busy.call = S, busy.other = S
//                             seconds busy after a message (15), a call
//                             (45), the others (5); 0: never busy
//   errors = none|send|all    all: every command answers ERROR; send:
//                             messages and calls do
//   echo = on|off             echo at start and after a reset (default off)
//   log = FILE                the record (relative to the INI's folder)
// `get DEV busy` gives the seconds the unit stays busy (0: ready), `get DEV
// buzzer` on or off.  The generic faults apply.
#include <mutex>
#include <sstream>

#include "sim/SimBus.h"
#include "sim/SimOutbox.h"
#include "sim/UpsModel.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

using qxtext::Lower;
using qxtext::Trim;

const char kEnd[] = "\r\r\n";

// The arguments of a call: quoted texts (as they stand, GBK) and bare
// words, separated by commas with blanks allowed around them.  False for
// an argument list that does not parse.
bool Arguments(const std::string& s, std::vector<std::string>* args, std::vector<bool>* quoted) {
    args->clear();
    quoted->clear();
    size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos) return true;
    for (;;) {
        if (s[i] == '"') {
            const size_t close = s.find('"', i + 1);
            if (close == std::string::npos) return false;
            args->push_back(s.substr(i + 1, close - i - 1));
            quoted->push_back(true);
            i = close + 1;
        } else {
            const size_t end = s.find_first_of(", ", i);
            args->push_back(s.substr(i, end == std::string::npos ? std::string::npos : end - i));
            quoted->push_back(false);
            i = end == std::string::npos ? s.size() : end;
        }
        i = s.find_first_not_of(' ', i);
        if (i == std::string::npos) return true;
        if (s[i] != ',') return false;
        i = s.find_first_not_of(' ', i + 1);
        if (i == std::string::npos) return false;
    }
}

bool Number(const std::string& s) {
    if (s.empty() || s.size() > 20) return false;
    for (size_t i = 0; i < s.size(); ++i)
        if (!(isdigit(static_cast<unsigned char>(s[i])) || (i == 0 && s[i] == '+'))) return false;
    return s != "+";
}

class Smt120Unit : public SimNotifier {
public:
    FrameCut Cut(const uint8_t* d, size_t len) const override {
        for (size_t i = 0; i < len; ++i)
            if (d[i] == '\n') return FrameCut::At(i + 1);
        return FrameCut::WaitMore();
    }

    bool Handle(const Bytes& request, Bytes& reply) override {
        std::lock_guard<std::mutex> lock(m_mu);
        return LineReply(request, reply, false);
    }

    const char* Kind() const override { return "smt120"; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        const long busy = BusyLeft();
        os << Name() << " smt120 signal " << m_signal << " buzzer " << (m_buzzer ? "on" : "off")
           << (busy ? " busy " + std::to_string(busy) + " s" : std::string(" ready"))
           << ErrorsSuffix() << ", " << m_out.Summary();
        return os.str();
    }

private:
    bool SetKey(const std::string& k, const std::string& value) override {
        const std::string v = Lower(value);
        long n = 0;
        const bool number = qxtext::ParseLong(v, &n);
        if (k == "buzzer" && (v == "on" || v == "off")) {
            m_buzzer = v == "on";
        } else if (k == "unread" && number && n >= 0 && n <= 9999) {
            m_unread = static_cast<int>(n);
        } else if ((k == "busy.sms" || k == "busy.call" || k == "busy.other") && number && n >= 0 &&
                   n <= 3600) {
            (k == "busy.sms"    ? m_busySms
             : k == "busy.call" ? m_busyCall
                                : m_busyOther) = static_cast<int>(n);
        } else {
            return LineKey(k, v);
        }
        return true;
    }
    const char* Keys() const override {
        return "signal=0..99 buzzer=on|off unread=N busy.sms=S busy.call=S busy.other=S "
               "errors=none|send|all echo=on|off";
    }
    bool GetKey(const std::string& k, std::string* value) const override {
        if (k == "busy") return *value = std::to_string(BusyLeft()), true;
        if (k == "buzzer") return *value = m_buzzer ? "on" : "off", true;
        return false;
    }

    long BusyLeft() const {
        const double left = m_busyUntil - SimNow();
        return left > 0 ? static_cast<long>(left + 0.999) : 0;
    }

    static std::string Values(std::initializer_list<std::string> values) {
        std::string s;
        for (const std::string& v : values) s += v + kEnd;
        return s;
    }

    std::string Answer(const std::string& command) override {
        const std::string line = Trim(command);
        const std::string error = Values({"ERROR"});
        if (line.empty()) return std::string();
        if (m_errors == "all") return error;
        const size_t open = line.find('(');
        if (open == std::string::npos || line.back() != ')') return error;
        const std::string name = Trim(line.substr(0, open));
        std::vector<std::string> a;
        std::vector<bool> q;
        if (!Arguments(line.substr(open + 1, line.size() - open - 2), &a, &q)) return error;
        const bool none = a.empty();
        const bool digit = a.size() == 1 && !q[0] && (a[0] == "0" || a[0] == "1");
        // Questions, answered any time.
        if (name == "echo" && digit) {
            m_echo = a[0] == "1";
            return Values({"OK"});
        }
        if (name == "csq" && none) return Values({std::to_string(m_signal), "OK"});
        if (name == "get_buzzer" && none) return Values({m_buzzer ? "1" : "0", "OK"});
        if (name == "get_sms_unread" && none) return Values({std::to_string(m_unread), "OK"});
        // Actions.
        const bool pair = a.size() == 2 && q[0] && q[1] && Number(a[0]);
        long times = 0;
        const bool speech =
            a.size() == 2 && q[0] && !q[1] && qxtext::ParseLong(a[1], &times) && times >= 1;
        const bool sms = name == "send_sms" && pair;
        const bool call = (name == "rf_call" || name == "line_call") && pair;
        if (!(sms || call || (name == "set_buzzer" && digit) || (name == "tts_play" && speech) ||
              (name == "device_reset" && none)))
            return error;
        if (BusyLeft() > 0) return Values({"BUSY"});
        if ((sms || call) && m_errors == "send") return error;
        m_busyUntil = SimNow() + (sms ? m_busySms : call ? m_busyCall : m_busyOther);
        if (sms) {
            m_out.Message(a[0], qxtext::GbkToUtf8(a[1]), 1);
        } else if (call) {
            m_out.Note("call " + a[0] + (name == "rf_call" ? " over the radio" : " on the line") +
                       ", speaking: " + qxtext::GbkToUtf8(a[1]));
        } else if (name == "set_buzzer") {
            m_buzzer = a[0] == "1";
            m_out.Note(m_buzzer ? "buzzer on" : "buzzer off");
        } else if (name == "tts_play") {
            m_out.Note("spoke (" + std::to_string(times) + " times): " + qxtext::GbkToUtf8(a[0]));
        } else {
            m_buzzer = false;
            m_echo = m_echoStored;
            m_out.Note("reset");
        }
        return Values({"OK"});
    }

    bool m_buzzer = false;
    int m_unread = 0;
    int m_busySms = 15, m_busyCall = 45, m_busyOther = 5;
    double m_busyUntil = 0;
};

}  // namespace

std::unique_ptr<Device> CreateSmt120Unit(const DeviceConf& conf, std::string* err) {
    return CreateNotifier<Smt120Unit>(conf, err);
}

}  // namespace qxsim
