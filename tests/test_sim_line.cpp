// The simulator's field line on a clock of its own (no thread, no
// terminal): devices answer independently, each on its own schedule, one
// device's replies follow one another, and replies of two devices that
// overlap on the line collide.  The bus on a real terminal is in
// test_sim_protocols.cpp (SimSharedBus).
#include "bench/Bench.h"
#include "sim/SimLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using bench::HexOf;
using qxsim::SimLine;
using std::chrono::microseconds;

const SimLine::Clock::time_point T0 = SimLine::Clock::time_point() + std::chrono::hours(1);
const int A = 1, B = 2;  // two devices

struct Tx {
    const int* owner;
    std::vector<uint8_t> bytes;
    double startMs;  // from T0
    double charMs;   // one character (0: a line without character times)
    double pauseMs;  // a Slow fault's pause between the bytes
};

struct LineCase {
    const char* name;
    std::vector<Tx> txs;   // in the order they are scheduled
    const char* wire;      // what the line carries, by 200 ms
    const char* collided;  // per finished transmission, in the order they finish: 'x' collided
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

microseconds Us(double ms) {
    return microseconds(static_cast<long long>(ms * 1000));
}

class SimLineSchedule : public ::testing::TestWithParam<LineCase> {};

TEST_P(SimLineSchedule, CarriesTheRepliesAsARealLineWould) {
    const LineCase& c = GetParam();
    SimLine line;
    for (const Tx& t : c.txs)
        line.Add(t.owner, *t.owner, t.bytes, T0 + Us(t.startMs), Us(t.charMs), Us(t.pauseMs));
    std::vector<SimLine::Done> done;
    EXPECT_EQ(HexOf(line.TakeDue(T0 + Us(200), &done)), c.wire);
    std::string collided;
    for (const SimLine::Done& d : done) collided += d.collided ? 'x' : '-';
    EXPECT_EQ(collided, c.collided);
    EXPECT_FALSE(line.Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimLineSchedule,
    ::testing::Values(
        // B is scheduled first but starts later: the line carries them in
        // the order of their times, whole
        LineCase{"ApartInTheirOrder",
                 {{&B, {0x21, 0x22}, 10, 1, 0}, {&A, {0x11, 0x12, 0x13}, 0, 1, 0}},
                 "11 12 13 21 22",
                 "--"},
        // one device's second reply waits for its first
        LineCase{"OneDeviceInTurn",
                 {{&A, {0x01, 0x02, 0x03}, 0, 1, 0}, {&A, {0x04, 0x05}, 0.5, 1, 0}},
                 "01 02 03 04 05",
                 "--"},
        // B starts 1.5 characters after A: its first two bytes fall on A's
        // second and third, which carry a 0 bit of either (F2 & 3C, FF & 3C
        // & 0F) and add no characters; its third comes after A, clean
        LineCase{"OverlappingCollideOnTheFirstOnesFrame",
                 {{&A, {0xF1, 0xF2, 0xFF}, 0, 1, 0}, {&B, {0x3C, 0x0F, 0x55}, 1.5, 1, 0}},
                 "F1 30 0C 55",
                 "xx"},
        // B sends a byte every 61 ms; A's reply fits between two of them
        LineCase{"ASlowDevicesPausesLeaveTheLineToOthers",
                 {{&B, {0x21, 0x22, 0x23}, 0, 1, 60}, {&A, {0x11, 0x12, 0x13}, 10, 1, 0}},
                 "21 11 12 13 22 23",
                 "--"},
        // an unpaced bus or TCP: nothing overlaps
        LineCase{"WithoutCharacterTimesNothingOverlaps",
                 {{&A, {0x11, 0x12}, 0, 0, 0}, {&B, {0x21, 0x22}, 0, 0, 0}},
                 "11 12 21 22",
                 "--"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST(SimLineTiming, BytesAreDueWhenTheirLastBitIsInAndClearDropsTheRest) {
    SimLine line;
    line.Add(&A, 1, {0x11, 0x12}, T0, Us(1), Us(0));
    line.Add(&B, 2, {0x21}, T0 + Us(50), Us(1), Us(0));
    EXPECT_EQ(line.NextDue(), T0 + Us(1));
    std::vector<SimLine::Done> done;
    EXPECT_EQ(HexOf(line.TakeDue(T0 + Us(1.5), &done)), "11");
    EXPECT_TRUE(done.empty());
    EXPECT_EQ(line.NextDue(), T0 + Us(2));
    EXPECT_EQ(line.Clear(), 2u);
    EXPECT_TRUE(line.TakeDue(T0 + Us(100), &done).empty());
    EXPECT_EQ(line.NextDue(), SimLine::Clock::time_point::max());
}

}  // namespace
