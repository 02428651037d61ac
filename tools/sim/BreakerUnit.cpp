// A breaker-state unit (kind "breakers"): a Modbus RTU slave that answers a
// read of input registers (function 4) with one byte per register instead of
// two, as the six-way breaker monitors of the power distribution do:
//   01 04 00 00 00 06 CRC  ->  01 04 06 b1 b2 b3 b4 b5 b6 CRC
// (the byte count is the number of registers; each byte the low byte of its
// register: 0 closed, anything else open).  Everything else is the RTU
// slave's (ModbusSlave.h): holding registers, coils, ranges, faults.
//
// Keys, besides the slave's: "breaker:N" (N 1 to 6) = open | closed | 0..255,
// which is input register N-1; `get` answers "open" or "closed" (and the
// byte when it is neither 0 nor 1).  Breakers never set are closed.
#include "sim/ModbusSlave.h"
#include "textkit/TextKit.h"

#include <sstream>

namespace qxsim {

namespace {

using qxtext::Lower;
using qxtext::ParseLong;
using qxtext::Trim;

const int SHOWN = 6;  // the monitor's breakers (Describe lists them all)

class BreakerUnit : public ModbusSlave {
public:
    explicit BreakerUnit(int unit) : ModbusSlave(unit) {}

    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err) {
        return CreateAs<BreakerUnit>(conf, err);
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        if (!ModbusSlave::Handle(req, reply)) return false;
        BytePerRegister(req, reply);
        return true;
    }

    bool GetText(const std::string& key, std::string* value) const override {
        std::string regKey = key, any = "0";
        if (!IsBreakerKey(key)) return ModbusSlave::GetText(key, value);
        if (!value || !MapKey(&regKey, &any, nullptr)) return false;
        if (!ModbusSlave::GetText(regKey, value)) return false;
        long v = 0;
        if (ParseLong(*value, &v)) *value = StateText(v);
        return true;
    }

    const char* Kind() const override { return "breakers"; }

    std::string Describe() const override {
        std::ostringstream os;
        os << ModbusSlave::Describe() << " breakers";
        for (int i = 0; i < SHOWN; ++i) {
            long v = 0;
            Get("ir:" + std::to_string(i), &v);
            os << ' ' << (i + 1) << '=' << StateText(v);
        }
        return os.str();
    }

protected:
    bool MapKey(std::string* key, std::string* value, std::string* err) const override {
        if (!IsBreakerKey(*key)) return true;
        long n = 0;
        if (!ParseLong(key->substr(key->find(':') + 1), &n) || n < 1 || n > SHOWN) {
            if (err)
                *err = "unknown key '" + *key + "' (breaker:N, the monitor has breakers 1 to " +
                       std::to_string(SHOWN) + ")";
            return false;
        }
        const std::string v = Lower(Trim(*value));
        long byte = -1;
        if (v == "open")
            byte = 1;
        else if (v == "closed")
            byte = 0;
        else if (!ParseLong(v, &byte) || byte < 0 || byte > 255)
            byte = -1;
        if (byte < 0) {
            if (err) *err = *key + ": bad value '" + *value + "' (open, closed or 0..255)";
            return false;
        }
        *key = "ir:" + std::to_string(n - 1);
        *value = std::to_string(byte);
        return true;
    }

private:
    static bool IsBreakerKey(const std::string& key) {
        return Lower(Trim(key)).compare(0, 8, "breaker:") == 0;
    }
    // What the unit reports: the register's low byte.
    static std::string StateText(long v) {
        const long b = v & 0xFF;
        if (b == 0) return "closed";
        if (b == 1) return "open";
        return "open (" + std::to_string(b) + ")";
    }
};

}  // namespace

void BytePerRegister(const Bytes& req, Bytes& reply) {
    // A good read of input registers: the data as one byte per register.
    if (req.size() != 8 || req[1] != 4 || reply.size() < 5 || reply[1] != 4) return;
    const size_t count = reply[2] / 2u;
    if (reply.size() != 5 + 2 * count) return;
    Bytes bytes = {reply[0], reply[1], static_cast<uint8_t>(count)};
    for (size_t i = 0; i < count; ++i) bytes.push_back(reply[3 + 2 * i + 1]);
    AppendCrc(bytes);
    reply.swap(bytes);
}

std::unique_ptr<Device> CreateBreakerUnit(const DeviceConf& conf, std::string* err) {
    return BreakerUnit::Create(conf, err);
}

}  // namespace qxsim
