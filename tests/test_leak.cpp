// Water-leak detector: the four detector protocols byte for byte, reply
// checks, the one-time set-point write, register writes on request, the
// stored rows, briefs and history.
#include <gtest/gtest.h>

#include <cstring>

#include "bench/ModuleTest.h"
#include "modules/env/SMLeak.h"

using namespace bench;

namespace {

using Vals = std::vector<int>;  // points 1 to 8: Kind Status LineRB LineYG Locate Lmd Cable extra

// Every test here shares one device: SID 9, type 0x0601, which is the Type=1537 the row queries
// look for. The tests change item, ser and m in place, so a loop over cases must set again
// whatever an earlier case altered.
struct LeakTest : ModuleTest<CSMLeak> {
    LeakTest() : ModuleTest(9, 0x0601, 1) {}
    // DataVal counts points from 1. The vector therefore lists them in the order of the Vals
    // comment, and Values()[4] is point 5, Locate.
    Vals Values() {
        Vals v;
        for (int p = 1; p <= 8; ++p) v.push_back(m.DataVal(p));
        return v;
    }
    // The column order here is the order of the nine strings in the expected Row literals, so a
    // column added or moved must be changed in those too.
    Row CurrentRow() {
        return LiveRow(
            "select State,SnapID,Kind,Status,LineRB,LineYG,Locate,Lmd,Cable from tbLeak where "
            "SID=9");
    }
};

// Protocol 0, unit 1: a = 120, b = 300, c = 0, d = 500; sensitivity 77; the
// red/black pair above the break level.
const std::vector<Bytes> kLeakAt120 = {ModbusReply(1, 4, {120, 300, 0, 500}),
                                       ModbusReply(1, 3, {77}), ModbusReply(1, 4, {5000, 100})};

// Follows one reading from the wire to both databases. The expected read lengths are 3 header
// bytes, 2 per register and 2 CRC bytes: four registers give 13, one gives 7, two give 9.
TEST_F(LeakTest, ProtocolZeroLocatesALeakAndStoresIt) {
    ASSERT_EQ(1, Poll(kLeakAt120));
    EXPECT_EQ((EventLog{"write 01 04 00 01 00 04 A0 09", "read 13", "write 01 03 00 01 00 01 D5 CA",
                        "read 7", "write 01 04 00 04 00 02 30 0A", "read 9"}),
              events);
    // Position a = 120 becomes Locate and d = 500 becomes Cable, both unscaled in this protocol.
    // Of the third reply, 5000 sets LineRB and 100 leaves LineYG at 0.
    EXPECT_EQ((Vals{1, 1, 1, 0, 120, 77, 500, 0}), Values());
    // Points outside 1 to 8 answer -1, so both ends of the range are probed.
    EXPECT_EQ(-1, m.DataVal(9));
    EXPECT_EQ(-1, m.DataVal(0));
    // The data block starts with Kind, Status, LineRB and LineYG as one byte each, followed by
    // 32-bit Locate, Lmd and Cable from offset 4. Reordering or widening these fields breaks the
    // raw layout checked here.
    EXPECT_EQ("01 01 01 00", HexOf(m.Data(), 4));
    int32_t block[4];
    memcpy(block, m.Data() + 4, sizeof block);
    EXPECT_EQ(120, block[0]);
    EXPECT_EQ(77, block[1]);
    EXPECT_EQ(500, block[2]);
    // VarEval replaces the name in the caller's buffer with the text and returns its length.
    // Locate counts tenths, so 120 reads "12.0", 4 characters.
    char buf[32] = ".Locate";
    EXPECT_EQ(4, m.VarEval(buf));
    EXPECT_STREQ("12.0", buf);

    // St gets a value no store would produce by accident, so the check after DataUpd can tell an
    // untouched column from a rewritten one.
    live.Exec("update tbSMBrief set St=5 where SID=9");
    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 9, &second));
    EXPECT_EQ((Row{"0", "0", "1", "1", "1", "0", "120", "77", "500"}), CurrentRow());
    // The brief divides Locate by 1.3 before printing: 120 / 1.3 = 92 tenths, hence 9.2, while
    // VarEval gives 12.0 for the same reading. The alarm word comes from the leak status, since
    // State is 0 in the row just checked.
    EXPECT_EQ("漏水状态:泄漏 泄漏位置:9.2米 (报警)", Brief()) << Utf8(Brief());
    EXPECT_EQ(5, live.Int("select St from tbSMBrief where SID=9"));  // the brief leaves St alone
    EXPECT_EQ(0, live.Int("select State from tbSubSysDetail where SID=9 and Type=1537"));
    auto hist = second.Rows(
        "select SID,State,SnapID,Kind,Status,LineRB,LineYG,Locate,Lmd,Cable,"
        "Type,Port,Addr from tbLeak");
    ASSERT_EQ(1u, hist.size());
    // The history row carries the same values as the live row, while Type, Port and Addr stay
    // empty.
    EXPECT_EQ((Row{"9", "0", "0", "1", "1", "1", "0", "120", "77", "500", "", "", ""}), hist[0]);
    EXPECT_FALSE(second.Text("select DateUpd from tbLeak").empty());
}

// A leak needs a sign of water, b up to 1000 or a large enough c, and also a position a below the
// cable length d. At a = 500, d = 500 there is no leak. Without a leak Locate is stored as 0. The
// comparison uses d as received: with a = 999 and d = 1000 the leak counts, although Cable is then
// stored as 0 because values from 1000 up are dropped.
TEST_F(LeakTest, ProtocolZeroLeakRule) {
    struct Case {
        unsigned short a, b, c, d;
        int status, locate, cable;
    } cases[] = {
        {120, 300, 0, 500, 1, 120, 500},
        {120, 1000, 0, 500, 1, 120, 500},  // b at the limit still counts
        {120, 2000, 3, 500, 0, 0, 500},    // neither b nor c speaks of water
        {900, 2000, 3, 500, 0, 0, 500},
        {120, 2000, 5, 500, 1, 120, 500},  // c alone suffices
        {600, 300, 0, 500, 0, 0, 500},     // a position beyond the cable end
        {500, 300, 0, 500, 0, 0, 500},
        {1200, 300, 0, 1500, 1, 0, 0},  // position and length out of range
        {999, 300, 0, 1000, 1, 999, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.c << " " << c.d);
        // The third reply sits on both sides of the wire-break limit: 4095 leaves LineRB at 0 and
        // 4096 sets LineYG to 1, whatever the leak rule decides.
        ASSERT_EQ(1, Poll({ModbusReply(1, 4, {c.a, c.b, c.c, c.d}), ModbusReply(1, 3, {1}),
                           ModbusReply(1, 4, {4095, 4096})}));
        EXPECT_EQ((Vals{1, c.status, 0, 1, c.locate, 1, c.cable, 0}), Values());
    }
}

// Each option has its own requests, scaling and status bits. Options 1 and 3 multiply position and
// length by 1.3 and cut the fraction: 800 gives 1040, 7 gives 9, 65535 gives 85195. In option 1,
// bit 0 is the leak and bit 1 sets both line flags; in option 3 these are bits 9 and 8. Option 2
// reports Kind 0 and no position, and its status 5 is no leak although bit 0 is set.
TEST_F(LeakTest, OptionSelectsProtocolRequestsAndReplyWait) {
    struct Case {
        const char* name;
        int option;
        // With 0 here, options 0, 1 and 3 read straight after the write, while option 2 still
        // sleeps 200. A nonzero value replaces that default and is slept after each request.
        int param2;  // the device's reply wait
        std::vector<Bytes> replies;
        EventLog events;
        Vals values;
    } cases[] = {
        {"locating, reply wait",
         0,
         150,
         kLeakAt120,
         {"write 01 04 00 01 00 04 A0 09", "sleep 150", "read 13", "write 01 03 00 01 00 01 D5 CA",
          "sleep 150", "read 7", "write 01 04 00 04 00 02 30 0A", "sleep 150", "read 9"},
         {1, 1, 1, 0, 120, 77, 500, 0}},
        {"locating in 1/1.3 units",
         1,
         0,
         {ModbusReply(1, 3, {0x0003, 800}), ModbusReply(1, 3, {700, 9, 33, 44})},
         {"write 01 03 00 00 00 02 C4 0B", "read 9", "write 01 03 00 08 00 04 C5 CB", "read 13"},
         {1, 1, 1, 1, 1040, 33, 910, 44}},
        {"locating, state bit only",
         1,
         0,
         {ModbusReply(1, 3, {0xFFFD, 10}), ModbusReply(1, 3, {7, 0, 0, 0})},
         {"write 01 03 00 00 00 02 C4 0B", "read 9", "write 01 03 00 08 00 04 C5 CB", "read 13"},
         {1, 1, 0, 0, 13, 0, 9, 0}},
        {"spot, default wait",
         2,
         0,
         {ModbusReply(1, 4, {0x0301}), ModbusReply(1, 3, {1000})},
         {"write 01 04 00 00 00 01 31 CA", "sleep 200", "read 7", "write 01 03 10 00 00 01 80 CA",
          "sleep 200", "read 7"},
         {0, 1, 0, 0, 0, 20, 0, 0}},
        {"spot, device wait",
         2,
         30,
         {ModbusReply(1, 4, {5}), ModbusReply(1, 3, {24})},
         {"write 01 04 00 00 00 01 31 CA", "sleep 30", "read 7", "write 01 03 10 00 00 01 80 CA",
          "sleep 30", "read 7"},
         {0, 0, 0, 0, 0, 24, 0, 0}},
        {"locating, input registers",
         3,
         0,
         {ModbusReply(1, 4, {0x0300}), ModbusReply(1, 4, {100}), ModbusReply(1, 4, {500})},
         {"write 01 04 00 02 00 01 90 0A", "read 7", "write 01 04 00 04 00 01 70 0B", "read 7",
          "write 01 04 00 26 00 01 D0 01", "read 7"},
         {1, 1, 1, 1, 130, 0, 650, 0}},
        {"locating, wires only",
         3,
         0,
         {ModbusReply(1, 4, {0x01FF}), ModbusReply(1, 4, {0}), ModbusReply(1, 4, {65535})},
         {"write 01 04 00 02 00 01 90 0A", "read 7", "write 01 04 00 04 00 01 70 0B", "read 7",
          "write 01 04 00 26 00 01 D0 01", "read 7"},
         {1, 0, 1, 1, 0, 0, 85195, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item.nOption = c.option;
        item.nParam2 = c.param2;
        ASSERT_EQ(1, Poll(c.replies));
        EXPECT_EQ(c.events, events);
        EXPECT_EQ(c.values, Values());
        EXPECT_EQ(0, ser.purges);  // the channel is not purged
    }
}

// Integer division makes the result jump: 24 is kept, 25 to 49 become 0, 50 becomes 1 and 65535
// becomes 1310.
TEST_F(LeakTest, SpotSensitivityAboveTwentyFourIsDividedByFifty) {
    item.nOption = 2;
    const std::pair<unsigned short, int> cases[] = {{24, 24}, {25, 0},    {49, 0},
                                                    {50, 1},  {1000, 20}, {65535, 1310}};
    for (auto c : cases) {
        ASSERT_EQ(1, Poll({ModbusReply(1, 4, {1}), ModbusReply(1, 3, {c.first})}));
        EXPECT_EQ(c.second, m.DataVal(6)) << c.first;
    }
}

// An option without a protocol reads nothing: a failed poll, never a
// "no leak" stored as normal.
TEST_F(LeakTest, UnknownOptionSendsNothingAndFails) {
    item.nOption = 1;
    // This first poll leaves a leak in the module, so the zeros expected below prove that the
    // failed poll clears old values and does not just find an empty block.
    ASSERT_EQ(1, Poll({ModbusReply(1, 3, {1, 800}), ModbusReply(1, 3, {700, 9, 33, 44})}));
    item.nOption = 7;
    ASSERT_EQ(0, Poll({}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ((Vals{0, 0, 0, 0, 0, 0, 0, 0}), Values());
}

// A module that was never given a device through DoItem has no option to read, and must still poll
// with the default protocol.
TEST_F(LeakTest, NoCurrentDeviceUsesProtocolZero) {
    CSMLeak lone;
    for (const Bytes& r : kLeakAt120) ser.Reply(r);
    ASSERT_EQ(1, lone.DataGet(&ser, 1, 0));
    EXPECT_EQ("01 04 00 01 00 04 A0 09", HexOf(ser.writes[0]));
    EXPECT_EQ(120, lone.DataVal(5));
}

// A bad reply to one read of a poll ends the poll: nothing more is asked and
// the values of the reads before it stay.
TEST_F(LeakTest, BadRepliesEndThePoll) {
    struct Case {
        const char* name;
        int option;
        std::vector<Bytes> replies;
        // Together with the values this shows where the poll stopped: 2 means the first reply was
        // accepted and the second rejected.
        size_t writes;  // requests sent before the poll gave up
        Vals values;
    } cases[] = {
        {"silence", 0, {Bytes()}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"CRC wrong",
         0,
         {Hex("01 04 08 00 78 01 2C 00 00 01 F4 00 00")},
         1,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"byte count beyond the reply",
         0,
         {WithCrc(Hex("01 04 0A 00 78 01 2C 00 00 01 F4"))},
         1,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"too few registers", 0, {ModbusReply(1, 4, {120, 300, 0})}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"another unit", 0, {ModbusReply(2, 4, {120, 300, 0, 500})}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"exception", 0, {WithCrc(Hex("01 84 02"))}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"second read silent", 0, {kLeakAt120[0], Bytes()}, 2, {1, 1, 0, 0, 120, 0, 500, 0}},
        {"third read short",
         0,
         {kLeakAt120[0], kLeakAt120[1], ModbusReply(1, 4, {5000})},
         3,
         {1, 1, 0, 0, 120, 77, 500, 0}},
        {"tail CRC wrong", 1, {Hex("01 03 04 00 01 03 20 00 00")}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"tail CRC, bytes after the frame",
         1,
         {[] {
             // Protocol 1 takes the CRC from the last two bytes received, so one extra byte spoils
             // an otherwise good frame. Protocol 0 accepts the same noise, as
             // ProtocolZeroFindsTheCrcByTheByteCount shows.
             Bytes b = ModbusReply(1, 3, {1, 800});
             b.push_back(0x55);
             return b;
         }()},
         1,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"tail CRC, byte count beyond the reply",
         1,
         {WithCrc(Hex("01 03 06 00 01 03 20"))},
         1,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"cable read short",
         1,
         {ModbusReply(1, 3, {1, 800}), ModbusReply(1, 3, {700, 9, 33})},
         2,
         {1, 1, 0, 0, 1040, 0, 0, 0}},
        {"spot, another unit",
         2,
         {ModbusReply(1, 4, {1}), ModbusReply(3, 3, {50})},
         2,
         {0, 1, 0, 0, 0, 0, 0, 0}},
        {"spot, two bytes", 2, {Hex("01 04")}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"byte count 0", 3, {WithCrc(Hex("01 04 00"))}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item.nOption = c.option;
        EXPECT_EQ(0, Poll(c.replies));
        EXPECT_EQ(c.writes, ser.writes.size());
        EXPECT_EQ(c.values, Values());
        // No scripted reply may be left over, otherwise the next case would read it as its own
        // answer.
        EXPECT_EQ(0u, ser.Unanswered());
    }
}

TEST_F(LeakTest, ProtocolZeroFindsTheCrcByTheByteCount) {
    Bytes trailing = kLeakAt120[0];
    trailing.push_back(0x55);  // line noise after the frame; the CRC sits after the byte count
    ASSERT_EQ(1, Poll({trailing, kLeakAt120[1], kLeakAt120[2]}));
    EXPECT_EQ(120, m.DataVal(5));
}

TEST_F(LeakTest, ChannelProblemsFailAndClearTheValues) {
    ASSERT_EQ(1, Poll(kLeakAt120));
    // The good poll before this call fills the block. A missing channel must clear it, so that old
    // values cannot pass for a new reading.
    EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
    EXPECT_EQ((Vals{0, 0, 0, 0, 0, 0, 0, 0}), Values());

    ASSERT_EQ(1, Poll(kLeakAt120));
    ser.open = false;
    EXPECT_EQ(0, Poll({}));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(0, m.DataVal(2));

    ser.open = true;
    // A request that goes out short, or fails, ends the poll before any read: the log holds the
    // write and no "read" entry.
    ser.shortWrites = 1;
    EXPECT_EQ(0, Poll({Bytes()}));
    EXPECT_EQ((EventLog{"write 01 04 00 01 00 04 A0 09"}), events);
    ser.failWrites = 1;
    EXPECT_EQ(0, Poll({Bytes()}));
    EXPECT_EQ((EventLog{"write 01 04 00 01 00 04 A0 09"}), events);
}

// A positive nParam is a set point waiting to be written. The poll sends it to register 8 ahead of
// its reads, and a good echo flips the sign, 300 to -300, which marks it as done while keeping the
// number. The write uses the device's reply wait like the reads do.
TEST_F(LeakTest, SetPointIsWrittenOnceAfterAGoodEcho) {
    item.nOption = 1;
    item.nParam = 300;
    item.nParam2 = 120;
    // The frame carries a register count before the value: 00 08 is the register, 00 01 the count,
    // 01 2C the value 300. That makes it 10 bytes where a plain single-register write has 8.
    const Bytes echo = Hex("01 06 00 08 00 01 01 2C 57 8B");
    const std::vector<Bytes> reads = {ModbusReply(1, 3, {0, 100}),
                                      ModbusReply(1, 3, {500, 0, 7, 0})};
    std::vector<Bytes> first = {echo};
    first.insert(first.end(), reads.begin(), reads.end());
    ASSERT_EQ(1, Poll(first));
    EXPECT_EQ((EventLog{"write 01 06 00 08 00 01 01 2C 57 8B", "sleep 120", "read 10",
                        "write 01 03 00 00 00 02 C4 0B", "sleep 120", "read 9",
                        "write 01 03 00 08 00 04 C5 CB", "sleep 120", "read 13"}),
              events);
    EXPECT_EQ(-300, item.nParam);
    EXPECT_EQ(130, m.DataVal(5));

    // The second poll starts directly with the first read request, because a negative nParam is
    // not sent again.
    ASSERT_EQ(1, Poll(reads));
    EXPECT_EQ("01 03 00 00 00 02 C4 0B", HexOf(ser.writes[0]));
    EXPECT_EQ(2u, ser.writes.size());
    EXPECT_EQ(-300, item.nParam);

    item.nParam = 0;  // nothing to write either
    ASSERT_EQ(1, Poll(reads));
    EXPECT_EQ(2u, ser.writes.size());
}

// Only an accepted echo changes the sign, so after each of these failures nParam is still positive
// and the next poll will try again. A failed write, unlike a failed read, does not end the poll.
TEST_F(LeakTest, SetPointStaysPendingWhenTheEchoFails) {
    struct Case {
        const char* name;
        Bytes echo;
        int shortWrites;
    } cases[] = {
        {"silence", Bytes(), 0},
        {"CRC wrong", Hex("01 06 00 08 00 01 01 2C 57 8C"), 0},
        {"another unit", WithCrc(Hex("02 06 00 08 00 01 01 2C")), 0},
        {"refused", WithCrc(Hex("01 86 02")), 0},
        {"short write", Bytes(), 1},
    };
    item.nOption = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, so that a sign flipped by one case cannot hide the write of the
        // next. 0x1234 also shows the byte order, 12 34 in the frame.
        item.nParam = 0x1234;
        ser.shortWrites = c.shortWrites;
        // the poll goes on with its reads whatever became of the write
        ASSERT_EQ(1, Poll({c.echo, ModbusReply(1, 3, {1, 0}), ModbusReply(1, 3, {0, 0, 0, 0})}));
        EXPECT_EQ("01 06 00 08 00 01 12 34 5A B1", HexOf(ser.writes[0]));
        EXPECT_EQ(3u, ser.writes.size());
        EXPECT_EQ(0x1234, item.nParam);
        EXPECT_EQ(1, m.DataVal(2));
    }
}

// Protocol 0 neither sends a positive nParam nor flips its sign, so the value is still there if
// the option changes later.
TEST_F(LeakTest, SetPointBelongsToProtocolOneOnly) {
    item.nParam = 300;
    ASSERT_EQ(1, Poll(kLeakAt120));
    EXPECT_EQ("01 04 00 01 00 04 A0 09", HexOf(ser.writes[0]));
    EXPECT_EQ(300, item.nParam);
}

// The using declaration makes the request buffer public, so the frame test can look at the bytes
// without sending them.
struct LeakProbe : CSMLeak {
    using CSMLeak::m_bufCmd;
};

TEST(LeakFrame, ModBusCmdNHasNoByteCountField) {
    LeakProbe m;
    const unsigned char data[4] = {0x01, 0x2C, 0xAB, 0xCD};
    // 12 bytes are unit, function, two for the register, two for the count, four of data and two
    // of CRC. Data follows the count directly.
    ASSERT_EQ(12, m.ModBusCmdN(1, 6, 8, 2, data));
    EXPECT_EQ("01 06 00 08 00 02 01 2C AB CD 84 F2", HexOf(m.m_bufCmd, 12));
    unsigned char big[56] = {};
    // 28 registers take 6 + 56 + 2 = 64 bytes, the most that fits. The call with 29 would need 66
    // and passes the same 56-byte array, so the size must be refused before the data is copied.
    EXPECT_EQ(64, m.ModBusCmdN(1, 6, 0, 28, big));  // fills the request buffer
    EXPECT_EQ(0, m.ModBusCmdN(1, 6, 0, 29, big));   // would not fit
    EXPECT_EQ(0, m.ModBusCmdN(1, 6, 0, 1, nullptr));
}

// The command number packs the function code into the high 16 bits and the register into the low
// 16: (6 << 16) + 16 writes register 16. Of the value only the low 16 bits go out, 0x12345 as 23
// 45. Another function code sends nothing and returns 1, while option 3, which has no writes,
// returns 0.
TEST_F(LeakTest, DoFuncWritesOneHoldingRegister) {
    struct Case {
        const char* name;
        int option;
        int func;
        int value;
        Bytes reply;
        const char* sent;  // nullptr: nothing sent
        int result;
    } cases[] = {
        {"protocol 0", 0, (6 << 16) + 16, 1, Hex("01 06 00 10 00 01 49 CF"),
         "01 06 00 10 00 01 49 CF", 1},
        {"spot detector, low 16 bits", 2, (6 << 16) + 0x0102, 0x12345,
         Hex("01 06 01 02 23 45 F1 35"), "01 06 01 02 23 45 F1 35", 1},
        {"protocol 1 frame", 1, (6 << 16) + 16, 1, WithCrc(Hex("01 06 00 10 00 01 00 01")),
         "01 06 00 10 00 01 00 01 B6 04", 1},
        {"not a register write", 0, (3 << 16) + 16, 1, Bytes(), nullptr, 1},
        {"protocol without writes", 3, (6 << 16) + 16, 1, Bytes(), nullptr, 0},
        {"silence", 0, (6 << 16) + 16, 1, Bytes(), "01 06 00 10 00 01 49 CF", 0},
        {"CRC wrong", 0, (6 << 16) + 16, 1, Hex("01 06 00 10 00 01 49 CE"),
         "01 06 00 10 00 01 49 CF", 0},
        {"another unit", 0, (6 << 16) + 16, 1, WithCrc(Hex("05 06 00 10 00 01")),
         "01 06 00 10 00 01 49 CF", 0},
        {"refused", 0, (6 << 16) + 16, 1, WithCrc(Hex("01 86 02")), "01 06 00 10 00 01 49 CF", 0},
        {"one byte", 0, (6 << 16) + 16, 1, Hex("01"), "01 06 00 10 00 01 49 CF", 0},
    };
    item.nParam2 = 500;  // the poll's reply wait; a register write reads at once
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item.nOption = c.option;
        // DoFunc is called directly here and not through Poll, so the log and the recorded writes
        // are emptied by hand for each case.
        events.clear();
        ser.writes.clear();
        // A reply is queued only where a request is expected, which keeps the Unanswered check at
        // the end valid for the cases that send nothing.
        if (c.sent) ser.Reply(c.reply);
        int value = c.value;
        EXPECT_EQ(c.result, m.DoFunc(&ser, 1, c.func, &value, sizeof value));
        if (c.sent)
            EXPECT_EQ((EventLog{std::string("write ") + c.sent,
                                "read " + std::to_string(c.reply.size())}),
                      events);
        else
            EXPECT_TRUE(events.empty());
        EXPECT_EQ(0u, ser.Unanswered());
    }
}

TEST_F(LeakTest, DoFuncNeedsAChannelAndAnArgument) {
    int value = 7;
    const int func = (6 << 16) + 16;
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, func, &value, 4));
    EXPECT_EQ(0, m.DoFunc(&ser, 1, func, nullptr, 4));
    ser.open = false;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, func, &value, 4));
    EXPECT_TRUE(ser.writes.empty());
    ser.open = true;
    ser.shortWrites = 1;
    ser.Silence();
    EXPECT_EQ(0, m.DoFunc(&ser, 1, func, &value, 4));
    // After a short write the command gives up without waiting for an echo.
    EXPECT_EQ(0, ser.reads);

    // the short form goes through the current device's channel and address
    item.nAddr = 3;
    ser.writes.clear();
    ser.Reply("03 06 00 10 00 07 C8 2F");
    // The three-argument form is called through ISMBase. It takes channel and address from the
    // current device, hence the 03 at the start of the frame.
    ISMBase& host = m;
    EXPECT_EQ(1, host.DoFunc(func, &value, 4));
    EXPECT_EQ("03 06 00 10 00 07 C8 2F", HexOf(ser.LastWrite()));
    CSMLeak lone;  // no current device: nothing to write to
    EXPECT_EQ(0, static_cast<ISMBase&>(lone).DoFunc(func, &value, 4));
}

// A null alarm pointer means the poll failed: State becomes 2 and the values are stored as zeros.
// Flag 1 forces State 1, even over the fault, yet the brief still reports the fault. SnapID is
// stored only when flag 16 and a picture number come together. The alarm bits themselves change
// neither the row nor the brief.
TEST_F(LeakTest, DataUpdStateSnapshotAndBrief) {
    int none[1] = {0}, all[1] = {-1}, snapId = 42;
    struct Case {
        const char* name;
        int flags;
        int* alarms;
        int* snap;
        Row row;  // State,SnapID,Kind,Status,LineRB,LineYG,Locate,Lmd,Cable
        const char* brief;
    } cases[] = {
        // clang-format off
        {"normal", 0, none, nullptr, {"0", "0", "1", "1", "1", "0", "120", "77", "500"},
         "漏水状态:泄漏 泄漏位置:9.2米 (报警)"},
        {"alarm bits are not the module's", 0, all, nullptr,
         {"0", "0", "1", "1", "1", "0", "120", "77", "500"}, "漏水状态:泄漏 泄漏位置:9.2米 (报警)"},
        {"forced alarm", 1, none, nullptr, {"1", "0", "1", "1", "1", "0", "120", "77", "500"},
         "漏水状态:泄漏 泄漏位置:9.2米 (报警)"},
        {"snapshot", 16, none, &snapId, {"0", "42", "1", "1", "1", "0", "120", "77", "500"},
         "漏水状态:泄漏 泄漏位置:9.2米 (报警)"},
        {"snapshot flag without picture", 16, none, nullptr,
         {"0", "0", "1", "1", "1", "0", "120", "77", "500"}, "漏水状态:泄漏 泄漏位置:9.2米 (报警)"},
        {"picture without flag", 0, none, &snapId,
         {"0", "0", "1", "1", "1", "0", "120", "77", "500"}, "漏水状态:泄漏 泄漏位置:9.2米 (报警)"},
        {"failed poll", 0, nullptr, nullptr, {"2", "0", "0", "0", "0", "0", "0", "0", "0"},
         "漏水状态:未泄漏 (故障)"},
        {"failed poll with forced alarm", 1, nullptr, nullptr,
         {"1", "0", "0", "0", "0", "0", "0", "0", "0"}, "漏水状态:未泄漏 (故障)"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Polled again for each case, because a store after a failed poll leaves zeros that the
        // next case would otherwise save.
        ASSERT_EQ(1, Poll(kLeakAt120));
        ASSERT_EQ(1, m.DataUpd(c.flags, c.alarms, c.snap, -1, &second));
        EXPECT_EQ(c.row, CurrentRow());
        EXPECT_EQ(c.brief, Brief()) << Utf8(Brief());
        EXPECT_EQ(c.row[0], live.Text("select State from tbSubSysDetail where SID=9"));
        // History gains a row per store, so the newest DID is the one this case wrote. The live
        // table is checked through its single current row.
        EXPECT_EQ(c.row, second.Rows("select State,SnapID,Kind,Status,LineRB,LineYG,Locate,"
                                     "Lmd,Cable from tbLeak where SID=9 order by DID desc")[0]);
    }
    EXPECT_EQ(8, second.Int("select count(*) from tbLeak"));
    EXPECT_EQ("", live.Text("select St from tbSMBrief where SID=9"));
}

// The store applies its own limits to Locate, on the scaled values. 800 becomes 1040, which is
// beyond a cable of 910, and also beyond 1000 when the cable is 1170. A position equal to the
// length is kept: 910 on 910, shown as 910 / 1.3 = 70.0. An unknown length is 0, so 120 is
// dropped. A position is kept even without a leak, as the last case shows.
TEST_F(LeakTest, DataUpdDropsAPositionBeyondTheCable) {
    struct Case {
        const char* name;
        int option;
        std::vector<Bytes> replies;
        const char* locate;  // stored
        const char* brief;
    } cases[] = {
        {"beyond the cable",
         1,
         {ModbusReply(1, 3, {1, 800}), ModbusReply(1, 3, {700, 0, 0, 0})},
         "0",
         "漏水状态:泄漏 (报警)"},
        {"beyond 1000",
         1,
         {ModbusReply(1, 3, {1, 800}), ModbusReply(1, 3, {900, 0, 0, 0})},
         "0",
         "漏水状态:泄漏 (报警)"},
        {"on the cable",
         1,
         {ModbusReply(1, 3, {1, 700}), ModbusReply(1, 3, {700, 0, 0, 0})},
         "910",
         "漏水状态:泄漏 泄漏位置:70.0米 (报警)"},
        {"cable length unknown",
         0,
         {ModbusReply(1, 4, {120, 300, 0, 1500}), ModbusReply(1, 3, {0}),
          ModbusReply(1, 4, {0, 0})},
         "0",
         "漏水状态:泄漏 (报警)"},
        {"status bits",
         3,
         {ModbusReply(1, 4, {0x0000}), ModbusReply(1, 4, {100}), ModbusReply(1, 4, {500})},
         "130",
         "漏水状态:未泄漏 泄漏位置:10.0米 (正常)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        item.nOption = c.option;
        ASSERT_EQ(1, Poll(c.replies));
        int none[1] = {0};
        ASSERT_EQ(1, m.DataUpd(0, none, nullptr, 9, &second));
        EXPECT_EQ(c.locate, live.Text("select Locate from tbLeak where SID=9"));
        EXPECT_EQ(c.locate, second.Text("select Locate from tbLeak order by DID desc limit 1"));
        EXPECT_EQ(c.brief, Brief()) << Utf8(Brief());
    }
}

TEST_F(LeakTest, DataUpdWithHistoryOnlyAndStatementFailure) {
    ASSERT_EQ(1, Poll(kLeakAt120));
    CSMLeak lone;
    // The module knows its device but was given no database, so DataUpd can reach only the history
    // database passed to it.
    lone.DoItem(&item, 0);
    int none[1] = {0};
    EXPECT_EQ(1, lone.DataUpd(0, none, nullptr, -1, &second));
    EXPECT_EQ(1, second.Int("select count(*) from tbLeak where SID=9 and State=0"));
    EXPECT_EQ(-1, live.Int("select State from tbLeak where SID=9"));  // live untouched
    TestDb noTable;
    // The result follows the history insert: 0 when the table is missing, and 1 below when no
    // history database is passed at all.
    EXPECT_EQ(0, lone.DataUpd(0, none, nullptr, -1, &noTable));
    EXPECT_EQ(1, lone.DataUpd(0, none, nullptr, -1, nullptr));  // nothing tracked ran
}

// The definitions are registered under Type 1536 (0x0600), not under the device's own 1537. Their
// Fld numbers 2, 3 and 4 are the DataVal points Status, LineRB and LineYG, so renumbering the
// points would attach the rules to the wrong values.
TEST_F(LeakTest, RegistersTypeAndDefinitions) {
    m.RegDb(&live, 0);
    EXPECT_EQ((Row{"1536", "漏水检测 QX-LEAK", "485接口..."}),
              live.Rows("select Kind,Name,Note from tbSMType where Type=1536")[0]);
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType"));
    auto defs = live.Rows(
        "select SID,Fld,Var,Grp,Note,Scale,Rule,Low,LowNote,High,HighNote,ANote "
        "from tbSMDef where Type=1536 order by Fld");
    ASSERT_EQ(3u, defs.size());
    EXPECT_EQ((Row{"0", "2", "status", "1", "泄漏状态值", "1", "1", "0", "1泄漏状态", "0", "", ""}),
              defs[0]);
    EXPECT_EQ(
        (Row{"0", "3", "LineRB", "1", "红黑线断线值", "1", "1", "0", "1红黑线断", "0", "", ""}),
        defs[1]);
    EXPECT_EQ(
        (Row{"0", "4", "LineYG", "1", "黄绿线断线值", "1", "1", "0", "1黄绿线断", "0", "", ""}),
        defs[2]);
}

TEST_F(LeakTest, ChkDbNeedsTheLiveDatabase) {
    // With a live database it creates the table in both.
    CSMLeak fresh;
    TestDb own, other;
    // Slot 0 is the live database and slot 1 the history. ChkDb needs no device to create the
    // tables.
    fresh.SetDb(&own, 0);
    fresh.SetDb(&other, 1);
    EXPECT_EQ(1, fresh.ChkDb(nullptr));
    EXPECT_EQ(1, own.TableExists("tbLeak"));
    EXPECT_EQ(1, other.TableExists("tbLeak"));
}

// 1001 * 1.3 is cut to 1301 and printed as 130.1. Both the Chinese and the English name work,
// while .Status is not a text variable.
TEST_F(LeakTest, VarEvalNames) {
    item.nOption = 3;
    ASSERT_EQ(1, Poll({ModbusReply(1, 4, {0x0200}), ModbusReply(1, 4, {1001}),
                       ModbusReply(1, 4, {2000})}));
    ExpectVarEval({{".位置", "130.1"}, {".Locate", "130.1"}}, {".Status"});
}

}  // namespace
