// The one exchange of the modules: reply waits as data, the reply confirmed
// in one place, the early end of a module's default wait on a terminal
// channel (over a real pseudo-terminal, the clock moved by the wait seam),
// the text exchange, register maps.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/Seams.h"
#include "hostkit/SerPort.h"
#include "hostkit/TcpPort.h"
#include "modules/aircon/SMAirc.h"
#include "modules/env/SMEnvir.h"
#include "modules/env/SMEnvirO3.h"
#include "modules/env/SMLeak.h"
#include "modules/ups/SMUps.h"
#include "modules/ups/SMUpsEast.h"
#include "modules/ups/SMUpsIII.h"

using namespace bench;

namespace {

// ---------------------------------------------------------------- confirmation

const SMAsk kRead2 = {
    .func = 3, .count = 2, .cap = 64, .minLen = 9, .crc = kCrcTail, .shape = kShapeRead};

// Works on a copy, so kRead2 itself stays as declared. The defaults replace kRead2's least length
// of 9 with 1 and clear the need, which lets short replies get past the length rule and reach the
// rule under test. The exception case passes 5, the exact size of 01 83 02 plus its CRC; with 9 it
// would count as short.
SMAsk With(SMAsk a, SMCrc crc, SMShape shape = kShapeRead, int minLen = 1, int need = 0) {
    a.crc = crc;
    a.shape = shape;
    a.minLen = minLen;
    a.need = need;
    return a;
}

// An ask whose byte count need only cover its one decoded register.
SMAsk Covering(SMAsk a) {
    // Five bytes are unit, function, byte count and CRC with no data at all. At this least length
    // the empty answer 01 03 00 gets past the length rule and is refused for its byte count
    // instead.
    a.minLen = 5;
    a.need = 1;
    a.countCoversNeed = true;
    return a;
}

// One row of the rule table: the ask and the request as sent, the raw reply, and what confirmation
// must make of them. firstReg is compared only when regs is not 0, so rows without registers put 0
// there.
struct ConfirmCase {
    const char* what;
    SMAsk ask;
    const char* request;
    Bytes reply;
    SMReplyStatus status;
    int regs;
    int firstReg;
};

// Runs confirmation alone, with no channel and no wait: the reply is placed in the buffer as if
// just read. Nothing here checks the size, so a reply in a table must fit SMReply's buffer.
SMReply Confirm(const SMAsk& ask, const Bytes& req, const Bytes& reply) {
    SMReply r;
    r.n = static_cast<int>(reply.size());
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for a
    // length of 0; the silence row takes this path.
    if (!reply.empty()) memcpy(r.buf, reply.data(), reply.size());
    SMConfirm(ask, req.data(), &r);
    return r;
}

TEST(Confirm, EveryRuleOfAModbusReply) {
    const char* rtu = "01 03 00 00 00 02";
    const Bytes good = ModbusReply(1, 3, {540, 253});
    Bytes badCrc = good;
    badCrc.back() ^= 1;
    const ConfirmCase cases[] = {
        {"this unit's answer", kRead2, rtu, good, kReplyOk, 2, 540},
        {"silence", kRead2, rtu, {}, kReplyNone, 0, 0},
        {"fewer bytes than the protocol's least", kRead2, rtu, Bytes(good.begin(), good.end() - 1),
         kReplyShort, 0, 0},
        {"a bad CRC", kRead2, rtu, badCrc, kReplyBadCrc, 0, 0},
        {"another unit", kRead2, rtu, ModbusReply(2, 3, {540, 253}), kReplyWrongUnit, 0, 0},
        {"an exception", With(kRead2, kCrcTail, kShapeRead, 5), rtu, WithCrc(Hex("01 83 02")),
         kReplyException, 0, 0},
        {"another function", kRead2, rtu, ModbusReply(1, 4, {540, 253}), kReplyWrongFunction, 0, 0},
        {"fewer registers than asked", kRead2, rtu, WithCrc(Hex("01 03 02 00 01 00 02")),
         kReplyByteCount, 0, 0},
        {"more registers than asked", With(kRead2, kCrcTail), rtu, ModbusReply(1, 3, {1, 2, 3}),
         kReplyByteCount, 0, 0},
        {"CRC by byte count, bytes after it ignored", With(kRead2, kCrcByteCount), rtu,
         [&] {
             Bytes b = good;
             b.push_back(0xFF);
             return b;
         }(),
         kReplyOk, 2, 540},
        {"byte count beyond what came", With(kRead2, kCrcByteCount), rtu,
         WithCrc(Hex("01 03 04 02 1C")), kReplyShort, 0, 0},
        {"CRC if present: ends after the registers", With(kRead2, kCrcIfPresent), rtu,
         Hex("01 03 04 02 1C 00 FD"), kReplyOk, 2, 540},
        {"CRC if present: present and wrong", With(kRead2, kCrcIfPresent), rtu, badCrc,
         kReplyBadCrc, 0, 0},
        {"CRC if present: cut inside, one register needed",
         With(kRead2, kCrcIfPresent, kShapeRead, 1, 1), rtu, Hex("01 03 04 02 1C 00"), kReplyOk, 1,
         540},
        {"CRC if present: cut before the needed register",
         With(kRead2, kCrcIfPresent, kShapeRead, 1, 1), rtu, Hex("01 03 04 02"), kReplyShort, 0, 0},
        {"count covering the needed register: fewer than asked", Covering(kRead2), rtu,
         WithCrc(Hex("01 03 02 00 01")), kReplyOk, 1, 1},
        {"count covering the needed register: more than asked", Covering(kRead2), rtu,
         ModbusReply(1, 3, {7, 8, 9}), kReplyOk, 2, 7},
        {"count covering: not even the needed register", Covering(kRead2), rtu,
         WithCrc(Hex("01 03 00")), kReplyByteCount, 0, 0},
        {"count covering: counts bytes that did not come", Covering(kRead2), rtu,
         WithCrc(Hex("01 03 04 00 07")), kReplyShort, 0, 0},
        {"no byte count in a 6-byte answer", With(kRead2, kCrcTail, kShapeReadOrBare, 6), rtu,
         WithCrc(Hex("01 03 01 F4")), kReplyOk, 1, 500},
        {"the echo of a write",
         {.func = 6, .cap = 20, .minLen = 1, .crc = kCrcTail, .shape = kShapeEcho},
         "01 06 00 08 00 01",
         WithCrc(Hex("01 06 00 08 00 01")),
         kReplyOk,
         0,
         0},
        {"a write echoed by another unit",
         {.func = 6, .cap = 20, .minLen = 1, .crc = kCrcTail, .shape = kShapeEcho},
         "01 06 00 08 00 01",
         WithCrc(Hex("03 06 00 08 00 01")),
         kReplyWrongUnit,
         0,
         0},
        {"coils: bytes for the bits asked",
         {.func = 1, .count = 10, .cap = 64, .minLen = 1, .crc = kCrcTail, .shape = kShapeRead},
         "01 01 00 00 00 0A",
         WithCrc(Hex("01 01 02 05 01")),
         kReplyOk,
         1,
         0x0501},
        {"no check but length", With(kRead2, kCrcNone, kShapeAny, 5), rtu, Hex("99 98 97 96 95"),
         kReplyOk, 0, 0},
    };
    for (const ConfirmCase& c : cases) {
        SCOPED_TRACE(c.what);
        SMReply r = Confirm(c.ask, Hex(c.request), c.reply);
        EXPECT_EQ(c.status, r.status) << SMReplyStatusName(r.status);
        EXPECT_EQ(c.regs, r.regs);
        if (c.regs) {
            EXPECT_EQ(c.firstReg, r.Reg(0));
        }
        EXPECT_EQ(0, r.Reg(c.regs)) << "no register beyond what arrived";
        if (c.status == kReplyException) {
            EXPECT_EQ(2, r.exception);
        }
    }
}

TEST(Confirm, ModbusTcpChecksItsHeaderInsteadOfACrc) {
    const SMAsk ask = {
        .func = 3, .count = 2, .cap = 64, .minLen = 9, .crc = kTcpHeader, .shape = kShapeRead};
    const Bytes req = Hex("12 34 00 00 00 06 01 03 00 00 00 02");
    const struct {
        const char* what;
        const char* reply;
        SMReplyStatus status;
    } cases[] = {
        {"the answer", "12 34 00 00 00 07 01 03 04 02 1C 00 FD", kReplyOk},
        {"another transaction", "12 35 00 00 00 07 01 03 04 02 1C 00 FD", kReplyBadHeader},
        {"another protocol", "12 34 00 01 00 07 01 03 04 02 1C 00 FD", kReplyBadHeader},
        {"a length beyond what came", "12 34 00 00 00 09 01 03 04 02 1C 00 FD", kReplyBadHeader},
        {"another unit", "12 34 00 00 00 07 02 03 04 02 1C 00 FD", kReplyWrongUnit},
        {"an exception", "12 34 00 00 00 03 01 83 02", kReplyException},
        {"too short", "12 34 00 00 00 03 01 03", kReplyShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SMReply r = Confirm(ask, req, Hex(c.reply));
        EXPECT_EQ(c.status, r.status) << SMReplyStatusName(r.status);
        if (c.status == kReplyOk) {
            EXPECT_EQ(2, r.regs);
            EXPECT_EQ(540, r.Reg(0));
            EXPECT_EQ(253, r.Reg(1));
        }
    }
}

// A frame whose answers begin with the command they answer and a status
// (76 00 34 00, then the length 04 and four bytes): the head is compared
// before the length is believed, and an answer that starts otherwise ends
// no wait early.
TEST(Confirm, AFrameBeginsWithItsHead) {
    static const unsigned char kHead[] = {0x76, 0x00, 0x34, 0x00, 0x04};
    const SMFrameAsk ask = {
        .cap = 20, .lead = 0x76, .lenAt = 4, .dataAt = 5, .need = 4, .head = kHead, .headLen = 5};
    const struct {
        const char* what;
        const char* frame;
        SMReplyStatus status;
    } cases[] = {
        {"the head and its four bytes", "76 00 34 00 04 00 00 12 34", kReplyOk},
        {"bytes after them", "76 00 34 00 04 00 00 12 34 76", kReplyOk},
        {"another command", "76 00 36 00 04 00 00 12 34", kReplyBadFrame},
        {"a status that is no success", "76 00 34 01 04 00 00 12 34", kReplyBadFrame},
        {"the head cut", "76 00 34", kReplyShort},
        {"the length's bytes cut", "76 00 34 00 04 00 00 12", kReplyShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes b = Hex(c.frame);
        SMReply r;
        r.n = static_cast<int>(b.size());
        memcpy(r.buf, b.data(), b.size());
        SMConfirmFrame(ask, &r);
        EXPECT_EQ(c.status, r.status) << SMReplyStatusName(r.status);
        EXPECT_EQ(c.status == kReplyOk ? r.buf + 5 : nullptr, r.data);
    }
    const SMFraming framing = SMFramingOf(ask);
    const Bytes good = Hex("76 00 34 00 04 00 00 12 34"), other = Hex("76 00 36 00 00");
    EXPECT_EQ(2, framing.toCome(framing.ask, good.data(), 3)) << "the rest of the head first";
    EXPECT_EQ(2, framing.toCome(framing.ask, good.data(), 7));
    EXPECT_EQ(0, framing.toCome(framing.ask, good.data(), 9));
    EXPECT_EQ(-1, framing.toCome(framing.ask, other.data(), 3)) << "not this answer";
}

TEST(Confirm, RegisterMapsDecodeOnlyWhatArrived) {
    // Registers: 0xFFFE, 0x0001 0x0002, 0x0003 0x0004 (low word first), 7.
    SMReply r = Confirm(
        SMAsk{.func = 3, .count = 6, .cap = 64, .minLen = 1, .crc = kCrcTail, .shape = kShapeRead},
        Hex("01 03 00 00 00 06"), ModbusReply(1, 3, {0xFFFE, 1, 2, 3, 4, 7}));
    ASSERT_EQ(kReplyOk, r.status);
    const SMRegField map[] = {
        {.slot = 0, .reg = 0, .isSigned = true},                  // signed: -2
        {.slot = 1, .reg = 0},                                    // unsigned: 65534
        {.slot = 2, .reg = 1, .words = 2},                        // high word first: 0x00010002
        {.slot = 3, .reg = 3, .words = 2, .lowWordFirst = true},  // low word first: 0x00040003
        {.slot = 4, .reg = 5},                                    // 7
        {.slot = 5, .reg = 5, .words = 2},                        // beyond the reply: left alone
    };
    int32_t out[6] = {0, 0, 0, 0, 0, -99};
    EXPECT_EQ(5, SMDecodeRegs(map, 6, r, out));
    EXPECT_EQ(-2, out[0]);
    EXPECT_EQ(65534, out[1]);
    EXPECT_EQ(0x00010002, out[2]);
    EXPECT_EQ(0x00040003, out[3]);
    EXPECT_EQ(7, out[4]);
    EXPECT_EQ(-99, out[5]);
}

// A wait may end early only when it is the module's own default; a value from the caller or the
// record, or a prescribed pace, is kept in full. The threshold itself still belongs to the
// default: with ArgAbove(4, 100) an argument of 4 gives 100 and 5 gives 5. For Param2 the argument
// plays no part, as the 999 shows.
TEST(Waits, WhoSetsTheWaitDecidesWhetherItMayEndEarly) {
    tagSMItem item = MakeItem(1, 0x0601, 1);
    tagSMItem paced = item;
    paced.nParam2 = 40;
    const struct {
        const char* what;
        SMWait wait;
        int arg;
        const tagSMItem* item;
        unsigned ms;
        bool early;
    } cases[] = {
        {"the module's default", SMWait::Default(500), 0, nullptr, 500, true},
        {"a default of 0 stays 0", SMWait::Default(0), 0, nullptr, 0, false},
        {"the caller's wait at the threshold: the default", SMWait::ArgAbove(4, 100), 4, nullptr,
         100, true},
        {"the caller's wait above it: kept", SMWait::ArgAbove(4, 100), 5, nullptr, 5, false},
        {"no wait below the threshold", SMWait::ArgAbove(50, 0), 50, nullptr, 0, false},
        {"nParam2 unset: the default", SMWait::Param2(200), 999, &item, 200, true},
        {"nParam2 set: kept", SMWait::Param2(200), 0, &paced, 40, false},
        {"no record: the default", SMWait::Param2(200), 0, nullptr, 200, true},
        {"a prescribed pace", SMWait::Kept(300), 0, nullptr, 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SMWaitMs w = SMResolveWait(c.wait, c.arg, c.item);
        EXPECT_EQ(c.ms, w.ms);
        EXPECT_EQ(c.early, w.mayEndEarly);
    }
}

// ---------------------------------------------------------------- early end

// A pseudo-terminal: the module's side is a real termios channel, the
// test's side the master.  The wait seam stands for the clock: every sleep
// the library asks for is recorded, and the device's next piece of reply
// "arrives" during it.
class PtyLine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        master = pty.Master();
        ASSERT_EQ(1, port.Configure(pty.SlavePath().c_str(), 9600, 8, 'N', 1));
        ASSERT_EQ(1, port.Open(0)) << port.LastError();
        port.SetTimeouts(2, 20);
        port.SetTrace(&PtyLine::Traced, this);
        qxsm::SetSleepHook(&PtyLine::Hook, this);
    }
    void TearDown() override {
        qxsm::SetSleepHook(nullptr, nullptr);
        port.Close();
    }
    static void Hook(unsigned ms, void* ctx) {
        auto* self = static_cast<PtyLine*>(ctx);
        self->sleeps.push_back(ms);
        if (!self->pieces.empty()) {
            self->Send(self->pieces.front());
            self->pieces.pop_front();
        }
    }
    static void Traced(void* ctx, int dir, const unsigned char*, int len) {
        auto* self = static_cast<PtyLine*>(ctx);
        if (dir == SERPORT_TRACE_SEND && !self->answers.empty()) {
            self->Send(self->answers.front());
            self->answers.pop_front();
        }
        if (dir != SERPORT_TRACE_RECV) return;
        self->reads.push_back(len);
        self->inFlight -= len;
    }
    // Writes `b` on the device's side and waits until the terminal has it
    // queued (a pseudo-terminal hands bytes over asynchronously).
    void Send(const Bytes& b) {
        ASSERT_EQ(static_cast<ssize_t>(b.size()), write(master, b.data(), b.size()));
        inFlight += static_cast<int>(b.size());
        for (int i = 0; i < 2000 && awaitQueued; ++i) {
            int q = 0;
            if (ioctl(port.GetHandle(), FIONREAD, &q) == 0 && q >= inFlight) return;
            poll(nullptr, 0, 1);
        }
        if (awaitQueued) FAIL() << "the terminal never queued the bytes";
    }
    unsigned Slept() const {
        unsigned t = 0;
        for (unsigned s : sleeps) t += s;
        return t;
    }

    bench::Pty pty;
    int master = -1;
    CSerPort port;
    std::deque<Bytes> pieces;   // what arrives during each sleep
    std::deque<Bytes> answers;  // what arrives after each request
    std::vector<unsigned> sleeps;
    std::vector<int> reads;   // bytes of every read through the channel
    int inFlight = 0;         // sent, not read yet
    bool awaitQueued = true;  // a canonical line queues nothing before its end
};

const Bytes kThReply = ModbusReply(1, 3, {540, 253});  // 9 bytes

// A Q1-style status answer of at most 47 characters, 300 ms by default.
const SMLineAsk kQ1Line = {.query = "Q1\r",
                           .wait = SMWait::Default(300),
                           .cap = 100,
                           .expect = 47,
                           .lead = '(',
                           .minLen = 10,
                           .term = '\r'};

// The two halves prove that the length is worked out from what has come so far: 4 bytes include
// the count 4, so the whole is 3+4+2 = 9 and 5 are missing. Register 0 lands in value 2 and
// register 1 in value 1, hence 540 and 253 in that order.
TEST_F(PtyLine, ADefaultWaitEndsWhenTheReplyHasArrivedInPieces) {
    CSMEnvir m;
    pieces = {Bytes(kThReply.begin(), kThReply.begin() + 4),
              Bytes(kThReply.begin() + 4, kThReply.end())};
    ASSERT_EQ(1, m.DataGet(&port, 1, 0));
    EXPECT_EQ(253, m.DataVal(1));
    EXPECT_EQ(540, m.DataVal(2));
    // The first look comes after the whole reply's wire time (9 bytes, 9.4
    // ms at 9600); the 4 bytes there carry the byte count, which tells the 5
    // still missing: one more sleep of their time.
    EXPECT_EQ((std::vector<unsigned>{9, 5}), sleeps);
    EXPECT_LT(Slept(), 100u) << "the prescribed 100 ms are not waited out";
    EXPECT_EQ((std::vector<int>{4, 5}), reads) << "the bytes read through the channel as they came";
}

// A TCP channel (a device server, a Modbus TCP device) has no line speed,
// and its default wait ends once the answer is in as a terminal's does:
// here the first look after the reply's time at 9600 baud finds it whole.
TEST(SocketLine, ADefaultWaitEndsWhenTheReplyIsIn) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(server, 1));
    ASSERT_EQ(0, getsockname(server, reinterpret_cast<sockaddr*>(&a), &len));
    CTcpPort port;
    ASSERT_EQ(1, port.SetAddress(("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str()));
    ASSERT_EQ(1, port.Open(0)) << port.LastError();
    const int device = accept(server, nullptr, nullptr);
    ASSERT_GE(device, 0);
    struct Line {
        int device, client;
        std::vector<unsigned> sleeps;
    } line{device, port.GetHandle(), {}};
    qxsm::SetSleepHook(
        [](unsigned ms, void* ctx) {
            auto* l = static_cast<Line*>(ctx);
            if (l->sleeps.empty()) {
                ASSERT_EQ(static_cast<ssize_t>(kThReply.size()),
                          write(l->device, kThReply.data(), kThReply.size()));
                for (int i = 0, q = 0; i < 2000 && q < static_cast<int>(kThReply.size()); ++i)
                    if (ioctl(l->client, FIONREAD, &q) != 0 || q < 9) poll(nullptr, 0, 1);
            }
            l->sleeps.push_back(ms);
        },
        &line);
    CSMEnvir m;
    EXPECT_EQ(1, m.DataGet(&port, 1, 0));
    qxsm::SetSleepHook(nullptr, nullptr);
    EXPECT_EQ(253, m.DataVal(1));
    EXPECT_EQ((std::vector<unsigned>{9}), line.sleeps) << "not the prescribed 100 ms";
    port.Close();
    close(device);
    close(server);
}

// Only 4 of 9 bytes come. However the wait is split into looks, the sleeps must add up to exactly
// the prescribed 100 ms, and the exchange then fails with 0. The 4 bytes are read once, not again
// at each look.
TEST_F(PtyLine, AWaitThatRunsOutReadsAsBefore) {
    CSMEnvir m;
    pieces = {Bytes(kThReply.begin(), kThReply.begin() + 4)};  // the rest never comes
    EXPECT_EQ(0, m.DataGet(&port, 1, 0));
    EXPECT_EQ(100u, Slept()) << "the whole prescribed wait, no more";
    EXPECT_EQ((std::vector<int>{4}), reads);
}

TEST_F(PtyLine, AWaitTheCallerSetsIsKeptInFull) {
    CSMEnvir m;
    // The complete reply is there after the first sleep, so an early end would be possible; a
    // single sleep of 250 shows that none was tried.
    pieces = {kThReply};  // all there at the first check
    ASSERT_EQ(1, m.DataGet(&port, 1, 250));
    EXPECT_EQ((std::vector<unsigned>{250}), sleeps);
    // nParam2 of the leak detector is the device's pace: kept as well.
    CSMLeak leak;
    tagSMItem item = MakeItem(1, 0x0601, 1, 2, &port);
    item.nParam2 = 300;
    leak.DoItem(&item, 0);
    // Whatever DoItem slept does not belong to the measured exchange, so the record is emptied
    // after it and before the new pieces are set. The following DataGet makes two queries, and
    // each keeps its own 300 ms.
    sleeps.clear();
    pieces = {ModbusReply(1, 4, {1}), ModbusReply(1, 3, {0})};
    EXPECT_EQ(1, leak.DataGet(&port, 1, 0));
    EXPECT_EQ((std::vector<unsigned>{300, 300}), sleeps);
}

TEST_F(PtyLine, AWaitOfZeroStaysZero) {
    CSMLeak leak;  // protocol 0 reads at once
    tagSMItem item = MakeItem(1, 0x0601, 1, 0, &port);
    leak.DoItem(&item, 0);
    // The reply is sent up front because pieces arrive only during a sleep, and this read must not
    // ask for one. Only the absence of sleeps is checked, not what DataGet returns.
    Send(ModbusReply(1, 4, {120, 300, 0, 500}));
    pieces = {};
    leak.DataGet(&port, 1, 0);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(PtyLine, ACanonicalTerminalGetsThePrescribedSleep) {
    struct termios t;
    ASSERT_EQ(0, tcgetattr(port.GetHandle(), &t));
    // In canonical mode the terminal releases input by finished lines, so a count of queued bytes
    // cannot tell how much of a binary reply has come. The library must then take the 100 ms in
    // one sleep.
    t.c_lflag |= ICANON;
    ASSERT_EQ(0, tcsetattr(port.GetHandle(), TCSANOW, &t));
    // Must be off before the exchange: the hook sends the reply during the sleep, and Send would
    // otherwise poll for bytes that a canonical line does not show, then fail the test.
    awaitQueued = false;
    CSMEnvir m;
    pieces = {kThReply};
    m.DataGet(&port, 1, 0);
    EXPECT_EQ((std::vector<unsigned>{100}), sleeps);
}

// The expected length decides when to stop waiting, the capacity how much is read. With 5 expected
// and 8 queued, no sleep is needed and all 8 are taken, since 20 fit. The second call finds an
// empty line, uses up its wait through the hook without real delay, and returns 0.
TEST_F(PtyLine, BytesBeyondTheExpectedReplyAreReadUpToTheCapacity) {
    Send(Hex("01 02 03 04 05 06 07 08"));
    unsigned char buf[20];
    int n = SMReadReply(&port, buf, 20, SMWaitMs{100, true}, 5);
    EXPECT_EQ(8, n);
    EXPECT_TRUE(sleeps.empty()) << "all there: no sleep at all";
    n = SMReadReply(&port, buf, 3, SMWaitMs{100, true}, 2);
    EXPECT_EQ(0, n) << "nothing left";
}

// A module of any framing: one exchange of the ask it is given.
class CProbe : public CSMBase {
public:
    CProbe() : CSMBase(0x05FE) {}
    SMReply r;
    // The 0 after the ask is the caller's wait, here and in the other two methods; with it the
    // wait written in the ask applies. Each exchange leaves its outcome in r for the test to
    // inspect.
    void Modbus(ISerBase* ser, const SMAsk& ask) { ReadRegs(ser, 1, 0, ask, 0, &r); }
    void Line(ISerBase* ser, const SMLineAsk& ask) { LineExchange(ser, ask, 0, &r); }
    void Frame(ISerBase* ser, const SMFrameAsk& ask) {
        static const unsigned char kReq[] = {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x86, 0x87, 0x16};
        SMFrameExchange(ser, kReq, sizeof kReq, ask, 0, nullptr, &r);
    }
};

// Takes the characters alone, without the closing zero of a C string, since that byte would go out
// on the line as well.
Bytes Text(const std::string& t) {
    return Bytes(t.begin(), t.end());
}

// Bytes `from` to `to` of `b`.
Bytes Part(const Bytes& b, size_t from, size_t to) {
    // The byte at the end index is left out, so Part(b, 0, 6) and Part(b, 6, 12) join without a
    // gap or overlap. Both indexes must lie within b, in rising order.
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// One exchange of any framing.
struct AnyAsk {
    // The constructors are implicit so that a table row can simply name its ask. Only the address
    // is kept: the ask must outlive this object, which rules out temporaries. Each constructor
    // sets one pointer and leaves the others null, so Run makes exactly one exchange.
    AnyAsk(const SMAsk& a) : modbus(&a) {}
    AnyAsk(const SMLineAsk& a) : line(&a) {}
    AnyAsk(const SMFrameAsk& a) : frame(&a) {}
    void Run(CProbe* m, ISerBase* ser) const {
        if (modbus) m->Modbus(ser, *modbus);
        if (line) m->Line(ser, *line);
        if (frame) m->Frame(ser, *frame);
    }
    const SMAsk* modbus = nullptr;
    const SMLineAsk* line = nullptr;
    const SMFrameAsk* frame = nullptr;
};

TEST_F(PtyLine, ADefaultWaitEndsOnceTheAnswerIsCompleteByItsFraming) {
    // The longest answers: 9 bytes, 7 bytes, 47 characters, the capacity (80).
    const SMAsk read2 = {.func = 3,
                         .count = 2,
                         .wait = SMWait::Default(100),
                         .cap = 64,
                         .minLen = 5,
                         .crc = kCrcTail,
                         .shape = kShapeRead};
    const SMAsk bare = {.func = 3,
                        .count = 1,
                        .wait = SMWait::Default(500),
                        .cap = 120,
                        .minLen = 6,
                        .crc = kCrcTail,
                        .shape = kShapeReadOrBare,
                        .need = 1,
                        .countCoversNeed = true};
    const SMLineAsk& line = kQ1Line;
    const SMFrameAsk frame = {.wait = SMWait::Default(100),
                              .cap = 80,
                              .lead = 0xEA,
                              .lenAt = 1,
                              .lenTwice = true,
                              .dataAt = 4,
                              .tail = 2,
                              .end = 0x16,
                              .need = 3};
    SMFrameAsk small = frame;
    small.cap = 16;
    const Bytes text = Text("(220.0 50.0\r");
    const Bytes battery = Hex("EA 03 03 EA 01 86 07 8F 16");  // 3 data bytes
    // No byte count: read as one, its 0 would end the answer at 5 bytes.
    const Bytes bareReply = WithCrc(Hex("01 03 00 F4"));
    Bytes endless = Hex("EA FF FF EA 01 86");  // 255 data bytes, never sent
    endless.resize(20, 0x55);
    const struct {
        const char* what;
        AnyAsk ask;
        std::deque<Bytes> pieces;  // what arrives during each sleep
        std::vector<unsigned> sleeps;
        int n;
        SMReplyStatus status;
        int left;  // bytes not read
    } cases[] = {
        // Looks after 10 characters (the shortest answer), then after 8 more:
        // not at the 47th character nor after 300 ms.
        {"a line shorter than the longest ends at its terminator",
         line,
         {Part(text, 0, 6), Part(text, 6, 12)},
         {10, 8},
         12,
         kReplyOk,
         0},
        {"a frame ends at the length it states",
         frame,
         {Part(battery, 0, 2), Part(battery, 2, 6), Part(battery, 6, 9)},
         {6, 4, 3},
         9,
         kReplyOk,
         0},
        // A reply is looked at first when the usual answer would be whole.
        {"a Modbus exception ends at the first look, not after the whole wait",
         read2,
         {WithCrc(Hex("01 83 02"))},
         {9},
         5,
         kReplyException,
         0},
        {"a 6-byte answer without a byte count ends where its CRC checks",
         bare,
         {Part(bareReply, 0, 5), Part(bareReply, 5, 6)},
         {7, 1},
         6,
         kReplyOk,
         0},
        {"a length beyond the capacity ends at the capacity, nothing read past it",
         small,
         {endless},
         {6},
         16,
         kReplyShort,
         4},
        {"a length beyond the capacity that never fills it: the whole wait",
         frame,
         {Part(endless, 0, 10)},
         {6, 73, 21},
         10,
         kReplyShort,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CProbe m;
        sleeps.clear();
        pieces = c.pieces;
        c.ask.Run(&m, &port);
        EXPECT_EQ(c.sleeps, sleeps);
        EXPECT_EQ(c.n, m.r.n);
        EXPECT_EQ(c.status, m.r.status) << SMReplyStatusName(m.r.status);
        int q = -1;
        ASSERT_EQ(0, ioctl(port.GetHandle(), FIONREAD, &q));
        EXPECT_EQ(c.left, q);
        port.Purge();
        inFlight = 0;
    }
}

// Without a wait, an answer whose byte count need only cover what is
// decoded is read in the steps its framing tells: unit and function one byte
// at a time, then as far as the shortest answer (an exception's 5 bytes),
// then the rest its byte count says, so the read ends with the answer and
// not after the line's gap (the longest answer would be 125 bytes).
TEST_F(PtyLine, ANoWaitAnswerOfNoFixedLengthIsReadInItsFramingsSteps) {
    CProbe m;
    const SMAsk ask = {.func = 4,
                       .count = 60,
                       .cap = 130,
                       .minLen = 5,
                       .crc = kCrcTail,
                       .shape = kShapeRead,
                       .need = 2,
                       .countCoversNeed = true};
    Send(ModbusReply(1, 4, {1, 2, 3, 4}));  // 13 bytes, there before the request
    m.Modbus(&port, ask);
    ASSERT_EQ(kReplyOk, m.r.status) << SMReplyStatusName(m.r.status);
    EXPECT_EQ(4, m.r.regs);
    EXPECT_EQ((std::vector<int>{1, 1, 3, 8}), reads);
    EXPECT_TRUE(sleeps.empty());
}

// The air conditioner's status answer counts the bytes after its byte 2:
// read without a wait, it ends where the count says when its CRC checks
// there, with what else is queued (confirmed on all of it, as before);
// a count its CRC does not confirm, or one too short for the status byte,
// reads on to the line's gap.
TEST_F(PtyLine, ACountedEchoEndsWhereItsCountSaysWhenItsCrcChecksThere) {
    const SMAsk status = {.func = 9,
                          .count = 1,
                          .cap = 100,
                          .expect = 100,
                          .minLen = 6,
                          .crc = kCrcTail,
                          .shape = kShapeEcho,
                          .echoCounted = true};
    Bytes trailing = WithCrc(Hex("01 09 01 5A"));
    trailing.push_back(0x55);
    const struct {
        const char* what;
        Bytes reply;
        std::vector<int> reads;
        SMReplyStatus status;
    } cases[] = {
        {"one status byte", WithCrc(Hex("01 09 01 5A")), {1, 1, 3, 1}, kReplyOk},
        {"two counted bytes", WithCrc(Hex("01 09 02 5A 00")), {1, 1, 3, 2}, kReplyOk},
        {"a count the CRC does not confirm: to the gap",
         WithCrc(Hex("01 09 01 5A 00")),
         {1, 1, 3, 1, 1},
         kReplyOk},
        {"a byte after the counted answer is read and fails its CRC",
         trailing,
         {1, 1, 3, 1, 1},
         kReplyBadCrc},
        {"a count too short for the status byte: to the gap",
         WithCrc(Hex("01 09 00")),
         {1, 1, 3},
         kReplyShort},
        {"an exception ends at its 5 bytes (refused: shorter than any status answer)",
         WithCrc(Hex("01 89 02")),
         {1, 1, 3},
         kReplyShort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CProbe m;
        reads.clear();
        Send(c.reply);
        m.Modbus(&port, status);
        EXPECT_EQ(c.status, m.r.status) << SMReplyStatusName(m.r.status);
        EXPECT_EQ(static_cast<int>(c.reply.size()), m.r.n);
        EXPECT_EQ(c.reads, reads);
        EXPECT_TRUE(sleeps.empty());
        port.Purge();
        inFlight = 0;
    }
}

// A poll of the air conditioner: its block (the longest answer would be
// 125 bytes, beyond its 100-byte read) and its status answer, each coming
// after its request, are read in their framings' steps, every read ending
// with the bytes it asked for rather than at the line's gap.
TEST_F(PtyLine, TheAirConditionersTwoAnswersEndWithTheirLastBytes) {
    CSMAirc m;
    tagSMItem item = MakeItem(1, 0x0701, 1, 0, &port);
    m.DoItem(&item, 0);
    answers = {Hex("01 04 34 2E 09 32 0A 18 1E 10 00 78 00 00 C8 32 00 01 00 00 00 00 00 00 00 00 "
                   "00 92 09 8C 0A 19 1E 10 00 00 00 00 C8 32 00 00 00 00 00 00 00 00 00 00 00 01 "
                   "00 01 00 30 84"),
               Hex("01 09 01 5A 50 71")};
    ASSERT_EQ(1, m.DataGet(&port, 1, 0));
    EXPECT_EQ(2350, m.DataVal(1));
    EXPECT_EQ(0x5A, m.DataVal(27));
    EXPECT_EQ((std::vector<int>{1, 1, 3, 52, 1, 1, 3, 1}), reads);
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(PtyLine, ALineThatNeverEndsReadsAsBeforeAfterTheWholeWait) {
    CProbe m;
    const SMLineAsk& line = kQ1Line;
    pieces = {Text("(220.0 50")};  // no terminator ever
    m.Line(&port, line);
    EXPECT_EQ(300u, Slept()) << "the whole prescribed wait, no more";
    EXPECT_LE(sleeps.size(), 40u) << "a look every few characters, not at every one";
    EXPECT_EQ(9, m.r.n);
    EXPECT_EQ(kReplyShort, m.r.status) << SMReplyStatusName(m.r.status);
}

// The UPS modules' answers over the line, each arriving during the sleep
// after its query: the reply waits end once the answers are in, a pace the
// protocol prescribes stays.
TEST_F(PtyLine, TheUpsModulesDefaultWaitsEndOnceTheAnswersAreIn) {
    const Bytes status = Text("(221.3 221.3 219.8 018 50.1 2.27 30.5 00000001\r");
    const Bytes rating = Text("#220.0 020 024.0 50.0\r");
    const Bytes ident = Text("#VENDOR          MODEL-1K   V1.02     \r");
    {
        SCOPED_TRACE("Q1: 150 ms after each follow-up's query stay");
        CSMUps m;
        pieces = {status, Text("(220.0 221.5 222.4\r"), rating, ident};
        ASSERT_EQ(1, m.DataGet(&port, 1, 0));
        EXPECT_EQ(2215, m.DataVal(2));
        EXPECT_EQ((std::vector<unsigned>{8, 150, 150, 150}), sleeps);
    }
    {
        SCOPED_TRACE("EAST: status, G1, G3, F and I");
        sleeps.clear();
        CSMUpsEast m;
        pieces = {status, Text("!005 095 045 120 +27.3 000 000 50.2\r"),
                  Text("!220.1 219.8 221.2 380.5 381.0 379.9 050.0 050.0 050.0 000 000 035\r"),
                  rating, ident};
        ASSERT_EQ(1, m.DataGet(&port, 1, 0));
        EXPECT_EQ(2198, m.DataVal(2));
        EXPECT_EQ(1, m.DataVal(34)) << "the identification read";
        // I's answer is at least 39 characters: its first look waits for them.
        EXPECT_EQ((std::vector<unsigned>{8, 8, 8, 8, 41}), sleeps);
    }
    {
        SCOPED_TRACE("UPS-III: two frames");
        sleeps.clear();
        CSMUpsIII m;
        pieces = {
            Hex("EA 2F 2F EA 01 81 98 08 A2 08 AC 08 98 08 01 00 02 00 00 00 00 00 00 00 69 00 "
                "2C 01 03 00 00 00 00 00 00 00 AA 0A F0 00 00 00 00 00 F4 01 00 00 00 00 41 96 16"),
            Hex("EA 13 13 EA 01 86 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5A E1 16")};
        ASSERT_EQ(1, m.DataGet(&port, 1, 0));
        EXPECT_EQ(90, m.DataVal(20));
        EXPECT_EQ((std::vector<unsigned>{6, 6}), sleeps);
    }
}

// A channel whose descriptor is not a terminal (a pipe): the prescribed sleep.
class PipeSer : public ScriptedSer {
public:
    // On failure both ends become -1, which the destructor skips and the test's first assertion
    // reports. Nothing is written to the pipe: replies come from the script of the base class, and
    // the pipe only lends a real descriptor that is no terminal.
    PipeSer() {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~PipeSer() override {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    int GetHandle() override { return fds[0]; }
    int fds[2];
};

// Both replies are ready from the start, yet the modules wait their full 100 and 500 ms, since
// arrival cannot be watched on such a descriptor. The record is emptied between them so that each
// list holds one exchange.
TEST(EarlyWait, ADescriptorThatIsNotATerminalGetsThePrescribedSleep) {
    EventLog events;
    WaitRecorder waits(&events);
    PipeSer ser;
    ASSERT_GE(ser.fds[0], 0);
    ser.Reply(kThReply);
    CSMEnvir m;
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ((std::vector<unsigned>{100}), waits.waits);
    CSMEnvirO3 o3;
    ser.Reply(ModbusReply(1, 3, {500}));
    waits.waits.clear();
    ASSERT_EQ(1, o3.DataGet(&ser, 1, 0));
    EXPECT_EQ((std::vector<unsigned>{500}), waits.waits);
}

// ---------------------------------------------------------------- text exchange

// A module of a serial UPS's shape: one query text, one answer line.
class CLineProbe : public CSMBase {
public:
    CLineProbe() : CSMBase(0x03FE) {}
    SMReply r;
    int Ask(ISerBase* ser) {
        static const SMLineAsk kQ1 = [] {
            SMLineAsk a = kQ1Line;
            a.purge = true;
            return a;
        }();
        return LineExchange(ser, kQ1, 0, &r);
    }
};

const char kQ1Answer[] = "(208.4 140.0 208.4 034 59.9 2.05 35.0 00110000\r";

TEST(LineExchange, QueryLeadTerminatorAndLength) {
    EventLog events;
    WaitRecorder waits(&events);
    ScriptedSer ser(&events);
    CLineProbe m;
    const std::string answer = kQ1Answer;
    const struct {
        const char* what;
        std::string reply;
        SMReplyStatus status;
        int n;
    } cases[] = {
        {"the answer", answer, kReplyOk, 47},
        {"bytes after the terminator: no answer", answer + "JUNK", kReplyBadText, 0},
        {"a line feed after the terminator: no answer", answer + "\n", kReplyBadText, 0},
        {"no leading character", answer.substr(1), kReplyBadText, 0},
        {"no terminator", answer.substr(0, 46), kReplyBadText, 0},
        {"shorter than the least answer", "(NAK\r", kReplyShort, 0},
        {"silence", "", kReplyNone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        ser.Reply(Bytes(c.reply.begin(), c.reply.end()));
        const int n = m.Ask(&ser);
        EXPECT_EQ(c.status, m.r.status) << SMReplyStatusName(m.r.status);
        EXPECT_EQ(c.status == kReplyOk ? c.n : -1, n);
        EXPECT_EQ((EventLog{"purge", "text 51 31 0D", "sleep 300", events.back()}), events);
        if (c.status == kReplyOk) {
            EXPECT_EQ(answer, reinterpret_cast<const char*>(m.r.buf));
        }
    }
}

// The same ask as on the scripted channel, now on a terminal: the line comes as 20 and 27
// characters, and the wait ends at the carriage return in the second piece, well before 300 ms.
TEST_F(PtyLine, ALineAnswerEndsTheWaitWhenItIsThere) {
    CLineProbe m;
    const std::string a = kQ1Answer;
    pieces = {Bytes(a.begin(), a.begin() + 20), Bytes(a.begin() + 20, a.end())};
    ASSERT_EQ(47, m.Ask(&port));
    EXPECT_LT(Slept(), 300u);
    EXPECT_EQ(a, reinterpret_cast<const char*>(m.r.buf));
}

}  // namespace
