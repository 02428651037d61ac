// Alarm notification end to end: the reference host polls a simulated GSM
// modem over a pseudo-terminal (the poll asks the modem nothing; the host's
// tbAlmGsm row gets the state), and `qxsm-host do` sends a message through
// the modem's DoFunc, which the simulated modem records, decoded.  The
// send runs in a process of its own with QXSM_SKIP_WAITS=1: the dialogue's
// paces (about 13 s) are not slept, the channel's reads wait for the
// modem's answers.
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
    }
    std::string Unit() {
        return UnitSection("alarm") +
               "[channel:modem]\ntype=sim\nconfig=modem-sim.ini\nbus=modem\nbaud=9600\n"
               "timeout=1000\ngap=20\n" +
               DevOn("gsm", 71, 0x0A01, 1, "modem", 0);
    }
    // qxsm-host in a process of its own, its waits skipped.
    int HostDo(const std::vector<std::string>& args, std::string* out) {
        std::vector<std::string> a = {"--lib", QXSM_BUILD_LIB_PATH};
        a.insert(a.end(), args.begin(), args.end());
        bench::ToolCommand cmd(std::string(QXSM_BINARY_DIR) + "/qxsm-host", a);
        const std::string line = "cd '" + m_dir + "' && QXSM_SKIP_WAITS=1 " + cmd.ShellLine() +
                                 " >host.out 2>&1; echo $? >host.status";
        if (system(line.c_str()) == -1) return -1;
        *out = bench::ReadFile(m_dir + "/host.out");
        return atoi(bench::ReadFile(m_dir + "/host.status").c_str());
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

}  // namespace

#endif
