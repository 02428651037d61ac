// Air conditioning and transformer monitoring end to end: the reference
// host polls the simulator's two-unit air-conditioner controller, its KTC
// controller, a transformer temperature module and a dry-type transformer
// controller over a pseudo-terminal bus at line speed; a user sees both
// air conditioners' state, switches one with `do` and sees the change in
// the next poll, and sees a transformer's windings and its trip.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <string>

#include "bench/HostE2e.h"

using namespace qxhost;
using namespace e2e;

namespace {

const char kAirconSim[] =
    "[sim]\ndrift = off\n"
    "[bus:field]\n"
    "[dev:crac]\nbus=field\nkind=aircon\nunit=10\nsupply:1=18.50\nreturn:1=26.40\n"
    "setpoint:1=22\ncurrent:1=1.80\nstate:1=cooling\nsupply:2=24.80\nsetpoint:2=23\n"
    "current:2=1.75\nstate:2=off\ndi:1=closed\n"
    "[dev:ktc]\nbus=field\nkind=ktc\nunit=12\nhumidity=48.5\ntemperature=23.1\n"
    "[dev:tx]\nbus=field\nkind=transformer\nunit=11\nlayout=module\nwinding:A=65.0\n"
    "winding:B=67.0\nwinding:C=64.0\ncore=55.0\n"
    "[dev:dry]\nbus=field\nkind=transformer\nunit=13\nlayout=4\nwinding:A=72.5\n"
    "winding:B=73.0\nwinding:C=71.5\ncore=80.0\n";

// The air conditioner's shared definitions mark a cooling unit: its states
// are shown here, not checked; the table shows both supply airs as well.
const char kCracKeys[] =
    "limit.StatusV = 0 0 0\nlimit.StatusV2 = 0 0 0\npoint.1 = Sfkwd 100\npoint.12 = Sfkwd2 100\n";
// The dry-type controller's definitions carry a sensor's 30.0 .. 38.0
// degrees: a transformer's windings get 0 .. 130.0.
const char kDryKeys[] =
    "option=4\nlimit.TemA = 10 0 1300\nlimit.TemB = 10 0 1300\n"
    "limit.TemC = 10 0 1300\nlimit.TemH = 10 0 1300\n";

std::string AirconUnitFile() {
    return UnitSection("room") + SimChannel("bus", "field", 300) +
           DeviceSection("crac", 1, 0x0701, 10, "bus", kCracKeys) +
           DevOn("ktc", 2, 0x0704, 12, "bus") + DevOn("transformer", 3, 0x0103, 11, "bus") +
           DeviceSection("dry", 4, 0x050C, 13, "bus", kDryKeys);
}

class E2eAircon : public E2eHost {
protected:
    void SetUp() override {
        E2eHost::SetUp();
        WriteFile(m_dir + "/sim.ini", kAirconSim);
    }
    std::string Sql(const std::string& sql) { return Text("live.db", sql); }
    // The table's line of a device in the last cycle's output.
    std::string Line(const std::string& device) {
        const std::string out = m_out.Text();
        const size_t at = out.rfind("\n" + device + " ");
        return at == std::string::npos ? std::string()
                                       : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    }
};

// Both units' states and supply air in the table and the row; a command to
// each unit with the host's DoFunc, seen by the next poll; a command the
// controller refuses is a failure.
TEST_F(E2eAircon, BothAirConditionersAreSeenAndSwitchedWithDo) {
    ASSERT_TRUE(Start(AirconUnitFile()));
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 4) << m_out.Text();
    EXPECT_EQ(Sql("select State||' '||StatusV||' '||StatusV2||' '||Sfkwd||' '||Sfkwd2||' '||Ct||' "
                  "'||Dl||' '||Di1 from tbAirc where SID=1"),
              "0 1 0 1850 2480 22 180 1");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=1"),
              "空调(正常),送风口温度:18.50℃,空调状态:1(制冷),异常状态:0(正常)");
    EXPECT_NE(Line("crac").find("StatusV=1 ExceptV=0 StatusV2=0 ExceptV2=0 Sfkwd=18.50 "
                                "Sfkwd2=24.80"),
              std::string::npos)
        << m_out.Text();

    const struct {
        int func, value, result;
    } commands[] = {
        {65, 1, 1},         // unit 2 on
        {42, 0x011A02, 1},  // unit 1: 26 degrees, heating
        {42, 0x050000, 0},  // no unit 5: refused
    };
    for (const auto& c : commands) {
        int v = c.value, result = -1;
        std::string err;
        ASSERT_EQ(m_unit->DoFunc("crac", c.func, &v, 4, &result, &err), HOST_EXIT_OK) << err;
        EXPECT_EQ(result, c.result) << c.func << " " << c.value;
    }
    s = Cycle();
    EXPECT_EQ(s.ok, 4) << m_out.Text();
    EXPECT_EQ(Sql("select StatusV||' '||StatusV2||' '||Ct||' '||Dl2 from tbAirc where SID=1"),
              "2 1 26 175");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=1"),
              "空调(正常),送风口温度:18.50℃,空调状态:2(制热),异常状态:0(正常)");
    EXPECT_EQ(Int("second.db", "select count(*) from tbAirc where SID=1"), 2);
}

class E2eAirconCli : public E2eCli {};

// The CLI's `do`: the controller's write frame on the wire and its answer,
// byte for byte; a refused command ends with the failure.
TEST_F(E2eAirconCli, DoSendsTheControllersWriteFrame) {
    const std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kAirconSim);
    WriteFile(dir + "/unit.ini", AirconUnitFile());
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "crac", "42", "0x011A02", "--trace"}), 0)
        << m_err.Text();
    const std::string out = m_out.Text();
    EXPECT_NE(out.find("crac         >> 0A 0B 00 2A 00 03 01 1A 02 E9 0C"), std::string::npos)
        << out;
    EXPECT_NE(out.find("crac         << 0A 0B 00 2A 00 03 01 1A 02 E9 0C"), std::string::npos)
        << out;
    EXPECT_NE(out.find("crac: DoFunc(0x2A, 0x011A02) = 1"), std::string::npos) << out;
    EXPECT_NE(Run({"do", dir + "/unit.ini", "crac", "68", "1"}), 0);
    EXPECT_NE(m_err.Text().find("crac: the module's DoFunc returned 0"), std::string::npos)
        << m_err.Text();
}

// The KTC controller's temperature and humidity in the sensors' table under
// its own type.
TEST_F(E2eAircon, TheKtcControllerStoresTheRoomsTemperatureAndHumidity) {
    ASSERT_TRUE(Start(AirconUnitFile()));
    Cycle();
    EXPECT_EQ(Sql("select Type||' '||State||' '||Tem||' '||Hum from tbEnvir where SID=2"),
              "1796 0 231 485");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=2"), "温度:23.1 ,湿度:48.5 ");
    ASSERT_EQ(Sim("fault ktc silence").compare(0, 2, "ok"), 0);
    Cycle();
    EXPECT_EQ(Sql("select State||' '||Tem from tbEnvir where SID=2"), "2 231")
        << "a fault keeps the last values";
}

// The windings in the table; one that overheats trips the transformer: the
// fan, the alarm, the trip and the phase in alarm; back to normal once it
// has cooled and the trip is reset.  The dry-type controller likewise.
TEST_F(E2eAircon, ATransformersWindingsAndItsTrip) {
    ASSERT_TRUE(Start(AirconUnitFile()));
    Cycle();
    EXPECT_EQ(Sql("select State||' '||TemA||' '||TemB||' '||TemC||' '||TemI||' '||StWind||' '||"
                  "StAlm||' '||StTrip from tbTransf where SID=3"),
              "0 65 67 64 55 0 0 0");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=3"),
              "A相: 65℃(正常),B相: 67℃(正常),C相: 64℃(正常),铁心: 55℃(正常)");
    EXPECT_NE(Line("transformer").find("TemA=65 TemB=67 TemC=64 TemI=55"), std::string::npos)
        << m_out.Text();
    EXPECT_EQ(Sql("select State||' '||TemA||' '||iSw||' '||iFan from tbEnvirBWDK3208E where SID=4"),
              "0 725 0 0");

    ASSERT_EQ(Sim("set tx winding:B 160"), "ok tx winding:B=160.0");
    ASSERT_EQ(Sim("set dry winding:C 155.5"), "ok dry winding:C=155.5");
    Cycle();
    EXPECT_EQ(Sql("select State||' '||TemB||' '||StWind||' '||StAlm||' '||StTrip from tbTransf "
                  "where SID=3"),
              "1 160 1 1 1");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=3"),
              "A相: 65℃(正常),B相: 160℃(告警),C相: 64℃(正常),铁心: 55℃(正常)");
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=3"), "1");
    const std::string line = Line("transformer");
    for (const char* marked : {"TemB=160!", "StWind=1!", "StAlm=1!", "StTrip=1!"})
        EXPECT_NE(line.find(marked), std::string::npos) << marked << "\n" << line;
    EXPECT_EQ(Sql("select State||' '||TemC||' '||iTemC||' '||iSw||' '||iTh||' '||iFan from "
                  "tbEnvirBWDK3208E where SID=4"),
              "1 1555 1 1 3 1");

    // cooled down, still tripped until reset
    ASSERT_EQ(Sim("set tx winding:B 70"), "ok tx winding:B=70.0");
    Cycle();
    EXPECT_EQ(Sql("select State||' '||TemB||' '||StTrip from tbTransf where SID=3"), "0 70 1");
    ASSERT_EQ(Sim("set tx tripped 0"), "ok tx tripped=0");
    Cycle();
    EXPECT_EQ(Sql("select StWind||StAlm||StTrip from tbTransf where SID=3"), "000");
    EXPECT_EQ(Int("second.db", "select count(*) from tbTransf where SID=3 and StTrip=1"), 2);
}

// A transformer that stops answering is stored as a fault.
TEST_F(E2eAircon, ASilentTransformerIsAFault) {
    ASSERT_TRUE(Start(AirconUnitFile()));
    ASSERT_EQ(Sim("fault tx silence").compare(0, 2, "ok"), 0);
    CycleSummary s = Cycle();
    EXPECT_EQ(s.fault, 1);
    EXPECT_EQ(Sql("select State||' '||TemA from tbTransf where SID=3"), "2 0");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=3"),
              "A相: 0℃(故障),B相: 0℃(故障),C相: 0℃(故障),铁心: 0℃(故障)");
    ASSERT_EQ(Sim("clear tx").compare(0, 2, "ok"), 0);
    EXPECT_EQ(Cycle().ok, 4) << m_out.Text();
    EXPECT_EQ(Sql("select State from tbTransf where SID=3"), "0");
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
