// A GSM modem (kind "gsm-modem"): the AT dialogue of a modem that sends
// short messages in PDU mode.  Commands end with CR (a LF after it is
// taken along); "AT+CMGS=n" answers the "> " prompt, after which the unit
// (hexadecimal, ended by Ctrl-Z) is taken apart: the service centre, the
// destination, the text (7-bit, UCS-2 or 8-bit) and the concatenation
// header of a long message's parts.  Every message sent is recorded,
// decoded: `get DEV sent` counts them, `get DEV message:N` (and `last`)
// gives "to NUMBER: TEXT", `list` shows the last, and `log = FILE` appends a
// line for each to that file (the text in UTF-8).
//
// Keys (INI, and `set` at run time):
//   signal = N        the "+CSQ" answer's first number (default 20; 99: none)
//   operator = TEXT   the network's name in "+COPS?" (default China Mobile;
//                     empty: no network, and a message is refused)
//   smsc = TEXT       the service centre "+CSCA?" gives (default +8613800100500)
//   sim = ready|absent        "+CPIN?" answers READY or an error
//   errors = none|send|all    all: every command answers ERROR; send: a
//                             message is refused after its unit
//   echo = on|off     whether the modem echoes commands (ATZ goes back to it)
//   log = FILE        the record of messages (relative to the INI's folder)
// The generic faults apply: `fault DEV silence` is a modem that does not answer.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "sim/SimBus.h"
#include "sim/SimOutbox.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

using qxtext::Lower;

// A unit taken apart.
struct SmsUnit {
    std::string to, text;
    int ref = -1, total = 1, index = 1;
};

// Semi-octet digits.
std::string Digits(const Bytes& b, size_t at, int digits) {
    std::string d;
    for (int i = 0; i < digits; ++i) {
        const uint8_t o = b[at + static_cast<size_t>(i / 2)];
        const int v = i % 2 ? o >> 4 : o & 0x0F;
        d += v <= 9 ? static_cast<char>('0' + v) : '?';
    }
    return d;
}

// 7-bit septets as text (the letters, digits and signs the default alphabet
// shares with ASCII).
std::string Septets(const Bytes& b, size_t at, int count, int skipBits) {
    std::string s;
    for (int i = 0; i < count; ++i) {
        const size_t bit = static_cast<size_t>(skipBits) + static_cast<size_t>(i) * 7;
        const size_t o = at + bit / 8;
        unsigned v = o < b.size() ? b[o] : 0;
        if (o + 1 < b.size()) v |= static_cast<unsigned>(b[o + 1]) << 8;
        const unsigned c = (v >> (bit % 8)) & 0x7F;
        s += c == 0 ? '@' : static_cast<char>(c);
    }
    return s;
}

// The unit of `hex` whose TPDU `octets` long (the AT+CMGS count); false with
// *why.
bool TakeApart(const std::string& hex, int octets, SmsUnit* u, std::string* why) {
    if (hex.size() % 2) return *why = "odd hex digits", false;
    Bytes b;
    if (!BytesOfHex(hex, &b)) return *why = "not hex", false;
    if (b.empty()) return *why = "empty", false;
    size_t i = 1 + b[0];  // past the service centre
    if (static_cast<int>(b.size() - (i < b.size() ? i : b.size())) != octets)
        return *why = "length differs from AT+CMGS", false;
    auto need = [&](size_t n) { return i + n <= b.size(); };
    if (!need(4)) return *why = "short", false;
    const uint8_t first = b[i++];
    if ((first & 0x03) != 0x01) return *why = "not SMS-SUBMIT", false;
    ++i;  // reference
    const int digits = b[i++];
    const uint8_t toa = b[i++];
    if (!need(static_cast<size_t>((digits + 1) / 2))) return *why = "short number", false;
    u->to = (toa == 0x91 ? "+" : "") + Digits(b, i, digits);
    i += static_cast<size_t>((digits + 1) / 2);
    if (!need(2)) return *why = "short", false;
    ++i;  // protocol identifier
    const uint8_t dcs = b[i++];
    const int vpf = (first >> 3) & 0x03;
    i += vpf == 2 ? 1 : vpf ? 7 : 0;
    if (!need(1)) return *why = "short", false;
    const int udl = b[i++];
    const size_t udStart = i;
    const bool septets = dcs == 0x00;
    const size_t udBytes =
        septets ? static_cast<size_t>((udl * 7 + 7) / 8) : static_cast<size_t>(udl);
    if (udStart + udBytes != b.size()) return *why = "user data length differs", false;
    size_t headerBytes = 0;
    if (first & 0x40) {
        headerBytes = 1 + b[i];
        if (headerBytes > udBytes) return *why = "bad header", false;
        for (size_t k = i + 1; k + 1 < i + headerBytes;) {
            const uint8_t iei = b[k], len = b[k + 1];
            if (iei == 0x00 && len == 3 && k + 4 < b.size()) {
                u->ref = b[k + 2];
                u->total = b[k + 3];
                u->index = b[k + 4];
            }
            k += 2u + len;
        }
    }
    if (dcs == 0x08) {
        std::string s;
        for (size_t k = udStart + headerBytes; k + 1 < udStart + udBytes; k += 2)
            s += Utf8Of(static_cast<unsigned>((b[k] << 8) | b[k + 1]));
        u->text = s;
    } else if (septets) {
        // The header fills whole septets, the text follows them.
        const int skip = static_cast<int>(headerBytes * 8 + 6) / 7;
        u->text = Septets(b, udStart, udl - skip, skip * 7);
    } else {
        u->text = qxtext::Escape(std::string(b.begin() + static_cast<long>(udStart + headerBytes),
                                             b.begin() + static_cast<long>(udStart + udBytes)));
    }
    if (u->total < 1 || u->index < 1 || u->index > u->total) return *why = "bad part", false;
    return true;
}

class GsmModem : public SimNotifier {
public:
    GsmModem() = default;

    FrameCut Cut(const uint8_t* d, size_t len) const override {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_awaitUnit) {
            for (size_t i = 0; i < len; ++i)
                if (d[i] == 0x1A || d[i] == 0x1B) return FrameCut::At(i + 1);
            return FrameCut::WaitMore();
        }
        // "AT+CMEE=?" goes out without its CR: the gap ends it.
        static const std::string bare = "AT+CMEE=?";
        const std::string head(reinterpret_cast<const char*>(d), len < 9 ? len : 9);
        if (head == bare && (len == 9 || d[9] != '\r'))
            return len == 9 ? FrameCut::AtGap() : FrameCut::At(9);
        return CutAtCr(d, len);
    }

    bool Handle(const Bytes& request, Bytes& reply) override {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_awaitUnit) return Submit(std::string(request.begin(), request.end()), reply);
        return LineReply(request, reply, true);
    }

    const char* Kind() const override { return "gsm-modem"; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " gsm-modem signal " << m_signal << " operator \"" << m_operator << "\""
           << (m_sim ? "" : " no SIM") << ErrorsSuffix() << ", " << m_out.Summary();
        return os.str();
    }

private:
    bool SetKey(const std::string& k, const std::string& v) override {
        if (k == "operator") {
            m_operator = v;
        } else if (k == "smsc") {
            m_smsc = v;
        } else if (k == "sim" && (Lower(v) == "ready" || Lower(v) == "absent")) {
            m_sim = Lower(v) == "ready";
        } else {
            return LineKey(k, v);
        }
        return true;
    }
    const char* Keys() const override {
        return "signal=0..99 operator=TEXT smsc=TEXT sim=ready|absent errors=none|send|all "
               "echo=on|off";
    }

    std::string Answer(const std::string& cmd) override {
        if (m_errors == "all") return kError;
        if (EchoCommand(cmd)) {
            if (cmd == "ATZ") m_pdu = false;
            return kOk;
        }
        if (cmd == "AT" || cmd == "AT+CMEE=2" || cmd == "AT+CFUN=1,1") return kOk;
        if (cmd == "AT+CSQ") return CsqAnswer(m_signal);
        if (cmd == "AT+CPIN?")
            return m_sim ? std::string("\r\n+CPIN: READY\r\n") + kOk : "\r\n+CME ERROR: 10\r\n";
        if (cmd == "AT+ESIMS?")
            return "\r\n+ESIMS: " + std::string(m_sim ? "1" : "0") + "\r\n" + kOk;
        if (cmd == "AT+COPS?")
            return m_operator.empty() ? std::string("\r\n+COPS: 0\r\n") + kOk
                                      : "\r\n+COPS: 0,0,\"" + m_operator + "\"\r\n" + kOk;
        if (cmd == "AT+CMGF=0" || cmd == "AT+CMGF=1") {
            m_pdu = cmd == "AT+CMGF=0";
            return kOk;
        }
        if (cmd == "AT+CSCS=?") return std::string("\r\n+CSCS: (\"GSM\",\"UCS2\")\r\n") + kOk;
        if (cmd == "AT+CSCA?" || cmd == "AT+CSCS=\"GSM\";+CSCA?")
            return "\r\n+CSCA: \"" + m_smsc + "\",145\r\n" + kOk;
        if (cmd == "AT+CMEE?") return std::string("\r\n+CMEE: 2\r\n") + kOk;
        if (cmd == "AT+CMEE=?") return std::string("\r\n+CMEE: (0-2)\r\n") + kOk;
        if (cmd.compare(0, 8, "AT+CMGS=") == 0) {
            long n;
            if (!m_pdu || !qxtext::ParseLong(cmd.substr(8), &n) || n < 7 || n > 164)
                return "\r\n+CMS ERROR: 302\r\n";
            m_octets = static_cast<int>(n);
            m_awaitUnit = true;
            return "\r\n> ";
        }
        return kError;
    }

    bool Submit(const std::string& req, Bytes& reply) {
        m_awaitUnit = false;
        std::string hex = req;
        while (!hex.empty() && strchr("\r\n ", hex.front())) hex.erase(0, 1);
        if (hex.empty() || hex.back() == 0x1B) return false;  // cancelled
        hex.pop_back();                                       // Ctrl-Z
        SmsUnit u;
        std::string why, out;
        if (!TakeApart(hex, m_octets, &u, &why)) {
            m_out.Note("refused a unit: " + why);
            out = "\r\n+CMS ERROR: 304\r\n";
        } else if (m_operator.empty()) {
            out = "\r\n+CMS ERROR: 331\r\n";
        } else if (m_errors == "send") {
            out = "\r\n+CMS ERROR: 500\r\n";
        } else {
            m_out.AddPart(u.to, u.text, u.ref, u.total, u.index);
            out = Taken();
        }
        reply.assign(out.begin(), out.end());
        return true;
    }

    std::string m_operator = "China Mobile";
    std::string m_smsc = "+8613800100500";
    bool m_sim = true;
    bool m_pdu = false;
    bool m_awaitUnit = false;
    int m_octets = 0;
};

}  // namespace

std::unique_ptr<Device> CreateGsmModem(const DeviceConf& conf, std::string* err) {
    return CreateNotifier<GsmModem>(conf, err);
}

}  // namespace qxsim
