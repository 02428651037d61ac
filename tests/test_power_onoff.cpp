// Breaker state monitor: the one request and its reply checks, the stored
// rows and brief, the history kept for alarms and thinned to one row an
// hour otherwise, trimmed to the newest 1000 rows, at a cost that does not
// grow with the history; on real SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/ModuleTest.h"
#include "hostkit/HostSchema.h"
#include "modules/power/SMOnOff.h"
#if __has_include("host/HostStore.h")
#include "host/HostStore.h"
#define QXSM_HAVE_HOST 1
#endif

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

// Whether one store writes a history row, from the rows already there: a
// device's rows as (SID, DateUpd) with the age in minutes (-1: no date).
struct HistoryRow {
    int sid;
    int minutes;
};
struct DecisionCase {
    const char* name;
    std::vector<HistoryRow> rows;
    int flags;
    bool fault;
    bool stored;
};

TEST_F(OnOffTest, HistoryRowDecision) {
    const DecisionCase cases[] = {
        {"no row yet", {}, 0, false, true},
        {"only another device's rows", {{8, 0}}, 0, false, true},
        {"newest row 30 minutes old", {{7, 30}}, 0, false, false},
        {"newest row 61 minutes old", {{7, 61}}, 0, false, true},
        {"newest row 61 minutes old, failed poll", {{7, 61}}, 0, true, true},
        {"newest row 30 minutes old, failed poll", {{7, 30}}, 0, true, false},
        {"an old row beside a newer one", {{7, 180}, {7, 30}}, 0, false, false},
        {"the newest row written first", {{7, 30}, {7, 180}}, 0, false, false},
        {"another device's newer row", {{7, 61}, {8, 0}}, 0, false, true},
        {"another device's older row", {{7, 30}, {8, 120}}, 0, false, false},
        // Rows without a date say nothing of their age: the newest dated row
        // decides, and a device with undated rows alone gets no normal row.
        {"an undated row beside one 61 minutes old", {{7, -1}, {7, 61}}, 0, false, true},
        {"an undated row beside one 30 minutes old", {{7, 30}, {7, -1}}, 0, false, false},
        {"undated rows only", {{7, -1}, {7, -1}}, 0, false, false},
        {"alarm, a row just written", {{7, 0}}, 1, false, true},
        {"alarm, no row yet", {}, 1, false, true},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        second.Exec("delete from tbOnoff");
        for (const HistoryRow& r : c.rows) {
            const std::string when = r.minutes < 0 ? "NULL"
                                                   : "datetime('now','localtime','-" +
                                                         std::to_string(r.minutes) + " minutes')";
            second.Exec(("insert into tbOnoff(SID,DateUpd,State) values(" + std::to_string(r.sid) +
                         "," + when + ",0)")
                            .c_str());
        }
        const int before = HistoryRows();
        ASSERT_EQ(1, Store(c.flags, c.fault));
        EXPECT_EQ(before + (c.stored ? 1 : 0), HistoryRows());
    }
}

// A store asks the history two questions (has the device a row, is its
// newest one over an hour old) and trims the alarm rows.  The history of a
// device grows by a row an hour for years: with the reference host's
// indexes, what SQLite does for one store must not grow with it.  SQLite's
// virtual-machine steps on the history database are counted for a store
// that writes a row (newest row 70 minutes old), one that writes none (the
// row just written) and one in alarm, at 2,000 and at 20,000 rows of the
// device.
TEST_F(OnOffTest, StoreCostDoesNotGrowWithTheHistory) {
#ifndef QXSM_HAVE_HOST
    GTEST_SKIP() << "built without the reference host, whose indexes this measures";
#else
    struct Steps {
        static int Count(void* n) {
            ++*static_cast<long*>(n);
            return 0;
        }
    };
    auto stepsOf = [&](int flags) {
        long n = 0;
        sqlite3_progress_handler(second.Handle(), 1, &Steps::Count, &n);
        EXPECT_EQ(1, Store(flags));
        sqlite3_progress_handler(second.Handle(), 0, nullptr, nullptr);
        return n;
    };
    for (bool sidIndex : {false, true}) {
        SCOPED_TRACE(sidIndex ? "host indexes and the SID index" : "host indexes");
        second.Exec("drop table tbOnoff");
        ASSERT_EQ(1, m.ChkDb(&item));
        ASSERT_EQ(0, qxhost::CreateHistoryIndexes(&second, "tbOnoff"));
        if (sidIndex) {
            ASSERT_EQ(0, CreateDataTableIndexes(&second, "tbOnoff"));
        }
        long steps[2][3];
        const int sizes[2] = {2000, 20000};
        int have = 0;
        for (int k = 0; k < 2; ++k) {
            const int size = sizes[k];
            // One row an hour back from 70 minutes ago; the newest stay.
            ASSERT_EQ(
                0, second.Exec(("with recursive n(i) as (select " + std::to_string(have) +
                                " union all select i+1 from n where i<" + std::to_string(size - 1) +
                                ") insert into tbOnoff(SID,DateUpd,State) select 7,"
                                "datetime('now','localtime','-'||(70+i*60)||' minutes'),0 "
                                "from n")
                                   .c_str()));
            have = size;
            const int last = second.Int("select max(DID) from tbOnoff");
            steps[k][0] = stepsOf(0);
            steps[k][1] = stepsOf(0);
            steps[k][2] = stepsOf(1);
            EXPECT_EQ(size + 2, HistoryRows()) << "a row written, none, an alarm row";
            second.Exec(("delete from tbOnoff where DID>" + std::to_string(last)).c_str());
        }
        const char* what[] = {"a normal row written", "no row written", "an alarm row written"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_LE(steps[1][i], steps[0][i] + steps[0][i] / 4)
                << what[i] << ": " << steps[0][i] << " steps at 2,000 rows, " << steps[1][i]
                << " at 20,000";
        }
    }
#endif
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
