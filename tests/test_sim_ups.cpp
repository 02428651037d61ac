// The simulator's UPSs and their states: a Q1 UPS, an EAST UPS, an APC
// Smart-UPS and a UPS-III answer every query of their protocol as their
// state says (on line, on battery, battery low, failed, in a test), their
// battery runs down on the simulator's clock (moved by hand here), and the
// Q1 UPS reads a question up to its CR over a real terminal.
#include "bench/Bench.h"
#include "bench/SimClock.h"
#include "bench/SimUps.h"
#include "hostkit/SerPort.h"
#include "sim/SimBus.h"
#include "sim/UpsModel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using bench::B;
using bench::HexOf;

// The demo's UPSs, each on its bus.
const std::string kIni =
    std::string("[sim]\ndrift = off\n[bus:q1]\n[bus:east]\n[bus:smart]\n[bus:iii]\n") +
    bench::kSimQ1Ups + bench::kSimEastUps + bench::kSimSmartUps + bench::kSimUpsIII;

using HandClock = bench::SimHandClock;

class SimUps : public ::testing::Test {
public:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(m_sim.LoadText(kIni, &err)) << err;
    }
    // The device's answer to `question` as text; "(none)" for no answer.
    std::string Ask(const std::string& dev, const std::string& question) {
        Bytes reply;
        if (!m_sim.Dev(dev)->Handle(B(question), reply)) return "(none)";
        return std::string(reply.begin(), reply.end());
    }
    std::string Cmd(const std::string& line) { return m_sim.Command(line); }
    void SetState(const std::string& dev, const std::string& state) {
        ASSERT_EQ(Cmd("set " + dev + " state " + state), "ok " + dev + " state=" + state);
    }

    HandClock m_clock;  // before the simulator: its devices read it from the start
    qxsim::Simulator m_sim;
};

// Every query of a protocol, in every state (the battery full at the start
// of each state but low-battery, the clock standing).
struct StateAnswers {
    const char* state;
    std::vector<std::pair<const char*, const char*>> answers;  // question, answer
};

TEST_F(SimUps, Q1AnswersEveryQueryAsItsStateSays) {
    const char* const rating = "#220.0 020 024.0 50.0\r";
    const char* const ident = "#QXDEMO          UPS-1K     V1.02     \r";
    const StateAnswers cases[] = {
        {"normal", {{"Q1\r", "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000000\r"}}},
        // utility fail and the beeper; input 0 V, a cell under load
        {"on-battery", {{"Q1\r", "(000.0 000.0 219.8 018 00.0 2.17 30.5 10000001\r"}}},
        // 20 % left: 1.73 + 0.44 * 0.2 V a cell
        {"low-battery", {{"Q1\r", "(000.0 000.0 219.8 018 00.0 1.82 30.5 11000001\r"}}},
        // failed: on the bypass (output = input), UPS failed, beeper
        {"fault", {{"Q1\r", "(221.3 221.3 221.3 018 50.1 2.27 30.5 00110001\r"}}},
        // mains present, the battery carries the load, test in progress
        {"test", {{"Q1\r", "(221.3 221.3 219.8 018 50.1 2.17 30.5 00000100\r"}}},
    };
    for (const StateAnswers& c : cases) {
        ASSERT_EQ(Cmd("set q1 charge 100").compare(0, 2, "ok"), 0);
        SetState("q1", c.state);
        for (const auto& qa : c.answers) EXPECT_EQ(Ask("q1", qa.first), qa.second) << c.state;
        EXPECT_EQ(Ask("q1", "F\r"), rating) << c.state;
        EXPECT_EQ(Ask("q1", "I\r"), ident) << c.state;
        EXPECT_EQ(Ask("q1", "Q6\r"), "Q6\r") << "an unknown command comes back";
    }
}

TEST_F(SimUps, EastAnswersQ1G1AndG3AsItsStateSays) {
    const StateAnswers cases[] = {
        {"normal",
         {{"Q1\r", "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000000\r"},
          {"G1\r", "!005 100 030 120 +30.5 000 000 50.1\r"},
          {"G3\r", "!220.1 219.8 221.2 380.7 380.7 380.7 050.1 050.1 050.1 000 000 018\r"}}},
        {"on-battery",
         {{"Q1\r", "(000.0 000.0 219.8 018 00.0 2.17 30.5 10000001\r"},
          {"G1\r", "!005 100 030 120 +30.5 000 000 50.0\r"},
          {"G3\r", "!000.0 000.0 000.0 380.7 380.7 380.7 000.0 000.0 000.0 000 000 018\r"}}},
        {"low-battery",
         {{"Q1\r", "(000.0 000.0 219.8 018 00.0 1.82 30.5 11000001\r"},
          {"G1\r", "!005 020 006 120 +30.5 000 000 50.0\r"},
          {"G3\r", "!000.0 000.0 000.0 380.7 380.7 380.7 000.0 000.0 000.0 000 000 018\r"}}},
        {"fault",
         {{"Q1\r", "(221.3 221.3 221.3 018 50.1 2.27 30.5 00110001\r"},
          {"G3\r", "!220.1 219.8 221.2 383.3 383.3 383.3 050.1 050.1 050.1 000 000 018\r"}}},
        {"test",
         {{"Q1\r", "(221.3 221.3 219.8 018 50.1 2.17 30.5 00000100\r"},
          {"G1\r", "!005 100 030 120 +30.5 000 000 50.0\r"}}},
    };
    for (const StateAnswers& c : cases) {
        ASSERT_EQ(Cmd("set east charge 100").compare(0, 2, "ok"), 0);
        SetState("east", c.state);
        for (const auto& qa : c.answers) EXPECT_EQ(Ask("east", qa.first), qa.second) << c.state;
    }
}

TEST_F(SimUps, SmartAnswersEveryLetterAsItsStateSays) {
    const std::vector<const char*> letters = {"Y", "Q", "L", "O", "P", "/", "f", "B", "j", "F"};
    const std::map<std::string, std::vector<const char*>> want = {
        {"normal",
         {"SM", "08", "229.0", "229.0", "025.0", "012.3", "100.0", "27.43", "0045:", "50.00"}},
        // on battery: no input, 12 cells at 2.17 V
        {"on-battery",
         {"SM", "10", "000.0", "229.0", "025.0", "012.3", "100.0", "26.04", "0045:", "50.00"}},
        {"low-battery",
         {"SM", "50", "000.0", "229.0", "025.0", "012.3", "020.0", "21.82", "0009:", "50.00"}},
        // a failure shows as an overload: the load (and its current) above 100 %
        {"fault",
         {"SM", "28", "229.0", "229.0", "110.0", "054.1", "100.0", "27.43", "0045:", "50.00"}},
        // a self-test runs on the battery with the line present
        {"test",
         {"SM", "10", "229.0", "229.0", "025.0", "012.3", "100.0", "26.04", "0045:", "50.00"}},
    };
    for (const auto& w : want) {
        ASSERT_EQ(Cmd("set smart charge 100").compare(0, 2, "ok"), 0);
        SetState("smart", w.first);
        for (size_t i = 0; i < letters.size(); ++i)
            EXPECT_EQ(Ask("smart", letters[i]), std::string(w.second[i]) + "\r\n")
                << w.first << " " << letters[i];
    }
    EXPECT_EQ(Ask("smart", "a"), "3.!$%+?=#|.\x01/BCFLMNOPQVWYabfgjn\r\n");
    EXPECT_EQ(Ask("smart", "\x01"), "Smart-UPS 1000\r\n");
    EXPECT_EQ(Ask("smart", "K"), "NA\r\n");
}

// The mains fails between two questions: the lowest input since N was last
// asked is 0, the highest still the line's.
TEST_F(SimUps, SmartTellsTheInputsExtremesSinceItWasLastAsked) {
    EXPECT_EQ(Ask("smart", "M"), "229.0\r\n");
    EXPECT_EQ(Ask("smart", "N"), "229.0\r\n");
    SetState("smart", "on-battery");
    EXPECT_EQ(Ask("smart", "L"), "000.0\r\n");
    EXPECT_EQ(Ask("smart", "M"), "229.0\r\n");
    EXPECT_EQ(Ask("smart", "N"), "000.0\r\n");
    EXPECT_EQ(Ask("smart", "M"), "000.0\r\n");
}

// The UPS-III's image with the state on it: input words, the battery's
// word and charge byte, the alarm bits added to the image's.
TEST_F(SimUps, UpsIIIShowsItsStateInTheImage) {
    auto payload = [&](int cmd) {
        const Bytes req = {
            0xEA, 2, 2, 0xEA, 1, static_cast<uint8_t>(cmd), static_cast<uint8_t>(1 + cmd), 0x16};
        Bytes reply;
        EXPECT_TRUE(m_sim.Dev("iii")->Handle(req, reply));
        return reply.size() > 8 ? Bytes(reply.begin() + 6, reply.end() - 2) : Bytes();
    };
    auto word = [](const Bytes& p, size_t at) { return p[at] | (p[at + 1] << 8); };
    const struct {
        const char* state;
        int inputs, battery, alarms, charge;
    } cases[] = {
        {"normal", 2200, 2730, 0x40, 90},   // the image; the charge from it
        {"on-battery", 0, 2551, 0x41, 90},  // 120 cells at 1.73 + 0.44 * 0.9 V
        {"low-battery", 0, 2182, 0x43, 20}, {"fault", 2200, 2730, 0x44, 20},
        {"test", 2200, 2551, 0x48, 90},
    };
    for (const auto& c : cases) {
        if (std::string(c.state) == "test") {
            ASSERT_EQ(Cmd("set iii charge 90").compare(0, 2, "ok"), 0);
        }
        SetState("iii", c.state);
        const Bytes p81 = payload(0x81);
        ASSERT_EQ(p81.size(), 45u);
        EXPECT_EQ(word(p81, 0), c.inputs) << c.state;
        EXPECT_EQ(word(p81, 4), c.inputs == 0 ? 0 : 2220) << c.state;
        EXPECT_EQ(word(p81, 6), 2200) << c.state << ": the output";
        EXPECT_EQ(word(p81, 30), c.battery) << c.state;
        EXPECT_EQ(p81[44], c.alarms) << c.state;
        EXPECT_EQ(payload(0x86)[16], c.charge) << c.state;
    }
}

// On battery the charge falls with the time and the runtime counts down;
// at the low mark the battery is low, at 0 % the UPS switches itself off
// and answers nothing until the mains comes back.
TEST_F(SimUps, TheBatteryRunsDownWhileTheMainsIsOut) {
    SetState("smart", "on-battery");
    m_clock.now += 9 * 60;  // 9 of its 45 minutes
    EXPECT_EQ(Ask("smart", "f"), "080.0\r\n");
    EXPECT_EQ(Ask("smart", "j"), "0036:\r\n");
    EXPECT_EQ(Ask("smart", "Q"), "10\r\n");
    m_clock.now += 27 * 60;  // 20 % left
    EXPECT_EQ(Ask("smart", "Q"), "50\r\n");
    EXPECT_EQ(Cmd("get smart state"), "ok smart state=low-battery");
    m_clock.now += 9 * 60 + 1;
    EXPECT_EQ(Ask("smart", "Y"), "(none)");
    EXPECT_EQ(Cmd("get smart state"), "ok smart state=off");
    SetState("smart", "normal");
    EXPECT_EQ(Ask("smart", "Q"), "08\r\n");
    EXPECT_EQ(Ask("smart", "f"), "000.0\r\n") << "back on line, the battery starts charging";
    m_clock.now += 3600;
    EXPECT_EQ(Ask("smart", "f"), "025.0\r\n") << "a full charge takes 4 hours";

    // the Q1 UPS tells it by its battery voltage, the EAST UPS in G1
    SetState("east", "on-battery");
    m_clock.now += 15 * 60;
    EXPECT_EQ(Ask("east", "G1\r"), "!005 050 015 120 +30.5 000 000 50.0\r");
    EXPECT_EQ(Ask("east", "Q1\r"), "(000.0 000.0 219.8 018 00.0 1.95 30.5 10000001\r");
}

// The test commands of the Q1 protocol and the Smart-UPS's self-test.
TEST_F(SimUps, TestsTheUpsIsAskedForEndByThemselves) {
    auto bits = [&](const char* dev) {
        const std::string a = Ask(dev, "Q1\r");
        return a.size() > 9 ? a.substr(a.size() - 9, 8) : a;
    };
    EXPECT_EQ(Ask("q1", "T\r"), "(none)");
    EXPECT_EQ(bits("q1"), "00000100");
    m_clock.now += 11;
    EXPECT_EQ(bits("q1"), "00000000") << "a 10-second test";
    Ask("q1", "T02\r");
    m_clock.now += 119;
    EXPECT_EQ(bits("q1"), "00000100");
    EXPECT_EQ(Ask("q1", "CT\r"), "(none)");
    EXPECT_EQ(bits("q1"), "00000000") << "cancelled";
    ASSERT_EQ(Cmd("set q1 charge 100").compare(0, 2, "ok"), 0);
    Ask("q1", "TL\r");
    m_clock.now += 23 * 60;  // 24 minutes of 30 take the battery to the low mark
    EXPECT_EQ(bits("q1"), "00000100");
    m_clock.now += 2 * 60;
    EXPECT_EQ(bits("q1"), "00000000") << "until the battery is low";
    EXPECT_EQ(Ask("q1", "Q\r"), "(none)");
    ASSERT_EQ(Cmd("set q1 charge 100").compare(0, 2, "ok"), 0);
    SetState("q1", "on-battery");
    EXPECT_EQ(bits("q1"), "10000000") << "the beeper silenced";

    EXPECT_EQ(Ask("smart", "W"), "OK\r\n");
    EXPECT_EQ(Ask("smart", "Q"), "10\r\n");
    m_clock.now += 11;
    EXPECT_EQ(Ask("smart", "Q"), "08\r\n");
}

TEST_F(SimUps, BadKeysAndStatesAreRefusedWithTheLine) {
    EXPECT_EQ(Cmd("set q1 state flying"),
              "error: q1: state: expected normal, on-battery, low-battery, fault or test (got "
              "'flying')");
    EXPECT_EQ(Cmd("set q1 state off").compare(0, 9, "error: q1"), 0) << "off is the UPS's own";
    EXPECT_EQ(Cmd("set q1 charge 120"),
              "error: q1: charge: expected a number from 0 to 100 (got '120')");
    EXPECT_EQ(Cmd("set q1 company A-NAME-LONGER-THAN-15"),
              "error: q1: company: at most 15 characters");
    EXPECT_EQ(Cmd("get q1 runtime_left"), "ok q1 runtime_left=30.0");
    qxsim::Simulator sim;
    std::string err;
    EXPECT_FALSE(sim.LoadText("[bus:b]\n[dev:u]\nbus=b\nkind=ups-q1\nload = lots\n", &err));
    EXPECT_EQ(err, "(text):5: [dev:u] load: expected a number from 0 to 200 (got 'lots')");
    EXPECT_FALSE(sim.LoadText("[bus:b]\n[dev:u]\nbus=b\nkind=ups-smart\nphases = 1 2 3\n", &err));
    EXPECT_NE(err.find("(text):5: [dev:u] unknown key 'phases'"), std::string::npos) << err;
}

// Over a real terminal: the UPS reads up to its CR, so "Q1\r" and "Q1\r\n"
// get the same answer, and the line feed spoils nothing after it.
TEST(SimUpsWire, AQ1UpsAnswersWithOrWithoutALineFeed) {
    qxsim::Simulator sim;
    std::string err;
    ASSERT_TRUE(
        sim.LoadText("[sim]\ndrift=off\n[bus:b]\n[dev:u]\nbus=b\nkind=ups-q1\ninput=221.3\n"
                     "output=219.8\nload=18\nfrequency=50.1\ntemperature=30.5\n",
                     &err))
        << err;
    ASSERT_TRUE(sim.StartAll(&err)) << err;
    CSerPort port;
    ASSERT_EQ(port.Configure(sim.Bus("b")->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
    port.SetTimeouts(20, 1000);
    ASSERT_EQ(port.Open(0), 1) << port.LastError();
    auto ask = [&](const char* q) {
        EXPECT_EQ(port.WriteText(q), static_cast<int>(strlen(q)));
        char buf[128];
        const int n = port.Read(buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    };
    const std::string status = "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000000\r";
    EXPECT_EQ(ask("Q1\r"), status);
    EXPECT_EQ(ask("Q1\r\n"), status);
    EXPECT_EQ(ask("F\r"), "#230.0 005 024.0 50.0\r");
    EXPECT_EQ(ask("Q1\r\n"), status);
    EXPECT_EQ(sim.Bus("b")->replies(), 4u);
}

}  // namespace
