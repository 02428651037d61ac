// The EAST UPS beyond its transcripts: the countdown of battery capacity and
// time over many calls and where it starts over, ratings that would
// overflow, and the brief of alarm texts alone.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "bench/ModuleTest.h"
#include "modules/ups/SMUpsEast.h"

using namespace bench;

namespace {

const char kStatus[] = "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000001\r";

struct UpsEastTest : ModuleTest<CSMUpsEast> {
    UpsEastTest() : ModuleTest(7, 0x0306, 1) {}
    // A poll whose G1 answer gives capacity and time (in tenths).
    int PollBattery(const std::string& pbatt, const std::string& mbatt) {
        return Poll({B(kStatus), B("!005 " + pbatt + " " + mbatt + " 120 0 0 0 50.0\r")});
    }
};

// Every call counts down, answered or not, with or without a channel.
TEST_F(UpsEastTest, CapacityAndTimeCountDownAndStartOver) {
    EXPECT_EQ(1000, m.DataVal(20));
    EXPECT_EQ(120, m.DataVal(21));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
    EXPECT_EQ(950, m.DataVal(20));
    EXPECT_EQ(90, m.DataVal(21));

    const struct {
        const char* pbatt;  // as G1 gives it, in the unit's units
        const char* mbatt;
        int nextP, nextM;  // after the next call without an answer
    } cases[] = {
        {"20.0", "2.2", 1000, 120},  // 195 and 19: start over
        {"20.5", "2.3", 200, 20},    // 200 and 20 are still counted
        {"19.9", "1.9", 1000, 120},
        {"100", "12", 995, 117},
        {"-214748364.8", "-214748364.8", 1000, 120},  // no overflow below the range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pbatt);
        ASSERT_EQ(1, PollBattery(c.pbatt, c.mbatt));
        ser.open = false;
        EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
        ser.open = true;
        EXPECT_EQ(c.nextP, m.DataVal(20));
        EXPECT_EQ(c.nextM, m.DataVal(21));
    }
}

// E(1) x E(2) / 1000 in a wider type, held within the int range.
TEST_F(UpsEastTest, RatingProductsDoNotOverflow) {
    ASSERT_EQ(1, Poll({B(kStatus), Bytes(), Bytes(), B("#99999999 99999999 024.0 50.0\r")}));
    EXPECT_EQ(INT_MAX, m.DataVal(24));
    EXPECT_EQ(999999990, m.DataVal(22));
    EXPECT_EQ(1, m.DataVal(35));
}

// The brief holds the alarm texts alone (GetAlmDetail's, five at most), the
// state goes with it; without a live database nothing is written there.
TEST_F(UpsEastTest, BriefOfAlarmTextsWithTheState) {
    ASSERT_EQ(1, Poll({B(kStatus)}));
    int alarms[2] = {0, 0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("", Brief());
    EXPECT_EQ(0, live.Int("select St from tbSMBrief where SID=7"));
    alarms[0] = 1 << 18;  // point 19
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("告警:电池电压", Brief()) << Utf8(Brief());
    EXPECT_EQ("0", DetailState()) << "the alarm bits do not raise the state";
    live.Exec("update tbSMDef set Note='O''Brien' where Fld=19");
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("告警:O'Brien", Brief()) << Utf8(Brief());
    alarms[0] = 0x404F9;  // points 1, 4-8, 11 and 19: five texts, then "..."
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("告警:输入电压 输入频率 输出电压 输出电流 输出频率...", Brief()) << Utf8(Brief());
}

}  // namespace
