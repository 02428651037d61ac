// Device simulator: buses on pseudo-terminals, the Modbus slave personality,
// faults on the wire, control commands and INI loading.  The host side of
// every wire test is the real termios channel (CSerPort) on the bus's slave
// terminal, so the bytes cross a real tty.
#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "proto/BufHelper.h"
#include "sim/ModbusSlave.h"
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = bench::SteadyClock;
using bench::Frame;
using bench::HexOf;
using bench::RunShell;
using bench::WholeMsSince;
using qxsim::Fault;
using qxsim::FaultKind;

// Builds an eight-byte request: unit, function, two bytes of start, two of count, then the CRC.
// Functions 5 and 6 have a value where a read has its count, so callers below pass 300 or 0xFF00
// as `count`.
Bytes Req(int unit, int fn, int start, int count) {
    unsigned char buf[8];
    CBufHelper::ModBusCmd(buf, static_cast<unsigned char>(unit), static_cast<unsigned char>(fn),
                          static_cast<unsigned short>(start), static_cast<unsigned short>(count));
    return Bytes(buf, buf + 8);
}

// The size of `data` is not handed on, so the caller must supply as many bytes as `count` implies:
// four for two registers of function 16, two for ten coils of function 15. The returned length,
// not the buffer size, decides how much is sent.
Bytes ReqN(int unit, int fn, int start, int count, const Bytes& data) {
    unsigned char buf[300];
    int n = CBufHelper::ModBusCmdN(
        buf, static_cast<unsigned char>(unit), static_cast<unsigned char>(fn),
        static_cast<unsigned short>(start), static_cast<unsigned short>(count), data.data());
    return Bytes(buf, buf + n);
}

// Polls because the bus works on its own while the test runs. The condition is tested before the
// clock, so one that already holds succeeds at once, and it may be called many times, so it must
// have no side effects that matter.
bool WaitUntil(const std::function<bool()>& cond, int ms = 500) {
    const auto t0 = Clock::now();
    while (!cond()) {
        if (WholeMsSince(t0) > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Units 1 (the temperature/humidity sensor's registers), 2 (input
// registers, declared ranges, coils) and 3 on bus b1.
const char* const kIni = R"(
[sim]
drift = off

[bus:b1]

[dev:th1]
bus = b1
kind = modbus
unit = 1
hr:0 = 540
hr:1 = 253

[dev:leak1]
bus = b1
kind = modbus
unit = 2
ir.range = 0-15
hr.range = 0-15
coil.range = 0-31
di.range = 0-7
ir:1 = 120
ir:2 = 300
ir:3 = 0
ir:4 = 500
hr:1 = 50
di:0 = 1
di:3 = 1

[dev:level1]
bus = b1
unit = 3
hr:0 = 1234
hr:256 = 2000
)";

// The reply of unit 1 to a read of holding registers 0 and 1.
const Bytes kGood = Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD});

// Wire fixture: a running simulator at one end of a pseudo-terminal and the host's serial port at
// the other. The helpers are public because the fault checks further down are free functions that
// take the fixture by reference.
class SimWire : public ::testing::Test {
public:
    // The order matters: the bus has a terminal path to hand to the port after it is started, and
    // the port takes its settings before it is opened. A failed ASSERT here makes gtest skip the
    // test body, so no test runs with a null `m_bus`.
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(m_sim.LoadText(kIni, &err)) << err;
        ASSERT_TRUE(m_sim.StartAll(&err)) << err;
        m_bus = m_sim.Bus("b1");
        ASSERT_NE(m_bus, nullptr);
        ASSERT_EQ(m_port.Configure(m_bus->SlavePath().c_str(), 9600, 8, 'N', 1), 1)
            << m_port.LastError();
        // The read time-outs shape what one Receive returns. CheckSlow counts on a read ending in
        // the middle of a reply whose bytes come 15 ms apart, and the 500 bounds a read that gets
        // nothing at all.
        m_port.SetTimeouts(5, 500);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }

    // Purging first drops whatever an earlier exchange left unread, so the next Receive cannot
    // mistake an old reply for the new one. The ASSERT leaves this helper alone, not the calling
    // test, which goes on to its own checks.
    void Send(const Bytes& req) {
        m_port.Purge();
        ASSERT_EQ(m_port.Write(req.data(), static_cast<int>(req.size())),
                  static_cast<int>(req.size()));
    }
    // One read: wait 0 waits up to the total time-out for the first byte.
    Bytes Receive(int wait = 0) {
        // Larger than the longest Modbus RTU frame of 256 bytes, so a reply is never cut by the
        // buffer and two short replies fit into one read.
        char buf[512];
        int n = m_port.Read(buf, sizeof buf, wait);
        // A read error and a time-out both come back as an empty vector; tests that expect silence
        // therefore check the bus counters as well where the difference matters.
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    // Tests that expect no answer pass a short `wait` such as 60 or 80 ms, which spares them the
    // full time-out; those that expect one leave it at 0.
    Bytes Exchange(const Bytes& req, int wait = 0) {
        Send(req);
        return Receive(wait);
    }
    // Waits until the bus has taken `n` requests in all.
    bool Taken(uint64_t n, int ms = 500) {
        // The counter runs from the start of the bus and includes requests that get no reply, such
        // as those for an unknown unit or with a bad CRC. That makes it the way to know a silent
        // request has been consumed.
        return WaitUntil([&] { return m_bus->requests() >= n; }, ms);
    }

    // Members are destroyed in reverse order, so the port goes before the simulator whose terminal
    // it uses. `m_bus` is borrowed from the simulator and must not be deleted or used after it.
    qxsim::Simulator m_sim;
    qxsim::SimBus* m_bus = nullptr;
    CSerPort m_port;
};

// ------------------------------------------------------------ registers

TEST_F(SimWire, ReadsHoldingRegistersOfTheSensor) {
    // The sensor's 540 is 0x021C and its 253 is 0x00FD. The whole frame is spelled out with its
    // CRC, so this check does not depend on the Frame helper that the other tests use to build
    // what they expect.
    EXPECT_EQ(HexOf(Exchange(Req(1, 3, 0, 2))), "01 03 04 02 1C 00 FD FB CC");
    EXPECT_EQ(m_bus->requests(), 1u);
    EXPECT_EQ(m_bus->replies(), 1u);
}

TEST_F(SimWire, ReadsInputRegistersAndUnsetOnesAreZero) {
    // Registers 1 to 4 hold 120, 300 (1, 44), 0 and 500 (0x01F4), high byte first.
    EXPECT_EQ(Exchange(Req(2, 4, 1, 4)), Frame({2, 4, 8, 0, 120, 1, 44, 0, 0, 1, 0xF4}));
    // Register 5 was given no value but lies in the declared range 0-15, so it reads as zero; a
    // register outside the range would get an exception instead.
    EXPECT_EQ(Exchange(Req(2, 4, 4, 2)), Frame({2, 4, 4, 1, 0xF4, 0, 0}));
}

TEST_F(SimWire, WriteSingleRegisterIsEchoedAndReadBack) {
    Bytes w = Req(1, 6, 1, 300);  // function 6: register 1, value 300
    // A successful function 6 is answered with the request itself, byte for byte including the
    // CRC.
    EXPECT_EQ(Exchange(w), w);
    EXPECT_EQ(Exchange(Req(1, 3, 1, 1)), Frame({1, 3, 2, 1, 44}));
    long v = 0;
    // Get looks at the same store the wire writes to, so the change must show here without another
    // exchange.
    ASSERT_TRUE(m_sim.Dev("th1")->Get("hr:1", &v));
    EXPECT_EQ(v, 300);
}

TEST_F(SimWire, WriteMultipleRegistersAndCoils) {
    // The reply to a multiple write carries start and count but not the data, which is why the
    // values are read back in the next step.
    EXPECT_EQ(Exchange(ReqN(2, 16, 4, 2, {0x12, 0x34, 0xAB, 0xCD})), Frame({2, 16, 0, 4, 0, 2}));
    EXPECT_EQ(Exchange(Req(2, 3, 4, 2)), Frame({2, 3, 4, 0x12, 0x34, 0xAB, 0xCD}));

    // Ten coils from number 3 on, lowest bit first: 0x05 sets coils 3 and 5, and bit 1 of the
    // second byte is the tenth coil, number 12. The other seven are written as off.
    EXPECT_EQ(Exchange(ReqN(2, 15, 3, 10, {0x05, 0x02})), Frame({2, 15, 0, 3, 0, 10}));
    // For a single coil 0xFF00 means on and 0x0000 off; another value is refused, as the exception
    // cases show.
    Bytes on = Req(2, 5, 0, 0xFF00);
    EXPECT_EQ(Exchange(on), on);
    // coils 0..15: 0 on, 3 and 5 from the first byte, 12 from the second
    EXPECT_EQ(Exchange(Req(2, 1, 0, 16)), Frame({2, 1, 2, 0x29, 0x10}));
    // Inputs 0 and 3 are set in the INI text, so bits 0 and 3 give 0x09. The coil writes above
    // must not show here, since the two tables are separate.
    EXPECT_EQ(Exchange(Req(2, 2, 0, 8)), Frame({2, 2, 1, 0x09}));
}

TEST_F(SimWire, LeakDetectorTenByteWriteStoresTheValue) {
    // unit, 6, register 8, count 1, value 300, CRC: no byte-count field
    Bytes w = Frame({2, 6, 0, 8, 0, 1, 0x01, 0x2C});
    // Eight bytes from the braces plus two of CRC. The length is what sets this form apart from
    // the usual eight-byte function 6, so the test makes sure of it before sending.
    ASSERT_EQ(w.size(), 10u);
    // The answer repeats unit, function, register and count but leaves the value out, unlike the
    // full echo of the eight-byte form. The value 300 (0x012C) must end up in register 8, not the
    // count of 1.
    EXPECT_EQ(Exchange(w), Frame({2, 6, 0, 8, 0, 1}));
    long v = 0;
    ASSERT_TRUE(m_sim.Dev("leak1")->Get("hr:8", &v));
    EXPECT_EQ(v, 300);
}

TEST_F(SimWire, SeveralUnitsAnswerEachForItself) {
    // Register 256 needs the high byte of the address, so a slave that dropped it would answer
    // with register 0, which is 1234 here, instead of 2000 (0x07D0).
    EXPECT_EQ(Exchange(Req(3, 3, 256, 1)), Frame({3, 3, 2, 0x07, 0xD0}));
    EXPECT_EQ(Exchange(Req(1, 3, 1, 1)), Frame({1, 3, 2, 0, 253}));
    EXPECT_EQ(Exchange(Req(2, 3, 1, 1)), Frame({2, 3, 2, 0, 50}));
    EXPECT_EQ(Exchange(Req(3, 3, 0, 1)), Frame({3, 3, 2, 0x04, 0xD2}));
}

TEST_F(SimWire, UnknownUnitAndBadCrcGetNoReply) {
    EXPECT_TRUE(Exchange(Req(9, 3, 0, 2), 80).empty());
    // Silence alone could mean the bus has not looked at the request yet. Waiting for the counter
    // proves it was taken and left unanswered, and that it cannot run into the next request.
    ASSERT_TRUE(Taken(1));
    Bytes bad = Req(1, 3, 0, 2);
    // One flipped bit in the last byte spoils the CRC while unit, function and registers stay
    // valid, so the CRC is the sole reason for the silence.
    bad.back() ^= 0x01;
    EXPECT_TRUE(Exchange(bad, 80).empty());
    ASSERT_TRUE(Taken(2));
    // nothing of the silent requests arrives later
    EXPECT_EQ(Exchange(Req(1, 3, 0, 1)), Frame({1, 3, 2, 0x02, 0x1C}));
    // Three requests were sent and one was answered; a late reply to either silent one would raise
    // this count.
    EXPECT_EQ(m_bus->replies(), 1u);
}

TEST_F(SimWire, RequestsInPiecesAndBackToBack) {
    // written in three pieces, 1 ms apart: still one frame
    Bytes r = Req(1, 3, 0, 2);
    m_port.Purge();
    // Eight bytes go out as 3, 3 and 2. The pause between the pieces must stay below the silence
    // with which the bus ends a frame, or the pieces would be judged as separate broken requests.
    for (size_t off = 0; off < r.size(); off += 3) {
        const size_t n = std::min<size_t>(3, r.size() - off);
        ASSERT_EQ(m_port.Write(r.data() + off, static_cast<int>(n)), static_cast<int>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(HexOf(Receive()), "01 03 04 02 1C 00 FD FB CC");

    // two requests in one write: two replies
    Bytes two = Req(1, 3, 1, 1);
    Bytes second = Req(3, 3, 0, 1);
    two.insert(two.end(), second.begin(), second.end());
    Send(two);
    // The counter runs on from the first half of the test: one reply to the request in pieces and
    // two to this pair. Waiting for all of them before reading lets a single Receive pick up both
    // replies.
    ASSERT_TRUE(WaitUntil([&] { return m_bus->replies() >= 3; }));
    Bytes got = Receive();
    Bytes want = Frame({1, 3, 2, 0, 253});
    Bytes want2 = Frame({3, 3, 2, 0x04, 0xD2});
    // The replies must come in the order of the requests, unit 1 before unit 3, with nothing
    // between them.
    want.insert(want.end(), want2.begin(), want2.end());
    EXPECT_EQ(HexOf(got), HexOf(want));
}

TEST_F(SimWire, NoiseOnTheLineIsDroppedAndTheBusGoesOn) {
    Bytes noise;
    // A linear congruential generator with a fixed start gives the same noise on every run, so a
    // failure can be repeated. Unsigned arithmetic wraps by definition, and the bytes are taken
    // from bits 16 to 23 because the lowest bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (int i = 0; i < 700; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<uint8_t>(x >> 16));
    }
    noise[1] = 3;  // looks like the start of a read request
    Send(noise);
    // At 9600 baud a byte takes ten bits, so 700 bytes need 700 / 960 s, about 730 ms. That is
    // more than the default limit of Taken, hence the longer one. The good exchange that follows
    // shows that no noise is left in front of a new request.
    ASSERT_TRUE(Taken(1, 5000)) << "700 bytes take 730 ms on the line, then the gap ends them";
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), kGood);
}

// One request and the exact answer it must get. Both are complete frames with their CRC, so a case
// fails for its content and not for a damaged frame.
struct ExceptionCase {
    const char* what;
    Bytes request;
    Bytes reply;
};

TEST_F(SimWire, ExceptionReplies) {
    // An exception reply is the unit, the function with its top bit set and a code: 1 for an
    // unknown function, 2 for an address, 3 for a value. A read of 4 from register 14 reaches 17
    // and one of 4 from coil 30 reaches 33, past the ends 15 and 31. Two registers need a byte
    // count of 4, not 3.
    const ExceptionCase cases[] = {
        {"unsupported function", Frame({1, 0x11}), Frame({1, 0x91, 1})},
        {"function 8", Req(2, 8, 0, 0), Frame({2, 0x88, 1})},
        {"register beyond the declared range", Req(2, 4, 14, 4), Frame({2, 0x84, 2})},
        {"write beyond the declared range", Req(2, 6, 16, 1), Frame({2, 0x86, 2})},
        {"coil beyond the declared range", Req(2, 1, 30, 4), Frame({2, 0x81, 2})},
        {"count 0", Req(1, 3, 0, 0), Frame({1, 0x83, 3})},
        {"count 126", Req(1, 3, 0, 126), Frame({1, 0x83, 3})},
        {"coil value neither on nor off", Req(2, 5, 0, 0x1234), Frame({2, 0x85, 3})},
        {"byte count disagrees", Frame({1, 16, 0, 0, 0, 2, 3, 0, 1, 0}), Frame({1, 0x90, 3})},
    };
    // EXPECT with the case's name lets the loop run through all cases even when one of them fails.
    for (const ExceptionCase& c : cases)
        EXPECT_EQ(HexOf(Exchange(c.request)), HexOf(c.reply)) << c.what;
}

// `get` of a register says what a read of it gets on the wire.
TEST_F(SimWire, GetAnswersAsTheWireDoes) {
    // Each case asks for the same register twice, by command and on the wire. Unit 1 declares no
    // ranges, so its register 0x300 reads as 0, while unit 2 refuses 16. The 32-bit read at 15 is
    // refused because its second register is 16.
    const struct {
        const char* get;
        Bytes request;
        Bytes reply;
        const char* value;
    } cases[] = {
        {"get th1 hr:0x300", Req(1, 3, 0x300, 1), Frame({1, 3, 2, 0, 0}), "0"},
        {"get leak1 ir:5", Req(2, 4, 5, 1), Frame({2, 4, 2, 0, 0}), "0"},
        {"get leak1 ir:4", Req(2, 4, 4, 1), Frame({2, 4, 2, 1, 0xF4}), "500"},
        {"get leak1 hr:16", Req(2, 3, 16, 1), Frame({2, 0x83, 2}),
         "exception 02 (illegal data address)"},
        {"get leak1 hr32:15", Req(2, 3, 15, 2), Frame({2, 0x83, 2}),
         "exception 02 (illegal data address)"},
        {"get leak1 coil:32", Req(2, 1, 32, 1), Frame({2, 0x81, 2}),
         "exception 02 (illegal data address)"},
        {"get leak1 di:3", Req(2, 2, 3, 1), Frame({2, 2, 1, 1}), "1"},
    };
    for (const auto& c : cases) {
        const std::string answer = m_sim.Command(c.get);
        // Keeps what follows the first '='. An answer without one makes find return npos, and npos
        // + 1 wraps to 0, so the whole answer is compared and appears in the failure message.
        EXPECT_EQ(answer.substr(answer.find('=') + 1), c.value) << c.get;
        EXPECT_EQ(HexOf(Exchange(c.request)), HexOf(c.reply)) << c.get;
    }
}

// ------------------------------------------------------------ faults

using FaultCheck = void (*)(SimWire& w, const Bytes& good);

// Ties a fault to the check of its effect. The check is a plain function pointer, so it can hold
// no state and gets the fixture and the undisturbed reply as arguments.
struct FaultCase {
    const char* name;
    Fault fault;
    FaultCheck check;
};
// Found by gtest through the argument's type; without it a failing case would be shown as raw
// bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the fault parameter to the wire fixture, so every fault case gets a freshly started bus and
// an opened port.
class SimFault : public SimWire, public ::testing::WithParamInterface<FaultCase> {};

// Brackets the fault between two good exchanges with unit 1. The request is sent without reading,
// because each check decides for itself how often and how long to read. The exchange with unit 3
// runs while the fault is still set, which shows that a fault belongs to one unit.
TEST_P(SimFault, ShowsOnTheWire) {
    const FaultCase& c = GetParam();
    ASSERT_EQ(Exchange(Req(1, 3, 0, 2)), kGood);
    m_bus->SetFault(1, c.fault);
    Send(Req(1, 3, 0, 2));
    c.check(*this, kGood);
    // other units are not affected
    EXPECT_EQ(Exchange(Req(3, 3, 0, 1)), Frame({3, 3, 2, 0x04, 0xD2}));
    m_bus->ClearFaults();
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), kGood);
}

Bytes ReceiveFrom(SimWire& w, int wait) {
    return w.Receive(wait);
}

void CheckNone(SimWire& w, const Bytes& good) {
    EXPECT_EQ(ReceiveFrom(w, 0), good);
}
void CheckSilence(SimWire& w, const Bytes&) {
    EXPECT_TRUE(ReceiveFrom(w, 100).empty());
}
void CheckLate(SimWire& w, const Bytes& good) {
    // The fault delays the reply by 150 ms, so a read of 40 ms must come back empty. The second
    // read allows far more than the rest of the delay, so a busy machine does not fail the test.
    EXPECT_TRUE(ReceiveFrom(w, 40).empty()) << "arrived before the delay";
    EXPECT_EQ(ReceiveFrom(w, 1000), good);
}
void CheckSlow(SimWire& w, const Bytes& good) {
    Bytes all;
    int reads = 0;
    // Collects the nine bytes over as many reads as it takes. An empty read ends the loop, so a
    // reply that stops halfway fails the comparison below instead of hanging the test. At 15 ms a
    // byte the whole reply takes about 135 ms.
    while (all.size() < good.size()) {
        Bytes part = ReceiveFrom(w, 0);
        if (part.empty()) break;
        ++reads;
        all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all, good);
    EXPECT_GE(reads, 2) << "bytes came in one burst";
}
// With parameter 0 the answer of unit 1 comes under address 2. The length is asserted first
// because the comparison walks both vectors: it covers the bytes between address and CRC, which
// must be unchanged. The CRC must match the false address, so the host can notice the fault by the
// address alone.
void CheckWrongAddr(SimWire& w, const Bytes& good) {
    Bytes got = ReceiveFrom(w, 0);
    ASSERT_EQ(got.size(), good.size());
    EXPECT_EQ(got[0], 2);
    EXPECT_TRUE(std::equal(got.begin() + 1, got.end() - 2, good.begin() + 1));
    EXPECT_TRUE(qxsim::CrcOk(got.data(), got.size()));
}
void CheckWrongAddrParam(SimWire& w, const Bytes&) {
    Bytes got = ReceiveFrom(w, 0);
    ASSERT_FALSE(got.empty());
    // A parameter other than 0 is used as the false address itself, again with a matching CRC.
    EXPECT_EQ(got[0], 0x44);
    EXPECT_TRUE(qxsim::CrcOk(got.data(), got.size()));
}
void CheckWrongByteCount(SimWire& w, const Bytes&) {
    // The count says 6 while four data bytes follow, and the CRC is right for the altered frame. A
    // reader that trusts the count would wait for two bytes that never come.
    EXPECT_EQ(ReceiveFrom(w, 0), Frame({1, 3, 6, 0x02, 0x1C, 0x00, 0xFD}));
}
void CheckException(SimWire& w, const Bytes&) {
    // The fault's parameter 4 is sent as the exception code, in place of the data.
    EXPECT_EQ(ReceiveFrom(w, 0), Frame({1, 0x83, 4}));
}
void CheckBadCrc(SimWire& w, const Bytes& good) {
    Bytes want = good;
    // Inverting the last byte leaves the data intact and makes the CRC wrong for certain.
    want.back() ^= 0xFF;
    EXPECT_EQ(ReceiveFrom(w, 0), want);
}
void CheckShort(SimWire& w, const Bytes& good) {
    // The last three bytes are missing: the CRC and the final data byte, so six of the nine
    // arrive.
    EXPECT_EQ(ReceiveFrom(w, 0), Bytes(good.begin(), good.end() - 3));
}
void CheckFlip(SimWire& w, const Bytes& good) {
    Bytes want = good;
    // Parameter 0 picks the middle of the reply: 9 / 2 is index 4, where 0x1C becomes 0x1D.
    want[good.size() / 2] ^= 0x01;  // no CRC recomputed: a bit error on the line
    EXPECT_EQ(ReceiveFrom(w, 0), want);
}
void CheckFlipFirst(SimWire& w, const Bytes& good) {
    Bytes want = good;
    // Parameter 1 picks the first byte, so positions count from one here; address 1 becomes 0,
    // with the CRC left as it was.
    want[0] ^= 0x01;
    EXPECT_EQ(ReceiveFrom(w, 0), want);
}
void CheckGarbage(SimWire& w, const Bytes& good) {
    Bytes got = ReceiveFrom(w, 0);
    // The content of the garbage is not fixed, so the check holds it to the length of the real
    // reply and to being different from it.
    EXPECT_EQ(got.size(), good.size());
    EXPECT_NE(got, good);
}

// The braces give kind, parameter and the number of replies affected, where -1 means until
// cleared. What the parameter means depends on the kind: milliseconds for Late and Slow, an
// address for WrongAddr, a code for Exception, a position for Flip. The last argument turns the
// case's name into the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    SimFaults, SimFault,
    ::testing::Values(
        FaultCase{"None", {FaultKind::None, 0, -1}, CheckNone},
        FaultCase{"Silence", {FaultKind::Silence, 0, -1}, CheckSilence},
        FaultCase{"Late", {FaultKind::Late, 150, -1}, CheckLate},
        FaultCase{"Slow", {FaultKind::Slow, 15, -1}, CheckSlow},
        FaultCase{"WrongAddr", {FaultKind::WrongAddr, 0, -1}, CheckWrongAddr},
        FaultCase{"WrongAddrGiven", {FaultKind::WrongAddr, 0x44, -1}, CheckWrongAddrParam},
        FaultCase{"WrongByteCount", {FaultKind::WrongByteCount, 0, -1}, CheckWrongByteCount},
        FaultCase{"Exception", {FaultKind::Exception, 4, -1}, CheckException},
        FaultCase{"BadCrc", {FaultKind::BadCrc, 0, -1}, CheckBadCrc},
        FaultCase{"Short", {FaultKind::Short, 0, -1}, CheckShort},
        FaultCase{"Garbage", {FaultKind::Garbage, 0, -1}, CheckGarbage},
        FaultCase{"Flip", {FaultKind::Flip, 0, -1}, CheckFlip},
        FaultCase{"FlipFirst", {FaultKind::Flip, 1, -1}, CheckFlipFirst}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST_F(SimWire, FaultWithCountWearsOff) {
    // The second 2 is the count: two replies with exception code 2, then normal service.
    m_bus->SetFault(1, Fault{FaultKind::Exception, 2, 2});
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), Frame({1, 0x83, 2}));
    // a silent request for another unit does not use up the count
    EXPECT_TRUE(Exchange(Req(9, 3, 0, 2), 60).empty());
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), Frame({1, 0x83, 2}));
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), kGood);
    // Once the count is used up the fault is removed altogether, not kept with a count of zero.
    EXPECT_EQ(m_bus->GetFault(1).kind, FaultKind::None);
}

TEST_F(SimWire, FaultByCommandOnTheWire) {
    // This kind takes no parameter, so the 1 is a count: one short reply, then good ones.
    EXPECT_EQ(m_sim.Command("fault th1 short 1").substr(0, 2), "ok");
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), Bytes(kGood.begin(), kGood.end() - 3));
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), kGood);
}

TEST_F(SimWire, HostSessionsComeAndGo) {
    // Closing and reopening the host's end must not disturb the bus, which keeps its own end of
    // the terminal open. The three rounds leave the reply counter at 3, and the wait for 4 further
    // down builds on that.
    for (int session = 0; session < 3; ++session) {
        EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), kGood) << "session " << session;
        m_port.Close();
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    // a reply nobody reads waits in the terminal; the next session's purge
    // drops it and the bus goes on
    m_port.Close();
    ASSERT_EQ(m_port.Open(0), 1);
    Send(Req(1, 3, 0, 2));
    // Makes sure the unread reply really is in the terminal before the port closes; otherwise the
    // test would pass without having left anything behind.
    ASSERT_TRUE(WaitUntil([&] { return m_bus->replies() >= 4; }));
    m_port.Close();
    ASSERT_EQ(m_port.Open(0), 1);
    EXPECT_EQ(Exchange(Req(3, 3, 0, 1)), Frame({3, 3, 2, 0x04, 0xD2}));
}

TEST_F(SimWire, TraceSeesRequestAndReply) {
    // The callback adds lines while the test thread looks at them, so both take the mutex. The log
    // is shared by pointer because the simulator keeps a copy of the callback, which may outlive
    // this function's variables.
    struct Log {
        std::mutex mu;
        std::vector<std::string> lines;
    };
    auto log = std::make_shared<Log>();
    m_sim.SetTrace([log](const std::string& bus, int unit, qxsim::TraceDir dir, const Bytes& b) {
        std::lock_guard<std::mutex> lock(log->mu);
        log->lines.push_back(bus + " " + std::to_string(unit) +
                             (dir == qxsim::TraceDir::Request ? " > " : " < ") + HexOf(b));
    });
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), kGood);
    // Unit 7 is not on the bus, so its request is traced without a reply. With the first exchange
    // that makes three lines.
    EXPECT_TRUE(Exchange(Req(7, 3, 0, 2), 60).empty());
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(log->mu);
        return log->lines.size() >= 3;
    }));
    // Stopping the buses first means no more callbacks, so the lines can then be read without the
    // lock.
    m_sim.StopAll();
    const std::vector<std::string>& lines = log->lines;
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "b1 1 > 01 03 00 00 00 02 C4 0B");
    EXPECT_EQ(lines[1], "b1 1 < 01 03 04 02 1C 00 FD FB CC");
    // Eight characters reach just past the direction mark: they prove the unit and that the line
    // is a request, not its bytes.
    EXPECT_EQ(lines[2].substr(0, 8), "b1 7 > 0");
}

TEST_F(SimWire, StopEndsAPendingLateReplyAndStartResumes) {
    // Ten seconds for one reply, far longer than the test is ready to wait. The count of 1 matters
    // at the end: the restarted bus is expected to answer normally without the fault being
    // cleared.
    m_bus->SetFault(1, Fault{FaultKind::Late, 10000, 1});
    Send(Req(1, 3, 0, 2));
    // Without this Stop could come before the request was taken, and there would be no pending
    // reply to interrupt.
    ASSERT_TRUE(Taken(1));
    const auto t0 = Clock::now();
    m_bus->Stop();
    EXPECT_LT(WholeMsSince(t0), 3000) << "Stop waited for the late reply";
    EXPECT_FALSE(m_bus->Running());
    // The host's port is not reopened, so the bus must come back on the same terminal for the
    // exchange below to work.
    ASSERT_TRUE(m_bus->Start());
    EXPECT_EQ(Exchange(Req(1, 3, 0, 2)), kGood);
}

// ------------------------------------------------------------ fault bytes

TEST(SimFaultBytes, RepliesWithoutByteCountAndTinyReplies) {
    // Calls the fault code directly, without bus or terminal. ApplyFault alters the reply in
    // place, and these are replies that lack the part a fault works on.
    const qxsim::ModbusSlave s(1);
    const Bytes req = Req(1, 6, 1, 300);
    Bytes echo = req;
    s.ApplyFault(Fault{FaultKind::WrongByteCount, 0, -1}, req, echo, 1);
    EXPECT_EQ(echo, req) << "a write echo has no byte count";
    Bytes tiny = {1, 2};
    // Short cuts three bytes, so a reply of two must become empty rather than let its size run
    // below zero.
    s.ApplyFault(Fault{FaultKind::Short, 0, -1}, req, tiny, 1);
    EXPECT_TRUE(tiny.empty());
    Bytes none;
    // A fault spoils an answer but does not invent one: a silent request stays silent even with
    // Exception set.
    s.ApplyFault(Fault{FaultKind::Exception, 1, -1}, req, none, 1);
    EXPECT_TRUE(none.empty());
}

TEST(SimFaultNames, RoundTripAndSpellings) {
    // Each kind goes to its name and back. `back` starts as None, so for the other kinds a lookup
    // that returned true without setting it would be noticed.
    for (FaultKind k : {FaultKind::None, FaultKind::Silence, FaultKind::Late, FaultKind::Slow,
                        FaultKind::WrongAddr, FaultKind::WrongByteCount, FaultKind::Exception,
                        FaultKind::BadCrc, FaultKind::Short, FaultKind::Garbage, FaultKind::Flip}) {
        FaultKind back = FaultKind::None;
        ASSERT_TRUE(qxsim::FaultKindFromName(qxsim::FaultKindName(k), &back));
        EXPECT_EQ(back, k);
    }
    FaultKind k;
    // The lookup ignores case, hyphens and underscores, so this reads as wrongbytecount.
    EXPECT_TRUE(qxsim::FaultKindFromName("Wrong-Byte_Count", &k));
    EXPECT_EQ(k, FaultKind::WrongByteCount);
    EXPECT_FALSE(qxsim::FaultKindFromName("loud", &k));
}

// ------------------------------------------------------------ slave alone

TEST(SimSlave, BroadcastWritesWithoutAnswerAndBadFramesAreIgnored) {
    qxsim::ModbusSlave s(5);
    Bytes reply;
    // Address 0 is the Modbus broadcast: every unit carries out the write and none answers, since
    // replies would collide on the line. Handle returns false for "no reply", which is not the
    // same as "not done", as the stored 77 shows.
    EXPECT_FALSE(s.Handle(Req(0, 6, 2, 77), reply));
    EXPECT_TRUE(reply.empty());
    long v = 0;
    ASSERT_TRUE(s.Get("hr:2", &v));
    EXPECT_EQ(v, 77);
    EXPECT_FALSE(s.Handle(Req(0, 3, 2, 1), reply)) << "broadcast read";
    EXPECT_FALSE(s.Handle(Bytes{5, 3, 0}, reply)) << "short frame";
    Bytes bad = Req(5, 3, 0, 1);
    // The bit is flipped after the CRC was computed, so the frame has the right length and unit
    // but no longer matches it.
    bad[3] ^= 1;
    EXPECT_FALSE(s.Handle(bad, reply)) << "bad CRC";
    // Longer than the 256 bytes an RTU frame may have, and filled with the slave's own address so
    // that the address is no reason to ignore it.
    Bytes longFrame(300, 5);
    EXPECT_FALSE(s.Handle(longFrame, reply));
    // One byte too many, but with a CRC that fits all of it. The frame is therefore taken as
    // genuine and answered with exception 3, where a damaged one would be ignored.
    EXPECT_TRUE(s.Handle(Frame({5, 3, 0, 0, 0, 1, 9}), reply));
    EXPECT_EQ(reply, Frame({5, 0x83, 3})) << "read of the wrong length";
}

TEST(SimSlave, RandomFramesGetAWellFormedAnswerOrNone) {
    qxsim::ModbusSlave s(7);
    std::string err;
    ASSERT_TRUE(s.SetRanges(qxsim::ModbusSlave::HR, "0-99", &err)) << err;
    // The standard fixes the sequence of mt19937 for a given seed, and the numbers are used
    // directly rather than through a distribution, so the same 20000 frames are tried on every
    // platform.
    std::mt19937 rng(42);
    for (int i = 0; i < 20000; ++i) {
        Bytes f;
        // Mixes likely and wild input: up to 39 bytes after the function, with 200 more in one
        // frame of fifty. Three frames in four are addressed to unit 7, two in three have a
        // function below 20, and small bytes are favoured so that addresses and counts are often
        // valid.
        const size_t len = rng() % 40 + (i % 50 == 0 ? 200 : 0);
        f.push_back(i % 4 ? 7 : static_cast<uint8_t>(rng()));
        f.push_back(static_cast<uint8_t>(i % 3 ? rng() % 20 : rng()));
        for (size_t j = 0; j < len; ++j)
            f.push_back(static_cast<uint8_t>(rng() % 3 ? rng() % 8 : rng()));
        if (f.size() <= 255) qxsim::AppendCrc(f);
        Bytes reply;
        if (s.Handle(f, reply)) {
            // The shortest answer is an exception: unit, function, code and two bytes of CRC.
            ASSERT_GE(reply.size(), 5u);
            EXPECT_EQ(reply[0], 7);
            EXPECT_TRUE(qxsim::CrcOk(reply.data(), reply.size()));
            EXPECT_LE(reply.size(), 256u);
        } else {
            // A false return must leave the reply empty, so a caller cannot send half-built bytes.
            EXPECT_TRUE(reply.empty());
        }
    }
}

TEST(SimSlave, ThirtyTwoBitValuesAndNegativeValues) {
    qxsim::ModbusSlave s(4);
    std::string err;
    // A 32-bit value takes two registers with the high word first: 1234 gives 0 in 0x220 and
    // 0x04D2 in 0x221. The -2 in a single register is stored as two's complement, 0xFFFE.
    ASSERT_TRUE(s.SetText("hr32:0x220", "1234", &err)) << err;
    ASSERT_TRUE(s.SetText("hr:0x2A0", "-2", &err)) << err;
    Bytes reply;
    ASSERT_TRUE(s.Handle(Req(4, 3, 0x220, 2), reply));
    EXPECT_EQ(reply, Frame({4, 3, 4, 0, 0, 0x04, 0xD2}));
    ASSERT_TRUE(s.Handle(Req(4, 3, 0x2A0, 1), reply));
    EXPECT_EQ(reply, Frame({4, 3, 2, 0xFF, 0xFE}));
    long v = 0;
    // Writing -1 through the pair fills both halves, so the second register read alone gives
    // 65535; a single register reads back as unsigned.
    ASSERT_TRUE(s.Set("hr32:0x220", -1));
    ASSERT_TRUE(s.Get("hr:0x221", &v));
    EXPECT_EQ(v, 0xFFFF);
    // Refused values: one above 16 bits, a coil that is neither 0 nor 1, an address with a
    // trailing letter, and a pair whose second register would be 65536.
    EXPECT_FALSE(s.Set("hr:1", 65536));
    EXPECT_FALSE(s.Set("coil:1", 2));
    EXPECT_FALSE(s.Set("hr:65535x", 1));
    EXPECT_FALSE(s.Set("hr32:65535", 1)) << "second register beyond the table";
}

TEST(SimSlave, DriftStaysAroundItsCentreAndFollowsWrites) {
    qxsim::ModbusSlave s(1);
    std::string err;
    // The text "253~5" sets the value 253 and a rule that lets it move by at most 5 either way,
    // hence the bounds 248 and 258.
    ASSERT_TRUE(s.SetText("hr:1", "253~5", &err)) << err;
    std::set<long> seen;
    long v = 0;
    for (int i = 0; i < 200; ++i) {
        s.Tick(1.0);
        ASSERT_TRUE(s.Get("hr:1", &v));
        ASSERT_GE(v, 248);
        ASSERT_LE(v, 258);
        seen.insert(v);
    }
    // The bounds alone would also pass with a value that stands still, so at least three different
    // values must have been seen.
    EXPECT_GE(seen.size(), 3u) << "the value never moved";
    const long before = v;
    s.Tick(0.4);  // less than a second: no step yet
    ASSERT_TRUE(s.Get("hr:1", &v));
    EXPECT_EQ(v, before);

    // a host's write re-centres the drift
    Bytes reply;
    // The write moves the centre of the drift to 600 and keeps its width, so the value now stays
    // within 595 to 605 instead of wandering back to 253.
    ASSERT_TRUE(s.Handle(Req(1, 6, 1, 600), reply));
    for (int i = 0; i < 50; ++i) {
        s.Tick(1.0);
        ASSERT_TRUE(s.Get("hr:1", &v));
        ASSERT_GE(v, 595);
        ASSERT_LE(v, 605);
    }
    ASSERT_TRUE(s.Set("hr:1", 100));
    s.Tick(1.0);
    ASSERT_TRUE(s.Get("hr:1", &v));
    EXPECT_LE(std::labs(v - 100), 5);

    // a value as text without a rule keeps the rule; "~0" ends it
    ASSERT_TRUE(s.SetText("hr:1", "700", &err)) << err;
    std::set<long> around;
    for (int i = 0; i < 50; ++i) {
        s.Tick(1.0);
        ASSERT_TRUE(s.Get("hr:1", &v));
        ASSERT_LE(std::labs(v - 700), 5);
        around.insert(v);
    }
    EXPECT_GE(around.size(), 2u) << "the rule was lost";
    // A width of 0 removes the rule, which a plain new value does not do; after twenty more
    // seconds the value must still be exactly 700.
    ASSERT_TRUE(s.SetText("hr:1", "700~0", &err)) << err;
    for (int i = 0; i < 20; ++i) s.Tick(1.0);
    ASSERT_TRUE(s.Get("hr:1", &v));
    EXPECT_EQ(v, 700);
}

// ------------------------------------------------------------ commands

struct CommandCase {
    const char* line;
    const char* answer;  // expected start of the answer
};
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << '"' << c.line << '"';
}

// Command fixture: the same devices as on the wire, but the buses are never started. That is why
// `list` shows the bus as closed and `unplug b1` is answered with "not open". Each case gets a
// fresh simulator, so the order of the cases does not matter.
class SimCommand : public ::testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(m_sim.LoadText(kIni, &err)) << err;
    }
    qxsim::Simulator m_sim;
};

TEST_P(SimCommand, AnswersOneLine) {
    const std::string a = m_sim.Command(GetParam().line);
    // Compares the start of the answer, so a case may leave out the tail of a long one such as
    // `list` or `help`. The second check keeps the rule of one line per answer.
    EXPECT_EQ(a.compare(0, std::strlen(GetParam().answer), GetParam().answer), 0) << a;
    EXPECT_EQ(a.find('\n'), std::string::npos);
}

// Keys are repeated as typed while values come back in decimal: 0x1F is answered as 31. A fault
// without its parameter gets a default, 4 for exception and 20 for slow. For a kind without
// parameter the first number is the count, so "silence 0" is a bad count and "silence 0 3" a usage
// error; a count of -1 means until cleared.
INSTANTIATE_TEST_SUITE_P(
    SimCommands, SimCommand,
    ::testing::Values(
        CommandCase{"list", "ok bus b1 (closed): th1 modbus unit 1 hr 0=540 1=253, leak1"},
        CommandCase{"stats", "ok b1 requests 0 replies 0"}, CommandCase{"help", "ok commands:"},
        CommandCase{"  set   th1 hr:1 300 ", "ok th1 hr:1=300"},
        CommandCase{"set th1 hr:0x10 0x1F", "ok th1 hr:0x10=31"},
        CommandCase{"set leak1 coil:3 1", "ok leak1 coil:3=1"},
        CommandCase{"get th1 hr:0", "ok th1 hr:0=540"},
        CommandCase{"fault th1 late 300 2", "ok th1 fault late 300 for 2 replies"},
        CommandCase{"fault th1 Exception", "ok th1 fault exception 4 until cleared"},
        CommandCase{"fault th1 none", "ok th1 fault cleared"},
        CommandCase{"clear th1", "ok th1 fault cleared"}, CommandCase{"clear", "ok faults cleared"},
        CommandCase{"clear all", "ok faults cleared"}, CommandCase{"drift off", "ok drift off"},
        CommandCase{"", "error: empty command"}, CommandCase{" \t ", "error: empty command"},
        CommandCase{"frobnicate", "error: unknown command 'frobnicate'"},
        CommandCase{"list now", "error: usage: list"},
        CommandCase{"set", "error: usage: set DEV KEY VALUE"},
        CommandCase{"set th9 hr:1 1", "error: no device 'th9'"},
        CommandCase{"set th1 hr:1", "error: usage: set"},
        CommandCase{"set th1 hr:1 abc", "error: th1: hr:1: bad value 'abc'"},
        CommandCase{"set th1 xx:1 5", "error: th1: unknown key 'xx:1'"},
        CommandCase{"set th1 hr:1 70000", "error: th1: hr:1: bad value '70000'"},
        CommandCase{"set leak1 hr:16 1", "error: leak1: hr:16: outside the declared ranges"},
        CommandCase{"set th1 hr:1 1 2", "error: th1: hr:1: bad value '1 2'"},
        CommandCase{"set th1 delay_ms 30", "ok th1 delay_ms=30"},
        CommandCase{"set th1 delay_ms -1", "error: th1: delay_ms: expected 0..60000"},
        CommandCase{"get th1 delay_ms", "ok th1 delay_ms=0"},
        CommandCase{"fault th1 flip 3", "ok th1 fault flip 3 until cleared"},
        CommandCase{"get th1", "error: usage: get"},
        CommandCase{"get th1 hr", "error: th1 has no 'hr'"},
        CommandCase{"fault th1", "error: usage: fault"},
        CommandCase{"fault th1 loud", "error: unknown fault 'loud'"},
        CommandCase{"fault th1 late -5", "error: bad parameter '-5'"},
        CommandCase{"fault th1 late 10 0", "error: bad count '0'"},
        CommandCase{"fault th1 late 10 2 more", "error: usage: fault"},
        CommandCase{"clear th9", "error: no device 'th9'"},
        CommandCase{"drift maybe", "error: usage: drift on|off"},
        // every fault kind with the words its help shows
        CommandCase{"fault th1 silence", "ok th1 fault silence until cleared"},
        CommandCase{"fault th1 silence 3", "ok th1 fault silence for 3 replies"},
        CommandCase{"fault th1 short 1", "ok th1 fault short for 1 reply"},
        CommandCase{"fault th1 badcrc -1", "ok th1 fault badcrc until cleared"},
        CommandCase{"fault th1 silence 0 3",
                    "error: usage: fault DEV silence [COUNT] (silence takes no parameter, only a "
                    "COUNT; got '0 3')"},
        CommandCase{"fault th1 silence 0", "error: bad count '0'"},
        CommandCase{"fault th1 garbage x", "error: bad count 'x'"},
        CommandCase{"fault th1 wrongbytecount 2 2",
                    "error: usage: fault DEV wrongbytecount [COUNT]"},
        CommandCase{"fault th1 late 300", "ok th1 fault late 300 until cleared"},
        CommandCase{"fault th1 slow", "ok th1 fault slow 20 until cleared"},
        CommandCase{"fault th1 flip 3 2", "ok th1 fault flip 3 for 2 replies"},
        CommandCase{"fault th1 wrongaddr 300",
                    "error: bad parameter '300' (wrongaddr UNIT: 0..255)"},
        CommandCase{"fault th1 exception 0", "error: bad parameter '0' (exception CODE: 1..255)"},
        CommandCase{"fault th1 slow x", "error: bad parameter 'x' (slow MS: 0..60000)"},
        CommandCase{"fault th1 late 1 2 3",
                    "error: usage: fault DEV late [MS] [COUNT] (late takes a MS and a COUNT; got "
                    "'1 2 3')"},
        CommandCase{"fault th1 none 1",
                    "error: usage: fault DEV none (none takes nothing more; got '1')"},
        // get answers what a read gets on the wire
        CommandCase{"get th1 hr:0x300", "ok th1 hr:0x300=0"},
        CommandCase{"get leak1 ir:5", "ok leak1 ir:5=0"},
        CommandCase{"get leak1 hr:16", "ok leak1 hr:16=exception 02 (illegal data address)"},
        CommandCase{"get leak1 hr32:15", "ok leak1 hr32:15=exception 02 (illegal data address)"},
        CommandCase{"get leak1 di:8", "ok leak1 di:8=exception 02 (illegal data address)"},
        CommandCase{"get th1 hr:70000", "error: th1 has no 'hr:70000'"},
        // buses
        CommandCase{"unplug", "error: usage: unplug BUS"},
        CommandCase{"plug b1 now", "error: usage: plug BUS"},
        CommandCase{"unplug b9", "error: no bus 'b9'"},
        CommandCase{"unplug b1", "error: b1 is not open"},
        CommandCase{"plug b1", "error: b1 is not unplugged"},
        CommandCase{"quit now", "error: usage: quit"}, CommandCase{"quit", "ok bye"},
        CommandCase{"exit", "ok bye"}));

// The help lists every fault kind as the command takes it: "KIND [P]" takes
// a parameter and a count, "KIND" a count alone, one word more is refused.
TEST_F(SimCommand, HelpAndFaultParsingAgree) {
    const std::string help = m_sim.Command("help");
    // The kinds stand in the help between "(kinds: " and the next semicolon; the 8 below is the
    // length of that opening text. A change to the wording of the help must keep both marks or
    // change this test.
    const size_t from = help.find("(kinds: ");
    ASSERT_NE(from, std::string::npos) << help;
    const size_t to = help.find(';', from);
    ASSERT_NE(to, std::string::npos) << help;
    const std::vector<std::string> kinds =
        qxtext::SplitAny(help.substr(from + 8, to - from - 8), ",");
    // Ten kinds: the eleven that have a name, less "none", which clears a fault rather than
    // setting one.
    EXPECT_EQ(kinds.size(), 10u) << help;
    qxsim::Device* dev = m_sim.Dev("th1");
    for (const std::string& entry : kinds) {
        SCOPED_TRACE(entry);
        const std::vector<std::string> w = qxtext::Words(entry);
        ASSERT_FALSE(w.empty());
        // An entry of two words, such as a kind and its unit, announces a parameter. The 5 used
        // for it must be valid for every such kind.
        const bool param = w.size() == 2;
        const std::string base = "fault th1 " + w[0] + (param ? " 5" : "");
        // Searching backwards from position 0 can match at the start alone, so this asks whether
        // the answer begins with the text.
        EXPECT_EQ(m_sim.Command(base + " 2").rfind("ok th1 fault " + w[0], 0), 0u);
        EXPECT_EQ(dev->GetFault().remaining, 2);
        if (param) {
            EXPECT_EQ(dev->GetFault().param, 5);
        }
        // One number more than the kind accepts must be refused, and the usage line must quote the
        // help's entry word for word, so the two cannot drift apart.
        EXPECT_EQ(m_sim.Command(base + " 2 7").rfind("error: usage: fault DEV " + entry, 0), 0u)
            << m_sim.Command(base + " 2 7");
        m_sim.Command("clear");
    }
    // The quit command just raises a flag for the caller to look at; the simulator itself stays
    // usable.
    EXPECT_EQ(m_sim.QuitAsked(), false);
    EXPECT_EQ(m_sim.Command("quit"), "ok bye");
    EXPECT_EQ(m_sim.QuitAsked(), true);
}

TEST_F(SimCommand, CommandsChangeTheDevicesAndFaults) {
    qxsim::SimBus* bus = m_sim.Bus("b1");
    ASSERT_NE(bus, nullptr);
    long v = 0;
    EXPECT_EQ(m_sim.Command("set th1 hr:1 300"), "ok th1 hr:1=300");
    ASSERT_TRUE(m_sim.Dev("th1")->Get("hr:1", &v));
    EXPECT_EQ(v, 300);
    m_sim.Command("fault leak1 silence 3");
    // The bus looks faults up by unit number, so the device named leak1 is found as unit 2.
    // Commands and bus calls thus work on the same faults.
    Fault f = bus->GetFault(2);
    EXPECT_EQ(f.kind, FaultKind::Silence);
    EXPECT_EQ(f.remaining, 3);
    EXPECT_EQ(bus->GetFault(1).kind, FaultKind::None);
    m_sim.Command("fault th1 slow");
    EXPECT_EQ(bus->GetFault(1).param, 20);
    // Clearing with a name touches that device alone, so the fault on th1 must survive until the
    // plain `clear`.
    m_sim.Command("clear leak1");
    EXPECT_EQ(bus->GetFault(2).kind, FaultKind::None);
    EXPECT_EQ(bus->GetFault(1).kind, FaultKind::Slow);
    m_sim.Command("clear");
    EXPECT_EQ(bus->GetFault(1).kind, FaultKind::None);
    EXPECT_NE(m_sim.Command("list").find("leak1 modbus unit 2"), std::string::npos);
}

// ------------------------------------------------------------ loading

TEST(SimLoad, SmallIniWithRangesImageAndBusGap) {
    const std::string dir = bench::ProcessTemp();
    const std::string image = dir + "/qxsm-sim-image.txt";
    {
        // The inner block closes the file, and so writes it out, before the simulator reads it.
        // Its lines are table, address and value; comments start with '#' or ';' and blank lines
        // are skipped.
        std::ofstream out(image);
        out << "# holding and input registers\nhr 0x220 0\nhr 0x221 1234 ; SF6\nir 3 77\n\ncoil 2 "
               "1\n";
    }
    qxsim::Simulator sim;
    std::string err;
    // The image is named without a directory and is found through the last argument. The key for
    // 0x222 adds to what the image sets, as it touches none of the same registers.
    ASSERT_TRUE(
        sim.LoadText("[bus:b2]\ngap_ms = 3\n"
                     "[dev:gas]\nbus=b2\nkind=modbus\nunit=4\nhr.range=0x220-0x225\n"
                     "image=qxsm-sim-image.txt\nhr:0x222=5\n",
                     &err, dir))
        << err;
    qxsim::Device* d = sim.Dev("gas");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Unit(), 4);
    EXPECT_EQ(sim.BusOf("gas"), sim.Bus("b2"));
    EXPECT_EQ(sim.Bus("b2")->Find(4), d);
    long v = 0;
    ASSERT_TRUE(d->Get("hr:0x221", &v));
    EXPECT_EQ(v, 1234);
    ASSERT_TRUE(d->Get("ir:3", &v));
    EXPECT_EQ(v, 77);
    ASSERT_TRUE(d->Get("hr:0x222", &v));
    EXPECT_EQ(v, 5);
    Bytes reply;
    // Four registers from 0x224 reach 0x227, past the declared end 0x225, so the whole read is
    // refused though its first two registers exist.
    ASSERT_TRUE(d->Handle(Req(4, 3, 0x224, 4), reply));
    EXPECT_EQ(reply, Frame({4, 0x83, 2}));
    // a second text adds to the first
    ASSERT_TRUE(sim.LoadText("[dev:more]\nbus=b2\nunit=5\n", &err)) << err;
    EXPECT_EQ(sim.Bus("b2")->Devices().size(), 2u);
    std::remove(image.c_str());
}

// `line` counts within `text`; the test adds the lines it puts in front.
struct BadIniCase {
    const char* text;
    int line;           // the line the message names, in `text`
    const char* error;  // part of the message
};
void PrintTo(const BadIniCase& c, std::ostream* os) {
    *os << c.error;
}

class SimLoadBad : public ::testing::TestWithParam<BadIniCase> {};

// Every error names FILE:LINE (the key's line, or the section's for what is
// missing), keeps nothing of the text, and says what is wrong.
TEST_P(SimLoadBad, RejectsAndKeepsNothing) {
    // Loads a good text first, then one whose four opening lines are valid and whose rest is bad.
    // The new bus and device must vanish with the failed load, while bus b1 from the first text
    // stays: a load takes effect as a whole or not at all.
    qxsim::Simulator sim;
    std::string err;
    ASSERT_TRUE(sim.LoadText("[bus:b1]\n[dev:th1]\nbus=b1\nunit=1\n", &err)) << err;
    err.clear();
    const char* const head = "[bus:bnew]\n[dev:newdev]\nbus=bnew\nunit=9\n";  // 4 lines
    EXPECT_FALSE(sim.LoadText(std::string(head) + GetParam().text, &err, "", "sim.ini"));
    EXPECT_NE(err.find(GetParam().error), std::string::npos) << err;
    const std::string where = "sim.ini:" + std::to_string(4 + GetParam().line) + ": ";
    EXPECT_EQ(err.rfind(where, 0), 0u) << err;
    EXPECT_EQ(sim.Bus("bnew"), nullptr);
    EXPECT_EQ(sim.Dev("newdev"), nullptr);
    EXPECT_EQ(sim.Buses().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    SimLoadErrors, SimLoadBad,
    ::testing::Values(
        BadIniCase{"[box:1]\n", 1, "[box:1] unknown section"},
        BadIniCase{"[dev:x]\nunit=2\n", 1, "[dev:x] bus: missing"},
        BadIniCase{"[dev:x]\nbus=b9\nunit=2\n", 2, "no bus 'b9'"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=ups\nunit=2\n", 3, "unknown kind 'ups'"},
        BadIniCase{"[dev:x]\nbus=b1\n", 1, "unit: missing"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=0\n", 3, "bad unit address '0'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=300\n", 3, "bad unit address '300'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=1\n", 3, "unit 1 already used on bus b1 (by th1)"},
        BadIniCase{"[dev:x]\nbus=bnew\nunit=9\n", 3, "unit 9 already used on bus bnew"},
        BadIniCase{"[dev:th1]\nbus=b1\nunit=2\n", 1, "[dev:th1] device defined twice"},
        BadIniCase{"[bus:b1]\n", 1, "[bus:b1] bus defined twice"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr:1=12a\n", 4, "hr:1: bad value '12a'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr:1=5~x\n", 4, "hr:1: bad drift '5~x'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\ncoil:1=5\n", 4, "coil:1: bad value '5'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr;1=5\n", 4, "unknown key 'hr;1'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr:1=5\nhr.range=2-3\n", 4,
                   "hr:1: outside the declared ranges"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr.range=9-3\n", 4, "hr.range: bad range '9-3'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nzz.range=1\n", 4, "unknown key 'zz.range'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nimage=/nonexistent/regs.txt\n", 4, "cannot open"},
        BadIniCase{"[bus:b3]\ngap_ms=0\n", 2, "[bus:b3] gap_ms: expected 1..1000"},
        BadIniCase{"[bus:b3]\nspeed=9600\n", 2, "unknown key 'speed'"},
        BadIniCase{"[bus:b3]\npace=sometimes\n", 2, "[bus:b3] pace: expected on or off"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\ndelay_ms=-5\n", 4,
                   "[dev:x] delay_ms: expected 0..60000"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=line\nanswer.q=OK\n", 4, "answer.q: no ask.q"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=line\nask.q=Q\n", 4, "ask.q: no answer.q"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=line\nask.q=Q\\x4\nanswer.q=1\n", 4,
                   "ask.q: '\\x' needs two hex digits"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=line\nask.q=\nanswer.q=1\n", 4, "ask.q: empty question"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=line\nunit=3\n", 4, "unknown key 'unit'"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=transcript\n", 1, "[dev:x] file: missing"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=transcript\nfile=/nonexistent/t.txt\n", 4,
                   "file /nonexistent/t.txt: cannot open"},
        BadIniCase{"[dev:x]\nbus=b1\nkind=transcript\nfile=t.txt\nspeed=1\n", 5,
                   "unknown key 'speed' (file, case)"},
        BadIniCase{"[sim]\ndrift=sometimes\n", 2, "drift: expected on or off"},
        BadIniCase{"[sim]\nspeed=1\n", 2, "[sim] unknown key 'speed'"},
        BadIniCase{"[dev:two words]\nbus=b1\nunit=2\n", 1, "bad device name"},
        // what the reader refuses
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr:1\n", 4, "bad line 'hr:1' (expected key = value)"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nUnit=3\n", 4, "duplicate key 'Unit' in [dev:x]"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\n[dev:x]\nbus=b1\nunit=3\n", 4,
                   "duplicate section [dev:x] (first at line 5)"},
        BadIniCase{"[dev:x\nbus=b1\n", 1, "bad section header '[dev:x'"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nask.a=\"Q1\n", 4, "unclosed quote"},
        // registers that get two values
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr32:0x220=1\nhr:0x221=2\n", 5,
                   "hr:0x221: register hr 545 (0x221) is set already by hr32:0x220 (line 8)"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr:0x221=2\nhr32:0x220=1\n", 5,
                   "hr32:0x220: register hr 545 (0x221) is set already by hr:0x221 (line 8)"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\nhr32:0x10=1\nhr32:0x11=2\n", 5,
                   "register hr 17 (0x11) is set already by hr32:0x10 (line 8)"},
        BadIniCase{"[dev:x]\nbus=b1\nunit=2\ncoil:1=1\ncoil:0x1=0\n", 5,
                   "coil:0x1: register coil 1 (0x1) is set already by coil:1 (line 8)"}));

// Tables do not overlap one another: hr:1, ir:1, coil:1 and di:1 are four
// values, and hr32 over two registers is one.
TEST(SimLoad, EveryTableHasItsOwnRegisters) {
    // Value 70000 is 1 * 65536 + 4464, so registers 2 and 3 hold 1 and 4464; -1 in the input table
    // gives 0xFFFF twice.
    qxsim::Simulator sim;
    std::string err;
    ASSERT_TRUE(
        sim.LoadText("[bus:b]\n[dev:d]\nbus=b\nunit=1\nhr:1=11\nir:1=12\ncoil:1=1\ndi:1=0\n"
                     "hr32:2=70000\nir32:2=-1\n",
                     &err))
        << err;
    const struct {
        const char* key;
        long value;
    } want[] = {{"hr:1", 11}, {"ir:1", 12},   {"coil:1", 1},    {"di:1", 0},
                {"hr:2", 1},  {"hr:3", 4464}, {"ir:2", 0xFFFF}, {"ir:3", 0xFFFF}};
    for (const auto& w : want) {
        // Starts from a value that no case expects, so a Get that succeeds without storing
        // anything is caught.
        long v = -7;
        ASSERT_TRUE(sim.Dev("d")->Get(w.key, &v)) << w.key;
        EXPECT_EQ(v, w.value) << w.key;
    }
}

// An image and the keys share one register map: a register reached twice is
// refused with both places, the image's FILE:LINE and the INI's.
TEST(SimLoad, ImageAndKeysSetEveryRegisterOnce) {
    bench::TempDir dir;
    {
        // The stream is a temporary and closes at the end of its statement. The last line of
        // regs.txt is a 32-bit value at 0x224 and so takes 0x225 as well, which the fourth case
        // runs into.
        std::ofstream(dir.File("regs.txt")) << "hr 0x220 0\nhr 0x221 1234 ; SF6\nhr32 0x224 7\n";
        std::ofstream(dir.File("twice.txt")) << "hr 1 5\n# again\nhr 0x1 6\n";
    }
    // The image is applied before the keys wherever it stands in the section: in the third case
    // the key comes first, yet it is the key that is refused. The last case has a clash inside one
    // image and names both of its lines, with 1 and 0x1 recognised as the same register.
    const struct {
        const char* keys;
        const char* error;  // "" loads
    } cases[] = {
        {"image=regs.txt\nhr:0x222=5\n", ""},
        {"image=regs.txt\nhr:0x221=5\n",
         "sim.ini:6: [dev:gas] hr:0x221: register hr 545 (0x221) is set already by "
         "DIR/regs.txt:2"},
        {"hr32:0x220=9\nimage=regs.txt\n",
         "sim.ini:5: [dev:gas] hr32:0x220: register hr 544 (0x220) is set already by "
         "DIR/regs.txt:1"},
        {"image=regs.txt\nhr:0x225=1\n",
         "register hr 549 (0x225) is set already by DIR/regs.txt:3"},
        {"image=twice.txt\n",
         "sim.ini:5: [dev:gas] image: DIR/twice.txt:3: hr:0x1: register hr 1 (0x1) is set already "
         "by DIR/twice.txt:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        qxsim::Simulator sim;
        std::string err;
        const bool ok = sim.LoadText(std::string("[bus:b2]\n[dev:gas]\nbus=b2\nunit=4\n") + c.keys,
                                     &err, dir.path(), "sim.ini");
        std::string want = c.error;
        // DIR stands for the temporary directory, whose name is not known until the test runs.
        for (size_t at; (at = want.find("DIR")) != std::string::npos;)
            want.replace(at, 3, dir.path());
        if (want.empty()) {
            EXPECT_TRUE(ok) << err;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(err.find(want), std::string::npos) << err;
        }
    }
}

// The reader's rules through the simulator: a byte-order mark, inline
// comments, quoted texts that keep their blanks.
TEST(SimLoad, BomInlineCommentsAndQuotedTexts) {
    qxsim::Simulator sim;
    std::string err;
    // A semicolon starts a comment after a value, but inside quotes it is part of the text, as are
    // '#' and the leading blanks. The doubled backslashes put a backslash and an r into the INI
    // text, and the command gives the answer back in that escaped form.
    ASSERT_TRUE(
        sim.LoadText("\xEF\xBB\xBF[bus:b] ; the field bus\n"
                     "[dev:th]\nbus = b ; rs485\nunit = 1\nhr:0 = 540 ; humidity\n"
                     "[dev:ups]\nbus = b\nkind = line\nask.s = Q1\\r\n"
                     "answer.s = \"  OK; #1 \\r\"\n",
                     &err))
        << err;
    long v = 0;
    ASSERT_TRUE(sim.Dev("th")->Get("hr:0", &v));
    EXPECT_EQ(v, 540);
    EXPECT_EQ(sim.Command("get ups answer.s"), "ok ups answer.s=  OK; #1 \\r");
}

TEST(SimLoad, FileErrorsNameTheFile) {
    bench::TempDir dir;
    const std::string path = dir.File("bad.ini");
    std::ofstream(path) << "[bus:b]\n\n[dev:d]\nbus = b\nunit = 1\nhr:0 = x\n";
    qxsim::Simulator sim;
    std::string err;
    EXPECT_FALSE(sim.LoadFile(path, &err));
    EXPECT_EQ(err, path + ":6: [dev:d] hr:0: bad value 'x'");
    // A file that cannot be read has no line to blame, so the message starts with the path alone.
    EXPECT_FALSE(sim.LoadFile(dir.File("none.ini"), &err));
    EXPECT_EQ(err.rfind(dir.File("none.ini") + ": cannot read", 0), 0u) << err;
}

TEST(SimLoad, ImageWithABadLineNamesTheLine) {
    const std::string image = bench::ProcessTemp() + "/qxsm-sim-bad-image.txt";
    {
        std::ofstream out(image);
        out << "hr 0 1\nhr 1\n";
    }
    qxsim::Simulator sim;
    std::string err;
    // The image has an absolute path, so no directory is passed. No name is passed either, and the
    // message then calls the source "(text)".
    EXPECT_FALSE(sim.LoadText("[bus:b]\n[dev:d]\nbus=b\nunit=1\nimage=" + image + "\n", &err));
    EXPECT_EQ(err, "(text):5: [dev:d] image: " + image + ":2: expected 'TABLE ADDR VALUE'");
    std::remove(image.c_str());
}

TEST(SimLoad, DemoFileLoads) {
    qxsim::Simulator sim;
    std::string err;
    ASSERT_TRUE(sim.LoadFile(std::string(QXSM_SOURCE_DIR) + "/tools/sim/example-bus.ini", &err))
        << err;
    ASSERT_NE(sim.Bus("b1"), nullptr);
    EXPECT_EQ(sim.Bus("b1")->Devices().size(), 5u);
    // The units must be exactly 1 to 5: there are five devices, and each of these addresses finds
    // one.
    for (int unit = 1; unit <= 5; ++unit) EXPECT_NE(sim.Bus("b1")->Find(unit), nullptr) << unit;
    EXPECT_FALSE(sim.LoadFile("/nonexistent/sim.ini", &err));
}

// ------------------------------------------------------------ other clients

bool HaveMbpoll() {
    // The shell's `command -v` exits with 0 when it finds the program.
    return std::system("command -v mbpoll >/dev/null 2>&1") == 0;
}

// Checks the slave against an independent Modbus master, so an error shared by the host code and
// the simulator would show. The simulator is set up here without the fixture, which leaves the
// terminal free for the other program.
TEST(SimMbpoll, ReadsAndWritesThroughTheBus) {
    if (!HaveMbpoll()) GTEST_SKIP() << "mbpoll not installed";
    qxsim::Simulator sim;
    std::string err;
    ASSERT_TRUE(sim.LoadText(kIni, &err)) << err;
    ASSERT_TRUE(sim.StartAll(&err)) << err;
    const std::string path = sim.Bus("b1")->SlavePath();
    // The outer `timeout` ends a client that hangs, and -1 makes it poll once. mbpoll counts
    // registers from 1, so -r 1 below is register 0 of the simulator; -t 4 means holding and -t 3
    // input registers.
    const std::string base = "timeout 5 mbpoll -m rtu -b 9600 -P none -1 -o 0.5 ";

    std::string out = RunShell(base + "-a 1 -t 4 -r 1 -c 2 " + path);
    EXPECT_NE(out.find("[1]: \t540"), std::string::npos) << out;
    EXPECT_NE(out.find("[2]: \t253"), std::string::npos) << out;

    out = RunShell(base + "-a 2 -t 3 -r 2 -c 4 " + path);
    EXPECT_NE(out.find("[2]: \t120"), std::string::npos) << out;
    EXPECT_NE(out.find("[5]: \t500"), std::string::npos) << out;

    // The value at the end of the line turns the call into a write; reference 2 is register 1. The
    // result is read from the simulator rather than from the client's output.
    out = RunShell(base + "-a 3 -t 4 -r 2 " + path + " 4321");
    long v = 0;
    ASSERT_TRUE(sim.Dev("level1")->Get("hr:1", &v)) << out;
    EXPECT_EQ(v, 4321) << out;

    // References 16 and 17 are registers 15 and 16, and the second lies outside the declared range
    // 0-15, so the client must report the exception.
    out = RunShell(base + "-a 2 -t 3 -r 16 -c 2 " + path);
    EXPECT_NE(out.find("Illegal data address"), std::string::npos) << out;
}

}  // namespace
