// SF6/O2 gas monitor: the three register layouts byte for byte, the reply
// waits, the "no reading" marks, replies cut short, the stored rows and
// briefs, history and text values.
#include <gtest/gtest.h>

#include "bench/ModuleTest.h"
#include "modules/env/SMEnvirSF6.h"

using namespace bench;

namespace {

// A channel whose n-th write (counted from 1) reports one byte less.
struct NthWriteShort : ScriptedSer {
    using ScriptedSer::ScriptedSer;
    // Counted from 1; 0 cuts no write, because count is already at least 1 when the two are
    // compared.
    int shortAt = 0;
    // Keeps running across polls, so a test that aims at a write of its next poll must set it back
    // to 0 first.
    int count = 0;
    int Write(const void* buf, int len) override {
        // The base class handles the full write first, so it is logged as usual and just the
        // returned length is one short.
        int r = ScriptedSer::Write(buf, len);
        return ++count == shortAt ? r - 1 : r;
    }
};

// Layout 0 values: function 3, six registers from 0x0220, hence 12 data bytes and a 17-byte reply.
const char kReqValues[] = "01 03 02 20 00 06 C5 BA";
// Layout 0 status: one register at 0x02A0, a 7-byte reply.
const char kReqStatus[] = "01 03 02 A0 00 01 85 90";
// Layout 1 reads SF6 from register 6 with function 3, then O2 and O3 together from registers 0 and
// 1.
const char kReqHoldSF6[] = "01 03 00 06 00 01 64 0B";
const char kReqHoldO2O3[] = "01 03 00 00 00 02 C4 0B";
// Layout 2 uses function 4: SF6 at register 0, then O2 at register 6. It has no request for O3.
const char kReqInputSF6[] = "01 04 00 00 00 01 31 CA";
const char kReqInputO2[] = "01 04 00 06 00 01 D1 CB";

// Layout 0 replies of unit 1: SF6 1234, O2 209, O3 0; status 5.
Bytes ValuesReply(const char* data = "00 00 04 D2 00 00 00 D1 00 00 00 00") {
    // The 12 data bytes are three 32-bit values, high byte first: 00 00 04 D2 is 1234 and 00 00 00
    // D1 is 209. The CRC is computed, so a test can swap in other data and still have a valid
    // frame.
    return WithCrc(Hex(std::string("01 03 0C ") + data));
}
Bytes StatusReply(const char* data = "00 05") {
    return WithCrc(Hex(std::string("01 03 02 ") + data));
}

// Type 0x0506 is 1286 in the database checks. The second template argument makes ser a channel
// that can cut a chosen write short.
struct EnvirSF6Test : ModuleTest<CSMEnvirSF6, NthWriteShort> {
    EnvirSF6Test() : ModuleTest(7, 0x0506, 1) {}
    // Gives the module known values to start from: SF6 1234, O2 209, O3 0, status 5. The replies
    // fit layout 0, so item.nOption must be 0 when this is called. The logs are cleared afterwards
    // so that a test sees its own poll alone.
    void PollLayoutZero() {
        ser.Reply(ValuesReply()).Reply(StatusReply());
        ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
        events.clear();
        waits.waits.clear();
    }
};

TEST_F(EnvirSF6Test, LayoutZeroReadsValuesThenStatus) {
    ser.Reply(ValuesReply()).Reply(StatusReply());
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // One purge covers both exchanges; a second one before the status request would break this
    // order. A wait of 0 adds no sleep.
    EXPECT_EQ((EventLog{"purge", std::string("write ") + kReqValues, "read 17",
                        std::string("write ") + kReqStatus, "read 7"}),
              events);
    EXPECT_EQ(4, m.DataSize());
    EXPECT_EQ(1234, m.DataVal(1));
    EXPECT_EQ(209, m.DataVal(2));
    EXPECT_EQ(0, m.DataVal(3));
    EXPECT_EQ(5, m.DataVal(4));
    EXPECT_EQ(-1, m.DataVal(0));
    EXPECT_EQ(-1, m.DataVal(5));
    // The 12 value bytes are followed by the 2 status bytes, 14 in total.
    EXPECT_EQ("00 00 04 D2 00 00 00 D1 00 00 00 00 00 05", HexOf(m.Data(), 14));
    char buf[32] = ".O2";
    EXPECT_EQ(3, m.VarEval(buf));
    EXPECT_STREQ("209", buf);
}

TEST_F(EnvirSF6Test, ReportsEveryGoodPollOnStandardOutput) {
    // Differs from the unit number 1 passed to DataGet, which shows that the printed address comes
    // from the device.
    item.nAddr = 3;
    ser.Reply(ValuesReply()).Reply(StatusReply());
    testing::internal::CaptureStdout();
    int ok = m.DataGet(&ser, 1, 0);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(1, ok);
    EXPECT_EQ("[A03] SMEnvirSF6 SF6=1234 St=5\r\n", out);

    ser.Reply(ValuesReply()).Silence();  // failed poll: nothing printed
    testing::internal::CaptureStdout();
    ok = m.DataGet(&ser, 1, 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, ok);
    EXPECT_EQ("", out);

    m.DoItem(nullptr, 0);  // no current device: layout 0, nothing printed
    ser.Reply(ValuesReply()).Reply(StatusReply());
    testing::internal::CaptureStdout();
    ok = m.DataGet(&ser, 1, 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, ok);
    EXPECT_EQ("", out);
    // The status request belongs to layout 0 alone, so seeing it last proves which layout ran
    // without a device.
    EXPECT_EQ(std::string(kReqStatus), HexOf(ser.LastWrite()));
}

// Below 10 there is no sleep at all. From 10 on the poll sleeps before the values read and again
// before the status request; above 100 it sleeps a third time, before the status read.
TEST_F(EnvirSF6Test, LayoutZeroWaitThresholds) {
    const std::string w1 = std::string("write ") + kReqValues;
    const std::string w2 = std::string("write ") + kReqStatus;
    const struct {
        int wait;
        EventLog events;
    } cases[] = {
        {0, {w1, "read 17", w2, "read 7"}},
        {9, {w1, "read 17", w2, "read 7"}},
        {10, {w1, "sleep 10", "read 17", "sleep 10", w2, "read 7"}},
        // the status read waits only above 100 ms
        {50, {w1, "sleep 50", "read 17", "sleep 50", w2, "read 7"}},
        {100, {w1, "sleep 100", "read 17", "sleep 100", w2, "read 7"}},
        {101, {w1, "sleep 101", "read 17", "sleep 101", w2, "sleep 101", "read 7"}},
        {150, {w1, "sleep 150", "read 17", "sleep 150", w2, "sleep 150", "read 7"}},
        {-5, {w1, "read 17", w2, "read 7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wait);
        events.clear();
        ser.Reply(ValuesReply()).Reply(StatusReply());
        ASSERT_EQ(1, m.DataGet(&ser, 1, c.wait));
        EventLog expected{"purge"};
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        EXPECT_EQ(expected, events);
    }
}

// The SF6 mark is 40 80 80 in the upper three bytes: these are cleared and the low byte stays, so
// 40 80 80 0A reads as 10. The status mark is 40 40 as a whole. The raw block holds the cleared
// bytes, not the received ones.
TEST_F(EnvirSF6Test, NoReadingMarksCountAsZero) {
    const struct {
        const char* values;
        const char* status;
        int sf6, st;
        const char* raw;
    } cases[] = {
        {"40 80 80 0A 00 00 00 D1 00 00 00 00", "00 05", 10, 5,
         "00 00 00 0A 00 00 00 D1 00 00 00 00 00 05"},
        {"00 00 04 D2 00 00 00 D1 00 00 00 00", "40 40", 1234, 0,
         "00 00 04 D2 00 00 00 D1 00 00 00 00 00 00"},
        // only the exact marks are cleared
        {"40 80 81 0A 00 00 00 D1 00 00 00 00", "40 41", 0x4080810A, 0x4041,
         "40 80 81 0A 00 00 00 D1 00 00 00 00 40 41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        ser.Reply(ValuesReply(c.values)).Reply(StatusReply(c.status));
        ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
        EXPECT_EQ(c.sf6, m.DataVal(1));
        EXPECT_EQ(209, m.DataVal(2));
        EXPECT_EQ(c.st, m.DataVal(4));
        EXPECT_EQ(c.raw, HexOf(m.Data(), 14));
    }
}

// The second reply needs at least 6 bytes before O2 is taken, and O3 would need bytes 5 and 6. So
// 01 03 04 00 D1 gives no O2, while one more byte gives 209 and leaves O3 at 0. The poll succeeds
// in each of these cases, even when the second reply is missing.
TEST_F(EnvirSF6Test, RegisterLayoutsOneAndTwo) {
    const struct {
        int option;
        const char *req1, *req2;
        Bytes reply1, reply2;
        int sf6, o2, o3;
    } cases[] = {
        {1, kReqHoldSF6, kReqHoldO2O3, ModbusReply(1, 3, {1234}), ModbusReply(1, 3, {209, 17}),
         1234, 209, 17},
        // a second reply of 5 bytes leaves O2 and O3 at 0, the poll still counts
        {1, kReqHoldSF6, kReqHoldO2O3, ModbusReply(1, 3, {1234}), Hex("01 03 04 00 D1"), 1234, 0,
         0},
        {1, kReqHoldSF6, kReqHoldO2O3, ModbusReply(1, 3, {1234}), Bytes(), 1234, 0, 0},
        // a reply cut after O2 gives O2 but never reads the missing O3
        {1, kReqHoldSF6, kReqHoldO2O3, ModbusReply(1, 3, {1234}), Hex("01 03 04 00 D1 00"), 1234,
         209, 0},
        {2, kReqInputSF6, kReqInputO2, ModbusReply(1, 4, {0xFFFF}), ModbusReply(1, 4, {209}), 65535,
         209, 0},
        {2, kReqInputSF6, kReqInputO2, ModbusReply(1, 4, {1234}), Hex("01 04 02 00 D1"), 1234, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " reply2 " << HexOf(c.reply2));
        PollLayoutZero();  // ST 5 and the layout-0 raw block from before
        item.nOption = c.option;
        ser.Reply(c.reply1).Reply(c.reply2);
        // A wait of 9 is the largest that adds no sleep, so the expected log has none.
        ASSERT_EQ(1, m.DataGet(&ser, 1, 9));
        EXPECT_EQ(
            (EventLog{"purge", std::string("write ") + c.req1,
                      "read " + std::to_string(c.reply1.size()), std::string("write ") + c.req2,
                      "read " + std::to_string(c.reply2.size())}),
            events);
        // These layouts have three points, without the status.
        EXPECT_EQ(3, m.DataSize());
        EXPECT_EQ(c.sf6, m.DataVal(1));
        EXPECT_EQ(c.o2, m.DataVal(2));
        EXPECT_EQ(c.o3, m.DataVal(3));
        // The status 5 from the poll before must be cleared, not carried over.
        EXPECT_EQ(0, m.DataVal(4));
        // Layouts 1 and 2 leave the raw block alone, so it still shows the layout 0 poll.
        EXPECT_EQ("00 00 04 D2 00 00 00 D1 00 00 00 00 00 05", HexOf(m.Data(), 14));
        // The next round starts with a layout 0 poll, which needs this option again.
        item.nOption = 0;
    }
    ser.Reply(ValuesReply()).Reply(StatusReply());
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // Going back to layout 0 brings the fourth point back.
    EXPECT_EQ(4, m.DataSize());
}

TEST_F(EnvirSF6Test, LayoutsOneAndTwoWaitAboveNineBeforeBothReads) {
    for (int option : {1, 2}) {
        for (int wait : {9, 10, 500}) {
            SCOPED_TRACE(testing::Message() << "option " << option << " wait " << wait);
            item.nOption = option;
            waits.waits.clear();
            // Each answer to its own function with the registers asked for.
            const int func = option == 1 ? 3 : 4;
            ser.Reply(ModbusReply(1, func, {1}))
                .Reply(option == 1 ? ModbusReply(1, func, {2, 3}) : ModbusReply(1, func, {2}));
            ASSERT_EQ(1, m.DataGet(&ser, 1, wait));
            // The parentheses build two elements equal to wait, one sleep per read; braces would
            // make a list of 2 and wait.
            EXPECT_EQ(wait > 9 ? std::vector<unsigned>(2, static_cast<unsigned>(wait))
                               : std::vector<unsigned>(),
                      waits.waits);
        }
    }
}

// A failed poll leaves no old O2, O3 or status behind: these read 0 unless the same poll delivered
// them. In layout 0 a complete values reply therefore leaves O2 at 209 even though the status
// exchange fails.
TEST_F(EnvirSF6Test, FailedPollsKeepSF6AndClearTheStatus) {
    const struct {
        const char* what;
        int option;
        Bytes reply1, reply2;
        int shortAt;
        int o2;  // a values reply that arrived is kept even when the status read fails
    } cases[] = {
        {"values reply of 16 bytes", 0, Hex("01 03 0C 00 00 04 D2 00 00 00 D1 00 00 00 00 00"),
         StatusReply(), 0, 0},
        {"values silence", 0, Bytes(), StatusReply(), 0, 0},
        {"status reply of 6 bytes", 0, ValuesReply(), Hex("01 03 02 00 05 00"), 0, 209},
        {"status silence", 0, ValuesReply(), Bytes(), 0, 209},
        {"values write short", 0, ValuesReply(), StatusReply(), 1, 0},
        {"status write short", 0, ValuesReply(), StatusReply(), 2, 209},
        {"layout 1 SF6 reply of 4 bytes", 1, Hex("01 03 02 04"), ModbusReply(1, 3, {2, 3}), 0, 0},
        {"layout 1 second write short", 1, ModbusReply(1, 3, {1}), ModbusReply(1, 3, {2, 3}), 2, 0},
        {"layout 2 SF6 silence", 2, Bytes(), ModbusReply(1, 4, {2}), 0, 0},
        {"layout 2 second write short", 2, ModbusReply(1, 4, {1}), ModbusReply(1, 4, {2}), 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The round before may have left layout 1 or 2 selected.
        item.nOption = 0;
        PollLayoutZero();
        item.nOption = c.option;
        // The preparing poll has already made two writes; without the reset, shortAt would not
        // count from the first write of the poll under test.
        ser.count = 0;
        ser.shortAt = c.shortAt;
        ser.Reply(c.reply1).Reply(c.reply2);
        testing::internal::CaptureStdout();
        int ok = m.DataGet(&ser, 1, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(0, ok);
        EXPECT_EQ("", out);
        ser.shortAt = 0;
        while (ser.Unanswered()) ser.Write("", 0);  // drop replies the poll never asked for
        // Discards input left by the extra writes, so the next round's replies are not mixed with
        // it.
        ser.Purge();
        // Not compared with 1234, because some rounds deliver a new SF6 reading of 1 before they
        // fail.
        EXPECT_NE(0, m.DataVal(1));  // SF6 only changes with a new reading
        EXPECT_EQ(c.o2, m.DataVal(2));
        EXPECT_EQ(0, m.DataVal(3));
        EXPECT_EQ(0, m.DataVal(4));
    }
}

TEST_F(EnvirSF6Test, ClosedOrMissingChannelWritesNothing) {
    EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
    ser.open = false;
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_TRUE(ser.writes.empty());
    // The poll gives up before the purge, so the channel is not touched.
    EXPECT_EQ(0, ser.purges);
}

TEST_F(EnvirSF6Test, RegistersTypeAndFourDefinitions) {
    m.RegDb(&live, 0);
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType where Type=1286"));
    EXPECT_EQ("1280 SF6 WY-SF6A 485接口,量程...",
              Joined("select Kind,Name,Note from tbSMType where Type=1286", live));
    auto defs = live.Rows(
        "select Fld,Var,Grp,Note,Scale,Rule,Low,LowNote,High,HighNote,ANote "
        "from tbSMDef where Type=1286 and SID=0 order by Fld");
    // The checks below index four rows, so a missing one has to end the test here. Fld is the
    // DataVal index of the point.
    ASSERT_EQ(4u, defs.size());

    EXPECT_EQ((Row{"1", "SF6", "1", "SF6值", "100", "6", "300", "最小值|允许最低SF6,低于此值告警",
                   "380", "最大值|允许最高SF6,超过此值告警", ""}),
              defs[0]);
    EXPECT_EQ((Row{"2", "O2", "1", "O2值", "100", "6", "300", "最小值|允许最低O2,低于此值告警",
                   "380", "最大值|允许最高O2,超过此值告警", ""}),
              defs[1]);
    EXPECT_EQ((Row{"3", "O3", "1", "O3值", "100", "6", "300", "最小值|允许最低O3,低于此值告警",
                   "380", "最大值|允许最高O3,超过此值告警", ""}),
              defs[2]);
    // The status differs from the gases: scale 1, rule 0 and no note for an upper limit.
    EXPECT_EQ((Row{"4", "ST", "1", "状态", "1", "0", "0", "状态值,非0有告警", "0", "", ""}),
              defs[3]);
}

// Any of the flags 1, 2 and 4 gives State 1, while 8 and 16 do not. Of the alarm array it matters
// only whether it is null: null gives State 2 and zeros, unless flag 1 makes it 1. A status of 5
// does not raise State. In the brief SF6 is divided by 100 and O2 by 10, so 209 shows as 20.90.
TEST_F(EnvirSF6Test, DataUpdStatesRowsBriefsAndHistory) {
    PollLayoutZero();
    int none[1] = {0};
    int bits[1] = {0xF};  // alarm bits are not examined
    const struct {
        int option;
        int flags;
        int* alarms;
        const char* row;  // State SnapID SF6 O2 O3 ST
        const char* brief;
    } cases[] = {
        {0, 0, none, "0 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},
        {0, 0, bits, "0 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},
        {0, 1, none, "1 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},
        {0, 2, none, "1 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},
        {0, 4, none, "1 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},
        {0, 8, none, "0 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},
        {0, 16, none, "0 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},  // no snapshots
        {0, 0, nullptr, "2 0 0 0 0 0", "SF6:0.00 ppm O2:0.00 %"},
        {0, 1, nullptr, "1 0 0 0 0 0", "SF6:0.00 ppm O2:0.00 %"},
        {1, 0, none, "0 0 1234 209 0 5", "SF6:12.34 ppm"},
        {2, 0, none, "0 0 1234 209 0 5", "SF6:12.34 ppm O2:20.90 %"},
    };
    // Passed in every round, yet SnapID must remain 0.
    int snap = 99;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << " flags " << c.flags
                                        << (c.alarms ? "" : " failed poll"));
        // The module is not polled again, so the option changes the brief and not the row: layout
        // 1 leaves O2 out of the text while 209 is still stored.
        item.nOption = c.option;
        ASSERT_EQ(1, m.DataUpd(c.flags, c.alarms, &snap, -1, &second));
        EXPECT_EQ(c.row,
                  Joined("select State,SnapID,SF6,O2,O3,ST from tbEnvirSF6 where SID=7", live));
        EXPECT_EQ(c.brief, Brief()) << Utf8(Brief());
        int state = c.row[0] - '0';
        EXPECT_EQ(state, live.Int("select St from tbSMBrief where SID=7"));
        EXPECT_EQ(state, live.Int("select State from tbSubSysDetail where SID=7 and Type=1286"));
        // The text is SID, the live row, then three empty columns. Ordering by DID puts the row of
        // this round last.
        EXPECT_EQ(std::string("7 ") + c.row + "   ",
                  Joined("select SID,State,SnapID,SF6,O2,O3,ST,Type,Port,Addr from tbEnvirSF6 "
                         "where State>=0 order by DID",
                         second));
    }
    // Each round adds one history row, failed polls included.
    EXPECT_EQ(static_cast<int>(sizeof cases / sizeof cases[0]),
              second.Int("select count(*) from tbEnvirSF6 where DateUpd is not null"));
}

TEST_F(EnvirSF6Test, DataUpdWithoutLiveDatabaseOnlyWritesHistory) {
    CSMEnvirSF6 lone;
    lone.DoItem(&item, 0);
    int none[1] = {0};
    EXPECT_EQ(1, lone.DataUpd(0, none, nullptr, -1, &second));
    EXPECT_EQ(1, second.Int("select count(*) from tbEnvirSF6 where SID=7 and State=0"));
    TestDb noTable;
    EXPECT_EQ(0, lone.DataUpd(0, none, nullptr, 9, &noTable));
    // The opposite case: with a live database and no history database the update succeeds, and the
    // count below stays at the single row written by lone.
    EXPECT_EQ(1, m.DataUpd(0, none, nullptr, 7, nullptr));
    EXPECT_EQ(1, second.Int("select count(*) from tbEnvirSF6 where State>=0"));
}

TEST_F(EnvirSF6Test, VarEvalNames) {
    // FF FF FF FE must come out as -2, so these 32-bit values are signed. Status 01 02 is 1 * 256
    // + 2 = 258.
    ser.Reply(ValuesReply("00 00 04 D2 00 00 00 D1 FF FF FF FE")).Reply(StatusReply("01 02"));
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // The text is the stored number without the scaling of the brief. The status answers to .St
    // here, and .ST is refused because case counts.
    ExpectVarEval({{".SF6", "1234"}, {".O2", "209"}, {".O3", "-2"}, {".St", "258"}},
                  {".ST", "SF6", ".Tem", ""});
}

}  // namespace
