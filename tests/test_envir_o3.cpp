// Ozone / gas concentration sensor: requests byte for byte, the two reply
// forms, reply checks, waits, console messages, rows, briefs, history and
// the text value.
#include <gtest/gtest.h>

#include "bench/ModuleTest.h"
#include "modules/env/SMEnvirO3.h"

using namespace bench;

namespace {

// Function 3 for one register at 0x0224, which is 548.
const char kReqZero[] = "01 03 02 24 00 01 C5 B9";
// Function 3 for two registers from register 5.
const char kReqOther[] = "01 03 00 05 00 02 D4 0A";
const char kReply500[] = "01 03 02 01 F4 B8 53";
const char kShortReply500[] = "01 03 01 F4 F1 CF";  // no byte count field

// Type 0x050B is 1291 in the database checks, and the device is subsystem 7 again.
struct EnvirO3Test : ModuleTest<CSMEnvirO3> {
    EnvirO3Test() : ModuleTest(7, 0x050B, 1) {}
};

TEST_F(EnvirO3Test, OptionZeroPollsRegister548) {
    ser.Reply(kReply500);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // Seven bytes are address, function, byte count, one register and the CRC. The wait of 0
    // passed in becomes a 500 ms sleep.
    EXPECT_EQ((EventLog{"purge", std::string("write ") + kReqZero, "sleep 500", "read 7"}), events);
    // The delay sits entirely in the sleep before the read; the read itself is given a wait of 0.
    EXPECT_EQ(0, ser.readWaits.back());
    EXPECT_EQ(1, m.DataSize());
    EXPECT_EQ(500, m.DataVal(1));
    EXPECT_EQ(-1, m.DataVal(0));
    EXPECT_EQ(-1, m.DataVal(2));
    EXPECT_EQ("01 F4", HexOf(m.Data(), 2));
    int none[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, none, nullptr, 7, &second));
    // The brief divides the stored value by 100, so 500 shows as 5.00.
    EXPECT_EQ("气体浓度:5.00 ppm(正常)", Brief()) << Utf8(Brief());
}

// Option 0 asks for register 548, the other options for register 5, and option 1 also multiplies
// by 10. The product keeps its low 16 bits: 7000 * 10 = 70000, and 70000 - 65536 = 4464.
TEST_F(EnvirO3Test, OptionSelectsRegisterAndScale) {
    const struct {
        bool current;
        int option;
        uint16_t reg;
        const char* request;
        int value;
    } cases[] = {
        {true, 0, 500, kReqZero, 500},    {true, 1, 500, kReqOther, 5000},  // tenths of a ppm
        {true, 1, 7000, kReqOther, 4464},                                   // 70000 kept to 16 bits
        {true, 2, 500, kReqOther, 500},   {true, -1, 500, kReqOther, 500},
        {false, 1, 500, kReqZero, 500},  // no current device: option 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " reg " << c.reg);
        item.nOption = c.option;
        // Passing null takes the current device away, so the option set on item just above no
        // longer counts.
        m.DoItem(c.current ? &item : nullptr, 0);
        // The reply carries a second register, 0x1111, in every case; the value must come from the
        // first one.
        ser.Reply(ModbusReply(1, 3, {c.reg, 0x1111}));
        ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
        EXPECT_EQ(c.request, HexOf(ser.LastWrite()));
        EXPECT_EQ(c.value, m.DataVal(1));
        // The raw block keeps the register as received, before any scaling. The + 3 skips address,
        // function and byte count in the expected reply.
        EXPECT_EQ(HexOf(ModbusReply(1, 3, {c.reg}).data() + 3, 2), HexOf(m.Data(), 2));
    }
}

// In this form the two bytes after the function are the register itself, 01 F4, where the longer
// form has its byte count. The length of the reply tells the two apart.
TEST_F(EnvirO3Test, SixByteReplyCarriesTheRegisterAfterTheFunction) {
    ser.Reply(kShortReply500);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ(500, m.DataVal(1));
    EXPECT_EQ("01 F4", HexOf(m.Data(), 2));
}

// Most cases carry a valid CRC, so length, unit, function and byte count must each be checked on
// their own. The 6-byte form has no byte count, but its unit, function and CRC are still checked.
TEST_F(EnvirO3Test, BadRepliesFailAndKeepTheLastValue) {
    ser.Reply(kReply500);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    const struct {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"5 bytes", Hex("01 03 02 01 F4")},
        {"5 bytes with CRC", WithCrc(Hex("01 03 02"))},
        {"CRC wrong", Hex("01 03 02 01 F4 B8 54")},
        {"6 bytes, CRC wrong", Hex("01 03 01 F4 F1 CE")},
        {"silence", Bytes()},
        {"another unit", WithCrc(Hex("02 03 02 01 F4"))},
        {"another unit, 6 bytes", WithCrc(Hex("02 03 01 F4"))},
        {"byte count beyond the reply", WithCrc(Hex("01 03 04 01 F4"))},
        {"byte count too small", WithCrc(Hex("01 03 01 01 F4"))},
        {"exception", WithCrc(Hex("01 83 02"))},
        {"another function", WithCrc(Hex("01 04 02 01 F4"))},
        {"another function, 6 bytes", WithCrc(Hex("01 04 01 F4"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ser.Reply(c.reply);
        EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
        EXPECT_EQ(500, m.DataVal(1));
        EXPECT_EQ("01 F4", HexOf(m.Data(), 2));
    }
}

TEST_F(EnvirO3Test, ChannelProblemsFailBeforeAnyRead) {
    EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
    ser.open = false;
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_TRUE(ser.writes.empty());
    // Neither a null nor a closed channel gets as far as the purge.
    EXPECT_EQ(0, ser.purges);
    ser.open = true;
    ser.shortWrites = 1;
    ser.Reply(kReply500);
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_EQ(0, ser.reads);
    // The incomplete write ends the poll before the reply wait, so nothing sleeps.
    EXPECT_TRUE(waits.waits.empty());
}

// Waits up to 100, negative ones included, become 500; from 101 on the value is used as given,
// even though 101 is shorter than 500.
TEST_F(EnvirO3Test, ReplyWaitHasAFloorOf500Milliseconds) {
    const std::pair<int, unsigned> cases[] = {
        {0, 500}, {-3, 500}, {100, 500}, {101, 101}, {300, 300}};
    for (auto c : cases) {
        waits.waits.clear();
        ser.Reply(kReply500);
        ASSERT_EQ(1, m.DataGet(&ser, 1, c.first));
        EXPECT_EQ(std::vector<unsigned>{c.second}, waits.waits) << "wait " << c.first;
    }
}

// The first message follows a complete write and the second an accepted reply, so the output shows
// how far the poll got.
TEST_F(EnvirO3Test, ConsoleMessagesFollowThePoll) {
    const struct {
        const char* what;
        Bytes reply;
        int shortWrites;
        int result;
        const char* out;
    } cases[] = {
        {"good reply", Hex(kReply500), 0, 1, "DataGet CO2 \n\rDataGet CO2 33\n\r"},
        {"bad reply", Hex("01 03 02 01 F4 00 00"), 0, 0, "DataGet CO2 \n\r"},
        {"short write", Hex(kReply500), 1, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ser.shortWrites = c.shortWrites;
        ser.Reply(c.reply);
        testing::internal::CaptureStdout();
        // The result is kept and checked after the capture ends, since a failing check prints to
        // standard output and would mix with the captured text.
        int ok = m.DataGet(&ser, 1, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, ok);
        EXPECT_EQ(c.out, out);
    }
}

TEST_F(EnvirO3Test, RegistersTypeAndDefinition) {
    m.RegDb(&live, 0);
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType where Type=1291"));
    EXPECT_EQ("1280 臭氧O3 QX-O3 485接口,量程...",
              Joined("select Kind,Name,Note from tbSMType where Type=1291", live));
    // ANote is empty, which is why the expected text ends in a space. Scale 100 matches the two
    // decimals of the brief.
    EXPECT_EQ("1 O3 1 气体浓度 0 100 10 0 最小值,低于此值告警 800 最大值,超过此值告警 0 ",
              Joined("select Fld,Var,Grp,Note,Rsv1,Scale,Rule,Low,LowNote,High,HighNote,Rsv2,"
                     "ANote from tbSMDef where Type=1291 and SID=0",
                     live));
}

// A null alarm array gives State 2, value 0 and iO3 2, but flag 1 overrides State to 1 and leaves
// iO3 at 2. Flags 4 and 16 change nothing here, and an alarm bit beyond the single point is
// ignored.
TEST_F(EnvirO3Test, DataUpdStatesRowsBriefsAndHistory) {
    ser.Reply(kReply500);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    int none[1] = {0};
    int bit0[1] = {1};
    int bit1[1] = {2};  // not this module's point
    const struct {
        int flags;
        int* alarms;
        const char* row;  // State SnapID O3 iO3
        const char* brief;
    } cases[] = {
        {0, none, "0 0 500 0", "气体浓度:5.00 ppm(正常)"},
        {0, bit0, "1 0 500 1", "气体浓度:5.00 ppm(告警)"},
        {0, bit1, "0 0 500 0", "气体浓度:5.00 ppm(正常)"},
        {1, none, "1 0 500 0", "气体浓度:5.00 ppm(正常)"},
        {4, none, "0 0 500 0", "气体浓度:5.00 ppm(正常)"},
        {16, none, "0 0 500 0", "气体浓度:5.00 ppm(正常)"},  // no snapshots here
        {0, nullptr, "2 0 0 2", "气体浓度:0.00 ppm(故障)"},
        {1, nullptr, "1 0 0 2", "气体浓度:0.00 ppm(故障)"},
    };
    // A snapshot number is supplied on purpose: SnapID must still be stored as 0.
    int snap = 42;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " row " << c.row);
        ASSERT_EQ(1, m.DataUpd(c.flags, c.alarms, &snap, -1, &second));
        EXPECT_EQ(c.row, Joined("select State,SnapID,O3,iO3 from tbEnvirO3 where SID=7", live));
        EXPECT_EQ(c.brief, Brief()) << Utf8(Brief());
        // The row text starts with the State digit, which the brief and the detail row must share.
        int state = c.row[0] - '0';
        EXPECT_EQ(state, live.Int("select St from tbSMBrief where SID=7"));
        EXPECT_EQ(state, live.Int("select State from tbSubSysDetail where SID=7 and Type=1291"));
        // History gains a row per round, so ordering by DID puts this round's row last. The three
        // trailing spaces stand before the empty Type, Port and Addr.
        EXPECT_EQ(std::string("7 ") + c.row + "   ",
                  Joined("select SID,State,SnapID,O3,iO3,Type,Port,Addr from tbEnvirO3 "
                         "where State>=0 order by DID",
                         second));
    }
    EXPECT_EQ(static_cast<int>(sizeof cases / sizeof cases[0]),
              second.Int("select count(*) from tbEnvirO3 where DateUpd is not null"));
}

TEST_F(EnvirO3Test, DataUpdWithoutLiveDatabaseOnlyWritesHistory) {
    CSMEnvirO3 lone;
    // The device supplies SID 7 for the history row; no live database has been given to this
    // module.
    lone.DoItem(&item, 0);
    int none[1] = {0};
    EXPECT_EQ(1, lone.DataUpd(0, none, nullptr, -1, &second));
    EXPECT_EQ(1, second.Int("select count(*) from tbEnvirO3 where SID=7 and State=0"));
    TestDb noTable;
    EXPECT_EQ(0, lone.DataUpd(0, none, nullptr, 9, &noTable));
}

TEST_F(EnvirO3Test, VarEvalNames) {
    item.nOption = 1;
    // 6553 * 10 = 65530 still fits in 16 bits, so the option 1 scaling shows without wrapping.
    ser.Reply(ModbusReply(1, 3, {6553, 0}));
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // The text is the stored number without the division by 100 used in the brief. Names match
    // exactly: case, the leading dot and a trailing space all matter.
    ExpectVarEval({{".O3", "65530"}}, {".o3", "O3", ".CO2", ".O3 "});
}

}  // namespace
