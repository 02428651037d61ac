// The reference host end to end with the digital-I/O devices and the unit's
// own drivers: the FD220 and the PD220-6 on a simulated RS-485 bus, the
// unit's inputs through the GPIO driver's stand-in (the simulator's record
// file) and its alarm relays through a driver channel to the simulator's
// relay driver; names from the unit file in the briefs and the monitored
// item tree, per-point rows in both keyings, and outputs switched with
// `do` that the next poll sees.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "bench/Bench.h"
#include "bench/HostE2e.h"

using namespace qxhost;
using namespace e2e;

namespace {

const char kDioSim[] =
    "[sim]\ndrift = off\n"
    "[bus:rs485]\n"
    "[dev:fd]\nbus=rs485\nkind=fd220\nunit=1\noutput=off\n"
    "[dev:pd]\nbus=rs485\nkind=pd220-6\nunit=2\nin:1=on\nin:2=on\nin:3=on\nin:4=on\nin:5=on\n"
    "in:6=on\nin:7=on\n"
    "[bus:board]\ntcp=127.0.0.1:0\n"
    "[dev:relays]\nbus=board\nkind=relays\nout:3=on\n"
    "[dev:inputs]\nbus=board\nkind=gpio\nfile=gpio.rec\n";

class E2eDio : public E2eHost {
protected:
    void SetUp() override {
        E2eHost::SetUp();
        WriteFile(m_dir + "/sim.ini", kDioSim);
    }
    // The unit file is UTF-8 (the names below are 前门 and 机房门); the
    // database holds GBK, as the expected texts here are.
    // The unit: the bus, the board's driver channel, the GPIO stand-in.
    std::string Head() {
        return UnitSection("dio", "gpio=gpio.rec\n") + SimChannel("bus", "rs485", 300) +
               "[channel:board]\ntype=driver\nconfig=sim.ini\nbus=board\ntimeout=500\n";
    }
    std::string Units() {
        return Head() +
               DeviceSection("inputs", 1, 0x0901, 1, "board",
                             "option=1\ndetaildev=1\nname.1 = \xE5\x89\x8D\xE9\x97\xA8\n"
                             "name.3 = \"O'Brien's %s door\"\n") +
               DeviceSection("pd", 2, 0x0903, 2, "bus",
                             "detail=2\ndetaildev=1\nname.7 = "
                             "\xE6\x9C\xBA\xE6\x88\xBF\xE9\x97\xA8\nlimit.D07 = 1 1 0\n") +
               DeviceSection("fd", 3, 0x0902, 1, "bus", "") +
               DeviceSection("siren", 4, 0x0A02, 1, "board", "param=1\n") +
               DeviceSection("beacon", 5, 0x0A02, 2, "board", "param=3\n");
    }
    std::string Sql(const std::string& sql) { return Text("live.db", sql); }
    int Do(const char* device, int func, int arg) {
        int result = -1;
        std::string err;
        EXPECT_EQ(m_unit->DoFunc(device, func, &arg, 4, &result, &err), HOST_EXIT_OK) << err;
        return result;
    }
};

// Every device stored as normal; the tree has each device's points, keyed
// as its record says and named by the unit file.
TEST_F(E2eDio, TheDevicesAndTheirPointsAreInTheTree) {
    std::string why;
    ASSERT_TRUE(Start(Units(), &why)) << why;
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 5) << m_out.Text();
    EXPECT_EQ(s.alarm, 0) << m_out.Text();
    for (int sid = 1; sid <= 5; ++sid)
        EXPECT_EQ(
            Sql("select State from tbSubSysDetail where SID=" + std::to_string(sid) + " and Fld=0"),
            sid <= 3 ? "0" : "-1")
            << sid << ": the FD220 keys its row by the record's type; the relays keep none";
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=3 and Type=2306"), "0");
    EXPECT_EQ(Sql("select count(*) from tbSubSysDetail where SIDD=1 and State=0"), "16");
    EXPECT_EQ(Sql("select Name from tbSubSysDetail where SIDD=1 and Fld=1"), "前门");
    EXPECT_EQ(Sql("select Name from tbSubSysDetail where SIDD=1 and Fld=2"), "D02");
    EXPECT_EQ(Sql("select count(*) from tbSubSysDetail where SID=2 and Type=2307 and Fld>0 and "
                  "State=0"),
              "12");
    EXPECT_EQ(Sql("select Name from tbSubSysDetail where SID=2 and Type=2307 and Fld=7"), "机房门");
    EXPECT_EQ(Sql("select count(*) from tbSubSysDetail where SID is null and SIDD<>1"), "0");
    // The names reach the module: its variables, and the limit stays.
    EXPECT_EQ(Sql("select ANote from tbSMDefVal where SID=2 and Fld=7"), "机房门");
    EXPECT_EQ(Sql("select Rule||' '||Low from tbSMDefVal where SID=2 and Fld=7"), "1 1");
    EXPECT_EQ(Sql("select Rule from tbSMDefVal where SID=1 and Fld=1"), "1")
        << "a name keeps the shared limit";
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=3"), "电池停止放电");
    EXPECT_EQ(Sql("select Dio||' '||D03 from tbDio where SID=4"), "4 0")
        << "relay 3 on: the status byte in Dio and D01";
    EXPECT_EQ(Sql("select D01 from tbDio where SID=5"), "4");
    const std::string table = m_out.Text();
    EXPECT_NE(table.find("siren"), std::string::npos);
    EXPECT_NE(table.find("0x0A02  normal"), std::string::npos)
        << "a relay is shown with its current row's state: " << table;
}

// An input that becomes active is an alarm under its name; the door of the
// PD220-6 opens; a name with an apostrophe and a
// percent sign goes into the brief as it is.
TEST_F(E2eDio, AnActiveInputIsAnAlarmUnderItsName) {
    std::string why;
    ASSERT_TRUE(Start(Units(), &why)) << why;
    Cycle();
    ASSERT_EQ(Sim("set inputs in:1 active"), "ok inputs in:1=active");
    ASSERT_EQ(Sim("set inputs in:3 active"), "ok inputs in:3=active");
    ASSERT_EQ(Sim("set pd in:7 off"), "ok pd in:7=off");
    CycleSummary s = Cycle();
    EXPECT_EQ(s.alarm, 2) << m_out.Text();
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=1"),
              "前门:告警 O'Brien's %s door:告警 (其他正常)");
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SIDD=1 and Fld=1"), "1");
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SIDD=1 and Fld=2"), "0");
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=1 and Fld=0"), "1");
    EXPECT_EQ(Sql("select D01||' '||D02||' '||D03 from tbDio where SID=1"), "1 0 1");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=2"), "机房门:告警 (其他正常)");
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=2 and Type=2307 and Fld=7"), "1");
    EXPECT_NE(m_out.Text().find("D07=0!"), std::string::npos) << m_out.Text();

    ASSERT_EQ(Sim("set inputs in:1 idle"), "ok inputs in:1=idle");
    ASSERT_EQ(Sim("set inputs in:3 idle"), "ok inputs in:3=idle");
    ASSERT_EQ(Sim("set pd in:7 on"), "ok pd in:7=on");
    s = Cycle();
    EXPECT_EQ(s.alarm, 0) << m_out.Text();
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=1"), "(全部正常)");
}

// `do` switches a relay, the FD220's output and a PD220-6 output on the
// simulated devices; the next poll sees each.
TEST_F(E2eDio, DoSwitchesOutputsAndTheNextPollSeesThem) {
    std::string why;
    ASSERT_TRUE(Start(Units(), &why)) << why;
    Cycle();
    EXPECT_EQ(Do("siren", 11, 0), 1);
    EXPECT_EQ(Sim("get relays out:1"), "ok relays out:1=on");
    EXPECT_EQ(Do("beacon", 10, 0), 1);
    EXPECT_EQ(Sim("get relays out:3"), "ok relays out:3=off");
    EXPECT_EQ(Do("siren", 12, 0), 0) << "no such function";
    EXPECT_EQ(Do("fd", 5, 0xFF00), 1);
    EXPECT_EQ(Sim("get fd output"), "ok fd output=on");
    EXPECT_EQ(Do("pd", 0x080041, 1), 1);
    EXPECT_EQ(Sim("get pd out:2"), "ok pd out:2=on");

    EXPECT_EQ(Cycle().ok, 5) << m_out.Text();
    EXPECT_EQ(Sql("select Dio||' '||D01 from tbDio where SID=4"), "1 1");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=3"), "电池正在放电");
    EXPECT_EQ(Sql("select D01 from tbDio where SID=3"), "1");
    EXPECT_EQ(Sql("select D12 from tbDio where SID=2"), "1");
}

// A GPIO driver that goes away is a failed poll: the inputs are a fault
// with their last values, never every input active; back, they are read
// again.
TEST_F(E2eDio, AGpioDriverThatIsGoneIsAFault) {
    std::string why;
    ASSERT_TRUE(Start(Units(), &why)) << why;
    ASSERT_EQ(Sim("set inputs in:2 active"), "ok inputs in:2=active");
    Cycle();
    const std::string file = m_dir + "/gpio.rec";
    ASSERT_EQ(std::rename(file.c_str(), (file + ".away").c_str()), 0);
    CycleSummary s = Cycle();
    EXPECT_EQ(s.fault, 1) << m_out.Text();
    EXPECT_EQ(Sql("select State||' '||D01||' '||D02 from tbDio where SID=1"), "2 0 1");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=1"), "(故障)");
    EXPECT_EQ(Sql("select count(*) from tbSubSysDetail where SIDD=1 and State=2"), "16");
    ASSERT_EQ(std::rename((file + ".away").c_str(), file.c_str()), 0);
    EXPECT_EQ(Cycle().ok, 5) << m_out.Text();
    EXPECT_EQ(Sql("select State from tbDio where SID=1"), "1");
}

// Unit-file errors of the new keys name their line.
TEST_F(E2eDio, BadNamesAndDriverChannelsAreRefusedWithTheirLine) {
    std::string err;
    EXPECT_FALSE(Start(Head() + DeviceSection("pd", 2, 0x0903, 2, "bus", "name.40 = x\n"), &err));
    EXPECT_NE(err.find(": bad name.40 'x' (expected name.N = TEXT"), std::string::npos) << err;
    EXPECT_FALSE(Start(UnitSection("dio") + "[channel:board]\ntype=driver\n" +
                           DeviceSection("s", 4, 0x0A02, 1, "board", ""),
                       &err));
    EXPECT_NE(err.find("[channel:board] needs device="), std::string::npos) << err;
    EXPECT_FALSE(Start(UnitSection("dio") +
                           "[channel:board]\ntype=driver\nconfig=sim.ini\n"
                           "bus=rs485\n" +
                           DeviceSection("s", 4, 0x0A02, 1, "board", ""),
                       &err));
    EXPECT_NE(err.find("a driver's stand-in is a TCP bus of the simulator"), std::string::npos)
        << err;
}

class E2eDioCli : public E2eCli {};

// `do` from the command line: the relay is switched, a refused command
// exits 1.
TEST_F(E2eDioCli, DoSwitchesARelay) {
    const std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kDioSim);
    WriteFile(dir + "/unit.ini",
              UnitSection("dio") +
                  "[channel:board]\ntype=driver\nconfig=sim.ini\nbus=board\ntimeout=500\n" +
                  DeviceSection("siren", 4, 0x0A02, 1, "board", "param=2\n"));
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "siren", "11"}), 0) << m_err.Text();
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "siren", "12"}), 1) << m_err.Text();
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
