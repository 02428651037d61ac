// UPSs of the Q1 text protocol (kind "ups-q1") and the EAST UPS that adds
// its G1 and G3 questions to it (kind "ups-east").  Every question is a short
// text ending in a carriage return; the UPS reads up to that CR, so the line
// feed of a host that sends "Q1\r\n" is a byte of its own, which it ignores.
//
//   "Q1\r"  "(MMM.M NNN.N PPP.P QQQ RR.R S.SS TT.T b7b6b5b4b3b2b1b0\r": input
//           voltage, input fault voltage (the input's, 0 while the mains is
//           out), output voltage, load %, input frequency, a battery cell's
//           voltage, temperature, and the status bits: b7 utility fail, b6
//           battery low, b5 bypass active, b4 UPS failed, b3 standby type
//           (0: on-line), b2 test in progress, b1 shutdown active, b0 beeper
//           sounding (on battery and failed, until "Q\r" silences it)
//   "F\r"   "#MMM.M QQQ SSS.S RR.R\r": rated voltage, current, battery
//           voltage, frequency
//   "I\r"   "#COMPANY_NAME____ MODEL_____ VERSION___\r" (15, 10, 10 characters)
//   "T\r", "TNN\r", "TL\r", "CT\r"   a 10-second battery test, one of NN
//           minutes, one until the battery is low, cancel it (no answer)
//   "Q\r"   the beeper silenced or sounding again (no answer)
// Anything else comes back as it was sent, as such a UPS answers a command
// it does not know.
//
// ups-east also answers
//   "G1\r"  "!AAA CCC MMM BBB +TT.T 000 000 FF.F\r": fields 2 and 3 the
//           battery charge (%) and the minutes it has left, 5 the
//           temperature, 8 the output frequency; 1 and 4 as an EAST UPS of
//           the demo's kind sends them (005, 120)
//   "G3\r"  "!R.RRR S.SSS T.TTT ...\r": 1-3 the input phase voltages, 4-6 the
//           output line-to-line voltages, 7-9 the phases' input frequency,
//           10 and 11 zero, 12 the load %; the input figures are 0 while the
//           mains is out
//
// Keys besides the UPS's (UpsModel.h): company, model, version (the
// identification), and for ups-east phases = V V V (the three input phase
// voltages; default: input for each).
#include "sim/UpsModel.h"
#include "textkit/TextKit.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qxsim {

namespace {

class UpsQ1Device : public UpsDevice {
public:
    explicit UpsQ1Device(bool east) : m_east(east) {}

    FrameCut Cut(const uint8_t* data, size_t len) const override {
        if (len == 0) return FrameCut::WaitMore();
        if (data[0] == '\n') return FrameCut::At(1);  // the LF after a question's CR
        for (size_t i = 0; i < len; ++i)
            if (data[i] == '\r') return FrameCut::At(i + 1);
        return FrameCut::WaitMore();
    }

    bool Handle(const Bytes& request, Bytes& reply) override {
        reply.clear();
        const UpsReading r = m_ups.Read();
        if (r.off) return false;  // switched off: nothing answers
        const std::string req(request.begin(), request.end());
        if (req.size() < 2 || req.back() != '\r') return false;  // a stray LF, noise
        const std::string cmd = req.substr(0, req.size() - 1);
        std::string out;
        if (cmd == "Q1") {
            out = Status(r);
        } else if (cmd == "F") {
            out = UpsFormat("#%05.1f %03d %05.1f %04.1f\r", UpsTenths(r.ratedVoltage),
                            static_cast<int>(std::lround(r.ratedCurrent)),
                            UpsTenths(r.nominalBattery), UpsTenths(r.ratedFrequency));
        } else if (cmd == "I") {
            std::lock_guard<std::mutex> lock(m_mu);
            out = UpsFormat("#%-15.15s %-10.10s %-10.10s\r", m_company.c_str(), m_model.c_str(),
                            m_version.c_str());
        } else if (m_east && cmd == "G1") {
            out = UpsFormat("!005 %03d %03d 120 %+05.1f 000 000 %04.1f\r",
                            static_cast<int>(std::lround(r.charge)), UpsMinutes(r.runtime),
                            UpsTenths(r.temperature), UpsTenths(r.outputFrequency));
        } else if (m_east && cmd == "G3") {
            out = Phases(r);
        } else if (Command(cmd)) {
            return false;  // done; these get no answer
        } else {
            out = req;  // not known: it comes back
        }
        reply.assign(out.begin(), out.end());
        return true;
    }

    const char* Kind() const override { return m_east ? "ups-east" : "ups-q1"; }
    int Unit() const override { return -1; }
    std::string Describe() const override { return Name() + " " + Kind() + " " + m_ups.Describe(); }

protected:
    bool SetOwn(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        const std::string v = qxtext::Trim(value);
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "company" || k == "model" || k == "version") {
            const size_t width = k == "company" ? 15 : 10;
            if (v.size() > width) {
                if (err) *err = k + ": at most " + std::to_string(width) + " characters";
                return false;
            }
            (k == "company" ? m_company : k == "model" ? m_model : m_version) = v;
            return true;
        }
        if (m_east && k == "phases") {
            const std::vector<std::string> w = qxtext::Words(v);
            double p[3];
            bool ok = w.size() == 3;
            for (size_t i = 0; ok && i < 3; ++i) {
                char* end = nullptr;
                p[i] = std::strtod(w[i].c_str(), &end);
                ok = end && *end == '\0' && p[i] >= 0 && p[i] < 1000;
            }
            if (!ok) {
                if (err) *err = "phases: expected three voltages ('220.1 219.8 221.2')";
                return false;
            }
            m_phases.assign(p, p + 3);
            return true;
        }
        return false;
    }

    bool GetOwn(const std::string& key, std::string* value) const override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "company")
            *value = m_company;
        else if (k == "model")
            *value = m_model;
        else if (k == "version")
            *value = m_version;
        else if (k == "beeper")
            *value = m_silenced ? "silenced" : "on";
        else
            return false;
        return true;
    }

    const char* OwnKeys() const override {
        return m_east ? "company, model, version, phases" : "company, model, version";
    }

private:
    std::string Status(const UpsReading& r) {
        bool silenced;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            silenced = m_silenced;
        }
        const bool beeper = (r.mainsFailed || r.failed) && !silenced;
        const char bits[9] = {r.mainsFailed ? '1' : '0',
                              r.batteryLow ? '1' : '0',
                              r.failed ? '1' : '0',
                              r.failed ? '1' : '0',
                              '0',
                              r.testing ? '1' : '0',
                              '0',
                              beeper ? '1' : '0',
                              '\0'};
        return UpsFormat("(%05.1f %05.1f %05.1f %03d %04.1f %4.2f %04.1f %s\r", UpsTenths(r.input),
                         UpsTenths(r.input), UpsTenths(r.output),
                         static_cast<int>(std::lround(r.load)), UpsTenths(r.inputFrequency),
                         r.cellVolts, UpsTenths(r.temperature), bits);
    }

    std::string Phases(const UpsReading& r) {
        double in[3];
        {
            std::lock_guard<std::mutex> lock(m_mu);
            for (int i = 0; i < 3; ++i) in[i] = m_phases.empty() ? r.input : m_phases[i];
        }
        if (r.mainsFailed) in[0] = in[1] = in[2] = 0;
        const double line = UpsTenths(r.output * std::sqrt(3.0));
        const double hz = UpsTenths(r.inputFrequency);
        return UpsFormat(
            "!%05.1f %05.1f %05.1f %05.1f %05.1f %05.1f %05.1f %05.1f %05.1f 000 000 %03d\r",
            UpsTenths(in[0]), UpsTenths(in[1]), UpsTenths(in[2]), line, line, line, hz, hz, hz,
            static_cast<int>(std::lround(r.load)));
    }

    // The commands without an answer; false for a text that is none.
    bool Command(const std::string& cmd) {
        const bool minutes = cmd.size() == 3 && cmd[0] == 'T' &&
                             isdigit(static_cast<unsigned char>(cmd[1])) &&
                             isdigit(static_cast<unsigned char>(cmd[2]));
        if (cmd == "T" || cmd == "TL" || minutes) {
            m_ups.StartTest(cmd == "T"    ? 10.0
                            : cmd == "TL" ? -1.0
                                          : ((cmd[1] - '0') * 10 + (cmd[2] - '0')) * 60.0);
            return true;
        }
        if (cmd == "CT") {
            m_ups.CancelTest();
            return true;
        }
        if (cmd == "Q") {
            std::lock_guard<std::mutex> lock(m_mu);
            m_silenced = !m_silenced;
            return true;
        }
        return false;
    }

    const bool m_east;
    mutable std::mutex m_mu;  // the texts, the phases, the beeper
    std::string m_company = "QXSIM", m_model = "UPS", m_version = "V1.0";
    std::vector<double> m_phases;  // empty: the input for each
    bool m_silenced = false;
};

}  // namespace

std::unique_ptr<Device> CreateUpsQ1Device(const DeviceConf& conf, std::string* err) {
    return LoadUps(std::make_unique<UpsQ1Device>(false), conf, err);
}

std::unique_ptr<Device> CreateUpsEastDevice(const DeviceConf& conf, std::string* err) {
    return LoadUps(std::make_unique<UpsQ1Device>(true), conf, err);
}

}  // namespace qxsim
