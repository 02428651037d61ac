// The three-phase UPS base: what a derived driver inherits (registration of
// its 47 definitions through ChkDef, the tbUpsEx table, points, variables,
// the brief formats, the stored rows) and that it speaks no protocol.  The
// factory never makes it, so the conventions every module keeps are proved
// here for a driver derived from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bench/ModuleTest.h"
#include "modules/ups/SMUpsBase.h"

using namespace bench;

namespace {

// A driver as a three-phase UPS protocol would derive it: it fills the
// block, picks a brief format, and may write definitions of its own.
class CThreePhase : public CSMUpsBase {
public:
    // 0x03A0 is 928 in decimal, the Type that the SQL in these tests selects on.
    CThreePhase() : CSMUpsBase(0x03A0) {}
    // Hands out the block by reference, so a test can write readings where a real driver would
    // decode an answer into them.
    Values& V() { return m_val; }
    void BriefMode(int mode) { m_nBriefMode = mode; }
    // Counts the call, then forwards to the base. Without the forward no definitions would be
    // written, and the count shows that registration comes through the virtual method.
    int ChkDef(IDbBase* db, int force) override {
        ++chkDefs;
        return CSMUpsBase::ChkDef(db, force);
    }
    int chkDefs = 0;
};

// SID 7, type 0x03A0 and address 1, the same values that TablesAndRows reads back from tbUpsEx.
struct UpsBaseTest : ModuleTest<CThreePhase> {
    UpsBaseTest() : ModuleTest(7, 0x03A0, 1) {}
    // Most values differ from each other, so a swapped column or point shows up as a wrong number.
    // Anything left out here, such as Pout2 and b14, is expected to read as zero.
    void Fill() {
        CSMUpsBase::Values& v = m.V();
        // Voltages are in tenths: 2200 is shown as 220.0.
        v.Vin1 = 2200, v.Vin2 = 2210, v.Vin3 = 2220;
        v.Vout1 = v.Vout2 = v.Vout3 = 2200;
        v.Iout1 = 105, v.Iout2 = 110, v.Iout3 = 0;
        v.Iin1 = 71, v.Iin2 = 72, v.Iin3 = 73;
        v.VB1 = 2190, v.IB2 = 5, v.FB3 = 499;
        v.Fin1 = 500, v.Fout2 = 501, v.Pout1 = 455, v.Pout3 = 10;
        // 0x8001 has bits 15 and 0 set. The b fields are stored separately from status, so they
        // are set by hand to agree with it.
        v.Tem = 253, v.status = 0x8001, v.b15 = 1, v.b0 = 1;
        v.Vbatt = 2730, v.Pbatt = 950, v.Mbatt = 45, v.Ved = 2200, v.VAed = 100;
        v.v1 = 1, v.v4 = 4;
        // The apostrophe is deliberate: StoredRowsAndTheFault expects the name back unchanged from
        // both databases.
        snprintf(v.company, sizeof v.company, "%s", "O'MAKER");
        snprintf(v.mode, sizeof v.mode, "%s", "3P-10K");
        snprintf(v.version, sizeof v.version, "%s", "2.1");
    }
};

TEST_F(UpsBaseTest, RegistersThroughChkDef) {
    // The fixture has already registered the module once before the test body runs.
    EXPECT_EQ(1, m.chkDefs) << "RegDb writes the definitions through ChkDef";
    EXPECT_STREQ("QXUPS-Base", m.GetNote());
    EXPECT_EQ(63, m.DataSize());
    EXPECT_EQ((Row{"768", "UPS QXUPS-Base", "UPS 三相输入输出..."}),
              LiveRow("select Kind,Name,Note from tbSMType where Type=928"));
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType where Type=928"));
    EXPECT_EQ(47, live.Int("select count(*) from tbSMDef where Type=928"));
    // These 16 points carry data but have no definition: 63 points less 16 leaves the 47 rows
    // counted above.
    EXPECT_EQ(0, live.Int("select count(*) from tbSMDef where Type=928 and Fld in "
                          "(19,20,21,23,43,44,45,46,47,48,49,50,51,52,53,54)"));
    // Marks every row, so that a later rewrite can be told from rows left alone. Force 0 keeps the
    // edits; force 1 replaces them without adding duplicates.
    live.Exec("update tbSMDef set Note='edited' where Type=928");
    m.RegDb(&live, 0);
    EXPECT_EQ(47, live.Int("select count(*) from tbSMDef where Type=928 and Note='edited'"));
    m.RegDb(&live, 1);
    EXPECT_EQ(0, live.Int("select count(*) from tbSMDef where Type=928 and Note='edited'"));
    EXPECT_EQ(47, live.Int("select count(*) from tbSMDef where Type=928"));
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType where Type=928"));
    // One call from the fixture and one from each RegDb above, so ChkDef runs even when nothing is
    // forced.
    EXPECT_EQ(3, m.chkDefs);
}

TEST_F(UpsBaseTest, TablesAndRows) {
    EXPECT_EQ(1, live.TableExists("tbUpsEx"));
    EXPECT_EQ(1, second.TableExists("tbUpsEx"));
    // State is -1 until the first DataUpd stores a real one.
    EXPECT_EQ((Row{"7", "928", "0", "1", "-1"}),
              LiveRow("select SID,Type,Port,Addr,State from tbUpsEx"));
    // A fresh driver, since the fixture's own already has its live database.
    CThreePhase bare;
    TestDb other;
    bare.SetDb(&other, 1);
    EXPECT_EQ(0, bare.ChkDb(nullptr)) << "a second database alone will not do";
    EXPECT_EQ(0, other.TableExists("tbUpsEx"));
}

TEST_F(UpsBaseTest, PointsAndVariables) {
    Fill();
    const struct {
        int point, value;
    } points[] = {{0, 0},     {1, 2200},  {3, 2220}, {7, 71},   {9, 73},      {10, 105}, {13, 500},
                  {17, 501},  {19, 455},  {21, 10},  {22, 253}, {23, 0x8001}, {24, 1},   {25, 0},
                  {39, 1},    {40, 2730}, {41, 950}, {42, 45},  {45, 100},    {48, 1},   {51, 4},
                  {55, 2190}, {59, 5},    {63, 499}, {64, -1},  {-1, -1}};
    // Point 0 reads 0, while -1 and 64, just past the last point 63, read -1.
    for (const auto& p : points) EXPECT_EQ(p.value, m.DataVal(p.point)) << p.point;
    const char* company = reinterpret_cast<const char*>(&m.V().company);
    // Point 52 is a text, but DataVal returns an int. Where a pointer fits into an int the result
    // is the address; otherwise it is the offset of the text from Data().
    if (sizeof(void*) <= sizeof(int))
        EXPECT_EQ(static_cast<int>(reinterpret_cast<intptr_t>(company)), m.DataVal(52));
    else
        EXPECT_EQ(static_cast<int>(company - reinterpret_cast<const char*>(m.Data())),
                  m.DataVal(52));
    // Variables scale per name: .Vin1 gives 220.0, yet .Vbatt gives the raw 2730. The last list
    // holds names that must not resolve; case matters, so .V1 is known and .v1 is not.
    ExpectVarEval(
        {{".Vin1", "220.0"},  {".Vin3", "222.0"},   {".Iin1", "7.1"},   {".Iout2", "11.0"},
         {".VB1", "219.0"},   {".IB2", "0.5"},      {".FB3", "49.9"},   {".Fin1", "50.0"},
         {".Pout1", "45.5"},  {".Tem", "25.3"},     {".B15", "1"},      {".B9", "0"},
         {".B0", "1"},        {".status", "32769"}, {".Vbatt", "2730"}, {".Pbatt", "950"},
         {".VAed", "100"},    {".V1", "1"},         {".V4", "4"},       {".company", "O'MAKER"},
         {".mode", "3P-10K"}, {".version", "2.1"}},
        {".Mbatt", ".v1", ".b15", ".Vin", ".B16", ".Iin4"});
}

// The brief format the driver picks, then the alarm texts; the alarm bits
// do not raise the state.
TEST_F(UpsBaseTest, BriefFormats) {
    Fill();
    // The mode picks both divisor and layout. With 100, Iout1 is 105 / 100 = 1.05, printed as 1.1;
    // 50 divides by ten and drops the battery; 1000 shows load instead of current; the unlisted 7
    // gives the same text as 10.
    const struct {
        int mode;
        const char* brief;
    } cases[] = {
        {10,
         "输入电压:220.0V, 221.0V, 222.0V, 输出电压:220.0V, 220.0V, 220.0V, "
         "输出电流:10.5A,11.0A,0.0A, 电池电压:273.0V"},
        {100,
         "输入电压:22.0V, 22.1V, 22.2V, 输出电压:22.0V, 22.0V, 22.0V, "
         "输出电流:1.1A,1.1A,0.0A, 电池电压:27.3V"},
        {50,
         "输入电压:220.0V, 221.0V, 222.0V, 输出电压:220.0V, 220.0V, 220.0V, "
         "输出电流:10.5A,11.0A,0.0A"},
        {1000, "输入:220.0V, 221.0V, 222.0V, 输出:220.0V, 220.0V, 220.0V, 负载:45.5%,0.0%,1.0%"},
        {7,
         "输入电压:220.0V, 221.0V, 222.0V, 输出电压:220.0V, 220.0V, 220.0V, "
         "输出电流:10.5A,11.0A,0.0A, 电池电压:273.0V"},
    };
    int alarms[2] = {0, 0};
    for (const auto& c : cases) {
        m.BriefMode(c.mode);
        ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
        EXPECT_EQ(c.brief, Brief()) << c.mode << " " << Utf8(Brief());
    }
    m.BriefMode(50);
    // Point p is bit (p - 1) % 32 of word (p - 1) / 32: 55 gives bit 22 of word 1.
    alarms[1] = 1 << 22;  // point 55
    alarms[0] = 1 << 6;   // point 7
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ(
        "输入电压:220.0V, 221.0V, 222.0V, 输出电压:220.0V, 220.0V, 220.0V, "
        "输出电流:10.5A,11.0A,0.0A告警:输入电流A 旁路电压A",
        Brief())
        << Utf8(Brief());
    EXPECT_EQ("0", DetailState());
}

TEST_F(UpsBaseTest, StoredRowsAndTheFault) {
    Fill();
    int alarms[2] = {0, 0};
    int snap = 42;
    // The 17 is stored as state 1, not as itself. With -1 as the SID argument, the row written is
    // still that of SID 7.
    ASSERT_EQ(1, m.DataUpd(17, alarms, &snap, -1, &second));
    EXPECT_EQ(
        (Row{"1",   "42",    "2200", "2210", "2220", "71", "72", "73",      "2190",   "5",  "499",
             "455", "32769", "1",    "0",    "1",    "45", "4",  "O'MAKER", "3P-10K", "2.1"}),
        LiveRow("select State,SnapID,Vin1,Vin2,Vin3,Iin1,Iin2,Iin3,VB1,IB2,FB3,Pout1,"
                "status,b15,b14,b0,Mbatt,v4,company,mode,version from tbUpsEx where SID=7"));
    EXPECT_EQ("1", DetailState());
    auto hist =
        second.Rows("select SID,State,SnapID,Iin1,Iin2,Iin3,VB1,Tem,company,Type from tbUpsEx");
    ASSERT_EQ(1u, hist.size());
    EXPECT_EQ((Row{"7", "1", "42", "71", "72", "73", "2190", "253", "O'MAKER", ""}), hist[0]);

    // Null alarms report a fault: state 2 is stored and the block is cleared, so old readings do
    // not pass for current ones.
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, 7, &second));
    EXPECT_EQ((Row{"2", "0", "0", ""}),
              LiveRow("select State,Vin1,Iin3,company from tbUpsEx where SID=7"));
    EXPECT_EQ("2", DetailState());
    EXPECT_EQ(0, m.V().Vbatt);
    EXPECT_EQ('\0', m.V().company[0]);
}

// No protocol: DataGet and DoFunc do nothing and say so.
TEST_F(UpsBaseTest, NoProtocol) {
    Fill();
    // An answer is queued so that a driver that did read would be noticed; it must still be there
    // at the end.
    ser.Reply("EA 02 02 EA 01 81 82 16");
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_EQ(0, m.DataGet(nullptr, 1, 0));
    // The failed DataGet leaves the filled block as it was.
    EXPECT_EQ(2200, m.DataVal(1));
    int minutes = 5;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 8001, &minutes, 0));
    EXPECT_EQ(0, m.DoFunc(1, nullptr, 0));
    EXPECT_TRUE(ser.writes.empty());
    EXPECT_EQ(0, ser.reads);
    EXPECT_EQ(1u, ser.Unanswered());
}

}  // namespace
