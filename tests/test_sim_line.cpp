// The simulator's field line: devices answer independently, each on its own
// schedule, and replies that overlap on the line collide.  First the line
// itself on a clock of its own (no thread, no terminal), then a bus on a
// real pseudo-terminal with a late, a slow and two colliding devices.
#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "sim/ModbusSlave.h"
#include "sim/SimBus.h"
#include "sim/SimLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using bench::Frame;
using bench::HexOf;
using bench::ReadRequest;
using qxsim::SimLine;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const SimLine::Clock::time_point T0 = SimLine::Clock::time_point() + std::chrono::hours(1);
const microseconds C(1000);  // one character: 1 ms
const int A = 1, B = 2;      // two devices

// Everything the line carries by T0 + `ms`, and what finished.
struct Taken {
    Bytes wire;
    std::vector<SimLine::Done> done;
};
Taken TakeUntil(SimLine& line, double ms) {
    Taken t;
    t.wire = line.TakeDue(T0 + microseconds(static_cast<long long>(ms * 1000)), &t.done);
    return t;
}

TEST(SimLineSchedule, RepliesThatDoNotOverlapGoOutWholeInTheirOrder) {
    SimLine line;
    line.Add(&B, 2, {0x21, 0x22}, T0 + milliseconds(10), C, microseconds(0));
    line.Add(&A, 1, {0x11, 0x12, 0x13}, T0, C, microseconds(0));
    EXPECT_EQ(line.NextDue(), T0 + C) << "the first byte is due when its last bit is in";
    EXPECT_EQ(HexOf(TakeUntil(line, 2.5).wire), "11 12");
    Taken t = TakeUntil(line, 20);
    EXPECT_EQ(HexOf(t.wire), "13 21 22");
    ASSERT_EQ(t.done.size(), 2u);
    EXPECT_EQ(t.done[0].unit, 1);
    EXPECT_FALSE(t.done[0].collided);
    EXPECT_FALSE(t.done[1].collided);
    EXPECT_FALSE(line.Busy());
}

TEST(SimLineSchedule, OneDevicesRepliesFollowOneAnother) {
    SimLine line;
    line.Add(&A, 1, {0x01, 0x02, 0x03}, T0, C, microseconds(0));
    line.Add(&A, 1, {0x04, 0x05}, T0 + microseconds(500), C, microseconds(0));
    Taken t = TakeUntil(line, 10);
    EXPECT_EQ(HexOf(t.wire), "01 02 03 04 05");
    ASSERT_EQ(t.done.size(), 2u);
    EXPECT_FALSE(t.done[1].collided) << "the second waited for the first";
}

TEST(SimLineSchedule, OverlappingRepliesCollideOnTheFirstOnesFrame) {
    SimLine line;
    // A from T0, B from 1.5 characters later: B's first two bytes fall on
    // A's second and third; its third byte comes after A.
    line.Add(&A, 1, {0xF1, 0xF2, 0xFF}, T0, C, microseconds(0));
    line.Add(&B, 2, {0x3C, 0x0F, 0x55}, T0 + microseconds(1500), C, microseconds(0));
    Taken t = TakeUntil(line, 10);
    // A's bytes with every byte of B on the wire at the same time (a 0 bit
    // wins: F2 & 3C, FF & 3C & 0F); B's bytes under A add no characters, its
    // last one is clean
    EXPECT_EQ(HexOf(t.wire), "F1 30 0C 55");
    ASSERT_EQ(t.done.size(), 2u);
    EXPECT_TRUE(t.done[0].collided);
    EXPECT_TRUE(t.done[1].collided);
    EXPECT_EQ(HexOf(t.done[1].wire), "55");
}

TEST(SimLineSchedule, ASlowDevicesPausesLeaveTheLineToOthers) {
    SimLine line;
    // B sends a byte every 60 ms; A's reply fits between two of them
    line.Add(&B, 2, {0x21, 0x22, 0x23}, T0, C, milliseconds(60));
    line.Add(&A, 1, {0x11, 0x12, 0x13}, T0 + milliseconds(10), C, microseconds(0));
    Taken t = TakeUntil(line, 200);
    EXPECT_EQ(HexOf(t.wire), "21 11 12 13 22 23");
    ASSERT_EQ(t.done.size(), 2u);
    EXPECT_FALSE(t.done[0].collided);
    EXPECT_FALSE(t.done[1].collided);
}

TEST(SimLineSchedule, WithoutCharacterTimesNothingOverlaps) {
    SimLine line;
    line.Add(&A, 1, {0x11, 0x12}, T0, microseconds(0), microseconds(0));
    line.Add(&B, 2, {0x21, 0x22}, T0, microseconds(0), microseconds(0));
    EXPECT_EQ(HexOf(TakeUntil(line, 0).wire), "11 12 21 22");
}

TEST(SimLineSchedule, ClearDropsWhatIsStillToGo) {
    SimLine line;
    line.Add(&A, 1, {0x11, 0x12}, T0, C, microseconds(0));
    line.Add(&B, 2, {0x21}, T0 + milliseconds(50), C, microseconds(0));
    EXPECT_EQ(HexOf(TakeUntil(line, 1.5).wire), "11");
    EXPECT_EQ(line.Clear(), 2u);
    EXPECT_TRUE(TakeUntil(line, 100).wire.empty());
    EXPECT_EQ(line.NextDue(), SimLine::Clock::time_point::max());
}

// ------------------------------------------------------------ on the wire

// Units 1, 2 and 3 on one bus.
const char* const kIni = R"(
[sim]
drift = off
[bus:b]
[dev:a]
bus = b
unit = 1
hr:0 = 540
hr:1 = 253
[dev:b]
bus = b
unit = 2
hr:0 = 610
hr:1 = 395
[dev:c]
bus = b
unit = 3
hr:0 = 1234
)";

class SimSharedBus : public ::testing::Test {
public:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(m_sim.LoadText(kIni, &err)) << err;
        ASSERT_TRUE(m_sim.StartAll(&err)) << err;
        m_bus = m_sim.Bus("b");
        ASSERT_EQ(m_port.Configure(m_bus->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
        m_port.SetTimeouts(20, 2000);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    void Send(const Bytes& b) {
        ASSERT_EQ(m_port.Write(b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
    }
    // What arrives until the line has been quiet for the port's gap.
    Bytes Receive(int wait = 0) {
        char buf[512];
        const int n = m_port.Read(buf, sizeof buf, wait);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }

    qxsim::Simulator m_sim;
    qxsim::SimBus* m_bus = nullptr;
    CSerPort m_port;
};

// A device that answers late holds nothing but its own reply: the neighbour
// asked after it answers at once, the late reply comes at its own time.
TEST_F(SimSharedBus, ALateDeviceDoesNotHoldItsNeighboursAnswer) {
    ASSERT_EQ(m_sim.Command("fault b late 400 1").compare(0, 2, "ok"), 0);
    const auto t0 = bench::SteadyClock::now();
    Send(ReadRequest(2, 3, 0, 2));
    Send(ReadRequest(1, 3, 0, 2));
    EXPECT_EQ(HexOf(Receive()), HexOf(Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD})));
    EXPECT_LT(bench::MsSince(t0), 300) << "the neighbour waited for the late device";
    EXPECT_EQ(HexOf(Receive()), HexOf(Frame({2, 3, 4, 0x02, 0x62, 0x01, 0x8B})));
    EXPECT_GE(bench::MsSince(t0), 390);
}

// Two replies on the line at once: the host gets bytes whose checksum
// fails, never a frame that checks with one device's values.
TEST_F(SimSharedBus, RepliesThatOverlapArriveWithAFailedChecksum) {
    // unit 1 answers 5 ms late: unit 3's reply, asked right after, starts in
    // the middle of it
    ASSERT_EQ(m_sim.Command("set a delay_ms 5").compare(0, 2, "ok"), 0);
    Bytes both = ReadRequest(1, 3, 0, 2);
    const Bytes second = ReadRequest(3, 3, 0, 1);
    both.insert(both.end(), second.begin(), second.end());
    Send(both);
    Bytes got;
    while (true) {
        const Bytes part = Receive(300);
        if (part.empty()) break;
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_GE(got.size(), 7u) << HexOf(got);
    // no frame of either reply's length anywhere in what came checks
    for (size_t len : {size_t(7), size_t(9)})
        for (size_t at = 0; at + len <= got.size(); ++at)
            EXPECT_FALSE(qxsim::CrcOk(&got[at], len)) << HexOf(got) << " at " << at;
    EXPECT_NE(got, Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD}));
    EXPECT_EQ(m_bus->replies(), 2u);
}

}  // namespace
