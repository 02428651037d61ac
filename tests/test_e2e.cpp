// The reference host end to end: libqxsm.so loaded with dlopen, the device
// simulator on pseudo-terminals, real serial ports, real SQLite files.
// Built only with the tools (the reference host and the simulator).
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/AlarmBench.h"
#include "bench/Bench.h"
#include "bench/HostE2e.h"
#include "host/HostCli.h"
#include "host/HostConfig.h"
#include "host/HostSim.h"
#include "host/HostUnit.h"
#include "hostkit/SerPort.h"
#include "hostkit/SqliteDb.h"

using namespace qxhost;
using namespace e2e;

namespace {

TEST_F(E2eHost, PollStoresTheSimulatedValuesBriefAndState) {
    ASSERT_TRUE(Start(UnitHead() + Dev("th1", 11, 0x0500, 1)));
    // After set-up: the device's rows exist, nothing polled yet.
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=11"), -1);
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=11 and Type=1280"), -1);

    CycleSummary s = Cycle();
    EXPECT_EQ(s.devices, 1);
    EXPECT_EQ(s.ok, 1);
    EXPECT_EQ(Int("live.db", "select count(*) from tbEnvir where SID=11"), 1);
    EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=11"), 325);
    EXPECT_EQ(Int("live.db", "select Hum from tbEnvir where SID=11"), 540);
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=11"), 0);
    EXPECT_EQ(Int("live.db", "select iTem+10*iHum from tbEnvir where SID=11"), 0);
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=11"),
              "温度:32.5 (正常),湿度:54.0 (正常)");
    EXPECT_EQ(Int("live.db", "select St from tbSMBrief where SID=11"), 0);
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=11 and Type=1280"), 0);
    EXPECT_EQ(Text("live.db", "select Name from tbSubSysDetail where SID=11"), "th1");
    EXPECT_EQ(Int("live.db", "select count(*) from sqlite_master where name='ixtbEnvirSid'"), 1);

    std::string out = m_out.Text();
    EXPECT_NE(out.find("cycle 1/1: 1 devices, 1 ok, 0 fault"), std::string::npos) << out;
    // The terminal gets the brief in UTF-8.
    EXPECT_NE(out.find("\xE6\xB8\xA9\xE5\xBA\xA6:32.5"), std::string::npos) << out;
    EXPECT_NE(out.find("Tem=32.5 Hum=54.0"), std::string::npos) << out;
}

TEST_F(E2eHost, EveryEnvironmentModuleOverTheSameBus) {
    ASSERT_TRUE(Start(UnitHead() + Dev("leak", 21, 0x0600, 3) + Dev("level", 22, 0x0602, 4) +
                      Dev("sf6", 23, 0x0506, 5) + Dev("o3", 24, 0x050B, 6, 120) +
                      Dev("th", 25, 0x0501, 1)));
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 5) << m_out.Text();
    struct {
        int sid;
        const char* brief;
        const char* row;  // a value check on the module's current row
        int expect;
    } cases[] = {
        {21, "漏水状态:未泄漏 (正常)", "select Status*10000+Cable from tbLeak where SID=21", 500},
        {22, "水位:123.4 ", "select PV from tbLeakPv where SID=22", 1234},
        {23, "SF6:12.34 ppm O2:20.90 %", "select SF6*1000+O2 from tbEnvirSF6 where SID=23",
         1234209},
        {24, "气体浓度:5.00 ppm(正常)", "select O3 from tbEnvirO3 where SID=24", 500},
        {25, "温度:32.5 (正常),湿度:54.0 (正常)", "select Tem from tbEnvir where SID=25", 325},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=" + std::to_string(c.sid)),
                  c.brief)
            << "sid " << c.sid;
        EXPECT_EQ(Int("live.db", c.row), c.expect) << c.row;
        EXPECT_EQ(
            Int("live.db", "select State from tbSubSysDetail where SID=" + std::to_string(c.sid)),
            0)
            << "sid " << c.sid;
    }
}

// The lines modules print themselves stay out of the table; --verbose lists
// them under it with the device that printed them.
TEST_F(E2eHost, LibraryConsoleLinesAreKeptOutOfTheTable) {
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        m_unit.reset();
        ASSERT_TRUE(Start(UnitHead() + Dev("o3", 26, 0x050B, 6, 120), nullptr, false, verbose));
        Cycle();
        std::string out = m_out.Text();
        EXPECT_EQ(out.find("o3 says: DataGet CO2 33") != std::string::npos, verbose) << out;
    }
}

TEST_F(E2eHost, OutOfLimitsIsAlarmAndDeviceLimitsOverrideTheShared) {
    ASSERT_TRUE(Start(UnitHead() + Dev("hot", 31, 0x0500, 2) + Dev("tight", 32, 0x0500, 1)));
    // The second sensor is at 32.5, inside the shared 30.0..38.0: its own
    // lower limit of 33.0 puts it in alarm.
    ASSERT_EQ(m_unit->Live()->Exec("insert into tbSMDefVal(Type,SID,Fld,Rule,Low,High) "
                                   "values(1280,32,1,6,330,380)"),
              0);
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 2);
    EXPECT_EQ(s.alarm, 2);
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=31"), 1);
    EXPECT_EQ(Int("live.db", "select iTem*10+iHum from tbEnvir where SID=31"), 10);
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=31"),
              "温度:39.5 (告警),湿度:50.0 (正常)");
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=31"), 1);
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=32"), 1);
    EXPECT_EQ(Int("live.db", "select iTem from tbEnvir where SID=32"), 1);

    // Back inside the limits: normal again.
    EXPECT_EQ(Sim("set th2 hr:1 300").compare(0, 2, "ok"), 0);
    Cycle();
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=31"), 0);
    EXPECT_NE(m_out.Text().find("Tem=39.5!"), std::string::npos) << "alarmed values are marked";
}

TEST_F(E2eHost, SilentDeviceIsAFaultWithZeroValuesUntilItAnswersAgain) {
    ASSERT_TRUE(Start(UnitHead() + Dev("th1", 41, 0x0500, 1)));
    Cycle();
    ASSERT_EQ(Int("live.db", "select Tem from tbEnvir where SID=41"), 325);

    ASSERT_EQ(Sim("fault th1 silence").compare(0, 2, "ok"), 0);
    CycleSummary s = Cycle();
    EXPECT_EQ(s.fault, 1);
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=41"), 2);
    EXPECT_EQ(Int("live.db", "select Tem+Hum from tbEnvir where SID=41"), 0);
    EXPECT_EQ(Int("live.db", "select iTem*10+iHum from tbEnvir where SID=41"), 22);
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=41"),
              "温度:0.0 (故障),湿度:0.0 (故障)");
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=41"), 2);
    EXPECT_NE(m_out.Text().find("1 ok, 0 fault"), std::string::npos);
    EXPECT_NE(m_out.Text().find("0 ok, 1 fault"), std::string::npos);

    ASSERT_EQ(Sim("clear th1").compare(0, 2, "ok"), 0);
    Cycle();
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=41"), 0);
    EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=41"), 325);
}

// Every way a field bus misbehaves, injected at the simulated sensor: what
// the unit stores for the poll that met it.  A fresh unit per case, so no
// stray bytes of one case reach the next.
TEST_F(E2eHost, EveryFaultOfTheBusEndsInWhatTheLibraryStores) {
    struct Case {
        const char* fault;
        int state;  // stored State of the poll that met the fault
    } cases[] = {
        {"silence", 2},
        {"late 60", 0},         // within the channel's time-out: still a good
                                // answer
        {"slow 40", 2},         // gaps longer than the line's idle time cut the reply
        {"wrongaddr", 2},       // another unit's answer is not this sensor's
        {"wrongbytecount", 2},  // byte count pointing beyond the reply
        {"exception 2", 2},
        {"badcrc", 2},
        {"short", 2},
        {"garbage", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        m_unit.reset();
        ASSERT_TRUE(Start(UnitHead() + Dev("th1", 45, 0x0500, 1)));
        Cycle();
        ASSERT_EQ(Int("live.db", "select State from tbEnvir where SID=45"), 0);
        ASSERT_EQ(Sim(std::string("fault th1 ") + c.fault).compare(0, 2, "ok"), 0);
        Cycle();
        EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=45"), c.state);
        EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=45"), c.state);
        EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=45"), c.state == 2 ? 0 : 325);
        EXPECT_EQ(Int("second.db", "select State from tbEnvir where SID=45 order by DID desc"),
                  c.state);
        EXPECT_EQ(
            Text("live.db", "select Brief from tbSMBrief where SID=45"),
            c.state == 2 ? "温度:0.0 (故障),湿度:0.0 (故障)" : "温度:32.5 (正常),湿度:54.0 (正常)");
        m_unit.reset();
        std::error_code ec;
        std::filesystem::remove(m_dir + "/live.db", ec);
        std::filesystem::remove(m_dir + "/second.db", ec);
    }
}

// Devices share a line: a late answer of one device, arriving after its own
// poll gave up, must not land in the next device's poll (the leak detector
// does not purge before it asks).  The host waits until the line has been
// quiet for its gap, then purges.  At 1200 baud (30 ms gap, a 300 ms
// time-out) the water level transmitter's answer comes 215 ms late: its
// first byte arrives about 320 ms after the request, when the level poll
// has given up, and the rest follows for 70 ms, while the leak detector's
// poll is about to start.
TEST_F(E2eHost, ALateAnswerDoesNotLandInTheNextDevicesPoll) {
    std::string head = UnitHead();
    head.replace(head.find("timeout=200"), 11, "timeout=300\nbaud=1200");
    ASSERT_TRUE(Start(head + Dev("level", 61, 0x0602, 4) + Dev("leak", 62, 0x0600, 3)));
    Cycle();
    ASSERT_EQ(Int("live.db", "select State from tbLeak where SID=62"), 0) << m_out.Text();
    ASSERT_EQ(Sim("fault level late 215").compare(0, 2, "ok"), 0);
    CycleSummary s = Cycle();
    EXPECT_EQ(Int("live.db", "select State from tbLeakPv where SID=61"), 2) << m_out.Text();
    EXPECT_EQ(Int("live.db", "select State from tbLeak where SID=62"), 0) << m_out.Text();
    EXPECT_EQ(s.ok, 1);
}

// Alone on its line too: the water level transmitter's module does not
// purge before it asks, so an answer that came after its poll gave up would
// be the start of the next poll's reply, and that one's tail the next's.
TEST_F(E2eHost, ALateAnswerDoesNotSpoilTheNextPollOfTheSameDevice) {
    std::string head = UnitHead();
    head.replace(head.find("timeout=200"), 11, "timeout=300\nbaud=1200");
    ASSERT_TRUE(Start(head + Dev("level", 61, 0x0602, 4)));
    Cycle();
    ASSERT_EQ(Int("live.db", "select State from tbLeakPv where SID=61"), 0) << m_out.Text();
    ASSERT_EQ(Sim("fault level late 215 1").compare(0, 2, "ok"), 0);
    EXPECT_EQ(Cycle().ok, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Cycle().ok, 1) << "cycle " << i << ": " << m_out.Text();
        if (i == 0) {
            EXPECT_TRUE(m_unit->Devices()[0]->last.waitedForQuiet) << "after the failed poll";
        }
    }
}

// The wait for a quiet line is for what a failed poll may have left on its
// way; after a whole answer the next device is polled at once.
TEST_F(E2eHost, TheLineIsWaitedOnOnlyAfterAPollThatDidNotGetItsWholeAnswer) {
    ASSERT_TRUE(Start(UnitHead() + Dev("a", 51, 0x0500, 1) + Dev("b", 52, 0x0500, 2)));
    auto waited = [&] {
        std::string w;
        for (const auto& d : m_unit->Devices()) w += d->last.waitedForQuiet ? "W" : "-";
        return w;
    };
    Cycle();
    EXPECT_EQ("W-", waited()) << "nothing known of the line before the first poll";
    Cycle();
    EXPECT_EQ("--", waited());
    ASSERT_EQ(Sim("fault th1 silence 1").compare(0, 2, "ok"), 0);
    CycleSummary s = Cycle();
    EXPECT_EQ(1, s.ok);
    EXPECT_EQ("-W", waited()) << "a failed: b waits for the line to be quiet";
    Cycle();
    EXPECT_EQ("--", waited());
}

TEST_F(E2eHost, HistoryGetsARowPerCycleTheLiveTableOneRowPerDevice) {
    ASSERT_TRUE(Start(UnitHead() + Dev("a", 51, 0x0500, 1) + Dev("b", 52, 0x0500, 2)));
    for (int i = 0; i < 3; ++i) Cycle();
    EXPECT_EQ(Int("live.db", "select count(*) from tbEnvir"), 2);
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where SID=51"), 3);
    EXPECT_EQ(Int("second.db",
                  "select count(*) from tbEnvir where SID=52 and State=1 and "
                  "Tem=395 and DateUpd is not null"),
              3);
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where Type is not null"), 0)
        << "history rows carry no Type/Port/Addr";
}

TEST_F(E2eHost, SeparateHistoryDatabaseGetsTheModuleTables) {
    ASSERT_TRUE(Start(UnitHead("history=hist.db\n") + Dev("a", 61, 0x0500, 1) +
                      Dev("o3", 62, 0x050B, 6, 120)));
    Cycle();
    Cycle();
    EXPECT_EQ(Int("hist.db", "select count(*) from tbEnvir where SID=61"), 2);
    EXPECT_EQ(Int("hist.db", "select count(*) from tbEnvirO3 where SID=62 and O3=500"), 2);
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir"), 0);
}

TEST_F(E2eHost, UnknownTypeStopsBeforeTouchingTheDatabase) {
    ASSERT_TRUE(Start(UnitHead() + Dev("a", 71, 0x0500, 1)));
    Cycle();
    m_unit.reset();
    const std::string before = Text("live.db", "select DateUpd||Tem from tbEnvir where SID=71");
    ASSERT_FALSE(before.empty());

    std::string err;
    std::string ini = UnitHead() + Dev("a", 71, 0x0500, 1) + Dev("panel", 72, 0x0401, 2);
    EXPECT_FALSE(Start(ini, &err));
    EXPECT_EQ(err, m_dir + "/unit.ini:19: unknown type code 0x0401 for device panel");
    EXPECT_EQ(Text("live.db", "select DateUpd||Tem from tbEnvir where SID=71"), before);
    EXPECT_EQ(Int("live.db", "select count(*) from tbSubSysDetail where SID=72"), 0);
}

TEST_F(E2eHost, LockedDatabaseIsReportedByPath) {
    CSqliteDb other;
    ASSERT_EQ(other.Open((m_dir + "/live.db").c_str()), 1);
    ASSERT_EQ(other.Exec("create table keep(x)"), 0);
    ASSERT_EQ(other.Exec("begin exclusive"), 0);
    std::string err;
    EXPECT_FALSE(Start(UnitHead() + Dev("a", 81, 0x0500, 1), &err));
    EXPECT_EQ(err, m_dir + "/unit.ini:3: cannot open the live database " + m_dir +
                       "/live.db: database is locked");
    other.Exec("commit");
}

// A lock held longer than the busy time-out (a backup, sqlite3 open in a
// terminal) skips the device's store for the cycle, says so once, and the
// unit goes on polling; once the lock is gone the store goes through.
TEST_F(E2eHost, ALockSkipsTheStoreForTheCycleAndPollingGoesOn) {
    ASSERT_TRUE(Start(UnitHead() + Dev("a", 85, 0x0500, 1) + Dev("b", 86, 0x0500, 2)));
    Cycle();
    CSqliteDb other;
    ASSERT_EQ(other.Open((m_dir + "/live.db").c_str()), 1);
    ASSERT_EQ(other.Exec("begin immediate"), 0);
    std::string err;
    CycleSummary s;
    EXPECT_TRUE(m_unit->PollCycle(2, 3, &s, &err)) << err;
    EXPECT_EQ(s.notStored, 2);
    EXPECT_FALSE(s.hardFailure);
    const std::string said = m_err.Text();
    const std::string cause = "database is locked: " + m_dir + "/live.db";
    EXPECT_NE(said.find(cause), std::string::npos) << said;
    EXPECT_EQ(said.find(cause), said.rfind(cause)) << "said once, not once per device: " << said;
    EXPECT_NE(m_out.Text().find("2 not stored"), std::string::npos) << m_out.Text();
    other.Exec("commit");
    EXPECT_TRUE(m_unit->PollCycle(3, 3, &s, &err)) << err;
    EXPECT_EQ(s.notStored, 0);
    EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=85"), 325);
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where SID=85"), 2)
        << "the skipped cycle left no history row";
}

// A unit that boots before its USB adapter (or device server): the port
// that cannot be opened is a channel that is down, not a unit that stops.
// Its devices are faults with the cause, everything else is polled, and
// the port is tried again with back-off until it opens ("is back").
TEST_F(E2eHost, APortThatCannotBeOpenedAtStartIsDownUntilItAppears) {
    HandClock clock(7e5);
    const std::string port = m_dir + "/ttyUSB7";
    std::string err;
    ASSERT_TRUE(Start(UnitHead() + "[channel:spare]\ntype=serial\ntimeout=100\ndevice=" + port +
                          "\n" + Dev("th1", 1, 0x0500, 1) +
                          DeviceSection("late", 2, 0x0500, 1, "spare", "wait=20\n"),
                      &err))
        << err;
    EXPECT_NE(m_err.Text().find("channel spare: cannot open " + port +
                                ": No such file or directory; its devices are faults"),
              std::string::npos)
        << m_err.Text();
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 1) << "the rest of the unit is watched";
    EXPECT_EQ(s.fault, 1);
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=2"), 2);
    EXPECT_NE(m_out.Text().find("(channel down: cannot open " + port), std::string::npos)
        << m_out.Text();

    // The adapter appears: a terminal behind the configured path.
    bench::Pty pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    ASSERT_EQ(symlink(pty.SlavePath().c_str(), port.c_str()), 0);
    s = Cycle();
    EXPECT_EQ(s.ok, 1) << "not tried again before its back-off";
    clock.now += 60;
    Cycle();
    EXPECT_NE(m_err.Text().find("channel spare: " + port + " is back"), std::string::npos)
        << m_err.Text();
    m_unit.reset();
}

// A port another program holds is down the same way, with its cause.
TEST_F(E2eHost, APortHeldByAnotherProgramIsDownWithItsCause) {
    bench::Pty pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    const std::string slave = pty.SlavePath();
    CSerPort holder(slave.c_str(), 9600);
    ASSERT_EQ(holder.Open(0), 1) << holder.LastError();

    std::string err;
    std::string ini = "[unit]\nlive=live.db\nflash=" + Root() +
                      "/flash\n[channel:c]\ntype=serial\ndevice=" + slave +
                      "\n[device:a]\nsid=1\ntype=0x0500\nchannel=c\n";
    ASSERT_TRUE(Start(ini, &err)) << err;
    EXPECT_NE(m_err.Text().find("channel c: cannot open " + slave + ": Device or resource busy"),
              std::string::npos)
        << m_err.Text();
    CycleSummary s = Cycle();
    EXPECT_EQ(s.fault, 1);
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=1"), 2);
    holder.Close();
}

TEST_F(E2eHost, TraceShowsEveryByteWithItsDevice) {
    ASSERT_TRUE(Start(UnitHead() + Dev("th1", 91, 0x0500, 1), nullptr, true));
    Cycle();
    std::string out = m_out.Text();
    EXPECT_NE(out.find("th1          >> 01 03 00 00 00 02 C4 0B"), std::string::npos) << out;
    EXPECT_NE(out.find("th1          << 01 03 04 02 1C 01 45"), std::string::npos) << out;
}

TEST_F(E2eHost, VarsAndDoThroughTheModule) {
    ASSERT_TRUE(Start(UnitHead() + Dev("th1", 95, 0x0500, 1) + Dev("leak", 96, 0x0600, 3)));
    std::string err;
    ASSERT_EQ(m_unit->Vars("th1", &err), HOST_EXIT_OK) << err;
    std::string out = m_out.Text();
    EXPECT_NE(out.find("  .Tem = 32.5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  .Hum = 54.0\n"), std::string::npos) << out;

    // Leak detector: write holding register 8 (function 6 in bits 16-23).
    int result = -1;
    int value = 77;
    ASSERT_EQ(m_unit->DoFunc("leak", 0x060008, &value, 4, &result, &err), HOST_EXIT_OK) << err;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Sim("get leak hr:8"), "ok leak hr:8=77");
}

// An inspection never takes a running unit's lines nor writes into its
// databases: `vars` and `do` are refused while a unit runs on the file (and
// so is a second poll), `show` reads along; once the unit has stopped they
// run.
TEST_F(E2eHost, VarsAndDoAreRefusedWhileTheUnitRuns) {
    ASSERT_TRUE(Start(UnitHead() + Dev("th1", 95, 0x0500, 1)));
    Cycle();
    const int rows = Int("second.db", "select count(*) from tbEnvir");
    const std::string ini = m_dir + "/unit.ini";
    Capture out, err;
    auto run = [&](std::vector<std::string> args) {
        std::vector<const char*> argv{"qxsm-host", "--lib", QXSM_BUILD_LIB_PATH};
        for (const std::string& a : args) argv.push_back(a.c_str());
        return RunHostCli(static_cast<int>(argv.size()), argv.data(), out.f(), err.f());
    };
    EXPECT_EQ(run({"vars", ini, "th1"}), HOST_EXIT_FAIL);
    EXPECT_NE(
        err.Text().find(": a unit is running on its live database " + m_dir + "/live.db (" + m_dir +
                        "/live.db.lock is locked); vars would take "
                        "its lines and write into its databases"),
        std::string::npos)
        << err.Text();
    EXPECT_EQ(run({"do", ini, "th1", "1"}), HOST_EXIT_FAIL);
    EXPECT_EQ(run({"poll", "--once", ini}), HOST_EXIT_FAIL);
    EXPECT_NE(err.Text().find("one unit has one host"), std::string::npos) << err.Text();
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir"), rows) << "nothing stored";
    EXPECT_EQ(run({"show", ini}), HOST_EXIT_OK) << err.Text();
    Cycle();  // the unit polls on, its line untouched
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=95"), 0);

    m_unit.reset();
    EXPECT_EQ(run({"vars", ini, "th1"}), HOST_EXIT_OK) << err.Text();
    EXPECT_NE(out.Text().find("  .Tem = 32.5\n"), std::string::npos) << out.Text();
}

// ---------------------------------------------------------------- command line

TEST_F(E2eCli, PollShowAndExitCodes) {
    std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kSim);
    WriteFile(dir + "/unit.ini", UnitHead() + Dev("th1", 1, 0x0500, 1) + Dev("gone", 2, 0x0500, 9));
    EXPECT_EQ(Run({"poll", dir + "/unit.ini", "--cycles", "2", "--interval", "0"}), 0)
        << m_err.Text();
    std::string out = m_out.Text();
    EXPECT_NE(out.find("cycle 1/2: 2 devices, 1 ok, 1 fault"), std::string::npos) << out;
    EXPECT_NE(out.find("cycle 2/2: 2 devices, 1 ok, 1 fault"), std::string::npos) << out;

    EXPECT_EQ(Run({"show", dir + "/unit.ini"}), 0) << m_err.Text();
    out = m_out.Text();
    EXPECT_NE(out.find("\xE6\xB8\xA9\xE5\xBA\xA6:32.5"), std::string::npos) << out;
    EXPECT_NE(out.find("Tem=325"), std::string::npos) << out;

    EXPECT_EQ(Run({"poll"}), 2);
    EXPECT_EQ(Run({"frobnicate", dir + "/unit.ini"}), 2);
    WriteFile(dir + "/bad.ini", "[unit]\nlive=x.db\nwhat\n");
    EXPECT_EQ(Run({"poll", dir + "/bad.ini"}), 2);
    EXPECT_NE(m_err.Text().find(dir + "/bad.ini:3: bad line 'what'"), std::string::npos)
        << m_err.Text();
}

TEST_F(E2eCli, DemoLeavesALiveDatabaseWithNormalAlarmAndFault) {
    std::string dir = NewDir() + "/demo";
    ASSERT_EQ(Run({"demo", dir, "--interval", "0"}), 0) << m_err.Text();
    std::string out = m_out.Text();
    EXPECT_NE(out.find("cycle 3/3: 30 devices, 29 ok, 1 fault"), std::string::npos) << out;
    EXPECT_NE(out.find("sqlite3"), std::string::npos);

    CSqliteDb db;
    ASSERT_EQ(db.Open((dir + "/live.db").c_str()), 1);
    EXPECT_EQ(db.QueryInt("select count(*) from tbSubSysDetail where Fld=0"), 30);
    // The point rows of the PD220-6 and of the unit's own inputs.
    EXPECT_EQ(db.QueryInt("select count(*) from tbSubSysDetail where SIDD=21"), 12);
    EXPECT_EQ(db.QueryInt("select count(*) from tbSubSysDetail where SIDD=22"), 16);
    // The four UPS protocols, each on its own line, stored as normal.
    EXPECT_EQ(db.QueryInt("select count(*) from tbUps where SID in (11,12,13,14) and State=0"), 4);
    EXPECT_EQ(db.QueryInt("select State from tbSubSysDetail where Name='rack-th'"), 0);
    EXPECT_EQ(db.QueryInt("select State from tbSubSysDetail where Name='door-th'"), 1);
    EXPECT_EQ(db.QueryInt("select State from tbSubSysDetail where Name='attic-th'"), 2);
    // The modems keep their status in tbAlmGsm, the alarm relays keep no
    // rows there, the alarm units and the display store nothing: theirs stay
    // new (0x0A00, 0x0A01, 0x0A02, 0x0A08, 0x0A09, 0x0B01).
    EXPECT_EQ(db.QueryInt("select count(*) from tbSubSysDetail where State<0 and Type not in "
                          "(2560,2561,2562,2568,2569,2817)"),
              0);
    // The KTC controller stores with the sensors; the dry-type controller
    // in its layout 4, within the unit file's limits.
    EXPECT_EQ(db.QueryInt("select count(*) from tbEnvir where SID=29 and State=0"), 1);
    EXPECT_EQ(db.QueryInt("select State from tbSubSysDetail where Name='dry-transformer'"), 0);
    EXPECT_EQ(db.QueryInt("select State from tbSubSysDetail where Name='alarm-unit'"), -1);
    // The air conditioner (unit 1 cooling, unit 2 off) and the transformer.
    EXPECT_EQ(db.QueryInt("select count(*) from tbAirc where SID=18 and State=0 and StatusV=1 and "
                          "StatusV2=0"),
              1);
    EXPECT_EQ(db.QueryInt("select count(*) from tbTransf where SID=19 and State=0 and TemB=67"), 1);
    // The room's door opened before the second cycle: the PD220-6 and its point 7.
    EXPECT_EQ(db.QueryInt("select State from tbSubSysDetail where Name='room-io'"), 1);
    EXPECT_EQ(db.QueryInt("select State from tbSubSysDetail where SIDD=21 and Fld=7"), 1);
    EXPECT_EQ(db.QueryInt("select count(*) from tbSubSysDetail where State>0"), 4);
    CSqliteDb second;
    ASSERT_EQ(second.Open((dir + "/second.db").c_str()), 1);
    EXPECT_EQ(second.QueryInt("select count(*) from tbEnvir where SID=1"), 3);
    // The entrance camera's snapshots, each on file; the door's event once.
    const std::string name = db.QueryText("select FileName from tbCamera where SID=15");
    EXPECT_EQ(second.QueryInt("select count(*) from tbCamera where SID=15 and State=0"), 3);
    EXPECT_EQ(bench::ReadFile(dir + "/flash/www/wwwpub/images/" + name).substr(0, 2), "\xFF\xD8")
        << name;
    EXPECT_EQ(second.QueryInt("select count(*) from tbCardLog where SID=16 and Card=712345"), 1);

    // The mains fails at room-ups before the second cycle and comes back
    // before the third: the table and the history show it.
    EXPECT_NE(out.find("cycle 2: ups: set room-ups state on-battery (ok room-ups "
                       "state=on-battery)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("cycle 3: ups: set room-ups state normal (ok room-ups state=normal)\n"),
              std::string::npos);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        const size_t table = out.find("demo-room  cycle " + std::to_string(cycle) + "/3");
        ASSERT_NE(table, std::string::npos) << cycle;
        const size_t at = out.find("\nroom-ups ", table);
        ASSERT_NE(at, std::string::npos) << cycle;
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        for (const char* shown : cycle == 2
                                     ? std::vector<const char*>{"Vin1=0.0!", "b7=1!", "b0=1!"}
                                     : std::vector<const char*>{"Vin1=221.3 ", "b7=0 "})
            EXPECT_NE(line.find(shown), std::string::npos) << "cycle " << cycle << ": " << line;
    }
    EXPECT_EQ(std::string(second.QueryText(
                  "select group_concat(Vin1||'/'||b7, ' ') from (select Vin1, b7 from tbUps "
                  "where SID=11 order by DID)")),
              "2213/0 0/1 2213/0");

    // door-th warms up before the third cycle: its alarm goes once, through
    // the alarm unit, which records it; the demo shows it at its end.
    EXPECT_EQ(db.QueryInt("select count(*) from tbAlmSend where Alarm='door' and SID=6 and "
                          "State=1 and Status='sent'"),
              1);
    EXPECT_EQ(db.QueryInt("select count(*) from tbAlmSend"), 1);
    const std::string sent = bench::ReadFile(dir + "/sent-alarm.log");
    const std::string text = bench::U8(
        u8"to 8613912345678: [demo-room] door-th 告警: 温度:39.5 (告警),湿度:61.0 (正常) ");
    EXPECT_NE(sent.find(text), std::string::npos) << sent;
    const size_t shown = out.find("the alarm messages of this run");
    ASSERT_NE(shown, std::string::npos) << out;
    EXPECT_NE(out.find(text, shown), std::string::npos) << out.substr(shown);
    EXPECT_GT(shown, out.find("cycle 3/3"));
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
