// The reference host's notifier on its own: the rules of [alarm:NAME]
// (what a change sends, the retries, the hold-off, back to normal, the one
// send a cycle, relays), the composed text byte for byte, and the records
// in tbAlmSend (real SQLite).  The modules are stood in for by a sender that
// records every DoFunc; the clocks are the notifier's seam, nothing sleeps.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/AlarmBench.h"
#include "bench/Bench.h"
#include "host/HostConfig.h"
#include "host/HostNotify.h"

using namespace qxhost;
using bench::U8;

namespace {

// 2026-12-24 21:30:05 local time.
time_t Christmas() {
    struct tm tm = {};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 24;
    tm.tm_hour = 21;
    tm.tm_min = 30;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// The notifier's clocks, moved by hand; every DoFunc takes `cost` seconds.
struct Clock {
    double now = 1000;
    time_t wall = Christmas();
    std::vector<double> slept;
    Clock() { SetNotifyClock(&Clock::Now, &Clock::Wall, this, &Clock::Sleep); }
    ~Clock() { SetNotifyClock(nullptr, nullptr, nullptr); }
    static double Now(void* c) { return static_cast<Clock*>(c)->now; }
    static time_t Wall(void* c) { return static_cast<Clock*>(c)->wall; }
    static void Sleep(double s, void* c) {
        static_cast<Clock*>(c)->now += s;
        static_cast<Clock*>(c)->slept.push_back(s);
    }
};

struct Call {
    std::string device;
    int func;
    std::string data;
};

// The modules: every call recorded, the result from `results` by code
// (1 when not given), -1 while `down`.
class Sender : public NotifySender {
public:
    explicit Sender(Clock* clock) : m_clock(clock) {}
    int Call(const std::string& device, int func, const std::string& data,
             std::string* why) override {
        calls.push_back({device, func, data});
        m_clock->now += cost;
        if (down) {
            *why = "channel modem down: cannot open /dev/ttyS3";
            return -1;
        }
        if (func == 30 && busy > 0) return --busy, 0;
        auto it = results.find(func);
        return it == results.end() ? 1 : it->second;
    }
    // The codes called, in order.
    std::vector<int> Codes() const {
        std::vector<int> v;
        for (const auto& c : calls) v.push_back(c.func);
        return v;
    }
    std::vector<::Call> calls;
    std::map<int, int> results;
    double cost = 0;
    bool down = false;
    int busy = 0;  // readiness (30) answers 0 this many times

private:
    Clock* m_clock;
};

const char kUnit[] =
    "[unit]\nname=room-1\nlive=live.db\n"
    "[channel:c]\ntype=serial\ndevice=/dev/null\n"
    "[device:rack-th]\nsid=1\ntype=0x0500\nchannel=c\n"
    "[device:door-th]\nsid=2\ntype=0x0500\nchannel=c\n"
    "[device:modem]\nsid=7\ntype=0x0A01\nchannel=c\n"
    "[device:unit]\nsid=8\ntype=0x0A00\nchannel=c\n"
    "[device:smt]\nsid=9\ntype=0x0A08\nchannel=c\n"
    "[device:siren]\nsid=10\ntype=0x0A02\nchannel=c\nparam=1\n";

class Notify : public ::testing::Test {
protected:
    // A notifier of kUnit and the rule `alarm` ("[alarm:sms]\n...").
    void Make(const std::string& alarm) {
        std::string err;
        ASSERT_TRUE(ParseConfigText(std::string(kUnit) + alarm, "unit.ini", &cfg, &err)) << err;
        n.reset(new CHostNotifier(cfg, &sender, &db, [this](bool warn, const std::string& l) {
            (warn ? warned : said) += l + (warn ? "\n" : "");
        }));
        ASSERT_TRUE(n->Prepare(&err)) << err;
    }
    // A stored result of rack-th (SID 1) or door-th (2), then the gap
    // after its poll.
    void Poll(int sid, int state, const std::string& brief = U8(u8"温度:39.5 (告警)")) {
        NotifyResult r;
        r.sid = sid;
        r.name = sid == 1 ? "rack-th" : "door-th";
        r.type = 0x0500;
        r.state = state;
        r.brief = brief;
        n->OnResult(r);
        n->RunDue();
    }
    // A cycle of its own: its one send is free.
    void Cycle(int sid, int state) {
        n->NewCycle();
        Poll(sid, state);
    }
    std::vector<std::vector<std::string>> Rows() {
        return db.Rows("select SID,State,Dest,Try,Result,Status from tbAlmSend order by ID");
    }

    Clock clock;
    Sender sender{&clock};
    bench::TestDb db;
    HostConfig cfg;
    std::unique_ptr<CHostNotifier> n;
    std::string said, warned;
};

// The text: unit, device, state, brief and time, GBK, byte for byte; the
// brief cut at a character so that the whole fits; the changes a hold-off
// gathered.
TEST(NotifyText, ComposesTheGbkText) {
    const time_t t = Christmas();
    const std::string brief = U8(u8"温度:39.5 (告警),湿度:61.0 (正常)");
    EXPECT_EQ("[demo-room] door-th 告警: 温度:39.5 (告警),湿度:61.0 (正常) 2026-12-24 21:30:05",
              NotifyText("demo-room", "door-th", 1, brief, t, 134));
    EXPECT_EQ("[r] 机房门 故障: x 2026-12-24 21:30:05",
              NotifyText("r", U8(u8"机房门"), 2, "x", t, 134));
    EXPECT_EQ("[r] d 恢复正常 2026-12-24 21:30:05", NotifyText("r", "d", 0, "", t, 134))
        << "no brief, no colon";
    EXPECT_EQ("[r] d 告警: x (期间变化3次) 2026-12-24 21:30:05",
              NotifyText("r", "d", 1, "x", t, 134, 3));
    // 35 characters: 8 for "[r] d 告警", 20 for the time, 7 for the brief.
    const std::string cut = NotifyText("r", "d", 1, U8(u8"温度:39.5 (告警)"), t, 35);
    EXPECT_EQ("[r] d 告警: 温度... 2026-12-24 21:30:05", cut);
    // A character GBK does not have.
    EXPECT_EQ("[r?] d 告警 2026-12-24 21:30:05", NotifyText(U8(u8"r😀"), "d", 1, "", t, 134));
}

TEST(NotifyRecipients, FitTheModulesNumbers) {
    std::string why;
    EXPECT_TRUE(RecipientFits(0x0A01, "13912345678", &why));
    EXPECT_TRUE(RecipientFits(0x0A01, "+8613912345678", &why));
    EXPECT_TRUE(RecipientFits(0x0A01, "8613912345678", &why));
    EXPECT_FALSE(RecipientFits(0x0A01, "13912345678901", &why)) << "16 digits with its 86";
    EXPECT_TRUE(RecipientFits(0x0A08, "+13912345678901", &why)) << "the SMT-120 adds nothing";
    EXPECT_FALSE(RecipientFits(0x0A09, "139;1", &why));
    EXPECT_FALSE(RecipientFits(0x0A02, "13912345678", &why));
    EXPECT_EQ("an alarm relay sends no messages", why);
}

// A change to alarm sends once to each recipient, one send a cycle; an
// unchanged state sends nothing; the number goes as the module takes it.
TEST_F(Notify, AChangeSendsOnceToEachRecipient) {
    Make("[alarm:sms]\nnotifier=modem\nto=13912345678, +8613900001111\n");
    Cycle(2, 0);
    EXPECT_TRUE(sender.calls.empty()) << "normal is no news";
    Cycle(2, 1);
    ASSERT_EQ(1u, sender.calls.size()) << "one send between two polls";
    EXPECT_EQ("modem", sender.calls[0].device);
    EXPECT_EQ(3, sender.calls[0].func);
    EXPECT_EQ("13912345678;[room-1] door-th 告警: 温度:39.5 (告警) 2026-12-24 21:30:05",
              sender.calls[0].data);
    Poll(1, 0);  // the next device of the same cycle: its send is used
    EXPECT_EQ(1u, sender.calls.size());
    Cycle(2, 1);
    ASSERT_EQ(2u, sender.calls.size()) << "the second recipient in the next cycle";
    EXPECT_EQ("8613900001111;", sender.calls[1].data.substr(0, 14)) << "no '+' for the modem";
    for (int c = 0; c < 3; ++c) Cycle(2, 1);
    EXPECT_EQ(2u, sender.calls.size()) << "an unchanged state sends nothing";
    using R = std::vector<std::string>;
    EXPECT_EQ((std::vector<R>{{"2", "1", "13912345678", "1", "1", "sent"},
                              {"2", "1", "+8613900001111", "1", "1", "sent"}}),
              Rows());
    EXPECT_EQ("[room-1] door-th 告警: 温度:39.5 (告警) 2026-12-24 21:30:05",
              db.Text("select Text from tbAlmSend where ID=1"));
    EXPECT_EQ("2026-12-24 21:30:05", db.Text("select DateUpd from tbAlmSend where ID=1"));
    EXPECT_EQ(7, db.Int("select Notifier from tbAlmSend where ID=1"));
    EXPECT_NE(std::string::npos,
              said.find(U8(u8"alarm sms: door-th 告警 to 13912345678 through modem ... sent")))
        << said;
}

// A failed attempt is tried again `retry_after` later, `retries` times,
// every attempt a row; then it is given up.
TEST_F(Notify, AFailedSendIsRetriedABoundedNumberOfTimes) {
    Make("[alarm:sms]\nnotifier=modem\nto=13912345678\nretries=2\nretry_after=60\n");
    sender.results[3] = 0;
    Cycle(2, 1);
    EXPECT_EQ(1u, sender.calls.size());
    clock.now += 30;
    Cycle(2, 1);
    EXPECT_EQ(1u, sender.calls.size()) << "not before retry_after";
    clock.now += 30;
    Cycle(2, 1);
    EXPECT_EQ(2u, sender.calls.size());
    sender.down = true;  // the third fails another way
    clock.now += 60;
    Cycle(2, 1);
    EXPECT_EQ(3u, sender.calls.size());
    for (int c = 0; c < 5; ++c) {
        clock.now += 600;
        Cycle(2, 1);
    }
    EXPECT_EQ(3u, sender.calls.size()) << "given up after three tries";
    EXPECT_EQ(0u, n->Queued());
    using R = std::vector<std::string>;
    EXPECT_EQ((std::vector<R>{{"2", "1", "13912345678", "1", "0", "failed"},
                              {"2", "1", "13912345678", "2", "0", "failed"},
                              {"2", "1", "13912345678", "3", "-1", "given up"}}),
              Rows());
    EXPECT_EQ("DoFunc(3) = 0", db.Text("select Note from tbAlmSend where Try=1"));
    EXPECT_EQ("channel modem down: cannot open /dev/ttyS3",
              db.Text("select Note from tbAlmSend where Try=3"));
    EXPECT_NE(std::string::npos, warned.find("again in 60 s (try 2 of 3)")) << warned;
    EXPECT_NE(std::string::npos, warned.find("given up after 3 tries")) << warned;
}

// A flapping device: after a message, its changes wait for the end of the
// hold-off, and then only the state then goes, when it is news, with the
// number of changes.
TEST_F(Notify, AFlappingDeviceIsHeldOff) {
    Make("[alarm:sms]\nnotifier=modem\nto=13912345678\nnormal=1\nholdoff=300\n");
    Cycle(2, 1);  // sent at once
    for (int i = 0; i < 7; ++i) {
        clock.now += 20;
        Cycle(2, i % 2 ? 1 : 0);  // normal, alarm, ... normal: seven changes
    }
    EXPECT_EQ(1u, sender.calls.size()) << "held off";
    clock.now = 1000 + 300;
    n->NewCycle();
    n->RunDue();  // the end of the hold-off, between two polls
    ASSERT_EQ(2u, sender.calls.size());
    EXPECT_EQ(
        "13912345678;[room-1] door-th 恢复正常: 温度:39.5 (告警) (期间变化7次) 2026-12-24 21:30:05",
        sender.calls[1].data);
    // Alarm and back within the next hold-off: the recipients know it is
    // normal, nothing more goes.
    clock.now += 10;
    Cycle(2, 1);
    clock.now += 10;
    Cycle(2, 0);
    clock.now += 400;
    Cycle(2, 0);
    EXPECT_EQ(2u, sender.calls.size());
    // After the hold-off a change goes at once again.
    Cycle(2, 2);
    EXPECT_EQ(3u, sender.calls.size());
}

// Back to normal only where the rule asks for it, and only after an alarm
// that was told; the states a rule covers; a point in alarm where asked.
TEST_F(Notify, StatesNormalAndPointsAsTheRuleSays) {
    struct Case {
        const char* rule;
        std::vector<int> states;  // door-th's, a cycle each
        bool pointAlarm;
        std::vector<std::string> words;  // what was sent, in order
    } cases[] = {
        {"", {0, 1, 0, 1, 2, 0}, false, {"告警", "告警", "故障"}},
        {"normal=1\n", {0, 1, 0, 1, 2, 0}, false, {"告警", "恢复正常", "告警", "故障", "恢复正常"}},
        {"states=fault\nnormal=1\n", {1, 0, 2, 1, 0}, false, {"故障", "恢复正常"}},
        {"states=alarm\nnormal=1\n", {2, 0, 1, 2, 0}, false, {"告警", "恢复正常"}},
        {"points=1\n", {0}, true, {"告警"}},
        {"", {0}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        sender.calls.clear();
        Make(std::string("[alarm:sms]\nnotifier=modem\nto=139123\nholdoff=0\n") + c.rule);
        for (int s : c.states) {
            NotifyResult r;
            r.sid = 2;
            r.name = "door-th";
            r.state = s;
            r.pointAlarm = c.pointAlarm;
            n->NewCycle();
            n->OnResult(r);
            n->RunDue();
        }
        std::vector<std::string> words;
        for (const auto& call : sender.calls) {
            const size_t at = call.data.find("door-th ") + 8;
            words.push_back(call.data.substr(at, call.data.find_first_of(" :", at) - at));
        }
        EXPECT_EQ(c.words, words);
    }
}

// What an earlier run stored is what the recipients know: a device found
// in alarm at start is no news, its return to normal is.  Results not
// stored and new rows are none.
TEST_F(Notify, TheStoredStateAtStartIsTheBaseline) {
    Make("[alarm:sms]\nnotifier=modem\nto=139123\nnormal=1\n");
    n->Baseline(2, 1);
    Cycle(2, 1);
    EXPECT_TRUE(sender.calls.empty());
    NotifyResult r;
    r.sid = 2;
    r.state = 0;
    r.stored = false;  // a lock kept it from being stored
    n->OnResult(r);
    r.stored = true;
    r.state = -1;
    n->OnResult(r);
    n->RunDue();
    EXPECT_TRUE(sender.calls.empty());
    Cycle(2, 0);
    ASSERT_EQ(1u, sender.calls.size());
    EXPECT_NE(std::string::npos, sender.calls[0].data.find("恢复正常"));
    // A device the rule does not cover.
    Make("[alarm:sms]\nnotifier=modem\nto=139123\ndevices=rack-th\n");
    sender.calls.clear();
    Cycle(2, 1);
    EXPECT_TRUE(sender.calls.empty());
}

// One send a cycle between polls; the wait between cycles takes the others
// where it has room for one (a GSM send: 14 s, and 9 s more for a second
// part); what is queued when the host stops is recorded as not sent.
TEST_F(Notify, SendsFitTheCycleAndTheWait) {
    Make("[alarm:sms]\nnotifier=modem\nto=139123,139124,139125\nlength=67\n");
    sender.cost = 9;
    Cycle(2, 1);
    EXPECT_EQ(1u, sender.calls.size());
    EXPECT_DOUBLE_EQ(9, n->SendSeconds());
    EXPECT_DOUBLE_EQ(10, n->UseWait(10)) << "10 s hold no GSM send";
    EXPECT_EQ(1u, sender.calls.size());
    EXPECT_DOUBLE_EQ(6, n->UseWait(15));
    EXPECT_EQ(2u, sender.calls.size());
    n->Stop();
    EXPECT_EQ("dropped", db.Text("select Status from tbAlmSend where Dest='139125'"));
    EXPECT_EQ("the host stopped", db.Text("select Note from tbAlmSend where Dest='139125'"));
    EXPECT_NE(std::string::npos, warned.find("1 alarm message not sent: the host stopped"));
    Cycle(2, 0);
    Cycle(2, 1);
    EXPECT_EQ(2u, sender.calls.size()) << "stopped";
}

// A text longer than the module sends whole is cut by the host, so that
// its time stays: a CDMA message holds 122 characters.
TEST_F(Notify, TheTextFitsTheNotifier) {
    cfg = HostConfig();
    std::string err;
    ASSERT_TRUE(ParseConfigText(std::string(kUnit) +
                                    "[device:cdma]\nsid=11\ntype=0x0A09\nchannel=c\n"
                                    "[alarm:c]\nnotifier=cdma\nto=139123\nlength=255\n",
                                "unit.ini", &cfg, &err))
        << err;
    n.reset(new CHostNotifier(cfg, &sender, &db, [](bool, const std::string&) {}));
    ASSERT_TRUE(n->Prepare(&err)) << err;
    n->NewCycle();
    Poll(2, 1, std::string(300, 'x'));
    ASSERT_EQ(1u, sender.calls.size());
    const std::string text = sender.calls[0].data.substr(7);  // after "139123;"
    EXPECT_EQ(124u, text.size()) << "122 characters, two of them (告警) of two bytes";
    EXPECT_EQ("...", text.substr(124 - 23, 3));
    EXPECT_EQ(" 2026-12-24 21:30:05", text.substr(124 - 20));
}

// The alarm unit gets its channel time-outs once, then number and text;
// the SMT-120 is asked whether it is ready first, and a busy unit makes no
// attempt; a refused number is a failed attempt.
TEST_F(Notify, EachNotifierGetsItsCodes) {
    Make("[alarm:au]\nnotifier=unit\nto=+8613912345678\nholdoff=0\n");
    Cycle(2, 1);
    Cycle(2, 0);
    Cycle(2, 1);
    EXPECT_EQ((std::vector<int>{36, 31, 35, 31, 35}), sender.Codes());
    EXPECT_EQ("8613912345678", sender.calls[1].data);
    EXPECT_EQ("[room-1] door-th 告警: 温度:39.5 (告警) 2026-12-24 21:30:05", sender.calls[2].data);
    sender.calls.clear();
    sender.results[31] = 0;
    Cycle(2, 2);
    EXPECT_EQ((std::vector<int>{31}), sender.Codes()) << "nothing is sent to no number";
    EXPECT_EQ("DoFunc(31) = 0: the number was refused",
              db.Text("select Note from tbAlmSend order by ID desc limit 1"));

    sender.calls.clear();
    sender.results.clear();
    sender.results[30] = 0;
    Make("[alarm:smt]\nnotifier=smt\nto=+8613912345678\n");
    Cycle(2, 1);
    clock.now += 1;
    Cycle(2, 1);
    EXPECT_EQ((std::vector<int>{30, 30}), sender.Codes());
    EXPECT_EQ(0, db.Int("select count(*) from tbAlmSend where Alarm='smt'")) << "no attempt";
    sender.results[30] = 1;
    clock.now += 1;
    Cycle(2, 1);
    EXPECT_EQ((std::vector<int>{30, 30, 30, 31, 35}), sender.Codes());
    EXPECT_EQ("+8613912345678", sender.calls[3].data) << "the SMT-120 takes the '+'";
    EXPECT_EQ("sent", db.Text("select Status from tbAlmSend where Alarm='smt'"));
}

// A relay: on at once (no send of the cycle used), off when nothing it
// covers is in alarm any more, not before the hold-off since it went on;
// a failed switch is retried.
TEST_F(Notify, ARelayFollowsItsDevices) {
    Make("[alarm:siren]\nnotifier=siren\nnormal=1\nholdoff=60\nretry_after=5\n");
    Cycle(1, 1);
    Poll(2, 2);
    EXPECT_EQ((std::vector<int>{11}), sender.Codes());
    Cycle(1, 0);
    EXPECT_EQ(1u, sender.calls.size()) << "door-th is still in fault";
    Cycle(2, 0);
    EXPECT_EQ(1u, sender.calls.size()) << "held off";
    clock.now += 60;
    sender.results[10] = -22;
    Cycle(2, 0);
    EXPECT_EQ((std::vector<int>{11, 10}), sender.Codes());
    clock.now += 5;
    sender.results.clear();
    Cycle(2, 0);
    EXPECT_EQ((std::vector<int>{11, 10, 10}), sender.Codes());
    using R = std::vector<std::string>;
    EXPECT_EQ((std::vector<R>{{"1", "1", "siren", "1", "1", "switched"},
                              {"2", "0", "siren", "1", "-22", "failed"},
                              {"2", "0", "siren", "2", "1", "switched"}}),
              Rows());
    EXPECT_NE(std::string::npos, said.find(U8(u8"alarm siren: rack-th 告警: siren switched on")))
        << said;
}

// `do CONFIG alarm:NAME`: every recipient at once, recorded as tests.
TEST_F(Notify, TheTestMessageGoesToEveryRecipient) {
    Make("[alarm:sms]\nnotifier=modem\nto=139123,139124\n");
    sender.results[3] = 0;
    std::vector<std::string> lines;
    EXPECT_FALSE(n->Test("SMS", "", &lines));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("139123;[room-1] sms 测试: 告警通知测试 2026-12-24 21:30:05", sender.calls[0].data);
    EXPECT_EQ(
        U8(u8"alarm sms: test to 139123 through modem: not sent (DoFunc(3) = 0, 0.0 s): [room-1] "
           u8"sms 测试: 告警通知测试 2026-12-24 21:30:05"),
        lines[0]);
    EXPECT_EQ(2, db.Int("select count(*) from tbAlmSend where Status='test failed' and State=100"));
    sender.results.clear();
    lines.clear();
    EXPECT_TRUE(n->Test("sms", U8(u8"机房测试"), &lines));
    EXPECT_EQ("139124;[room-1] sms 测试: 机房测试 2026-12-24 21:30:05", sender.calls[3].data);
    EXPECT_FALSE(n->Test("nope", "", &lines));

    // The SMT-120 is waited for while it is busy, a second at a time.
    Make("[alarm:smt]\nnotifier=smt\nto=139123\n");
    sender.calls.clear();
    sender.busy = 3;
    EXPECT_TRUE(n->Test("smt", "", &lines));
    EXPECT_EQ((std::vector<int>{30, 30, 30, 30, 31, 35}), sender.Codes());
    EXPECT_EQ((std::vector<double>{1, 1, 1}), clock.slept);
    sender.busy = 100;
    EXPECT_FALSE(n->Test("smt", "", &lines));
    EXPECT_EQ("the unit stayed busy for 50 s", lines.back().substr(lines.back().find('(') + 1, 29));
}

}  // namespace

#endif
