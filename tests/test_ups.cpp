// The serial UPS with the Q1-style protocol and what the UPS modules share:
// the number splitting and text fields of the ASCII protocols, the battery
// arithmetic in single precision, the value block as Data gives it and the
// texts as DataVal gives them, storage without a device or a database, and
// every module against replies of the shapes a bad line gives.  (Protocol
// cases: tests/transcripts/ups_*.txt.)
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "bench/ModuleTest.h"
#include "core/SMManager.h"
#include "modules/ups/SMUps.h"
#include "modules/ups/SMUpsEast.h"

using namespace bench;

namespace {

const char kStatus[] = "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000001\r";
const char kRating[] = "#220.0 020 024.0 50.0\r";
const char kIdent[] = "#VENDOR          MODEL-1K   V1.02     \r";

// What DataVal gives for a text point, as a host of this target reads it:
// the address where addresses fit an int, else the offset in Data().
std::string TextPoint(ISMBase& m, int point) {
    const int v = m.DataVal(point);
    if (sizeof(void*) <= sizeof(int))
        return reinterpret_cast<const char*>(static_cast<intptr_t>(v));
    return reinterpret_cast<const char*>(m.Data()) + v;
}

struct UpsTest : ModuleTest<CSMUps> {
    UpsTest() : ModuleTest(7, 0x0301, 1) {}
    // A poll of option 0 with every answer given.
    int FullPoll(const char* status = kStatus) {
        return Poll({B(status), B("(220.0 221.5 222.4\r"), B(kRating), B(kIdent)});
    }
};

TEST(UpsGetVals, NumbersInHundredthsAndThePositionAfterThem) {
    CSMUps ups;
    CSMUpsEast east;
    const struct {
        const char* what;
        bool tenths;  // EAST: tenths, "+" separates
        std::string reply;
        int count;
        std::vector<int> numbers;
        int pos;
    } cases[] = {
        {"status answer", false, kStatus, 7, {22130, 22130, 21980, 1800, 5010, 227, 3050}, 38},
        {"more fields than asked: pos at the next one",
         false,
         kStatus,
         3,
         {22130, 22130, 21980},
         19},
        {"as many fields as asked: pos after the last separator",
         false,
         "(1 2 3\r",
         3,
         {100, 200, 300},
         7},
        {"slash separates, repeated separators open nothing",
         false,
         "(1/2  3//\r",
         9,
         {100, 200, 300},
         8},
        {"no number, a decimal just below, signs",
         false,
         "(---.- 2.05 -1.5 +2 .5\r",
         9,
         {0, 204, -150, 200, 50},
         23},
        {"no exponent, hex or infinity; saturated",
         false,
         "(1e5 0x1F inf 99999999999\r",
         9,
         {100, 0, 0, INT_MAX},
         26},
        {"a number left open at the end is not taken", false, "(12 34", 7, {1200}, 4},
        {"an empty answer", false, "(\r", 7, {}, 1},
        {"tenths, plus separates", true, "(+30.5 2.27+5\r", 7, {305, 22, 50}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int vals[12];
        for (int& v : vals) v = -7;
        int pos = 1;
        const int len = static_cast<int>(c.reply.size());
        const int n = c.tenths ? east.GetVals(vals, c.reply.c_str(), pos, len, c.count)
                               : ups.GetVals(vals, c.reply.c_str(), pos, len, c.count);
        ASSERT_EQ(static_cast<int>(c.numbers.size()), n);
        EXPECT_EQ(c.numbers, std::vector<int>(vals, vals + n));
        EXPECT_EQ(c.pos, pos);
        for (int i = n; i < 12; ++i) EXPECT_EQ(-7, vals[i]) << "written beyond the numbers";
    }
}

TEST(UpsIvalTrim, FromTheFirstToTheLastCharacterThatIsNoSpace) {
    const struct {
        const char* field;
        int len;
        const char* out;
    } cases[] = {
        {"  AB C  ", 8, "AB C"}, {"        ", 8, ""}, {"ABC", 3, "ABC"},
        {"ABCDEF", 3, "ABC"},    {"", 0, ""},         {"\tX ", 3, "\tX"},
    };
    for (const auto& c : cases) {
        char out[16];
        memset(out, 'z', sizeof out);
        EXPECT_EQ(static_cast<int>(strlen(c.out)), CSMUps::IvalTrim(out, c.field, c.len))
            << c.field;
        EXPECT_STREQ(c.out, out);
    }
}

// nParam2 x 0.1 is rounded to single precision, the product is single: with
// 13 the multiplier is 1.29999995, and 1.70 V gives 220, where double
// arithmetic would give 221.
TEST_F(UpsTest, BatteryMultiplierInSinglePrecision) {
    item.nOption = 6;
    const struct {
        int param2;
        const char* battery;
        int vbatt;
    } cases[] = {
        {0, "2.27", 227},
        {-5, "2.27", 227},
        {120, "2.27", 2724},
        {120, "2.05", 2448},
        {13, "1.70", 220},
        {13, "1.80", 233},
        {10, "13.50", 1350},
        {7, "0.00", 0},
        {1000000000, "99.99", INT_MAX},
        {1000000000, "-99.99", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.param2 << " " << c.battery);
        item.nParam2 = c.param2;
        const std::string answer =
            std::string("(221.3 221.3 219.8 018 50.1 ") + c.battery + " 30.5 00000001\r";
        ASSERT_EQ(1, Poll({B(answer)}));
        EXPECT_EQ(c.vbatt, m.DataVal(19));
    }
}

// The block is what Data returns: natural alignment, the members in their
// table order; DataVal gives the texts where a host of this target finds them.
TEST_F(UpsTest, ValueBlockAndTextPoints) {
    ASSERT_EQ(1, FullPoll());
    const unsigned char* d = m.Data();
    auto i32 = [d](int at) {
        int32_t v;
        memcpy(&v, d + at, sizeof v);
        return v;
    };
    EXPECT_EQ(2213, i32(0));  // Vin1
    EXPECT_EQ(305, i32(32));  // Tem
    EXPECT_EQ(1, d[36]);      // status
    EXPECT_EQ(1, d[44]);      // b0
    EXPECT_EQ(227, i32(48));  // Vbatt
    EXPECT_EQ(500, i32(76));  // Fed
    EXPECT_STREQ("VENDOR", reinterpret_cast<const char*>(d + 80));
    EXPECT_STREQ("MODEL-1K", reinterpret_cast<const char*>(d + 96));
    EXPECT_STREQ("V1.02", reinterpret_cast<const char*>(d + 108));
    EXPECT_EQ(2213, i32(120));  // v1
    EXPECT_EQ("VENDOR", TextPoint(m, 31));
    EXPECT_EQ("MODEL-1K", TextPoint(m, 32));
    EXPECT_EQ("V1.02", TextPoint(m, 33));
    if (sizeof(void*) > sizeof(int)) {
        EXPECT_EQ(80, m.DataVal(31));
    }
}

// Control characters and bytes that are no text read as spaces: a maker
// field without a printable character takes the device's name; a NUL does
// not cut a field short.
TEST_F(UpsTest, IdentificationWithoutPrintableCharacters) {
    std::string ident = kIdent;
    for (int i = 1; i <= 15; ++i) ident[i] = (i % 2) ? '\x01' : '\xFF';
    ident[17] = '\0';
    ident[20] = '\x7F';
    ASSERT_EQ(1, Poll({B(kStatus), Bytes(), B(kRating), B(ident)}));
    EXPECT_EQ("dev7", TextPoint(m, 31));
    EXPECT_EQ("OD L-1K", TextPoint(m, 32));
    EXPECT_EQ("V1.02", TextPoint(m, 33));

    // a device name longer than the maker field is cut to 15 characters
    CSMUps other;
    ScriptedSer ser2;
    tagSMItem longName = MakeItem(8, 0x0301, 1, 0, &ser2);
    snprintf(longName.szName, sizeof longName.szName, "%s", "a-very-long-device-name");
    other.DoItem(&longName, 0);
    std::string blank = kIdent;
    for (int i = 1; i <= 15; ++i) blank[i] = ' ';
    ser2.Reply(B(kStatus)).Silence().Silence().Reply(B(blank));
    ASSERT_EQ(1, other.DataGet(&ser2, 1, 0));
    EXPECT_EQ("a-very-long-dev", TextPoint(other, 31));
}

// Without a current device: the default query, no multiplier, a single
// space for a maker field of spaces, and no detail statement.
TEST(UpsNoDevice, DefaultsWithoutARecord) {
    EventLog events;
    WaitRecorder waits(&events);
    ScriptedSer ser(&events);
    TestDb live;
    live.AddDetail(7, 0x0301);
    live.Exec("update tbSubSysDetail set State=9");
    CSMUps m;
    m.SetDb(&live, 0);
    m.RegDb(&live, 0);
    ASSERT_EQ(1, m.ChkDb(nullptr));
    std::string blank = kIdent;
    for (int i = 1; i <= 15; ++i) blank[i] = ' ';
    ser.Reply(B(kStatus)).Silence().Silence().Reply(B(blank));
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ("text 51 31 0D 0A", events.at(1));
    EXPECT_EQ(227, m.DataVal(19));
    EXPECT_EQ(" ", TextPoint(m, 31));
    int alarms[2] = {0, 0};
    live.Exec("insert into tbUps(SID) values(7)");
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, nullptr));
    EXPECT_EQ("9", live.Text("select State from tbSubSysDetail where SID=7"));
    EXPECT_EQ("0", live.Text("select State from tbUps where SID=7"));
    EXPECT_EQ("2213", live.Text("select Vin1 from tbUps where SID=7"));
}

// DataUpd's result: 1 when the last of the current row and the history row
// succeeded, or when neither ran (nothing failed); 0 when the last failed.
TEST_F(UpsTest, StoredResult) {
    ASSERT_EQ(1, FullPoll());
    int alarms[2] = {0, 0};
    CSMUps bare;
    EXPECT_EQ(1, bare.DataUpd(0, alarms, nullptr, 7, nullptr)) << "no database: nothing failed";
    TestDb noTable;
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 7, &noTable)) << "the history table is missing";
    EXPECT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    live.Exec("drop table tbUps");
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 7, nullptr));
    EXPECT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second)) << "the history row is the last";
}

TEST_F(UpsTest, CommandsNeedAnOpenChannelAndTheirArgument) {
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 1, nullptr, 0));
    ser.open = false;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 8000, nullptr, 0));
    ser.open = true;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 8001, nullptr, 0)) << "the minutes are missing";
    int minutes = INT_MIN;
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 8001, &minutes, 0));
    EXPECT_EQ(1u, ser.writes.size());
    EXPECT_EQ(B("T-2147483648\r"), ser.LastWrite());
    // the short form goes through the record's channel
    ser.writes.clear();
    EXPECT_EQ(1, m.DoFunc(8002, nullptr, 0));
    EXPECT_EQ(B("TL\r"), ser.LastWrite());
    ser.shortWrites = 1;
    EXPECT_EQ(1, m.DoFunc(1, nullptr, 0)) << "what the channel took is not checked";
}

// ---------------------------------------------------------------- the family

// Commands need an open channel, but the UPS-III's, which do nothing.
// The count the channel reports for each query, judged as the UPS's
// protocol says, through the operation table: the Q1-style status query
// fails only when nothing went out (a short count still reads the answer),
// its follow-ups are answered only when every character went out; the
// Smart-UPS's letters must go out as one character, the EAST UPS's Q1 as
// three.
TEST(UpsFamily, WriteCountsJudgedAsEachQuerySays) {
    const int kAsked = ScriptedSer::kAsAsked;
    const struct {
        const char* what;
        int type;
        std::vector<int> counts;
        std::vector<std::string> replies;
        int result;
        int reads;  // Read calls the poll made
    } cases[] = {
        {"Q1: the status query two characters short",
         0x0301,
         {2},
         {kStatus, "", kRating, kIdent},
         1,
         4},
        {"Q1: the status query not sent", 0x0301, {0}, {kStatus}, 0, 0},
        {"Q1: the status query refused", 0x0301, {-1}, {kStatus}, 0, 0},
        {"Q1: a short Q2 is not answered",
         0x0301,
         {kAsked, 2},
         {kStatus, "", kRating, kIdent},
         1,
         3},
        {"Smart: Y not sent whole", 0x0303, {2}, {"SM\r\n"}, 0, 0},
        {"EAST: Q1 one short", 0x0306, {2}, {kStatus}, 0, 0},
        {"EAST: a short G1 is not answered",
         0x0306,
         {kAsked, 2},
         {kStatus, "", "!1 2 3 4 5 6 7 8\r", kRating, kIdent},
         1,
         4},
    };
    QuietConsole quiet;
    WaitRecorder waits;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CSMBase> module(SMCreateModule(c.type));
        ISMBase* m = module.get();
        ScriptedSer ser;
        tagSMItem item = MakeItem(7, c.type, 1, 0, &ser);
        m->DoItem(&item, 0);
        for (const std::string& r : c.replies) ser.Reply(Bytes(r.begin(), r.end()));
        ser.counts.assign(c.counts.begin(), c.counts.end());
        EXPECT_EQ(c.result, m->DataGet(&ser, 1, 0));
        EXPECT_EQ(c.reads, ser.reads);
        if (c.result) {
            EXPECT_EQ(2213, m->DataVal(1)) << "the status answer was read";
        }
    }
}

TEST(UpsFamily, CommandsOnAClosedChannel) {
    const struct {
        int type;
        int closed;  // DoFunc(1) on a closed channel
        int open;    // on an open one
        size_t writes;
    } cases[] = {{0x0301, 0, 1, 1}, {0x0303, 0, 1, 1}, {0x0306, 0, 1, 1}, {0x0309, 1, 1, 0}};
    WaitRecorder waits;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<CSMBase> m(SMCreateModule(c.type));
        ScriptedSer ser;
        ser.open = false;
        EXPECT_EQ(c.closed, m->DoFunc(&ser, 1, 1, nullptr, 0));
        EXPECT_EQ(c.closed, m->DoFunc(nullptr, 1, 1, nullptr, 0));
        ser.open = true;
        EXPECT_EQ(c.open, m->DoFunc(&ser, 1, 1, nullptr, 0));
        EXPECT_EQ(c.writes, ser.writes.size());
        EXPECT_EQ(0, ser.reads) << "a command reads no answer";
        EXPECT_EQ(0, ser.purges);
    }
}

// Answers of the shapes a bad line gives: each protocol's good answers, in
// the order of its queries, left as they are or mutated (bytes replaced by
// digits, separators, terminators or noise, bytes dropped or doubled, the
// answer cut), so that polls get far into the decoding.
std::vector<Bytes> GoodAnswers(int type) {
    if (type == 0x0303) {
        std::vector<Bytes> v{B("SM\r\n")};
        for (const char* a : {"036.4", "08", "024", "27.43", "100.0", "012.3", "229.0", "232.0",
                              "227.0", "229.0", "50.00", "025.0", "0045:"})
            v.push_back(B(std::string(a) + "\r\n"));
        return v;
    }
    if (type == 0x0306)
        return {B(kStatus), B("!005 095 045 120 +27.3 000 000 50.2\r"),
                B("!220.1 219.8 221.2 380.5 381.0 379.9 050.0 050.0 050.0 000 000 035\r"),
                B(kRating), B(kIdent)};
    if (type == 0x0309)
        return {Hex("EA 2F 2F EA 01 81 98 08 A2 08 AC 08 98 08 01 00 02 00 00 00 00 00 00 00 69 "
                    "00 2C 01 03 00 00 00 00 00 00 00 AA 0A F0 00 00 00 00 00 F4 01 00 00 00 00 "
                    "41 96 16"),
                Hex("EA 13 13 EA 01 86 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5A E1 16")};
    return {B(kStatus), B("(220.0 221.5 222.4\r"), B(kRating), B(kIdent)};
}

// Each of `n` answers is mutated with a chance of about 1.2/n.
Bytes Mutate(std::mt19937& rng, Bytes b, int n) {
    static const char kChars[] = "0123456789 ./+-\r\n'(#!SM";
    std::uniform_int_distribution<int> pick(0, 99), byte(0, 255);
    if (pick(rng) * n >= 120) return b;
    for (int k = 1 + pick(rng) % 4; k > 0; --k) {
        const int at = b.empty() ? 0 : pick(rng) % static_cast<int>(b.size());
        const int how = pick(rng);
        if (b.empty()) {
            b.push_back(static_cast<uint8_t>(byte(rng)));
        } else if (how < 35) {
            b[at] = static_cast<uint8_t>(kChars[pick(rng) % (sizeof kChars - 1)]);
        } else if (how < 50) {
            b[at] = static_cast<uint8_t>(byte(rng));
        } else if (how < 65) {
            b.erase(b.begin() + at);
        } else if (how < 80) {
            b.insert(b.begin() + at, b.begin() + at, b.begin() + std::min<int>(at + 6, b.size()));
        } else if (how < 95) {
            b.resize(at);
        } else {
            b.clear();
        }
    }
    return b;
}

// Every UPS module against such answers: never read past them (the
// sanitizer build watches), a result of 0 or 1, texts that stay terminated
// within their members, every point and variable answered, every store 1.
TEST(UpsFamily, RandomAnswersAreNeverReadPast) {
    WaitRecorder waits;
    const char* const names[] = {".Vin",  ".Fin",     ".Vout",   ".Aout", ".Fout",  ".Pout",
                                 ".B7",   ".B0",      ".status", ".Tem",  ".Vbatt", ".Pbatt",
                                 ".Ved",  ".Aed",     ".VAed",   ".Fed",  ".Vdc",   ".company",
                                 ".mode", ".version", ".Vfault"};
    for (int type : {0x0301, 0x0303, 0x0306, 0x0309}) {
        SCOPED_TRACE(type);
        std::mt19937 rng(20260101u + static_cast<unsigned>(type));
        std::unique_ptr<CSMBase> m(SMCreateModule(type));
        ASSERT_NE(nullptr, m);
        TestDb live, hist;
        m->SetDb(&live, 0);
        m->RegDb(&live, 0);
        ScriptedSer ser;
        tagSMItem item = MakeItem(7, type, 1, 0, &ser);
        live.AddDetail(7, type);
        m->DoItem(&item, 0);
        ASSERT_EQ(1, m->ChkDb(&item));
        hist.Exec(live.Text("select sql from sqlite_master where name='tbUps'").c_str());
        int good = 0;
        for (int round = 0; round < 400; ++round) {
            item.nOption = round % 8;
            item.nParam2 = round % 5 == 0 ? 120 : 0;
            const std::vector<Bytes> answers = GoodAnswers(type);
            for (const Bytes& good : answers)
                ser.Reply(Mutate(rng, good, static_cast<int>(answers.size())));
            const int got = m->DataGet(&ser, 1, 0);
            ASSERT_TRUE(got == 0 || got == 1);
            good += got;
            while (ser.Unanswered()) ser.Write("", 0);
            ser.Purge();
            const unsigned char* d = m->Data();
            ASSERT_LT(strnlen(reinterpret_cast<const char*>(d + 80), 16), 16u);
            ASSERT_LT(strnlen(reinterpret_cast<const char*>(d + 96), 12), 12u);
            ASSERT_LT(strnlen(reinterpret_cast<const char*>(d + 108), 12), 12u);
            for (int p = 0; p <= 40; ++p) m->DataVal(p);
            for (const char* name : names) {
                char buf[64];
                snprintf(buf, sizeof buf, "%s", name);
                const int n = m->VarEval(buf);
                ASSERT_TRUE(n == -1 || n == static_cast<int>(strlen(buf))) << name;
            }
            int alarms[2] = {round & 0x7FF, round & 1};
            ASSERT_EQ(1, m->DataUpd(round & 17, got ? alarms : nullptr, &round, -1, &hist));
        }
        EXPECT_GT(good, 10) << "the random answers reach the decoding";
    }
}

}  // namespace
