// The digital-I/O units on the RS-485 bus, Modbus RTU slaves with their own
// answers (ModbusSlave.h for everything else: registers, ranges, faults):
//
// kind "fd220": the FD220 switch output.  One output, read as coil 0
// (function 1); a write of coil 500 (function 5, the unit's control coil)
// or of coil 0 switches it (0xFF00 on, 0x0000 off) and is echoed.  Key
// "output = on|off".
//
// kind "pd220-6": the PD220-6 I/O unit.  Twelve points read with function 4
// from register 0, one byte per register: inputs 1-6 (220 V present), 7-10
// (dry contacts closed), outputs 1-2.  An output is switched with the
// unit's function 8 (unit, 8, register 64 or 65, count 1, value high byte
// first, CRC; no byte count): 0 off, anything else on; the frame is echoed.
// Keys "in:N = on|off" (1-10) and "out:N = on|off" (1-2).
#include "sim/ModbusSlave.h"
#include "textkit/TextKit.h"

#include <sstream>

namespace qxsim {

namespace {

using qxtext::Lower;
using qxtext::ParseLong;
using qxtext::Trim;

uint16_t Word16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// "on" / "off" (1 / 0, true / false) as a register value; false for another word.
bool OnOff(const std::string& text, std::string* value) {
    const std::string v = Lower(Trim(text));
    if (v == "on" || v == "1" || v == "true")
        *value = "1";
    else if (v == "off" || v == "0" || v == "false")
        *value = "0";
    else
        return false;
    return true;
}

const char* OnOffText(long v) {
    return v ? "on" : "off";
}

// "in:3" -> 3 when the key is `prefix` and a number within 1..most.
bool NumberedKey(const std::string& key, const char* prefix, long most, long* n) {
    const std::string k = Lower(Trim(key)), p = prefix;
    return k.compare(0, p.size(), p) == 0 && ParseLong(k.substr(p.size()), n) && *n >= 1 &&
           *n <= most;
}

// ---------------------------------------------------------------- FD220

class Fd220Unit : public ModbusSlave {
public:
    explicit Fd220Unit(int unit) : ModbusSlave(unit) {}

    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err) {
        return CreateAs<Fd220Unit>(conf, err);
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        // The control coil is the output itself.
        if (req.size() == 8 && req[1] == 5 && Word16(req, 2) == kControlCoil) {
            Bytes asOutput = req;
            asOutput[2] = asOutput[3] = 0;
            asOutput.resize(6);
            AppendCrc(asOutput);
            if (!ModbusSlave::Handle(asOutput, reply)) return false;
            if (reply == asOutput) reply = req;  // the echo of what was asked
            return true;
        }
        return ModbusSlave::Handle(req, reply);
    }

    bool GetText(const std::string& key, std::string* value) const override {
        if (Lower(Trim(key)) != "output") return ModbusSlave::GetText(key, value);
        long v = 0;
        if (!value || !Get("coil:0", &v)) return false;
        *value = OnOffText(v);
        return true;
    }

    const char* Kind() const override { return "fd220"; }

    std::string Describe() const override {
        long v = 0;
        Get("coil:0", &v);
        return ModbusSlave::Describe() + " output " + OnOffText(v);
    }

protected:
    bool MapKey(std::string* key, std::string* value, std::string* err) const override {
        if (Lower(Trim(*key)) != "output") return true;
        if (!OnOff(*value, value)) {
            if (err) *err = "output: bad value '" + *value + "' (on or off)";
            return false;
        }
        *key = "coil:0";
        return true;
    }

private:
    static const uint16_t kControlCoil = 500;
};

// ---------------------------------------------------------------- PD220-6

class Pd2206Unit : public ModbusSlave {
public:
    enum { kInputs = 10, kOutputs = 2, kFirstOutputReg = 64 };

    explicit Pd2206Unit(int unit) : ModbusSlave(unit) {}

    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err) {
        return CreateAs<Pd2206Unit>(conf, err);
    }

    FrameCut Cut(const uint8_t* data, size_t len) const override {
        // The output write: ten bytes whose CRC checks.
        if (len >= 2 && data[1] == kWriteOutput) {
            if (len >= kWriteLength && CrcOk(data, kWriteLength)) return FrameCut::At(kWriteLength);
            return FrameCut::AtGap();
        }
        return ModbusSlave::Cut(data, len);
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        if (req.size() >= 2 && req[1] == kWriteOutput) return WriteOutput(req, reply);
        if (!ModbusSlave::Handle(req, reply)) return false;
        BytePerRegister(req, reply);
        return true;
    }

    bool GetText(const std::string& key, std::string* value) const override {
        std::string regKey = key, any = "0";
        if (!IsInput(key) && !IsOutput(key)) return ModbusSlave::GetText(key, value);
        long v = 0;
        if (!value || !MapKey(&regKey, &any, nullptr) || !Get(regKey, &v)) return false;
        *value = OnOffText(v);
        return true;
    }

    const char* Kind() const override { return "pd220-6"; }

    std::string Describe() const override {
        std::ostringstream os;
        os << ModbusSlave::Describe() << " in";
        long v = 0;
        for (int i = 0; i < kInputs; ++i) {
            Get("ir:" + std::to_string(i), &v);
            os << ' ' << (i + 1) << '=' << OnOffText(v);
        }
        os << " out";
        for (int i = 0; i < kOutputs; ++i) {
            Get("ir:" + std::to_string(kInputs + i), &v);
            os << ' ' << (i + 1) << '=' << OnOffText(v);
        }
        return os.str();
    }

protected:
    bool MapKey(std::string* key, std::string* value, std::string* err) const override {
        long n = 0;
        const bool input = NumberedKey(*key, "in:", kInputs, &n);
        if (!input && !NumberedKey(*key, "out:", kOutputs, &n)) {
            if (IsInput(*key) || IsOutput(*key)) {
                if (err) *err = "unknown key '" + *key + "' (in:1 .. in:10, out:1, out:2)";
                return false;
            }
            return true;
        }
        if (!OnOff(*value, value)) {
            if (err) *err = *key + ": bad value '" + *value + "' (on or off)";
            return false;
        }
        *key = "ir:" + std::to_string(input ? n - 1 : kInputs + n - 1);
        return true;
    }

private:
    static const uint8_t kWriteOutput = 8;
    static const size_t kWriteLength = 10;

    static bool IsInput(const std::string& key) {
        return Lower(Trim(key)).compare(0, 3, "in:") == 0;
    }
    static bool IsOutput(const std::string& key) {
        return Lower(Trim(key)).compare(0, 4, "out:") == 0;
    }

    bool WriteOutput(const Bytes& req, Bytes& reply) {
        reply.clear();
        if (req.size() != kWriteLength || req[0] != Unit() || !CrcOk(req.data(), req.size()))
            return false;
        const unsigned reg = Word16(req, 2);
        if (Word16(req, 4) != 1 || reg < kFirstOutputReg || reg >= kFirstOutputReg + kOutputs) {
            Exception(req, EX_ADDRESS, reply);  // no such output
            return true;
        }
        Set("ir:" + std::to_string(kInputs + reg - kFirstOutputReg), Word16(req, 6) ? 1 : 0);
        reply = req;
        return true;
    }
};

}  // namespace

std::unique_ptr<Device> CreateFd220Unit(const DeviceConf& conf, std::string* err) {
    return Fd220Unit::Create(conf, err);
}

std::unique_ptr<Device> CreatePd2206Unit(const DeviceConf& conf, std::string* err) {
    return Pd2206Unit::Create(conf, err);
}

}  // namespace qxsim
