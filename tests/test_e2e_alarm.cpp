// Alarm notification end to end: the reference host polls the simulated
// notifiers over pseudo-terminals (a GSM modem and a CDMA modem, whose polls
// ask nothing, an alarm unit, whose poll asks nothing either, and an SMT-120,
// whose poll reads its signal and buzzer; the host's tbAlmGsm rows get the
// state), and `qxsm-host do` sends messages and places calls through their
// DoFunc codes, which the simulated devices record, decoded; a device that
// refuses makes the command fail.  Each send runs in a process of its own
// with QXSM_SKIP_WAITS=1: the dialogues' paces (about 13 s for the GSM
// modem) are not slept, the channel's reads wait for the devices' answers.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bench/AlarmBench.h"
#include "bench/Bench.h"
#include "bench/HostE2e.h"

using namespace qxhost;
using namespace e2e;
using bench::U8;

namespace {

const char kModemSim[] =
    "[sim]\ndrift = off\n"
    "[bus:modem]\n"
    "[dev:modem]\nbus=modem\nkind=gsm-modem\nsignal=21\noperator=China Mobile\n"
    "smsc=+8613800100500\nlog=sent.log\n";

// The alarm unit, the SMT-120 and the CDMA modem, each on its own line and
// with its own record.
const char kUnitsSim[] =
    "[sim]\ndrift = off\n"
    "[bus:unit]\n[dev:unit]\nbus=unit\nkind=alarm-unit\nlog=unit.log\n"
    "[bus:smt]\n[dev:smt]\nbus=smt\nkind=smt120\nsignal=17\nbuzzer=on\nlog=smt.log\n"
    "[bus:cdma]\n[dev:cdma]\nbus=cdma\nkind=cdma-modem\nsignal=24\nlog=cdma.log\n";

const char kAlmGsmTable[] =
    "create table if not exists tbAlmGsm(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,"
    "Port INTEGER,Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,DevId INTEGER,"
    "Status INTEGER,Signal INTEGER,iSignal INTEGER)";

class E2eAlarm : public E2eHost {
protected:
    void SetUp() override {
        E2eHost::SetUp();
        WriteFile(m_dir + "/modem-sim.ini", kModemSim);
        // The host keeps tbAlmGsm and the modem's row in it; the module
        // updates it in the history database (the second one here).
        auto hist = Db("second.db");
        hist->Exec(kAlmGsmTable);
        hist->Exec("insert into tbAlmGsm(SID,State) values(71,-1)");
        WriteFile(m_dir + "/units-sim.ini", kUnitsSim);
        hist->Exec("insert into tbAlmGsm(SID,State) values(72,-1)");
        hist->Exec("insert into tbAlmGsm(SID,State) values(73,-1)");
    }
    // The alarm unit (SID 74), the SMT-120 (72) and the CDMA modem (73).
    std::string Units() {
        std::string u = UnitSection("alarm");
        for (const char* bus : {"unit", "smt", "cdma"})
            u += SimChannel(bus, bus, 1000, "units-sim.ini") + "baud=9600\n";
        return u + DevOn("alarm-unit", 74, 0x0A00, 1, "unit") + DevOn("smt", 72, 0x0A08, 1, "smt") +
               DevOn("cdma", 73, 0x0A09, 1, "cdma");
    }
    std::string Log(const char* name) { return bench::ReadFile(m_dir + "/" + name); }
    bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    std::string Unit() {
        return UnitSection("alarm") +
               "[channel:modem]\ntype=sim\nconfig=modem-sim.ini\nbus=modem\nbaud=9600\n"
               "timeout=1000\ngap=20\n" +
               DevOn("gsm", 71, 0x0A01, 1, "modem", 0);
    }
};

TEST_F(E2eAlarm, TheModemIsPolledAndStored) {
    ASSERT_TRUE(Start(Unit()));
    CycleSummary s = Cycle();
    EXPECT_EQ(1, s.ok) << m_out.Text() << m_err.Text();
    EXPECT_EQ("0 0", Text("second.db", "select State||' '||Signal from tbAlmGsm where SID=71"))
        << "no initialisation yet: no signal";
    EXPECT_EQ(-1, Int("live.db", "select State from tbAlarm where SID=71"))
        << "the device's row in tbAlarm is made, not updated";
    EXPECT_EQ("短信猫 QX-ALM PT", Text("live.db", "select Name from tbSMType where Type=2561"));
    EXPECT_EQ("ok modem sent=0",
              m_unit->Sims()->Command(m_dir + "/modem-sim.ini", "get modem sent"));
}

TEST_F(E2eAlarm, DoSendsAMessageThatTheModemRecords) {
    WriteFile(m_dir + "/unit.ini", Unit());
    std::string out;
    const std::string alarm = U8(u8"机房温度告警 35.2");
    ASSERT_EQ(0, HostDo({"do", "unit.ini", "gsm", "3", "13912345678;" + alarm, "--text"}, &out))
        << out;
    EXPECT_NE(std::string::npos, out.find("DoFunc(0x3, 13912345678;" + alarm + ") = 1")) << out;
    const std::string log = bench::ReadFile(m_dir + "/sent.log");
    EXPECT_NE(std::string::npos, log.find("to +8613912345678: " + alarm + "\n")) << log;

    // A long text goes in parts, put together again by the modem.
    std::string text;
    for (int i = 0; i < 12; ++i) text += U8(u8"第") + std::to_string(i) + U8(u8"路告警;");
    ASSERT_EQ(0, HostDo({"do", "unit.ini", "gsm", "3", "13900001111;" + text, "--text"}, &out))
        << out;
    EXPECT_NE(
        std::string::npos,
        bench::ReadFile(m_dir + "/sent.log").find("to +8613900001111: " + text + " (2 parts)\n"))
        << bench::ReadFile(m_dir + "/sent.log");

    // A modem without a network refuses the message: exit 1.
    WriteFile(m_dir + "/modem-sim.ini", std::string(kModemSim) + "errors=send\n");
    EXPECT_EQ(1, HostDo({"do", "unit.ini", "gsm", "3", "13912345678;x", "--text"}, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("the module's DoFunc returned 0")) << out;
}

TEST_F(E2eAlarm, TheUnitsAndTheCdmaModemArePolledAndStored) {
    ASSERT_TRUE(Start(Units()));
    CycleSummary s = Cycle();
    EXPECT_EQ(3, s.ok) << m_out.Text() << m_err.Text();
    EXPECT_EQ("0 17", Text("second.db", "select State||' '||Signal from tbAlmGsm where SID=72"))
        << "the SMT-120's poll reads its signal";
    EXPECT_EQ("0 0", Text("second.db", "select State||' '||Signal from tbAlmGsm where SID=73"))
        << "the CDMA modem's poll asks nothing";
    EXPECT_EQ(-1, Int("live.db", "select State from tbAlarm where SID=74"))
        << "the alarm unit stores nothing";
    EXPECT_EQ("ok smt sent=0", m_unit->Sims()->Command(m_dir + "/units-sim.ini", "get smt sent"));
}

// A message through each: the alarm unit and the SMT-120 keep the number
// between calls, so it goes first (--before) in the same process.
TEST_F(E2eAlarm, DoSendsThroughTheUnitsAndTheCdmaModem) {
    WriteFile(m_dir + "/unit.ini", Units());
    const std::string alarm = U8(u8"机房温度告警 35.2");
    std::string out;
    ASSERT_EQ(0, HostDo({"do", "unit.ini", "alarm-unit", "35", alarm, "--text", "--before", "36",
                         "--before", "31=13912345678"},
                        &out))
        << out;
    EXPECT_TRUE(Has(out, "alarm-unit: DoFunc(0x1F, 13912345678) = 13: the module sent nothing\n"))
        << out;
    EXPECT_TRUE(Has(Log("unit.log"), "to 8613912345678: " + alarm + "\n")) << Log("unit.log");
    // A call: the unit dials and speaks the text.
    ASSERT_EQ(0, HostDo({"do", "unit.ini", "alarm-unit", "53", "--text", "--before", "51=110",
                         "--before", "32=" + U8(u8"请到机房")},
                        &out))
        << out;
    EXPECT_TRUE(Has(Log("unit.log"), "call 110 on the line, speaking: " + U8(u8"请到机房")))
        << Log("unit.log");

    ASSERT_EQ(0,
              HostDo({"do", "unit.ini", "smt", "35", alarm, "--text", "--before", "31=13912345678"},
                     &out))
        << out;
    EXPECT_TRUE(Has(Log("smt.log"), "to 13912345678: " + alarm + "\n")) << Log("smt.log");
    // The unit is busy for a while after the message: a call right after it
    // is refused, and the command fails.
    EXPECT_EQ(1, HostDo({"do", "unit.ini", "smt", "53", "--text", "--before", "31=110", "--before",
                         "35=" + alarm},
                        &out))
        << out;
    EXPECT_TRUE(Has(out, "smt: DoFunc(0x23, " + alarm + ") = 1: sent 'echo(0)\\r\\n'")) << out;
    EXPECT_TRUE(Has(out, "smt: DoFunc(0x35) = 0: sent 72 66 5F 63 61 6C 6C")) << out;
    EXPECT_TRUE(Has(out, "answer 'BUSY\\r\\r\\n'\n")) << out;

    ASSERT_EQ(0, HostDo({"do", "unit.ini", "cdma", "3", "13912345678;" + alarm, "--text"}, &out))
        << out;
    EXPECT_TRUE(Has(Log("cdma.log"), "to 13912345678: " + alarm + "\n")) << Log("cdma.log");
}

TEST_F(E2eAlarm, ADeviceThatRefusesFailsTheCommand) {
    std::string sim = kUnitsSim;
    sim.replace(sim.find("log=unit.log"), 12, "log=unit.log\ngsm=down");
    sim.replace(sim.find("signal=24"), 9, "signal=24\nnetwork=off");
    WriteFile(m_dir + "/units-sim.ini", sim);
    WriteFile(m_dir + "/unit.ini", Units());
    std::string out;
    EXPECT_EQ(1, HostDo({"do", "unit.ini", "alarm-unit", "35", "x", "--text", "--before",
                         "31=13912345678"},
                        &out))
        << out;
    EXPECT_TRUE(Has(out, "the module's DoFunc returned 0")) << out;
    EXPECT_TRUE(Has(Log("unit.log"), "refused a message to 8613912345678: GSM down"))
        << Log("unit.log");
    EXPECT_EQ(1, HostDo({"do", "unit.ini", "cdma", "3", "13912345678;x", "--text"}, &out)) << out;
    EXPECT_FALSE(Has(Log("cdma.log"), "to 13912345678")) << Log("cdma.log");
}

// The demo's alarm unit, as its unit file says to use it.
TEST_F(E2eAlarm, TheDemosAlarmUnitSendsAndCalls) {
    std::vector<std::string> kept;
    std::string err;
    ASSERT_TRUE(WriteDemoFiles(m_dir + "/demo", false, &kept, &err)) << err;
    std::string out;
    ASSERT_EQ(0, HostDo({"do", "demo/demo.ini", "alarm-unit", "35", U8(u8"机房告警"), "--text",
                         "--before", "31=13912345678"},
                        &out))
        << out;
    ASSERT_EQ(0, HostDo({"do", "demo/demo.ini", "alarm-unit", "53", "--text", "--before", "51=110",
                         "--before", "32=" + U8(u8"请到机房")},
                        &out))
        << out;
    const std::string log = bench::ReadFile(m_dir + "/demo/sent-alarm.log");
    EXPECT_TRUE(Has(log, "to 8613912345678: " + U8(u8"机房告警") + "\n")) << log;
    EXPECT_TRUE(Has(log, "call 110 on the line, speaking: " + U8(u8"请到机房") + "\n")) << log;
}

// The demo's DWIN display, written to with the host's DoFunc: a variable
// (the integer's length at the integer's address) and a page (the length).
TEST_F(E2eAlarm, TheDemosDisplayShowsWhatDoWrites) {
    std::vector<std::string> kept;
    std::string err;
    ASSERT_TRUE(WriteDemoFiles(m_dir + "/demo", false, &kept, &err)) << err;
    std::string out;
    ASSERT_EQ(0, HostDo({"do", "demo/demo.ini", "wall-display", "1", "0x1000"}, &out)) << out;
    ASSERT_EQ(0, HostDo({"do", "demo/demo.ini", "wall-display", "3", "7"}, &out)) << out;
    const std::string log = bench::ReadFile(m_dir + "/demo/display.log");
    EXPECT_TRUE(Has(log, "variable 0x1000 = 4\n")) << log;
    EXPECT_TRUE(Has(log, "page 4\n")) << log;
}

}  // namespace

#endif
