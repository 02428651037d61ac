// Device simulator, the power distribution's devices: a bus on TCP (one
// client at a time, unplug and plug, pacing), the Modbus TCP slave (MBAP
// framing and its faults), singles in two registers, the breaker monitor's
// one byte per register; and the requests of the power modules' transcripts
// answered byte for byte by devices configured with their values.  Real
// sockets and pseudo-terminals; every wait is a poll for an event.
#include "bench/Bench.h"
#include "bench/TranscriptCases.h"
#include "hostkit/SerPort.h"
#include "sim/ModbusSlave.h"
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = bench::SteadyClock;
using bench::Hex;
using bench::MsSince;
using qxsim::FrameCut;

// Replies are compared as text, so a failed check prints readable hex. The literals must match
// this form exactly, two upper-case digits with one blank between bytes, and no bytes at all give
// "".
std::string Show(const Bytes& b) {
    return qxtext::HexBytes(b.data(), b.size());
}

// The literal leaves the CRC out and AppendCrc adds it, so "03 03 00 00 00 02" becomes the 8-byte
// request. Don't use it for MBAP frames, which carry no CRC.
Bytes Rtu(const std::string& text) {
    Bytes f = Hex(text);
    qxsim::AppendCrc(f);
    return f;
}

// A client of a TCP bus, as a host's channel is one.
class TcpClient {
public:
    ~TcpClient() { Close(); }
    // "127.0.0.1:PORT"; false with errno's text in *why.
    bool Connect(const std::string& address, std::string* why = nullptr) {
        // A client may connect again with the same object: the old descriptor goes first,
        // otherwise it would leak.
        Close();
        const size_t colon = address.rfind(':');
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
        // Takes a dotted IPv4 address, no host names. Anything else returns before a socket exists
        // and leaves *why as it was.
        if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1) return false;
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0)
            return true;
        // The text is taken before Close(), because close() may overwrite errno.
        if (why) *why = std::strerror(errno);
        Close();
        return false;
    }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        // -1 marks "no connection" and makes a second Close() do nothing; Connect and the
        // destructor both rely on that.
        m_fd = -1;
    }
    void Send(const Bytes& b) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
        // SIGPIPE that ends the whole test program. A failed ASSERT leaves Send alone; the calling
        // test runs on.
        ASSERT_EQ(send(m_fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
    // What arrives: the first byte within `waitMs`, then until `quietMs`
    // pass without a byte (or `most` bytes came).
    Bytes Receive(int waitMs = 2000, int quietMs = 60, size_t most = 4096) {
        Bytes got;
        // The first poll uses waitMs, the later ones quietMs. `most` is checked before each poll,
        // so reaching it ends the call without the quiet wait. It is no upper limit: one recv can
        // add up to 512 bytes and go past it.
        for (int timeout = waitMs; got.size() < most; timeout = quietMs) {
            struct pollfd p = {m_fd, POLLIN, 0};
            // A timeout (0) and a poll error (-1) both end the loop, and the caller gets what has
            // come so far, perhaps nothing.
            if (poll(&p, 1, timeout) != 1) break;
            uint8_t buf[512];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            // 0 is the peer's orderly end, a negative result an error such as a reset; both count
            // as closed. Bytes received before it are still returned.
            if (n <= 0) {
                m_closed = true;
                break;
            }
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // Whether the bus closed the connection within `waitMs`.
    bool ClosedByPeer(int waitMs = 2000) {
        // The flag is cleared first, so an end seen by an earlier Receive does not count. Both
        // waits are waitMs, so that leftover bytes before the end don't cut the wait short; those
        // bytes are dropped.
        m_closed = false;
        Receive(waitMs, waitMs);
        return m_closed;
    }
    Bytes Exchange(const Bytes& req, int waitMs = 2000) {
        // Nothing is drained before sending, unlike PortExchange. A reply that came too late for
        // one exchange therefore appears at the front of the next one and fails its comparison.
        Send(req);
        return Receive(waitMs);
    }

private:
    int m_fd = -1;
    // Set by Receive and cleared in ClosedByPeer; Connect does not touch it.
    bool m_closed = false;
};

// One simulator; a host port on a terminal bus or a client on a TCP bus.
class SimPower : public ::testing::Test {
protected:
    void TearDown() override {
        // The host lets go of its port before the buses stop, so it never holds a terminal that is
        // being taken away.
        m_port.Close();
        m_sim.StopAll();
    }
    // Must come before Address and Attach: a bus on port 0 has its real port only once StartAll
    // has bound it. A failed ASSERT returns from Load, not from the test that called it.
    void Load(const std::string& ini) {
        std::string err;
        ASSERT_TRUE(m_sim.LoadText(ini, &err)) << err;
        ASSERT_TRUE(m_sim.StartAll(&err)) << err;
    }
    std::string Address(const std::string& bus) {
        qxsim::SimBus* b = m_sim.Bus(bus);
        // An unknown bus gives "", which Connect cannot parse; the name must be one from the
        // loaded INI.
        return b ? b->Address() : std::string();
    }
    void Attach(const std::string& bus) {
        qxsim::SimBus* b = m_sim.Bus(bus);
        ASSERT_NE(b, nullptr);
        // A terminal bus is paced at the speed the host sets, here 9600, unless its section says
        // pace=off.
        ASSERT_EQ(m_port.Configure(b->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
        m_port.SetTimeouts(0, 2000);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    Bytes PortExchange(const Bytes& req, int wait = 0) {
        // Throws away what an earlier exchange left in the port, so the bytes read belong to this
        // request.
        m_port.Purge();
        EXPECT_EQ(m_port.Write(req.data(), static_cast<int>(req.size())),
                  static_cast<int>(req.size()));
        char buf[1024];
        const int n = m_port.Read(buf, sizeof buf, wait);
        // A timeout and a read error both become an empty reply, which then fails in the caller's
        // comparison with the expected bytes.
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    std::string Sim(const std::string& line) { return m_sim.Command(line); }

    qxsim::Simulator m_sim;
    CSerPort m_port;
};

// ------------------------------------------------------------ the modules' requests

const char kHcxxx[] =
    "kind=modbus\nunit=1\nhr:2=1000\nhr:3=100\nhr32:64=12345\n"
    "hr:192=2300\nhr:193=2310\nhr:194=2295\nhr:195=150\nhr:196=123\nhr:197=7\nhr:198=100\n"
    "hr:199=20\nhr:200=110\nhr:201=9500\nhr:202=5000\nhr:203=0\nhr:204=100\nhr:205=110\n"
    "hr:206=90\n";

// The registers of the Modbus TCP meter's transcript, from 100.
const char kJpmcwb[] =
    "unit=1\nhr:100=150\nhr:101=123\nhr:102=7\nhr:103=2300\nhr:104=2310\nhr:105=2295\n"
    "hr:106=10\nhr:107=11\nhr:108=9\nhr:109=950\nhr:110=951\nhr:111=952\nhr:112=50\n"
    "hr:113=12\nhr:114=13\nhr:115=14\nhr:116=3\nhr:117=4\nhr:118=5\nhr32:126=1234\n";

// The float meter's singles, high word first.
const char kNkl194e[] =
    "kind=modbus\nunit=1\nhrf:6=230.5\nhrf:8=231.25\nhrf:10=229.75\nhrf:18=5.25\nhrf:20=10.5\n"
    "hrf:22=0.125\nhrf:24=1200.5\nhrf:26=-350.75\nhrf:28=99.99\nhrf:30=2000\nhrf:32=12.5\n"
    "hrf:34=-12.5\nhrf:36=0.5\nhrf:38=30\nhrf:40=2500.25\nhrf:42=0.875\nhrf:44=12345.5\n"
    "hrf:46=50\n";

// One row of the transcript test. `file` and `caseStart` pick the recorded exchanges; `kind` and
// `keys` are pasted one after the other into the device's section, so each has to end its last
// line with \n.
struct TranscriptCase {
    const char* name;
    const char* file;
    const char* caseStart;
    bool tcp;          // the device on a TCP bus (else a terminal)
    const char* kind;  // "" when the keys name it
    const char* keys;
};

// Devices configured with the values of a transcript answer the module's
// requests with the transcript's replies, byte for byte: what the library
// was tested against is what the simulated device sends.
TEST_F(SimPower, DevicesAnswerThePowerModulesRequestsAsTheirTranscripts) {
    // The HCxxx meter runs on both sorts of bus with the same expected bytes: a TCP bus with a
    // kind=modbus device carries the plain RTU frame, CRC included. Only kind=modbus-tcp brings
    // the MBAP header.
    const TranscriptCase cases[] = {
        {"HCxxx meter", "power_elec.txt", "default meter (nOption 0)", false, "", kHcxxx},
        {"HCxxx meter behind a device server", "power_elec.txt", "default meter (nOption 0)", true,
         "", kHcxxx},
        {"HCxxx control", "power_elec.txt", "control command of the default meter", false, "",
         kHcxxx},
        {"Modbus TCP meter", "power_elec.txt", "Modbus TCP meter (nOption 13)", true,
         "kind=modbus-tcp\n", kJpmcwb},
        {"NKL194E singles", "power_elec.txt", "float meter NKL194E", false, "", kNkl194e},
        {"breaker monitor", "power_onoff.txt", "breakers 2 and 6 open", false,
         "kind=breakers\nunit=1\n", "breaker:2=open\nbreaker:6=1\n"},
    };
    for (const TranscriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto steps = bench::TranscriptExchanges(c.file, c.caseStart);
        // Without this a misspelt case name would give no steps, and the row would pass with
        // nothing compared.
        ASSERT_FALSE(steps.empty()) << "no case '" << c.caseStart << "' in " << c.file;
        // A simulator of its own for each row, so registers written by one transcript cannot
        // change the replies of the next.
        qxsim::Simulator sim;
        std::string err;
        // For the breaker monitor this gives [bus:b] with pace=off, then [dev:d] with bus=b,
        // kind=breakers, unit=1 and the two breaker keys. The TCP rows need no pace=off, as a TCP
        // bus is paced only when asked.
        const std::string ini = std::string("[sim]\ndrift=off\n[bus:b]\n") +
                                (c.tcp ? "tcp=127.0.0.1:0\n" : "pace=off\n") + "[dev:d]\nbus=b\n" +
                                c.kind + c.keys;
        ASSERT_TRUE(sim.LoadText(ini, &err)) << err;
        ASSERT_TRUE(sim.StartAll(&err)) << err;
        TcpClient client;
        CSerPort port;
        if (c.tcp) {
            ASSERT_TRUE(client.Connect(sim.Bus("b")->Address()));
        } else {
            ASSERT_EQ(port.Configure(sim.Bus("b")->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
            port.SetTimeouts(5, 2000);
            ASSERT_EQ(port.Open(0), 1) << port.LastError();
        }
        // The steps run in recorded order on one connection, so a read sees what an earlier step
        // wrote.
        for (const auto& step : steps) {
            Bytes got;
            if (c.tcp) {
                got = client.Exchange(step.first);
            } else {
                ASSERT_EQ(port.Write(step.first.data(), static_cast<int>(step.first.size())),
                          static_cast<int>(step.first.size()));
                char buf[512];
                const int n = port.Read(buf, sizeof buf, 0);
                got = n > 0 ? Bytes(buf, buf + n) : Bytes();
            }
            EXPECT_EQ(Show(got), Show(step.second)) << "to " << Show(step.first);
        }
        port.Close();
        sim.StopAll();
    }
}

// ------------------------------------------------------------ Modbus TCP

const char kTcpIni[] =
    "[sim]\ndrift=off\n"
    "[bus:net]\ntcp=127.0.0.1:0\n"
    "[dev:m1]\nbus=net\nkind=modbus-tcp\nunit=1\nhr:100=150\nhr:101=123\nhr.range=0-300\n"
    "[dev:m5]\nbus=net\nkind=modbus-tcp\nunit=5\nhr:0=77\n"
    "[bus:field]\npace=off\n"
    "[dev:th]\nbus=field\nunit=1\nhr:0=540\n";

// Each test starts with m_client connected to "net". That bus serves one client at a time, so a
// second connection is refused until m_client has closed. Units 1 and 5 share the bus; "th" sits
// on a terminal bus of its own.
class SimModbusTcp : public SimPower {
protected:
    void SetUp() override {
        Load(kTcpIni);
        ASSERT_TRUE(m_client.Connect(Address("net")));
    }
    TcpClient m_client;
};

TEST_F(SimModbusTcp, AnswersMbapFramesWithTheTransactionAndUnit) {
    // Read as transaction 12 34, protocol 0, length 6, unit 1, then function 3 for 2 registers
    // from 0x64 = 100. The reply's length 7 counts the unit, the function, the byte count and 4
    // data bytes: 150 = 00 96, 123 = 00 7B.
    EXPECT_EQ(Show(m_client.Exchange(Hex("12 34 00 00 00 06 01 03 00 64 00 02"))),
              "12 34 00 00 00 07 01 03 04 00 96 00 7B");
    // every transaction id is echoed, the unit addresses the device
    for (int tid : {1, 2, 3, 0xFFFF}) {
        // The id goes high byte first. The rest asks unit 5 for its hr:0, which is 77 = 4D, so an
        // answer from unit 1 would show in the data.
        const Bytes req = {static_cast<uint8_t>(tid >> 8),
                           static_cast<uint8_t>(tid & 0xFF),
                           0,
                           0,
                           0,
                           6,
                           5,
                           3,
                           0,
                           0,
                           0,
                           1};
        const Bytes got = m_client.Exchange(req);
        // Has to be fatal: the next lines index the first two bytes and start a copy at the third.
        // 11 is the 6-byte header start plus the 5 bytes its length names.
        ASSERT_EQ(got.size(), 11u) << Show(got);
        EXPECT_EQ((got[0] << 8) | got[1], tid);
        EXPECT_EQ(Show(Bytes(got.begin() + 2, got.end())), "00 00 00 05 05 03 02 00 4D");
    }
    // writes and exceptions in the MBAP form, no CRC anywhere
    EXPECT_EQ(Show(m_client.Exchange(Hex("00 09 00 00 00 06 01 06 00 0B 00 34"))),
              "00 09 00 00 00 06 01 06 00 0B 00 34");
    EXPECT_EQ(Sim("get m1 hr:11"), "ok m1 hr:11=52");
    // 01 F4 is register 500, outside hr.range 0-300, so exception 2 comes back with the function's
    // top bit set, 03 to 83.
    EXPECT_EQ(Show(m_client.Exchange(Hex("00 0A 00 00 00 06 01 03 01 F4 00 01"))),
              "00 0A 00 00 00 03 01 83 02");
    // Function 41 is not one the device knows: exception 1, and 41 becomes C1.
    EXPECT_EQ(Show(m_client.Exchange(Hex("00 0B 00 00 00 02 01 41"))),
              "00 0B 00 00 00 03 01 C1 01");
    // another unit, another protocol, a broadcast write: no answer
    EXPECT_TRUE(m_client.Exchange(Hex("00 0C 00 00 00 06 07 03 00 00 00 01"), 150).empty());
    // Protocol 1 in bytes 3 and 4. The frame has to be dropped whole, as any rest of it would
    // spoil the framing of the requests that follow.
    EXPECT_TRUE(m_client.Exchange(Hex("00 0D 00 01 00 06 01 03 00 64 00 01"), 150).empty());
    // Unit 0 is the broadcast: register 0x0C = 12 gets 9 without a reply. Should one come after
    // the 150 ms, the next exchange would pick it up and fail.
    EXPECT_TRUE(m_client.Exchange(Hex("00 0E 00 00 00 06 00 06 00 0C 00 09"), 150).empty());
    EXPECT_EQ(Sim("get m1 hr:12"), "ok m1 hr:12=9") << "a broadcast write is carried out";
    // and the line goes on
    EXPECT_EQ(Show(m_client.Exchange(Hex("00 0F 00 00 00 06 01 03 00 65 00 01"))),
              "00 0F 00 00 00 05 01 03 02 00 7B");
}

TEST_F(SimModbusTcp, FramesByTheHeaderLengthAcrossPausesAndInOneWrite) {
    const qxsim::Device* dev = m_sim.Dev("m1");
    ASSERT_NE(dev, nullptr);
    const Bytes req = Hex("00 01 00 00 00 06 01 03 00 64 00 01");
    const struct {
        Bytes data;
        FrameCut::Kind kind;
        size_t length;
    } cuts[] = {
        {req, FrameCut::Whole, 12},
        {Bytes(req.begin(), req.begin() + 3), FrameCut::More, 0},
        {Bytes(req.begin(), req.begin() + 9), FrameCut::More, 0},
        {Hex("00 01 00 00 00 06 01 03 00 64 00 01 00 02"), FrameCut::Whole, 12},
        {Hex("00 01 00 02 00 06 01 03 00 64 00 01"), FrameCut::Gap, 0},  // protocol 2
        {Hex("00 01 00 00 00 01 01"), FrameCut::Gap, 0},                 // length 1
        {Hex("00 01 00 00 01 00 01"), FrameCut::Gap, 0},                 // length 256
    };
    // A whole frame is 6 bytes plus the header's length, 6 + 6 = 12, and two bytes of a following
    // frame don't change that. With 3 or 9 bytes there is more to wait for. A wrong protocol or a
    // length out of range is turned down from the header alone, instead of waiting for 262 bytes
    // that may never come.
    for (const auto& c : cuts) {
        const FrameCut cut = dev->Cut(c.data.data(), c.data.size());
        EXPECT_EQ(cut.kind, c.kind) << Show(c.data);
        EXPECT_EQ(cut.length, c.length) << Show(c.data);
    }

    // a frame in two pieces with a pause far longer than the bus's gap
    m_client.Send(Bytes(req.begin(), req.begin() + 5));
    // TCP keeps no message borders, so silence must not end a frame as it does in RTU. If the
    // pause dropped these 5 bytes, the other 7 would be no frame and the answer would stay out.
    EXPECT_TRUE(m_client.Receive(80).empty()) << "answered half a frame";
    m_client.Send(Bytes(req.begin() + 5, req.end()));
    EXPECT_EQ(Show(m_client.Receive()), "00 01 00 00 00 05 01 03 02 00 96");
    // two frames in one write: two answers, in order
    Bytes two = Hex("00 02 00 00 00 06 01 03 00 64 00 01 00 03 00 00 00 06 05 03 00 00 00 01");
    m_client.Send(two);
    // Two replies of 11 bytes make the 22 at which Receive stops. The first is unit 1's 150 (96),
    // the second unit 5's 77 (4D), so a swapped order would show.
    EXPECT_EQ(Show(m_client.Receive(2000, 60, 22)),
              "00 02 00 00 00 05 01 03 02 00 96 00 03 00 00 00 05 05 03 02 00 4D");
}

// Every fault a Modbus TCP device shows, on one reply each: what the client
// gets instead of 12 34 00 00 00 07 01 03 04 00 96 00 7B.
TEST_F(SimModbusTcp, FaultsShowOnTheMbapFrame) {
    const Bytes req = Hex("12 34 00 00 00 06 01 03 00 64 00 02");
    const std::string good = "12 34 00 00 00 07 01 03 04 00 96 00 7B";
    // The last number of each fault is the count of replies it lasts. An argument of 0 lets the
    // device choose: wrongaddr 0 turns unit 1 into 2, wrongtid 0 turns 1234 into 1235. "short"
    // drops the last 3 bytes and "wrongbytecount" makes 4 into 6, both with the header's length
    // left at 7.
    const struct {
        const char* fault;
        const char* expect;  // the reply, "" none, "*" checked below
    } cases[] = {
        {"silence 1", ""},
        {"short 1", "12 34 00 00 00 07 01 03 04 00"},
        {"flip 1 1", "13 34 00 00 00 07 01 03 04 00 96 00 7B"},
        {"exception 2 1", "12 34 00 00 00 03 01 83 02"},
        {"wrongaddr 0 1", "12 34 00 00 00 07 02 03 04 00 96 00 7B"},
        {"wrongaddr 9 1", "12 34 00 00 00 07 09 03 04 00 96 00 7B"},
        {"wrongtid 0 1", "12 35 00 00 00 07 01 03 04 00 96 00 7B"},
        {"wrongtid 7 1", "00 07 00 00 00 07 01 03 04 00 96 00 7B"},
        {"wrongbytecount 1", "12 34 00 00 00 07 01 03 06 00 96 00 7B"},
        {"garbage 1", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(Sim(std::string("fault m1 ") + c.fault).compare(0, 2, "ok"), 0);
        // Where no reply is expected the wait is short, as it is always waited out in full; the
        // others return soon after their bytes.
        const Bytes got = m_client.Exchange(req, *c.expect ? 2000 : 150);
        if (std::string(c.expect) == "*") {
            EXPECT_EQ(got.size(), Hex(good).size());
            // Garbage keeps the length of the good reply, so only the content can be checked, and
            // only for being different.
            EXPECT_NE(Show(got), good);
        } else {
            EXPECT_EQ(Show(got), c.expect);
        }
        // Shows that the count has run out, and also that nothing of the faulty reply trails in,
        // since Exchange would put it in front of the good one.
        EXPECT_EQ(Show(m_client.Exchange(req)), good) << "the fault was for one reply";
    }

    // timing faults: nothing before the delay, then the whole good reply
    ASSERT_EQ(Sim("fault m1 late 150 1").compare(0, 2, "ok"), 0);
    m_client.Send(req);
    // 80 ms is well inside the delay of 150 ms; the Receive after it then waits up to 2 s for the
    // first byte.
    EXPECT_TRUE(m_client.Receive(80).empty()) << "a late reply came early";
    EXPECT_EQ(Show(m_client.Receive()), good);
    ASSERT_EQ(Sim("fault m1 slow 10 1").compare(0, 2, "ok"), 0);
    const auto t0 = Clock::now();
    m_client.Send(req);
    // Stopping at 13 bytes matters for the timing check: without it the closing 200 ms of quiet
    // would alone exceed the 120 ms demanded. The quiet time is longer than the usual 60 ms so
    // that a slow machine doesn't split the reply.
    EXPECT_EQ(Show(m_client.Receive(2000, 200, 13)), good);
    EXPECT_GE(MsSince(t0), 12 * 10.0) << "12 pauses of 10 ms between the 13 bytes";

    // a TCP frame has no CRC, an RTU frame no transaction id
    EXPECT_EQ(Sim("fault m1 badcrc"),
              "error: m1: fault badcrc makes no sense for a modbus-tcp device (a Modbus TCP "
              "frame has no CRC)");
    // "th" names no kind in its section, and the message shows the default, modbus.
    EXPECT_EQ(Sim("fault th wrongtid"),
              "error: th: fault wrongtid makes no sense for a modbus device (a Modbus RTU "
              "frame has no transaction id)");
    EXPECT_NE(Sim("help").find("Modbus TCP also: wrongtid [ID]"), std::string::npos);
}

// ------------------------------------------------------------ the TCP bus

TEST_F(SimModbusTcp, OneClientAtATimeAndTheSameAddressAfterUnplugAndPlug) {
    const std::string address = Address("net");
    ASSERT_EQ(address.compare(0, 10, "127.0.0.1:"), 0) << address;
    EXPECT_NE(address, "127.0.0.1:0") << "port 0 takes a free port";
    EXPECT_EQ(m_sim.Bus("net")->Where(), "tcp " + address);
    const Bytes req = Hex("00 01 00 00 00 06 01 03 00 64 00 01");
    const std::string good = "00 01 00 00 00 05 01 03 02 00 96";
    ASSERT_EQ(Show(m_client.Exchange(req)), good);
    const std::string list = Sim("list");
    EXPECT_NE(list.find("bus net tcp " + address + " (client 127.0.0.1:"), std::string::npos)
        << list;
    EXPECT_NE(list.find("(not paced): m1 modbus-tcp unit 1"), std::string::npos) << list;

    // a second client is told at once; the first is still served
    TcpClient second;
    // The connection itself succeeds and the bus then closes it, so a refused client sees an end
    // of stream, not a failed connect.
    ASSERT_TRUE(second.Connect(address));
    EXPECT_TRUE(second.ClosedByPeer());
    EXPECT_EQ(Show(m_client.Exchange(req)), good);
    // The two requests are the first client's exchanges before and after the refusal. The refused
    // client counts under "refused" and not under "connections".
    EXPECT_NE(Sim("stats").find("net requests 2 replies 2 unsent 0 connections 1 refused 1"),
              std::string::npos)
        << Sim("stats");
    // once the first has gone, the next one is served
    m_client.Close();
    TcpClient third;
    ASSERT_TRUE(third.Connect(address));
    EXPECT_EQ(Show(third.Exchange(req)), good);

    // unplug: the client sees the end, nobody can connect; plug: the same
    // address again
    EXPECT_EQ(Sim("unplug net"), "ok bus net unplugged");
    EXPECT_TRUE(third.ClosedByPeer());
    std::string why;
    // While unplugged the bus does not listen, so connect() itself fails, unlike the refusal of a
    // second client above.
    EXPECT_FALSE(second.Connect(address, &why));
    EXPECT_EQ(why, "Connection refused");
    EXPECT_NE(Sim("list").find("bus net tcp " + address + " (unplugged)"), std::string::npos);
    // The INI asks for port 0, yet plug must come back on the port taken at the start, or a host
    // with a fixed address could not find the device again.
    EXPECT_EQ(Sim("plug net"), "ok bus net tcp " + address);
    ASSERT_TRUE(second.Connect(address));
    EXPECT_EQ(Show(second.Exchange(req)), good);
}

TEST_F(SimPower, ATcpBusCarriesRtuAndIsPacedAtItsBaudWhenAsked) {
    Load(
        "[sim]\ndrift=off\n"
        "[bus:server]\ntcp=127.0.0.1:0\npace=on\nbaud=1200\n"
        "[dev:meter]\nbus=server\nunit=3\nhr:0=1000\nhr:1=100\n");
    EXPECT_EQ(Sim("list").find("not paced"), std::string::npos) << Sim("list");
    TcpClient c;
    ASSERT_TRUE(c.Connect(Address("server")));
    const auto t0 = Clock::now();
    // An RTU frame with its CRC travels over the socket, as the device is of the default kind.
    const Bytes got = c.Exchange(Rtu("03 03 00 00 00 02"));
    const double ms = MsSince(t0);
    EXPECT_EQ(Show(got), Show(Rtu("03 03 04 03 E8 00 64")));
    // request and reply, 8 + 9 characters of 8.3 ms, and the silence between
    EXPECT_GE(ms, 17 * 8.3) << "faster than a 1200-baud line carries it";
    EXPECT_EQ(Sim("get meter hr:1"), "ok meter hr:1=100");
}

TEST(SimTcpBusConf, BadBusesAreRefusedWithTheirLine) {
    const struct {
        const char* ini;
        const char* error;
    } cases[] = {
        {"[bus:n]\ntcp=127.0.0.1:0\nlink=tty-n\n",
         "(text):3: [bus:n] link: a TCP bus has no terminal to link to (tcp 127.0.0.1:0)"},
        {"[bus:n]\nbaud=9600\n",
         "(text):2: [bus:n] baud: only for a TCP bus (a terminal bus runs at the speed its host "
         "sets)"},
        {"[bus:n]\ntcp=127.0.0.1:0\nbaud=10\n", "(text):3: [bus:n] baud: expected 50..4000000"},
        {"[bus:n]\ntcp=127.0.0.1\n",
         "(text):2: [bus:n] tcp: bad address '127.0.0.1' (expected HOST:PORT, PORT 0 for any)"},
        {"[bus:n]\ntcp=127.0.0.1:70000\n",
         "(text):2: [bus:n] tcp: bad address '127.0.0.1:70000' (expected HOST:PORT, PORT 0 for "
         "any)"},
        {"[bus:n]\nport=5\n",
         "(text):2: [bus:n] unknown key 'port' (gap_ms, pace, link, tcp, baud)"},
    };
    for (const auto& c : cases) {
        qxsim::Simulator sim;
        std::string err;
        EXPECT_FALSE(sim.LoadText(c.ini, &err)) << c.ini;
        EXPECT_EQ(err, c.error);
    }

    // a port another bus has: the bus cannot start, and says why
    qxsim::Simulator first, second;
    std::string err;
    ASSERT_TRUE(first.LoadText("[bus:a]\ntcp=127.0.0.1:0\n", &err)) << err;
    ASSERT_TRUE(first.StartAll(&err)) << err;
    const std::string taken = first.Bus("a")->Address();
    ASSERT_TRUE(second.LoadText("[bus:b]\ntcp=" + taken + "\n", &err)) << err;
    // The address is well formed, so loading succeeds; that the port is taken comes out only when
    // the bus binds it.
    EXPECT_FALSE(second.StartAll(&err));
    EXPECT_EQ(err, "b: tcp " + taken + ": bind: Address already in use");
    // Refused because of the kind of bus, whatever the path.
    EXPECT_FALSE(first.SetLink("a", "/tmp/qxsm-no-link", &err));
    EXPECT_EQ(err, "a: link /tmp/qxsm-no-link: a TCP bus has no terminal to link to");
}

// The command tells where a TCP bus listens: on its startup line and in
// `list`, the port it took.
TEST(SimTcpBusCli, TheStartupLineAndListGiveTheAddress) {
    const std::string ini = bench::ProcessTemp() + "/qxsm-sim-tcp.ini";
    {
        // The inner block closes the stream, so the INI is written out before the tool reads it.
        std::ofstream out(ini);
        out << "[bus:net]\ntcp = 127.0.0.1:0\n[dev:m]\nbus = net\nkind = modbus-tcp\nunit = 1\n";
    }
    const bench::ToolCommand cmd(std::string(QXSM_BINARY_DIR) + "/qxsm-sim",
                                 {"--exit-on-eof", ini});
    // The doubled backslashes leave \n for the shell's printf, which feeds two command lines to
    // the tool. 2>&1 brings its error messages into the text that failed checks print.
    FILE* p = popen(("printf 'list\\nquit\\n' | " + cmd.ShellLine() + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    // The shell returns the status of the pipe's last command, so 0 here means that the simulator
    // itself ended well.
    EXPECT_EQ(pclose(p), 0) << text;
    std::remove(ini.c_str());
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line for the bus, "ready", the answer to list and the answer to quit. Fatal, as the
    // checks below index all four.
    ASSERT_EQ(lines.size(), 4u) << text;
    const std::string head = "bus net tcp 127.0.0.1:";
    ASSERT_EQ(lines[0].compare(0, head.size(), head), 0) << text;
    // The port differs from run to run, so it is cut out of the startup line and put into the
    // expected answer of list.
    const std::string port = lines[0].substr(head.size());
    EXPECT_GT(std::stol(port), 0) << text;
    EXPECT_EQ(lines[1], "ready");
    EXPECT_EQ(lines[2],
              "ok bus net tcp 127.0.0.1:" + port + " (no client) (not paced): m modbus-tcp unit 1");
    EXPECT_EQ(lines[3], "ok bye");
}

// ------------------------------------------------------------ singles

TEST_F(SimPower, SinglesInTwoRegistersEitherWordFirst) {
    Load(
        "[sim]\ndrift=off\n[bus:b]\npace=off\n"
        "[dev:m]\nbus=b\nunit=1\nhrf:6=230.5\nhrfw:8=230.5\nirf:0=-0.875\nirfw:2=1e3\n");
    Attach("b");
    // 230.5 is 43 66 80 00 as a single. hrf:6 puts the high word first, hrfw:8 the low word, so
    // four registers read 4366 8000 8000 4366. The input registers do the same with -0.875 (BF60
    // 0000) and 1000 (447A 0000).
    EXPECT_EQ(Show(PortExchange(Rtu("01 03 00 06 00 04"))),
              Show(Rtu("01 03 08 43 66 80 00 80 00 43 66")));
    EXPECT_EQ(Show(PortExchange(Rtu("01 04 00 00 00 04"))),
              Show(Rtu("01 04 08 BF 60 00 00 00 00 44 7A")));
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"get m hrf:6", "ok m hrf:6=230.5"},
        {"get m hr:6", "ok m hr:6=17254"},
        {"get m hrfw:8", "ok m hrfw:8=230.5"},
        {"get m hr:8", "ok m hr:8=32768"},  // 80 00: the low word first
        {"set m hrf:6 99.99", "ok m hrf:6=99.99"},
        {"get m hr:7", "ok m hr:7=64225"},  // 42 C7 FA E1
        {"set m hrf:6 -12.5", "ok m hrf:6=-12.5"},
        {"set m hrf:6 1e39", "error: m: hrf:6: bad value '1e39' (a number a single holds)"},
        {"set m hrf:6 nan", "error: m: hrf:6: bad value 'nan' (a number a single holds)"},
        {"set m hrf:6 0x10", "error: m: hrf:6: bad value '0x10' (a number a single holds)"},
        {"set m hrf:6 230~2", "error: m: hrf:6: a single takes no drift ('230~2')"},
        {"set m hrf:65535 1", "error: m: unknown key 'hrf:65535'"},
    };
    // The rows run in order and build on each other: hr:7 reads FA E1 = 64225 only after hrf:6 was
    // set to 99.99. 1e39 is beyond a single's largest value of about 3.4e38, and hrf:65535 would
    // need a register 65536.
    for (const auto& c : cases) EXPECT_EQ(Sim(c.command), c.answer);

    qxsim::Simulator other;
    std::string err;
    // A single at 6 fills registers 6 and 7, so hr:7 collides with it; the message names the line
    // of each key.
    EXPECT_FALSE(other.LoadText("[bus:b]\n[dev:m]\nbus=b\nunit=1\nhrf:6=1\nhr:7=2\n", &err));
    EXPECT_EQ(err, "(text):6: [dev:m] hr:7: register hr 7 (0x7) is set already by hrf:6 (line 5)");
}

// ------------------------------------------------------------ breaker monitor

TEST_F(SimPower, BreakerMonitorAnswersOneBytePerRegisterAndTakesBreakersByName) {
    Load(
        "[sim]\ndrift=off\n[bus:b]\npace=off\n"
        "[dev:brk]\nbus=b\nkind=breakers\nunit=1\nbreaker:3=open\nhr:0=7\n");
    Attach("b");
    const Bytes ask = Rtu("01 04 00 00 00 06");
    // Six registers answer with a byte count of 6 where ordinary Modbus has 12. Breaker N is
    // register N-1, so the open breaker 3 is the third byte.
    EXPECT_EQ(Show(PortExchange(ask)), Show(Rtu("01 04 06 00 00 01 00 00 00")));
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"set brk breaker:3 closed", "ok brk breaker:3=closed"},
        {"set brk breaker:2 OPEN", "ok brk breaker:2=open"},
        {"set brk breaker:6 5", "ok brk breaker:6=open (5)"},
        {"get brk ir:5", "ok brk ir:5=5"},
        {"get brk breaker:1", "ok brk breaker:1=closed"},
        {"set brk breaker:2 maybe",
         "error: brk: breaker:2: bad value 'maybe' (open, closed or "
         "0..255)"},
        {"set brk breaker:2 256",
         "error: brk: breaker:2: bad value '256' (open, closed or "
         "0..255)"},
        {"set brk breaker:0 open",
         "error: brk: unknown key 'breaker:0' (breaker:N, the monitor has breakers 1 to 6)"},
        {"set brk breaker:7 open",
         "error: brk: unknown key 'breaker:7' (breaker:N, the monitor has breakers 1 to 6)"},
        {"fault brk wrongtid",
         "error: brk: fault wrongtid makes no sense for a breakers device "
         "(a Modbus RTU frame has no transaction id)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sim(c.command), c.answer);
    // Breaker 2 is still 01, so the refused "maybe" and "256" changed nothing. Breaker 6 keeps its
    // raw 5: values other than 0 read as open.
    EXPECT_EQ(Show(PortExchange(ask)), Show(Rtu("01 04 06 00 01 00 00 00 05")));
    EXPECT_NE(Sim("list").find("brk breakers unit 1"), std::string::npos) << Sim("list");
    EXPECT_NE(Sim("list").find("breakers 1=closed 2=open 3=closed"), std::string::npos);

    // holding registers answer two bytes each; the Modbus faults apply
    EXPECT_EQ(Show(PortExchange(Rtu("01 03 00 00 00 01"))), Show(Rtu("01 03 02 00 07")));
    ASSERT_EQ(Sim("fault brk wrongbytecount 1").compare(0, 2, "ok"), 0);
    // The count goes from 6 to 8 while the data stays at six bytes. The CRC is computed over the
    // changed frame and matches, so the host can notice the fault only by the count.
    EXPECT_EQ(Show(PortExchange(ask)), Show(Rtu("01 04 08 00 01 00 00 00 05")));
    ASSERT_EQ(Sim("fault brk badcrc 1").compare(0, 2, "ok"), 0);
    Bytes bad = Rtu("01 04 06 00 01 00 00 00 05");
    // The expected bad frame differs from the good one in its last CRC byte alone, with all bits
    // inverted.
    bad.back() = static_cast<uint8_t>(bad.back() ^ 0xFF);
    EXPECT_EQ(Show(PortExchange(ask)), Show(bad));
    EXPECT_EQ(Show(PortExchange(ask)), Show(Rtu("01 04 06 00 01 00 00 00 05")));
}

}  // namespace
