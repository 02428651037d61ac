// An independent client for the simulated UPSs: the UPS drivers of Network
// UPS Tools (Debian's nut-server), each run standalone on the simulator's
// terminal (no upsd, no ups.conf; "-d 1" prints every variable after one
// update and ends), read what the simulated UPS reports, before and after
// its mains fails down to a low battery.  nutdrv_qx (megatec) and
// blazer_ser read a Q1 UPS, apcsmart an APC Smart-UPS.
#include "bench/Bench.h"
#include "bench/SimUps.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace {

const char kDrivers[] = "/lib/nut";

// The demo's Q1 UPS and Smart-UPS, each on a bus of its own.  The drivers'
// timing is not what is tested here: the buses answer at once (pace off).
const std::string kIni =
    std::string("[sim]\ndrift = off\n[bus:q1]\npace = off\n[bus:smart]\npace = off\n") +
    bench::kSimQ1Ups + bench::kSimSmartUps;

// What the driver's battery.voltage stands for.
enum class Battery {
    Cell,  // a cell's, as the Q1 UPS sends it
    Whole  // the battery's (the driver multiplies a cell's by the cells)
};

struct Driver {
    const char* name;  // in /lib/nut
    const char* dev;   // the simulated UPS it reads
    const char* args;
    Battery battery;
    double chargeWithin;  // the driver's charge against the UPS's, in percent
};
void PrintTo(const Driver& d, std::ostream* os) {
    *os << d.name;
}

// "key: value" lines of a driver's dump.
std::map<std::string, std::string> Variables(const std::string& out) {
    std::map<std::string, std::string> vars;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if (colon == std::string::npos || line.find(' ') < colon) continue;
        vars[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return vars;
}

class SimNut : public ::testing::TestWithParam<Driver> {
public:
    void SetUp() override {
        m_exe = std::string(kDrivers) + "/" + GetParam().name;
        if (access(m_exe.c_str(), X_OK) != 0)
            GTEST_SKIP() << m_exe << " not installed (Debian's nut-server; scripts/setup.sh)";
        std::string err;
        ASSERT_TRUE(m_sim.LoadText(kIni, &err)) << err;
        ASSERT_TRUE(m_sim.StartAll(&err)) << err;
        char tmpl[] = "/tmp/qxnut-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_state = tmpl;
    }
    void TearDown() override {
        m_sim.StopAll();
        std::error_code ec;
        if (!m_state.empty()) std::filesystem::remove_all(m_state, ec);
    }

    // One run of the driver on the UPS's terminal: its variables.
    std::map<std::string, std::string> Run() {
        const Driver& d = GetParam();
        const struct passwd* pw = getpwuid(geteuid());
        const std::string cmd =
            "NUT_STATEPATH=" + m_state + " timeout 30 " + m_exe + " -s qxsim -x port=" +
            m_sim.Bus(d.dev == std::string("q1") ? "q1" : "smart")->SlavePath() + " " + d.args +
            " -u " + (pw ? pw->pw_name : "root") + " -d 1";
        int status = 0;
        m_out = bench::RunShell(cmd, &status);
        EXPECT_EQ(status, 0) << cmd << "\n" << m_out;
        return Variables(m_out);
    }
    double Get(const std::string& key) {
        const std::string a = m_sim.Command(std::string("get ") + GetParam().dev + " " + key);
        return std::atof(a.substr(a.find('=') + 1).c_str());
    }
    // The driver's reading of the UPS against the UPS's own state.
    void Compare(std::map<std::string, std::string>& v, double input, double output, double load,
                 const char* status) {
        const Driver& d = GetParam();
        auto num = [&](const char* key) {
            EXPECT_TRUE(v.count(key)) << key << " missing\n" << m_out;
            return std::atof(v[key].c_str());
        };
        EXPECT_EQ(v["ups.status"], status) << m_out;
        EXPECT_NEAR(num("input.voltage"), input, 0.05);
        EXPECT_NEAR(num("output.voltage"), output, 0.05);
        EXPECT_NEAR(num("ups.load"), load, 0.05);
        const double volts = Get(d.battery == Battery::Cell ? "cell_volts" : "battery_volts");
        // the Q1 UPS sends a cell's voltage to 0.01 V; blazer_ser multiplies it
        EXPECT_NEAR(num("battery.voltage"), volts, d.battery == Battery::Cell ? 0.006 : 0.07);
        EXPECT_NEAR(num("battery.charge"), Get("charge"), d.chargeWithin) << m_out;
        // whole minutes left, in seconds
        if (v.count("battery.runtime")) {
            EXPECT_NEAR(num("battery.runtime"), 60.0 * Get("runtime_left"), 60.0);
        }
    }

    qxsim::Simulator m_sim;
    std::string m_exe, m_state, m_out;
};

TEST_P(SimNut, TheDriverReadsTheUpsBeforeAndAfterItsMainsFails) {
    const Driver& d = GetParam();
    const bool smart = d.dev == std::string("smart");
    const double input = smart ? 229.0 : 221.3, output = smart ? 229.0 : 219.8,
                 load = smart ? 25 : 18;
    std::map<std::string, std::string> v = Run();
    Compare(v, input, output, load, "OL");

    // the mains fails with the battery at its low mark
    ASSERT_EQ(m_sim.Command(std::string("set ") + d.dev + " state low-battery"),
              std::string("ok ") + d.dev + " state=low-battery");
    v = Run();
    Compare(v, 0.0, output, load, "OB LB");
    EXPECT_LT(std::atof(v["battery.charge"].c_str()), 25) << m_out;
}

// The Q1 drivers guess the charge from a cell's voltage between two marks:
// nutdrv_qx is given the cell's (1.73 V empty, 2.17 V full, under load),
// blazer_ser guesses the battery's (20.8 and 26.0 V for 24 V), which falls
// within a few percent of the same line.
INSTANTIATE_TEST_SUITE_P(
    NutDrivers, SimNut,
    ::testing::Values(Driver{"nutdrv_qx", "q1",
                             "-x protocol=megatec -x default.battery.voltage.low=1.73 "
                             "-x default.battery.voltage.high=2.17",
                             Battery::Cell, 3},
                      Driver{"blazer_ser", "q1", "", Battery::Whole, 3},
                      Driver{"apcsmart", "smart", "", Battery::Whole, 0.2}),
    [](const ::testing::TestParamInfo<Driver>& i) { return std::string(i.param.name); });

}  // namespace
