// Water-level transmitter: the five register reads byte for byte, the reply
// wait, the leak-contact option, reply checks, rows, briefs and history.
#include <gtest/gtest.h>

#include <cstring>

#include "bench/ModuleTest.h"
#include "modules/env/SMLeakPv.h"

using namespace bench;

namespace {

using Vals = std::vector<int>;  // PV AH AL AHH ALL

// Drives a water-level module as device 11, type 0x0602, unit 2, with scripted Modbus replies and
// real databases. A poll fills a block of five values that the tests read back through DataVal,
// Data and VarEval; DataUpd then turns that block into the live row, the brief and a history row.
// The module, channel, event log and databases belong to the fixture, so a test that changes the
// item's option or the channel state has to put it back before it polls normally again.
struct LeakPvTest : ModuleTest<CSMLeakPv> {
    LeakPvTest() : ModuleTest(11, 0x0602, 2) {}
    // DataVal counts its points from 1, so the loop runs 1 to 5 and position 0 of the result holds
    // PV.
    Vals Values() {
        Vals v;
        for (int p = 1; p <= 5; ++p) v.push_back(m.DataVal(p));
        return v;
    }
    Row CurrentRow() {
        return LiveRow("select State,SnapID,PV,PAH,PAL,PAHH,PALL from tbLeakPv where SID=11");
    }
};

// Unit 2: level 123.4, thresholds 80.0 / 20.0 / 90.0 / 10.0 (second registers unused).
const std::vector<Bytes> kLevel = {ModbusReply(2, 3, {1234, 0xFFFF}), ModbusReply(2, 3, {800, 1}),
                                   ModbusReply(2, 3, {200, 2}), ModbusReply(2, 3, {900, 3}),
                                   ModbusReply(2, 3, {100, 4})};

// Each request asks for two registers, although just the first one ends up in a value. The
// addresses are 0x0000, 0x0100, 0x0108, 0x0110 and 0x0118, in the order PV, AH, AL, AHH, ALL.
const char* const kLevelRequests[] = {"02 03 00 00 00 02 C4 38", "02 03 01 00 00 02 C5 C4",
                                      "02 03 01 08 00 02 44 06", "02 03 01 10 00 02 C4 01",
                                      "02 03 01 18 00 02 45 C3"};

TEST_F(LeakPvTest, ReadsLevelAndThresholds) {
    ASSERT_EQ(1, Poll(kLevel));
    EventLog expect;
    for (const char* r : kLevelRequests) {
        expect.push_back(std::string("write ") + r);
        expect.push_back("read 9");
    }
    // Comparing the whole log fixes the order as well as the bytes: a request goes out only after
    // the reply before it was read. Nine bytes are unit, function, byte count, two registers and
    // the CRC (3 + 4 + 2).
    EXPECT_EQ(expect, events);
    EXPECT_EQ((Vals{1234, 800, 200, 900, 100}), Values());
    EXPECT_EQ(-1, m.DataVal(0));
    EXPECT_EQ(-1, m.DataVal(6));
    // Data() exposes the values as consecutive 16-bit words in DataVal order, so block[0] is point
    // 1 and block[4] is point 5.
    unsigned short block[5];
    memcpy(block, m.Data(), sizeof block);
    EXPECT_EQ(1234, block[0]);
    EXPECT_EQ(100, block[4]);
    EXPECT_EQ(0, ser.purges);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0}), ser.readWaits);

    // VarEval replaces the name in the caller's buffer with the text and returns the text's
    // length; the stored 1234 is in tenths, hence "123.4" and 5.
    char buf[32] = ".PV";
    EXPECT_EQ(5, m.VarEval(buf));
    EXPECT_STREQ("123.4", buf);
}

TEST_F(LeakPvTest, SleepsTheReplyWaitOnlyAboveFifty) {
    const std::pair<int, std::vector<unsigned>> cases[] = {
        {0, {}}, {50, {}}, {51, {51, 51, 51, 51, 51}}, {200, {200, 200, 200, 200, 200}}};
    // 50 is the last wait that is skipped and 51 the first that is slept. The sleep happens once
    // per register read, so a full poll lists it five times.
    for (const auto& c : cases) {
        waits.waits.clear();
        ASSERT_EQ(1, Poll(kLevel, c.first));
        EXPECT_EQ(c.second, waits.waits) << "wait " << c.first;
    }
    ASSERT_EQ(1, Poll(kLevel, 200));
    EXPECT_EQ("sleep 200", events[1]);  // between the request and its reply
}

TEST_F(LeakPvTest, ContactOptionReadsOneInputRegister) {
    item.nOption = 2;
    struct Case {
        unsigned short contact;
        const char* brief;
    } cases[] = {{1, "漏水: 漏水"}, {0, "漏水: 正常"}, {256, "漏水: 漏水"}};
    int none[1] = {0};
    // 256 has a zero low byte, so it catches a contact test that looks at the low byte alone: any
    // nonzero register must give the leak text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contact);
        ASSERT_EQ(1, Poll({ModbusReply(2, 4, {c.contact})}));
        EXPECT_EQ((EventLog{"write 02 04 00 00 00 01 31 F9", "read 7"}), events);
        EXPECT_EQ((Vals{c.contact, 0, 0, 0, 0}), Values());
        // A non-null alarm array tells DataUpd that the poll succeeded, even with no bit set; a
        // null pointer would mean a failed poll.
        ASSERT_EQ(1, m.DataUpd(0, none, nullptr, 11, &second));
        EXPECT_EQ(c.brief, Brief()) << Utf8(Brief());
    }
    // back to the level transmitter: function 3 again
    item.nOption = 0;
    ASSERT_EQ(1, Poll(kLevel));
    EXPECT_EQ(kLevelRequests[0], HexOf(ser.writes[0]));
}

// A bad reply ends the poll at that read: nothing more is asked, the values
// read before stay and the later ones are 0.
TEST_F(LeakPvTest, BadRepliesEndThePoll) {
    const Bytes good = ModbusReply(2, 3, {800, 1});
    // The extra byte makes the reply longer than the nine bytes expected while its own CRC stays
    // valid, so the last poll of this test must accept it.
    Bytes trailing = good;
    trailing.push_back(0x55);  // after the CRC located by the byte count
    struct Case {
        const char* name;
        Bytes bad;
    } cases[] = {
        {"8 bytes", Bytes(good.begin(), good.end() - 1)},
        {"CRC wrong", Hex("02 03 04 03 20 00 01 00 00")},
        {"byte count beyond the reply", WithCrc(Hex("02 03 06 03 20 00 01"))},
        {"silence", Bytes()},
        {"another unit", ModbusReply(3, 3, {800, 1})},
        {"exception", WithCrc(Hex("02 83 02"))},
        {"byte count 0",
         [] {
             // The CRC is right for a frame without data, and the padding brings it to nine bytes.
             // Neither the length nor the CRC gives it away, so the zero byte count itself must be
             // refused.
             Bytes b = WithCrc(Hex("02 03 00"));
             b.resize(9, 0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        // Each fault is tried at each of the five reads. With at = 2, two good replies come first,
        // three requests are sent and the values are 1234, 800, 0, 0, 0.
        for (size_t at = 0; at < 5; ++at) {
            SCOPED_TRACE(testing::Message() << c.name << " at read " << at);
            std::vector<Bytes> replies(kLevel.begin(), kLevel.begin() + static_cast<long>(at));
            replies.push_back(c.bad);
            EXPECT_EQ(0, Poll(replies));
            EXPECT_EQ(at + 1, ser.writes.size());
            Vals expect{1234, 800, 200, 900, 100};
            // From the second case on, the previous poll has left values in the block, so the
            // zeros also prove that a poll clears the block before it reads.
            for (size_t i = at; i < 5; ++i) expect[i] = 0;
            EXPECT_EQ(expect, Values());
            EXPECT_EQ(0u, ser.Unanswered());
        }
    }
    ASSERT_EQ(1, Poll({kLevel[0], trailing, kLevel[2], kLevel[3], kLevel[4]}));
    EXPECT_EQ(800, m.DataVal(2));
}

TEST_F(LeakPvTest, ContactOptionFailsOnAShortReply) {
    item.nOption = 2;
    // A good poll first sets the contact to 1; otherwise the 0 checked after the six-byte reply
    // could simply be the initial value.
    ASSERT_EQ(1, Poll({ModbusReply(2, 4, {1})}));
    Bytes six = ModbusReply(2, 4, {1});
    six.pop_back();
    EXPECT_EQ(0, Poll({six}));
    EXPECT_EQ(0, m.DataVal(1));
}

TEST_F(LeakPvTest, ChannelProblemsFailBeforeAnyRead) {
    ASSERT_EQ(1, Poll(kLevel));
    // Even without a channel the values of the poll before are cleared, so a stale level cannot
    // pass for a new reading.
    EXPECT_EQ(0, m.DataGet(nullptr, 2, 0));
    EXPECT_EQ((Vals{0, 0, 0, 0, 0}), Values());
    ser.open = false;
    EXPECT_EQ(0, Poll({}));
    EXPECT_TRUE(events.empty());
    ser.open = true;
    // An incomplete write ends the poll before the read, so the log holds the first request and
    // nothing after it.
    ser.shortWrites = 1;
    EXPECT_EQ(0, Poll({Bytes()}));
    EXPECT_EQ((EventLog{std::string("write ") + kLevelRequests[0]}), events);
    // A normal poll must work again straight after the failed write, before the next kind of write
    // failure is tried.
    ASSERT_EQ(1, Poll(kLevel, 0));
    ser.failWrites = 1;
    EXPECT_EQ(0, Poll({Bytes()}));
    EXPECT_EQ(1u, events.size());
}

TEST_F(LeakPvTest, ModbusDatReadsOneRegister) {
    ser.Reply(ModbusReply(2, 3, {4321, 9}));
    EXPECT_EQ(4321, m.ModbusDat(&ser, 2, 0, 0x0100, 2, 0xFFFF));
    EXPECT_EQ("02 03 01 00 00 02 C5 C4", HexOf(ser.LastWrite()));
    // 0x10E1 is 4321, so the data is readable and the CRC alone decides: a last argument of 0xFFFF
    // makes the call return 0, while 0 lets the value through.
    ser.Reply(Hex("02 03 04 10 E1 00 09 00 00"));  // CRC wrong
    EXPECT_EQ(0, m.ModbusDat(&ser, 2, 0, 0x0100, 2, 0xFFFF));
    ser.Reply(Hex("02 03 04 10 E1 00 09 00 00"));
    EXPECT_EQ(4321, m.ModbusDat(&ser, 2, 0, 0x0100, 2, 0));  // no check asked
}

TEST_F(LeakPvTest, DataUpdStateSnapshotBriefAndHistory) {
    // The flags are bits: 1 forces State 1 and 16 stores the snapshot number, so 17 does both. A
    // snapshot pointer without bit 16 leaves SnapID 0.
    int none[1] = {0}, all[1] = {-1}, snapId = 5;
    struct Case {
        const char* name;
        int flags;
        int* alarms;
        int* snap;
        Row row;  // State,SnapID,PV,PAH,PAL,PAHH,PALL
        const char* brief;
    } cases[] = {
        {"normal", 0, none, nullptr, {"0", "0", "1234", "800", "200", "900", "100"}, "水位:123.4 "},
        {"alarm bits are not the module's",
         0,
         all,
         nullptr,
         {"0", "0", "1234", "800", "200", "900", "100"},
         "水位:123.4 "},
        {"forced alarm",
         1,
         none,
         nullptr,
         {"1", "0", "1234", "800", "200", "900", "100"},
         "水位:123.4 "},
        {"snapshot",
         17,
         none,
         &snapId,
         {"1", "5", "1234", "800", "200", "900", "100"},
         "水位:123.4 "},
        {"picture without flag",
         0,
         none,
         &snapId,
         {"0", "0", "1234", "800", "200", "900", "100"},
         "水位:123.4 "},
        {"failed poll", 0, nullptr, nullptr, {"2", "0", "0", "0", "0", "0", "0"}, "水位:0.0 "},
    };
    live.Exec("update tbSMBrief set St=3 where SID=11");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Polling again before each case gives the failed-poll case a full block to start from, so
        // its zeros come from DataUpd and not from an empty module.
        ASSERT_EQ(1, Poll(kLevel));
        ASSERT_EQ(1, m.DataUpd(c.flags, c.alarms, c.snap, -1, &second));
        EXPECT_EQ(c.row, CurrentRow());
        EXPECT_EQ(c.brief, Brief()) << Utf8(Brief());
        EXPECT_EQ(c.row[0], live.Text("select State from tbSubSysDetail where SID=11"));
        auto hist = second.Rows(
            "select State,SnapID,PV,PAH,PAL,PAHH,PALL,Type,Port,Addr,PDH,PSN "
            "from tbLeakPv where SID=11 order by DID desc");
        ASSERT_FALSE(hist.empty());
        Row expect = c.row;
        // The five extra columns, Type to PSN, are expected to read back as empty text: the module
        // stores no values in them.
        expect.insert(expect.end(), {"", "", "", "", ""});
        EXPECT_EQ(expect, hist[0]);
    }
    EXPECT_EQ(6, second.Int("select count(*) from tbLeakPv"));
    EXPECT_EQ(3, live.Int("select St from tbSMBrief where SID=11"));  // the brief leaves St alone
    EXPECT_EQ("", live.Text("select PDH from tbLeakPv where SID=11"));
}

TEST_F(LeakPvTest, DataUpdWithHistoryOnlyAndStatementFailure) {
    ASSERT_EQ(1, Poll(kLevel));
    // This instance is given an item but no live database. It must still write the history row and
    // return 1, while the live row keeps the State of -1 it had before any store.
    CSMLeakPv lone;
    lone.DoItem(&item, 0);
    int none[1] = {0};
    EXPECT_EQ(1, lone.DataUpd(0, none, nullptr, -1, &second));
    EXPECT_EQ(1, second.Int("select count(*) from tbLeakPv where SID=11 and State=0"));
    EXPECT_EQ(-1, live.Int("select State from tbLeakPv where SID=11"));
    // With no tbLeakPv in the history database the insert fails, and that failure is what turns
    // the result to 0.
    TestDb noTable;
    EXPECT_EQ(0, lone.DataUpd(0, none, nullptr, -1, &noTable));
}

TEST_F(LeakPvTest, RegistersTypeAndDefinitions) {
    m.RegDb(&live, 0);
    // 1538 is 0x0602, the module's type, and 1536 is 0x0600, the kind it is listed under.
    EXPECT_EQ((Row{"1536", "水位检测 WY-LEAKPV", "485接口..."}),
              live.Rows("select Kind,Name,Note from tbSMType where Type=1538")[0]);
    auto defs = live.Rows(
        "select Fld,Var,Note,Scale,Rule,Low,LowNote,High,HighNote from tbSMDef "
        "where Type=1538 order by Fld");
    const Row expect[] = {
        {"1", "PV", "水位测量值PV", "10", "1", "0", "测量值", "0", ""},
        {"2", "AH", "水位上限值AH", "10", "1", "0", "上限值", "0", ""},
        {"3", "AL", "水位下限值AL", "10", "1", "0", "下限值", "0", ""},
        {"4", "AHH", "水位上上限值AHH", "10", "1", "0", "上上限值", "0", ""},
        {"5", "ALL", "水位下下限值ALL", "10", "1", "0", "下下限值", "0", ""},
    };
    // The count is asserted first because the loop below indexes defs without a check of its own.
    ASSERT_EQ(5u, defs.size());
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(expect[i], defs[i]);
}

TEST_F(LeakPvTest, VarEvalNames) {
    ASSERT_EQ(1, Poll(kLevel));
    // The Chinese name and PV give the same text. AH is listed as a variable in the definitions,
    // yet VarEval does not answer to it.
    ExpectVarEval({{".水位", "123.4"}, {".PV", "123.4"}}, {".AH"});
}

}  // namespace
