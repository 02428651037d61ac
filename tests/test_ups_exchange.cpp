// What the UPS protocols added to the one exchange: answers that must start
// with a text and end in CR LF, the text exchange in its two steps (query,
// then the answer), and binary frames that state their own length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bench/Bench.h"
#include "core/SMExchange.h"

using namespace bench;

namespace {

// Stands in for a read: it puts the answer's bytes and their count into a fresh reply, then runs
// SMConfirmLine alone, so no channel, query or wait takes part. The answer has to leave one byte
// free in buf for the closing zero, which lets the tests compare buf as a C string.
SMReply Line(const SMLineAsk& ask, const std::string& answer) {
    SMReply r;
    r.n = static_cast<int>(answer.size());
    memcpy(r.buf, answer.data(), answer.size());
    r.buf[r.n] = 0;
    SMConfirmLine(ask, &r);
    return r;
}

TEST(UpsLineAnswer, PrefixAndCrLf) {
    // The shortest good answer is the prefix with CR LF, four bytes, which is why minLen is 4.
    // "SM\n" has only three bytes and is therefore reported as short, not as a bad text.
    const SMLineAsk smart = {.query = "Y",
                             .cap = 50,
                             .expect = 4,
                             .prefix = "SM",
                             .minLen = 4,
                             .termBefore = '\r',
                             .term = '\n'};
    // No lead and no prefix here, so minLen 2 covers the bare CR LF and an empty value passes. A
    // lone line feed is one byte and falls below it.
    const SMLineAsk value = {
        .query = "C", .cap = 50, .expect = 7, .minLen = 2, .termBefore = '\r', .term = '\n'};
    const struct {
        const char* what;
        const SMLineAsk& ask;
        std::string answer;
        SMReplyStatus status;
        int n;
    } cases[] = {
        {"smart mode", smart, "SM\r\n", kReplyOk, 4},
        {"the answer is all that was read", smart, "SM\r\nOK\r\n", kReplyOk, 8},
        {"no carriage return, too short", smart, "SM\n", kReplyShort, 0},
        {"another text", smart, "NA\r\n", kReplyBadText, 0},
        {"the prefix's first letter alone", smart, "S \r\n", kReplyBadText, 0},
        {"no line feed", smart, "SM\r", kReplyShort, 0},
        {"a value", value, "036.4\r\n", kReplyOk, 7},
        {"an empty value", value, "\r\n", kReplyOk, 2},
        {"a line feed without its carriage return", value, "036.4\n", kReplyBadText, 0},
        {"a lone line feed", value, "\n", kReplyShort, 0},
        {"nothing", value, "", kReplyNone, 0},
    };
    // The length is judged before the text: "SM\r" with three bytes is short, while "036.4\n" is
    // long enough for minLen 2 and fails as a bad text because a 4 stands where the CR should be.
    // With two lines read, "SM\r\nOK\r\n" keeps all eight bytes, since this ask does not cut at
    // the first terminator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SMReply r = Line(c.ask, c.answer);
        EXPECT_EQ(c.status, r.status) << SMReplyStatusName(r.status);
        // The count is compared for accepted answers only, so the n of the failing rows is not
        // checked. What is checked there is that data stays null.
        if (c.status == kReplyOk) {
            EXPECT_EQ(c.n, r.n);
            EXPECT_EQ(r.buf, r.data);
        } else {
            EXPECT_EQ(nullptr, r.data);
        }
    }
}

// The query and the answer as two steps: what goes out, what is waited
// for, what is read; a failed query reads nothing.
TEST(UpsLineExchange, QueryThenAnswer) {
    EventLog events;
    // Waits and channel calls go into the same log, so one comparison proves their order as well
    // as their values.
    WaitRecorder waits(&events);
    ScriptedSer ser(&events);
    tagSMItem item = MakeItem(1, 0x0300, 1, 0, &ser);
    item.nParam2 = 70;
    // With ArgAbove(0, 150) the argument 0 gives the default wait of 150, and the argument 300
    // further down is used as it is.
    const SMLineAsk ask = {.query = "F\r",
                           .purge = true,
                           .wait = SMWait::ArgAbove(0, 150),
                           .cap = 256,
                           .expect = 22,
                           .lead = '#',
                           .minLen = 2,
                           .term = '\r'};
    SMReply r;

    // A silent channel is still purged, written to, waited for and read once. The request itself
    // succeeds, and only the second step reports that nothing came.
    ser.Silence();
    ASSERT_EQ(1, SMLineRequest(&ser, ask, &r));
    EXPECT_EQ(-1, SMLineAwait(&ser, ask, 0, &item, &r));
    EXPECT_EQ(kReplyNone, r.status);
    EXPECT_EQ((EventLog{"purge", "text 46 0D", "sleep 150", "read 0"}), events);

    const std::string answer = "#220.0 020 024.0 50.0\r";
    ser.Reply(Bytes(answer.begin(), answer.end()));
    events.clear();
    ASSERT_EQ(1, SMLineRequest(&ser, ask, &r));
    ASSERT_EQ(22, SMLineAwait(&ser, ask, 300, &item, &r));
    EXPECT_EQ(answer, reinterpret_cast<const char*>(r.buf));
    EXPECT_EQ((EventLog{"purge", "text 46 0D", "sleep 300", "read 22"}), events);

    // the record's reply wait
    const SMLineAsk byRecord = {.query = "I\r",
                                .wait = SMWait::Param2(100),
                                .cap = 256,
                                .lead = '#',
                                .minLen = 2,
                                .term = '\r'};
    // Param2(100) takes the 70 from the record's nParam2, and 100 when there is no record to ask.
    // This ask does not set purge, so the log begins with the text.
    events.clear();
    SMLineRequest(&ser, byRecord, &r);
    SMLineAwait(&ser, byRecord, 0, &item, &r);
    SMLineAwait(&ser, byRecord, 0, nullptr, &r);
    EXPECT_EQ((EventLog{"text 49 0D", "sleep 70", "read 0", "sleep 100", "read 0"}), events);

    // no channel, a closed one, a short write: -1 and nothing read
    events.clear();
    // The log is compared only after the last of these calls. It holds one purge and one text,
    // both from the short write, so the null channel, the closed one and the ask without a query
    // leave no trace on the line.
    EXPECT_EQ(-1, SMLineRequest(nullptr, ask, &r));
    EXPECT_EQ(kReplyNoChannel, r.status);
    EXPECT_EQ(-1, SMLineAwait(nullptr, ask, 0, &item, &r));
    ser.open = false;
    EXPECT_EQ(-1, SMLineRequest(&ser, ask, &r));
    EXPECT_EQ(kReplyNoChannel, r.status);
    ser.open = true;
    ser.shortWrites = 1;
    EXPECT_EQ(-1, SMLineRequest(&ser, ask, &r));
    EXPECT_EQ(kReplyWriteFailed, r.status);
    const SMLineAsk none = {.query = nullptr};
    EXPECT_EQ(-1, SMLineRequest(&ser, none, &r));
    EXPECT_EQ((EventLog{"purge", "text 46 0D"}), events);
}

// What a query goes out with (WriteText, or Write of its bytes) and how the
// count the channel reports is judged: the whole text, anything above 0, or
// not at all.
TEST(UpsLineExchange, TheChannelCallAndTheWriteCountRule) {
    // The two faults are independent: shortWrites makes the channel report that many bytes fewer,
    // failWrites makes the write fail. Under kWrittenAny "Q1\r" with one byte missing still counts
    // 2 and goes on, but "W" counts 0 and fails.
    const struct {
        const char* what;
        const char* query;
        SMSend send;
        SMWritten rule;
        int shortWrites, failWrites;
        int result;
        const char* event;
    } cases[] = {
        {"a text, every character", "Q1\r", kSendText, kWrittenWhole, 0, 0, 1, "text 51 31 0D"},
        {"its bytes with Write", "Q1\r", kSendBytes, kWrittenWhole, 0, 0, 1, "write 51 31 0D"},
        {"whole: one short", "Q1\r", kSendText, kWrittenWhole, 1, 0, -1, "text 51 31 0D"},
        {"any: one short still goes on", "Q1\r", kSendText, kWrittenAny, 1, 0, 1, "text 51 31 0D"},
        {"any: nothing went out", "W", kSendText, kWrittenAny, 1, 0, -1, "text 57"},
        {"any: the channel failed", "Q1\r", kSendText, kWrittenAny, 0, 1, -1, "text 51 31 0D"},
        {"ignored: the channel failed", "W", kSendText, kWrittenIgnored, 0, 1, 1, "text 57"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Log and channel are new for each row, so a fault set for one row cannot reach the next.
        EventLog events;
        ScriptedSer ser(&events);
        ser.shortWrites = c.shortWrites;
        ser.failWrites = c.failWrites;
        const SMLineAsk ask = {.query = c.query, .send = c.send, .written = c.rule};
        SMReply r;
        EXPECT_EQ(c.result, SMLineRequest(&ser, ask, &r));
        // A request that went out already leaves kReplyOk, before any answer has been read.
        EXPECT_EQ(c.result < 0 ? kReplyWriteFailed : kReplyOk, r.status);
        EXPECT_EQ((EventLog{c.event}), events);
    }
}

// An answer cut at its first terminator, for protocols whose answer may be
// followed by more: what follows is not the answer's.
TEST(UpsLineAnswer, CutAtTheFirstTerminator) {
    const SMLineAsk ask = {
        .query = "Q1\r", .cap = 100, .lead = '(', .minLen = 2, .term = '\r', .end = kEndFirstTerm};
    // 17 bytes are read and 12 remain: the text up to and including the first CR. The string
    // comparison below also shows that a zero was put right after the cut.
    SMReply r = Line(ask, "(220.0 50.0\r\nJUNK");
    ASSERT_EQ(kReplyOk, r.status);
    EXPECT_EQ(12, r.n);
    EXPECT_STREQ("(220.0 50.0\r", reinterpret_cast<const char*>(r.buf));
    // Eleven bytes are enough for minLen, so it is the missing terminator that makes this a bad
    // text.
    EXPECT_EQ(kReplyBadText, Line(ask, "(220.0 50.0").status);
}

// ---------------------------------------------------------------- frames

// EA L L EA, L data bytes, sum, 16.
const SMFrameAsk kFrame = {.cap = 80,
                           .lead = 0xEA,
                           .lenAt = 1,
                           .lenTwice = true,
                           .dataAt = 4,
                           .tail = 2,
                           .end = 0x16,
                           .need = 3};

SMReply Frame(const SMFrameAsk& ask, const Bytes& bytes) {
    SMReply r;
    r.n = static_cast<int>(bytes.size());
    // An empty vector may give a null data pointer, which memcpy must not get even for a count of
    // 0.
    if (!bytes.empty()) memcpy(r.buf, bytes.data(), bytes.size());
    SMConfirmFrame(ask, &r);
    return r;
}

TEST(UpsFrame, EveryRuleOfALengthFrame) {
    const struct {
        const char* what;
        const char* frame;
        SMReplyStatus status;
    } cases[] = {
        {"a frame with three data bytes", "EA 03 03 EA 01 81 07 89 16", kReplyOk},
        {"bytes after the frame", "EA 03 03 EA 01 81 07 89 16 FF FF", kReplyOk},
        {"the sum is not this layer's", "EA 03 03 EA 01 81 07 00 16", kReplyOk},
        {"the second EA is not looked at", "EA 03 03 00 01 81 07 89 16", kReplyOk},
        {"nothing", "", kReplyNone},
        {"the start alone", "EA", kReplyShort},
        {"the first length alone", "EA 03", kReplyShort},
        {"another start", "EB 03 03 EA 01 81 07 89 16", kReplyBadFrame},
        {"the lengths differ", "EA 03 04 EA 01 81 07 89 16", kReplyBadFrame},
        {"a length beyond the bytes", "EA 04 04 EA 01 81 07 89 16", kReplyShort},
        {"the end byte lost", "EA 03 03 EA 01 81 07 89", kReplyShort},
        {"another end byte", "EA 03 03 EA 01 81 07 89 17", kReplyBadFrame},
        {"fewer data bytes than decoded", "EA 02 02 EA 01 81 82 16", kReplyShort},
        {"a length of 255 on a short frame", "EA FF FF EA 01 81 07 89 16", kReplyShort},
    };
    // A whole frame here takes 4 bytes before the data, L data bytes and a tail of 2. L = 3 needs
    // 9 bytes, L = 4 needs 10 and is short with 9, and L = 255 would need 261. L = 2 gives a
    // complete frame of 8 bytes, but lies below need and counts as short too. Extra bytes after
    // the frame do no harm, and the sum is left to the caller.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SMReply r = Frame(kFrame, Hex(c.frame));
        EXPECT_EQ(c.status, r.status) << SMReplyStatusName(r.status);
        EXPECT_EQ(c.status == kReplyOk ? r.buf + 4 : nullptr, r.data);
        EXPECT_EQ(0, r.regs);
    }
    EXPECT_STRNE("?", SMReplyStatusName(kReplyBadFrame));

    // a single length byte, no tail
    const SMFrameAsk plain = {
        .cap = 80, .lead = 0x68, .lenAt = 1, .dataAt = 2, .tail = 0, .need = 1};
    // Without a tail the frame is 2 + L bytes: length 2 fits the four bytes given, length 3 needs
    // a fifth. Length 0 is complete but below need, which is 1.
    EXPECT_EQ(kReplyOk, Frame(plain, Hex("68 02 AA BB")).status);
    EXPECT_EQ(kReplyShort, Frame(plain, Hex("68 03 AA BB")).status);
    EXPECT_EQ(kReplyShort, Frame(plain, Hex("68 00")).status);
}

TEST(UpsFrame, ExchangeWritesWaitsAndConfirms) {
    EventLog events;
    WaitRecorder waits(&events);
    ScriptedSer ser(&events);
    const unsigned char req[] = {0xEA, 0x02, 0x02, 0xEA, 0x01, 0x81, 0x82, 0x16};
    const SMFrameAsk ask = {.purge = true,
                            .wait = SMWait::ArgAbove(100, 100),
                            .cap = 80,
                            .lead = 0xEA,
                            .lenAt = 1,
                            .lenTwice = true,
                            .dataAt = 4,
                            .tail = 2,
                            .end = 0x16,
                            .need = 3};
    SMReply r;
    ser.Reply("EA 03 03 EA 01 81 07 89 16");
    // The result is the count of bytes read, while data starts at the first data byte: 01, 81, 07,
    // so data[2] is the 07.
    ASSERT_EQ(9, SMFrameExchange(&ser, req, 8, ask, 0, nullptr, &r));
    EXPECT_EQ(0x07, r.data[2]);
    EXPECT_EQ((EventLog{"purge", "write EA 02 02 EA 01 81 82 16", "sleep 100", "read 9"}), events);

    events.clear();
    ser.Reply("EA 03 03 EA 01 81 07 89 17");
    EXPECT_EQ(-1, SMFrameExchange(&ser, req, 8, ask, 250, nullptr, &r));
    EXPECT_EQ(kReplyBadFrame, r.status);
    EXPECT_EQ((EventLog{"purge", "write EA 02 02 EA 01 81 82 16", "sleep 250", "read 9"}), events);

    // One log covers the three failing calls below. The short write leaves its purge and its
    // frame; the null request and the closed channel together add one purge and no second write.
    // No call gets as far as a wait or a read.
    events.clear();
    ser.shortWrites = 1;
    EXPECT_EQ(-1, SMFrameExchange(&ser, req, 8, ask, 0, nullptr, &r));
    EXPECT_EQ(kReplyWriteFailed, r.status);
    EXPECT_EQ(-1, SMFrameExchange(&ser, nullptr, 8, ask, 0, nullptr, &r));
    ser.open = false;
    EXPECT_EQ(-1, SMFrameExchange(&ser, req, 8, ask, 0, nullptr, &r));
    EXPECT_EQ(kReplyNoChannel, r.status);
    EXPECT_EQ((EventLog{"purge", "write EA 02 02 EA 01 81 82 16", "purge"}), events);
}

}  // namespace
