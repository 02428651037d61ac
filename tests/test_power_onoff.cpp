// Breaker state monitor: the one request and its reply checks, the stored
// rows and brief, the history kept for alarms and thinned to one row an
// hour otherwise, trimmed to the newest 1000 rows; on real SQLite.
#include <gtest/gtest.h>

#include "bench/ModuleTest.h"
#include "modules/power/SMOnOff.h"

using namespace bench;

namespace {

struct OnOffTest : ModuleTest<CSMOnOff> {
    OnOffTest() : ModuleTest(7, 0x0201, 1) {}
    std::vector<int> States() {
        std::vector<int> v;
        for (int i = 1; i <= 6; ++i) v.push_back(m.DataVal(i));
        return v;
    }
    int Store(int flags, bool fault = false) {
        int alarms[1] = {0};
        return m.DataUpd(flags, fault ? nullptr : alarms, nullptr, 7, &second);
    }
    int HistoryRows() { return second.Int("select count(*) from tbOnoff where SID=7"); }
    // Makes every history row of the device `minutes` older.
    void Age(int minutes) {
        second.Exec(("update tbOnoff set DateUpd=datetime(DateUpd,'-" + std::to_string(minutes) +
                     " minutes') where SID=7")
                        .c_str());
    }
};

// 01 04 06 <six state bytes> CRC: one byte per breaker.
const char kOpen2And6[] = "01 04 06 00 01 00 00 00 01 9C 93";

TEST_F(OnOffTest, ReadsSixStateBytesAtOnceWithoutPurge) {
    ASSERT_EQ(1, Poll({Hex(kOpen2And6)}, 500));
    EXPECT_EQ((EventLog{"write 01 04 00 00 00 06 70 08", "read 11"}), events);
    EXPECT_EQ((std::vector<int>{0, 1, 0, 0, 0, 1}), States());
    EXPECT_EQ(-1, m.DataVal(0));
    EXPECT_EQ(-1, m.DataVal(7));
    EXPECT_STREQ("QX-PD220-6", m.GetNote());
}

TEST_F(OnOffTest, StateBytesAreSigned) {
    ASSERT_EQ(1, Poll({Hex("01 04 06 01 02 03 04 FF 00 18 F7")}));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, -1, 0}), States());
}

TEST_F(OnOffTest, BadRepliesFailAndKeepTheStates) {
    ASSERT_EQ(1, Poll({Hex(kOpen2And6)}));
    const char* bad[] = {
        "01 04 02 00 01 78 F0",              // a valid CRC but fewer than 11 bytes
        "01",                                // one byte
        "01 04 06 00 01 00 00 00 01 9C 92",  // bad CRC
        "02 04 06 00 01 00 00 00 01 88 63",  // another unit
        "01 84 02 C2 C1",                    // exception
        "",                                  // silence
    };
    for (const char* b : bad) {
        SCOPED_TRACE(b);
        EXPECT_EQ(0, Poll({Hex(b)}));
        EXPECT_EQ((std::vector<int>{0, 1, 0, 0, 0, 1}), States());
    }
    ser.open = false;
    EXPECT_EQ(0, Poll({Hex(kOpen2And6)}));
    EXPECT_TRUE(ser.writes.empty());
}

TEST_F(OnOffTest, StoresTheStatesAndABriefOfEveryBreaker) {
    ASSERT_EQ(1, Poll({Hex(kOpen2And6)}));
    ASSERT_EQ(1, Store(0));
    EXPECT_EQ("正常,断开,正常,正常,正常,断开", Brief());
    EXPECT_EQ("0", DetailState());
    EXPECT_EQ(Row({"0", "0", "1", "0", "0", "0", "1"}),
              LiveRow("select State,sd1,sd2,sd3,sd4,sd5,sd6 from tbOnoff where SID=7"));
    EXPECT_EQ("", live.Text("select St from tbSMBrief where SID=7")) << "the brief leaves St";
    ASSERT_EQ(1, Store(0, true));
    EXPECT_EQ("故障,故障,故障,故障,故障,故障", Brief());
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 0, 0}), States());
    EXPECT_EQ(Row({"2", "0", "0"}), LiveRow("select State,sd2,sd6 from tbOnoff where SID=7"));
    EXPECT_EQ("2", DetailState());
}

TEST_F(OnOffTest, TextVariables) {
    ASSERT_EQ(1, Poll({Hex(kOpen2And6)}));
    ExpectVarEval({{".sd1", "闭合"}, {".sd2", "断开"}, {".sd3", "闭合"}, {".sd6", "断开"}},
                  {".sd0", ".sd7", ".SD1", "sd1", ".sd1 "});
    char buf[16] = ".sd3";
    EXPECT_EQ(4, m.VarEval(buf));
}

TEST_F(OnOffTest, HasNoControls) {
    int arg = 1;
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 128, &arg, 4));
    EXPECT_EQ(1, m.DoFunc(128, &arg, 4));
    EXPECT_EQ(1, m.DoFunc(nullptr, 1, 0, nullptr, 0));
    EXPECT_TRUE(ser.writes.empty());
}

// Normal and fault rows: the first one, then one whenever the newest is
// more than an hour old.
TEST_F(OnOffTest, NormalHistoryIsThinnedToOneRowAnHour) {
    ASSERT_EQ(1, Store(0));
    EXPECT_EQ(1, HistoryRows()) << "the device's first row";
    ASSERT_EQ(1, Store(0));
    ASSERT_EQ(1, Store(0, true));
    EXPECT_EQ(1, HistoryRows()) << "within the hour";
    Age(59);
    ASSERT_EQ(1, Store(0));
    EXPECT_EQ(1, HistoryRows());
    Age(2);
    ASSERT_EQ(1, Store(0, true));
    EXPECT_EQ(2, HistoryRows()) << "the newest row is 61 minutes old";
    EXPECT_EQ("2", second.Text("select State from tbOnoff where SID=7 order by DID desc limit 1"));
    // Another device's rows do not count for this one.
    second.Exec(
        "insert into tbOnoff(SID,DateUpd,State) values(8,datetime('now','localtime','+1 hour'),0)");
    Age(120);
    ASSERT_EQ(1, Store(0));
    EXPECT_EQ(3, HistoryRows());
}

TEST_F(OnOffTest, AlarmRowsAreWrittenOnEveryPoll) {
    ASSERT_EQ(1, Store(0));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(1, Store(1));
    EXPECT_EQ(4, HistoryRows());
    EXPECT_EQ(3, second.Int("select count(*) from tbOnoff where SID=7 and State=1"));
    EXPECT_EQ("1", DetailState());
}

// Only alarm rows outside the newest 1000 of the whole table go.
TEST_F(OnOffTest, OldAlarmRowsGoOnceAThousandNewerRowsExist) {
    second.Exec(
        "insert into tbOnoff(SID,DateUpd,State) values(7,'2001-01-01 00:00:00',1),"
        "(7,'2001-01-01 00:00:01',1),(7,'2001-01-01 00:00:02',0),(7,'2001-01-01 00:00:03',2)");
    ASSERT_EQ(1, Store(1));
    EXPECT_EQ(5, HistoryRows()) << "fewer than 1000 rows: nothing goes";
    second.Exec("begin");
    for (int i = 0; i < 1000; ++i)
        second.Exec("insert into tbOnoff(SID,DateUpd,State) values(9,'2099-01-01 00:00:00',1)");
    second.Exec("commit");
    ASSERT_EQ(1, Store(1));
    // The two old alarm rows and the one of the last poll went; the old normal
    // and fault rows stay; the new alarm row is there.
    EXPECT_EQ(Row({"0", "2", "1"}), [&] {
        Row r;
        for (const Row& x : second.Rows("select State from tbOnoff where SID=7 order by DateUpd"))
            r.push_back(x[0]);
        return r;
    }());
    EXPECT_EQ(1000, second.Int("select count(*) from tbOnoff where SID=9"));
}

TEST_F(OnOffTest, HistoryAloneIsStoredWithoutALiveDatabase) {
    CSMOnOff fresh;
    fresh.DoItem(&item, 0);
    int alarms[1] = {0};
    ASSERT_EQ(1, fresh.DataUpd(0, alarms, nullptr, -1, &second));
    EXPECT_EQ(1, HistoryRows());
    EXPECT_EQ("-1", live.Text("select State from tbOnoff where SID=7"));
    second.Exec("drop table tbOnoff");
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 7, &second));
}

}  // namespace
