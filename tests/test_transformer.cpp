// Transformer monitoring: what the protocol cases
// (tests/transcripts/transformer*.txt) cannot say.  The transformer
// module's history only into a database that has its table, and a store
// that did not run reported as such; the dry-type controller's signed
// readings and value block, and every layout's requests from its table.
#include <gtest/gtest.h>

#include "bench/ModuleTest.h"
#include "modules/transformer/SMEnvirBWDK3208E.h"
#include "modules/transformer/SMTransf.h"

using namespace bench;

namespace {

const char kCoils[] = "01 01 02 00 05 79 FF";
const char kTemps[] = "01 04 08 00 41 00 42 00 43 00 FF BC 92";

struct TransfTest : ModuleTest<CSMTransf> {
    TransfTest() : ModuleTest(3, 0x0103, 1) {}
    void PollExample() { ASSERT_EQ(1, Poll({Hex(kCoils), Hex(kTemps)})); }
};

TEST_F(TransfTest, DataIsTwelveIntegersInPointOrder) {
    PollExample();
    const int32_t* v = reinterpret_cast<const int32_t*>(m.Data());
    EXPECT_EQ((std::vector<int32_t>{25, 26, 27, 0, 0, 0, 0, 1, 1, 0, 1, 0}),
              std::vector<int32_t>(v, v + 12));
    EXPECT_TRUE(waits.waits.empty()) << "both reads at once";
    EXPECT_EQ((std::vector<int>{50, 50}), ser.readCaps);
}

// A history database without the module's table gets no row and no table;
// the store still succeeds on the current row.
TEST_F(TransfTest, HistoryOnlyWhereTheTableIs) {
    PollExample();
    TestDb bare;
    int alarms[1] = {0};
    EXPECT_EQ(1, m.DataUpd(0, alarms, nullptr, 3, &bare));
    EXPECT_EQ(0, bare.TableExists("tbTransf"));
    EXPECT_EQ("0", LiveRow("select State from tbTransf where SID=3").at(0));
}

// Its rows not stored are said so: the current row's update (and the
// history row, where there is one to write) decides, as for every module.
TEST_F(TransfTest, AStoreThatDidNotRunIsReported) {
    PollExample();
    int alarms[1] = {0};
    TestDb broken;
    broken.Exec("create table tbTransf(SID INTEGER)");  // a table without its columns
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 3, &broken)) << "the history row failed";
    EXPECT_EQ(1, m.DataUpd(0, alarms, nullptr, 3, &second));
    live.Exec("drop table tbTransf");
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 3, nullptr)) << "the current row failed";
}

// ---- the dry-type controller

struct BwdkTest : ModuleTest<CSMEnvirBWDK3208E> {
    BwdkTest() : ModuleTest(4, 0x050C, 1) {}
};

// Readings are signed 16-bit values: below zero in the table, the
// variables and the brief.
TEST_F(BwdkTest, ReadingsAreSigned) {
    ASSERT_EQ(1, Poll({WithCrc(Hex("01 03 0A 00 00 FF 38 00 0A FF FF 80 00"))}));
    EXPECT_EQ(-200, m.DataVal(1));
    EXPECT_EQ(10, m.DataVal(2));
    EXPECT_EQ(-1, m.DataVal(3));
    EXPECT_EQ(-32768, m.DataVal(8));
    EXPECT_EQ("38 FF 0A 00 FF FF 00 80 00 00 00 00 00 00 00 00", HexOf(m.Data(), 16));
    ExpectVarEval({{".TemA", "-20.0"}, {".温度A", "-20.0"}, {".TemC", "-0.1"}},
                  {".TemH", ".iSw", ".湿度A"});
    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 4, &second));
    EXPECT_EQ((Row{"-200", "-1", "-32768"}),
              LiveRow("select TemA,TemC,TemH from tbEnvirBWDK3208E where SID=4"));
    EXPECT_EQ("温度A:-20.0 (正常), 温度B:1.0 (正常), 温度C:-0.1 (正常)", Brief());
}

// Every nOption asks the requests of its layout, in order: function,
// first register, count (and the reads' capacities); the second read only
// after a good first one.
TEST_F(BwdkTest, EveryOptionAsksItsLayoutsRequests) {
    const struct {
        int option;
        std::vector<const char*> requests;  // without their CRC
    } cases[] = {
        {0, {"01 03 00 00 00 05"}},
        {1, {"01 03 00 00 00 05"}},
        {2, {"01 01 00 00 00 04", "01 04 00 00 00 04"}},
        {3, {"01 03 00 00 00 03", "01 04 00 00 00 01"}},
        {4, {"01 03 00 00 00 04", "01 04 00 00 00 01"}},
        {5, {"01 01 00 00 00 08", "01 04 00 00 00 04"}},
        {6, {"01 03 00 00 00 06"}},
        {7, {"01 03 04 6D 00 06"}},
        {8, {"01 03 00 00 00 05"}},
        {-1, {"01 03 00 00 00 05"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        item.nOption = c.option;
        std::vector<Bytes> replies;
        std::vector<std::string> want;
        std::vector<int> caps;
        for (const char* r : c.requests) {
            const Bytes req = WithCrc(Hex(r));
            want.push_back(HexOf(req));
            const int count = req[5], func = req[1];
            caps.push_back(count * 2 + 5);
            Bytes reply = {1, static_cast<uint8_t>(func),
                           static_cast<uint8_t>(func == 1 ? (count + 7) / 8 : 2 * count)};
            reply.resize(3 + reply[2], 0x11);
            replies.push_back(WithCrc(reply));
        }
        ASSERT_EQ(1, Poll(replies));
        std::vector<std::string> got;
        for (const Bytes& w : ser.writes) got.push_back(HexOf(w));
        EXPECT_EQ(want, got);
        EXPECT_EQ(caps, ser.readCaps);
        if (c.requests.size() == 2) {
            EXPECT_EQ(0, Poll({Hex("01 83 02 C0 F1")}));
            EXPECT_EQ(1u, ser.writes.size()) << "no second read after a failed first";
        }
    }
}

}  // namespace
