// Device simulator, the air-conditioning and transformer devices: the
// air-conditioner controller (its block, its status byte, its write frames
// applied so that the next block shows them), the KTC controller, the
// transformer's controller in every register layout with its fan, alarm
// and latched trip.  The requests of the modules' transcripts are answered
// byte for byte, and the library's modules poll the simulated devices over
// a real pseudo-terminal.
#include "bench/Bench.h"
#include "bench/TranscriptCases.h"
#include "hostkit/SerPort.h"
#include "modules/aircon/SMAirc.h"
#include "modules/aircon/SMAircKtc.h"
#include "modules/transformer/SMEnvirBWDK3208E.h"
#include "modules/transformer/SMTransf.h"
#include "sim/ModbusSlave.h"
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using bench::Hex;

std::string Show(const Bytes& b) {
    return qxtext::HexBytes(b.data(), b.size());
}

// One simulated bus (unpaced) with the devices of `devices`, and a host
// port on it.
class SimAircon : public ::testing::Test {
protected:
    // A new simulator with these devices (the one before stopped).
    void Load(const std::string& devices) {
        Stop();
        m_sim.reset(new qxsim::Simulator);
        std::string err;
        ASSERT_TRUE(m_sim->LoadText("[sim]\ndrift=off\n[bus:b]\npace=off\n" + devices, &err))
            << err;
        ASSERT_TRUE(m_sim->StartAll(&err)) << err;
        ASSERT_EQ(m_port.Configure(m_sim->Bus("b")->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
        m_port.SetTimeouts(5, 2000);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    void Stop() {
        m_port.Close();
        if (m_sim) m_sim->StopAll();
    }
    void TearDown() override { Stop(); }
    Bytes Exchange(const Bytes& req) {
        m_port.Purge();
        EXPECT_EQ(m_port.Write(req.data(), static_cast<int>(req.size())),
                  static_cast<int>(req.size()));
        char buf[512];
        const int n = m_port.Read(buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    std::string Sim(const std::string& line) { return m_sim->Command(line); }
    // A module polling device `addr` with `option` over the port.
    int Poll(CSMBase* m, int type, int addr, int option = 0) {
        m_item = bench::MakeItem(1, type, addr, option, &m_port);
        m->DoItem(&m_item, 0);
        return m->DataGet(&m_port, addr, 0);
    }

    std::unique_ptr<qxsim::Simulator> m_sim;
    CSerPort m_port;
    tagSMItem m_item;
};

const char kAircon[] =
    "[dev:ac]\nbus=b\nkind=aircon\nunit=1\nsupply:1=23.50\nreturn:1=26.10\nsetpoint:1=24\n"
    "high:1=30\nlow:1=16\ncurrent:1=1.20\ncurrent.high:1=200\ncurrent.low:1=50\n"
    "state:1=cooling\nsupply:2=24.50\nreturn:2=27.00\nsetpoint:2=25\nhigh:2=30\nlow:2=16\n"
    "current:2=0.95\ncurrent.high:2=200\ncurrent.low:2=50\nstate:2=off\ndi:1=closed\n"
    "do:1=closed\nstatus=90\n";

// Devices configured with the values of a transcript answer the module's
// requests with the transcript's replies, byte for byte.
TEST_F(SimAircon, DevicesAnswerTheModulesRequestsAsTheirTranscripts) {
    const struct {
        const char* file;
        const char* caseStart;
        std::string device;
    } cases[] = {
        {"aircon.txt", "both units", kAircon},
        {"aircon_ktc.txt", "humidity then temperature",
         "[dev:ktc]\nbus=b\nkind=ktc\nunit=1\nhumidity=54.0\ntemperature=25.3\n"},
        {"transformer.txt", "the status word",
         "[dev:tx]\nbus=b\nkind=transformer\nunit=1\nlayout=module\nwinding:A=25\nwinding:B=26\n"
         "winding:C=27\nsensor:core=broken\nalarm.at=25\n"},
        {"transformer_bwdk.txt", "default layout",
         "[dev:tx]\nbus=b\nkind=transformer\nunit=1\nlayout=0\nwinding:A=25.0\nwinding:B=26.0\n"
         "winding:C=27.0\ncore=31.0\ntripped=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto steps = bench::TranscriptExchanges(c.file, c.caseStart);
        ASSERT_FALSE(steps.empty());
        Load(c.device);
        for (const auto& step : steps)
            EXPECT_EQ(Show(Exchange(step.first)), Show(step.second)) << "to " << Show(step.first);
    }
}

// The controller's write frames change what its next block shows: a unit's
// set temperature and mode, a unit switched off and on again (resuming its
// mode), an output; frames it does not take are refused.
TEST_F(SimAircon, TheAirConditionerAppliesItsWriteFrames) {
    Load(kAircon);
    CSMAirc m;
    ASSERT_EQ(1, Poll(&m, 0x0701, 1));
    EXPECT_EQ(2350, m.DataVal(1));
    EXPECT_EQ(1, m.DataVal(10));
    EXPECT_EQ(120, m.DataVal(7));
    EXPECT_EQ(0, m.DataVal(21));
    EXPECT_EQ(0, m.DataVal(18)) << "a unit that is off draws nothing";
    EXPECT_EQ(90, m.DataVal(27));

    const struct {
        int func, value, result;
    } commands[] = {
        {42, 0x011A02, 1},        // unit 1: 26 degrees, heating
        {65, 1, 1},               // unit 2 on: cooling, as it had no mode
        {66, 1, 1},               // output 1 closed (it was)
        {67, 1, 1},               // output 2 closed
        {42, 0x030000, 0},        // no unit 3
        {42, 0x010003, 0},        // no mode 3
        {68, 1, 0},               // no register 68
        {0x10002A, 0x020000, 1},  // unit 2 off, its set temperature kept (function 16)
        {65, 1, 1},               // and on again: cooling
    };
    for (const auto& c : commands) {
        int v = c.value;
        EXPECT_EQ(c.result, m.DoFunc(&m_port, 1, c.func, &v, 4)) << c.func << " " << c.value;
    }
    ASSERT_EQ(1, Poll(&m, 0x0701, 1));
    EXPECT_EQ(26, m.DataVal(3));
    EXPECT_EQ(2, m.DataVal(10));
    EXPECT_EQ(25, m.DataVal(14));
    EXPECT_EQ(1, m.DataVal(21));
    EXPECT_EQ(95, m.DataVal(18));
    EXPECT_EQ(1, m.DataVal(26));

    int off = 0;
    ASSERT_EQ(1, m.DoFunc(&m_port, 1, 64, &off, 4));
    ASSERT_EQ(1, Poll(&m, 0x0701, 1, 1));
    EXPECT_EQ(0, m.DataVal(10));
    EXPECT_EQ(0, m.DataVal(7));
    EXPECT_EQ(Sim("get ac state:1"), "ok ac state:1=off");
    int on = 1;
    ASSERT_EQ(1, m.DoFunc(&m_port, 1, 64, &on, 4));
    EXPECT_EQ(Sim("get ac state:1"), "ok ac state:1=heating") << "it resumes its mode";

    const struct {
        const char* command;
        const char* answer;
    } keys[] = {
        {"set ac supply:2 19.05", "ok ac supply:2=19.05"},
        {"set ac state:2 7", "ok ac state:2=7"},
        {"set ac do:2 open", "ok ac do:2=open"},
        {"get ac exception:1", "ok ac exception:1=0"},
        {"set ac supply:2 19.005", "error: ac: supply:2: bad value '19.005'"},
        {"set ac current:1 2.56", "error: ac: current:1: bad value '2.56'"},
        {"set ac state:3 off", "error: ac: unknown key 'state:3'"},
        {"set ac hr:0 1", "error: ac: unknown key 'hr:0'"},
    };
    for (const auto& k : keys) EXPECT_EQ(Sim(k.command), k.answer);
    EXPECT_NE(Sim("list").find("ac aircon unit 1 | 1 heating set 26 supply 23.50"),
              std::string::npos)
        << Sim("list");
    // the Modbus faults apply to its answers
    ASSERT_EQ(Sim("fault ac exception 4 1").compare(0, 2, "ok"), 0);
    EXPECT_EQ(0, Poll(&m, 0x0701, 1));
    ASSERT_EQ(1, Poll(&m, 0x0701, 1));
    EXPECT_EQ(1905, m.DataVal(12));
}

TEST_F(SimAircon, TheKtcControllerTakesItsValuesAsDecimals) {
    Load("[dev:ktc]\nbus=b\nkind=ktc\nunit=3\nhumidity=41.5\ntemperature=22.0\n");
    CSMAircKtc m;
    ASSERT_EQ(1, Poll(&m, 0x0704, 3));
    EXPECT_EQ(415, m.DataVal(1));
    EXPECT_EQ(220, m.DataVal(2));
    EXPECT_EQ(Sim("set ktc temperature 30.5"), "ok ktc temperature=30.5");
    EXPECT_EQ(Sim("get ktc hr:1"), "ok ktc hr:1=305");
    EXPECT_EQ(Sim("set ktc humidity 4.25"),
              "error: ktc: humidity: bad value '4.25' (a decimal such as 25.3 or 25.3~0.5)");
    ASSERT_EQ(1, Poll(&m, 0x0704, 3));
    EXPECT_EQ(305, m.DataVal(2));
}

// Every layout of the transformer's controller as its module reads it: the
// windings, the fourth reading and the flags; a winding that overheats
// starts the fan, raises the alarm and trips, and the trip stays until it
// is reset.
TEST_F(SimAircon, TheTransformerInEveryLayoutOverheatsAndTrips) {
    for (const char* layout : {"module", "0", "2", "3", "4", "5", "6", "7"}) {
        SCOPED_TRACE(layout);
        const bool module = std::string(layout) == "module";
        const int option = module ? 0 : std::atoi(layout);
        Load(std::string("[dev:tx]\nbus=b\nkind=transformer\nunit=2\nlayout=") + layout +
             "\nwinding:A=65.0\nwinding:B=66.0\nwinding:C=64.0\ncore=55.0\n");
        CSMTransf transf;
        CSMEnvirBWDK3208E bwdk;
        CSMBase* m = module ? static_cast<CSMBase*>(&transf) : &bwdk;
        const int type = module ? 0x0103 : 0x050C;
        // the readings as the module reports them: whole degrees, or tenths
        // (layout 2: whole degrees in steps of 10; layout 3 has no fourth)
        const int scale = module ? 1 : 10;
        const int fourth = module ? 4 : 8;
        ASSERT_EQ(1, Poll(m, type, 2, option));
        EXPECT_EQ(65 * scale, m->DataVal(1));
        EXPECT_EQ(66 * scale, m->DataVal(2));
        EXPECT_EQ(64 * scale, m->DataVal(3));
        EXPECT_EQ(option == 3 ? 0 : 55 * scale, m->DataVal(fourth));
        // the flags: trip, fan (and the module's alarm)
        const int trip = module ? 12 : 4, fan = module ? 10 : 7, alarm = module ? 11 : 6;
        const bool flags = option != 7;
        EXPECT_EQ(0, m->DataVal(trip));
        EXPECT_EQ(0, m->DataVal(fan));

        EXPECT_EQ(Sim("set tx winding:B 160"), "ok tx winding:B=160.0");
        ASSERT_EQ(1, Poll(m, type, 2, option));
        EXPECT_EQ(160 * scale, m->DataVal(2));
        EXPECT_EQ(flags ? 1 : 0, m->DataVal(trip));
        EXPECT_EQ(flags ? 1 : 0, m->DataVal(fan));
        EXPECT_EQ(!flags ? 0 : option == 4 ? 3 : 1, m->DataVal(alarm));
        EXPECT_EQ(Sim("set tx winding:B 70"), "ok tx winding:B=70.0");
        EXPECT_EQ(Sim("get tx tripped"), "ok tx tripped=1") << "latched";
        EXPECT_EQ(Sim("set tx tripped 0"), "ok tx tripped=0");
        ASSERT_EQ(1, Poll(m, type, 2, option));
        EXPECT_EQ(0, m->DataVal(trip));

        // a broken sensor: the module's fault marker, the controller's fault flag
        EXPECT_EQ(Sim("set tx sensor:A broken"), "ok tx sensor:A=broken");
        ASSERT_EQ(1, Poll(m, type, 2, option));
        if (module) {
            EXPECT_EQ(1, m->DataVal(5));
            EXPECT_EQ(1, m->DataVal(9));
        } else if (flags) {
            EXPECT_EQ(1, m->DataVal(5));
        }
    }
}

TEST_F(SimAircon, TheTransformerRefusesWhatItsModelDoesNotHave) {
    Load("[dev:tx]\nbus=b\nkind=transformer\nunit=1\nlayout=3\n");
    auto rtu = [](const char* hex) {
        Bytes f = Hex(hex);
        qxsim::AppendCrc(f);
        return f;
    };
    EXPECT_EQ(Show(Exchange(rtu("01 03 00 00 00 04"))), Show(rtu("01 83 02")));
    EXPECT_EQ(Show(Exchange(rtu("01 01 00 00 00 04"))), Show(rtu("01 81 01")));
    EXPECT_EQ(Show(Exchange(rtu("01 03 00 00 00 03"))), Show(rtu("01 03 06 02 8A 02 94 02 80")));
    const struct {
        const char* command;
        const char* answer;
    } keys[] = {
        {"set tx layout 2",
         "error: tx: layout: the controller's model is set once, in its section"},
        {"set tx winding:D 20", "error: tx: unknown key 'winding:D'"},
        {"set tx core 400", "error: tx: core: bad value '400' (degrees, -40.0 .. 300.0)"},
        {"set tx sensor:B gone", "error: tx: sensor:B: bad value 'gone' (ok or broken)"},
        {"get tx fan", "ok tx fan=off"},
        {"set tx fan.at 60", "ok tx fan.at=60"},
        {"get tx fan", "ok tx fan=on"},
    };
    for (const auto& k : keys) EXPECT_EQ(Sim(k.command), k.answer);
    EXPECT_NE(Sim("list").find("tx transformer unit 1 layout 3 A=65.0 B=66.0 C=64.0 core=55.0 fan"),
              std::string::npos)
        << Sim("list");
}

TEST(TextKitFixed, DecimalsInUnitsOfTheirLastPlace) {
    const struct {
        const char* text;
        int decimals;
        bool ok;
        long value;
    } cases[] = {
        {"23.5", 2, true, 2350}, {"23.50", 2, true, 2350},    {" -4 ", 1, true, -40},
        {"+0.05", 2, true, 5},   {"23.505", 2, false, 0},     {"5.", 1, false, 0},
        {".5", 1, true, 5},      {"", 1, false, 0},           {"1e3", 1, false, 0},
        {"1.2.3", 2, false, 0},  {"1234567890", 0, false, 0}, {"12345678", 2, false, 0},
    };
    for (const auto& c : cases) {
        long v = 0;
        EXPECT_EQ(c.ok, qxtext::ParseFixed(c.text, c.decimals, &v)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
    EXPECT_EQ("23.50", qxtext::FixedText(2350, 2));
    EXPECT_EQ("-0.05", qxtext::FixedText(-5, 2));
    EXPECT_EQ("7", qxtext::FixedText(7, 0));
}

}  // namespace
