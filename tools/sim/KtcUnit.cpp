// The KTC air-conditioner controller (kind "ktc") as the room's temperature
// and humidity source: a Modbus RTU slave whose holding registers 0 and 1
// are the humidity and the temperature in tenths:
//   01 03 00 00 00 02 CRC  ->  01 03 04 <humidity> <temperature> CRC
// Keys, besides the slave's: "humidity" (percent) and "temperature"
// (degrees), decimals with one place and an optional drift ("25.3~0.5");
// they are holding registers 0 and 1, and `get` shows them as decimals.
#include "sim/ModbusSlave.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

using qxtext::FixedText;
using qxtext::Lower;
using qxtext::ParseFixed;
using qxtext::Trim;

struct Named {
    const char* key;
    const char* reg;
};
const Named kNamed[] = {{"humidity", "hr:0"}, {"temperature", "hr:1"}};

const char* RegOf(const std::string& key) {
    const std::string k = Lower(Trim(key));
    for (const Named& n : kNamed)
        if (k == n.key) return n.reg;
    return nullptr;
}

class KtcUnit : public ModbusSlave {
public:
    explicit KtcUnit(int unit) : ModbusSlave(unit) {}

    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err) {
        return CreateAs<KtcUnit>(conf, err);
    }

    const char* Kind() const override { return "ktc"; }

    bool GetText(const std::string& key, std::string* value) const override {
        const char* reg = RegOf(key);
        if (!reg) return ModbusSlave::GetText(key, value);
        long v = 0;
        if (!value || !ModbusSlave::Get(reg, &v)) return false;
        *value = FixedText(v, 1);
        return true;
    }

    std::string Describe() const override {
        std::string t, h;
        GetText("temperature", &t);
        GetText("humidity", &h);
        return ModbusSlave::Describe() + " temperature " + t + " humidity " + h;
    }

protected:
    bool MapKey(std::string* key, std::string* value, std::string* err) const override {
        const char* reg = RegOf(*key);
        if (!reg) return true;
        const std::string v = Trim(*value);
        const size_t tilde = v.find('~');
        long n = 0, drift = 0;
        const bool ok = ParseFixed(v.substr(0, tilde), 1, &n) && n >= 0 && n <= 65535 &&
                        (tilde == std::string::npos ||
                         (ParseFixed(v.substr(tilde + 1), 1, &drift) && drift >= 0));
        if (!ok) {
            if (err)
                *err = *key + ": bad value '" + *value + "' (a decimal such as 25.3 or 25.3~0.5)";
            return false;
        }
        *key = reg;
        *value =
            std::to_string(n) + (tilde == std::string::npos ? "" : "~" + std::to_string(drift));
        return true;
    }
};

}  // namespace

std::unique_ptr<Device> CreateKtcUnit(const DeviceConf& conf, std::string* err) {
    return KtcUnit::Create(conf, err);
}

}  // namespace qxsim
