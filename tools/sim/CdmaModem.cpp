// A CDMA modem (kind "cdma-modem", the PTW75 module's AT dialogue):
// commands end with CR LF; "AT+CSQ?" answers the signal quality, and a
// message comes whole on one line,
//   AT+CMGS=,"<the message in hexadecimal>"
// as a CDMA point-to-point SMS transport-layer message: message type 0,
// then parameters (identifier, length, value), of which the modem needs the
// teleservice (4098, wireless messaging), the destination address (digit
// mode 0: 4-bit DTMF codes, 1 to 9 as themselves, 0 as 1010, '*' 1011, '#'
// 1100; the octets it states, no more) and the bearer data, whose
// subparameters are the message identifier (a submit) and the user data
// (16-bit Unicode, 7-bit ASCII or octets).  Every length is checked against
// what it covers; a message that does not hold together is refused ("+CMS
// ERROR: 304") and noted with the reason.  A leading byte-order mark in a
// Unicode text (a zero-width no-break space on the phone) is not recorded.
//
// Every message sent is recorded, decoded: `get DEV sent` counts them,
// `get DEV message:N` (and `last`) gives "to NUMBER: TEXT", `list` shows the
// last, and `log = FILE` appends a line for each to that file (UTF-8).
//
// Keys (INI, and `set` at run time):
//   signal = N                the "+CSQ" answer's first number (default 20)
//   network = on|off          off: no network ("+CSQ: 99,99", and a message
//                             is refused with "+CMS ERROR: 331")
//   errors = none|send|all    all: every command answers ERROR; send: a
//                             message is refused
//   echo = on|off             whether the modem echoes commands (ATZ goes
//                             back to it)
//   log = FILE                the record (relative to the INI's folder)
// The generic faults apply: `fault DEV silence` is a modem that does not
// answer.
#include <cstring>
#include <mutex>
#include <sstream>

#include "sim/SimBus.h"
#include "sim/SimOutbox.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

using qxtext::Lower;
using qxtext::Trim;

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";
constexpr int kTeleserviceWmt = 4098;

// Bits of a byte range, most significant first.
class BitReader {
public:
    BitReader(const Bytes& b, size_t from, size_t octets) : m_b(b), m_at(from * 8) {
        m_end = (from + octets) * 8;
    }
    bool Read(int n, unsigned* v) {
        if (m_at + static_cast<size_t>(n) > m_end) return false;
        unsigned x = 0;
        for (int i = 0; i < n; ++i, ++m_at) x = (x << 1) | ((m_b[m_at / 8] >> (7 - m_at % 8)) & 1u);
        *v = x;
        return true;
    }
    size_t Left() const { return m_end - m_at; }

private:
    const Bytes& m_b;
    size_t m_at, m_end;
};

// A DTMF code as its dialling character; 0 for a code that is none.
char DtmfChar(unsigned code) {
    if (code >= 1 && code <= 9) return static_cast<char>('0' + code);
    return code == 10 ? '0' : code == 11 ? '*' : code == 12 ? '#' : 0;
}

// The destination address parameter: the number.
bool Address(const Bytes& b, size_t at, size_t len, std::string* to, std::string* why) {
    BitReader r(b, at, len);
    unsigned digitMode = 0, numberMode = 0, v = 0, fields = 0;
    if (!r.Read(1, &digitMode) || !r.Read(1, &numberMode)) return *why = "address cut", false;
    if (digitMode && (!r.Read(3, &v) || (!numberMode && !r.Read(4, &v))))
        return *why = "address cut", false;
    if (!r.Read(8, &fields) || fields == 0) return *why = "address without digits", false;
    const int bits = digitMode ? 8 : 4;
    to->clear();
    for (unsigned i = 0; i < fields; ++i) {
        if (!r.Read(bits, &v)) return *why = "address shorter than its digits", false;
        const char c = digitMode ? static_cast<char>(v) : DtmfChar(v);
        if (!c || !strchr("0123456789*#+", c)) {
            *why = "address digit code " + std::to_string(v);
            return false;
        }
        *to += c;
    }
    if (r.Left() >= 8) return *why = "address length beyond its digits", false;
    return true;
}

// The user data subparameter: the text as UTF-8.
bool UserData(const Bytes& b, size_t at, size_t len, std::string* text, std::string* why) {
    BitReader r(b, at, len);
    unsigned encoding = 0, v = 0, fields = 0;
    if (!r.Read(5, &encoding)) return *why = "user data cut", false;
    if (encoding == 1 && !r.Read(8, &v)) return *why = "user data cut", false;
    if (!r.Read(8, &fields)) return *why = "user data cut", false;
    const int bits = encoding == 4 ? 16 : (encoding == 2 || encoding == 3) ? 7 : 8;
    if (encoding != 0 && encoding != 2 && encoding != 3 && encoding != 4 && encoding != 8) {
        *why = "user data encoding " + std::to_string(encoding);
        return false;
    }
    text->clear();
    unsigned high = 0;  // a high surrogate waiting for its pair
    for (unsigned i = 0; i < fields; ++i) {
        if (!r.Read(bits, &v)) return *why = "user data shorter than its characters", false;
        if (encoding != 4) {
            *text += Utf8Of(v);
        } else if (v >= 0xD800 && v < 0xDC00) {
            high = v;
        } else if (v >= 0xDC00 && v < 0xE000 && high) {
            *text += Utf8Of(0x10000 + ((high - 0xD800) << 10) + (v - 0xDC00));
            high = 0;
        } else if (!(i == 0 && v == 0xFEFF)) {
            *text += Utf8Of(v);
        }
    }
    if (r.Left() >= 8) return *why = "user data length beyond its characters", false;
    return true;
}

// The bearer data: a submit and its text.
bool Bearer(const Bytes& b, size_t at, size_t len, std::string* text, std::string* why) {
    bool submit = false, haveText = false;
    for (size_t i = at; i < at + len;) {
        if (i + 2 > at + len) return *why = "bearer data cut in a subparameter's head", false;
        const uint8_t id = b[i], n = b[i + 1];
        if (i + 2 + n > at + len) {
            *why = "bearer data length " + std::to_string(len) + " cuts its subparameter " +
                   std::to_string(id);
            return false;
        }
        if (id == 0x00) {
            BitReader r(b, i + 2, n);
            unsigned type = 0;
            if (!r.Read(4, &type)) return *why = "message identifier cut", false;
            if (type != 2)
                return *why = "message type " + std::to_string(type) + ", not a submit", false;
            submit = true;
        } else if (id == 0x01) {
            if (!UserData(b, i + 2, n, text, why)) return false;
            haveText = true;
        }
        i += 2u + n;
    }
    if (!submit) return *why = "no message identifier", false;
    if (!haveText) return *why = "no user data", false;
    return true;
}

// A point-to-point submit taken apart; false with *why.
bool TakeApart(const Bytes& b, std::string* to, std::string* text, std::string* why) {
    if (b.empty() || b[0] != 0x00) return *why = "not a point-to-point message", false;
    bool teleservice = false, address = false, bearer = false;
    for (size_t i = 1; i < b.size();) {
        if (i + 2 > b.size()) return *why = "cut in a parameter's head", false;
        const uint8_t id = b[i], n = b[i + 1];
        const size_t at = i + 2;
        if (at + n > b.size()) {
            *why = "parameter " + std::to_string(id) + " of " + std::to_string(n) +
                   " octets beyond the message (" + std::to_string(b.size() - at) + " left)";
            return false;
        }
        if (id == 0x00) {
            const int ts = n == 2 ? (b[at] << 8) | b[at + 1] : -1;
            if (ts != kTeleserviceWmt) return *why = "teleservice " + std::to_string(ts), false;
            teleservice = true;
        } else if (id == 0x04) {
            if (!Address(b, at, n, to, why)) return false;
            address = true;
        } else if (id == 0x08) {
            if (!Bearer(b, at, n, text, why)) return false;
            bearer = true;
        }
        i = at + n;
    }
    if (!teleservice) return *why = "no teleservice", false;
    if (!address) return *why = "no destination address", false;
    if (!bearer) return *why = "no bearer data", false;
    return true;
}

bool HexBytes(const std::string& hex, Bytes* out) {
    if (hex.empty() || hex.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        long v;
        if (!isxdigit(static_cast<unsigned char>(hex[i])) ||
            !isxdigit(static_cast<unsigned char>(hex[i + 1])) ||
            !qxtext::ParseLong("0x" + hex.substr(i, 2), &v))
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

class CdmaModem : public Device {
public:
    FrameCut Cut(const uint8_t* d, size_t len) const override {
        for (size_t i = 0; i < len; ++i) {
            if (d[i] != '\r') continue;
            return FrameCut::At(i + 1 < len && d[i + 1] == '\n' ? i + 2 : i + 1);
        }
        return FrameCut::WaitMore();
    }

    bool Handle(const Bytes& request, Bytes& reply) override {
        std::lock_guard<std::mutex> lock(m_mu);
        const std::string req(request.begin(), request.end());
        const size_t a = req.find_first_not_of("\r\n ");
        if (a == std::string::npos) return false;
        std::string cmd = req.substr(a);
        while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == '\n')) cmd.pop_back();
        const std::string echoed = m_echo ? req : std::string();
        const std::string out = echoed + Answer(cmd);
        reply.assign(out.begin(), out.end());
        return true;
    }

    const char* Kind() const override { return "cdma-modem"; }
    int Unit() const override { return -1; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " cdma-modem signal " << m_signal << (m_network ? "" : " no network")
           << (m_errors.empty() ? "" : " errors " + m_errors) << ", " << m_out.Summary();
        return os.str();
    }

    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = Lower(Trim(key));
        const std::string v = Lower(Trim(value));
        std::lock_guard<std::mutex> lock(m_mu);
        long n;
        if (k == "signal" && qxtext::ParseLong(v, &n) && n >= 0 && n <= 99) {
            m_signal = static_cast<int>(n);
        } else if (k == "network" && (v == "on" || v == "off")) {
            m_network = v == "on";
        } else if (k == "errors" && (v == "none" || v == "send" || v == "all")) {
            m_errors = v == "none" ? "" : v;
        } else if (k == "echo" && (v == "on" || v == "off")) {
            m_echoStored = m_echo = v == "on";
        } else if (k == "log") {
            m_out.SetLog(Trim(value));
        } else {
            if (err)
                *err = "bad key or value '" + key + " = " + value +
                       "' (signal=0..99 network=on|off errors=none|send|all echo=on|off "
                       "log=FILE)";
            return false;
        }
        return true;
    }

    bool GetText(const std::string& key, std::string* value) const override {
        std::lock_guard<std::mutex> lock(m_mu);
        return m_out.Get(Lower(Trim(key)), value);
    }

    void SetBaseDir(const std::string& dir) { m_out.SetBaseDir(dir); }

private:
    std::string Answer(const std::string& cmd) {
        if (m_errors == "all") return kError;
        std::string up;
        for (char c : cmd) up += static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (up == "AT" || up == "AT+CMGF=0" || up == "ATE0" || up == "ATE1") {
            if (up == "ATE0" || up == "ATE1") m_echo = up == "ATE1";
            return kOk;
        }
        if (up == "ATZ") {
            m_echo = m_echoStored;
            return kOk;
        }
        if (up == "AT+CSQ?" || up == "AT+CSQ")
            return "\r\n+CSQ: " + std::to_string(m_network ? m_signal : 99) + ",99\r\n" + kOk;
        static const char kSend[] = "AT+CMGS=,\"";
        if (up.compare(0, strlen(kSend), kSend) == 0) return Send(cmd.substr(strlen(kSend)));
        return kError;
    }

    std::string Send(std::string rest) {
        Bytes b;
        std::string to, text, why;
        if (rest.size() < 2 || rest.back() != '"') {
            why = "a message without its closing quote";
        } else if (rest.pop_back(), !HexBytes(rest, &b)) {
            why = "a message that is not hexadecimal";
        } else if (!TakeApart(b, &to, &text, &why)) {
        } else if (!m_network) {
            return "\r\n+CMS ERROR: 331\r\n";
        } else if (m_errors == "send") {
            return "\r\n+CMS ERROR: 500\r\n";
        } else {
            m_out.Message(to, text, 1);
            return "\r\n+CMGS: " + std::to_string(++m_reference % 256) + "\r\n" + kOk;
        }
        m_out.Note("refused a message: " + why);
        return "\r\n+CMS ERROR: 304\r\n";
    }

    mutable std::mutex m_mu;
    int m_signal = 20;
    bool m_network = true;
    std::string m_errors;
    bool m_echoStored = false, m_echo = false;
    int m_reference = 0;
    SimOutbox m_out;
};

}  // namespace

std::unique_ptr<Device> CreateCdmaModem(const DeviceConf& conf, std::string* err) {
    return CreateNotifier<CdmaModem>(conf, err);
}

}  // namespace qxsim
