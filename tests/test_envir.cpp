// Temperature/humidity sensor: requests byte for byte, reply checks, the
// stored rows and briefs, history and text values.
#include <gtest/gtest.h>

#include "bench/ModuleTest.h"
#include "modules/env/SMEnvir.h"

using namespace bench;

namespace {

// Subsystem 7 of type 0x0501 (1281), the SID and Type the row checks below look up. A test queues
// replies on ser, polls with DataGet, then reads values back through DataVal or stores them with
// DataUpd.
struct EnvirTest : ModuleTest<CSMEnvir> {
    EnvirTest() : ModuleTest(7, 0x0501, 1) {}
    // Inside the struct this method hides the type of the same name, so the return type has to be
    // qualified.
    bench::Row Row(const char* sql) { return LiveRow(sql); }
};

// reply of unit 1: humidity 540 (0x021C), temperature 253 (0x00FD)
const char kReplyHumTem[] = "01 03 04 02 1C 00 FD FB CC";

TEST_F(EnvirTest, PollsOptionZeroAndDecodesHumidityFirst) {
    ser.Reply(kReplyHumTem);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // The 9 bytes read are address, function, byte count, two 2-byte registers and the CRC. The
    // 100 ms sleep comes from passing a wait of 0.
    EXPECT_EQ((EventLog{"purge", "write 01 03 00 00 00 02 C4 0B", "sleep 100", "read 9"}), events);
    EXPECT_EQ(253, m.DataVal(1));
    EXPECT_EQ(540, m.DataVal(2));
    // Points are numbered from 1, and an index outside 1..2 gives -1.
    EXPECT_EQ(-1, m.DataVal(3));
    EXPECT_EQ(-1, m.DataVal(0));
    // The raw block is in point order, not wire order: temperature 00 FD comes first although the
    // reply carried humidity first.
    EXPECT_EQ("00 FD 02 1C", HexOf(m.Data(), 4));
    char buf[32] = ".Tem";
    EXPECT_EQ(4, m.VarEval(buf));
    EXPECT_STREQ("25.3", buf);
}

struct LayoutCase {
    int option;
    const char* request;
    // True when the first register of the reply holds humidity, the second temperature.
    bool humFirst;
};

// Options 1 and 3 use function 4 and the others function 3; option 4 starts at register 1. Option
// 9 is polled and decoded like option 2.
TEST_F(EnvirTest, OptionSelectsFunctionStartAndRegisterOrder) {
    const LayoutCase cases[] = {
        {0, "01 03 00 00 00 02 C4 0B", true},  {1, "01 04 00 00 00 02 71 CB", false},
        {2, "01 03 00 00 00 02 C4 0B", false}, {3, "01 04 00 00 00 02 71 CB", true},
        {4, "01 03 00 01 00 02 95 CB", false}, {9, "01 03 00 00 00 02 C4 0B", false},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.option);
        item.nOption = c.option;
        // Character 4 of the request text is the low digit of the function byte, so the reply
        // answers the function asked for; a mismatch would fail the poll.
        ser.Reply(ModbusReply(1, c.request[4] == '4' ? 4 : 3, {111, 222}));
        ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
        EXPECT_EQ(c.request, HexOf(ser.LastWrite()));
        EXPECT_EQ(c.humFirst ? 222 : 111, m.DataVal(1));
        EXPECT_EQ(c.humFirst ? 111 : 222, m.DataVal(2));
    }
}

// A wait below 5 is not raised to 5 but replaced by 100: 4 sleeps 100 ms, while 5 sleeps 5 ms.
TEST_F(EnvirTest, ReplyWaitHasAFloorOfFiveMilliseconds) {
    const std::pair<int, unsigned> cases[] = {{0, 100}, {4, 100}, {5, 5}, {250, 250}};
    for (auto c : cases) {
        waits.waits.clear();
        ser.Reply(kReplyHumTem);
        ASSERT_EQ(1, m.DataGet(&ser, 1, c.first));
        // The braces build a one-element vector, so a second sleep in the poll would fail here
        // too.
        EXPECT_EQ(std::vector<unsigned>{c.second}, waits.waits) << "wait " << c.first;
    }
}

TEST_F(EnvirTest, BadRepliesFailAndKeepTheLastGoodValues) {
    ser.Reply(kReplyHumTem);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    const char* bad[] = {
        "01 03 04 02 1C 00 FD FB",     // 8 bytes
        "01 03 04 02 1C 00 FD FB CD",  // CRC wrong
        "",                            // silence
        "02 03 04 02 1C 00 FD",        // another unit (CRC appended below)
        "01 03 06 02 1C 00 FD",        // byte count points beyond the reply
        "01 83 02",                    // exception
        "01 04 04 02 1C 00 FD",        // the answer to another function
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        SCOPED_TRACE(bad[i]);
        Bytes b = Hex(bad[i]);
        // The first three entries go out as written, since their length, CRC or silence is the
        // fault. The rest get a valid CRC, so that the header check has to reject them and not the
        // CRC check.
        if (i >= 3) b = WithCrc(b);
        ser.Reply(b);
        EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
        EXPECT_EQ(253, m.DataVal(1));
        EXPECT_EQ(540, m.DataVal(2));
    }
}

TEST_F(EnvirTest, ChannelProblemsFailBeforeAnyRead) {
    EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
    ser.open = false;
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_TRUE(ser.writes.empty());
    ser.open = true;
    // The queued reply is a good one, so the incomplete write alone must fail the poll, and it
    // must do so before reading.
    ser.shortWrites = 1;
    ser.Reply(kReplyHumTem);
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_EQ(0, ser.reads);
}

TEST_F(EnvirTest, RegistersTypeAndDefinitionsOnceAndAfreshWhenForced) {
    m.RegDb(&live, 0);
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType where Type=1280"));
    EXPECT_EQ("温湿度 QX-TH485", live.Text("select Name from tbSMType where Type=1280"));
    auto defs = live.Rows(
        "select Fld,Var,Note,Scale,Rule,Low,High from tbSMDef where Type=1280 "
        "order by Fld");
    // Stops the test here if a definition is missing, because the next lines index both rows. Fld
    // matches the DataVal index: 1 is temperature, 2 is humidity.
    ASSERT_EQ(2u, defs.size());
    EXPECT_EQ((std::vector<std::string>{"1", "Tem", "温度值", "10", "6", "300", "380"}), defs[0]);
    EXPECT_EQ((std::vector<std::string>{"2", "Hum", "湿度值", "10", "6", "350", "780"}), defs[1]);
}

TEST_F(EnvirTest, DataUpdStoresStatePointStatesBriefAndHistory) {
    ser.Reply(kReplyHumTem);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // Bit 0 belongs to point 1 and bit 1 to point 2, so the value 2 alarms humidity alone: iTem 0,
    // iHum 1, and State becomes 1.
    int alarms[1] = {2};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ((std::vector<std::string>{"1", "0", "253", "540", "0", "1"}),
              Row("select State,SnapID,Tem,Hum,iTem,iHum from tbEnvir where SID=7"));
    EXPECT_EQ("温度:25.3 (正常),湿度:54.0 (告警)",
              live.Text("select Brief from tbSMBrief where SID=7"))
        << Utf8(live.Text("select Brief from tbSMBrief where SID=7"));
    EXPECT_EQ(1, live.Int("select St from tbSMBrief where SID=7"));
    EXPECT_EQ(1, live.Int("select State from tbSubSysDetail where SID=7 and Type=1281"));
    // The history row repeats the live values; Type, Port and Addr are left empty.
    EXPECT_EQ((std::vector<std::string>{"7", "1", "0", "253", "540", "0", "1", "", "", ""}),
              second.Rows("select SID,State,SnapID,Tem,Hum,iTem,iHum,Type,Port,Addr from tbEnvir "
                          "where State>=0")[0]);
    EXPECT_FALSE(second.Text("select DateUpd from tbEnvir where State>=0").empty());
}

// A null alarm array marks a failed poll: State and both point states are 2 and the values are
// stored as 0. The module still keeps its last poll, as the case after it stores 253 and 540
// again. Flag 1 forces State 1 without touching the point states.
TEST_F(EnvirTest, DataUpdStateRules) {
    ser.Reply(kReplyHumTem);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    int none[1] = {0};
    struct Case {
        int flags;
        int* alarms;
        const char* row;  // State,Tem,Hum,iTem,iHum
        const char* brief;
    } cases[] = {
        {0, none, "0 253 540 0 0", "温度:25.3 (正常),湿度:54.0 (正常)"},
        {1, none, "1 253 540 0 0", "温度:25.3 (正常),湿度:54.0 (正常)"},   // forced alarm
        {0, nullptr, "2 0 0 2 2", "温度:0.0 (故障),湿度:0.0 (故障)"},      // failed poll
        {16, none, "0 253 540 0 0", "温度:25.3 (正常),湿度:54.0 (正常)"},  // no snapshots here
    };
    for (const Case& c : cases) {
        ASSERT_EQ(1, m.DataUpd(c.flags, c.alarms, nullptr, -1, nullptr));
        // SnapID is selected last so that the first five columns line up with the row text; it
        // stays 0 even with flag 16.
        auto r = Row("select State,Tem,Hum,iTem,iHum,SnapID from tbEnvir where SID=7");
        EXPECT_EQ(c.row, r[0] + " " + r[1] + " " + r[2] + " " + r[3] + " " + r[4])
            << "flags " << c.flags;
        EXPECT_EQ("0", r[5]);
        EXPECT_EQ(c.brief, live.Text("select Brief from tbSMBrief where SID=7"));
    }
}

// This module gets a device but no live database, and it never polls. The history insert must work
// by itself, and the result must turn 0 when the table does not exist.
TEST_F(EnvirTest, DataUpdWithHistoryOnlyStillInsertsAndReportsStatementFailure) {
    CSMEnvir lone;
    lone.DoItem(&item, 0);
    int none[1] = {0};
    TestDb hist;
    hist.Exec(
        "create table tbEnvir(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,"
        "Port INTEGER,Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,"
        "Tem INTEGER,Hum INTEGER,iTem INTEGER,iHum INTEGER)");
    EXPECT_EQ(1, lone.DataUpd(0, none, nullptr, -1, &hist));
    EXPECT_EQ(1, hist.Int("select count(*) from tbEnvir where SID=7"));
    TestDb noTable;
    EXPECT_EQ(0, lone.DataUpd(0, none, nullptr, -1, &noTable));
}

TEST_F(EnvirTest, VarEvalNames) {
    // Option 2 puts temperature first, so 65535 lands in Tem. Read as signed it would come out as
    // -0.1.
    item.nOption = 2;
    ser.Reply(ModbusReply(1, 3, {65535, 5}));  // unsigned: 6553.5 degrees
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    // The first list pairs names with their scaled text; the second holds names that must be
    // refused: unknown, without the dot, in the wrong case, or empty.
    ExpectVarEval({{".温度", "6553.5"}, {".Tem", "6553.5"}, {".湿度", "0.5"}, {".Hum", "0.5"}},
                  {".Pressure", "Tem", ".tem", ""});
}

}  // namespace
