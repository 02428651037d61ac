// The host notifies, end to end: temperature sensors on a simulated bus
// whose states the unit file's at.N commands change, [alarm:NAME] rules,
// and the simulated GSM modem that records every message it was asked to
// send, decoded.  The GSM runs are processes of their own with
// QXSM_SKIP_WAITS=1 (HostDo): the modem's paces (about 14 s a message) are
// not slept, the channel's reads wait for its answers.  The relay runs in
// this process: a relay switches without a wait.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <string>

#include "bench/AlarmBench.h"
#include "bench/Bench.h"
#include "bench/HostE2e.h"

using namespace qxhost;
using bench::U8;
using namespace e2e;

namespace {

// th1 and th2 at 32.5 degrees (their limit is 38.0), each on a bus of its
// own so that each gets a command a cycle; the modem.
const char kSim[] =
    "[sim]\ndrift = off\n"
    "[bus:a]\n[dev:th1]\nbus=a\nkind=modbus\nunit=1\nhr:0=540\nhr:1=325\n"
    "[bus:b]\n[dev:th2]\nbus=b\nkind=modbus\nunit=2\nhr:0=540\nhr:1=325\n"
    "[bus:modem]\n[dev:modem]\nbus=modem\nkind=gsm-modem\nsignal=21\n"
    "operator=China Mobile\nsmsc=+8613800100500\nlog=sent.log\n";

const char kHot[] = "hr:1 395", kCool[] = "hr:1 300";

class E2eNotify : public E2eHost {
protected:
    void SetUp() override {
        E2eHost::SetUp();
        WriteFile(m_dir + "/sim.ini", kSim);
    }
    // The unit: th1's and th2's commands ("at.2 = set th1 hr:1 395\n" ...),
    // the modem (at 115200 baud: its dialogue's bytes take a twelfth of the
    // time they take at 9600), then `alarms`.
    std::string Unit(const std::string& a, const std::string& b, const std::string& alarms) {
        return UnitSection("room-9") + SimChannel("a", "a", 200) + a + SimChannel("b", "b", 200) +
               b + SimChannel("modem", "modem", 1000) + "baud=115200\n" +
               DeviceSection("th1", 1, 0x0501, 1, "a", "wait=20\n") +
               DeviceSection("th2", 2, 0x0501, 2, "b", "wait=20\n") +
               DeviceSection("gsm", 71, 0x0A01, 1, "modem", "") + alarms;
    }
    static std::string At(int cycle, const char* dev, const char* what) {
        return "at." + std::to_string(cycle) + " = set " + dev + " " + what + "\n";
    }
    int Poll(int cycles, std::string* out) {
        return HostDo({"poll", "unit.ini", "--cycles", std::to_string(cycles), "--interval", "0"},
                      out);
    }
    // The modem's record: one line a message, "HH:MM:SS to NUMBER: TEXT".
    std::vector<std::string> Sent() {
        std::vector<std::string> v;
        std::string log = bench::ReadFile(m_dir + "/sent.log");
        for (size_t at = 0; at < log.size();) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos) end = log.size();
            // "2026-12-24 21:30:05" at the end, the time of the store.
            std::string line = log.substr(at + 9, end - at - 9);
            if (line.size() >= 19 && line[line.size() - 9] == ' ' && line[line.size() - 3] == ':')
                line = line.substr(0, line.size() - 19) + "TIME";
            v.push_back(line);
            at = end + 1;
        }
        return v;
    }
    std::vector<std::vector<std::string>> Attempts() {
        bench::TestDb db((m_dir + "/live.db").c_str());
        return db.Rows("select Alarm,SID,State,Dest,Try,Result,Status from tbAlmSend order by ID");
    }
};

// th1 goes into alarm (one message; its alarm going on, none), back to
// normal (one more, the rule asks for it); th2 flaps every cycle and its
// rule's hold-off leaves one message (its last change is recorded as not
// sent when the host stops).  One send a cycle: th2's first
// message waits for the cycle after th1's.
TEST_F(E2eNotify, AChangeSendsOnceAFlappingDeviceIsBounded) {
    WriteFile(
        m_dir + "/unit.ini",
        Unit(At(2, "th1", kHot) + At(4, "th1", kCool),
             At(2, "th2", kHot) + At(3, "th2", kCool) + At(4, "th2", kHot) + At(5, "th2", kCool),
             "[alarm:sms]\nnotifier=gsm\nto=13912345678\ndevices=th1\nnormal=1\nholdoff=0\n"
             "[alarm:flap]\nnotifier=gsm\nto=+8613900001111\ndevices=th2\nnormal=1\n"
             "holdoff=3600\n"));
    std::string out;
    ASSERT_EQ(0, Poll(6, &out)) << out;
    const std::string th1 = U8(u8"[room-9] th1 告警: 温度:39.5 (告警),湿度:54.0 (正常) TIME");
    EXPECT_EQ((std::vector<std::string>{
                  "to +8613912345678: " + th1,
                  U8(u8"to +8613900001111: [room-9] th2 告警: 温度:39.5 (告警),湿度:54.0 (正常) "
                     u8"TIME"),
                  U8(u8"to +8613912345678: [room-9] th1 恢复正常: 温度:30.0 (正常),湿度:54.0 "
                     u8"(正常) TIME"),
              }),
              Sent())
        << out;
    using R = std::vector<std::string>;
    EXPECT_EQ((std::vector<R>{{"sms", "1", "1", "13912345678", "1", "1", "sent"},
                              {"flap", "2", "1", "+8613900001111", "1", "1", "sent"},
                              {"sms", "1", "0", "13912345678", "1", "1", "sent"},
                              // th2's return to normal, still held off when the host stopped
                              {"flap", "2", "0", "+8613900001111", "0", "0", "dropped"}}),
              Attempts());
    // Where the sends ran: th1's in cycle 2, th2's in cycle 3.
    const size_t c2 = out.find("cycle 2/6"), c3 = out.find("cycle 3/6");
    const size_t s1 = out.find(U8(u8"alarm sms: th1 告警 to 13912345678 through gsm ... sent"));
    const size_t s2 = out.find(U8(u8"alarm flap: th2 告警 to +8613900001111 through gsm ... sent"));
    EXPECT_LT(s1, c2) << out;
    EXPECT_LT(c2, s2) << out;
    EXPECT_LT(s2, c3) << out;
    // The host made the modem's rows of tbAlmGsm, which its module updates
    // in the history (here the second database).
    EXPECT_EQ("0 21", Text("second.db", "select State||' '||Signal from tbAlmGsm where SID=71"));
    EXPECT_EQ(1, Int("live.db", "select count(*) from tbAlmGsm where SID=71 and Type=2561"));
}

// A modem that refuses every message: three attempts (retries = 2), a
// cycle apart, every one recorded with its result, then given up; the
// polling goes on.
TEST_F(E2eNotify, AFailedSendIsRetriedAndEveryAttemptRecorded) {
    WriteFile(m_dir + "/sim.ini", std::string(kSim) + "errors=send\n");
    WriteFile(m_dir + "/unit.ini",
              Unit(At(2, "th1", kHot), "",
                   "[alarm:sms]\nnotifier=gsm\nto=13912345678\nretries=2\nretry_after=0\n"));
    std::string out;
    ASSERT_EQ(0, Poll(6, &out)) << out;
    using R = std::vector<std::string>;
    EXPECT_EQ((std::vector<R>{{"sms", "1", "1", "13912345678", "1", "0", "failed"},
                              {"sms", "1", "1", "13912345678", "2", "0", "failed"},
                              {"sms", "1", "1", "13912345678", "3", "0", "given up"}}),
              Attempts());
    EXPECT_TRUE(Sent().empty());
    EXPECT_NE(std::string::npos,
              out.find(U8(u8"qxsm-host: alarm sms: th1 告警 to 13912345678: not sent through gsm "
                          u8"(DoFunc(3) = 0); again in 0 s (try 2 of 3)")))
        << out;
    EXPECT_NE(std::string::npos, out.find("given up after 3 tries")) << out;
    EXPECT_NE(std::string::npos, out.find("cycle 6/6: 3 devices, 3 ok, 0 fault")) << out;
}

// `qxsm-host do CONFIG alarm:NAME [TEXT]`: the rule's test message to every
// recipient; a refused one fails the command.
TEST_F(E2eNotify, DoSendsATestMessage) {
    WriteFile(m_dir + "/unit.ini",
              Unit("", "", "[alarm:sms]\nnotifier=gsm\nto=13912345678,13900001111\n"));
    std::string out;
    ASSERT_EQ(0, HostDo({"do", "unit.ini", "alarm:sms"}, &out)) << out;
    EXPECT_EQ(
        (std::vector<std::string>{U8(u8"to +8613912345678: [room-9] sms 测试: 告警通知测试 TIME"),
                                  U8(u8"to +8613900001111: [room-9] sms 测试: 告警通知测试 TIME")}),
        Sent());
    EXPECT_NE(std::string::npos, out.find("alarm sms: test to 13912345678 through gsm: sent"))
        << out;
    ASSERT_EQ(0, HostDo({"do", "unit.ini", "alarm:sms", U8(u8"机房巡检")}, &out)) << out;
    EXPECT_EQ(U8(u8"to +8613900001111: [room-9] sms 测试: 机房巡检 TIME"), Sent().back());

    WriteFile(m_dir + "/sim.ini", std::string(kSim) + "errors=send\n");
    EXPECT_EQ(1, HostDo({"do", "unit.ini", "alarm:sms"}, &out)) << out;
    EXPECT_NE(std::string::npos, out.find("the test did not go through")) << out;
    EXPECT_EQ(2, Int("live.db", "select count(*) from tbAlmSend where Status='test failed'"));
    EXPECT_EQ(2, HostDo({"do", "unit.ini", "alarm:nope"}, &out)) << out;
}

// The test message through the alarm unit (its channel's time-outs, the
// number, the text) and the CDMA modem, each recorded by the simulated
// device.
TEST_F(E2eNotify, DoSendsThroughTheAlarmUnitAndTheCdmaModem) {
    WriteFile(m_dir + "/units-sim.ini",
              "[sim]\ndrift = off\n"
              "[bus:unit]\n[dev:unit]\nbus=unit\nkind=alarm-unit\nlog=unit.log\n"
              "[bus:cdma]\n[dev:cdma]\nbus=cdma\nkind=cdma-modem\nsignal=24\nlog=cdma.log\n");
    WriteFile(m_dir + "/unit.ini",
              UnitSection("room-9") + SimChannel("unit", "unit", 1000, "units-sim.ini") +
                  "baud=115200\n" + SimChannel("cdma", "cdma", 1000, "units-sim.ini") +
                  "baud=115200\n" + DevOn("alarm-unit", 74, 0x0A00, 1, "unit") +
                  DevOn("cdma", 73, 0x0A09, 1, "cdma") +
                  "[alarm:unit]\nnotifier=alarm-unit\nto=+8613912345678\n"
                  "[alarm:cdma]\nnotifier=cdma\nto=+8613912345678\n");
    const struct {
        const char *alarm, *log;
        const char8_t* line;
    } cases[] = {
        {"alarm:unit", "unit.log", u8"to 8613912345678: [room-9] unit 测试: 告警通知测试 "},
        {"alarm:cdma", "cdma.log", u8"to 8613912345678: [room-9] cdma 测试: 告警通知测试 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alarm);
        std::string out;
        ASSERT_EQ(0, HostDo({"do", "unit.ini", c.alarm}, &out)) << out;
        const std::string log = bench::ReadFile(m_dir + "/" + c.log);
        EXPECT_NE(std::string::npos, log.find(U8(c.line))) << log;
    }
}

// A relay notifier: the relay driver's output goes on when th1 goes into
// alarm and off when it is back (the rule asks for it, no hold-off).
TEST_F(E2eNotify, ARelayNotifierSwitchesTheRelay) {
    WriteFile(m_dir + "/sim.ini", std::string(kSim) +
                                      "[bus:board]\ntcp=127.0.0.1:0\n[dev:relays]\nbus=board\n"
                                      "kind=relays\n");
    ASSERT_TRUE(Start(UnitSection("room-9") + SimChannel("a", "a", 200) +
                      "[channel:board]\ntype=driver\nconfig=sim.ini\nbus=board\ntimeout=500\n" +
                      DeviceSection("th1", 1, 0x0501, 1, "a", "wait=20\n") +
                      DeviceSection("siren", 4, 0x0A02, 1, "board", "param=2\n") +
                      "[alarm:siren]\nnotifier=siren\nnormal=1\nholdoff=0\n"));
    Cycle();
    EXPECT_EQ("ok relays out:2=off", Sim("get relays out:2"));
    Sim("set th1 hr:1 395");
    Cycle();
    EXPECT_EQ("ok relays out:2=on", Sim("get relays out:2")) << m_out.Text() << m_err.Text();
    Cycle();
    Sim("set th1 hr:1 300");
    Cycle();
    EXPECT_EQ("ok relays out:2=off", Sim("get relays out:2"));
    using R = std::vector<std::string>;
    EXPECT_EQ((std::vector<R>{{"siren", "1", "1", "siren", "1", "1", "switched"},
                              {"siren", "1", "0", "siren", "1", "1", "switched"}}),
              Attempts());
    EXPECT_NE(std::string::npos,
              m_out.Text().find(U8(u8"alarm siren: th1 告警: siren switched on")));
}

}  // namespace

#endif
