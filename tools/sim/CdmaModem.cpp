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

class CdmaModem : public SimNotifier {
public:
    FrameCut Cut(const uint8_t* d, size_t len) const override { return CutAtCr(d, len); }

    bool Handle(const Bytes& request, Bytes& reply) override {
        std::lock_guard<std::mutex> lock(m_mu);
        return LineReply(request, reply, true);
    }

    const char* Kind() const override { return "cdma-modem"; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " cdma-modem signal " << m_signal << (m_network ? "" : " no network")
           << ErrorsSuffix() << ", " << m_out.Summary();
        return os.str();
    }

private:
    bool SetKey(const std::string& k, const std::string& v) override {
        if (k == "network" && (Lower(v) == "on" || Lower(v) == "off")) {
            m_network = Lower(v) == "on";
        } else {
            return LineKey(k, v);
        }
        return true;
    }
    const char* Keys() const override {
        return "signal=0..99 network=on|off errors=none|send|all echo=on|off";
    }

    std::string Answer(const std::string& up) override {
        if (m_errors == "all") return kError;
        if (EchoCommand(up) || up == "AT" || up == "AT+CMGF=0") return kOk;
        if (up == "AT+CSQ?" || up == "AT+CSQ") return CsqAnswer(m_network ? m_signal : 99);
        static const char kSend[] = "AT+CMGS=,\"";
        if (up.compare(0, strlen(kSend), kSend) == 0) return Send(up.substr(strlen(kSend)));
        return kError;
    }

    // The message (its hexadecimal in either case) and its closing quote.
    std::string Send(std::string rest) {
        Bytes b;
        std::string to, text, why;
        if (rest.size() < 2 || rest.back() != '"') {
            why = "a message without its closing quote";
        } else if (rest.pop_back(), rest.empty() || !BytesOfHex(rest, &b)) {
            why = "a message that is not hexadecimal";
        } else if (!TakeApart(b, &to, &text, &why)) {
        } else if (!m_network) {
            return "\r\n+CMS ERROR: 331\r\n";
        } else if (m_errors == "send") {
            return "\r\n+CMS ERROR: 500\r\n";
        } else {
            m_out.Message(to, text, 1);
            return Taken();
        }
        m_out.Note("refused a message: " + why);
        return "\r\n+CMS ERROR: 304\r\n";
    }

    bool m_network = true;
};

}  // namespace

std::unique_ptr<Device> CreateCdmaModem(const DeviceConf& conf, std::string* err) {
    return CreateNotifier<CdmaModem>(conf, err);
}

}  // namespace qxsim
