// An APC Smart-UPS (kind "ups-smart"): one character a question, without a
// terminator, each answered with one line ending in CR LF (the answer to
// "Y" starts smart mode: "SM").  Values as the UPS prints them:
//
//   Y "SM"            C temperature "036.4"    Q status, two hex digits
//   g nominal battery "024"                    B battery voltage "27.43"
//   f charge (%) "100.0"                       / load current (A) "012.3"
//   L input voltage "229.0"   M, N the highest and lowest input since the
//   question was last asked    O output voltage "229.0"
//   F output frequency "50.00"  P load (%) "025.0"  j runtime (min) "0045:"
//   V old firmware "GWD"   b firmware   ^A model   n serial number
//   a the protocol version, the alert characters and the questions the UPS
//     answers ("3.!$%+?=#|.\x01/BCFLMNOPQVWYabfgjn"), which a client reads
//     to know what it may ask
//   W a self-test: "OK", then about 10 seconds on battery
//   R leave smart mode: "BYE"
//   anything else: "NA"
//
// Status bits: 0x08 on line, 0x10 on battery (also during a self-test),
// 0x20 overloaded output, 0x40 battery low.  A Smart-UPS's status has no bit
// for a failure: a failed UPS shows as an overload, the load above 100 %
// (the overload it cannot carry).
//
// Keys besides the UPS's (UpsModel.h): current = A (the "/" answer at the
// configured load), model, serial, firmware.
#include "sim/UpsModel.h"
#include "textkit/TextKit.h"

#include <algorithm>
#include <cmath>

namespace qxsim {

namespace {

const char kQuestions[] = "\x01/BCFLMNOPQVWYabfgjn";

class UpsSmartDevice : public UpsDevice {
public:
    FrameCut Cut(const uint8_t* data, size_t len) const override {
        (void)data;
        return len == 0 ? FrameCut::WaitMore() : FrameCut::At(1);  // one character
    }

    bool Handle(const Bytes& request, Bytes& reply) override {
        reply.clear();
        if (request.size() != 1) return false;
        const UpsReading r = m_ups.Read();
        if (r.off) return false;
        const double load = r.failed ? std::max(r.load, 110.0) : r.load;
        std::lock_guard<std::mutex> lock(m_mu);
        // the extremes of the input since M and N were last asked
        m_high = std::isnan(m_high) ? r.input : std::max(m_high, r.input);
        m_low = std::isnan(m_low) ? r.input : std::min(m_low, r.input);
        std::string out;
        switch (request[0]) {
            case 'Y': out = "SM"; break;
            case 'C': out = UpsFormat("%05.1f", UpsTenths(r.temperature)); break;
            case 'Q': out = UpsFormat("%02X", Status(r)); break;
            case 'g':
                out = UpsFormat("%03d", static_cast<int>(std::lround(r.nominalBattery)));
                break;
            case 'B': out = UpsFormat("%05.2f", r.batteryVolts); break;
            case 'f': out = UpsFormat("%05.1f", UpsTenths(r.charge)); break;
            case '/': {
                const double amps = r.load > 0 ? m_current * load / r.load : 0;
                out = UpsFormat("%05.1f", UpsTenths(amps));
                break;
            }
            case 'L': out = UpsFormat("%05.1f", UpsTenths(r.input)); break;
            case 'M':
                out = UpsFormat("%05.1f", UpsTenths(m_high));
                m_high = r.input;
                break;
            case 'N':
                out = UpsFormat("%05.1f", UpsTenths(m_low));
                m_low = r.input;
                break;
            case 'O': out = UpsFormat("%05.1f", UpsTenths(r.output)); break;
            case 'F': out = UpsFormat("%05.2f", r.outputFrequency); break;
            case 'P': out = UpsFormat("%05.1f", UpsTenths(load)); break;
            case 'j': out = UpsFormat("%04d:", UpsMinutes(r.runtime)); break;
            case 'V': out = "GWD"; break;
            case 'b': out = m_firmware; break;
            case 0x01: out = m_model; break;
            case 'n': out = m_serial; break;
            case 'a': out = std::string("3.!$%+?=#|.") + kQuestions; break;
            case 'W': out = m_ups.StartTest(10) ? "OK" : "NO"; break;
            case 'R': out = "BYE"; break;
            default: out = "NA"; break;
        }
        out += "\r\n";
        reply.assign(out.begin(), out.end());
        return true;
    }

    const char* Kind() const override { return "ups-smart"; }
    int Unit() const override { return -1; }
    std::string Describe() const override { return Name() + " ups-smart " + m_ups.Describe(); }

protected:
    bool SetOwn(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        const std::string v = qxtext::Trim(value);
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "current") {
            char* end = nullptr;
            const double a = std::strtod(v.c_str(), &end);
            if (v.empty() || !end || *end != '\0' || !(a >= 0 && a < 1000)) {
                if (err) *err = "current: expected amperes from 0 to 999.9";
                return false;
            }
            m_current = a;
            return true;
        }
        std::string* text = k == "model"      ? &m_model
                            : k == "serial"   ? &m_serial
                            : k == "firmware" ? &m_firmware
                                              : nullptr;
        if (!text) return false;
        if (v.size() > 32 || v.find_first_of("\r\n") != std::string::npos) {
            if (err) *err = k + ": at most 32 characters on one line";
            return false;
        }
        *text = v;
        return true;
    }

    bool GetOwn(const std::string& key, std::string* value) const override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "current")
            *value = UpsFormat("%.1f", m_current);
        else if (k == "model")
            *value = m_model;
        else if (k == "serial")
            *value = m_serial;
        else if (k == "firmware")
            *value = m_firmware;
        else
            return false;
        return true;
    }

    const char* OwnKeys() const override { return "current, model, serial, firmware"; }

private:
    static int Status(const UpsReading& r) {
        int s = r.onBattery ? 0x10 : 0x08;
        if (r.failed) s |= 0x20;
        if (r.batteryLow) s |= 0x40;
        return s;
    }

    mutable std::mutex m_mu;
    double m_current = 5.0;
    std::string m_model = "Smart-UPS 1000", m_serial = "QX0000000001", m_firmware = "60.11.I";
    double m_high = NAN, m_low = NAN;
};

}  // namespace

std::unique_ptr<Device> CreateUpsSmartDevice(const DeviceConf& conf, std::string* err) {
    return LoadUps(std::make_unique<UpsSmartDevice>(), conf, err);
}

}  // namespace qxsim
