// The alarm unit (kind "alarm-unit"): a box with its own GSM modem,
// telephone line, text-to-speech voice, relays and inputs, on an RS-232
// line.  Every operation is one request packet
//   AA  L (2 bytes, high first)  command  data (L bytes)  check  55
// (check: the exclusive-or of the command and the data) answered by one
// packet of the same form that echoes the command, its result in the first
// data bytes:
//   01 identity (4 bytes)          02 status (4 bytes: 0, the GSM part, the
//   03 clear the speech text          line, 0)
//   04 the speech text (text, 0)   05 the snapshot text (text, 0)
//   06 signal quality (1 byte)     07 remote requests (20 bytes)
//   10 reset the GSM part          11 message (number, 0, text, 0): result
//   12 picture upload begins          byte 0 sent, 1 no number, 2 GSM down
//      (result 0)                  13 a piece of the picture (no data back)
//   14 upload ends (result 0, 1     15 picture message (number, 0): result
//      without a picture)              0 sent
//   20 reset the line              21 call (number, 0): the unit dials and
//   31 speak the speech text          speaks the speech text
//      on the loudspeaker          32 relay (relay, state)
//   33 inputs (4 bytes)
// A request with a wrong check byte or end mark, or of a command the unit
// does not know, gets no answer (noted); so does a call without a number
// or while the line is down.
//
// What the unit is asked to do is recorded, decoded: `get DEV sent` counts
// the messages, `get DEV message:N` and `get DEV last` give "to NUMBER:
// TEXT", `get DEV events` and `event:N` every line (messages, calls,
// speech, relays, resets), `list` shows the last message, and `log = FILE`
// appends each line to that file (UTF-8).
//
// Keys (INI, and `set` at run time):
//   gsm = ready|down        the GSM part (status byte 1: 0 or 255); down: a
//                           message is refused with result 2; reset: ready
//   line = idle|busy|down   the telephone line (status byte 2: 0, 1, 2); a
//                           call makes it busy for `call_s` seconds
//   call_s = N              seconds a call keeps the line busy (default 20)
//   signal = N              the signal quality (0..255, default 20)
//   id = HEX                the identity, 4 bytes ("51 30 00 01")
//   inputs = HEX            the inputs, 4 bytes
//   log = FILE              the record (relative to the INI's folder)
// `get DEV relay:N` (on|off), `speech` (the speech text), `snapshot`,
// `gsm`, `line`.  Faults: the byte stream's, and on the packet badcrc
// (the check byte wrong), wrongecho (another command echoed), badend
// (another end mark), wrongbytecount (the length field 2 more), short
// (cut by 3 bytes).
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "sim/SimBus.h"
#include "sim/SimOutbox.h"
#include "sim/UpsModel.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

using qxtext::Lower;

constexpr uint8_t kStart = 0xAA;
constexpr uint8_t kEnd = 0x55;
constexpr size_t kMaxData = 1024;         // larger announcements are not packets
constexpr size_t kMaxPicture = 1u << 20;  // a picture the unit holds
constexpr uint8_t kGsmDown = 0xFF;

uint8_t Xor(const Bytes& b, size_t from, size_t to) {
    uint8_t x = 0;
    for (size_t i = from; i < to; ++i) x ^= b[i];
    return x;
}

Bytes Packet(uint8_t cmd, const Bytes& data) {
    Bytes p{kStart, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size()), cmd};
    p.insert(p.end(), data.begin(), data.end());
    p.push_back(Xor(p, 3, p.size()));
    p.push_back(kEnd);
    return p;
}

// The zero-terminated texts of a request's data, in order (a text without
// its zero ends the data).
std::vector<std::string> Texts(const Bytes& data) {
    std::vector<std::string> out;
    std::string cur;
    for (uint8_t c : data) {
        if (c == 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// "51 30 00 01" as 4 bytes.
bool FourBytes(const std::string& text, uint8_t out[4]) {
    const std::vector<std::string> w = qxtext::Words(text);
    if (w.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        long v;
        if (w[i].size() > 2 || !qxtext::ParseLong("0x" + w[i], &v)) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

class AlarmUnit : public SimNotifier {
public:
    FrameCut Cut(const uint8_t* d, size_t len) const override {
        if (len < 1) return FrameCut::WaitMore();
        if (d[0] != kStart) return FrameCut::AtGap();
        if (len < 3) return FrameCut::WaitMore();
        const size_t n = (static_cast<size_t>(d[1]) << 8) | d[2];
        if (n > kMaxData) return FrameCut::AtGap();
        return len >= n + 6 ? FrameCut::At(n + 6) : FrameCut::WaitMore();
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        std::lock_guard<std::mutex> lock(m_mu);
        if (req.size() < 6 || req[0] != kStart) return false;
        const size_t n = (static_cast<size_t>(req[1]) << 8) | req[2];
        if (req.size() != n + 6) return Refuse("a request of another length than it says");
        if (req.back() != kEnd) return Refuse("a request without its end mark");
        if (req[n + 4] != Xor(req, 3, n + 4)) return Refuse("a request with a wrong check byte");
        const uint8_t cmd = req[3];
        const Bytes data(req.begin() + 4, req.begin() + 4 + static_cast<long>(n));
        Bytes out;
        if (!Do(cmd, data, &out)) return false;
        reply = Packet(cmd, out);
        return true;
    }

    bool CanShow(FaultKind kind, std::string* why) const override {
        switch (kind) {
            case FaultKind::BadCrc:
            case FaultKind::WrongEcho:
            case FaultKind::BadEnd:
            case FaultKind::WrongByteCount: return true;
            case FaultKind::WrongAddr: return CannotShow(kind, "its packets carry no address", why);
            case FaultKind::Exception: return CannotShow(kind, "it has no exception reply", why);
            case FaultKind::WrongTid:
                return CannotShow(kind, "its packets carry no transaction id", why);
            default: return Device::CanShow(kind, why);
        }
    }

    void ApplyFault(const Fault& f, const Bytes& req, Bytes& reply, uint32_t seed) const override {
        if (reply.size() < 6) return Device::ApplyFault(f, req, reply, seed);
        const size_t check = reply.size() - 2;
        switch (f.kind) {
            case FaultKind::BadCrc: reply[check] = static_cast<uint8_t>(~reply[check]); break;
            case FaultKind::WrongEcho:
                reply[3] = static_cast<uint8_t>(reply[3] + 1);
                reply[check] = Xor(reply, 3, check);
                break;
            case FaultKind::BadEnd: reply.back() = static_cast<uint8_t>(kEnd - 1); break;
            case FaultKind::WrongByteCount: {
                const unsigned n = ((reply[1] << 8) | reply[2]) + 2u;
                reply[1] = static_cast<uint8_t>(n >> 8);
                reply[2] = static_cast<uint8_t>(n);
                break;
            }
            default: Device::ApplyFault(f, req, reply, seed); break;
        }
    }

    const char* Kind() const override { return "alarm-unit"; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " alarm-unit gsm " << (m_gsm == 0 ? "ready" : "down") << " line "
           << LineName() << ", " << m_out.Summary();
        return os.str();
    }

private:
    bool SetKey(const std::string& k, const std::string& value) override {
        const std::string v = Lower(value);
        long x = 0;
        if (k == "gsm" && (v == "ready" || v == "down")) {
            m_gsm = v == "ready" ? 0 : kGsmDown;
        } else if (k == "line" && (v == "idle" || v == "busy" || v == "down")) {
            m_line = v == "idle" ? 0 : v == "busy" ? 1 : 2;
            m_busyUntil = 0;
        } else if (k == "call_s" && qxtext::ParseLong(v, &x) && x >= 0 && x <= 3600) {
            m_callSecs = static_cast<int>(x);
        } else if (k == "signal" && qxtext::ParseLong(v, &x) && x >= 0 && x <= 255) {
            m_signal = static_cast<uint8_t>(x);
        } else if (k == "id") {
            return FourBytes(v, m_id);
        } else if (k == "inputs") {
            return FourBytes(v, m_inputs);
        } else {
            return false;
        }
        return true;
    }
    const char* Keys() const override {
        return "gsm=ready|down line=idle|busy|down call_s=N signal=0..255 id=HEX4 inputs=HEX4";
    }
    bool GetKey(const std::string& k, std::string* value) const override {
        if (k.compare(0, 6, "relay:") == 0) {
            long r;
            if (!qxtext::ParseLong(k.substr(6), &r) || r < 0 || r > 255) return false;
            auto it = m_relays.find(static_cast<int>(r));
            *value = it != m_relays.end() && it->second ? "on" : "off";
            return true;
        }
        if (k == "speech") return *value = qxtext::GbkToUtf8(m_speech), true;
        if (k == "snapshot") return *value = qxtext::GbkToUtf8(m_snapshot), true;
        if (k == "gsm") return *value = m_gsm == 0 ? "ready" : "down", true;
        if (k == "line") return *value = LineName(), true;
        return false;
    }

    bool Refuse(const std::string& why) {
        m_out.Note("refused " + why);
        return false;
    }

    // The line as the status tells it: a call keeps it busy a while.
    uint8_t Line() const {
        if (m_line == 1 && m_busyUntil > 0 && SimNow() >= m_busyUntil) return 0;
        return m_line;
    }
    const char* LineName() const {
        const uint8_t l = Line();
        return l == 0 ? "idle" : l == 1 ? "busy" : "down";
    }

    // One command: false for no answer, else the reply's data in *out.
    bool Do(uint8_t cmd, const Bytes& data, Bytes* out) {
        const std::vector<std::string> t = Texts(data);
        const std::string first = t.empty() ? std::string() : t[0];
        const std::string u8 = qxtext::GbkToUtf8(first);
        switch (cmd) {
            case 0x01: out->assign(m_id, m_id + 4); return true;
            case 0x02: *out = {0, m_gsm, Line(), 0}; return true;
            case 0x03: m_speech.clear(); return true;
            case 0x04: m_speech = first; return true;
            case 0x05: m_snapshot = first; return true;
            case 0x06: *out = {m_signal}; return true;
            case 0x07: out->assign(20, 0); return true;
            case 0x10:
                m_gsm = 0;
                m_out.Note("GSM reset");
                return true;
            case 0x11: *out = {Message(first, t.size() > 1 ? t[1] : std::string())}; return true;
            case 0x12:
                m_picture.clear();
                *out = {0};
                return true;
            case 0x13:
                if (m_picture.size() + data.size() <= kMaxPicture)
                    m_picture.insert(m_picture.end(), data.begin(), data.end());
                return true;
            case 0x14: *out = {static_cast<uint8_t>(m_picture.empty() ? 1 : 0)}; return true;
            case 0x15:
                if (first.empty() || m_gsm != 0 || m_picture.empty()) {
                    *out = {static_cast<uint8_t>(first.empty() ? 1 : 2)};
                    return true;
                }
                m_out.Message(u8, "(a picture of " + std::to_string(m_picture.size()) + " bytes)",
                              1);
                *out = {0};
                return true;
            case 0x20:
                m_line = 0;
                m_busyUntil = 0;
                m_out.Note("line reset");
                return true;
            case 0x21:
                if (first.empty()) return Refuse("a call without a number");
                if (Line() == 2) return Refuse("a call to " + u8 + ": the line is down");
                m_out.Note("call " + u8 + " on the line, speaking: " + qxtext::GbkToUtf8(m_speech));
                m_line = 1;
                m_busyUntil = SimNow() + m_callSecs;
                return true;
            case 0x31: m_out.Note("spoke: " + qxtext::GbkToUtf8(m_speech)); return true;
            case 0x32:
                if (data.size() != 2)
                    return Refuse("a relay command of " + std::to_string(data.size()) + " bytes");
                m_relays[data[0]] = data[1] != 0;
                m_out.Note("relay " + std::to_string(data[0]) + (data[1] ? " on" : " off"));
                return true;
            case 0x33: out->assign(m_inputs, m_inputs + 4); return true;
            default: {
                char c[8];
                snprintf(c, sizeof c, "0x%02X", cmd);
                return Refuse(std::string("the unknown command ") + c);
            }
        }
    }

    // A message: its result byte.
    uint8_t Message(const std::string& number, const std::string& text) {
        if (number.empty()) {
            m_out.Note("refused a message without a number");
            return 1;
        }
        if (m_gsm != 0) {
            m_out.Note("refused a message to " + qxtext::GbkToUtf8(number) + ": GSM down");
            return 2;
        }
        m_out.Message(qxtext::GbkToUtf8(number), qxtext::GbkToUtf8(text), 1);
        return 0;
    }

    uint8_t m_gsm = 0;
    uint8_t m_line = 0;
    double m_busyUntil = 0;
    int m_callSecs = 20;
    uint8_t m_signal = 20;
    uint8_t m_id[4] = {0x51, 0x30, 0x00, 0x01};
    uint8_t m_inputs[4] = {0, 0, 0, 0};
    std::string m_speech, m_snapshot;
    Bytes m_picture;
    std::map<int, bool> m_relays;
};

}  // namespace

std::unique_ptr<Device> CreateAlarmUnit(const DeviceConf& conf, std::string* err) {
    return CreateNotifier<AlarmUnit>(conf, err);
}

}  // namespace qxsim
