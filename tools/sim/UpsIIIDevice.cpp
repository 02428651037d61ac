// The UPS-III's binary frames (kind "ups-iii"): every frame is
//   EA L L EA  unit cmd payload  sum  16
// with L the count of unit, command and payload bytes (given twice) and the
// sum the low byte of the sum of those L bytes.  The device answers the
// commands it has an answer for with its unit, the command and the payload.
//
// Keys (INI, and `set` at run time):
//   unit = N            the unit address (1..255)
//   cmd.HH = HEX BYTES  the payload answered to command 0xHH ("cmd.81 = 98 08 A2 08 ...");
//                       empty: the command gets no answer
//   and the UPS's keys (UpsModel.h): its state and battery
// A frame with a wrong length pair, end byte or sum gets no answer, as on
// the wire.
//
// The payloads are the UPS's image on line; its state shows in them (byte
// numbers of the payload, words least significant byte first):
//   0x81  words 0, 2, 4   the input voltages (tenths of a volt): 0 while
//                         the mains is out
//         word 30         the battery voltage (tenths): the model's while
//                         the battery carries the load
//         byte 44         the alarm bits, added to the image's: bit 0 mains
//                         failure, 1 battery low, 2 UPS failed, 3 battery
//                         test (the library reads any of the low six as the
//                         mains abnormal)
//   0x86  byte 16         the battery charge (%), the model's
// The image gives the battery's starting values where the keys do not:
// the charge (0x86 byte 16), the nominal voltage (0x81 word 32, volts) and
// the float voltage (word 30 on line).
#include "sim/UpsModel.h"
#include "textkit/TextKit.h"

#include <cmath>

#include <map>
#include <sstream>

namespace qxsim {

namespace {

const uint8_t kStart = 0xEA, kEnd = 0x16;

uint8_t Sum(const uint8_t* d, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += d[i];
    return static_cast<uint8_t>(s & 0xFF);
}

bool HexBytes(const std::string& text, Bytes* out) {
    out->clear();
    for (const std::string& w : qxtext::Words(text)) {
        long v;
        if (w.size() != 2 || !qxtext::ParseLong("0x" + w, &v)) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

class UpsIIIDevice : public UpsDevice {
public:
    explicit UpsIIIDevice(int unit) : m_unit(unit) {}

    FrameCut Cut(const uint8_t* d, size_t len) const override {
        if (len < 1) return FrameCut::WaitMore();
        if (d[0] != kStart) return FrameCut::AtGap();  // noise: the gap ends it
        if (len < 4) return FrameCut::WaitMore();
        if (d[1] != d[2] || d[3] != kStart) return FrameCut::AtGap();
        const size_t whole = 4u + d[1] + 2u;
        return len >= whole ? FrameCut::At(whole) : FrameCut::WaitMore();
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        if (req.size() < 8 || req[0] != kStart || req[1] != req[2] || req[3] != kStart)
            return false;
        const size_t n = req[1];
        if (n < 2 || req.size() != 4 + n + 2 || req.back() != kEnd ||
            req[4 + n] != Sum(&req[4], n) || req[4] != m_unit)
            return false;
        const UpsReading r = m_ups.Read();
        if (r.off) return false;
        Bytes payload;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            auto it = m_answers.find(req[5]);
            if (it == m_answers.end() || it->second.empty() || it->second.size() > 253)
                return false;
            payload = it->second;
        }
        Overlay(req[5], r, &payload);
        const size_t l = 2 + payload.size();
        reply = {kStart, static_cast<uint8_t>(l),      static_cast<uint8_t>(l),
                 kStart, static_cast<uint8_t>(m_unit), req[5]};
        reply.insert(reply.end(), payload.begin(), payload.end());
        reply.push_back(Sum(&reply[4], l));
        reply.push_back(kEnd);
        return true;
    }

    int UnitOf(const Bytes& frame) const override { return frame.size() > 4 ? frame[4] : -1; }
    const char* Kind() const override { return "ups-iii"; }
    int Unit() const override { return m_unit; }

    std::string Describe() const override {
        const std::string state = m_ups.Describe();
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " ups-iii unit " << m_unit << ' ' << state;
        for (const auto& kv : m_answers) {
            char cmd[8];
            snprintf(cmd, sizeof cmd, "%02X", kv.first);
            os << " cmd." << cmd << "=" << kv.second.size() << " bytes";
        }
        return os.str();
    }

    // The image's battery values for the keys the section did not give.
    void BatteryFromImage(const DeviceConf& conf) {
        Bytes a81, a86;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            if (m_answers.count(0x81)) a81 = m_answers.at(0x81);
            if (m_answers.count(0x86)) a86 = m_answers.at(0x86);
        }
        auto word = [](const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); };
        std::string e;
        if (!conf.Find("charge") && a86.size() > 16 && a86[16] <= 100)
            m_ups.SetKey("charge", std::to_string(a86[16]), &e);
        if (!conf.Find("battery") && a81.size() > 33 && word(a81, 32) >= 2) {
            const int nominal = word(a81, 32);
            m_ups.SetKey("battery", std::to_string(nominal), &e);
            const int cells = std::max(1, nominal / 2);
            if (!conf.Find("float") && word(a81, 30) > 0)
                m_ups.SetKey("float", UpsFormat("%.4f", word(a81, 30) / 10.0 / cells), &e);
        }
    }

protected:
    bool SetOwn(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        long cmd;
        if (k.compare(0, 4, "cmd.") != 0 || k.size() != 6 ||
            !qxtext::ParseLong("0x" + k.substr(4), &cmd))
            return false;
        Bytes payload;
        if (!HexBytes(value, &payload) || payload.size() > 253) {
            if (err) *err = key + ": expected up to 253 hex bytes ('98 08 A2 08 ...')";
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mu);
        m_answers[static_cast<uint8_t>(cmd)] = payload;
        return true;
    }

    bool GetOwn(const std::string& key, std::string* value) const override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        long cmd;
        if (k.compare(0, 4, "cmd.") != 0 || k.size() != 6 ||
            !qxtext::ParseLong("0x" + k.substr(4), &cmd))
            return false;
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_answers.find(static_cast<uint8_t>(cmd));
        *value = it == m_answers.end() ? std::string()
                                       : qxtext::HexBytes(it->second.data(), it->second.size());
        return true;
    }

    const char* OwnKeys() const override { return "cmd.HH"; }

private:
    // The UPS's state in a payload of command `cmd`.
    static void Overlay(uint8_t cmd, const UpsReading& r, Bytes* p) {
        auto setWord = [p](size_t at, double v) {
            if (p->size() < at + 2) return;
            const int w = std::max(0, std::min(0xFFFF, static_cast<int>(std::lround(v))));
            (*p)[at] = static_cast<uint8_t>(w & 0xFF);
            (*p)[at + 1] = static_cast<uint8_t>(w >> 8);
        };
        if (cmd == 0x81) {
            if (r.mainsFailed)
                for (size_t at : {size_t(0), size_t(2), size_t(4)}) setWord(at, 0);
            if (r.onBattery) setWord(30, r.batteryVolts * 10.0);
            if (p->size() > 44)
                (*p)[44] = static_cast<uint8_t>((*p)[44] | (r.mainsFailed ? 0x01 : 0) |
                                                (r.batteryLow ? 0x02 : 0) | (r.failed ? 0x04 : 0) |
                                                (r.testing ? 0x08 : 0));
        } else if (cmd == 0x86 && p->size() > 16) {
            (*p)[16] = static_cast<uint8_t>(std::lround(r.charge));
        }
    }

    int m_unit;
    mutable std::mutex m_mu;
    std::map<uint8_t, Bytes> m_answers;
};

}  // namespace

std::unique_ptr<Device> CreateUpsIIIDevice(const DeviceConf& conf, std::string* err) {
    int unit = 0;
    if (!conf.Unit(&unit, err)) return nullptr;
    auto dev = std::make_unique<UpsIIIDevice>(unit);
    UpsIIIDevice* raw = dev.get();
    std::unique_ptr<Device> loaded = LoadUps(std::move(dev), conf, err);
    if (loaded) raw->BatteryFromImage(conf);
    return loaded;
}

}  // namespace qxsim
