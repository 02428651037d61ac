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
// A frame with a wrong length pair, end byte or sum gets no answer, as on
// the wire.
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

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

class UpsIIIDevice : public Device {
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
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_answers.find(req[5]);
        if (it == m_answers.end() || it->second.empty() || it->second.size() > 253) return false;
        const size_t l = 2 + it->second.size();
        reply = {kStart, static_cast<uint8_t>(l),      static_cast<uint8_t>(l),
                 kStart, static_cast<uint8_t>(m_unit), req[5]};
        reply.insert(reply.end(), it->second.begin(), it->second.end());
        reply.push_back(Sum(&reply[4], l));
        reply.push_back(kEnd);
        return true;
    }

    int UnitOf(const Bytes& frame) const override { return frame.size() > 4 ? frame[4] : -1; }
    const char* Kind() const override { return "ups-iii"; }
    int Unit() const override { return m_unit; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " ups-iii unit " << m_unit;
        for (const auto& kv : m_answers) {
            char cmd[8];
            snprintf(cmd, sizeof cmd, "%02X", kv.first);
            os << " cmd." << cmd << "=" << kv.second.size() << " bytes";
        }
        return os.str();
    }

    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        long cmd;
        if (k.compare(0, 4, "cmd.") != 0 || k.size() != 6 ||
            !qxtext::ParseLong("0x" + k.substr(4), &cmd)) {
            if (err) *err = "unknown key '" + key + "' (cmd.HH = HEX BYTES)";
            return false;
        }
        Bytes payload;
        if (!HexBytes(value, &payload) || payload.size() > 253) {
            if (err) *err = key + ": expected up to 253 hex bytes ('98 08 A2 08 ...')";
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mu);
        m_answers[static_cast<uint8_t>(cmd)] = payload;
        return true;
    }

    bool GetText(const std::string& key, std::string* value) const override {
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

private:
    int m_unit;
    mutable std::mutex m_mu;
    std::map<uint8_t, Bytes> m_answers;
};

}  // namespace

std::unique_ptr<Device> CreateUpsIIIDevice(const DeviceConf& conf, std::string* err) {
    int unit = 0;
    if (!conf.Unit(&unit, err)) return nullptr;
    auto dev = std::make_unique<UpsIIIDevice>(unit);
    for (const ConfKey& kv : conf.keys) {
        const std::string k = qxtext::Lower(kv.key);
        if (k == "unit") continue;
        std::string e;
        if (!dev->SetText(kv.key, kv.value, &e)) {
            if (err) *err = conf.Where(kv.line) + e;
            return nullptr;
        }
    }
    return dev;
}

}  // namespace qxsim
