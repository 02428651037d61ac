// The two-unit air-conditioner controller (kind "aircon"): a Modbus RTU
// style slave with a fixed byte map and write frames of its own.
//
//   01 04 00 00 00 3C CRC  ->  01 04 34 <52 bytes> CRC
//     (bytes 3..54 of the reply: per unit, 24 bytes apart, the supply and
//     return air in hundredths of a degree, least significant byte first,
//     the set temperature and its upper and lower limits in degrees, a
//     spare byte, the current in hundredths of an ampere, two spare bytes,
//     the current's upper limit (one byte) and lower limit (two bytes), the
//     state (0 off, 1 cooling, 2 heating) and the exception code; then
//     inputs 1 and 2 and outputs 1 and 2 at bytes 51..54)
//   01 09 00 40 00 01 CRC  ->  01 09 01 <status byte> CRC
//   write frames: unit, function, register, the number of data bytes (two
//   bytes), the data bytes, CRC; answered with the frame itself:
//     register 42, three bytes: the unit (1 or 2), its set temperature in
//       degrees (0 keeps it), its mode (0 off, 1 cooling, 2 heating)
//     register 64 / 65 (function 8, one byte): unit 1 / 2 off (0) or on (it
//       resumes its last mode, cooling when it had none)
//     register 66 / 67 (function 8, one byte): output 1 / 2 open (0) or
//       closed
//   anything else of the controller's frames gets exception 02 (a register
//   it does not have) or 03 (a value it does not take); a frame with a bad
//   CRC gets no answer.  A unit that is off draws no current.
//
// Keys (INI, and `set`/`get` at run time; U is the unit, 1 or 2):
//   unit = N                   the controller's bus address
//   supply:U, return:U         air temperatures in degrees ("23.50")
//   setpoint:U, high:U, low:U  set temperature and its limits (degrees, 0..255)
//   current:U                  the running current in amperes (0 .. 2.55)
//   current.high:U             its upper limit (0..255), current.low:U its
//                              lower limit (0..65535), as the controller has them
//   state:U                    off | cooling | heating (or 0..255 as it reports)
//   exception:U                the exception code (0..255)
//   di:N, do:N                 inputs and outputs 1 and 2: open | closed
//   status                     the status byte of function 9 (0..255)
#include "sim/ModbusSlave.h"
#include "textkit/TextKit.h"

#include <sstream>

namespace qxsim {

namespace {

using qxtext::FixedText;
using qxtext::Lower;
using qxtext::ParseFixed;
using qxtext::ParseLong;
using qxtext::Trim;

const uint8_t kBlockFunc = 4, kStatusFunc = 9, kByteFunc = 8;
const uint16_t kStatusReg = 64, kValueReg = 42;
const size_t kBlockBytes = 52;  // reply bytes 3..54
const size_t kUnitStride = 24;
const size_t kMostData = 4;  // data bytes of a write frame

const char* const kStates[] = {"off", "cooling", "heating"};

struct AcUnit {
    long supply = 2350, ret = 2610;  // hundredths of a degree
    long setpoint = 24, high = 30, low = 16;
    long current = 120;  // hundredths of an ampere while running
    long currentHigh = 200, currentLow = 50;
    long state = 1;     // 0 off, 1 cooling, 2 heating, or what it reports
    long lastMode = 1;  // what "on" resumes
    long exception = 0;
};

class AirconUnit : public ModbusSlave {
public:
    explicit AirconUnit(int unit) : ModbusSlave(unit) {
        m_units[1].state = m_units[1].lastMode = 0;
        m_units[1].supply = 2450;
        m_units[1].ret = 2700;
        m_units[1].setpoint = 25;
    }

    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err) {
        return CreateAs<AirconUnit>(conf, err);
    }

    FrameCut Cut(const uint8_t* d, size_t len) const override {
        if (len < 2) return FrameCut::AtGap();
        size_t whole = 8;
        if (d[1] != kBlockFunc && d[1] != kStatusFunc) {
            if (len < 6) return FrameCut::AtGap();
            const size_t n = static_cast<size_t>((d[4] << 8) | d[5]);
            if (n > kMostData) return FrameCut::AtGap();
            whole = 8 + n;
        }
        return len >= whole && CrcOk(d, whole) ? FrameCut::At(whole) : FrameCut::AtGap();
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        if (req.size() < 8 || req[0] != Unit() || !CrcOk(req.data(), req.size())) return false;
        const uint8_t fn = req[1];
        const unsigned reg = static_cast<unsigned>((req[2] << 8) | req[3]);
        std::lock_guard<std::mutex> lock(m_mu);
        if (fn == kBlockFunc) {
            if (req.size() != 8 || reg != 0) return Refuse(req, EX_ADDRESS, reply);
            Block(reply);
            return true;
        }
        if (fn == kStatusFunc) {
            if (req.size() != 8 || reg != kStatusReg) return Refuse(req, EX_ADDRESS, reply);
            reply = {req[0], fn, 1, static_cast<uint8_t>(m_status)};
            AppendCrc(reply);
            return true;
        }
        const uint8_t* data = &req[6];
        const size_t n = req.size() - 8;
        if (reg == kValueReg) {
            if (n != 3) return Refuse(req, EX_VALUE, reply);
            if ((data[0] != 1 && data[0] != 2) || data[2] > 2) return Refuse(req, EX_VALUE, reply);
            AcUnit& u = m_units[data[0] - 1];
            if (data[1]) u.setpoint = data[1];
            Switch(u, data[2]);
        } else if (fn == kByteFunc && reg >= kStatusReg && reg <= kStatusReg + 3) {
            if (n != 1) return Refuse(req, EX_VALUE, reply);
            const unsigned k = reg - kStatusReg;
            if (k < 2)
                Switch(m_units[k], data[0] ? (m_units[k].lastMode ? m_units[k].lastMode : 1) : 0);
            else
                m_do[k - 2] = data[0] ? 1 : 0;
        } else {
            return Refuse(req, EX_ADDRESS, reply);
        }
        reply = req;  // the frame acknowledged as it came
        return true;
    }

    const char* Kind() const override { return "aircon"; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " aircon unit " << Unit();
        for (int i = 0; i < 2; ++i) {
            const AcUnit& u = m_units[i];
            os << " | " << (i + 1) << ' ' << StateText(u.state) << " set " << u.setpoint
               << " supply " << FixedText(u.supply, 2) << " return " << FixedText(u.ret, 2);
        }
        os << " | di " << m_di[0] << ' ' << m_di[1] << " do " << m_do[0] << ' ' << m_do[1];
        return os.str();
    }

    bool Set(const std::string& key, long value) override {
        return SetText(key, std::to_string(value), nullptr);
    }

    bool Get(const std::string& key, long* value) const override {
        std::lock_guard<std::mutex> lock(m_mu);
        const long* v = Field(key);
        if (!v || !value) return false;
        *value = *v;
        return true;
    }

    bool SetText(const std::string& key, const std::string& text, std::string* err) override {
        std::lock_guard<std::mutex> lock(m_mu);
        long* v = Field(key);
        if (!v) {
            if (err) *err = "unknown key '" + key + "'";
            return false;
        }
        const std::string k = Lower(Trim(key));
        const std::string t = Lower(Trim(text));
        long n = 0;
        bool ok;
        long most = 255;
        if (Is(k, "supply") || Is(k, "return")) {
            ok = ParseFixed(t, 2, &n) && n >= 0;
            most = 65535;
        } else if (Is(k, "current")) {
            ok = ParseFixed(t, 2, &n) && n >= 0;
        } else if (Is(k, "state")) {
            ok = StateValue(t, &n);
        } else if (Is(k, "di") || Is(k, "do")) {
            ok = t == "open" || t == "closed" || (ParseLong(t, &n) && n >= 0);
            if (t == "closed") n = 1;
        } else {
            ok = ParseLong(t, &n) && n >= 0;
            if (Is(k, "current.low")) most = 65535;
        }
        if (!ok || n > most) {
            if (err) *err = key + ": bad value '" + text + "'";
            return false;
        }
        *v = n;
        for (AcUnit& u : m_units)
            if (&u.state == v && n >= 1 && n <= 2) u.lastMode = n;
        return true;
    }

    bool GetText(const std::string& key, std::string* value) const override {
        std::lock_guard<std::mutex> lock(m_mu);
        const long* v = Field(key);
        if (!v || !value) return false;
        const std::string k = Lower(Trim(key));
        if (Is(k, "supply") || Is(k, "return") || Is(k, "current"))
            *value = FixedText(*v, 2);
        else if (Is(k, "state"))
            *value = StateText(*v);
        else if (Is(k, "di") || Is(k, "do"))
            *value = *v ? "closed" : "open";
        else
            *value = std::to_string(*v);
        return true;
    }

private:
    // "supply:1" is key "supply" of unit 1.
    static bool Is(const std::string& key, const char* name) {
        const std::string n = name;
        return key.compare(0, n.size() + 1, n + ":") == 0;
    }
    static std::string StateText(long st) {
        return st >= 0 && st <= 2 ? kStates[st] : std::to_string(st);
    }
    static bool StateValue(const std::string& t, long* n) {
        for (long i = 0; i <= 2; ++i) {
            if (t == kStates[i]) {
                *n = i;
                return true;
            }
        }
        return ParseLong(t, n) && *n >= 0;
    }

    // The value a key names; null for none.
    long* Field(const std::string& keyText) {
        const std::string key = Lower(Trim(keyText));
        if (key == "status") return &m_status;
        const size_t colon = key.find(':');
        long u = 0;
        if (colon == std::string::npos || !ParseLong(key.substr(colon + 1), &u) || u < 1 || u > 2)
            return nullptr;
        const std::string name = key.substr(0, colon);
        AcUnit& x = m_units[u - 1];
        if (name == "di") return &m_di[u - 1];
        if (name == "do") return &m_do[u - 1];
        if (name == "supply") return &x.supply;
        if (name == "return") return &x.ret;
        if (name == "setpoint") return &x.setpoint;
        if (name == "high") return &x.high;
        if (name == "low") return &x.low;
        if (name == "current") return &x.current;
        if (name == "current.high") return &x.currentHigh;
        if (name == "current.low") return &x.currentLow;
        if (name == "state") return &x.state;
        if (name == "exception") return &x.exception;
        return nullptr;
    }
    const long* Field(const std::string& key) const {
        return const_cast<AirconUnit*>(this)->Field(key);
    }

    static void Switch(AcUnit& u, long mode) {
        if (mode >= 1 && mode <= 2) u.lastMode = mode;
        u.state = mode;
    }

    void Block(Bytes& reply) const {
        reply.assign(3 + kBlockBytes, 0);
        reply[0] = static_cast<uint8_t>(Unit());
        reply[1] = kBlockFunc;
        reply[2] = static_cast<uint8_t>(kBlockBytes);
        auto word = [&reply](size_t at, long v) {
            reply[at] = static_cast<uint8_t>(v & 0xFF);  // least significant byte first
            reply[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
        };
        for (size_t i = 0; i < 2; ++i) {
            const AcUnit& u = m_units[i];
            const size_t o = i * kUnitStride;
            word(3 + o, u.supply);
            word(5 + o, u.ret);
            reply[7 + o] = static_cast<uint8_t>(u.setpoint);
            reply[8 + o] = static_cast<uint8_t>(u.high);
            reply[9 + o] = static_cast<uint8_t>(u.low);
            reply[11 + o] = static_cast<uint8_t>(u.state == 0 ? 0 : u.current);
            reply[14 + o] = static_cast<uint8_t>(u.currentHigh);
            word(15 + o, u.currentLow);
            reply[17 + o] = static_cast<uint8_t>(u.state);
            reply[18 + o] = static_cast<uint8_t>(u.exception);
        }
        reply[51] = static_cast<uint8_t>(m_di[0]);
        reply[52] = static_cast<uint8_t>(m_di[1]);
        reply[53] = static_cast<uint8_t>(m_do[0]);
        reply[54] = static_cast<uint8_t>(m_do[1]);
        AppendCrc(reply);
    }

    mutable std::mutex m_mu;
    AcUnit m_units[2];
    long m_di[2] = {0, 0}, m_do[2] = {0, 0};
    long m_status = 0;
};

}  // namespace

std::unique_ptr<Device> CreateAirconUnit(const DeviceConf& conf, std::string* err) {
    return AirconUnit::Create(conf, err);
}

}  // namespace qxsim
