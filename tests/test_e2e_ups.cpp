// The UPS family end to end: the reference host polls a Q1-style UPS, an
// APC Smart UPS, an EAST UPS (text protocols, the simulator's line devices)
// and a UPS-III (binary frames) over pseudo-terminals, stores their rows
// and briefs, sends a command, and stores a silent UPS as a fault.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include "bench/HostE2e.h"
#include "bench/SimUps.h"

using namespace qxhost;
using namespace e2e;

namespace {

const char kUpsSim[] =
    "[sim]\ndrift = off\n"
    "[bus:q1]\n[bus:smart]\n[bus:east]\n[bus:iii]\n"
    "[dev:q1]\nbus=q1\nkind=line\n"
    "ask.status = \"Q1\\r\\n\"\n"
    "answer.status = \"(221.3 221.3 219.8 018 50.1 2.27 30.5 00000000\\r\"\n"
    "ask.rating = \"F\\r\"\nanswer.rating = \"#220.0 020 024.0 50.0\\r\"\n"
    "ask.ident = \"I\\r\"\nanswer.ident = \"#VENDOR          MODEL-1K   V1.02     \\r\"\n"
    "ask.test = \"T\\r\"\nanswer.test =\n"
    "[dev:smart]\nbus=smart\nkind=line\nterminator=none\n"
    "ask.y = Y\nanswer.y = \"SM\\r\\n\"\n"
    "ask.c = C\nanswer.c = \"036.4\\r\\n\"\n"
    "ask.q = Q\nanswer.q = \"08\\r\\n\"\n"
    "ask.g = g\nanswer.g = \"024\\r\\n\"\n"
    "ask.b = B\nanswer.b = \"27.43\\r\\n\"\n"
    "ask.f = f\nanswer.f = \"100.0\\r\\n\"\n"
    "ask.slash = /\nanswer.slash = \"012.3\\r\\n\"\n"
    "ask.l = L\nanswer.l = \"229.0\\r\\n\"\n"
    "ask.m = M\nanswer.m = \"232.0\\r\\n\"\n"
    "ask.n = N\nanswer.n = \"227.0\\r\\n\"\n"
    "ask.o = O\nanswer.o = \"229.0\\r\\n\"\n"
    "ask.hz = F\nanswer.hz = \"50.00\\r\\n\"\n"
    "ask.p = P\nanswer.p = \"025.0\\r\\n\"\n"
    "ask.j = j\nanswer.j = \"0045:\\r\\n\"\n"
    "ask.w = W\nanswer.w = \"OK\\r\\n\"\n"
    "[dev:east]\nbus=east\nkind=line\n"
    "ask.status = \"Q1\\r\"\n"
    "answer.status = \"(221.3 221.3 219.8 018 50.1 2.27 30.5 00000000\\r\"\n"
    "ask.g1 = \"G1\\r\"\nanswer.g1 = \"!005 095 045 120 +27.3 000 000 50.2\\r\"\n"
    "ask.g3 = \"G3\\r\"\n"
    "answer.g3 = \"!220.1 219.8 221.2 380.5 381.0 379.9 050.0 050.0 050.0 000 000 035\\r\"\n"
    "ask.rating = \"F\\r\"\nanswer.rating = \"#220.0 020 024.0 50.0\\r\"\n"
    "ask.ident = \"I\\r\"\nanswer.ident = \"#VENDOR          MODEL-1K   V1.02     \\r\"\n"
    "[dev:iii]\nbus=iii\nkind=ups-iii\nunit=1\n"
    "cmd.81 = 98 08 A2 08 AC 08 98 08 01 00 02 00 00 00 00 00 00 00 69 00 2C 01 03 00 00 00 00 "
    "00 00 00 AA 0A F0 00 00 00 00 00 F4 01 00 00 00 00 41\n"
    "cmd.86 = 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5A\n";

// The same UPSs with a state: the simulator's UPS kinds.
const std::string kStateSim =
    std::string("[sim]\ndrift = off\n[bus:q1]\n[bus:smart]\n[bus:east]\n[bus:iii]\n") +
    bench::kSimQ1Ups + bench::kSimSmartUps + bench::kSimEastUps + bench::kSimUpsIII;

// A channel to the UPS simulator's bus of the same name.
std::string Channel(const char* name, const char* config = "ups-sim.ini") {
    return SimChannel(name, name, 300, config);
}

// A UPS at address 1, its type code written in decimal.
std::string UpsDev(const char* name, int sid, int type, const char* channel, int option = 0) {
    // All can use address 1 because no two share a channel. Decimal means that 0x0300 is written
    // as 768.
    return DevOn(name, sid, type, 1, channel, option, TypeCode::Decimal);
}

class E2eUps : public E2eHost {
protected:
    void SetUp() override {
        E2eHost::SetUp();
        WriteFile(m_dir + "/ups-sim.ini", kUpsSim);
    }
    std::string Head(const char* config = "ups-sim.ini") {
        return UnitSection("ups") + Channel("q1", config) + Channel("smart", config) +
               Channel("east", config) + Channel("iii", config);
    }
    std::string UpsSim(const std::string& line, const std::string& config = "ups-sim.ini") {
        return m_unit->Sims()->Command(m_dir + "/" + config, line);
    }
};

TEST_F(E2eUps, EveryProtocolIsPolledAndStored) {
    ASSERT_TRUE(Start(Head() + UpsDev("q1", 31, 0x0300, "q1") +
                      UpsDev("smart", 32, 0x0303, "smart") + UpsDev("east", 33, 0x0306, "east") +
                      UpsDev("iii", 34, 0x0309, "iii")));
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 4) << m_out.Text() << m_err.Text();
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=31"),
              "输入电压:221.3V, 输出电压:219.8V, 输出负载:18%");
    // Voltages and load are stored in tenths: 221.3 becomes 2213, 219.8 becomes 2198, and the load
    // 018 becomes 180, which the brief shows as 18%.
    EXPECT_EQ(Text("live.db", "select Vin1||' '||Vout||' '||Aout from tbUps where SID=31"),
              "2213 2198 180");
    // Taken from the ident answer without its leading # and the padding after the name.
    EXPECT_EQ(Text("live.db", "select company from tbUps where SID=31"), "VENDOR");
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=32"),
              "输入电压:229.0V, 输出电压:229.0V, 输出负载:25.0%");
    // Two answers meet in one row: 095 of G1 gives Pbatt 950, while the second and third fields of
    // G3, 219.8 and 221.2, give Vin2 and Vin3.
    EXPECT_EQ(Text("live.db", "select Pbatt||' '||Vin2||' '||Vin3 from tbUps where SID=33"),
              "950 2198 2212");
    // The UPS-III reports its mains abnormal (b7), which the brief lists.
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=34")
                  .find("输入电压1:2200V,输入电压2:2210V,输入电压3:2220V"),
              0u);
    EXPECT_EQ(Int("second.db", "select count(*) from tbUps"), 4) << "a history row each";
    // Only state 2, a fault, is ruled out; 0 is not demanded, since the UPS-III reports abnormal
    // mains.
    for (int sid : {31, 32, 33, 34})
        EXPECT_NE(
            Int("live.db", "select State from tbSubSysDetail where SID=" + std::to_string(sid)), 2)
            << sid;
}

TEST_F(E2eUps, ASilentUpsIsAFaultUntilItAnswersAgain) {
    ASSERT_TRUE(Start(Head() + UpsDev("q1", 31, 0x0300, "q1")));
    Cycle();
    // Proves the UPS was normal first, so that the 2 below can only come from the silence.
    ASSERT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=31"), 0) << m_out.Text();
    // A refused command would leave the UPS answering and make the checks below meaningless, so
    // the test stops here unless the reply starts with "ok".
    ASSERT_EQ(UpsSim("fault q1 silence").compare(0, 2, "ok"), 0);
    Cycle();
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=31"), 2);
    // The fault must reach the device's own table as well as the tree.
    EXPECT_EQ(Int("live.db", "select State from tbUps where SID=31"), 2);
    UpsSim("clear q1");
    Cycle();
    // One answered cycle is enough to leave the fault state, with no restart of the unit.
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=31"), 0);
}

// The mains fails at every UPS and comes back: each protocol's module
// stores it as its UPS tells it (input 0 V, the mains-failure bit, the
// battery carrying the load), and the rows come back to normal after.
TEST_F(E2eUps, TheMainsFailsAndComesBackInEveryProtocol) {
    WriteFile(m_dir + "/ups-state-sim.ini", kStateSim);
    ASSERT_TRUE(Start(Head("ups-state-sim.ini") + UpsDev("q1", 31, 0x0300, "q1") +
                      UpsDev("smart", 32, 0x0303, "smart") + UpsDev("east", 33, 0x0306, "east") +
                      UpsDev("iii", 34, 0x0309, "iii")));
    const char* const row =
        "select Vin1||' '||b7||' '||b4||' '||b3||' '||b0||' '||State from tbUps where SID=";
    auto rows = [&] {
        std::string all;
        for (int sid : {31, 32, 33, 34})
            all += Text("live.db", row + std::to_string(sid)) + (sid < 34 ? "; " : "");
        return all;
    };
    EXPECT_EQ(Cycle().ok, 4) << m_out.Text();
    // Q1 and EAST: all bits clear; Smart on line (b3); the UPS-III's image
    EXPECT_EQ(rows(), "2213 0 0 0 0 0; 2290 0 0 1 0 0; 2213 0 0 0 0 0; 2200 0 0 0 0 0");

    for (const char* dev : {"q1", "smart", "east", "iii"})
        ASSERT_EQ(UpsSim(std::string("set ") + dev + " state on-battery", "ups-state-sim.ini"),
                  std::string("ok ") + dev + " state=on-battery");
    EXPECT_EQ(Cycle().ok, 4) << m_out.Text();
    // Q1 and EAST: utility fail and the beeper; Smart on battery (b4); the
    // UPS-III's mains abnormal
    EXPECT_EQ(rows(), "0 1 0 0 1 0; 0 0 1 0 0 0; 0 1 0 0 1 0; 0 1 0 0 0 0");
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=31")
                  .find("输入电压:0.0V, 输出电压:219.8V, 输出负载:18%"),
              0u);
    EXPECT_EQ(Int("live.db", "select Vbatt from tbUps where SID=31"), 217) << "a cell under load";
    EXPECT_EQ(Int("live.db", "select Vin2+Vin3 from tbUps where SID=33"), 0);

    for (const char* dev : {"q1", "smart", "east", "iii"})
        ASSERT_EQ(UpsSim(std::string("set ") + dev + " state normal", "ups-state-sim.ini")
                      .compare(0, 2, "ok"),
                  0);
    EXPECT_EQ(Cycle().ok, 4) << m_out.Text();
    EXPECT_EQ(rows(), "2213 0 0 0 0 0; 2290 0 0 1 0 0; 2213 0 0 0 0 0; 2200 0 0 0 0 0");
}

// A failed poll of a text or framed protocol says what came, as precisely
// as a Modbus one: nothing, an answer cut before its terminator, bytes that
// are no text (a wrong baud rate), an answer that does not start as the
// protocol's does, a frame with a bad length or end byte.
TEST_F(E2eUps, AFailedPollOfATextOrFrameProtocolSaysWhatCame) {
    ASSERT_TRUE(Start(Head() + UpsDev("q1", 31, 0x0300, "q1") +
                      UpsDev("smart", 32, 0x0303, "smart") + UpsDev("iii", 34, 0x0309, "iii")));
    const struct {
        const char* device;
        const char* fault;
        const char* shown;
    } cases[] = {
        {"q1", "silence", "(no answer)"},
        {"q1", "short", "(44 bytes without the terminator CR)"},
        {"q1", "garbage",
         "(47 bytes without the terminator CR, not text (wrong baud rate or "
         "parity?))"},
        {"q1", "flip 1", "(an answer that does not start with '(': ')221.3 221.3 219.8 018 "},
        {"smart", "short", "(1 byte without the terminator CR LF)"},
        {"smart", "flip 1", "(an answer that does not start with 'SM': 'RM\\r\\n')"},
        {"iii", "short", "(a frame cut short (50 of 53 bytes))"},
        {"iii", "flip 2", "(a frame with a bad length byte (2E then 2F))"},
        {"iii", "flip 53", "(a frame with a bad end byte (17, not 16))"},
        {"iii", "garbage", "(an answer that does not start with EA ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.fault);
        ASSERT_EQ(UpsSim(std::string("fault ") + c.device + " " + c.fault).compare(0, 2, "ok"), 0)
            << UpsSim("help");
        CHostUnit::Device* dev = m_unit->FindDevice(c.device);
        ASSERT_NE(dev, nullptr);
        m_unit->PollDevice(*dev);
        EXPECT_EQ(("(" + dev->last.reply + ")").find(c.shown), 0u) << dev->last.reply;
        UpsSim(std::string("clear ") + c.device);
    }
    // The table shows the cause in brackets.
    ASSERT_EQ(UpsSim("fault iii short").compare(0, 2, "ok"), 0);
    m_unit->PollDevice(*m_unit->FindDevice("iii"));
    m_unit->PrintTable(1, 1);
    EXPECT_NE(m_out.Text().find("(a frame cut short (50 of 53 bytes))"), std::string::npos)
        << m_out.Text();
}

// `vars` asks the names the module answers (".Vin", ".B7"), not the
// columns of its definitions (Vin1, b7), which it does not know.
TEST_F(E2eUps, VarsListsTheNamesTheModuleAnswers) {
    ASSERT_TRUE(Start(Head() + UpsDev("q1", 31, 0x0300, "q1") + UpsDev("iii", 34, 0x0309, "iii")));
    std::string err;
    ASSERT_EQ(m_unit->Vars("q1", &err), HOST_EXIT_OK) << err;
    ASSERT_EQ(m_unit->Vars("iii", &err), HOST_EXIT_OK) << err;
    const std::string out = m_out.Text();
    for (const char* line :
         {"  .Vin = 221.3\n", "  .Vout = 219.8\n", "  .B7 = 0\n", "  .Vbatt = 227\n",
          "  .company = VENDOR\n", "  (the module answers no VarEval names)\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    EXPECT_EQ(out.find("not known to the module"), std::string::npos) << out;
}

// `do` says what the module sent and what came back, from the host's own
// channel; a code the module does not act on for the device is no success.
TEST_F(E2eUps, DoShowsWhatWasSentAndAnswered) {
    WriteFile(m_dir + "/unit.ini",
              Head() + UpsDev("q1", 31, 0x0300, "q1") + UpsDev("smart", 32, 0x0303, "smart"));
    const std::string ini = m_dir + "/unit.ini";
    const struct {
        std::vector<std::string> args;
        int rc;
        const char* out;  // a piece of standard output
        const char* err;  // a piece of standard error
    } cases[] = {
        {{"smart", "1"}, 0, "smart: DoFunc(0x1) = 1: sent 'W', answer 'OK\\r\\n'\n", ""},
        {{"q1", "8000"}, 0, "q1: DoFunc(0x1F40) = 1: sent 'T\\r', no answer\n", ""},
        {{"q1", "8001", "hello", "--text"}, 0, "sent 'T99\\r'", ""},
        {{"smart", "8000"},
         1,
         "smart: DoFunc(0x1F40) = 1: the module sent nothing\n",
         "smart: nothing was sent: 8000 is not a function code of the module (its codes: 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Capture out, err;
        std::vector<const char*> argv{"qxsm-host", "--lib", QXSM_BUILD_LIB_PATH, "do", ini.c_str()};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        EXPECT_EQ(RunHostCli(static_cast<int>(argv.size()), argv.data(), out.f(), err.f()), c.rc)
            << err.Text();
        EXPECT_NE(out.Text().find(c.out), std::string::npos) << out.Text();
        EXPECT_NE(err.Text().find(c.err), std::string::npos) << err.Text();
    }
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
