// Device simulator: framing by each personality (Modbus, line protocol,
// transcript replay), faults on a line device, and replies paced at the
// line's speed.  The host side is the real termios channel (CSerPort) on
// the bus's slave terminal.
#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "sim/ModbusSlave.h"
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include <termios.h>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = bench::SteadyClock;
using bench::B;
using bench::Frame;
using bench::HexOf;
using bench::MsSince;
using bench::ReadRequest;
using qxsim::FaultKind;
using qxsim::FrameCut;

std::string Show(const Bytes& b) {
    std::string s;
    for (uint8_t c : b) {
        char h[8];
        if (c >= 0x20 && c < 0x7F) {
            s += static_cast<char>(c);
        } else {
            std::snprintf(h, sizeof h, "\\x%02X", c);
            s += h;
        }
    }
    return s;
}

const char kStatus[] = "(208.4 140.0 208.4 034 59.9 2.05 35.0 00110000\r";

// A Q1-style UPS (questions end with CR, others get NAK) on bus "ups", an
// APC Smart-style one (one letter, no terminator) on bus "apc", a Modbus
// sensor on bus "field".
const char* const kIni = R"(
[sim]
drift = off

[bus:ups]
[bus:apc]
[bus:field]

[dev:ups1]
bus = ups
kind = line
ask.status = Q1\r
answer.status = (208.4 140.0 208.4 034 59.9 2.05 35.0 00110000\r
ask.rating = F\r
answer.rating = "#220.0 000 024.0 50.0\r"
ask.test = T\r
answer.test =
default = NAK\r

[dev:smart]
bus = apc
kind = line
terminator = none
ask.model = Y
answer.model = SM\r\n
ask.state = Q
answer.state = 08\r\n
ask.firmware = V
answer.firmware = "  11.Q.I \r\n"

[dev:th1]
bus = field
unit = 1
hr:0 = 540
hr:1 = 253
)";

// One simulator, one host port on one of its buses.
class SimRig : public ::testing::Test {
public:
    void TearDown() override {
        m_port.Close();
        m_sim.StopAll();
    }

    void Load(const std::string& ini, const std::string& baseDir = "") {
        std::string err;
        ASSERT_TRUE(m_sim.LoadText(ini, &err, baseDir)) << err;
        ASSERT_TRUE(m_sim.StartAll(&err)) << err;
    }
    // Opens the host port on `bus` at `baud` (8N1); the port's gap is 3.5
    // characters of its speed, at least 5 ms.
    void Attach(const std::string& bus, int baud = 9600) {
        m_port.Close();
        m_bus = m_sim.Bus(bus);
        ASSERT_NE(m_bus, nullptr);
        ASSERT_EQ(m_port.Configure(m_bus->SlavePath().c_str(), baud, 8, 'N', 1), 1)
            << m_port.LastError();
        m_port.SetTimeouts(0, 2000);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    void Send(const Bytes& b) {
        ASSERT_EQ(m_port.Write(b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
    }
    // One read: the first byte within `wait` ms (0: the port's 2 s), then
    // until the line is quiet.
    Bytes Receive(int wait = 0) {
        char buf[1024];
        const int n = m_port.Read(buf, sizeof buf, wait);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    // Reads until `n` bytes came or nothing more does.
    Bytes ReceiveAll(size_t n) {
        Bytes all;
        while (all.size() < n) {
            Bytes part = Receive();
            if (part.empty()) break;
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }
    Bytes Exchange(const Bytes& req, int wait = 0) {
        m_port.Purge();
        Send(req);
        return Receive(wait);
    }
    std::string Sim(const std::string& line) { return m_sim.Command(line); }

    qxsim::Simulator m_sim;
    qxsim::SimBus* m_bus = nullptr;
    CSerPort m_port;
};

// ------------------------------------------------------------ a shared bus

// Units 1, 2 and 3 on one bus.
const char* const kSharedIni = R"(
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

class SimSharedBus : public SimRig {
public:
    void SetUp() override {
        Load(kSharedIni);
        Attach("b");
    }
};

// A device that answers late holds nothing but its own reply: the neighbour
// asked after it answers at once, the late reply comes at its own time.
TEST_F(SimSharedBus, ALateDeviceDoesNotHoldItsNeighboursAnswer) {
    ASSERT_EQ(Sim("fault b late 400 1").compare(0, 2, "ok"), 0);
    const auto t0 = Clock::now();
    Send(ReadRequest(2, 3, 0, 2));
    Send(ReadRequest(1, 3, 0, 2));
    EXPECT_EQ(HexOf(Receive()), HexOf(Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD})));
    EXPECT_LT(MsSince(t0), 300) << "the neighbour waited for the late device";
    EXPECT_EQ(HexOf(Receive()), HexOf(Frame({2, 3, 4, 0x02, 0x62, 0x01, 0x8B})));
    EXPECT_GE(MsSince(t0), 390);
}

// Two replies on the line at once: the host gets bytes whose checksum
// fails, never a frame that checks with one device's values.
TEST_F(SimSharedBus, RepliesThatOverlapArriveWithAFailedChecksum) {
    // unit 1 answers 5 ms late: unit 3's reply, asked right after, starts in
    // the middle of it
    ASSERT_EQ(Sim("set a delay_ms 5").compare(0, 2, "ok"), 0);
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

// ------------------------------------------------------------ line devices

class SimLine : public SimRig {
public:
    void SetUp() override {
        Load(kIni);
        Attach("ups");
    }
};

TEST_F(SimLine, AnswersItsQuestionsAndNakToOthers) {
    const struct {
        const char* request;
        const char* reply;  // "" none
    } cases[] = {
        {"Q1\r", kStatus}, {"F\r", "#220.0 000 024.0 50.0\r"},
        {"Q2\r", "NAK\r"}, {"T\r", ""},  // a question with an empty answer gets none
        {"Q1\r", kStatus},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Show(Exchange(B(c.request), *c.reply ? 0 : 150)), Show(B(c.reply)))
            << Show(B(c.request));
    }
}

TEST_F(SimLine, AQuestionInPiecesWaitsForItsTerminatorNotForAPause) {
    Send(B("Q"));
    EXPECT_TRUE(Receive(60).empty()) << "a pause longer than the gap ended the line";
    Send(B("1"));
    EXPECT_TRUE(Receive(60).empty());
    Send(B("\r"));
    EXPECT_EQ(Show(Receive()), Show(B(kStatus)));
    EXPECT_EQ(m_bus->requests(), 1u);

    // two questions in one write: two answers, in order
    Send(B("F\rQ1\r"));
    const std::string both = std::string("#220.0 000 024.0 50.0\r") + kStatus;
    EXPECT_EQ(Show(ReceiveAll(both.size())), Show(B(both)));
}

TEST_F(SimLine, NoiseEndsAtTheTerminatorAndTheLineGoesOn) {
    Bytes noise;
    uint32_t x = 777;
    while (noise.size() < 300) {
        x = x * 1103515245u + 12345u;
        const uint8_t b = static_cast<uint8_t>(x >> 16);
        if (b != '\r') noise.push_back(b);
    }
    noise.push_back('\r');
    EXPECT_EQ(Show(Exchange(noise)), "NAK\\x0D");
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), Show(B(kStatus)));

    // a line that never gets its terminator does not hold the bus: a second
    // of silence ends it
    const auto t0 = Clock::now();
    EXPECT_EQ(Show(Exchange(B("Q1"), 3000)), "NAK\\x0D");
    EXPECT_GE(MsSince(t0), 900.0);
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), Show(B(kStatus)));
}

TEST_F(SimLine, AnswersChangeAtRunTime) {
    EXPECT_EQ(Sim("set ups1 answer.status \"(000.0 000.0 230.0 000 50.0 2.27 25.0 10000000\\r\""),
              "ok ups1 answer.status=(000.0 000.0 230.0 000 50.0 2.27 25.0 10000000\\r");
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), "(000.0 000.0 230.0 000 50.0 2.27 25.0 10000000\\x0D");
    // a new question at run time, and another default
    ASSERT_EQ(Sim("set ups1 ask.info I\\r").substr(0, 2), "ok");
    ASSERT_EQ(Sim("set ups1 answer.info #UPS-VENDOR   MODEL-1K   V1.0\\r").substr(0, 2), "ok");
    EXPECT_EQ(Show(Exchange(B("I\r"))), "#UPS-VENDOR   MODEL-1K   V1.0\\x0D");
    ASSERT_EQ(Sim("set ups1 default \"\""), "ok ups1 default=");
    EXPECT_TRUE(Exchange(B("Q2\r"), 150).empty()) << "an empty default answers nothing";
    EXPECT_EQ(Sim("get ups1 ask.status"), "ok ups1 ask.status=Q1\\r");
    EXPECT_EQ(Sim("get ups1 answer.none"), "error: ups1 has no 'answer.none'");
}

TEST_F(SimLine, FaultsOfAByteStreamShowOnTheWire) {
    const Bytes good = B(kStatus);
    const struct {
        const char* command;
        std::function<void(const Bytes&)> check;
    } cases[] = {
        {"fault ups1 short 1",
         [&](const Bytes& got) {
             EXPECT_EQ(Show(got), Show(Bytes(good.begin(), good.end() - 3)));
         }},
        {"fault ups1 flip 2 1",
         [&](const Bytes& got) {
             Bytes want = good;
             want[1] ^= 0x01;  // '2' becomes '3': a wrong value no checksum catches
             EXPECT_EQ(Show(got), Show(want));
         }},
        {"fault ups1 garbage 1",
         [&](const Bytes& got) {
             EXPECT_EQ(got.size(), good.size());
             EXPECT_NE(got, good);
         }},
        {"fault ups1 silence 1", [&](const Bytes& got) { EXPECT_TRUE(got.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Sim(c.command).substr(0, 2), "ok");
        c.check(Exchange(B("Q1\r"), 200));
        EXPECT_EQ(Show(Exchange(B("Q1\r"))), Show(good)) << "the fault was for one reply";
    }
}

TEST_F(SimLine, FaultsOfProtocolFieldsAreRefused) {
    for (const char* kind : {"wrongaddr", "wrongbytecount", "exception", "badcrc"}) {
        const std::string a = Sim(std::string("fault ups1 ") + kind);
        EXPECT_EQ(a.rfind(std::string("error: ups1: fault ") + kind +
                              " makes no sense for a line device (it can show: silence late slow "
                              "short garbage flip)",
                          0),
                  0u)
            << a;
    }
    EXPECT_EQ(m_sim.Dev("ups1")->GetFault().kind, FaultKind::None);
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), Show(B(kStatus)));
}

TEST_F(SimLine, OneLetterQuestionsWithoutTerminator) {
    Attach("apc");
    EXPECT_EQ(Show(Exchange(B("Y"))), "SM\\x0D\\x0A");
    EXPECT_EQ(Show(Exchange(B("V"))), "  11.Q.I \\x0D\\x0A");
    Send(B("YQ"));
    EXPECT_EQ(Show(ReceiveAll(8)), "SM\\x0D\\x0A08\\x0D\\x0A");
    EXPECT_TRUE(Exchange(B("Z"), 100).empty()) << "no default: an unknown letter gets nothing";
    EXPECT_EQ(Show(Exchange(B("Q"))), "08\\x0D\\x0A")
        << "the unknown letter was dropped at the gap";
}

// How a line device cuts what it has received, without a terminal.
TEST(SimLineCut, FramesByQuestionTerminatorOrGap) {
    qxsim::Simulator sim;
    std::string err;
    ASSERT_TRUE(sim.LoadText(
        "[bus:b]\n"
        "[dev:ups]\nbus=b\nkind=line\nask.a=Q1\\r\nanswer.a=x\nask.b=Q\nanswer.b=y\n"
        "[dev:apc]\nbus=b\nkind=line\nterminator=none\nask.a=Y\nanswer.a=SM\nask.b=YZ\nanswer.b=2\n"
        "[dev:crlf]\nbus=b\nkind=line\nterminator=\\r\\n\nask.a=STATUS\\r\\n\nanswer.a=1\n",
        &err))
        << err;
    const struct {
        const char* dev;
        const char* bytes;
        FrameCut::Kind kind;
        size_t length;
    } cases[] = {
        {"ups", "Q1\r", FrameCut::Whole, 3},
        {"ups", "Q1\rQ", FrameCut::Whole, 3},
        {"ups", "Q1", FrameCut::More, 0},   // the start of "Q1\r": a pause does not end it
        {"ups", "Q2", FrameCut::Whole, 1},  // the longest question it starts with
        {"ups", "XY", FrameCut::More, 0},   // waits for its terminator
        {"ups", "XY\rQ1\r", FrameCut::Whole, 3},
        {"apc", "Y", FrameCut::Gap, 0},  // could grow into "YZ"
        {"apc", "YZ", FrameCut::Whole, 2},
        {"apc", "YA", FrameCut::Whole, 1},
        {"apc", "A", FrameCut::Gap, 0},
        {"crlf", "STAT", FrameCut::More, 0},
        {"crlf", "GO\r", FrameCut::More, 0},  // half a terminator
        {"crlf", "GO\r\nX", FrameCut::Whole, 4},
    };
    for (const auto& c : cases) {
        const Bytes b = B(c.bytes);
        const FrameCut cut = sim.Dev(c.dev)->Cut(b.data(), b.size());
        EXPECT_EQ(cut.kind, c.kind) << c.dev << " " << Show(b);
        EXPECT_EQ(cut.length, c.length) << c.dev << " " << Show(b);
    }
}

// ------------------------------------------------------------ framing by personality

TEST_F(SimRig, ModbusAndLineDevicesOnTheirBusesAndOnOne) {
    Load(std::string(kIni) +
         "[bus:mixed]\n"
         "[dev:m1]\nbus=mixed\nunit=7\nhr:0=42\n"
         "[dev:u1]\nbus=mixed\nkind=line\nask.s=Q1\\r\nanswer.s=(1\\r\ndefault=NAK\\r\n");
    Attach("field");
    EXPECT_EQ(Exchange(ReadRequest(1, 3, 0, 2)), Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD}));
    Attach("ups");
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), Show(B(kStatus)));
    EXPECT_EQ(m_sim.Bus("field")->requests(), 1u);
    EXPECT_EQ(m_sim.Bus("ups")->requests(), 1u);

    // One bus, two protocols: each request goes to the devices whose
    // protocol framed it, so the line device's NAK never answers a Modbus
    // frame, and the Modbus slave never sees the line's question.
    Attach("mixed");
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Exchange(ReadRequest(7, 3, 0, 1)), Frame({7, 3, 2, 0, 42}));
        EXPECT_EQ(Show(Exchange(B("Q1\r"))), "(1\\x0D");
    }
    EXPECT_EQ(Show(Exchange(B("Q9\r"))), "NAK\\x0D");
    EXPECT_TRUE(Exchange(ReadRequest(8, 3, 0, 1), 150).empty()) << "a Modbus frame for no unit";
    EXPECT_EQ(m_sim.Bus("mixed")->replies(), 5u);
}

// ------------------------------------------------------------ transcripts

const char kTranscript[] = R"(# a sensor and a UPS, as the module tests see them
case reads humidity and temperature
device type=0x0500 option=0 addr=1 sid=7
poll wait=0
  purge
  send 01 03 00 00 00 02 C4 0B
  sleep 100
  reply 01 03 04 02 1C 00 FD FB CC
result 1
value 1=253 2=540
brief 温度:25.3 (正常),湿度:54.0 (正常)

case ups on mains
device type=0x0301
poll
  send "Q1\r"
  reply "(208.4 140.0 208.4 034 59.9 2.05 35.0 00110000\r"
result 1

case ups on battery, then gone
device type=0x0301
poll
  send "Q1\r"
  reply "(208.4 140.0 208.4 034 59.9 2.05 35.0 10110000\r"
poll
  send "Q1\r"
  silence
result 0

case a write nobody answers
poll
  send 01 06 00 01 00 05 18 09
)";

std::string WriteFixture(const std::string& name, const std::string& text) {
    const std::string path = bench::ProcessTemp() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST_F(SimRig, TranscriptAnswersItsSendsInTurnAndNothingElse) {
    WriteFixture("qxsm-sim-transcript.txt", kTranscript);
    Load("[bus:t]\n[dev:replay]\nbus=t\nkind=transcript\nfile=qxsm-sim-transcript.txt\n",
         bench::ProcessTemp());
    Attach("t");
    EXPECT_EQ(Exchange(ReadRequest(1, 3, 0, 2)), Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD}));
    // three cases send "Q1\r": their answers come in turn, then over again
    const std::string mains = "(208.4 140.0 208.4 034 59.9 2.05 35.0 00110000\\x0D";
    const std::string battery = "(208.4 140.0 208.4 034 59.9 2.05 35.0 10110000\\x0D";
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), mains);
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), battery);
    EXPECT_TRUE(Exchange(B("Q1\r"), 150).empty()) << "the case's silence";
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), mains);
    // requests it has no reply for
    EXPECT_TRUE(Exchange(Frame({1, 6, 0, 1, 0, 5}), 150).empty()) << "a send without a reply";
    EXPECT_TRUE(Exchange(ReadRequest(1, 3, 0, 1), 150).empty()) << "not a send of the transcript";
    EXPECT_TRUE(Exchange(B("Q2\r"), 150).empty());
    EXPECT_EQ(Exchange(ReadRequest(1, 3, 0, 2)), Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD}));
    EXPECT_NE(Sim("list").find("replay transcript qxsm-sim-transcript.txt: 4 cases, 3 requests"),
              std::string::npos)
        << Sim("list");
}

TEST_F(SimRig, TranscriptCaseChoosesOneCase) {
    WriteFixture("qxsm-sim-transcript.txt", kTranscript);
    Load(
        "[bus:t]\n[dev:replay]\nbus=t\nkind=transcript\nfile=qxsm-sim-transcript.txt\n"
        "case = ups on mains\n",
        bench::ProcessTemp());
    Attach("t");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Show(Exchange(B("Q1\r"))), "(208.4 140.0 208.4 034 59.9 2.05 35.0 00110000\\x0D");
    EXPECT_TRUE(Exchange(ReadRequest(1, 3, 0, 2), 150).empty()) << "a send of another case";
    // faults of any byte stream apply; Modbus fields are not the replay's
    EXPECT_EQ(Sim("fault replay short 1").substr(0, 2), "ok");
    EXPECT_EQ(Show(Exchange(B("Q1\r"))), "(208.4 140.0 208.4 034 59.9 2.05 35.0 001100");
    EXPECT_EQ(Sim("fault replay badcrc").substr(0, 7), "error: ");
}

TEST(SimTranscript, BadFilesAreRefusedWithTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"send 01 02\n", "transcript.txt:1: send before the first case"},
        {"case a\nreply 01\n", "transcript.txt:2: reply without a send before it in case 'a'"},
        {"case a\nsend 01 02\nreply 01\nreply 02\n",
         "transcript.txt:4: the send before has its answer"},
        {"case a\nsend 01 2G\n", "transcript.txt:2: send: bad byte '2G'"},
        {"case a\nsend 01 123\n", "transcript.txt:2: send: bad byte '123'"},
        {"case a\nsend \"Q1\\r\n", "transcript.txt:2: send: text without its closing quote"},
        {"case a\nsend \"Q1\\q\"\n", "transcript.txt:2: send: unknown escape '\\q'"},
        {"case a\nsend \"\"\n", "transcript.txt:2: send: empty text"},
        {"case a\nsend\n", "transcript.txt:2: send: no bytes"},
        {"case\n", "transcript.txt:1: case without a name"},
        {"case a\nsend 01\nsilence now\n", "transcript.txt:3: silence takes nothing after it"},
        {"# nothing\n", "transcript.txt: no case in it"},
        {"case a\npoll\nresult 0\n", "transcript.txt: no send in the chosen cases"},
    };
    for (const auto& c : cases) {
        WriteFixture("qxsm-sim-bad-transcript.txt", c.text);
        qxsim::Simulator sim;
        std::string err;
        EXPECT_FALSE(
            sim.LoadText("[bus:t]\n[dev:r]\nbus=t\nkind=transcript\n"
                         "file=qxsm-sim-bad-transcript.txt\n",
                         &err, bench::ProcessTemp()))
            << c.text;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " -> " << err;
        // and the INI's line of the file key
        EXPECT_EQ(err.rfind("(text):5: [dev:r] file ", 0), 0u) << err;
    }
    WriteFixture("qxsm-sim-bad-transcript.txt", kTranscript);
    qxsim::Simulator sim;
    std::string err;
    EXPECT_FALSE(
        sim.LoadText("[bus:t]\n[dev:r]\nbus=t\nkind=transcript\n"
                     "file=qxsm-sim-bad-transcript.txt\ncase=no such case\n",
                     &err, bench::ProcessTemp()));
    EXPECT_NE(err.find("no case 'no such case' in it"), std::string::npos) << err;
    EXPECT_EQ(err.rfind("(text):6: [dev:r] ", 0), 0u) << "the line of the case key: " << err;
}

// The protocol transcripts of the module tests, replayed case by case over
// a terminal: every send gets the reply the file gives it, or none.  The
// simulator reads the files with its own parser, so a drift of the format
// between the two shows here.
TEST(SimTranscriptFiles, EveryCaseOfTheModuleTranscriptsReplays) {
    const std::string dir = std::string(QXSM_SOURCE_DIR) + "/tests/transcripts";
    struct Step {
        Bytes send;
        bool answered;
        Bytes reply;
    };
    auto bytesOf = [](const std::string& rest) {
        std::string text;
        if (!rest.empty() && rest[0] == '"') {
            EXPECT_TRUE(qxtext::Unescape(rest, &text, nullptr)) << rest;
        } else {
            std::istringstream in(rest);
            for (std::string w; in >> w;) text += static_cast<char>(std::stoi(w, nullptr, 16));
        }
        return B(text);
    };
    int files = 0, replayed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".txt") continue;
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path());
        ASSERT_TRUE(in) << name;
        ++files;
        std::vector<std::pair<std::string, std::vector<Step>>> cases;
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string word, rest;
            words >> word;
            std::getline(words >> std::ws, rest);
            if (word == "case") cases.emplace_back(rest, std::vector<Step>());
            if (cases.empty()) continue;
            std::vector<Step>& steps = cases.back().second;
            if (word == "send") steps.push_back(Step{bytesOf(rest), false, {}});
            if (word == "reply" && !steps.empty())
                steps.back() = {steps.back().send, true, bytesOf(rest)};
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ": " + c.first);
            qxsim::Simulator sim;
            std::string err;
            const bool loaded = sim.LoadText(
                "[bus:t]\npace=off\n[dev:r]\nbus=t\nkind=transcript\nfile=" + std::string(name) +
                    "\ncase=" + c.first + "\n",
                &err, dir);
            if (c.second.empty()) {  // a case that polls nothing has nothing to replay
                EXPECT_NE(err.find("no send in the chosen cases"), std::string::npos) << err;
                continue;
            }
            ASSERT_TRUE(loaded) << err;
            ASSERT_TRUE(sim.StartAll(&err)) << err;
            CSerPort port;
            ASSERT_EQ(port.Configure(sim.Bus("t")->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
            port.SetTimeouts(5, 1000);
            ASSERT_EQ(port.Open(0), 1) << port.LastError();
            for (const Step& step : c.second) {
                port.Purge();
                ASSERT_EQ(port.Write(step.send.data(), static_cast<int>(step.send.size())),
                          static_cast<int>(step.send.size()));
                char buf[512];
                const int n = port.Read(buf, sizeof buf, step.answered ? 0 : 60);
                EXPECT_EQ(Show(n > 0 ? Bytes(buf, buf + n) : Bytes()), Show(step.reply))
                    << Show(step.send);
                ++replayed;
            }
        }
    }
    if (files == 0) GTEST_SKIP() << "no transcripts in " << dir;
    EXPECT_GT(replayed, 0);
}

// ------------------------------------------------------------ pacing

TEST(SimTiming, CharacterTimeAndSilenceFromTheTerminalSettings) {
    const struct {
        speed_t speed;
        tcflag_t cflag;
        long charNs;
        long silenceNs;
    } cases[] = {
        {B9600, CS8, 1041666, 3645831},
        {B1200, CS7 | PARENB | CSTOPB, 9166666, 32083331},  // 11 bits
        {B19200, CS8 | CSTOPB, 572916, 2005206},
        {B38400, CS8, 260416, 1750000},  // above 19200: a fixed 1.75 ms
        {B115200, CS8, 86805, 1750000},
        {B0, CS8, 1041666, 3645831},  // no speed: 9600
    };
    for (const auto& c : cases) {
        struct termios t = {};
        cfsetospeed(&t, c.speed);
        t.c_cflag |= c.cflag;
        const qxsim::LineTiming lt = qxsim::TimingOf(&t);
        EXPECT_EQ(lt.charTime.count(), c.charNs) << c.speed;
        EXPECT_EQ(lt.silence.count(), c.silenceNs) << c.speed;
    }
    EXPECT_EQ(qxsim::TimingOf(nullptr).charTime.count(), 1041666);
}

// The time from writing the request to the reply's last byte: the
// request's own line time, the silence, the device's delay, the reply's
// line time.  Only lower bounds: a loaded machine is slower, never faster.
struct PaceCase {
    const char* name;
    int baud;
    int regs;         // registers read: the reply is 5 + 2 * regs bytes
    const char* bus;  // "paced", "unpaced" or "slowdev" (delay_ms 120)
    double atLeastMs;
};
void PrintTo(const PaceCase& c, std::ostream* os) {
    *os << c.name;
}

class SimPace : public SimRig, public ::testing::WithParamInterface<PaceCase> {};

const char kPaceIni[] =
    "[sim]\ndrift=off\n"
    "[bus:paced]\n[dev:a]\nbus=paced\nunit=1\nhr:0=1\n"
    "[bus:slowdev]\n[dev:b]\nbus=slowdev\nunit=1\ndelay_ms=120\nhr:0=1\n"
    "[bus:unpaced]\npace=off\n[dev:c]\nbus=unpaced\nunit=1\nhr:0=1\n";

TEST_P(SimPace, ReplyTakesItsLineTime) {
    const PaceCase& c = GetParam();
    Load(kPaceIni);
    Attach(c.bus, c.baud);
    const Bytes req = ReadRequest(1, 3, 0, c.regs);
    const size_t n = 5u + 2u * static_cast<size_t>(c.regs);
    m_port.Purge();
    const auto t0 = Clock::now();
    Send(req);
    const Bytes got = ReceiveAll(n);
    const double ms = MsSince(t0);
    ASSERT_EQ(got.size(), n);
    EXPECT_TRUE(qxsim::CrcOk(got.data(), got.size()));
    EXPECT_GE(ms, c.atLeastMs) << "faster than the line can carry it";
}

// Bounds: (8 request bytes + 3.5 silence + reply bytes) x character time,
// less a few percent; unpaced and slowdev bounds as noted.
INSTANTIATE_TEST_SUITE_P(
    SimPaces, SimPace,
    ::testing::Values(PaceCase{"Long9600", 9600, 125, "paced", 265.0},    // 255 bytes: 277.6 ms
                      PaceCase{"Short9600", 9600, 2, "paced", 20.0},      // 9 bytes: 21.4 ms
                      PaceCase{"Short1200", 1200, 2, "paced", 165.0},     // 171 ms
                      PaceCase{"Long19200", 19200, 125, "paced", 132.0},  // 138.8 ms
                      PaceCase{"Delay", 9600, 2, "slowdev", 138.0},       // 21.4 + 120 ms
                      PaceCase{"Unpaced", 9600, 125, "unpaced", 0.0}),
    [](const ::testing::TestParamInfo<PaceCase>& i) { return std::string(i.param.name); });

TEST_F(SimRig, AnUnpacedBusTimesNoCharactersAndStillAnswersWhole) {
    // pace=off takes the line's timing away (no character time, no
    // silence) while the host's own speed is set: the replies owe nothing
    // to the line, and they still come whole
    Load(kPaceIni);
    Attach("unpaced");
    const std::string list = Sim("list");
    // one bus's part of the list: "bus NAME ...:" up to the next bus
    const auto part = [&list](const std::string& bus) {
        const size_t at = list.find("bus " + bus + " ");
        if (at == std::string::npos) return std::string();
        return list.substr(at, list.find("; bus ", at) - at);
    };
    EXPECT_NE(part("unpaced").find("(not paced):"), std::string::npos) << list;
    EXPECT_EQ(part("paced").find("(not paced)"), std::string::npos) << list;
    ASSERT_FALSE(part("paced").empty()) << list;
    EXPECT_EQ(m_bus->Timing().charTime.count(), 0);
    EXPECT_EQ(m_bus->Timing().silence.count(), 0);
    // the same port settings on the paced bus give it a character time
    EXPECT_GT(m_sim.Bus("paced")->Timing().charTime.count(), 0);
    for (int i = 0; i < 3; ++i) {
        m_port.Purge();
        Send(ReadRequest(1, 3, 0, 125));
        const Bytes got = ReceiveAll(255);
        ASSERT_EQ(got.size(), 255u) << "reply " << i;
        EXPECT_TRUE(qxsim::CrcOk(got.data(), got.size())) << "reply " << i;
    }
    EXPECT_EQ(m_bus->requests(), 3u);
    EXPECT_EQ(m_bus->replies(), 3u);
    EXPECT_EQ(m_bus->unsent(), 0u);
}

TEST_F(SimRig, SlowAddsItsPauseBetweenPacedBytes) {
    Load(kPaceIni);
    Attach("paced");
    // a Slow fault's 15 ms pauses come on top of the character time: the
    // port's 5 ms gap cuts the reply into pieces
    ASSERT_EQ(Sim("fault a slow 15 1").substr(0, 2), "ok");
    m_port.Purge();
    const auto t0 = Clock::now();
    Send(ReadRequest(1, 3, 0, 2));
    int reads = 0;
    Bytes all;
    while (all.size() < 9) {
        Bytes part = Receive();
        if (part.empty()) break;
        ++reads;
        all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all, Frame({1, 3, 4, 0, 1, 0, 0}));
    EXPECT_GE(reads, 5);
    EXPECT_GE(MsSince(t0), 8 * 15.0 + 20.0);
}

TEST_F(SimRig, RequestEndsWhenItsLastByteWouldHaveArrived) {
    // A 249-byte request of function 16 takes 259 ms on a 9600 baud line:
    // the reply cannot come before that.
    Load(kPaceIni);
    Attach("paced");
    Bytes data;
    for (int i = 0; i < 240; ++i) data.push_back(static_cast<uint8_t>(i));
    Bytes req = {1, 16, 0, 0, 0, 120, 240};
    req.insert(req.end(), data.begin(), data.end());
    qxsim::AppendCrc(req);
    ASSERT_EQ(req.size(), 249u);
    m_port.Purge();
    const auto t0 = Clock::now();
    Send(req);
    EXPECT_EQ(ReceiveAll(8), Frame({1, 16, 0, 0, 0, 120}));
    EXPECT_GE(MsSince(t0), (249 + 3.5 + 8) * 1.0417 * 0.97);
}

}  // namespace
