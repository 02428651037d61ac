// The alarm units and the display on the scripted channel: the alarm unit's
// packets byte for byte with good and bad replies and its module's codes,
// the SMT-120's command lines, answers and busy window (through the clock
// seam), the CDMA modem's bit-built message and dialogue, the DWIN frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/AlarmBench.h"
#include "bench/ModuleTest.h"
#include "modules/alarm/SMAlm3000.h"
#include "modules/alarm/SMAlmDiwen.h"
#include "modules/alarm/SMAlmPTW75.h"
#include "modules/alarm/SMAlmSMT120.h"
#include "modules/alarm/card.h"

using namespace bench;

namespace {

// Fixture for device 31 of type 0x0A00. Do() passes on a null text as null, since the module tells
// "no text" from an empty one: codes 30 and 50 report a state without a text and reset with one.
struct UnitTest : ModuleTest<CSMAlm3000> {
    UnitTest() : ModuleTest(31, 0x0A00, 1) {}
    int Do(int func, const char* text) {
        // DoFunc takes a pointer to writable characters, so the literal is copied first.
        std::string buf = text ? text : "";
        return m.DoFunc(&ser, 1, func, text ? &buf[0] : nullptr, 0);
    }
};

// ---------------------------------------------------------------- packets

TEST_F(UnitTest, PacketsByteForByte) {
    ser.Reply(AlarmPacket(0x32, {}));
    // The rmt_ functions return 0 for success and 1 for failure.
    EXPECT_EQ(0, rmt_ctrl_relay(1, 0));
    // A packet is AA, two length bytes, the command, the data, a check byte and 55. The length
    // counts the data alone, and the check is the exclusive or of command and data: 32 ^ 01 ^ 00 =
    // 33.
    EXPECT_EQ("AA 00 02 32 01 00 33 55", HexOf(ser.LastWrite()));
    EXPECT_EQ(1, ser.purges) << "pending input is discarded first";
    // The first three bytes bring the length; the second read then asks for the command, the data,
    // the check and the end mark, 3 bytes when there is no data.
    EXPECT_EQ((std::vector<int>{3, 3}), ser.readCaps);

    ser.Reply(AlarmPacket(0x02, {0x01, 0x0A, 0x00, 0x07}));
    unsigned char st[4] = {};
    EXPECT_EQ(0, rmt_get_status(st));
    EXPECT_EQ("AA 00 00 02 02 55", HexOf(ser.LastWrite()));
    EXPECT_EQ("01 0A 00 07", HexOf(st, 4));

    ser.Reply(AlarmPacket(0x11, {0x00}));
    // Set to 9 so that the 0 checked below must have come from the reply.
    unsigned char result = 9;
    EXPECT_EQ(0, rmt_send_sms("8613912345678", "AB", &result));
    const Bytes sms = ser.LastWrite();
    // 13 digits, a zero, "AB" and a zero are 17 data bytes, 0x11 in the length; 6 bytes of frame
    // make 23. The command happens to be 0x11 too.
    ASSERT_EQ(23u, sms.size());
    EXPECT_EQ("AA 00 11 11", HexOf(Bytes(sms.begin(), sms.begin() + 4)));
    EXPECT_EQ("8613912345678", std::string(sms.begin() + 4, sms.begin() + 17));
    EXPECT_EQ("00 41 42 00", HexOf(Bytes(sms.begin() + 17, sms.begin() + 21)));
    EXPECT_EQ(0, result);

    // A picture of 600 bytes goes in pieces of 256, 256 and 88.
    ser.writes.clear();
    // The order is fixed: 0x12 with the number starts the picture, 0x13 carries each piece, then
    // 0x14 and 0x15 follow. Each packet waits for its own reply.
    ser.Reply(AlarmPacket(0x12, {0})).Reply(AlarmPacket(0x13, {})).Reply(AlarmPacket(0x13, {}));
    ser.Reply(AlarmPacket(0x13, {})).Reply(AlarmPacket(0x14, {0})).Reply(AlarmPacket(0x15, {0}));
    const Bytes pic(600, 0x5C);
    EXPECT_EQ(0, rmt_send_mms("8613912345678", pic.data(), 600));
    ASSERT_EQ(6u, ser.writes.size());
    // The 6 is the frame around the data.
    EXPECT_EQ(256u + 6, ser.writes[1].size());
    EXPECT_EQ(256u + 6, ser.writes[2].size());
    EXPECT_EQ(88u + 6, ser.writes[3].size());
    EXPECT_EQ(0x15, ser.writes[5][3]);
    // An upload the unit refuses stops the message.
    ser.writes.clear();
    ser.Reply(AlarmPacket(0x12, {3}));
    EXPECT_EQ(1, rmt_send_mms("8613912345678", pic.data(), 600));
    EXPECT_EQ(1u, ser.writes.size());

    // Speech: the text (0x04), then "speak" (0x31); a call: the text, then
    // the number (0x21).
    ser.writes.clear();
    ser.Reply(AlarmPacket(0x04, {})).Reply(AlarmPacket(0x31, {}));
    EXPECT_EQ(0, rmt_tts_local("hi"));
    // The text travels with its zero, so the length is 3, and 04 ^ 68 ^ 69 ^ 00 = 05.
    EXPECT_EQ("AA 00 03 04 68 69 00 05 55", HexOf(ser.writes[0]));
    EXPECT_EQ("AA 00 00 31 31 55", HexOf(ser.writes[1]));
    ser.writes.clear();
    ser.Reply(AlarmPacket(0x04, {})).Reply(AlarmPacket(0x21, {}));
    EXPECT_EQ(0, rmt_pstn_dial("110", "x"));
    EXPECT_EQ(0x21, ser.writes[1][3]);
    ser.writes.clear();
    ser.Silence();
    // The text packet gets no reply, so the dial packet is not sent.
    EXPECT_EQ(1, rmt_pstn_dial("110", "x")) << "no text, no call";
    EXPECT_EQ(1u, ser.writes.size());
}

TEST_F(UnitTest, BadRepliesFail) {
    // Its check byte is 06. The row without an end mark keeps that check and the right length, so
    // 54 in place of 55 is its single error.
    const Bytes good = AlarmPacket(0x02, {1, 2, 3, 4});
    Bytes cut = good;
    cut.pop_back();
    // 30 data bytes, where the status has room for 4.
    Bytes longer = AlarmPacket(0x02, Bytes(30, 1));
    const struct {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"silence", {}},
        {"two bytes", {0xAA, 0x00}},
        {"wrong check", AlarmPacket(0x02, {1, 2, 3, 4}, 0x00)},
        {"another command", AlarmPacket(0x03, {1, 2, 3, 4})},
        {"no end mark", Bytes{0xAA, 0x00, 0x04, 0x02, 1, 2, 3, 4, 0x06, 0x54}},
        {"cut", cut},
        {"a status announced longer than 4", longer},
        {"a status of two bytes", AlarmPacket(0x02, {1, 2})},
    };
    for (const auto& c : cases) {
        ser.Reply(c.reply);
        unsigned char st[4] = {9, 9, 9, 9};
        EXPECT_EQ(1, rmt_get_status(st)) << c.what;
        // Drops whatever a refused reply has left unread, so that it cannot be taken for the
        // answer to the next row.
        ser.Purge();
    }
    // Longer than the 32-byte reply buffer: refused, not stored.
    ser.Reply(AlarmPacket(0x01, Bytes(30, 7)));
    unsigned char id[4];
    // After the three leading bytes come the command, the data, the check and the end mark: 30
    // data bytes need 33 places, 29 need exactly 32.
    EXPECT_EQ(1, rmt_get_device_id(id));
    ser.Purge();
    ser.Reply(AlarmPacket(0x01, Bytes(29, 7)));
    EXPECT_EQ(0, rmt_get_device_id(id)) << "29 data bytes fill it";
    // The fixed headers of the snapshot and the signal.
    ser.Reply(AlarmPacket(0x06, {23}));
    unsigned char q = 0;
    EXPECT_EQ(0, rmt_get_sig_qty(&q));
    EXPECT_EQ(23, q);
    ser.Reply(AlarmPacket(0x06, {23, 0}));
    // The signal's reply must have exactly one data byte, and the snapshot's must have none; one
    // byte more is refused even though the packet itself is well formed.
    EXPECT_EQ(1, rmt_get_sig_qty(&q));
    ser.Purge();
    ser.Reply(AlarmPacket(0x05, {}));
    EXPECT_EQ(0, rmt_set_snapshot("snap"));
    ser.Reply(AlarmPacket(0x05, {0}));
    EXPECT_EQ(1, rmt_set_snapshot("snap"));
    ser.Purge();
    // A request beyond 512 data bytes is not sent.
    ser.writes.clear();
    // 512 letters and their zero are 513 data bytes.
    EXPECT_EQ(1, rmt_set_tts_text(std::string(512, 'a').c_str()));
    unsigned char r;
    // Number 13, zero 1, text 498, zero 1: 513 bytes, one too many. With 497 letters the packet
    // has exactly 512 and goes out.
    EXPECT_EQ(1, rmt_send_sms("8613912345678", std::string(498, 'a').c_str(), &r));
    EXPECT_TRUE(ser.writes.empty());
    ser.Reply(AlarmPacket(0x11, {0}));
    EXPECT_EQ(0, rmt_send_sms("8613912345678", std::string(497, 'a').c_str(), &r));
    // A reply without its result byte is no result (it read as 0, taken).
    ser.Reply(AlarmPacket(0x11, {}));
    r = 9;
    EXPECT_EQ(1, rmt_send_sms("8613912345678", "AB", &r));
    // The caller's variable is left alone when the reply has no result.
    EXPECT_EQ(9, r);
}

// A write that fails opens the line again and writes once more.
TEST_F(UnitTest, AFailedWriteReopensTheLine) {
    // Makes one write fail. The repeat goes out after the line was closed and opened, and both
    // attempts are recorded.
    ser.failWrites = 1;
    ser.Reply(AlarmPacket(0x10, {}));
    EXPECT_EQ(0, rmt_reset_gsm());
    EXPECT_EQ(1, ser.closes);
    EXPECT_EQ(1, ser.opens);
    EXPECT_EQ(2u, ser.writes.size());
    EXPECT_EQ(0, rmt_ctrl_init());
    // rmt_ctrl_init() opens the line as well, which makes the second opening.
    EXPECT_EQ(2, ser.opens);
}

// ---------------------------------------------------------------- the module

TEST_F(UnitTest, CodesOfTheModule) {
    // Code 31 puts the country code in front and returns the stored length, 13 for 11 digits. Code
    // 51 stores the number as it is.
    EXPECT_EQ(13, Do(31, "13912345678"));
    EXPECT_STREQ("8613912345678", m.Phone());
    EXPECT_EQ(11, Do(51, "13912345678"));
    EXPECT_STREQ("13912345678", m.Phone());
    EXPECT_EQ(0, Do(31, nullptr));
    // Sixteen digits are refused, and the number stored before is emptied, not kept.
    EXPECT_EQ(0, Do(51, "8613912345678123"));
    EXPECT_STREQ("", m.Phone());
    EXPECT_EQ(2, Do(32, "AB"));
    // The result is the length after cutting: 511 for code 52 and 255 for code 33, so a caller can
    // see that text was lost.
    EXPECT_EQ(511, Do(52, std::string(600, 'a').c_str()));
    EXPECT_EQ(255, Do(33, std::string(600, 'a').c_str()));

    // Relays: relay 1 when nParam is set; the result is 0 either way.
    item.nParam = 3;
    ser.Reply(AlarmPacket(0x32, {}));
    EXPECT_EQ(0, Do(10, nullptr));
    // The data bytes are the relay and its state: 01 because nParam is set, 00 for code 10. Below,
    // nParam 0 and code 11 give 00 01.
    EXPECT_EQ("AA 00 02 32 01 00 33 55", HexOf(ser.LastWrite()));
    item.nParam = 0;
    ser.Reply(AlarmPacket(0x32, {}));
    EXPECT_EQ(0, Do(11, nullptr));
    EXPECT_EQ("AA 00 02 32 00 01 33 55", HexOf(ser.LastWrite()));

    // GSM and line status and reset.
    ser.Reply(AlarmPacket(0x02, {0, 14, 1, 0}));
    // Without a text, code 30 judges the second status byte: 14 gives 1 and 15 gives 0.
    EXPECT_EQ(1, Do(30, nullptr));
    ser.Reply(AlarmPacket(0x02, {0, 15, 1, 0}));
    EXPECT_EQ(0, Do(30, nullptr));
    ser.Reply(AlarmPacket(0x02, {0, 0, 1, 0}));
    // Code 50 maps the third status byte: 1 becomes 2, 0 becomes 1, and 2 becomes 0.
    EXPECT_EQ(2, Do(50, nullptr));
    ser.Reply(AlarmPacket(0x02, {0, 0, 0, 0}));
    EXPECT_EQ(1, Do(50, nullptr));
    ser.Reply(AlarmPacket(0x02, {0, 0, 2, 0}));
    EXPECT_EQ(0, Do(50, nullptr));
    ser.Reply(AlarmPacket(0x10, {}));
    // Any text turns the question into a reset, 0x10 for GSM and 0x20 for the line. The text
    // itself is not sent: the replies queued here are for packets without one.
    EXPECT_EQ(1, Do(30, "x"));
    ser.Reply(AlarmPacket(0x20, {}));
    EXPECT_EQ(1, Do(50, "x"));
    ser.Silence();
    EXPECT_EQ(0, Do(50, "x"));

    // A message and a call.
    Do(31, "13912345678");
    ser.Reply(AlarmPacket(0x11, {0}));
    EXPECT_EQ(1, Do(35, "AB"));
    // The same size as the message above with 13 digits and "AB", so the country code was added
    // here too.
    EXPECT_EQ(23u, ser.LastWrite().size());
    // A message the unit refuses (its result byte not 0) is not sent.
    ser.Reply(AlarmPacket(0x11, {2}));
    EXPECT_EQ(0, Do(34, nullptr));
    ser.writes.clear();
    ser.Reply(AlarmPacket(0x04, {})).Reply(AlarmPacket(0x21, {}));
    EXPECT_EQ(1, Do(53, nullptr));
    // No text is given, so the call speaks the stored "AB".
    EXPECT_EQ("AA 00 03 04 41 42 00 07 55", HexOf(ser.writes[0]));
    EXPECT_EQ(0x21, ser.writes[1][3]);

    // Time-outs, speech, and what a closed channel does.
    EXPECT_EQ(0, Do(36, nullptr));
    // back() needs at least one entry, so an empty list has to stop the test.
    ASSERT_FALSE(ser.timeouts.empty());
    EXPECT_EQ(std::make_pair(10, 1000), ser.timeouts.back());
    ser.Reply(AlarmPacket(0x04, {})).Reply(AlarmPacket(0x31, {}));
    // Speech returns 0 even when both packets were answered, so this code does not tell success
    // from failure.
    EXPECT_EQ(0, Do(20, "hi"));
    ser.open = false;
    ser.writes.clear();
    // The closed channel is noticed before anything is written.
    EXPECT_EQ(0, Do(34, nullptr));
    EXPECT_TRUE(ser.writes.empty());
    EXPECT_EQ(2, Do(32, "ok")) << "storing needs no channel";
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    ser.open = true;
    EXPECT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ(0, m.DataVal(2));
    // -1 is the answer for an index without a value; 0 for index 2 is a reading.
    EXPECT_EQ(-1, m.DataVal(3));
    EXPECT_EQ(31, m.GetMask());
}

// Every command goes to the channel of the device last made current.
TEST_F(UnitTest, CommandsGoToTheCurrentDevicesChannel) {
    ScriptedSer other;
    tagSMItem second = MakeItem(32, 0x0A00, 2, 0, &other);
    // Makes the second device current, and from here on its channel carries the packets.
    m.DoItem(&second, 0);
    other.Reply(AlarmPacket(0x10, {}));
    // The channel passed in is ser, yet the packet has to appear on other. The cast is harmless as
    // long as DoFunc does not write to the text.
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 30, const_cast<char*>("x"), 0));
    EXPECT_TRUE(ser.writes.empty());
    EXPECT_EQ(1u, other.writes.size());
}

TEST_F(UnitTest, Rows) {
    EXPECT_EQ(1, m.DataUpd(0, nullptr, nullptr, 31, &second));
    EXPECT_EQ("-1", LiveRow("select State from tbAlarm where SID=31").at(0)) << "nothing written";
    EXPECT_EQ(0, second.TableExists("tbAlarm")) << "tbAlarm in the live database only";
    // 2560 is the device type 0x0A00.
    EXPECT_EQ((Row{"2560", "2560", "QX3000", "232接口,支持短信 彩信 电话等"}),
              LiveRow("select * from tbSMType where Type=2560"));
    EXPECT_EQ(1, live.Int("select count(*) from tbSMDef where Type=2560 and Var='Signal'"));
}

TEST(CardFrames, MonitorRequestAndEvents) {
    unsigned char f[64];
    int n = 0;
    // The request is 0x7F, 22 hex characters and a CR. Its length word A006 stands for 6
    // characters of data. The closing word FC28 is 0x10000 minus the sum of the character codes
    // before it, 0x3D8.
    ASSERT_EQ(1, get_monitor_req(f, &n));
    EXPECT_EQ(24, n);
    EXPECT_EQ(0x7F, f[0]);
    EXPECT_EQ("1001804AA006F2EE00FC28", std::string(reinterpret_cast<char*>(f) + 1, 22));
    EXPECT_EQ('\r', f[23]);
    unsigned char bytes[32];
    int count = 0;
    ASSERT_EQ(1, decode_recv_packet(f, n, bytes, &count));
    // 18 characters give 9 bytes; the check word is tested and then left out.
    EXPECT_EQ(9, count);
    EXPECT_EQ("10 01 80 4A A0 06 F2 EE 00", HexOf(bytes, 9));
    f[5] = '9';  // cid1 changed: the check word no longer fits
    EXPECT_EQ(0, decode_recv_packet(f, n, bytes, &count));

    // An event record: 14 info bytes, byte 13 zero.
    unsigned char info[14] = {0x01, 0x12, 0x34, 0x56, 0x78, 0x20, 0x26,
                              0x12, 0x24, 0x21, 0x30, 0x05, 0x00, 0x00};
    // 14 bytes of info travel as 28 characters, so the length word counts 28.
    ASSERT_EQ(1, get_cmd_data(f, &n, 1, 0x80, 0x4A, info, 14));
    ASSERT_EQ(1, decode_recv_packet(f, n, bytes, &count));
    unsigned char got[16];
    int k = 0;
    EXPECT_EQ(1, handle_recv_packet(bytes, count, got, sizeof got, &k));
    // Of the 20 decoded bytes, 6 are the head; the handler copies the 14 of the record behind
    // them.
    EXPECT_EQ(14, k);
    EXPECT_EQ(0x78, got[4]);
    info[13] = 1;
    // The frame is built again so that its check word fits the changed byte: the refusal then
    // comes from the handler and not from the decoder.
    get_cmd_data(f, &n, 1, 0x80, 0x4A, info, 14);
    decode_recv_packet(f, n, bytes, &count);
    EXPECT_EQ(0, handle_recv_packet(bytes, count, got, sizeof got, &k));
    // The top digit makes the digit sum of the word a multiple of 16: 0 + 0 + 6 needs A, which is
    // 10.
    EXPECT_EQ(0xA006, calc_length_chksum(6));
    EXPECT_EQ('F', val2asc(15));
    // Values outside 0 to 15 give 0, and so does a character that is no hex digit. For asc2val
    // that is the same result as for '0', so it cannot serve as an error sign.
    EXPECT_EQ(0, val2asc(16));
    EXPECT_EQ(0, asc2val('g'));
}

// ---------------------------------------------------------------- SMT-120

class Smt120Test : public ::testing::Test {
protected:
    // Runs after the members are built, so the clock already stands still when the module notes
    // its starting time; the 20 s window is counted from there.
    void SetUp() override {
        m.reset(new CSMAlmSMT120);  // constructed at the clock's time
        m->SetDb(&live, 0);
        m->SetDb(&second, 1);
        m->RegDb(&live, 0);
        m->DoItem(&item, 0);
        ASSERT_EQ(1, m->ChkDb(&item));
    }
    // Passes a writable copy and, unlike the alarm unit's helper, a length. A text is handed over
    // in each call, if need be an empty one.
    int Do(int func, const std::string& text, int len = 0) {
        std::string buf = text;
        return m->DoFunc(&ser, 1, func, &buf[0], len);
    }
    std::vector<std::string> Sent() { return Texts(ser.writes); }
    // Moves the clock on. The seconds may pass 59, and mktime carries them into the minutes.
    void Later(int seconds) {
        clock.when.tm_sec += seconds;
        mktime(&clock.when);
    }
    FixedClock clock{2026, 12, 24, 21, 30, 0};
    EventLog events;
    ScriptedSer ser{&events};
    WaitRecorder waits{&events};
    TestDb live, second;
    tagSMItem item = MakeItem(41, 0x0A08, 1, 0, &ser);
    // Declared last and so destroyed first, while the databases, the item and the channel still
    // exist.
    std::unique_ptr<CSMAlmSMT120> m;
};

// This device ends its lines with CR CR LF. An answer with plain CR LF does not count, as the poll
// test shows.
const char kOk3[] = "OK\r\r\n";

TEST_F(Smt120Test, PollReadsSignalAndBuzzer) {
    // The poll sends two questions, so it needs two answers: the value in one line, "OK" in the
    // next.
    ser.Reply(B("23\r\r\nOK\r\r\n")).Reply(B("1\r\r\nOK\r\r\n"));
    EXPECT_EQ(1, m->DataGet(&ser, 1, 0));
    EXPECT_EQ((std::vector<std::string>{"csq()\r\n", "get_buzzer()\r\n"}), Sent());
    EXPECT_EQ((std::vector<unsigned>{100, 100}), waits.waits);
    EXPECT_EQ((std::vector<int>{100, 100}), ser.readCaps);
    EXPECT_EQ(23, m->DataVal(1));
    EXPECT_EQ(1, m->Buzzer());
    // The poll must use Write; an event beginning with "text" would come from WriteText.
    for (const std::string& e : events) EXPECT_NE("text", e.substr(0, 4));

    // Answers that fail keep the values; the poll still succeeds.
    const char* bad[] = {"OK\r\n",      "", "17\r\r\nERROR\r\r\n", "OK\r\r\n", "x\r\r\nOK\r\r\n",
                         "17\r\nOK\r\n"};
    // Two of the answers carry 17, which would replace the 23 if a missing "OK" line or a wrong
    // line end were overlooked. The silence after each one leaves the buzzer question unanswered
    // too.
    for (const char* a : bad) {
        ser.writes.clear();
        ser.Reply(B(a)).Silence();
        EXPECT_EQ(1, m->DataGet(&ser, 1, 0)) << a;
        EXPECT_EQ(23, m->DataVal(1)) << a;
    }
    // The last complete line must be "OK" and the value the only other line that is not empty;
    // "rest" has no line end and is left out.
    ser.Reply(B("\r\r\n9\r\r\n\r\r\nOK\r\r\nrest")).Silence();
    m->DataGet(&ser, 1, 0);
    EXPECT_EQ(9, m->DataVal(1)) << "empty values dropped, what follows the last ignored";
    ser.open = false;
    EXPECT_EQ(0, m->DataGet(&ser, 1, 0));
    EXPECT_EQ(0, m->DataGet(nullptr, 1, 0));
}

TEST_F(Smt120Test, ActionsAndTheBusyWindow) {
    // Right after start: busy for 20 s.
    ser.Reply(B(kOk3)).Reply(B(kOk3));
    EXPECT_EQ(0, Do(30, ""));
    // The first call of DoFunc sends the initialisation, two lines, whatever the code is.
    EXPECT_EQ((std::vector<std::string>{"echo(0)\r\n", "echo(0)\r\n"}), Sent());
    Later(19);
    // Setting the time-outs works inside the busy window too.
    EXPECT_EQ(0, Do(36, ""));
    EXPECT_EQ(std::make_pair(10, 1000), ser.timeouts.back());
    Later(1);
    // 19 + 1 s after construction the window is over. Codes 30, 40 and 50 answer 0 while the
    // device is busy and 1 when it is free.
    EXPECT_EQ(1, Do(40, ""));
    EXPECT_EQ(2u, ser.writes.size()) << "the initialisation goes once";

    // A call: one line, then busy for 45 s.
    EXPECT_EQ(11, Do(31, "13912345678"));
    EXPECT_EQ(4, Do(32, "告警"));
    ser.writes.clear();
    ser.Reply(B(kOk3));
    EXPECT_EQ(1, Do(53, ""));
    // nParam is 0 here, which selects the radio call; the line call follows below.
    EXPECT_EQ("rf_call(\"13912345678\",\"告警\")\r\n", Sent().at(0));
    Later(44);
    // At 44 s the window is still open, and at 45 s it is closed, so the limit itself already
    // counts as free.
    EXPECT_EQ(0, Do(50, ""));
    Later(1);
    EXPECT_EQ(1, Do(50, ""));
    // Over the line for a device with nParam set; a failed call still starts
    // its window.
    item.nParam = 1;
    ser.Reply(B("ERROR\r\r\n"));
    EXPECT_EQ(0, Do(53, ""));
    EXPECT_EQ("line_call(\"13912345678\",\"告警\")\r\n", Sent().back());
    EXPECT_EQ(45, m->BusySecs());
    EXPECT_EQ(0, Do(30, ""));

    // A message: busy 15 s; a text's double quote cannot end its argument.
    Later(45);
    ser.Reply(B(kOk3));
    EXPECT_EQ(1, Do(35, "a\"b\r\nc"));
    // The arguments stand in double quotes on a single line. The quote becomes an apostrophe, and
    // CR and LF become one blank each.
    EXPECT_EQ("send_sms(\"13912345678\",\"a'b  c\")\r\n", Sent().back());
    EXPECT_EQ(15, m->BusySecs());
    // Speech of the first len bytes, twice; the buzzer; a reset without a
    // pause.
    ser.Reply(B(kOk3));
    // Goes out right after the message, inside its 15 s, so the window does not hold back speech.
    // Of the 11 bytes only the 4 given as length are spoken.
    EXPECT_EQ(1, Do(20, "hello world", 4));
    EXPECT_EQ("tts_play(\"hell\", 2)\r\n", Sent().back());
    ser.Reply(B(kOk3));
    EXPECT_EQ(1, Do(11, ""));
    EXPECT_EQ("set_buzzer(1)\r\n", Sent().back());
    ser.Reply(B(kOk3));
    EXPECT_EQ(1, Do(10, ""));
    // Emptied so that a pause made by the reset would show.
    waits.waits.clear();
    ser.Reply(B(kOk3));
    EXPECT_EQ(1, Do(59, ""));
    EXPECT_EQ("device_reset()\r\n", Sent().back());
    EXPECT_TRUE(waits.waits.empty()) << "no pause for a reset";
    EXPECT_EQ(5, m->BusySecs());
    // A write that falls short fails at once.
    ser.shortWrites = 1;
    ser.reads = 0;
    EXPECT_EQ(0, Do(10, ""));
    // The command did not go out whole, so no answer is waited for. The code after this is unknown
    // and gives 0.
    EXPECT_EQ(0, ser.reads);
    EXPECT_EQ(0, Do(77, ""));
}

TEST_F(Smt120Test, UnreadMessagesNumbersAndRows) {
    char buf[64] = {};
    ser.Reply(B("+CMGL: 1\r\r\nOK\r\r\n"));
    // The raw answer goes into the caller's buffer, whose size is passed as the length, and its 16
    // characters are the result.
    EXPECT_EQ(16, m->DoFunc(&ser, 1, 90, buf, sizeof buf));
    EXPECT_EQ("get_sms_unread()\r\n", Sent().back());
    EXPECT_EQ('t', events[0][0]) << "WriteText";
    EXPECT_STREQ("+CMGL: 1\r\r\nOK\r\r\n", buf);
    ser.open = false;
    ser.writes.clear();
    EXPECT_EQ(0, m->DoFunc(&ser, 1, 90, buf, sizeof buf));
    EXPECT_TRUE(ser.writes.empty());
    // Storing a number works on the closed channel.
    EXPECT_EQ(3, Do(31, "110"));
    EXPECT_EQ(14, Do(51, "+8613912345678"));
    // A quote would end the argument of the call line early, so the number is refused and the
    // stored one emptied. A '+' is accepted at the front and refused anywhere else.
    EXPECT_EQ(0, Do(31, "139\",\"x"));
    EXPECT_EQ("", m->Phone());
    EXPECT_EQ(0, Do(31, "1+39"));

    // The test makes this table itself and gives it a row for device 41, so that DataUpd has a
    // state to write.
    live.Exec(
        "create table tbAlmGsm(SID INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,"
        "Signal INTEGER,iSignal INTEGER)");
    live.Exec("insert into tbAlmGsm(SID) values(41)");
    int alarms[1] = {0};
    EXPECT_EQ(1, m->DataUpd(0, alarms, nullptr, -1, nullptr));
    EXPECT_EQ("0", live.Text("select State from tbAlmGsm"));
    EXPECT_EQ("QX-ALM SMT-120", live.Text("select Name from tbSMType where Type=2568"));
    // Unlike the alarm unit's, this module's tables exist in the second database too.
    EXPECT_EQ(1, second.TableExists("tbAlarm"));
}

// ---------------------------------------------------------------- CDMA

TEST(CdmaMessage, BuiltBitByBit) {
    // Between the command head and its tail, for 13912345678 and AB: the
    // bearer data's length octet counts what follows it (15 octets: 0f).
    EXPECT_EQ("0000021002040702c4e448d159e0080f00032000000108201ff7f802080210",
              CSMAlmPTW75::MessageHex("13912345678", "AB"));
    // An even number is padded to whole octets and its length counts them:
    // 10 digits, 0 as DTMF 1010.
    const std::string even = CSMAlmPTW75::MessageHex("1390000000", "A");
    // The number's field holds 10 bits of head and 4 bits for each digit: 50 bits for 10 digits,
    // filled up to 56, which is 7 octets.
    EXPECT_EQ("07", even.substr(12, 2)) << "(10 + 4) / 2 octets";
    // 02 84 begins with two zero bits and the count 00001010 = 10; then 1, 3, 9 follow and seven
    // times 1010 for the zeros, with 6 bits of filler at the end.
    EXPECT_EQ("0284e6aaaaaa80", even.substr(14, 14)) << even;
    // An empty string is the refusal: for a character that is no digit, for an empty text and for
    // 64 digits.
    EXPECT_EQ("", CSMAlmPTW75::MessageHex("139x", "A")) << "not a number";
    EXPECT_EQ("", CSMAlmPTW75::MessageHex("139", ""));
    EXPECT_EQ("", CSMAlmPTW75::MessageHex(std::string(64, '1'), "A"));
    // The longest text: 122 characters and the mark.
    const std::string longest = CSMAlmPTW75::MessageHex("139", std::string(250, 'a'));
    ASSERT_FALSE(longest.empty());
    // Counted in hex characters: 6 octets of head, the number's length octet, 3 octets for "139"
    // and one octet before the length looked for.
    const size_t bearer = 12 + 2 + 2 * 3 + 2;  // the bearer data's length octet
    // Two bytes for each of 122 characters and the mark, and 9 more: 255, the largest value one
    // octet can hold. "AB" gives 2 * 3 + 9 = 15 by the same count.
    EXPECT_EQ(2 * 123 + 9, std::stoi(longest.substr(bearer, 2), nullptr, 16));
    // 13 bits of head and 123 units of 16 bits are 1981 bits, which need 248 octets.
    EXPECT_EQ(2 * 124, std::stoi(longest.substr(bearer + 2 + 10 + 2, 2), nullptr, 16));
}

struct CdmaTest : ModuleTest<CSMAlmPTW75> {
    CdmaTest() : ModuleTest(51, 0x0A09, 1) {}
    int Do(int func, const char* text) {
        std::string buf = text ? text : "";
        return m.DoFunc(&ser, 1, func, text ? &buf[0] : nullptr, 0);
    }
    // Queues what a successful initialisation takes: three times "OK", then a signal report that
    // is strong enough.
    void InitAnswers() {
        ser.Reply(B("OK\r\n")).Reply(B("OK\r\n")).Reply(B("OK\r\n"));
        ser.Reply(B("+CSQ: 20,99\r\n\r\nOK\r\n"));
    }
};

TEST_F(CdmaTest, InitialisationAndMessage) {
    InitAnswers();
    EXPECT_EQ(1, Do(1, nullptr));
    EXPECT_EQ((std::vector<std::string>{"AT\r\n", "ATZ\r\n", "ATE0\r\n", "AT+CSQ?\r\n"}),
              Texts(ser.writes));
    EXPECT_EQ((std::vector<unsigned>{100, 100, 100, 100}), waits.waits);
    // The 20 comes from the signal report; the part behind the comma is not used.
    EXPECT_EQ(20, m.DataVal(1));
    EXPECT_EQ(11, Do(31, "13912345678")) << "stored as it is";
    EXPECT_EQ("13912345678", m.Phone());
    ser.writes.clear();
    // The line is already initialised, so the message needs two answers, one for the mode and one
    // for the send command.
    ser.Reply(B("OK\r\n")).Reply(B("+CMGS: 1\r\n"));
    EXPECT_EQ(1, Do(35, "AB"));
    EXPECT_EQ(
        (std::vector<std::string>{
            "AT+CMGF=0\r\n",
            "AT+CMGS=,\"0000021002040702c4e448d159e0080f00032000000108201ff7f802080210\"\r\n"}),
        Texts(ser.writes));
    // Looks at the last two reads, because the list still holds those of the initialisation.
    EXPECT_EQ((std::vector<int>{256, 256}),
              std::vector<int>(ser.readCaps.end() - 2, ser.readCaps.end()));
    // Any answer counts but a refusal; none does not; nor a mode without OK.
    ser.Reply(B("OK\r\n")).Silence();
    EXPECT_EQ(0, Do(34, nullptr));
    ser.Reply(B("OK\r\n")).Reply(B("\r\n+CMS ERROR: 331\r\n"));
    EXPECT_EQ(0, Do(34, nullptr));
    // One reply is enough: without "OK" for the mode the message is not sent.
    ser.Reply(B("ERROR\r\n"));
    EXPECT_EQ(0, Do(34, nullptr));
    ser.Reply(B("OK\r\n")).Reply(B("x"));
    // Code 3 takes number and text in one string with a semicolon between them, and stores the
    // number as well.
    EXPECT_EQ(1, Do(3, "13900000000;hi"));
    EXPECT_EQ("13900000000", m.Phone());
    EXPECT_EQ(0, Do(31, "139 0000"));
    EXPECT_EQ(0, Do(40, nullptr));
    EXPECT_EQ(1, Do(0, nullptr));
    ser.open = false;
    EXPECT_EQ(0, Do(0, nullptr));
    EXPECT_EQ(0, Do(40, nullptr));
    // The alarm unit and the SMT-120 store numbers on a closed channel; this module does not.
    EXPECT_EQ(0, Do(31, "1")) << "every code needs the channel";
}

TEST_F(CdmaTest, FailingInitialisation) {
    // Each row lists the answers up to the failing step. In the last three the modem answers
    // properly and the signal report alone is at fault, by its value or by its form.
    const struct {
        const char* what;
        std::vector<std::string> answers;
    } cases[] = {
        {"silent", {""}},
        {"no OK", {"OK\r\n", "ERROR\r\n"}},
        {"weak (the blank after the colon)", {"OK", "OK", "OK", "+CSQ: 5,99\r\nOK\r\n"}},
        {"no comma", {"OK", "OK", "OK", "+CSQ: 20\r\nOK\r\n"}},
        {"no number", {"OK", "OK", "OK", "+CSQ: ,99\r\nOK\r\n"}},
    };
    for (const auto& c : cases) {
        // The initialisation may stop before it has used up its answers; the loop at the end takes
        // out the rest so that the next row starts empty.
        for (const std::string& a : c.answers) ser.Reply(B(a));
        EXPECT_EQ(0, Do(1, nullptr)) << c.what;
        EXPECT_FALSE(m.Inited()) << c.what;
        while (ser.Unanswered()) ser.Write("", 0);
    }
    // A send initialises first and fails with it.
    ser.writes.clear();
    Do(31, "139");
    Do(32, "x");
    EXPECT_EQ(0, Do(34, nullptr));
    // Storing the number and the text wrote nothing. The send wrote the first "AT", got no answer
    // and gave up before the message.
    EXPECT_EQ(1u, ser.writes.size());
}

TEST(CdmaTable, GbkAndUnicode) {
    EXPECT_GT(giGBCount(), 21000);
    const unsigned char alarm[] = {0xB8, 0xE6, 0xBE, 0xAF, 'A'};  // 告警A
    unsigned char u[16];
    // Five bytes are two Chinese characters and one letter. The letter gets a high byte 00, so the
    // result is 6 bytes.
    ASSERT_EQ(6, gb2unicode(u, alarm, 5));
    EXPECT_EQ("54 4A 8B 66 00 41", HexOf(u, 6));
    unsigned char g[16];
    ASSERT_EQ(5, unicode2gb(g, u, 6));
    EXPECT_EQ(0, memcmp(g, alarm, 5));
    // 0xFFFF marks a code that is not in the table.
    EXPECT_EQ(0xFFFF, getun(0x0000));
    EXPECT_EQ(0x4A54, getun(0xE6B8)) << "its bytes swapped";
}

// ---------------------------------------------------------------- DWIN

struct DiwenTest : ModuleTest<CSMAlmDiwen> {
    DiwenTest() : ModuleTest(61, 0x0B01, 1) {}
};

TEST_F(DiwenTest, Frames) {
    // The address is passed through a pointer, the value to write in the length argument.
    int address = 0x1000;
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 1, &address, 0x0064));
    // The third byte counts what follows it: the command 82, two bytes of address and two of value
    // are 5, high byte first.
    EXPECT_EQ("A5 5A 05 82 10 00 00 64", HexOf(ser.LastWrite()));
    // nOption reverses the two leading bytes and changes nothing else in the frame.
    item.nOption = 1;
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 1, &address, 0x0064));
    EXPECT_EQ("5A A5 05 82 10 00 00 64", HexOf(ser.LastWrite()));
    item.nOption = 0;
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 3, nullptr, 2));
    // 80 writes a register: number 03, value 00 02, so the count is 4.
    EXPECT_EQ("A5 5A 04 80 03 00 02", HexOf(ser.LastWrite()));
    DIWEN_RTC_DATA rtc = {{0x26, 0x12, 0x24, 0x04, 0x21, 0x30, 0x05}};
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 2, &rtc, 7));
    // 10 bytes follow the count: 80, the register 1F, 5A and the seven bytes of the record in
    // their order.
    EXPECT_EQ("A5 5A 0A 80 1F 5A 26 12 24 04 21 30 05", HexOf(ser.LastWrite()));
    // A record shorter than its seven bytes is not read past.
    const size_t writes = ser.writes.size();
    int four = 0x04030201;
    // For this code the length argument is the size of the record, and 4 is less than the 7 it
    // needs, so nothing is written.
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 2, &four, 4));
    EXPECT_EQ(writes, ser.writes.size());
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 4, nullptr, 0));
    ser.shortWrites = 1;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 3, nullptr, 2));
    // Holds for all calls so far: success is judged by the write alone.
    EXPECT_TRUE(ser.readCaps.empty()) << "nothing is read";

    // Another channel closes the first.
    ScriptedSer other;
    EXPECT_EQ(1, m.DoFunc(&other, 1, 3, nullptr, 1));
    // The channel in use is shared by the display objects, and changing it closes the one used
    // before.
    EXPECT_EQ(1, ser.closes);
    EXPECT_EQ(&other, CSMAlmDiwen::Handler());
    EXPECT_EQ(1, CSMAlmDiwen::diwen_init());
    // diwen_init() opens the current channel and gives 0 when there is none, as below.
    EXPECT_EQ(1, other.opens);
    ser.open = false;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 3, nullptr, 1));
    CSMAlmDiwen::InitHandler(nullptr);
    EXPECT_EQ(0, CSMAlmDiwen::diwen_init());
    EXPECT_EQ(CSMAlmDiwen::GetInstance(), CSMAlmDiwen::GetInstance());
    CSMAlmDiwen::FreeInstance();
    // The handler goes with the last display object, not before.
    other.open = true;
    // Makes other the current channel again; the short life of a second display object must not
    // take it away while m exists.
    EXPECT_EQ(1, m.DoFunc(&other, 1, 3, nullptr, 1));
    { CSMAlmDiwen another; }
    EXPECT_EQ(&other, CSMAlmDiwen::Handler());

    EXPECT_EQ(0, m.DataSize());
    EXPECT_EQ(1, m.DataUpd(0, nullptr, nullptr, 61, &second));
    // 2817 is the type 0x0B01; this module adds no type row to the database.
    EXPECT_EQ(0, live.Int("select count(*) from tbSMType where Type=2817"));
}

// A host that frees the manager and then its channels: the next display
// object does not close the channel that is gone.
TEST(DiwenHandler, GoesWithTheLastDisplay) {
    {
        CSMAlmDiwen display;
        // Locals end in reverse order, so this channel is gone before the display is. The display
        // has to let go of it without using it.
        ScriptedSer first;
        EXPECT_EQ(1, display.DoFunc(&first, 1, 3, nullptr, 1));
        EXPECT_EQ(&first, CSMAlmDiwen::Handler());
    }
    // No display object is left at this point, so the shared channel pointer must be empty.
    EXPECT_EQ(nullptr, CSMAlmDiwen::Handler());
    CSMAlmDiwen display;
    ScriptedSer second;
    EXPECT_EQ(1, display.DoFunc(&second, 1, 3, nullptr, 1));
    // A pointer left over from the block above would have been closed when the channel changed,
    // after its object had ended.
    EXPECT_EQ(0, second.closes);
}

}  // namespace
