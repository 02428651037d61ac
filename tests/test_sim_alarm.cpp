// The simulator's notifiers: the alarm unit's packets (good requests
// answered, bad ones not, faults on its replies), the CDMA modem taking the
// messages the library's module builds apart again, independently (every
// number's DTMF codes, whole octets, every length), the SMT-120's command
// lines and busy window on the simulator's clock, the DWIN display's frames;
// each records what it was told, decoded.  Then the library's modules over a
// real terminal against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/AlarmBench.h"
#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "modules/alarm/SMAlm3000.h"
#include "modules/alarm/SMAlmDiwen.h"
#include "modules/alarm/SMAlmPTW75.h"
#include "modules/alarm/SMAlmSMT120.h"
#include "bench/SimClock.h"
#include "sim/SimBus.h"

namespace {

using bench::AlarmPacket;
using bench::B;
using bench::Bytes;
using bench::HexOf;
using bench::U8;

// Four buses with one device each. The tests reach a device by its section name (unit, cdma, smt,
// lcd), while SimAgainstModules::Port opens a terminal by bus name (a, c, s, d), so renaming
// either one here breaks the lookups below.
const char kIni[] =
    "[sim]\ndrift = off\n"
    "[bus:a]\npace = off\n[dev:unit]\nbus = a\nkind = alarm-unit\n"
    "[bus:c]\npace = off\n[dev:cdma]\nbus = c\nkind = cdma-modem\n"
    "[bus:s]\npace = off\n[dev:smt]\nbus = s\nkind = smt120\n"
    "[bus:d]\npace = off\n[dev:lcd]\nbus = d\nkind = dwin\n";

using HandClock = bench::SimHandClock;

// Bytes of a text with its zero.
Bytes Z(const std::string& s) {
    // Narrow Chinese literals passed here are the GBK bytes sent to the device. The expectations
    // use u8 literals through U8, because the simulator reports its texts in UTF-8. The closing
    // zero separates the number from the text in a message body.
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
// Joins fields so that Z(number) + Z(text) makes one packet body. The left side is taken by value
// and grown, so neither argument changes.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// GoogleTest builds a fresh fixture for each test, so event numbers start at 1 and the sent count
// at 0 every time. The exact numbers expected below depend on that.
class SimNotifiers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        // A failed ASSERT in SetUp keeps the test body from running, so a configuration error
        // shows up once with its reason and not as a row of failed lookups.
        ASSERT_TRUE(m_sim.LoadText(kIni, &err)) << err;
    }
    // The device's answer ("" for none).
    Bytes Ask(const std::string& dev, const Bytes& request) {
        // Hands the request straight to the device's Handle, with no terminal and no framing in
        // between. A false result becomes an empty reply, which the tests take as silence. The
        // name must be one from kIni, since the pointer is used unchecked.
        Bytes reply;
        return m_sim.Dev(dev)->Handle(request, reply) ? reply : Bytes();
    }
    std::string AskText(const std::string& dev, const std::string& line) {
        const Bytes r = Ask(dev, B(line));
        return std::string(r.begin(), r.end());
    }
    std::string Get(const std::string& dev, const std::string& key) {
        // Sends "get unit relay:1" and turns "ok unit relay:1=on" into "on". An answer without the
        // expected head is returned whole, so a failed comparison prints the simulator's own error
        // text.
        const std::string answer = m_sim.Command("get " + dev + " " + key);
        const std::string head = "ok " + dev + " " + key + "=";
        return answer.compare(0, head.size(), head) == 0 ? answer.substr(head.size()) : answer;
    }
    std::string Cmd(const std::string& line) { return m_sim.Command(line); }

    // Declared before m_sim, so it is constructed first and destroyed last, and the simulator runs
    // on hand-set time for its whole life. Tests add seconds to now; nothing here waits for real
    // time.
    HandClock m_clock;
    qxsim::Simulator m_sim;
};

// ---------------------------------------------------------------- the alarm unit

TEST_F(SimNotifiers, AlarmUnitAnswersEveryCommandAndRecordsWhatItDid) {
    // The requests as the unit's manual gives them, the answers built here.
    EXPECT_EQ(HexOf(Ask("unit", bench::Hex("AA 00 00 02 02 55"))), "AA 00 04 02 00 00 00 00 02 55")
        << "status: GSM ready, line idle";
    // The length field counts the data bytes only, here 00 02 for relay 1 and state 1. The check
    // byte is the exclusive or of command and data: 32 ^ 01 ^ 01 = 32. With no data it equals the
    // command, as in the status request.
    EXPECT_EQ(HexOf(Ask("unit", bench::Hex("AA 00 02 32 01 01 32 55"))),
              HexOf(AlarmPacket(0x32, {})));
    EXPECT_EQ(Get("unit", "relay:1"), "on");
    EXPECT_EQ(Get("unit", "relay:0"), "off");
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x06, {}))), HexOf(AlarmPacket(0x06, {20})));
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x01, {}))),
              HexOf(AlarmPacket(0x01, {0x51, 0x30, 0x00, 0x01})));
    // The size is that of the whole packet: start byte, two length octets, command, check byte and
    // end mark make 6, which leaves 20 data bytes.
    EXPECT_EQ(Ask("unit", AlarmPacket(0x07, {})).size(), 26u);

    // A message: number, zero, text (GBK), zero; result 0.
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x11, Z("8613912345678") + Z("机房告警")))),
              HexOf(AlarmPacket(0x11, {0})));
    EXPECT_EQ(Get("unit", "sent"), "1");
    EXPECT_EQ(Get("unit", "last"), "to 8613912345678: " + U8(u8"机房告警"));
    // A call speaks the speech text set before it; the line is busy a while.
    Ask("unit", AlarmPacket(0x04, Z("请到机房")));
    EXPECT_EQ(Get("unit", "speech"), U8(u8"请到机房"));
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x21, Z("110")))), HexOf(AlarmPacket(0x21, {})));
    EXPECT_EQ(Get("unit", "last"), "to 8613912345678: " + U8(u8"机房告警")) << "not a message";
    EXPECT_EQ(Get("unit", "events"), "3") << "the relay, the message, the call";
    EXPECT_EQ(Get("unit", "event:3"), "call 110 on the line, speaking: " + U8(u8"请到机房"));
    // Data starts at index 4, after the start byte, two length octets and the command. Index 6 is
    // therefore the third status byte, the line's state; the GSM state that turns 255 further down
    // is the second, at index 5.
    EXPECT_EQ(Ask("unit", AlarmPacket(0x02, {}))[6], 1) << "line busy";
    m_clock.now += 20;
    EXPECT_EQ(Ask("unit", AlarmPacket(0x02, {}))[6], 0) << "idle again";
    Ask("unit", AlarmPacket(0x31, {}));
    // The spoken text is event 4 directly after the call's event 3, so neither the status requests
    // nor setting the speech text adds an event.
    EXPECT_EQ(Get("unit", "event:4"), "spoke: " + U8(u8"请到机房"));
    Ask("unit", AlarmPacket(0x03, {}));
    EXPECT_EQ(Get("unit", "speech"), "");

    // A picture message: the upload, then the number.
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x14, {}))), HexOf(AlarmPacket(0x14, {1})))
        << "no picture uploaded";
    Ask("unit", AlarmPacket(0x12, {}));
    // The picture arrives in blocks that add up: 256 + 88 = 344 bytes, the size reported below. A
    // block of 256 bytes has the length 01 00, so this also exercises the high octet of the length
    // field.
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x13, Bytes(256, 7)))), HexOf(AlarmPacket(0x13, {})));
    Ask("unit", AlarmPacket(0x13, Bytes(88, 7)));
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x14, {}))), HexOf(AlarmPacket(0x14, {0})));
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x15, Z("8613912345678")))),
              HexOf(AlarmPacket(0x15, {0})));
    EXPECT_EQ(Get("unit", "last"), "to 8613912345678: (a picture of 344 bytes)");

    // The GSM part down: messages refused (result 2), its status byte 255
    // until the GSM reset; a message without a number is refused too.
    EXPECT_EQ(Cmd("set unit gsm down"), "ok unit gsm=down");
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x02, {}))), HexOf(AlarmPacket(0x02, {0, 255, 0, 0})));
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x11, Z("8613912345678") + Z("x")))),
              HexOf(AlarmPacket(0x11, {2})));
    Ask("unit", AlarmPacket(0x10, {}));
    EXPECT_EQ(Get("unit", "gsm"), "ready");
    EXPECT_EQ(HexOf(Ask("unit", AlarmPacket(0x11, Z("") + Z("x")))), HexOf(AlarmPacket(0x11, {1})));
    // Counts the text message and the picture message. The two refused requests, one with the GSM
    // part down and one with an empty number, leave the count alone.
    EXPECT_EQ(Get("unit", "sent"), "2");
    // The line down: a call gets no answer; the line reset brings it back.
    Cmd("set unit line down");
    EXPECT_TRUE(Ask("unit", AlarmPacket(0x21, Z("110"))).empty());
    Ask("unit", AlarmPacket(0x20, {}));
    EXPECT_EQ(Get("unit", "line"), "idle");
    EXPECT_NE(m_sim.Command("list").find("2 sent, last to 8613912345678"), std::string::npos)
        << m_sim.Command("list");
}

TEST_F(SimNotifiers, AlarmUnitIgnoresBadRequests) {
    // Each request breaks one rule. The third argument of AlarmPacket forces the check byte to 03
    // where 02 is right, and the call's single zero byte is a terminator with no number before it.
    const struct {
        const char* what;
        Bytes request;
        const char* noted;
    } cases[] = {
        {"wrong check byte", AlarmPacket(0x02, {}, 0x03),
         "refused a request with a wrong check byte"},
        {"no end mark", bench::Hex("AA 00 00 02 02 54"), "refused a request without its end mark"},
        {"unknown command", AlarmPacket(0x40, {}), "refused the unknown command 0x40"},
        {"relay without its state", AlarmPacket(0x32, {1}), "refused a relay command of 1 bytes"},
        {"call without number", AlarmPacket(0x21, {0}), "refused a call without a number"},
    };
    int n = 0;
    // A refusal must log exactly one event, since the n-th case is matched with event n. A case
    // that logged none or two would shift the expectations of those after it.
    for (const auto& c : cases) {
        EXPECT_TRUE(Ask("unit", c.request).empty()) << c.what;
        EXPECT_EQ(Get("unit", "event:" + std::to_string(++n)), c.noted) << c.what;
    }
    // Framing: the length field says where a packet ends; anything that is
    // not a packet waits for the gap.
    const Bytes p = AlarmPacket(0x11, Z("1") + Z("ab"));
    qxsim::Device* d = m_sim.Dev("unit");
    // The body is 2 + 3 bytes and the packet 11, so at 10 bytes Cut must ask for more, and at 11
    // it must report the full length. Text such as "AT\r" gives no length to count on, so only a
    // pause can end it.
    EXPECT_EQ(d->Cut(p.data(), p.size() - 1).kind, qxsim::FrameCut::More);
    EXPECT_EQ(d->Cut(p.data(), p.size()).length, p.size());
    const Bytes noise = B("AT\r");
    EXPECT_EQ(d->Cut(noise.data(), noise.size()).kind, qxsim::FrameCut::Gap);
}

// Every expected reply is the good status reply with one change: the check byte 02 inverted to FD,
// the end mark 55 turned to 54, the length raised from 4 to 6, or the last three bytes dropped.
// For wrongecho the check byte follows the new command, so only comparing the command reveals it.
TEST_F(SimNotifiers, AlarmUnitFaultsSpoilItsPacketsOneWayEach) {
    const Bytes request = AlarmPacket(0x02, {});
    const Bytes good = Ask("unit", request);
    ASSERT_EQ(HexOf(good), "AA 00 04 02 00 00 00 00 02 55");
    const struct {
        const char* fault;
        const char* reply;
    } cases[] = {
        {"badcrc", "AA 00 04 02 00 00 00 00 FD 55"},     // the check byte
        {"wrongecho", "AA 00 04 03 00 00 00 00 03 55"},  // another command, its check
        {"badend", "AA 00 04 02 00 00 00 00 02 54"},
        {"wrongbytecount", "AA 00 06 02 00 00 00 00 02 55"},
        {"short", "AA 00 04 02 00 00 00"},
    };
    qxsim::Device* d = m_sim.Dev("unit");
    for (const auto& c : cases) {
        // The trailing 1 is the number of times the fault applies. TakeFault uses it up, so the
        // next case starts with nothing pending.
        ASSERT_EQ(Cmd(std::string("fault unit ") + c.fault + " 1").compare(0, 2, "ok"), 0)
            << c.fault;
        // ApplyFault changes the reply in place, so each case works on its own copy of the good
        // one.
        Bytes reply = good;
        d->ApplyFault(d->TakeFault(), request, reply, 1);
        EXPECT_EQ(HexOf(reply), c.reply) << c.fault;
    }
    EXPECT_EQ(Cmd("fault unit wrongaddr"),
              "error: unit: fault wrongaddr makes no sense for a alarm-unit device (its packets "
              "carry no address)");
    EXPECT_EQ(Cmd("fault cdma badend").compare(0, 6, "error:"), 0) << "the modem's are lines";
    EXPECT_NE(Cmd("help").find("the alarm unit also: wrongecho, badend"), std::string::npos);
}

// ---------------------------------------------------------------- the CDMA modem

std::string CmgsLine(const std::string& hex) {
    // The field before the comma stays empty because the destination number is packed inside the
    // hexadecimal message.
    return "AT+CMGS=,\"" + hex + "\"\r\n";
}

// Every message the module builds reads back as the number and the text it
// was given: DTMF digits (0, '*' and '#' among them), odd and even numbers,
// ASCII and Chinese texts, the longest text.
TEST_F(SimNotifiers, CdmaModemReadsTheModulesMessages) {
    const struct {
        const char* number;
        std::string gbk, utf8;
    } cases[] = {
        {"13912345678", "AB", "AB"},
        {"1390000000", "AB", "AB"},  // even: whole octets, 0 is 1010
        {"10086", "机房温度告警 35.2", U8(u8"机房温度告警 35.2")},
        {"*99#", "x", "x"},
        {"0", "z", "z"},
        {"075512345678", std::string(122, 'a'), std::string(122, 'a')},
    };
    int sent = 0;
    for (const auto& c : cases) {
        const std::string hex = CSMAlmPTW75::MessageHex(c.number, c.gbk);
        ASSERT_FALSE(hex.empty()) << c.number;
        const std::string answer = AskText("cdma", CmgsLine(hex));
        // The modem numbers its accepted messages from 1 and returns that number in the answer, so
        // the expected count rises with each case. GoogleTest evaluates the macro's arguments
        // once, which makes the increment here sound.
        EXPECT_EQ(answer, "\r\n+CMGS: " + std::to_string(++sent) + "\r\n\r\nOK\r\n")
            << c.number << ": " << Get("cdma", "events");
        EXPECT_EQ(Get("cdma", "last"), std::string("to ") + c.number + ": " + c.utf8);
    }
    EXPECT_EQ(Get("cdma", "sent"), "6");
}

// Messages that do not hold together are refused with the reason: the
// lengths and codes a message without these checks would get wrong.
TEST_F(SimNotifiers, CdmaModemRefusesMessagesThatDoNotHoldTogether) {
    const std::string good = CSMAlmPTW75::MessageHex("13912345678", "AB");
    // Pins the exact encoding, because the cases below edit it by character position. Characters 6
    // to 9 hold the teleservice 1002, and the address length octet starts at character 12. If the
    // module's layout changed, this stops the test before the edits hit the wrong fields.
    ASSERT_EQ(good, "0000021002040702c4e448d159e0080f00032000000108201ff7f802080210");
    std::string evenNumber = CSMAlmPTW75::MessageHex("1390000000", "A");
    ASSERT_EQ(evenNumber.substr(12, 16), "070284e6aaaaaa80");
    // The address needs 2 flag bits, 8 count bits and 4 bits per digit. Ten digits make 50 bits,
    // so 7 octets; the rounded-down 6 octets hold only 48 and cut the last digit.
    evenNumber.replace(12, 16, "060284e6aaaaaa");  // (10 + 3) / 2 octets, rounded down
    std::string zeroAsZero = CSMAlmPTW75::MessageHex("10", "A");
    ASSERT_EQ(zeroAsZero.substr(12, 8), "03008680");
    // In 00 86 80 the count 2 is followed by the codes 0001 and 1010, the digits 1 and 0. In 00 84
    // 00 the second code is 0000, which the modem must not accept as a digit.
    zeroAsZero.replace(12, 8, "03008400");  // the digit 0 as 0000
    std::string noTeleservice = good;
    noTeleservice.replace(6, 4, "1001");
    // In the first case the bearer data is 15 octets: 5 for the first subparameter and 10 for
    // subparameter 1 with its two-octet head. Declaring 14 leaves 7 of its 8 octets. In the cut
    // case, dropping one octet leaves 14 where parameter 8 still declares 15.
    const struct {
        const char* what;
        std::string hex;
        const char* why;
    } cases[] = {
        {"the bearer data length as the number length plus the units (14)",
         "0000021002040702c4e448d159e0080e00032000000108201ff7f802080210",
         "bearer data length 14 cuts its subparameter 1"},
        {"an even number's address cut to its rounded-down length", evenNumber,
         "address shorter than its digits"},
        {"the digit 0 as 0000", zeroAsZero, "address digit code 0"},
        {"another teleservice", noTeleservice, "teleservice 4097"},
        {"cut", good.substr(0, good.size() - 2),
         "parameter 8 of 15 octets beyond the message (14 left)"},
        {"not hexadecimal", "00zz", "a message that is not hexadecimal"},
        {"a broadcast", "01" + good.substr(2), "not a point-to-point message"},
    };
    int n = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(AskText("cdma", CmgsLine(c.hex)), "\r\n+CMS ERROR: 304\r\n") << c.what;
        EXPECT_EQ(Get("cdma", "event:" + std::to_string(++n)),
                  std::string("refused a message: ") + c.why)
            << c.what;
    }
    EXPECT_EQ(Get("cdma", "sent"), "0");
}

TEST_F(SimNotifiers, CdmaModemDialogueAndFailures) {
    EXPECT_EQ(AskText("cdma", "AT\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(AskText("cdma", "AT+CSQ?\r\n"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    EXPECT_EQ(AskText("cdma", "AT+CMGF=0\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(AskText("cdma", "AT+FOO\r\n"), "\r\nERROR\r\n");
    const std::string msg = CmgsLine(CSMAlmPTW75::MessageHex("13912345678", "AB"));
    // No network: no signal, and a message is refused.
    Cmd("set cdma network off");
    EXPECT_EQ(AskText("cdma", "AT+CSQ?\r\n"), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");
    EXPECT_EQ(AskText("cdma", msg), "\r\n+CMS ERROR: 331\r\n");
    Cmd("set cdma network on");
    // With errors set to send only messages fail, here with code 500 although the network is back.
    // With all, even a plain AT fails. None of the refused messages may count as sent.
    Cmd("set cdma errors send");
    EXPECT_EQ(AskText("cdma", msg), "\r\n+CMS ERROR: 500\r\n");
    Cmd("set cdma errors all");
    EXPECT_EQ(AskText("cdma", "AT\r\n"), "\r\nERROR\r\n");
    Cmd("set cdma errors none");
    EXPECT_EQ(Get("cdma", "sent"), "0");
    // Echo until ATE0; ATZ brings the stored setting back.
    Cmd("set cdma echo on");
    EXPECT_EQ(AskText("cdma", "AT\r\n"), "AT\r\n\r\nOK\r\n");
    AskText("cdma", "ATE0\r\n");
    EXPECT_EQ(AskText("cdma", "AT\r\n"), "\r\nOK\r\n");
    // The answer to ATZ itself comes without echo, because ATE0 is still in force when the line
    // arrives. The restored setting shows only from the next command on.
    EXPECT_EQ(AskText("cdma", "ATZ\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(AskText("cdma", "AT\r\n"), "AT\r\n\r\nOK\r\n");
}

// ---------------------------------------------------------------- SMT-120

TEST_F(SimNotifiers, Smt120AnswersItsCommandsAndStaysBusyAfterEachAction) {
    const char kOk[] = "OK\r\r\n";
    EXPECT_EQ(AskText("smt", "csq()\r\n"), "20\r\r\nOK\r\r\n");
    EXPECT_EQ(AskText("smt", "get_buzzer()\r\n"), "0\r\r\nOK\r\r\n");
    EXPECT_EQ(AskText("smt", "echo(0)\r\n"), kOk);
    EXPECT_EQ(AskText("smt", "get_sms_unread()\r\n"), "0\r\r\nOK\r\r\n");
    // In order: an unknown command, a missing text, a letter in the number, a surplus argument, a
    // value out of range, a missing count and an unclosed bracket. None may open a busy window or
    // log an event, since the message below is accepted at once and becomes event 1.
    for (const char* bad : {"dial()\r\n", "send_sms(\"139\")\r\n", "send_sms(\"1x9\",\"a\")\r\n",
                            "csq(1)\r\n", "set_buzzer(2)\r\n", "tts_play(\"a\")\r\n", "csq(\r\n"})
        EXPECT_EQ(AskText("smt", bad), "ERROR\r\r\n") << bad;

    // A message, then busy 15 s: actions meanwhile answer BUSY, questions
    // are answered.
    EXPECT_EQ(AskText("smt", "send_sms(\"13912345678\",\"机房告警\")\r\n"), kOk);
    EXPECT_EQ(Get("smt", "last"), "to 13912345678: " + U8(u8"机房告警"));
    EXPECT_EQ(Get("smt", "busy"), "15");
    EXPECT_EQ(AskText("smt", "set_buzzer(1)\r\n"), "BUSY\r\r\n");
    EXPECT_EQ(AskText("smt", "csq()\r\n"), "20\r\r\nOK\r\r\n");
    m_clock.now += 14.5;
    EXPECT_EQ(AskText("smt", "set_buzzer(1)\r\n"), "BUSY\r\r\n");
    // Brings the time to exactly 15 s after the message, where the action must be accepted: the
    // window excludes its end. The actions answered BUSY at 0 and 14.5 s must not have extended
    // it.
    m_clock.now += 0.5;
    EXPECT_EQ(AskText("smt", "set_buzzer(1)\r\n"), kOk);
    EXPECT_EQ(AskText("smt", "get_buzzer()\r\n"), "1\r\r\nOK\r\r\n");
    // A call: 45 s.
    m_clock.now += 5;
    EXPECT_EQ(AskText("smt", "rf_call(\"110\",\"请到机房\")\r\n"), kOk);
    EXPECT_EQ(Get("smt", "busy"), "45");
    m_clock.now += 45;
    EXPECT_EQ(AskText("smt", "line_call(\"+8613912345678\",\"x\")\r\n"), kOk);
    m_clock.now += 45;
    EXPECT_EQ(AskText("smt", "tts_play(\"欢迎\", 2)\r\n"), kOk);
    m_clock.now += 5;
    EXPECT_EQ(AskText("smt", "device_reset()\r\n"), kOk);
    const char* const events[] = {
        "to 13912345678: ",        "buzzer on",
        "call 110 over the radio", "call +8613912345678 on the line, speaking: x",
        "spoke (2 times)",         "reset"};
    // rfind with position 0 matches only at the start, so this is a prefix test. The buzzer being
    // event 2 also shows that actions answered BUSY are not recorded. The limit 6 must follow the
    // length of the array.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Get("smt", "event:" + std::to_string(i + 1)).rfind(events[i], 0), 0u)
            << Get("smt", "event:" + std::to_string(i + 1));
    EXPECT_EQ(Get("smt", "event:3"), "call 110 over the radio, speaking: " + U8(u8"请到机房"));
    EXPECT_EQ(Get("smt", "buzzer"), "off") << "the reset";

    // Windows of 0: never busy; errors; echo.
    Cmd("set smt busy.other 0");
    // Lets any window still running from the reset pass, so that the two buzzer commands below
    // depend only on the new setting of 0.
    m_clock.now += 5;
    EXPECT_EQ(AskText("smt", "set_buzzer(0)\r\n"), kOk);
    EXPECT_EQ(AskText("smt", "set_buzzer(1)\r\n"), kOk);
    Cmd("set smt errors send");
    EXPECT_EQ(AskText("smt", "send_sms(\"139\",\"a\")\r\n"), "ERROR\r\r\n");
    EXPECT_EQ(AskText("smt", "set_buzzer(0)\r\n"), kOk);
    Cmd("set smt errors all");
    EXPECT_EQ(AskText("smt", "csq()\r\n"), "ERROR\r\r\n");
    Cmd("set smt errors none");
    Cmd("set smt echo on");
    EXPECT_EQ(AskText("smt", "csq()\r\n"), "csq()\r\n20\r\r\nOK\r\r\n");
    EXPECT_EQ(Get("smt", "sent"), "1");
}

// ---------------------------------------------------------------- DWIN

TEST_F(SimNotifiers, DwinDisplayShowsWhatItWasLastTold) {
    // The length octet counts what follows it: 05 covers the command 82, the address 10 00 and the
    // value 00 64, which is 100.
    EXPECT_TRUE(Ask("lcd", bench::Hex("A5 5A 05 82 10 00 00 64")).empty()) << "writes: no answer";
    EXPECT_EQ(Get("lcd", "var:0x1000"), "100");
    EXPECT_EQ(Get("lcd", "var:4096"), "100");
    // One write may carry several words, stored at consecutive addresses: 1 at 0x2000 and 2 at
    // 0x2001. Each word logs its own event, which is why the page change further down is event 4.
    Ask("lcd", bench::Hex("A5 5A 07 82 20 00 00 01 00 02"));
    EXPECT_EQ(Get("lcd", "vars"), "0x1000=100 0x2000=1 0x2001=2");
    Ask("lcd", bench::Hex("A5 5A 04 80 03 00 02"));
    EXPECT_EQ(Get("lcd", "page"), "2");
    // The seven clock octets are read digit by digit, so hexadecimal 26 means year 26. They run
    // year, month, day, weekday, hour, minute, second.
    Ask("lcd", bench::Hex("A5 5A 0A 80 1F 5A 26 12 24 04 21 30 05"));
    EXPECT_EQ(Get("lcd", "clock"), "2026-12-24 21:30:05 day 4");
    EXPECT_EQ(Get("lcd", "event:1"), "variable 0x1000 = 100");
    EXPECT_EQ(Get("lcd", "event:4"), "page 2");
    EXPECT_EQ(Get("lcd", "event:5"), "clock 2026-12-24 21:30:05 day 4");
    // Reads are answered with what was written.
    EXPECT_EQ(HexOf(Ask("lcd", bench::Hex("A5 5A 04 83 20 00 02"))),
              "A5 5A 08 83 20 00 02 00 01 00 02");
    // Register reads take a one-octet address and count octets, so 02 returns the page as 00 02.
    // The variable read above takes a two-octet address and counts words, so its 02 returns four
    // octets.
    EXPECT_EQ(HexOf(Ask("lcd", bench::Hex("A5 5A 03 81 03 02"))), "A5 5A 05 81 03 02 00 02");
    // Another header is not the display's; with `header = 5A A5` it is.
    const Bytes swapped = bench::Hex("5A A5 04 80 03 00 07");
    qxsim::Device* d = m_sim.Dev("lcd");
    EXPECT_EQ(d->Cut(swapped.data(), swapped.size()).kind, qxsim::FrameCut::Gap);
    // Ask bypasses Cut, so the foreign frame reaches Handle whole. It must leave the page alone
    // and be logged as event 6, directly after the clock's event 5, as reads log nothing.
    Ask("lcd", swapped);
    EXPECT_EQ(Get("lcd", "page"), "2");
    EXPECT_EQ(Get("lcd", "event:6"),
              "ignored a frame of another header or length: 5A A5 04 80 03 00 07");
    Cmd("set lcd header 5A A5");
    EXPECT_EQ(d->Cut(swapped.data(), swapped.size()).length, swapped.size());
    Ask("lcd", swapped);
    EXPECT_EQ(Get("lcd", "page"), "7");
    EXPECT_NE(Cmd("list").find("lcd dwin page 7, 3 variables written, clock 2026-12-24"),
              std::string::npos)
        << Cmd("list");
}

// ---------------------------------------------------------------- the modules against them

// The library's modules on a real terminal to the simulated devices (replies
// at once; the modules' waits recorded, not slept).
class SimAgainstModules : public SimNotifiers {
protected:
    // Opens a real serial port on the bus's terminal. The simulator is started on the first call
    // only. The checks are EXPECT because GoogleTest's ASSERT macros cannot be used in a function
    // that returns a value.
    ISerBase* Port(const std::string& bus) {
        std::string err;
        if (!m_started) {
            EXPECT_TRUE(m_sim.StartAll(&err)) << err;
            m_started = true;
        }
        // The fixture owns the ports. Holding them by pointer keeps the returned address valid
        // when the vector grows.
        m_ports.emplace_back(new CSerPort);
        CSerPort& p = *m_ports.back();
        EXPECT_EQ(p.Configure(m_sim.Bus(bus)->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
        p.SetTimeouts(20, 300);
        EXPECT_EQ(p.Open(0), 1) << p.LastError();
        return &p;
    }
    // DoFunc takes a writable buffer, so the text is copied into one that lives for this call
    // only. A null text is passed on as null and stays distinct from an empty string.
    int Do(CSMBase& m, ISerBase* ser, int func, const char* text) {
        std::string buf = text ? text : "";
        return m.DoFunc(ser, 1, func, text ? &buf[0] : nullptr, 0);
    }
    // Runs before any member is destroyed, so the simulator stops while the ports and the clock
    // still exist.
    void TearDown() override { m_sim.StopAll(); }

    bench::WaitRecorder m_waits;
    std::vector<std::unique_ptr<CSerPort>> m_ports;
    bool m_started = false;
};

TEST_F(SimAgainstModules, AlarmUnit) {
    ISerBase* ser = Port("a");
    CSMAlm3000 m;
    tagSMItem item = bench::MakeItem(31, 0x0A00, 1, 0, ser);
    item.nParam = 1;
    m.DoItem(&item, 0);
    EXPECT_EQ(0, Do(m, ser, 36, nullptr));
    // The module puts 86 before the 11 digits and returns the stored length, 13. The messages and
    // calls below go to this stored number, so the order of these steps matters.
    EXPECT_EQ(13, Do(m, ser, 31, "13912345678"));
    EXPECT_EQ(1, Do(m, ser, 35, "机房温度告警"));
    EXPECT_EQ(Get("unit", "last"), "to 8613912345678: " + U8(u8"机房温度告警"));
    EXPECT_EQ(1, Do(m, ser, 53, nullptr));
    EXPECT_EQ(Get("unit", "event:2"),
              "call 8613912345678 on the line, speaking: " + U8(u8"机房温度告警"));
    EXPECT_EQ(2, Do(m, ser, 50, nullptr)) << "the line busy with the call";
    EXPECT_EQ(1, Do(m, ser, 50, "reset"));
    EXPECT_EQ(1, Do(m, ser, 50, nullptr));
    EXPECT_EQ(0, Do(m, ser, 20, "请到机房"));
    EXPECT_EQ(Get("unit", "event:4"), "spoke: " + U8(u8"请到机房"));
    EXPECT_EQ(0, Do(m, ser, 11, nullptr));
    EXPECT_EQ(Get("unit", "relay:1"), "on");
    EXPECT_EQ(1, Do(m, ser, 30, nullptr));
    // The GSM part down: the unit refuses the message, the module says so.
    Cmd("set unit gsm down");
    EXPECT_EQ(0, Do(m, ser, 30, nullptr));
    EXPECT_EQ(0, Do(m, ser, 34, nullptr));
    EXPECT_EQ(1, Do(m, ser, 30, "reset"));
    EXPECT_EQ(1, Do(m, ser, 34, nullptr));
    // A spoilt reply fails the command (the message itself went out).
    for (const char* fault : {"badcrc", "wrongecho", "badend", "short", "wrongbytecount"}) {
        ASSERT_EQ(Cmd(std::string("fault unit ") + fault + " 1").compare(0, 2, "ok"), 0);
        EXPECT_EQ(0, Do(m, ser, 34, nullptr)) << fault;
        // Throws away what the failed command left unread, so the next command does not take old
        // bytes for its own reply.
        ser->Purge();
    }
    EXPECT_EQ(1, Do(m, ser, 34, nullptr));
    // One message with function 35, one repeat after the GSM reset, five whose replies were spoilt
    // and the last good one: 1 + 1 + 5 + 1 = 8. The message refused while the GSM part was down is
    // not among them.
    EXPECT_EQ(Get("unit", "sent"), "8");
}

TEST_F(SimAgainstModules, Smt120) {
    ISerBase* ser = Port("s");
    Cmd("set smt signal 23");
    CSMAlmSMT120 m;
    tagSMItem item = bench::MakeItem(41, 0x0A08, 1, 0, ser);
    m.DoItem(&item, 0);
    EXPECT_EQ(1, m.DataGet(ser, 1, 0));
    EXPECT_EQ(23, m.DataVal(1));
    EXPECT_EQ(11, Do(m, ser, 31, "13912345678"));
    EXPECT_EQ(1, Do(m, ser, 35, "机房告警"));
    EXPECT_EQ(Get("smt", "last"), "to 13912345678: " + U8(u8"机房告警"));
    EXPECT_EQ(0, Do(m, ser, 53, nullptr)) << "the unit is busy with the message";
    // Only the simulator's clock moves, just far enough to end the message's window. The call that
    // then succeeds is event 2, so the refused attempt left no event.
    m_clock.now += 15;
    EXPECT_EQ(1, Do(m, ser, 53, nullptr));
    EXPECT_EQ(Get("smt", "event:2"),
              "call 13912345678 over the radio, speaking: " + U8(u8"机房告警"));
    char unread[32] = {};
    // The reply is handed over raw: 4 characters for "0\r\r\n" and 5 for "OK\r\r\n" make 9. The
    // zeroed buffer and the size less one keep it terminated for the string comparison.
    EXPECT_EQ(9, m.DoFunc(ser, 1, 90, unread, sizeof unread - 1));
    EXPECT_STREQ(unread, "0\r\r\nOK\r\r\n");
}

TEST_F(SimAgainstModules, CdmaModem) {
    ISerBase* ser = Port("c");
    CSMAlmPTW75 m;
    tagSMItem item = bench::MakeItem(51, 0x0A09, 1, 0, ser);
    m.DoItem(&item, 0);
    EXPECT_EQ(1, Do(m, ser, 3, "13912345678;机房告警"));
    EXPECT_EQ(Get("cdma", "last"), "to 13912345678: " + U8(u8"机房告警"));
    EXPECT_EQ(20, m.DataVal(1));
    Cmd("set cdma network off");
    EXPECT_EQ(0, Do(m, ser, 35, "x")) << "the modem refuses: no network";
    Cmd("set cdma network on");
    // Sets the modem silent for two requests, so the send fails for want of an answer. The clear
    // below removes whatever is left of the fault before the next message.
    Cmd("fault cdma silence 2");
    EXPECT_EQ(0, Do(m, ser, 35, "x"));
    m_sim.Command("clear cdma");
    EXPECT_EQ(1, Do(m, ser, 35, "y"));
    // Only the first message and "y" count; the one refused without network and the one met with
    // silence do not.
    EXPECT_EQ(Get("cdma", "sent"), "2");
}

TEST_F(SimAgainstModules, DwinDisplay) {
    ISerBase* ser = Port("d");
    CSMAlmDiwen m;
    tagSMItem item = bench::MakeItem(61, 0x0B01, 1, 0, ser);
    m.DoItem(&item, 0);
    int address = 0x1000;
    EXPECT_EQ(1, m.DoFunc(ser, 1, 1, &address, 0x0064));
    EXPECT_EQ(1, m.DoFunc(ser, 1, 3, nullptr, 5));
    DIWEN_RTC_DATA rtc = {{0x26, 0x12, 0x24, 0x04, 0x21, 0x30, 0x05}};
    EXPECT_EQ(1, m.DoFunc(ser, 1, 2, &rtc, 7));
    // The display answers nothing to them; its answer to a read comes after
    // it has taken them.
    const Bytes read = bench::Hex("A5 5A 04 83 10 00 01");
    ASSERT_EQ(ser->Write(read.data(), static_cast<int>(read.size())), 7);
    char buf[16];
    // A negative result from Read would make the end of the range lie before its start, so it is
    // raised to 0 and compares as an empty reply. The answer also proves that the earlier writes
    // were handled, so the state can be checked without a race.
    EXPECT_EQ(HexOf(Bytes(buf, buf + std::max(0, ser->Read(buf, sizeof buf, 0)))),
              "A5 5A 06 83 10 00 01 00 64");
    EXPECT_EQ(Get("lcd", "var:0x1000"), "100");
    EXPECT_EQ(Get("lcd", "page"), "5");
    EXPECT_EQ(Get("lcd", "clock"), "2026-12-24 21:30:05 day 4");
    CSMAlmDiwen::InitHandler(nullptr);
}

}  // namespace
