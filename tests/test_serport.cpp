// Host serial channel over a pseudo-terminal: the test drives the master
// side, CSerPort opens the slave as its device.
#include "bench/Bench.h"
#include "hostkit/SerPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = bench::SteadyClock;
using bench::WholeMsSince;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One call of the port's trace callback. BytesPassUnchangedBothWays pins the direction: dir is 1
// for bytes written and 0 for bytes read.
struct TraceRec {
    int dir;
    std::string bytes;
};

// ctx is the vector handed to SetTrace and must stay alive while the port may trace into it. The
// bytes are copied by length, so a NUL inside a frame does not cut the record short.
void RecordTrace(void* ctx, int dir, const unsigned char* data, int len) {
    static_cast<std::vector<TraceRec>*>(ctx)->push_back(
        TraceRec{dir, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))});
}

// ---------------------------------------------------------------- settings

struct DefCase {
    const char* text;
    const char* expect;  // null: rejected
};
void PrintTo(const DefCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class SerPortDef : public ::testing::TestWithParam<DefCase> {};

// The port first takes a valid text that differs from each case in the list, so a rejected text
// that still altered a field would show in GetSerDef.
TEST_P(SerPortDef, ParsesOrRejects) {
    const DefCase& c = GetParam();
    CSerPort port;
    ASSERT_EQ(port.SetSerDef("/dev/ttyS9,4800,7,E,2"), 1);
    // Kept as a string of its own, so the later comparison does not depend on what the returned
    // pointer shows after the second SetSerDef.
    const std::string before = port.GetSerDef();
    if (c.expect) {
        EXPECT_EQ(port.SetSerDef(c.text), 1) << port.LastError();
        EXPECT_STREQ(port.GetSerDef(), c.expect);
    } else {
        EXPECT_EQ(port.SetSerDef(c.text), 0);
        EXPECT_EQ(before, port.GetSerDef()) << "a rejected text must change nothing";
        EXPECT_STRNE(port.LastError(), "");
    }
}

// The fifth text shows the normal form: blanks and tabs around the fields are dropped and the
// parity letter comes back in upper case. The rejected texts mostly spoil a single field of a
// valid one. The baud rate ending in 6896 would pass as 9600 if the number were cut to 32 bits
// while parsing.
INSTANTIATE_TEST_SUITE_P(
    SerPortTexts, SerPortDef,
    ::testing::Values(
        DefCase{"/dev/ttyS1,9600,8,N,1", "/dev/ttyS1,9600,8,N,1"},
        DefCase{"/dev/ttyUSB0,115200,7,E,2", "/dev/ttyUSB0,115200,7,E,2"},
        DefCase{"/dev/ttyS0,1200,5,O,1", "/dev/ttyS0,1200,5,O,1"},
        DefCase{"/dev/ttyAMA0,230400,6,N,2", "/dev/ttyAMA0,230400,6,N,2"},
        DefCase{" /dev/ttyS1 ,\t9600 , 8 , e , 1 ", "/dev/ttyS1,9600,8,E,1"},
        DefCase{nullptr, nullptr}, DefCase{"", nullptr}, DefCase{"/dev/ttyS1", nullptr},
        DefCase{"/dev/ttyS1,9600,8,N", nullptr}, DefCase{"/dev/ttyS1,9600,8,N,1,", nullptr},
        DefCase{"/dev/ttyS1,9600,8,N,1,1", nullptr}, DefCase{",9600,8,N,1", nullptr},
        DefCase{" ,9600,8,N,1", nullptr}, DefCase{"/dev/ttyS1,,8,N,1", nullptr},
        DefCase{"/dev/ttyS1,9601,8,N,1", nullptr}, DefCase{"/dev/ttyS1,-9600,8,N,1", nullptr},
        DefCase{"/dev/ttyS1,+9600,8,N,1", nullptr}, DefCase{"/dev/ttyS1,9600x,8,N,1", nullptr},
        DefCase{"/dev/ttyS1,0x2580,8,N,1", nullptr}, DefCase{"/dev/ttyS1,96 00,8,N,1", nullptr},
        DefCase{"/dev/ttyS1,4294976896,8,N,1", nullptr},  // 9600 + 2^32
        DefCase{"/dev/ttyS1,00000000000009600,8,N,1", nullptr},
        DefCase{"/dev/ttyS1,9600,4,N,1", nullptr}, DefCase{"/dev/ttyS1,9600,9,N,1", nullptr},
        DefCase{"/dev/ttyS1,9600,8,X,1", nullptr}, DefCase{"/dev/ttyS1,9600,8,NN,1", nullptr},
        DefCase{"/dev/ttyS1,9600,8,,1", nullptr}, DefCase{"/dev/ttyS1,9600,8,N,0", nullptr},
        DefCase{"/dev/ttyS1,9600,8,N,3", nullptr}, DefCase{"/dev/ttyS1,9600,8,N,1.5", nullptr},
        DefCase{"/dev/ttyS1,9600,8,N,1\n", nullptr},
        DefCase{"/dev/tty\x01S1,9600,8,N,1", nullptr}));

TEST(SerPortDefLength, PathLimitAndOverlongText) {
    CSerPort port;
    // One slash and PATH_SIZE - 2 letters make PATH_SIZE - 1 characters, the longest path
    // accepted. One letter more is refused below, both in a text and through Configure.
    const std::string longest = "/" + std::string(CSerPort::PATH_SIZE - 2, 'a');
    EXPECT_EQ(port.SetSerDef((longest + ",9600,8,N,1").c_str()), 1) << port.LastError();
    EXPECT_EQ(std::string(port.GetSerDef()), longest + ",9600,8,N,1");

    EXPECT_EQ(port.SetSerDef((longest + "b,9600,8,N,1").c_str()), 0);
    EXPECT_EQ(port.Configure((longest + "b").c_str(), 9600, 8, 'N', 1), 0);

    // Used twice: as an overlong baud field and as a text without a single comma. The last check
    // shows that none of the four refused calls disturbed the path set first.
    const std::string huge(100000, '9');
    EXPECT_EQ(port.SetSerDef(("/dev/ttyS1," + huge + ",8,N,1").c_str()), 0);
    EXPECT_EQ(port.SetSerDef(huge.c_str()), 0);
    EXPECT_EQ(std::string(port.GetSerDef()), longest + ",9600,8,N,1");
}

TEST(SerPortDefLength, ConfigureAndConstructorValidate) {
    CSerPort port("/dev/ttyS3", 19200, 8, 'o', 2);
    EXPECT_STREQ(port.GetSerDef(), "/dev/ttyS3,19200,8,O,2");
    EXPECT_EQ(port.GetChannelType(), 1);
    EXPECT_EQ(port.Configure(nullptr, 9600, 8, 'N', 1), 0);
    EXPECT_EQ(port.Configure("/dev/ttyS3", 9600, 8, 'M', 1), 0);
    EXPECT_STREQ(port.GetSerDef(), "/dev/ttyS3,19200,8,O,2");

    // A constructor has no result to report a refusal with, so an unsupported rate leaves the port
    // with an empty path and the default 9600,8,N,1. The refusal then shows when Open fails.
    CSerPort bad("/dev/ttyS3", 1234);
    EXPECT_STREQ(bad.GetSerDef(), ",9600,8,N,1");
    EXPECT_EQ(bad.Open(0), 0);

    // Feeds the port its own text. This must work even if the pointer leads into storage that
    // SetSerDef is about to rewrite.
    EXPECT_EQ(port.SetSerDef(port.GetSerDef()), 1);
    // Only the rate changes: the framing 8,O,2 set by the constructor is still there in the last
    // check, also after the refused 2401.
    EXPECT_EQ(port.SetBaudRate(2400), 1);
    EXPECT_EQ(port.GetBaudRate(), 2400);
    EXPECT_EQ(port.SetBaudRate(2401), 0);
    EXPECT_EQ(port.GetBaudRate(), 2400);
    EXPECT_STREQ(port.GetSerDef(), "/dev/ttyS3,2400,8,O,2");
}

// Line settings and the inter-byte gap expected from them when no explicit gap was set.
struct GapCase {
    int baud, dataBits;
    char parity;
    int stopBits, gapMs;
};
void PrintTo(const GapCase& c, std::ostream* os) {
    *os << c.baud << "," << c.dataBits << "," << c.parity << "," << c.stopBits;
}

class SerPortGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(SerPortGap, DefaultGapFollowsCharacterTime) {
    const GapCase& c = GetParam();
    CSerPort port("/dev/ttyS1", c.baud, c.dataBits, c.parity, c.stopBits);
    EXPECT_EQ(port.GetInterByteMs(), c.gapMs);
    EXPECT_EQ(port.GetTotalMs(), 1000);
}

// The values fit 3.5 character times, rounded up to whole milliseconds and never under 5. A
// character is the start bit plus data, parity and stop bits: 1200,8,E,2 gives 1+8+1+2 = 12 bits,
// 10 ms each, so 35 ms. At 300,8,N,1 it is 10 bits, 33.3 ms, so 116.7 becomes 117.
INSTANTIATE_TEST_SUITE_P(SerPortRates, SerPortGap,
                         ::testing::Values(GapCase{9600, 8, 'N', 1, 5},   // 3.6 ms
                                           GapCase{1200, 8, 'N', 1, 30},  // 29.2 ms
                                           GapCase{1200, 8, 'E', 2, 35},  // 12 bits
                                           GapCase{2400, 7, 'E', 1, 15},  // 14.6 ms
                                           GapCase{300, 8, 'N', 1, 117},
                                           GapCase{230400, 8, 'N', 1, 5}));

TEST(SerPortGapSetting, ExplicitValuesAndReset) {
    CSerPort port("/dev/ttyS1", 1200);
    EXPECT_EQ(port.SetTimeouts(12, 250), 1);
    EXPECT_EQ(port.GetInterByteMs(), 12);
    EXPECT_EQ(port.GetTotalMs(), 250);
    // Zero or a negative value brings back the default: the gap computed for 1200 baud and a total
    // of 1000 ms.
    EXPECT_EQ(port.SetTimeouts(0, -5), 1);
    EXPECT_EQ(port.GetInterByteMs(), 30);
    EXPECT_EQ(port.GetTotalMs(), 1000);
    // A gap back at its default follows the rate again: twice the speed halves 29.2 ms to 14.6,
    // rounded up to 15.
    port.SetBaudRate(2400);
    EXPECT_EQ(port.GetInterByteMs(), 15);
}

// ------------------------------------------------------ closed and failing

TEST(SerPortClosed, OperationsFailWithoutTouchingAnything) {
    CSerPort port("/dev/ttyS1", 9600);
    char buf[8] = {};
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_EQ(port.GetHandle(), -1);
    EXPECT_EQ(port.Read(buf, sizeof buf, 0), -1);
    // The arguments are judged before the state of the port: a read that can store nothing gives 0
    // even on a closed port, where a proper one gives -1.
    EXPECT_EQ(port.Read(nullptr, 8, 0), 0);
    EXPECT_EQ(port.Read(buf, 0, 0), 0);
    EXPECT_EQ(port.Write("ab", 2), -1);
    EXPECT_EQ(port.WriteText("ab"), -1);
    EXPECT_EQ(port.Purge(), 0);
    EXPECT_EQ(port.Drain(), 0);
    EXPECT_EQ(port.Close(), 0);
}

struct OpenFailCase {
    const char* path;  // null: none configured
    const char* error;
};
void PrintTo(const OpenFailCase& c, std::ostream* os) {
    *os << (c.path ? c.path : "(none)");
}

class SerPortOpenFail : public ::testing::TestWithParam<OpenFailCase> {};

// Each way to fail must leave its error text, a closed port and no descriptor behind.
TEST_P(SerPortOpenFail, ReportsAndLeaksNoDescriptor) {
    const OpenFailCase& c = GetParam();
    CSerPort port;
    if (c.path) {
        ASSERT_EQ(port.Configure(c.path, 9600, 8, 'N', 1), 1);
    }
    // dup returns the lowest free descriptor number, so the same number before and after Open
    // means nothing stayed open. If the probe gets 5 and Open kept 5, the second dup would get 6.
    int probe = dup(0);
    ASSERT_GE(probe, 0);
    close(probe);
    EXPECT_EQ(port.Open(0), 0);
    EXPECT_STREQ(port.LastError(), c.error);
    EXPECT_EQ(port.IsOpen(), 0);
    EXPECT_EQ(port.GetHandle(), -1);
    int after = dup(0);
    EXPECT_EQ(after, probe) << "a failed Open left a descriptor open";
    close(after);
}

// The path /dev/null is the case where the leak check counts most: it can be opened, but it is no
// terminal, so a descriptor already obtained has to be given back.
INSTANTIATE_TEST_SUITE_P(
    SerPortPaths, SerPortOpenFail,
    ::testing::Values(OpenFailCase{"/nonexistent/ttyQX",
                                   "/nonexistent/ttyQX: No such file or directory"},
                      OpenFailCase{"/dev/null", "/dev/null: not a serial port"},
                      OpenFailCase{nullptr, "no device path"}));

// ------------------------------------------------------------ over a pty

class SerPortPty : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may rely on an open port.
    // The 20 ms gap and 300 ms total are only a starting point; tests that depend on timing set
    // their own.
    void SetUp() override {
        ASSERT_TRUE(m_pty.Ok()) << m_pty.Error();
        m_master = m_pty.Master();
        m_path = m_pty.SlavePath();
        ASSERT_EQ(m_port.Configure(m_path.c_str(), 9600, 8, 'N', 1), 1);
        m_port.SetTimeouts(20, 300);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    void TearDown() override { m_port.Close(); }

    // Bytes from the device side.
    void Send(const std::string& s) const {
        size_t off = 0;
        while (off < s.size()) {
            // The pseudo-terminal may take only part of the data, so the rest is offered again. A
            // failed ASSERT leaves only Send, not the test that called it.
            ssize_t n = write(m_master, s.data() + off, s.size() - off);
            ASSERT_GT(n, 0);
            off += static_cast<size_t>(n);
        }
    }
    // Bytes the device side received, up to `want` or until `ms` pass.
    std::string Receive(size_t want, int ms) const {
        std::string out;
        const Clock::time_point t0 = Clock::now();
        while (out.size() < want) {
            // The time left is worked out anew in each round, so bytes trickling in cannot stretch
            // the wait: with ms 200 and 150 gone, poll gets 50.
            int left = ms - static_cast<int>(WholeMsSince(t0));
            if (left <= 0) break;
            struct pollfd p = {m_master, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) break;
            char tmp[4096];
            // Reads whatever is there, not just what is missing, so the result can be longer than
            // `want`. Comparing it with the expected text therefore also catches surplus bytes
            // that came along.
            ssize_t n = read(m_master, tmp, sizeof tmp);
            if (n <= 0) break;
            out.append(tmp, static_cast<size_t>(n));
        }
        return out;
    }
    // Waits until input is pending at the port.
    bool WaitPending() {
        // Polls the port's own descriptor without reading, so the bytes stay for the call under
        // test. Since poll returns at the first byte, the short sleep lets the rest of a burst
        // arrive.
        struct pollfd p = {m_port.GetHandle(), POLLIN, 0};
        bool ok = poll(&p, 1, 500) == 1;
        SleepMs(5);
        return ok;
    }
    // Silence (0) and an I/O error (-1) both come back as an empty string. Tests that must tell
    // them apart call Read themselves.
    std::string ReadFrame(int len, int wait) {
        std::vector<char> buf(static_cast<size_t>(len));
        int n = m_port.Read(buf.data(), len, wait);
        return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
    }

    // Declared before m_port, and so destroyed after it: the port goes first, while the
    // pseudo-terminal still exists.
    bench::Pty m_pty;
    int m_master = -1;
    std::string m_path;
    CSerPort m_port;
};

// CLOCAL makes the line ignore the modem control signals and CREAD switches the receiver on. Flow
// control must be off both in hardware and in software, since XON and XOFF bytes may be data.
// Opening twice keeps the descriptor; after Close the same settings serve to open again.
TEST_F(SerPortPty, OpensNonBlockingRawLocalLine) {
    EXPECT_EQ(m_port.IsOpen(), 1);
    EXPECT_EQ(m_port.GetChannelType(), 1);
    const int fd = m_port.GetHandle();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    // Keeps programs started by the process from inheriting the port across exec.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    struct termios t;
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(m_port.Open(0), 1) << "opening an open port keeps it";
    EXPECT_EQ(m_port.GetHandle(), fd);
    EXPECT_EQ(m_port.Close(), 1);
    EXPECT_EQ(m_port.IsOpen(), 0);
    EXPECT_EQ(m_port.GetHandle(), -1);
    EXPECT_EQ(m_port.Open(0), 1) << m_port.LastError();
}

TEST_F(SerPortPty, BytesPassUnchangedBothWays) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Control characters a cooked line would eat or translate.
    const std::string ctl("\r\n\x03\x04\x11\x13\x1a\x1c\x7f\x00\xff\r", 12);

    std::vector<TraceRec> trace;
    m_port.SetTrace(RecordTrace, &trace);
    EXPECT_EQ(m_port.Write(all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(Receive(all.size(), 200), all);
    EXPECT_EQ(m_port.WriteText("I\r"), 2);
    EXPECT_EQ(Receive(2, 200), "I\r");
    EXPECT_EQ(Receive(1, 20), "") << "no byte added on the way out";

    Send(ctl);
    EXPECT_EQ(ReadFrame(64, 0), ctl);
    EXPECT_EQ(Receive(1, 30), "") << "nothing echoed back to the device";

    // One record for each transfer, in order: the 256 bytes, the text, the frame read. What Send
    // and Receive do on the master side does not pass through the port and is not traced.
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].dir, 1);
    EXPECT_EQ(trace[0].bytes, all);
    EXPECT_EQ(trace[1].dir, 1);
    EXPECT_EQ(trace[1].bytes, "I\r");
    EXPECT_EQ(trace[2].dir, 0);
    EXPECT_EQ(trace[2].bytes, ctl);
}

TEST_F(SerPortPty, BurstsWithinTheGapAreOneFrame) {
    // The gap is twelve times the 5 ms pause between the bursts, which leaves room for a sender
    // that is scheduled late.
    m_port.SetTimeouts(60, 500);
    // The lengths are given explicitly because the second part starts with a NUL, which would
    // otherwise make it an empty string.
    const std::string a("\x01\x03\x04", 3), b("\x00\x64\xB9\xE1", 4);
    std::thread dev([&] {
        SleepMs(10);
        Send(a);
        SleepMs(5);
        Send(b);
    });
    std::string frame = ReadFrame(64, 0);
    // Joined before the result is checked: leaving the scope with a joinable std::thread would end
    // the whole program.
    dev.join();
    EXPECT_EQ(frame, a + b);
}

// "first" goes out at about 10 ms, so the read should end near 30; "second" follows at about 160.
// The bound of 140 lies before that, and the total of 400 lets the second read wait long enough.
TEST_F(SerPortPty, PauseLongerThanTheGapEndsTheFrame) {
    m_port.SetTimeouts(20, 400);
    std::thread dev([&] {
        SleepMs(10);
        Send("first");
        SleepMs(150);
        Send("second");
    });
    const Clock::time_point t0 = Clock::now();
    std::string one = ReadFrame(64, 0);
    long firstMs = WholeMsSince(t0);
    std::string two = ReadFrame(64, 0);
    dev.join();
    EXPECT_EQ(one, "first");
    EXPECT_LT(firstMs, 140) << "the first Read waited past the gap";
    EXPECT_EQ(two, "second");
}

// Twenty bytes 10 ms apart last about 200 ms, and no pause reaches the 50 ms gap. Only the total
// of 100 ms can end this read, with part of the bytes received.
TEST_F(SerPortPty, SteadyTrickleIsCutAtTheTotalTimeOut) {
    m_port.SetTimeouts(50, 100);
    std::thread dev([&] {
        for (int i = 0; i < 20; ++i) {
            Send("x");
            SleepMs(10);
        }
    });
    const Clock::time_point t0 = Clock::now();
    std::string frame = ReadFrame(256, 0);
    long ms = WholeMsSince(t0);
    dev.join();
    EXPECT_GT(frame.size(), 0u);
    EXPECT_LT(frame.size(), 20u);
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 200);
}

// The third argument of Read and the total time-out, with the bounds in milliseconds within which
// a read on a silent line must return. The lower bounds sit slightly under the nominal time, the
// upper ones leave room for a busy host.
struct SilenceCase {
    int wait, totalMs;
    long minMs, maxMs;
};
void PrintTo(const SilenceCase& c, std::ostream* os) {
    *os << "wait " << c.wait << " total " << c.totalMs;
}

// SerPortPty already brings ::testing::Test, so the parameter is added through WithParamInterface;
// TestWithParam would bring a second Test base.
class SerPortSilence : public SerPortPty, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SerPortSilence, ReturnsNothingInTime) {
    const SilenceCase& c = GetParam();
    m_port.SetTimeouts(20, c.totalMs);
    char buf[16];
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(m_port.Read(buf, sizeof buf, c.wait), 0);
    long ms = WholeMsSince(t0);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LT(ms, c.maxMs);
}

INSTANTIATE_TEST_SUITE_P(SerPortWaits, SerPortSilence,
                         ::testing::Values(SilenceCase{0, 100, 95, 400},      // total time-out
                                           SilenceCase{-1, 100, 95, 400},     // the same
                                           SilenceCase{40, 5000, 38, 400}));  // wait replaces it

TEST_F(SerPortPty, WaitLongerThanTotalCatchesALateReply) {
    // The reply starts at 120 ms, well past the total of 50. The wait of 1000 given to Read covers
    // it, and the frame still arrives whole.
    m_port.SetTimeouts(20, 50);
    std::thread dev([&] {
        SleepMs(120);
        Send("+CMGS: 12\r\n");
    });
    std::string frame = ReadFrame(64, 1000);
    dev.join();
    EXPECT_EQ(frame, "+CMGS: 12\r\n");
}

TEST_F(SerPortPty, PurgeDiscardsPendingInput) {
    m_port.SetTimeouts(20, 80);
    Send("stale reply");
    // Without this the text might arrive only after Purge and turn up in the next read.
    ASSERT_TRUE(WaitPending());
    EXPECT_EQ(m_port.Purge(), 1);
    EXPECT_EQ(ReadFrame(64, 0), "");
    Send("fresh");
    EXPECT_EQ(ReadFrame(64, 0), "fresh");
}

// The quiet a shared line needs before the next device's poll: a read that
// ended on the gap has waited it already, unless something was written or
// has arrived since; a read that brought nothing gives a late answer its
// gap to show up.
TEST_F(SerPortPty, WaitIdleCountsTheQuietTheLastReadSaw) {
    m_port.SetTimeouts(40, 1000);
    // Leaves the port in the state each step starts from: a frame just read whose end was found by
    // 40 ms of quiet.
    auto readTail = [&] {
        Send("a slow reply's byte");
        EXPECT_EQ(ReadFrame(64, 0), "a slow reply's byte");  // ends after 40 ms of quiet
    };
    // Checks how many bytes WaitIdle reports as dropped and returns how long it took. Under 30 ms
    // means the quiet already seen was counted; 38 or more means a full gap was waited.
    auto waitIdle = [&](int dropped) {
        const Clock::time_point t0 = Clock::now();
        EXPECT_EQ(m_port.WaitIdle(40, 1000), dropped);
        return WholeMsSince(t0);
    };
    readTail();
    EXPECT_LT(waitIdle(0), 30) << "waited a second gap";

    readTail();
    Send("more");  // came after the quiet the read saw
    ASSERT_TRUE(WaitPending());
    EXPECT_GE(waitIdle(4), 38);
    // The four bytes counted as dropped are really gone and do not reach the next read.
    EXPECT_EQ(ReadFrame(64, 50), "");

    readTail();
    ASSERT_EQ(m_port.WriteText("Q1\r"), 3);  // an answer to it may come
    EXPECT_EQ(Receive(3, 200), "Q1\r");
    EXPECT_GE(waitIdle(0), 38);

    // This read saw 50 ms of silence, more than the gap of 40, yet the next WaitIdle must still
    // wait in full because no frame came before it.
    EXPECT_EQ(ReadFrame(64, 50), "");  // nothing came
    EXPECT_GE(waitIdle(0), 38);
}

TEST_F(SerPortPty, LenBoundsTheReadAndTheRestStays) {
    std::string burst;
    for (int i = 0; i < 20; ++i) burst.push_back(static_cast<char>('A' + i));
    Send(burst);
    // All 20 bytes must be pending first, so that the length and not a gap ends the first read.
    ASSERT_TRUE(WaitPending());
    char buf[16];
    // The buffer is twice as long as the length passed to Read, and the filler in its second half
    // reveals a write beyond byte 7.
    memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(m_port.Read(buf, 8, 0), 8);
    EXPECT_EQ(std::string(buf, 8), burst.substr(0, 8));
    for (size_t i = 8; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], 0x55) << "byte " << i << " written past len";
    // The 12 bytes left over, 'I' to 'T', come with the next read.
    EXPECT_EQ(ReadFrame(64, 0), burst.substr(8));
}

TEST_F(SerPortPty, BadArgumentsOnAnOpenPort) {
    char buf[4];
    // SetUp left a total time-out of 300 ms, so three reads that waited would far exceed the bound
    // of 50.
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(m_port.Read(nullptr, 4, 0), 0);
    EXPECT_EQ(m_port.Read(buf, 0, 0), 0);
    EXPECT_EQ(m_port.Read(buf, -3, 0), 0);
    EXPECT_LT(WholeMsSince(t0), 50) << "no wait for a read that cannot store anything";
    EXPECT_EQ(m_port.Write(nullptr, 3), 0);
    EXPECT_EQ(m_port.Write("abc", 0), 0);
    EXPECT_EQ(m_port.WriteText(nullptr), 0);
    EXPECT_EQ(m_port.WriteText(""), 0);
    EXPECT_EQ(Receive(1, 20), "");
}

TEST_F(SerPortPty, SecondOpenerIsRefused) {
    // Both ports live in one process, so the exclusion has to work there too. A POSIX record lock,
    // which belongs to the process, would let the second one in.
    CSerPort other(m_path.c_str(), 9600);
    EXPECT_EQ(other.Open(0), 0);
    EXPECT_EQ(std::string(other.LastError()), m_path + ": Device or resource busy");
    EXPECT_EQ(other.IsOpen(), 0);
    EXPECT_EQ(other.GetHandle(), -1);

    EXPECT_EQ(m_port.WriteText("ok"), 2) << "the first opener keeps working";
    EXPECT_EQ(Receive(2, 200), "ok");

    // The refusal leaves nothing behind: once the first port is closed the same object opens, and
    // its old error text is cleared.
    m_port.Close();
    EXPECT_EQ(other.Open(0), 1) << other.LastError();
    EXPECT_STREQ(other.LastError(), "");
}

TEST_F(SerPortPty, VanishedPeerIsAnIoError) {
    m_port.SetTimeouts(20, 1000);
    // Closing the master hangs up the slave. The member is reset because its descriptor is gone
    // and the number could be given to something else.
    m_pty.Close();
    m_master = -1;
    char buf[8];
    const Clock::time_point t0 = Clock::now();
    // The result is -1 and not the 0 of a silent line, so a caller can tell a lost line from a
    // missing answer.
    EXPECT_EQ(m_port.Read(buf, sizeof buf, 0), -1);
    EXPECT_LT(WholeMsSince(t0), 500) << "a hung-up line must not wait for the time-out";
    EXPECT_EQ(m_port.Write("ab", 2), -1);
    // rfind with position 0 tests for a prefix: the message must start with the device path, and
    // the system's wording after it is left open.
    EXPECT_EQ(std::string(m_port.LastError()).rfind(m_path + ": ", 0), 0u) << m_port.LastError();
}

TEST_F(SerPortPty, WriteIsBoundedWhenTheLineStalls) {
    m_port.SetTimeouts(20, 100);
    // One mebibyte that nobody reads on the master side fills the terminal's buffers, so the write
    // stalls. It has to give up at the total of 100 ms and return the number of bytes taken, which
    // is not an error.
    std::vector<char> big(1 << 20, 'z');
    const Clock::time_point t0 = Clock::now();
    int n = m_port.Write(big.data(), static_cast<int>(big.size()));
    long ms = WholeMsSince(t0);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);
}

// A line setting as the port takes it, with the termios speed and character size constants it must
// turn into.
struct LineCase {
    int baud, dataBits;
    char parity;
    int stopBits;
    speed_t speed;
    tcflag_t size;
};
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.baud << "," << c.dataBits << "," << c.parity << "," << c.stopBits;
}

const LineCase kLines[] = {
    {19200, 7, 'E', 2, B19200, CS7},   {1200, 8, 'O', 1, B1200, CS8},
    {115200, 5, 'N', 1, B115200, CS5}, {4800, 6, 'N', 2, B4800, CS6},
    {230400, 8, 'E', 1, B230400, CS8},
};

class SerPortLine : public ::testing::TestWithParam<LineCase> {};

// MakeLine works on the structure alone, without a device, so parity and character size can be
// checked here although a pseudo-terminal would not keep them.
TEST_P(SerPortLine, MakesRawLineWithFraming) {
    const LineCase& c = GetParam();
    struct termios t;
    memset(&t, 0, sizeof t);
    // Start from a cooked terminal with hardware flow control.
    t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | IGNCR | INLCR | BRKINT;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    // Parity, odd parity and two stop bits start out set, so the cases with 'N', 'E' or one stop
    // bit prove that they are cleared. On Linux CS8 has both CSIZE bits set, so CS7 merely ORed in
    // would still read as CS8.
    t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    ASSERT_EQ(CSerPort::MakeLine(&t, c.baud, c.dataBits, c.parity, c.stopBits), 1);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity != 'N');
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parity == 'O');
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 'N');
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stopBits == 2);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | IGNCR | INLCR | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
    // With these two a read is satisfied by a single byte and the driver runs no timer of its own.
    // With VMIN at 0 an empty line could give a read of 0 bytes, which looks like a hang-up.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(SerPortFramings, SerPortLine, ::testing::ValuesIn(kLines));

// Each call spoils one argument of an otherwise valid set, the last one the structure pointer.
TEST(SerPortLineReject, UnsupportedSettings) {
    struct termios t;
    memset(&t, 0, sizeof t);
    EXPECT_EQ(CSerPort::MakeLine(&t, 9601, 8, 'N', 1), 0);
    EXPECT_EQ(CSerPort::MakeLine(&t, 9600, 9, 'N', 1), 0);
    EXPECT_EQ(CSerPort::MakeLine(&t, 9600, 8, 'M', 1), 0);
    EXPECT_EQ(CSerPort::MakeLine(&t, 9600, 8, 'N', 3), 0);
    EXPECT_EQ(CSerPort::MakeLine(nullptr, 9600, 8, 'N', 1), 0);
}

class SerPortPtyLine : public SerPortPty, public ::testing::WithParamInterface<LineCase> {};

// A pseudo-terminal keeps 8 bits without parity whatever is asked; the port
// must still open with any framing, at the configured speed, and carry data.
TEST_P(SerPortPtyLine, AppliesToAnOpenPortAndOnReopen) {
    const LineCase& c = GetParam();
    // The port is open already, so the new settings must reach the line at once; tcgetattr reads
    // them back without a reopen. The second half then shows that Open applies the stored settings
    // again.
    ASSERT_EQ(m_port.Configure(m_path.c_str(), c.baud, c.dataBits, c.parity, c.stopBits), 1)
        << m_port.LastError();
    struct termios t;
    ASSERT_EQ(tcgetattr(m_port.GetHandle(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);

    m_port.Close();
    ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    ASSERT_EQ(tcgetattr(m_port.GetHandle(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(m_port.WriteText("ping"), 4);
    EXPECT_EQ(Receive(4, 200), "ping");
}

INSTANTIATE_TEST_SUITE_P(SerPortFramings, SerPortPtyLine, ::testing::ValuesIn(kLines));

TEST_F(SerPortPty, BaudRateChangesAtOnce) {
    EXPECT_EQ(m_port.SetBaudRate(38400), 1);
    EXPECT_EQ(m_port.GetBaudRate(), 38400);
    struct termios t;
    ASSERT_EQ(tcgetattr(m_port.GetHandle(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    // A refused rate leaves the running one in force, and the settings text agrees with it.
    EXPECT_EQ(m_port.SetBaudRate(38401), 0);
    EXPECT_EQ(m_port.GetBaudRate(), 38400);
    EXPECT_EQ(m_port.Drain(), 1);
    EXPECT_EQ(std::string(m_port.GetSerDef()), m_path + ",38400,8,N,1");
}

// The mode is requested while the port is closed and applies to the next Open. A pseudo-terminal
// has no RS-485 support, so IsRs485Active reports what the line really does, not what was asked
// for, and plain writing still works.
TEST_F(SerPortPty, Rs485OnALineWithoutItStillOpens) {
    m_port.Close();
    m_port.SetRs485(true);
    ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    EXPECT_FALSE(m_port.IsRs485Active());
    EXPECT_EQ(m_port.WriteText("485"), 3);
    EXPECT_EQ(Receive(3, 200), "485");
}

}  // namespace
