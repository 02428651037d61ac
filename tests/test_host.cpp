// Reference host, the parts without a channel: the unit file, the limit
// check, the alarm words and the device record built from the file.
// Built only with the tools (the reference host and the simulator).
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ISMBase.h"
#include "bench/Bench.h"
#include "host/HostCli.h"
#include "host/HostConfig.h"
#include "host/HostLimits.h"
#include "host/HostReplyCause.h"
#include "hostkit/HostSchema.h"
#include "textkit/TextKit.h"
#include "hostkit/SqliteDb.h"

#include <fstream>
#include <sstream>

using namespace qxhost;
using namespace qxtext;

namespace {

// Mixes the spellings the parser must accept: a hexadecimal and a decimal type, a lower-case
// parity, a quote in a device name, and "BUS1" for the channel declared as bus1. The second device
// gives few keys, so that its defaults can be checked.
const char kGood[] =
    "; a unit with two channels\n"
    "[unit]\n"
    "name = room1\n"
    "live = data/live.db\n"
    "cycles = 4\n"
    "interval = 0.5\n"
    "\n"
    "[channel:bus1]\n"
    "type = serial\n"
    "device = /dev/ttyUSB0\n"
    "baud = 19200\n"
    "parity = e\n"
    "stop = 2\n"
    "gap = 7\n"
    "timeout = 300\n"
    "rs485 = 1\n"
    "\n"
    "[channel:simbus]\n"
    "type = sim\n"
    "config = sim/room.ini\n"
    "bus = rs485a\n"
    "\n"
    "[device:Env O'Brien]\n"
    "sid = 101\n"
    "type = 0x0501\n"
    "option = 4\n"
    "addr = 0x11\n"
    "port = 3\n"
    "param = -5\n"
    "param2 = 250\n"
    "detail = 2\n"
    "detaildev = 1\n"
    "channel = BUS1\n"
    "wait = 120\n"
    "\n"
    "[device:leak]\n"
    "sid = 102\n"
    "type = 1536\n"
    "channel = simbus\n";

TEST(HostConfigParse, ReadsEveryKeyAndTheDefaults) {
    HostConfig cfg;
    std::string err;
    ASSERT_TRUE(ParseConfigText(kGood, "/etc/qx/unit.ini", &cfg, &err)) << err;
    EXPECT_EQ(cfg.unit.name, "room1");
    // Relative paths are taken from the unit file's directory, here /etc/qx, and not from the
    // working directory. With no second= the name comes from the live one (live.db gives
    // live-second.db), and history falls back to the second database.
    EXPECT_EQ(cfg.unit.live, "/etc/qx/data/live.db");
    EXPECT_EQ(cfg.unit.second, "/etc/qx/data/live-second.db");
    EXPECT_EQ(cfg.unit.history, cfg.unit.second);
    EXPECT_EQ(cfg.unit.cycles, 4);
    EXPECT_DOUBLE_EQ(cfg.unit.interval, 0.5);

    // An assertion and not an expectation: the lines below index the vector, so a wrong count has
    // to end the test here.
    ASSERT_EQ(cfg.channels.size(), 2u);
    const ChannelConf& s = cfg.channels[0];
    EXPECT_EQ(s.kind, ChannelConf::SERIAL);
    EXPECT_EQ(s.device, "/dev/ttyUSB0");
    EXPECT_EQ(s.baud, 19200);
    EXPECT_EQ(s.parity, 'E');
    EXPECT_EQ(s.stopBits, 2);
    EXPECT_EQ(s.gapMs, 7);
    EXPECT_EQ(s.timeoutMs, 300);
    EXPECT_TRUE(s.rs485);
    const ChannelConf& m = cfg.channels[1];
    EXPECT_EQ(m.kind, ChannelConf::SIM);
    EXPECT_EQ(m.simConfig, "/etc/qx/sim/room.ini");
    EXPECT_EQ(m.bus, "rs485a");

    ASSERT_EQ(cfg.devices.size(), 2u);
    EXPECT_EQ(cfg.devices[0].name, "Env O'Brien");
    EXPECT_EQ(cfg.devices[0].type, 0x0501);
    EXPECT_EQ(cfg.devices[0].addr, 0x11);
    // The file says 1536, which is 0x0600: decimal and hexadecimal types end up as the same
    // number.
    EXPECT_EQ(cfg.devices[1].type, 0x0600);
    EXPECT_EQ(cfg.devices[1].addr, 1) << "default bus address";
    EXPECT_EQ(cfg.devices[1].wait, 0);
}

// Checks the record by raw byte offset and not by member name, because a changed member order or
// padding would still compile while code built for the old layout read the wrong fields. The name
// starts at 12 and the next checked field at 80, which leaves 68 bytes: 67 for the name and one
// for its end mark.
TEST(HostConfigParse, DeviceRecordCarriesTheFileAtTheLibraryOffsets) {
    HostConfig cfg;
    std::string err;
    ASSERT_TRUE(ParseConfigText(kGood, "unit.ini", &cfg, &err)) << err;
    tagSMItem item;
    memset(&item, 0xA5, sizeof item);  // every byte the host does not set must be cleared
    BuildItem(cfg.devices[0], &item);

    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&item);
    // Copies the four bytes out with memcpy, which needs neither alignment nor a pointer cast to
    // int.
    auto at = [&](size_t off) {
        int v;
        memcpy(&v, raw + off, sizeof v);
        return v;
    };
    EXPECT_EQ(at(0), 101);
    EXPECT_EQ(at(8), 0x0501);
    EXPECT_STREQ(reinterpret_cast<const char*>(raw + 12), "Env O'Brien");
    EXPECT_EQ(at(80), 4);
    EXPECT_EQ(at(84), 2);
    EXPECT_EQ(at(116), 3);
    EXPECT_EQ(at(184), 0x11);
    EXPECT_EQ(at(200), 1);
    EXPECT_EQ(at(212), -5);
    EXPECT_EQ(at(216), 250);
    // Checked byte by byte, so that one left-over 0xA5 shows with its offset. BuildItem has to
    // leave the slot empty.
    for (size_t off = 92; off < 100; ++off) EXPECT_EQ(raw[off], 0) << "channel slot byte " << off;
    for (size_t off : {4u, 88u, 100u, 120u, 188u, 204u, 220u, 252u})
        EXPECT_EQ(at(off), 0) << "host bytes at " << off << " must be zero";
}

TEST(HostConfigParse, DeviceNameGoesToTheLibraryInGbk) {
    // "机房" in UTF-8, as the unit file holds it; the literal below is GBK.
    std::string ini = std::string(kGood) +
                      "[device:\xE6\x9C\xBA\xE6\x88\xBF]\nsid=103\ntype=0x0500\nchannel=bus1\n";
    HostConfig cfg;
    std::string err;
    ASSERT_TRUE(ParseConfigText(ini, "unit.ini", &cfg, &err)) << err;
    ASSERT_EQ(cfg.devices.size(), 3u);
    EXPECT_EQ(cfg.devices[2].nameGbk, "机房");
    tagSMItem item;
    BuildItem(cfg.devices[2], &item);
    EXPECT_STREQ(item.szName, "机房");
}

// Holds plain pointers and owns nothing: the strings behind them must outlive the test run. They
// are those of kBad.
struct BadIni {
    const char* what;
    const char* text;
    const char* message;  // expected error, after "unit.ini"
};
// Lets GoogleTest print the case's name in place of the struct's bytes. It is found by argument
// type, so it has to stay in the namespace of BadIni.
void PrintTo(const BadIni& c, std::ostream* os) {
    *os << c.what;
}

const char kUnit[] = "[unit]\nlive=live.db\n";                        // lines 1-2
const char kChan[] = "[channel:c]\ntype=serial\ndevice=/dev/null\n";  // lines 3-5
const char kDev[] = "[device:d]\nsid=1\ntype=0x0500\nchannel=c\n";    // lines 6-9

class HostConfigBad : public ::testing::TestWithParam<BadIni> {};

// Compares the whole message, so the wording, the line number and the quoted input are all fixed.
// A reworded parser message needs its row in kBad changed as well.
TEST_P(HostConfigBad, NamesFileLineAndProblem) {
    const BadIni& c = GetParam();
    HostConfig cfg;
    std::string err;
    EXPECT_FALSE(ParseConfigText(c.text, "unit.ini", &cfg, &err));
    EXPECT_EQ(err, std::string("unit.ini") + c.message);
}

// These strings are built at start-up in the order they are defined, so they must stand above
// kBad, which is put together from them. A has 2 + 3 + 4 + 4 + 4 = 17 lines.
const std::string U = kUnit, C = kChan, D = kDev;
// A GSM modem (lines 10-13) and an alarm relay (14-17) for [alarm:a] (from 18).
const std::string M = "[device:m]\nsid=2\ntype=0x0A01\nchannel=c\n",
                  R = "[device:r]\nsid=3\ntype=0x0A02\nchannel=c\n", A = U + C + D + M + R;
// Each row is a test name, a unit file and the message after the file name. The message starts
// with the line at fault; a missing [unit] or device section has no line to name. A missing key is
// reported at its section's header, a bad value at its own line. Names ignore case and outer
// blanks: [Device:D] repeats [device:d], and "[alarm: a ]" repeats a. The phone number of 14
// digits fails because the 86 in front makes 16, one over the limit. The control character's
// literal is split because "\x01b" would read as one escape.
const std::string kBad[][3] = {
    {"NoEquals", U + "cycles 3\n" + C + D, ":3: bad line 'cycles 3' (expected key = value)"},
    {"EmptyKey", U + "=3\n" + C + D, ":3: bad line '=3' (no key before '=')"},
    {"KeyOutsideSection", "live=x.db\n" + U + C + D, ":1: key 'live' outside of a section"},
    {"BadHeader", U + "[device:x\n", ":3: bad section header '[device:x'"},
    {"UnknownSection", U + "[gateway]\n",
     ":3: unknown section [gateway] (expected [unit], [http], [mqtt], "
     "[channel:NAME], [device:NAME] or [alarm:NAME])"},
    {"NamelessDevice", U + "[device: ]\n", ":3: section [device:] needs a name after the colon"},
    {"DuplicateSection", U + C + D + "[Device:D]\nsid=2\n",
     ":10: duplicate section [Device:D] (first at line 6)"},
    {"UnknownKey", U + C + D + "adress=3\n", ":10: unknown key 'adress' in [device:d]"},
    {"DuplicateKey", U + C + D + "SID=4\n",
     ":10: duplicate key 'SID' in [device:d] (first at line 7)"},
    {"NoUnit", C + D, ": no [unit] section"},
    {"NoLive", "[unit]\nname=x\n" + C + D, ":1: [unit] needs live="},
    {"NoDevice", U + C, ": no [device:NAME] section"},
    {"BadNumber", U + C + D + "addr=1O\n", ":10: bad number '1O' for addr"},
    {"TrailingGarbage", U + C + D + "addr=08x\n", ":10: bad number '08x' for addr"},
    {"AddrRange", U + C + D + "addr=256\n", ":10: addr 256 out of range (allowed 0 to 255)"},
    {"TypeRange", U + C + "[device:d]\nsid=1\ntype=0x10000\nchannel=c\n",
     ":8: type 0x10000 out of range (allowed 0 to 65535)"},
    {"ZeroSid", U + C + "[device:d]\nsid=0\ntype=0x0500\nchannel=c\n",
     ":7: sid 0 out of range (allowed 1 to 2147483647)"},
    {"MissingType", U + C + "[device:d]\nsid=1\nchannel=c\n", ":6: [device:d] needs type="},
    {"MissingChannel", U + C + "[device:d]\nsid=1\ntype=0x0500\nchannel=bus9\n",
     ":9: device d: no channel 'bus9' (missing [channel:bus9] section)"},
    {"DuplicateSid", U + C + D + "[device:e]\nsid=1\ntype=0x0600\nchannel=c\n",
     ":11: duplicate sid 1 (also device d, line 6)"},
    {"ChannelType", U + "[channel:c]\ntype=usb\n" + D,
     ":4: unknown channel type 'usb' (expected serial, tcp, sim or driver)"},
    {"TcpNeedsAddress", U + "[channel:c]\ntype=tcp\n" + D, ":3: [channel:c] needs address="},
    {"TcpAddress", U + "[channel:c]\ntype=tcp\naddress=host\n" + D,
     ":5: bad address 'host' (expected HOST:PORT)"},
    {"SerialNeedsDevice", U + "[channel:c]\ntype=serial\n" + D, ":3: [channel:c] needs device="},
    {"SimNeedsBus", U + "[channel:c]\ntype=sim\nconfig=s.ini\n" + D, ":3: [channel:c] needs bus="},
    {"CommandToASerialLine", U + C + "at.2=set ups state on-battery\n" + D,
     ":6: at.2: only a simulated channel (type = sim) takes commands"},
    {"CommandAtCycleZero", U + "[channel:c]\ntype=sim\nconfig=s.ini\nbus=b\nat.0=list\n" + D,
     ":7: bad key 'at.0' (at.N: N the cycle, 1 or more)"},
    {"CommandAtNoCycle", U + "[channel:c]\ntype=sim\nconfig=s.ini\nbus=b\nat.two=list\n" + D,
     ":7: bad key 'at.two' (at.N: N the cycle, 1 or more)"},
    {"EmptyCommand", U + "[channel:c]\ntype=sim\nconfig=s.ini\nbus=b\nat.2=\n" + D,
     ":7: at.2: no command"},
    {"Baud", U + C + "baud=12345\n" + D,
     ":6: unsupported baud rate 12345 (allowed: 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, "
     "57600, 115200, 230400)"},
    {"Parity", U + C + "parity=X\n" + D, ":6: bad parity 'X' (expected N, E or O)"},
    {"Rs485", U + C + "rs485=yes\n" + D, ":6: bad number 'yes' for rs485"},
    {"Interval", "[unit]\nlive=l.db\ninterval=-1\n" + C + D,
     ":3: bad interval '-1' (seconds, e.g. 5 or 0.5)"},
    {"SecondIsLive", "[unit]\nlive=l.db\nsecond=l.db\n" + C + D,
     ":3: second database must not be the live database"},
    {"HistoryIsLive", "[unit]\nlive=l.db\nhistory=l.db\n" + C + D,
     ":3: history database must not be the live database (its tables hold one current row "
     "per device)"},
    {"NameTooLong",
     U + C + "[device:" + std::string(68, 'n') + "]\nsid=1\ntype=0x0500\nchannel=c\n",
     ":6: device name '" + std::string(68, 'n') + "' is too long (at most 67 bytes in GBK)"},
    {"NameNotGbk", U + C + "[device:\xF0\x9F\x98\x80]\nsid=1\ntype=0x0500\nchannel=c\n",
     ":6: device name '\xF0\x9F\x98\x80' is not UTF-8 text that GBK can hold"},
    {"LimitRule", U + C + D + "limit.Tem = 5 150 300\n",
     ":10: limit.Tem: rule 5 does not exist (0 no check, 1 alarm when not LOW, 4 when LOW, 6 "
     "below LOW or above HIGH, 7 below LOW, 10 above HIGH or below LOW)"},
    {"LimitLowAboveHigh", U + C + D + "limit.Tem = 6 300 150\n",
     ":10: limit.Tem: LOW 300 is above HIGH 150 (HIGH 0: no upper limit)"},
    {"HttpListen", U + C + D + "[http]\nlisten = 127.0.0.1\n",
     ":11: bad listen address '127.0.0.1' (ADDR:PORT, e.g. 127.0.0.1:8480, or off)"},
    {"HttpPort", U + C + D + "[http]\nlisten = 127.0.0.1:65536\n",
     ":11: bad listen address '127.0.0.1:65536' (ADDR:PORT, e.g. 127.0.0.1:8480, or off)"},
    {"HttpHost", U + C + D + "[http]\nlisten = a b:80\n",
     ":11: bad listen address 'a b:80' (ADDR:PORT, e.g. 127.0.0.1:8480, or off)"},
    {"HttpShortToken", U + C + D + "[http]\ntoken = secret\n",
     ":11: the token must be 16 to 256 printable characters without blanks"},
    {"HttpTwoTokens", U + C + D + "[http]\ntoken = 0123456789abcdef\ntoken_file = t\n",
     ":12: give token or token_file, not both"},
    {"HttpTokenFile", U + C + D + "[http]\ntoken_file = /nonexistent/token\n",
     ":11: cannot read the token from /nonexistent/token (missing, unreadable or empty)"},
    {"HttpKey", U + C + D + "[http]\nport = 80\n", ":11: unknown key 'port' in [http]"},
    {"MqttNoBroker", U + C + D + "[mqtt]\nkeepalive = 30\n", ":10: [mqtt] needs broker="},
    {"MqttBroker", U + C + D + "[mqtt]\nbroker = 127.0.0.1:0\n",
     ":11: bad broker '127.0.0.1:0' (HOST:PORT, e.g. 127.0.0.1:1883)"},
    {"MqttKeepalive", U + C + D + "[mqtt]\nbroker = broker.lan:1883\nkeepalive = 1\n",
     ":12: keepalive 1 out of range (allowed 5 to 3600)"},
    {"AlarmNoNotifier", A + "[alarm:a]\nto=139\n", ":18: [alarm:a] needs notifier="},
    {"AlarmUnknownNotifier", A + "[alarm:a]\nnotifier=x\n", ":19: notifier: no device 'x'"},
    {"AlarmNotANotifier", A + "[alarm:a]\nnotifier=d\n",
     ":19: notifier d: its type 0x0500 notifies nothing (a GSM modem 0x0A01, a CDMA modem "
     "0x0A09, an alarm unit 0x0A00, an SMT-120 0x0A08 or an alarm relay 0x0A02)"},
    {"AlarmNoRecipient", A + "[alarm:a]\nnotifier=m\n",
     ":18: [alarm:a] needs to= (the numbers its GSM modem sends to)"},
    {"AlarmBadNumber", A + "[alarm:a]\nnotifier=m\nto=13912345678, 139-1234\n",
     ":20: to: '139-1234': not a phone number (digits, a '+' first allowed)"},
    {"AlarmNumberTooLong", A + "[alarm:a]\nnotifier=m\nto=13912345678901\n",
     ":20: to: '13912345678901': too long for a GSM modem: at most 15 digits with the 86 the "
     "module puts in front"},
    {"AlarmRelayNumber", A + "[alarm:a]\nnotifier=r\nto=13912345678\n",
     ":20: to: '13912345678': an alarm relay sends no messages"},
    {"AlarmUnknownDevice", A + "[alarm:a]\nnotifier=r\ndevices=d, x\n",
     ":20: devices: no device 'x'"},
    {"AlarmCoversItsNotifier", A + "[alarm:a]\nnotifier=r\ndevices=r\n",
     ":20: devices: r is the rule's notifier"},
    {"AlarmState", A + "[alarm:a]\nnotifier=r\nstates=alarm warning\n",
     ":20: states: 'warning' is no state to notify (alarm, fault)"},
    {"AlarmRetries", A + "[alarm:a]\nnotifier=r\nretries=9\n",
     ":20: retries 9 out of range (allowed 0 to 5)"},
    {"AlarmHoldoff", A + "[alarm:a]\nnotifier=r\nholdoff=-5\n",
     ":20: bad holdoff '-5' (seconds, 0 to 86400)"},
    {"AlarmUnknownKey", A + "[alarm:a]\nnotifier=r\nmode=sms\n",
     ":20: unknown key 'mode' in [alarm:a]"},
    {"AlarmDuplicate", A + "[alarm:a]\nnotifier=r\n[alarm: a ]\nnotifier=r\n",
     ":20: duplicate alarm name 'a' (also line 18)"},
    {"ControlCharacter",
     U +
         "name=a\x01"
         "b\n" +
         C + D,
     ":3: control character in line"},
};

std::vector<BadIni> BadCases() {
    std::vector<BadIni> v;
    // Takes pointers into the strings of kBad, which live as long as the program, so the vector
    // may be copied and destroyed freely. The pointers end at the first zero byte, so a case
    // cannot contain one.
    for (const auto& c : kBad) v.push_back(BadIni{c[0].c_str(), c[1].c_str(), c[2].c_str()});
    return v;
}

// The first column of kBad becomes part of the test's name. GoogleTest accepts letters, digits and
// underscores there and wants each name once, so a new row needs a name of that form.
INSTANTIATE_TEST_SUITE_P(HostConfig, HostConfigBad, ::testing::ValuesIn(BadCases()),
                         [](const ::testing::TestParamInfo<BadIni>& i) { return i.param.what; });

// The service's sections: the web server on 127.0.0.1:8480 by default,
// read-only without a token; the token from a file (its line break
// dropped); MQTT only with a broker.
TEST(HostConfigParse, TheServiceSections) {
    HostConfig cfg;
    std::string err;
    ASSERT_TRUE(ParseConfigText(kUnit + C + D, "unit.ini", &cfg, &err)) << err;
    EXPECT_TRUE(cfg.http.enabled);
    EXPECT_EQ(cfg.http.host + ":" + std::to_string(cfg.http.port), "127.0.0.1:8480");
    EXPECT_EQ(cfg.http.token, "");
    EXPECT_EQ(cfg.mqtt.host, "");

    const std::string dir = bench::ProcessTemp() + "/svc-token";
    mkdir(dir.c_str(), 0700);
    {
        // The block closes the stream, which writes the token out before the parser opens the
        // file.
        std::ofstream t(dir + "/token");
        t << "0123456789abcdef-token\n";
    }
    // The unit file at this path is never written: the text is passed in, and the path serves to
    // find "token" beside it. The brackets around ::1 keep its colons apart from the port's and
    // are gone from the parsed host.
    ASSERT_TRUE(ParseConfigText(kUnit + C + D +
                                    "[http]\nlisten = [::1]:9000\ntoken_file = token\n"
                                    "[mqtt]\nbroker = broker.lan:1884\nkeepalive = 60\n",
                                dir + "/unit.ini", &cfg, &err))
        << err;
    EXPECT_EQ(cfg.http.host, "::1");
    EXPECT_EQ(cfg.http.port, 9000);
    EXPECT_EQ(cfg.http.token, "0123456789abcdef-token");
    EXPECT_EQ(cfg.mqtt.host, "broker.lan");
    EXPECT_EQ(cfg.mqtt.port, 1884);
    EXPECT_EQ(cfg.mqtt.keepalive, 60);
    // The same cfg is used again and was enabled after the first parse, so false can only come
    // from "off".
    ASSERT_TRUE(ParseConfigText(kUnit + C + D + "[http]\nlisten = off\n", "unit.ini", &cfg, &err));
    EXPECT_FALSE(cfg.http.enabled);
}

TEST(HostConfigFile, MissingFileIsReported) {
    HostConfig cfg;
    std::string err;
    EXPECT_FALSE(LoadConfigFile("/nonexistent/unit.ini", &cfg, &err));
    // The end of the message is the system's text for a file that does not exist, so the
    // comparison expects an English or C locale.
    EXPECT_EQ(err, "/nonexistent/unit.ini: cannot open: No such file or directory");
}

// ---------------------------------------------------------------- limits

struct RuleCase {
    // For rules 1 and 4 low is the reference value and not a limit: rule 1 alarms when the value
    // differs from it, rule 4 when the value equals it.
    int rule, low, high, value;
    bool alarm;
};
// Gives a failing case readable numbers, since the cases have no names of their own.
void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << "rule " << c.rule << " [" << c.low << "," << c.high << "] value " << c.value;
}

class HostLimitRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(HostLimitRule, AlarmsExactlyOutsideTheLimits) {
    const RuleCase& c = GetParam();
    PointDef d;
    d.rule = c.rule;
    d.low = c.low;
    d.high = c.high;
    EXPECT_EQ(PointAlarm(d, c.value), c.alarm)
        << "rule " << c.rule << " low " << c.low << " high " << c.high << " value " << c.value;
}

// The cases sit on the edges, where a wrong comparison shows: with rule 6 and 300 to 380, both
// ends are normal while 299 and 381 alarm. A high of 0 means no upper limit, so 100000 passes rule
// 6 with 300 and 0. Rule 7 ignores high even when it is below low: 100000 passes with 100 and 50.
// For rule 10 a low of 0 is no lower limit, so -5 passes.
INSTANTIATE_TEST_SUITE_P(HostLimits, HostLimitRule,
                         ::testing::Values(
                             // 0: never
                             RuleCase{0, 300, 380, -100000, false}, RuleCase{0, 0, 0, 5, false},
                             // 1: status point, alarm when the value is not the normal one
                             RuleCase{1, 0, 0, 0, false}, RuleCase{1, 0, 0, 1, true},
                             RuleCase{1, 1, 0, 0, true},
                             // 4: alarm on the reference value itself
                             RuleCase{4, 1, 0, 1, true}, RuleCase{4, 1, 0, 0, false},
                             // 6: range, both ends inclusive as normal
                             RuleCase{6, 300, 380, 300, false}, RuleCase{6, 300, 380, 380, false},
                             RuleCase{6, 300, 380, 299, true}, RuleCase{6, 300, 380, 381, true},
                             RuleCase{6, 300, 0, 100000, false}, RuleCase{6, 300, 0, 299, true},
                             // 7: lower limit only
                             RuleCase{7, 100, 50, 99, true}, RuleCase{7, 100, 50, 100000, false},
                             // 10: upper limit, and the lower one when it is set
                             RuleCase{10, 0, 800, 800, false}, RuleCase{10, 0, 800, 801, true},
                             RuleCase{10, 0, 800, -5, false}, RuleCase{10, 20, 800, 19, true},
                             RuleCase{10, 0, 0, 100000, false},
                             // unknown codes never alarm
                             RuleCase{3, 0, 0, 1, false}, RuleCase{-1, 10, 20, 0, false}));

TEST(HostAlarmWords, PointKIsBitKMinusOne) {
    // The words start with stray bits so that the test sees them cleared: a left-over 7 would add
    // bit 2 to the first word and bit 1 to the second.
    int w[3] = {7, 7, 7};
    // Point k goes to word (k - 1) / 32, bit (k - 1) % 32. Points 1, 2 and 32 give 0x80000003; 33
    // and 35 are bits 0 and 2 of the second word, 5; 96 is the top bit of the third. Point 97
    // would need a fourth word, and 0 and -4 are no points, so these three are dropped without a
    // write outside the array.
    BuildAlarmWords({1, 2, 32, 33, 35, 96, 97, 0, -4}, w, 3);
    // Point 32 sets the sign bit, which makes the int negative; the cast lets it be compared with
    // a plain bit pattern.
    EXPECT_EQ(static_cast<unsigned>(w[0]), 0x80000003u);
    EXPECT_EQ(static_cast<unsigned>(w[1]), 0x00000005u);
    EXPECT_EQ(static_cast<unsigned>(w[2]), 0x80000000u) << "97 is beyond three words";

    int one[1] = {-1};
    BuildAlarmWords({}, one, 1);
    EXPECT_EQ(one[0], 0) << "no alarm clears the word";
}

// The count is points / 32 rounded up, but at least 1: 32 points fit one word and 33 need two. No
// points still give one word, so there is a word to clear when nothing alarms.
TEST(HostAlarmWords, WordCountCoversEveryPoint) {
    EXPECT_EQ(AlarmWordCount(0), 1);
    EXPECT_EQ(AlarmWordCount(4), 1);
    EXPECT_EQ(AlarmWordCount(32), 1);
    EXPECT_EQ(AlarmWordCount(33), 2);
    EXPECT_EQ(AlarmWordCount(64), 2);
    EXPECT_EQ(AlarmWordCount(65), 3);
}

// Gives each test its own database in memory with shared limits in tbSMDef and per-device ones in
// tbSMDefVal. It disappears with the connection, so no rows pass from one test to the next.
class HostPointDefs : public ::testing::Test {
protected:
    void SetUp() override {
        // The two results differ: Open answers 1 when it succeeds, CreateHostTables and Exec
        // answer 0. The tables have to exist before the inserts.
        ASSERT_EQ(m_db.Open(":memory:"), 1);
        ASSERT_EQ(CreateHostTables(&m_db), 0);
        Exec("insert into tbSMDef values(1280,0,1,'Tem',1,'T',0,10,6,300,'',380,'',0,NULL)");
        Exec("insert into tbSMDef values(1280,0,2,'Hum',1,'H',0,10,6,350,'',780,'',0,NULL)");
        Exec("insert into tbSMDef values(1280,0,0,'',1,'group',0,1,0,0,'',0,'',0,NULL)");
        // Another type's row (1536 is 0x0600). It has field number 2 like the humidity row, so a
        // load that did not filter by type would return a third point.
        Exec("insert into tbSMDef values(1536,0,2,'status',1,'L',0,1,1,0,'',0,'',0,NULL)");
        // This device's own humidity limits, and another device's.
        Exec("insert into tbSMDefVal values(1281,7,2,'',1,'',0,10,6,100,'',200,'',0,NULL)");
        // Belongs to device 8. If the device number were ignored, the limits 0 and 10 would show
        // up at point 1 of device 7.
        Exec("insert into tbSMDefVal values(1280,8,1,'Tem',1,'T',0,10,6,0,'',10,'',0,NULL)");
    }
    // The assertion leaves only this helper, so the remaining inserts still run. GoogleTest then
    // skips the test body, because SetUp has recorded a fatal failure.
    void Exec(const char* sql) { ASSERT_EQ(m_db.Exec(sql), 0) << m_db.GetLastError(); }
    CSqliteDb m_db;
};

TEST_F(HostPointDefs, DeviceRowsReplaceTheSharedLimitsOfTheirPoint) {
    // The shared rows are found under 0x0500 (1280), the device's own under its full type 0x0501
    // (1281) and its number 7. Point 1 has no row of its own and keeps 300 to 380; point 2 gets
    // 100 to 200 and is marked as own, which replaces the limits but leaves the shared name.
    std::vector<PointDef> d = LoadPointDefs(&m_db, 0x0500, 0x0501, 7);
    ASSERT_EQ(d.size(), 2u) << "group header rows (Fld 0) are not points";
    EXPECT_EQ(d[0].fld, 1);
    EXPECT_EQ(d[0].low, 300);
    EXPECT_EQ(d[0].high, 380);
    EXPECT_FALSE(d[0].own);
    EXPECT_EQ(d[1].fld, 2);
    EXPECT_EQ(d[1].low, 100);
    EXPECT_EQ(d[1].high, 200);
    EXPECT_TRUE(d[1].own);
    EXPECT_EQ(d[1].var, "Hum") << "a device row without names keeps the shared ones";

    std::vector<PointDef> other = LoadPointDefs(&m_db, 0x0500, 0x0500, 9);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1].low, 350) << "another device's rows do not apply";
}

TEST(HostText, ScaledValues) {
    // The divisor sets the number of decimals: 10 gives one, 100 two, 10000 four, and 1 gives no
    // decimal point. The sign stays in front, as in -15 by 10.
    EXPECT_EQ(ScaledText(253, 10), "25.3");
    EXPECT_EQ(ScaledText(1234, 100), "12.34");
    EXPECT_EQ(ScaledText(5, 1), "5");
    EXPECT_EQ(ScaledText(-15, 10), "-1.5");
    EXPECT_EQ(ScaledText(12345, 10000), "1.2345");
}

TEST(HostText, GbkRoundTripAndBadBytes) {
    std::string gbk;
    ASSERT_TRUE(Utf8ToGbk("\xE6\xB8\xA9\xE5\xBA\xA6:25.3", &gbk));
    EXPECT_EQ(gbk, "温度:25.3");
    EXPECT_EQ(GbkToUtf8(gbk), "\xE6\xB8\xA9\xE5\xBA\xA6:25.3");
    // FF starts no GBK character and 81 lacks its second byte; each becomes one question mark and
    // the letters around them survive. The literal is split because "\xFFb" would read as one
    // escape, and the length is given so that exactly four bytes are passed.
    EXPECT_EQ(GbkToUtf8(std::string("a\xFF"
                                    "b\x81",
                                    4)),
              "a?b?")
        << "bad and cut bytes";
    // C3 opens a two-byte UTF-8 character, but "(" cannot continue it. A failed conversion also
    // empties the output, so the text of the earlier call does not remain in gbk.
    EXPECT_FALSE(Utf8ToGbk("\xC3(", &gbk));
    EXPECT_TRUE(gbk.empty());
    // Each Chinese character takes two columns, so two of them with ":1" make 6, though the text
    // has 8 bytes.
    EXPECT_EQ(DisplayWidth("\xE6\xB8\xA9\xE5\xBA\xA6:1"), 6);
    // Text that is too long is cut to the width, and the tilde in the last column marks the cut.
    EXPECT_EQ(PadRight("abcdef", 4), "abc~");
    // Each quote is doubled by itself, even one beside another, so two become four and SQL reads
    // back the text as given.
    EXPECT_EQ(SqlText("O'Brien''s"), "O''Brien''''s");
}

TEST(HostText, StrictIntegers) {
    int v = 0;
    EXPECT_TRUE(ParseInt("0x0500", &v));
    EXPECT_EQ(v, 0x0500);
    EXPECT_TRUE(ParseInt("010", &v));
    EXPECT_EQ(v, 10) << "no octal";
    EXPECT_TRUE(ParseInt("-7", &v));
    EXPECT_EQ(v, -7);
    // Hexadecimal input may use all 32 bits and is stored as the same bit pattern, which gives -1
    // here. Decimal input has to fit an int, so 2147483648 is refused below, as is a hexadecimal
    // number of 33 bits.
    EXPECT_TRUE(ParseInt("0xFFFFFFFF", &v));
    EXPECT_EQ(v, -1);
    // Nothing may remain after the digits, not even a blank, and a bare sign or prefix is no
    // number.
    for (const char* bad : {"", "0x", "12 ", "1e3", "2147483648", "0x100000000", "+"})
        EXPECT_FALSE(ParseInt(bad, &v)) << bad;
}

// The demo's files in the tree and the copies the demo writes stay the same.
TEST(HostDemoFiles, TreeCopiesMatchTheEmbeddedTexts) {
    for (auto f : {std::make_pair("demo.ini", DemoUnitIni()),
                   std::make_pair("demo-sim.ini", DemoSimIni())}) {
        // Reads from the source tree whose path was compiled in, so the tree must still be there
        // when the test runs.
        std::ifstream in(std::string(QXSM_SOURCE_DIR) + "/tools/demo/" + f.first);
        ASSERT_TRUE(in.good()) << f.first;
        std::stringstream s;
        s << in.rdbuf();
        // Compares byte for byte, so an edit to a demo file has to be made in the embedded text
        // too, down to blanks and line ends.
        EXPECT_EQ(s.str(), f.second) << f.first;
    }
    HostConfig cfg;
    std::string err;
    EXPECT_TRUE(ParseConfigText(DemoUnitIni(), "demo/demo.ini", &cfg, &err)) << err;
}

// ---------------------------------------------------------------- causes

Bytes B(const std::string& s) {
    // Built from text that ends at the first zero byte, so the frames below, one of which contains
    // zeros, are written as byte lists.
    return Bytes(s.begin(), s.end());
}

// The cases the simulator's faults do not make: what a text or frame
// answer got wrong, and what the module did not send.
TEST(HostReplyCause, TextAndFrameAnswersAreJudgedByTheirProtocol) {
    // An empty cause means there is nothing to object to: the answer has the right form, or the
    // query is unknown and there is no form to judge it by. The end of line depends on the query:
    // after Q1 the LF behind the CR is one byte too many, while the answer to L must end with CR
    // LF.
    const struct {
        Bytes req, reply;
        const char* cause;
    } cases[] = {
        {B("Q1\r"), B("(221.3 221.3\r\n"), "1 byte after the answer's CR: '(221.3 221.3\\r\\n'"},
        {B("F\r"), B("(220.0 020\r"), "an answer that does not start with '#': '(220.0 020\\r'"},
        {B("G1\r"), B("!005 095\r"), ""},
        {B("L"), B("229.0\n"), "an answer that does not end with CR LF: '229.0\\n'"},
        {B("L"), B("229.0\r\n"), ""},
        {B("X1\r"), B("garbled"), ""},  // not a query the host knows
        {{0xEA, 2, 2, 0xEA, 1, 0x86, 0x87, 0x16},
         {0xEA, 3, 3, 0xEA, 1, 0x86, 0, 0, 0x16},
         "a frame too short for its data (3 data bytes, 19 needed)"},
        {{0xEA, 2, 2, 0xEA, 1, 0x86, 0x87, 0x16}, {0xEA, 3}, "too short (2 bytes)"},
    };
    for (const auto& c : cases) {
        // Both functions run on every case and their texts are joined, so a case also checks that
        // the one not concerned returns nothing: a frame must not be judged as a text line, nor a
        // line as a frame.
        const std::string got =
            DescribeLineReply(c.req, c.reply) + DescribeFrameReply(c.req, c.reply);
        EXPECT_EQ(got, c.cause) << BytesText(c.reply);
    }
}

TEST(HostReplyCause, TheCauseOfAFailedPollComesFromTheChannelsLog) {
    // One log is carried through the stages of an exchange, so the order of the calls is the test:
    // before any write, after a write of zero bytes, after a real request, and after its answer.
    ExchangeLog log;
    EXPECT_EQ(DescribeFailure(log), "nothing sent");
    log.Sent(nullptr, 0);
    EXPECT_EQ(DescribeFailure(log), "the request could not be written");
    const unsigned char q[] = {'X', '\r'}, a[] = {'?', '\r'};
    log.Sent(q, 2);
    EXPECT_EQ(DescribeFailure(log), "no answer");
    log.Received(a, 2);
    EXPECT_EQ(DescribeFailure(log), "an answer the module refused: '?\\r'");
    // DescribeFailure spoke of the latest exchange alone, while DescribeTurns lists both, the
    // earlier empty write first. The CR is printed as an escape, so the text stays on one line.
    EXPECT_EQ(DescribeTurns(log),
              "a write that put nothing on the line, no answer; sent 'X\\r', answer '?\\r'");
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
