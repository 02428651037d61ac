// The digital-I/O base and the unit's on-board inputs, through the ISMBase
// table on real SQLite: the two sources (a host channel's status bytes, the
// GPIO driver through the device layer, its failures included), the point
// states in tbSubSysDetail in both keyings, the user names of both tables
// and what untrusted names cannot do, the brief, tbDio and the text
// variables.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "bench/ModuleTest.h"
#include "core/Devices.h"
#include "modules/dio/SMDio.h"
#include "modules/dio/SMDioPd2206.h"

using namespace bench;

namespace {

// The GPIO driver as a test scripts it: each read fills the record's value
// (or fails); every call is noted.
class FakeGpio {
public:
    struct ReadStep {
        ssize_t result;
        uint16_t value;
    };
    FakeGpio() { qxsm::SetDeviceCalls(&m_calls); }
    ~FakeGpio() { qxsm::SetDeviceCalls(nullptr); }
    FakeGpio(const FakeGpio&) = delete;
    FakeGpio& operator=(const FakeGpio&) = delete;

    // The two words of a good poll.
    void Words(uint16_t low, uint16_t high) {
        reads.push_back({4, low});
        reads.push_back({4, high});
    }

    int openResult = 9;
    std::deque<ReadStep> reads;
    std::vector<std::string> calls;

private:
    static FakeGpio* Self(void* ctx) { return static_cast<FakeGpio*>(ctx); }
    static int Open(const char* path, int flags, void* ctx) {
        Self(ctx)->calls.push_back(std::string("open ") + path + (flags == O_RDONLY ? " r" : " ?"));
        if (Self(ctx)->openResult < 0) errno = ENOENT;
        return Self(ctx)->openResult;
    }
    static ssize_t Read(int fd, void* buf, size_t n, void* ctx) {
        CSMDio::GpioRecord rec;
        memcpy(&rec, buf, sizeof rec);
        Self(ctx)->calls.push_back("read " + std::to_string(fd) + " " + std::to_string(n) +
                                   " command " + std::to_string(rec.command) + " value " +
                                   std::to_string(rec.value));
        if (Self(ctx)->reads.empty()) return -1;
        const ReadStep s = Self(ctx)->reads.front();
        Self(ctx)->reads.pop_front();
        if (s.result == static_cast<ssize_t>(sizeof rec)) {
            rec.value = s.value;
            memcpy(buf, &rec, sizeof rec);
        }
        return s.result;
    }
    static int Close(int fd, void* ctx) {
        Self(ctx)->calls.push_back("close " + std::to_string(fd));
        return 0;
    }
    const qxsm::DeviceCalls m_calls = {
        .open = &Open, .read = &Read, .close = &Close, .ioctl = nullptr, .ctx = this};
};

struct DioTest : ModuleTest<CSMDio> {
    DioTest() : ModuleTest(15, 0x0900, 1) {}
    std::vector<int> Points(int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) v.push_back(m.DataVal(i));
        return v;
    }
    // Polls the channel with the bytes it delivers.
    int PollBytes(const Bytes& b) {
        ser.Pending(b);
        events.clear();
        return m.DataGet(&ser, item.nAddr, 0);
    }
    int Store(int flags, int alarm0, IDbBase* hist = nullptr) {
        int alarms[1] = {alarm0};
        return m.DataUpd(flags, alarms, nullptr, item.nSID, hist);
    }
    // The device's own names, as the host writes them (tbSMDefVal), and the
    // names for every device of the type (tbSMDef); read at the next RegDb.
    void Name(int sid, int fld, const std::string& gbk) {
        char sql[512];
        if (sid == 0)
            snprintf(sql, sizeof sql, "update tbSMDef set ANote='%s' where Type=2304 and Fld=%d",
                     Escaped(gbk).c_str(), fld);
        else
            snprintf(sql, sizeof sql,
                     "insert into tbSMDefVal(Type,SID,Fld,Var,ANote) values(2304,%d,%d,'','%s')",
                     sid, fld, Escaped(gbk).c_str());
        ASSERT_EQ(0, live.Exec(sql)) << sql;
    }
    static std::string Escaped(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    }
    std::string Var(const char* name) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", name);
        const int n = m.VarEval(buf);
        return n < 0 ? "-1" : std::string(buf, static_cast<size_t>(n));
    }
    std::string PointState(const std::string& where) {
        return live.Text("select State from tbSubSysDetail where " + where);
    }
};

// The host channel's two bytes, active low: 0xFE has input 1 active; of the
// second byte only bits 0-3 are inputs (9-12).  Dio keeps the raw byte.
TEST_F(DioTest, TheChannelsTwoStatusBytesAreActiveLow) {
    ASSERT_EQ(1, PollBytes(Hex("FE 0F")));
    EXPECT_EQ(254, m.DataVal(0));
    EXPECT_EQ((std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Points(1, 11));
    EXPECT_EQ(-1, m.DataVal(12)) << "eleven points until a GPIO poll";
    EXPECT_EQ((std::vector<int>{2}), ser.readCaps) << "one read of two bytes";
    EXPECT_TRUE(ser.writes.empty()) << "nothing is asked";

    ASSERT_EQ(1, PollBytes(Hex("00 F5")));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0}), Points(1, 11));
    EXPECT_STREQ("DI-2416", m.GetNote());
    EXPECT_EQ(36, m.GetMask());
}

// Nothing, or only the first byte: the poll fails and keeps the points (a
// second byte that never came is no state of inputs 9-12).  A closed
// channel is not read.
TEST_F(DioTest, AChannelThatDeliversLessThanTwoBytesFails) {
    ASSERT_EQ(1, PollBytes(Hex("FE 0F")));
    EXPECT_EQ(0, PollBytes(Bytes()));
    EXPECT_EQ(0, PollBytes(Hex("00")));
    EXPECT_EQ(254, m.DataVal(0));
    EXPECT_EQ(1, m.DataVal(1));
    EXPECT_EQ(0, m.DataVal(2));
    ser.open = false;
    ser.reads = 0;
    EXPECT_EQ(0, PollBytes(Hex("00 00")));
    EXPECT_EQ(0, ser.reads);
    EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
}

// nOption 1: the GPIO driver, two records (command 18, then 17) on one
// descriptor, closed after; 25 points from then on, for every device.
TEST_F(DioTest, TheGpioDriversTwoWordsGiveTwentyFourInputs) {
    FakeGpio gpio;
    item.nOption = 1;
    gpio.Words(0xFFFF, 0x00FF);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ((std::vector<std::string>{"open /dev/gpio r", "read 9 4 command 18 value 0",
                                        "read 9 4 command 17 value 0", "close 9"}),
              gpio.calls);
    EXPECT_EQ(25, m.DataSize());
    EXPECT_EQ(0x00FFFFFF, m.DataVal(0));
    EXPECT_EQ(std::vector<int>(25, 0), Points(1, 25));
    EXPECT_EQ(-1, m.DataVal(26));

    // Inputs 1, 16, 17 and 24 active; the high byte of the second word is
    // no input.
    gpio.Words(0x7FFE, 0x0F7E);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ(static_cast<int>(0x0F7E7FFEu), m.DataVal(0));
    std::vector<int> want(24, 0);
    want[0] = want[15] = want[16] = want[23] = 1;
    EXPECT_EQ(want, Points(1, 24));
    EXPECT_EQ(0, m.DataVal(25));
    EXPECT_TRUE(ser.writes.empty());
    EXPECT_EQ(0, ser.reads) << "the channel is not read";

    // A channel device polled after it: 25 points, but none of the GPIO's.
    item.nOption = 0;
    ASSERT_EQ(1, PollBytes(Hex("FF FF")));
    EXPECT_EQ(25, m.DataSize());
    EXPECT_EQ(std::vector<int>(25, 0), Points(1, 25));
}

// The driver's path from QXSM_GPIO_DEVICE; a driver that cannot be opened,
// a read that fails or falls short: the poll fails, the descriptor is
// closed and the points stay as they were.  A failed read would otherwise
// leave its word 0, every input active.
TEST_F(DioTest, AGpioReadThatFailsFailsThePollAndChangesNothing) {
    FakeGpio gpio;
    item.nOption = 1;
    gpio.Words(0xFFFE, 0x00FF);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    const std::vector<int> before = Points(0, 25);

    const char* old = getenv("QXSM_GPIO_DEVICE");
    const std::string saved = old ? old : "";
    setenv("QXSM_GPIO_DEVICE", "/tmp/desk/gpio.rec", 1);
    gpio.openResult = -1;
    gpio.calls.clear();
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_EQ((std::vector<std::string>{"open /tmp/desk/gpio.rec r"}), gpio.calls);
    if (old)
        setenv("QXSM_GPIO_DEVICE", saved.c_str(), 1);
    else
        unsetenv("QXSM_GPIO_DEVICE");
    gpio.openResult = 9;

    const std::vector<std::deque<FakeGpio::ReadStep>> failing = {
        {{-1, 0}},              // the first read fails
        {{2, 0}},               // ... falls short
        {{4, 0}, {-1, 0}},      // the second read fails (the first said all 16 active)
        {{4, 0xFFFF}, {0, 0}},  // ... reads nothing
    };
    for (const auto& steps : failing) {
        gpio.reads = steps;
        gpio.calls.clear();
        EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
        EXPECT_EQ("close 9", gpio.calls.back());
        EXPECT_EQ(before, Points(0, 25));
    }

    // Stored after the failure: the last good values with the fault state.
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, 15, &second));
    EXPECT_EQ((Row{"2", "16777214", "1", "0"}),
              LiveRow("select State,Dio,D01,D02 from tbDio where SID=15"));
    EXPECT_EQ("(故障)", Brief());
}

// An option without a source reads nothing and fails: the block holds
// another device's values.
TEST_F(DioTest, AnOptionWithoutASourceFails) {
    FakeGpio gpio;
    ASSERT_EQ(1, PollBytes(Hex("FE 0F")));
    item.nOption = 2;
    ser.Pending(Hex("00 00"));
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_TRUE(gpio.calls.empty());
    EXPECT_EQ(254, m.DataVal(0));
}

// The states of the points as the host flags them: a point is in alarm
// only with the device's alarm flag (bit 0) and its own bit; the brief
// names those points, then "(其他正常)".  Both keyings of the detail rows:
// by SIDD (any nDetailMode but 2) and by SID, type and point (2).
TEST_F(DioTest, PointStatesFollowTheAlarmFlagAndTheirBitsInBothKeyings) {
    for (int fld = 1; fld <= 9; ++fld) live.AddDetail(900 + fld, 0, fld, 15);  // by SIDD
    for (int fld = 1; fld <= 9; ++fld) live.AddDetail(15, 0x0900, fld);        // by SID
    auto bySidd = [&](int fld) { return PointState("SIDD=15 and Fld=" + std::to_string(fld)); };
    auto bySid = [&](int fld) {
        return PointState("SID=15 and Type=2304 and Fld=" + std::to_string(fld));
    };
    ASSERT_EQ(1, PollBytes(Hex("FA FF")));
    ASSERT_EQ(1, Store(1, 0x5, &second));
    for (int fld = 1; fld <= 8; ++fld)
        EXPECT_EQ(fld == 1 || fld == 3 ? "1" : "0", bySidd(fld)) << fld;
    EXPECT_EQ("-1", bySidd(9)) << "a channel device walks eight points";
    EXPECT_EQ("-1", bySid(1)) << "the other keying is left alone";
    EXPECT_EQ("DI 1:告警 DI 3:告警 (其他正常)", Brief());
    EXPECT_EQ("1", live.Text("select St from tbSMBrief where SID=15"));
    EXPECT_EQ("-1", DetailState()) << "the device row only where the record asks for it";

    item.nDetailMode = 2;
    item.bDetailDev = 1;
    ASSERT_EQ(1, Store(1, 0));
    for (int fld = 1; fld <= 8; ++fld) EXPECT_EQ("0", bySid(fld)) << fld;
    EXPECT_EQ("1", bySidd(1)) << "now the other keying is left alone";
    EXPECT_EQ("(全部正常)", Brief());
    EXPECT_EQ("1", live.Text("select St from tbSMBrief where SID=15"));
    EXPECT_EQ("1", DetailState());

    // Alarm bits without the flag: every point normal.
    ASSERT_EQ(1, Store(0, 0xFF));
    EXPECT_EQ("0", bySid(1));
    EXPECT_EQ("(全部正常)", Brief());
    EXPECT_EQ("0", DetailState());

    // A failed poll: every point and the device a fault, the values kept.
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, -1, &second));
    for (int fld = 1; fld <= 8; ++fld) EXPECT_EQ("2", bySid(fld)) << fld;
    EXPECT_EQ("(故障)", Brief());
    EXPECT_EQ("2", DetailState());
    EXPECT_EQ((Row{"2", "250", "1", "0", "1", "0"}),
              LiveRow("select State,Dio,D01,D02,D03,D09 from tbDio where SID=15"));
}

// A device of another code of the family keeps its rows under its own type
// code, as the host writes them; a GPIO device walks sixteen inputs.
TEST_F(DioTest, RowsAreKeyedByTheDevicesOwnTypeCode) {
    FakeGpio gpio;
    tagSMItem other = MakeItem(16, 0x0905, 1, 1, &ser);
    other.nDetailMode = 2;
    other.bDetailDev = 1;
    live.AddDetail(16, 0x0905);
    for (int fld = 1; fld <= 17; ++fld) live.AddDetail(16, 0x0905, fld);
    m.DoItem(&other, 1);
    ASSERT_EQ(1, m.ChkDb(&other));
    gpio.Words(0x7FFF, 0xFFFF);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    int alarms[1] = {0x8000};
    ASSERT_EQ(1, m.DataUpd(1, alarms, nullptr, -1, nullptr));
    EXPECT_EQ("1", PointState("SID=16 and Type=2309 and Fld=16"));
    EXPECT_EQ("0", PointState("SID=16 and Type=2309 and Fld=15"));
    EXPECT_EQ("1", PointState("SID=16 and Type=2309 and Fld=17")) << "beyond the sixteen: "
                                                                     "the device row's state";
    EXPECT_EQ("1", PointState("SID=16 and Type=2309 and Fld=0"));
    EXPECT_EQ("DI 16:告警 (其他正常)", live.Text("select Brief from tbSMBrief where SID=16"));
}

// Names: the device's own (tbSMDefVal, key SID * 1000 + point) before the
// type-wide one (tbSMDef, SID 0) before "DI n"; read at RegDb, so a name
// removed since is gone at the next one.
TEST_F(DioTest, PointNamesFromBothTablesTheDevicesOwnFirst) {
    Name(0, 2, "机房门");
    Name(0, 3, "烟感");
    Name(15, 2, "前门");
    Name(16, 3, "other device");
    m.RegDb(&live, 0);
    EXPECT_EQ("前门", m.GetNoteX(2, 15));
    EXPECT_EQ("机房门", m.GetNoteX(2, 16));
    EXPECT_EQ("机房门", m.GetNoteX(2, 0));
    EXPECT_EQ("烟感", m.GetNoteX(3, 15));
    EXPECT_EQ("other device", m.GetNoteX(3, 16));
    EXPECT_EQ("DI 4", m.GetNoteX(4, 15));
    EXPECT_EQ("前门", Var(".N2")) << "the current device's name";
    EXPECT_EQ("烟感", Var(".N3"));

    ASSERT_EQ(1, PollBytes(Hex("F9 FF")));
    ASSERT_EQ(1, Store(1, 0x7));
    EXPECT_EQ("DI 1:告警 前门:告警 烟感:告警 (其他正常)", Brief());

    live.Exec("delete from tbSMDefVal");
    live.Exec("update tbSMDef set ANote='' where Fld=3");
    EXPECT_EQ("前门", m.GetNoteX(2, 15)) << "until the next RegDb";
    m.RegDb(&live, 0);
    EXPECT_EQ("机房门", m.GetNoteX(2, 15));
    EXPECT_EQ("DI 3", m.GetNoteX(3, 15));
}

// Names are anyone's text: apostrophes and percent signs go into the brief
// as they are; control characters and bytes that are no GBK character
// become '?'; a long name is cut at a character, and a brief that cannot
// hold every name ends its list with "...".  Every statement runs.
TEST_F(DioTest, UntrustedNamesBreakNoStatementFormatOrBuffer) {
    Name(0, 1, "O'Brien's %s%n%d");
    Name(0, 2, std::string("bad\x81") + "\x01" + "\xFF" + "end" + "\xB5\xE7");
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xC3\xC5";  // 门 ... 200 bytes
    Name(0, 3, longName);
    Name(0, 4, std::string("x") + longName);
    m.RegDb(&live, 0);
    EXPECT_EQ("O'Brien's %s%n%d", m.GetNoteX(1, 0));
    EXPECT_EQ("bad???end\xB5\xE7", m.GetNoteX(2, 0));
    EXPECT_EQ(62u, m.GetNoteX(3, 0).size()) << "31 whole characters";
    EXPECT_EQ(longName.substr(0, 62), m.GetNoteX(3, 0));
    EXPECT_EQ(std::string("x") + longName.substr(0, 62), m.GetNoteX(4, 0));
    char buf[64];
    snprintf(buf, sizeof buf, ".N4");
    EXPECT_EQ(63, m.VarEval(buf)) << "the longest name fits a 64-byte buffer";

    ASSERT_EQ(1, PollBytes(Hex("F0 FF")));
    ASSERT_EQ(1, Store(1, 0xF));
    const std::string brief = Brief();
    const std::string head = "O'Brien's %s%n%d:告警 bad???end\xB5\xE7:告警 ";
    EXPECT_EQ(head, brief.substr(0, head.size())) << Utf8(brief);
    EXPECT_NE(std::string::npos, brief.find(longName.substr(0, 62) + ":\xB8\xE6\xBE\xAF "));

    // Sixteen long names: the brief keeps a line and says there is more.
    item.nOption = 1;
    for (int fld = 5; fld <= 16; ++fld) Name(0, fld, longName);
    m.RegDb(&live, 0);
    FakeGpio gpio;
    gpio.Words(0x0000, 0xFFFF);
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    ASSERT_EQ(1, Store(1, 0xFFFF));
    const std::string full = Brief();
    EXPECT_LE(full.size(), 511u);
    EXPECT_EQ("...(其他正常)", full.substr(full.size() - 13)) << Utf8(full);
    EXPECT_EQ(0, live.Int("select count(*) from tbSMBrief where Brief not like 'O''Brien''s%'"));
}

// Text variables: .Dn is 告警 or 正常, .Nn the point's name; numbers 1 ..
// DataSize, written as digits alone.
TEST_F(DioTest, TextVariables) {
    ASSERT_EQ(1, PollBytes(Hex("FB FF")));
    ExpectVarEval(
        {{".D3", "告警"}, {".D03", "告警"}, {".D1", "正常"}, {".N3", "DI 3"}, {".N11", "DI 11"}},
        {".D0", ".D12", ".D99", ".D-1", ".D3x", ".D 3", "D3", "xD3", ".X3", ".D", ".N", ".D0003",
         ""});
}

// tbDio: Dio and all 32 point columns, in the live row and the history.
TEST_F(DioTest, StoresTheWordAndAllPointColumns) {
    ASSERT_EQ(1, PollBytes(Hex("7E 0E")));
    int alarms[1] = {0};
    int snap = 33;
    ASSERT_EQ(1, m.DataUpd(16, alarms, &snap, 15, &second));
    EXPECT_EQ((Row{"0", "33", "126", "1", "0", "1", "1", "0"}),
              LiveRow("select State,SnapID,Dio,D01,D02,D08,D09,D32 from tbDio where SID=15"));
    auto hist = second.Rows("select SID,State,SnapID,Dio,D01,D08,D12,D32 from tbDio");
    ASSERT_EQ(1u, hist.size());
    EXPECT_EQ((Row{"15", "0", "33", "126", "1", "1", "0", "0"}), hist[0]);
    EXPECT_EQ(1, m.DataUpd(0, alarms, nullptr, 15, nullptr));
}

// Without a live database only the history row is written.
TEST_F(DioTest, WithoutALiveDatabaseOnlyTheHistory) {
    CSMDio fresh;
    TestDb hist;
    hist.Exec(live.Text("select sql from sqlite_master where name='tbDio'").c_str());
    fresh.DoItem(&item, 0);
    int alarms[1] = {0};
    ASSERT_EQ(1, fresh.DataUpd(1, alarms, nullptr, 15, &hist));
    EXPECT_EQ(1, hist.Int("select count(*) from tbDio where SID=15 and State=1"));
    EXPECT_EQ(1, fresh.DataUpd(1, alarms, nullptr, 15, nullptr))
        << "nothing to write, nothing failed";
}

// The PD220-6 through the same base: outputs in alarm are named ":关闭 ".
struct Pd2206BriefTest : ModuleTest<CSMDioPd2206> {
    Pd2206BriefTest() : ModuleTest(21, 0x0903, 2) {}
};

TEST_F(Pd2206BriefTest, OutputsInAlarmAreNamedClosed) {
    for (int fld = 1; fld <= 12; ++fld) live.AddDetail(700 + fld, 0, fld, 21);
    ASSERT_EQ(1, Poll({WithCrc(Hex("02 04 0C 01 01 01 01 01 01 00 00 00 00 01 01"))}));
    int alarms[1] = {(1 << 9) | (1 << 10)};
    ASSERT_EQ(1, m.DataUpd(1, alarms, nullptr, 21, &second));
    EXPECT_EQ("DI 10:告警 DI 11:关闭 (其他正常)", Brief());
    EXPECT_EQ("1", live.Text("select State from tbSubSysDetail where SIDD=21 and Fld=11"));
    EXPECT_EQ("0", live.Text("select State from tbSubSysDetail where SIDD=21 and Fld=12"));
    EXPECT_EQ(0, live.Int("select count(*) from tbSubSysDetail where SIDD=21 and State=-1"));
}

}  // namespace
