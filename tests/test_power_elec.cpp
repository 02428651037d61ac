// Power meter module: the choice of reader, the stored rows and briefs, the
// per-day energy rows (on a fixed clock), the text variables and the
// control command, on real SQLite and the scripted channel.
#include <gtest/gtest.h>

#include "bench/ModuleTest.h"
#include "core/SMManager.h"
#include "modules/power/SMElec.h"
#include "modules/power/SMElecMap.h"

using namespace bench;

namespace {

// The module with its block set by the test.
struct ElecProbe : CSMElec {
    void Set(int field, int32_t v) { m_val[field] = v; }
    void Fill(int32_t v) {
        for (int32_t& x : m_val) x = v;
    }
};

// Runs the power meter module as device 7, type 0x0101, unit 1. Tests either poll it through the
// scripted channel or write its block directly with Set and SetBlock, then call DataUpd and look
// at the live database, the second database and the brief. The day-energy tests also replace the
// clock, since the date decides whether a day row is due. The item's option selects the meter
// model and with it the reader, the brief and the control command.
struct ElecTest : ModuleTest<ElecProbe> {
    ElecTest() : ModuleTest(7, 0x0101, 1) {}

    // Points 1 .. 24 set to 1000 + point; voltages and currents as given.
    void SetBlock(int32_t ady, int32_t adl, int32_t bdy, int32_t bdl, int32_t cdy, int32_t cdl) {
        for (int i = 0; i < CSMElec::kFields; ++i) m.Set(i, 1001 + i);
        m.Set(CSMElec::Ady, ady);
        m.Set(CSMElec::Adl, adl);
        m.Set(CSMElec::Bdy, bdy);
        m.Set(CSMElec::Bdl, bdl);
        m.Set(CSMElec::Cdy, cdy);
        m.Set(CSMElec::Cdl, cdl);
    }
    std::vector<int32_t> Block() {
        std::vector<int32_t> v;
        for (int i = 1; i <= CSMElec::kFields; ++i) v.push_back(m.DataVal(i));
        return v;
    }
    // The last column, iAdy, reads back empty, so the expected strings end in the space that
    // separates it from Cdl; that trailing space is part of the comparison.
    std::string Values(TestDb& db, const std::string& where) {
        return Joined(("select Ygzdn,Zyggl,Pl,Ady,Adl,Cdl,iAdy from tbElec " + where).c_str(), db);
    }
    // Day rows of the device in the second database: "Day:Val ...".
    std::string DayRows() {
        // Day 0 is no date but the baseline, the meter reading that the next day's energy is
        // counted from. It sorts first, so "0:1000 1250360:0" is a baseline of 1000 and one day
        // row of 0.
        std::string s;
        for (const Row& r : second.Rows("select Day,Val from tbElecM where SID=7 order by Day"))
            s += (s.empty() ? "" : " ") + r[0] + ":" + r[1];
        return s;
    }
    int StoreEnergy(int32_t e) {
        m.Set(CSMElec::Ygzdn, e);
        // The zeroed array marks the poll as good. Passing null instead would clear the block and
        // no energy would be counted.
        int alarms[1] = {0};
        return m.DataUpd(0, alarms, nullptr, 7, &second);
    }
};

// ---------------------------------------------------------------- choice of reader

// One module object serves every meter: the block an option without a
// reader would "keep" is the last meter's.  Such a poll asks nothing and
// fails, and its store is the fault with zeros.
TEST_F(ElecTest, OptionsWithoutAReaderAskNothingAndFail) {
    for (int option : {37, 38, 100, -1}) {
        SCOPED_TRACE(option);
        item.nOption = option;
        m.Fill(4242);
        EXPECT_EQ(0, Poll({}));
        EXPECT_TRUE(ser.writes.empty());
        ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, 7, &second));
        EXPECT_EQ("0 0 0 0 0 0 ", Values(live, "where SID=7"));
        EXPECT_EQ(2, live.Int("select State from tbElec where SID=7"));
    }
}

// Without a current device the default meter is read with ratios 1.
TEST_F(ElecTest, NoCurrentDeviceReadsTheDefaultMeter) {
    m.DoItem(nullptr, 0);
    // Registers 2 and 3 of this first reply, 10 and 20, are the factors for voltage and current in
    // the values expected below.
    const Bytes a = ModbusReply(
        1, 3, std::vector<uint16_t>{0, 0, 10, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const Bytes b = ModbusReply(1, 3, {0, 1200});
    // Fifteen registers match the count 0x0F in the last request, which starts at register 0xC0.
    std::vector<uint16_t> c(15, 0);
    c[0] = 2300;  // Ady = 10 * 2300 / 1000
    c[3] = 150;   // Adl = 20 * 150 / 100
    ASSERT_EQ(1, Poll({a, b, ModbusReply(1, 3, c)}));
    EXPECT_EQ("01 03 00 C0 00 0F 05 F2", HexOf(ser.LastWrite()));
    EXPECT_EQ(23, m.DataVal(19));
    EXPECT_EQ(30, m.DataVal(22));
    // 200 is 10 * 20, the two factors of the first reply, so the 1200 of the second reply gives an
    // energy of 20.
    EXPECT_EQ(200 * 1200 / 12000, m.DataVal(1));
}

TEST_F(ElecTest, DataValCoversPointsOneToTwentyFour) {
    SetBlock(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(-1, m.DataVal(0));
    EXPECT_EQ(-1, m.DataVal(25));
    EXPECT_EQ(-1, m.DataVal(-3));
    EXPECT_EQ(1001, m.DataVal(1));
    EXPECT_EQ(1018, m.DataVal(18));
    EXPECT_EQ(6, m.DataVal(24));
    EXPECT_EQ(24, m.DataSize());
    EXPECT_STREQ("QX-ELEC", m.GetNote());
    // GetType gives the module's base type 0x0100, not the 0x0101 of the item it is working on.
    EXPECT_EQ(0x0100, m.GetType());
}

// ---------------------------------------------------------------- storage

TEST_F(ElecTest, AReadingIsStoredWithItsBriefAndHistory) {
    SetBlock(2295, 123, 2301, 456, 2310, 7);
    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("0", DetailState());
    EXPECT_EQ("1001 1002 1018 2295 123 7 ", Values(live, "where SID=7"));
    // Voltages are kept in tenths and currents in hundredths: 2295 becomes 229.5V, 123 becomes
    // 1.23A, and 7 needs its leading zero to become 0.07A.
    EXPECT_EQ("电压: 229.5V ,电流:1.23A,B相: 230.1V 4.56A,C相: 231.0V 0.07A", Brief());
    EXPECT_EQ(Row({"", "0"}),
              LiveRow("select St,State from tbSMBrief join tbElec using(SID) where SID=7"));
    EXPECT_EQ("1001 1002 1018 2295 123 7 ", Values(second, "where SID=7"));
    EXPECT_EQ(1, second.Int("select count(*) from tbElec"));
}

// The host's alarm bits name the points in the brief; the state follows
// only the forcing flag.
TEST_F(ElecTest, AlarmTextsFollowTheBriefAndFlagOneRaisesTheState) {
    SetBlock(2295, 123, 2301, 456, 2310, 7);
    // Bit n stands for point n + 1, so bit 18 is point 19, the phase A voltage.
    int alarms[1] = {(1 << 18) | (1 << 23)};  // points 19 and 24
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("电压: 229.5V ,电流:1.23A,B相: 230.1V 4.56A,C相: 231.0V 0.07A告警:A相电压 C相电流",
              Brief());
    EXPECT_EQ("0", DetailState());
    int snap = 55;
    // 1 forces the alarm state and 16 asks for the snapshot number to be stored; both must reach
    // the live row and the history row.
    ASSERT_EQ(1, m.DataUpd(1 | 16, alarms, &snap, 7, &second));
    EXPECT_EQ("1", DetailState());
    EXPECT_EQ(Row({"1", "55"}), LiveRow("select State,SnapID from tbElec where SID=7"));
    EXPECT_EQ(Row({"1", "55"}),
              second.Rows("select State,SnapID from tbElec order by DID desc").at(0));
    ASSERT_EQ(1, m.DataUpd(1, alarms, &snap, 7, &second));
    EXPECT_EQ("0", live.Text("select SnapID from tbElec where SID=7")) << "no flag 16: no snapshot";
}

TEST_F(ElecTest, SinglePhaseModelsBriefPhaseAOnly) {
    for (int option : {26, 30, 35}) {
        SCOPED_TRACE(option);
        item.nOption = option;
        // Phases B and C get values on purpose: their absence from the brief then comes from the
        // model and not from empty fields.
        SetBlock(2295, 123, 2301, 456, 2310, 7);
        int alarms[1] = {0};
        // A null history database is allowed: the live row and the brief are written and the
        // result is still 1.
        ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, nullptr));
        EXPECT_EQ("电压: 229.5V ,电流:1.23A", Brief());
        alarms[0] = 1 << 21;
        ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, nullptr));
        EXPECT_EQ("电压: 229.5V ,电流:1.23A告警:A相电流", Brief());
    }
}

TEST_F(ElecTest, AFailedPollStoresZerosAndTheFault) {
    SetBlock(2295, 123, 2301, 456, 2310, 7);
    // The null alarm array means that the poll failed. DataUpd clears the block before it writes,
    // so both databases and the brief show zeros with state 2.
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, -1, &second));
    EXPECT_EQ(std::vector<int32_t>(CSMElec::kFields, 0), Block());
    EXPECT_EQ("2", DetailState());
    EXPECT_EQ("0 0 0 0 0 0 ", Values(live, "where SID=7"));
    EXPECT_EQ("2", live.Text("select State from tbElec where SID=7"));
    EXPECT_EQ("电压: 0.0V ,电流:0.00A,B相: 0.0V 0.00A,C相: 0.0V 0.00A", Brief());
    EXPECT_EQ("2", second.Text("select State from tbElec where SID=7"));
}

// Three models keep their last values on a failed poll: the current row
// gets only its time and state, the brief only its time.
TEST_F(ElecTest, OptionsElevenTwentyAndTwentyOneKeepTheirValuesOnAFault) {
    for (int option : {11, 20, 21}) {
        SCOPED_TRACE(option);
        item.nOption = option;
        SetBlock(2295, 123, 2301, 456, 2310, 7);
        int alarms[1] = {0};
        ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
        const std::string brief = Brief();
        // A value that differs between block and live row shows which one each place uses: the
        // live row must keep 2295, while the history row takes 1111 from the block.
        m.Set(CSMElec::Ady, 1111);  // changed in the block, not stored
        // The time is set far back because two stores in the same second would leave LastUpd
        // looking unchanged.
        live.Exec("update tbSMBrief set LastUpd='2000-01-01 00:00:00' where SID=7");
        ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, 7, &second));
        EXPECT_EQ(1111, m.DataVal(19));
        EXPECT_EQ("2", live.Text("select State from tbElec where SID=7"));
        EXPECT_EQ("2295", live.Text("select Ady from tbElec where SID=7"));
        EXPECT_EQ(brief, Brief());
        EXPECT_NE("2000-01-01 00:00:00", live.Text("select LastUpd from tbSMBrief where SID=7"));
        EXPECT_EQ("2", DetailState());
        EXPECT_EQ(Row({"2", "1111"}),
                  second.Rows("select State,Ady from tbElec order by DID desc").at(0));
    }
}

TEST_F(ElecTest, ResultFollowsTheHistoryRowAndWorksWithoutALiveDatabase) {
    SetBlock(1, 2, 3, 4, 5, 6);
    int alarms[1] = {0};
    second.Exec("drop table tbElec");
    // The live row has already been written when the history insert fails, which is why it still
    // holds Ady 1 at the end of this test.
    EXPECT_EQ(0, m.DataUpd(0, alarms, nullptr, 7, &second)) << "the history row failed";
    ElecProbe fresh;
    TestDb hist;
    // Slot 0 of SetDb is the live database and slot 1 the second one. With slot 1 alone ChkDb
    // returns 0, yet DataUpd can still store history.
    fresh.SetDb(&hist, 1);
    fresh.DoItem(&item, 0);
    EXPECT_EQ(0, fresh.ChkDb(&item)) << "no live database";
    // Called on the first module, this recreates the tbElec dropped above, so the fresh module has
    // a history table to write to.
    ASSERT_EQ(1, m.ChkDb(nullptr));
    fresh.SetDb(&second, 1);
    fresh.Set(CSMElec::Ady, 2200);
    ASSERT_EQ(1, fresh.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("2200", second.Text("select Ady from tbElec where SID=7"));
    EXPECT_EQ("1", live.Text("select Ady from tbElec where SID=7")) << "the live row stays";
}

TEST_F(ElecTest, ChkDbMakesTheDayTableInTheSecondDatabaseOnly) {
    // The day rows live beside the history, so a module without a second database has nowhere to
    // keep them.
    EXPECT_EQ(1, second.TableExists("tbElecM"));
    EXPECT_EQ(0, live.TableExists("tbElecM"));
    EXPECT_EQ(1, live.TableExists("tbElec"));
}

// ---------------------------------------------------------------- day energy

// Day keys: (tm_year + 1) * 10000 + (tm_mon + 1) * 100 + day of the year
// from 0; 1 March 2024 (a leap year) is day 60: 1250360.
TEST_F(ElecTest, FirstReadingWritesTheBaselineAndAZeroDayRow) {
    FixedClock clock(2024, 3, 1, 10, 0, 0);
    // The key is built as 125 * 10000 + 3 * 100 + 60 = 1250360. With no baseline yet there is
    // nothing to subtract, so the day row is 0 and the reading becomes the baseline.
    ASSERT_EQ(1, StoreEnergy(1000));
    EXPECT_EQ("0:1000 1250360:0", DayRows());
    EXPECT_EQ("257", second.Text("select Type from tbElecM where SID=7 and Day=0"));
    // A later reading on the same day must leave the baseline alone too. Moving it to 1500 would
    // lose 500 from the next day's energy.
    ASSERT_EQ(1, StoreEnergy(1500));
    EXPECT_EQ("0:1000 1250360:0", DayRows()) << "one row a day";
}

TEST_F(ElecTest, EachNewDayWritesTheEnergySinceTheLastDayRow) {
    FixedClock clock(2024, 3, 1, 23, 59, 0);
    ASSERT_EQ(1, StoreEnergy(1000));
    ASSERT_EQ(1, StoreEnergy(1200));
    clock.when.tm_mday = 2;
    clock.when.tm_hour = 0;
    ASSERT_EQ(1, StoreEnergy(2500));
    // 2500 - 1000 = 1500: the reading of 1200 late on the first day did not move the baseline, so
    // its energy is counted in the second day's row.
    EXPECT_EQ("0:2500 1250360:0 1250361:1500", DayRows());
    ASSERT_EQ(1, StoreEnergy(2600));
    EXPECT_EQ("0:2500 1250360:0 1250361:1500", DayRows());
    // The year's last day and the next year's first: the key still grows.
    clock.when.tm_mon = 11;
    clock.when.tm_mday = 31;
    ASSERT_EQ(1, StoreEnergy(3000));
    clock.when.tm_year = 125;
    clock.when.tm_mon = 0;
    clock.when.tm_mday = 1;
    ASSERT_EQ(1, StoreEnergy(3100));
    // 31 December 2024 is day 365 counted from 0, giving 1250000 + 1200 + 365 = 1251565 with 3000
    // - 2500 = 500. 1 January 2025 gives 1260000 + 100 + 0 = 1260100 with 3100 - 3000 = 100.
    EXPECT_EQ("0:3100 1250360:0 1250361:1500 1251565:500 1260100:100", DayRows());
}

// A day row that could not be written (a full disk, here a trigger that
// refuses it) is written at the next store, not taken as done.
TEST_F(ElecTest, ADayRowThatFailedIsWrittenAtTheNextStore) {
    FixedClock clock(2024, 3, 1, 10, 0, 0);
    // The condition on Day lets the baseline row through and refuses the dated row, so the two
    // writes can be told apart.
    ASSERT_EQ(0, second.Exec("create trigger refuse before insert on tbElecM when new.Day<>0 "
                             "begin select raise(abort,'database or disk is full'); end"));
    StoreEnergy(1000);
    EXPECT_EQ("0:1000", DayRows());
    ASSERT_EQ(0, second.Exec("drop trigger refuse"));
    ASSERT_EQ(1, StoreEnergy(1100));
    // The retry counts from the baseline that was stored, 1100 - 1000 = 100, and then moves it to
    // 1100.
    EXPECT_EQ("0:1100 1250360:100", DayRows());
}

TEST_F(ElecTest, ARestartOnADayAlreadyRecordedWritesNoRow) {
    FixedClock clock(2024, 3, 1, 8, 0, 0);
    ASSERT_EQ(1, StoreEnergy(1000));
    // A new instance remembers no day, so it has to find in the database that today's row exists.
    // Without that lookup each restart would add a row or move the baseline.
    ElecProbe restarted;
    restarted.SetDb(&live, 0);
    restarted.SetDb(&second, 1);
    restarted.DoItem(&item, 0);
    restarted.Set(CSMElec::Ygzdn, 1700);
    int alarms[1] = {0};
    ASSERT_EQ(1, restarted.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("0:1000 1250360:0", DayRows());
    clock.when.tm_mday = 2;
    restarted.Set(CSMElec::Ygzdn, 1900);
    ASSERT_EQ(1, restarted.DataUpd(0, alarms, nullptr, 7, &second));
    EXPECT_EQ("0:1900 1250360:0 1250361:900", DayRows());
    // The first module still remembers day 1; day 2 exists: not written again.
    ASSERT_EQ(1, StoreEnergy(2000));
    ASSERT_EQ(1, StoreEnergy(2100));
    EXPECT_EQ("0:1900 1250360:0 1250361:900", DayRows());
}

// A failed poll counts no energy, even when the host forces the alarm: the
// cleared block would otherwise write a day row of minus the baseline and
// move the baseline to 0.
TEST_F(ElecTest, AFailedPollNeitherWritesADayRowNorMovesTheBaseline) {
    FixedClock clock(2024, 3, 1, 8, 0, 0);
    ASSERT_EQ(1, StoreEnergy(1000));
    clock.when.tm_mday = 2;
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, 7, &second));
    // Flag 1 turns the state from 2 into 1, so the state alone cannot show that the poll failed;
    // the null alarm array still does, and no energy may be counted.
    ASSERT_EQ(1, m.DataUpd(1, nullptr, nullptr, 7, &second));
    EXPECT_EQ("1", DetailState());
    EXPECT_EQ("0:1000 1250360:0", DayRows());
    // The energy spans the failed polls: 1800 - 1000 = 800, dated to the day of this first good
    // reading.
    ASSERT_EQ(1, StoreEnergy(1800));
    EXPECT_EQ("0:1800 1250360:0 1250361:800", DayRows());
}

TEST_F(ElecTest, DayRowsAreKeptPerDevice) {
    FixedClock clock(2024, 3, 1, 8, 0, 0);
    ASSERT_EQ(1, StoreEnergy(1000));
    tagSMItem other = MakeItem(8, 0x0101, 2, 0, &ser);
    // One instance serves several devices in turn, so the day it remembers and the baseline it
    // uses must belong to the current item and not to the instance.
    m.DoItem(&other, 0);
    ASSERT_EQ(1, m.ChkDb(&other));
    m.Set(CSMElec::Ygzdn, 50);
    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 8, &second));
    m.DoItem(&item, 0);
    clock.when.tm_mday = 2;
    ASSERT_EQ(1, StoreEnergy(1100));
    EXPECT_EQ("0:1100 1250360:0 1250361:100", DayRows());
    // Device 8 has its own baseline and its own day row, both written on the same date as those of
    // device 7.
    EXPECT_EQ(2, second.Int("select count(*) from tbElecM where SID=8"));
}

// ---------------------------------------------------------------- text variables

TEST_F(ElecTest, VariablesByTheirKeys) {
    // All fields are zeroed first so that the variables not set below have known text, such as
    // 0.000KVar for .awggl.
    for (int i = 0; i < CSMElec::kFields; ++i) m.Set(i, 0);
    m.Set(CSMElec::Ygzdn, 123456);
    m.Set(CSMElec::Zyggl, -1500);
    m.Set(CSMElec::Cyggl, 7);
    m.Set(CSMElec::Zwggl, 2500);
    m.Set(CSMElec::Bszgl, 3000);
    m.Set(CSMElec::Zglys, 955);
    m.Set(CSMElec::Pl, 5000);
    m.Set(CSMElec::Ady, 2295);
    // -5 tenths has a whole part of 0, which carries no sign, so the minus must be written
    // separately to get -0.5V and not 0.5V.
    m.Set(CSMElec::Cdy, -5);
    m.Set(CSMElec::Adl, 123);
    // Energy, power and power factor are in thousandths, frequency in hundredths though printed
    // with three decimals. The second list must not match: names are case-sensitive, need the
    // leading dot and allow no trailing space.
    ExpectVarEval({{".ygzdn", "123.456KWH"},
                   {".zyggl", "-1.500KW"},
                   {".cyggl", "0.007KW"},
                   {".zwggl", "2.500KVar"},
                   {".awggl", "0.000KVar"},
                   {".bszgl", "3.000KVA"},
                   {".zglys", "0.955"},
                   {".cglys", "0.000"},
                   {".pl", "50.000Hz"},
                   {".Ady", "229.5V"},
                   {".Cdy", "-0.5V"},
                   {".Adl", "1.23A"},
                   {".Bdl", "0.00A"}},
                  {".ady", ".Pl", ".Ygzdn", "ygzdn", ".Adl ", ".iAdy", ""});
}

// ---------------------------------------------------------------- control

TEST_F(ElecTest, ControlCommandOfTheThreeMeterFamilies) {
    int arg = 0x1234;  // only the low byte is sent
    item.nOption = 0;
    // The expected reply to function 6 is an echo of the request, so both carry the same bytes;
    // 0x1234 is cut to 0x34.
    ser.Reply("01 06 00 0B 00 34 F9 DF");
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 128, &arg, 4));
    EXPECT_EQ("01 06 00 0B 00 34 F9 DF", HexOf(ser.LastWrite()));

    item.nOption = 2;
    arg = 5;
    ser.Reply("01 06 01 00 00 05 48 35");
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 128, &arg, 4));
    EXPECT_EQ("01 06 01 00 00 05 48 35", HexOf(ser.LastWrite()));

    // Register 1 read, V over its high byte, written back with function 16.
    item.nOption = 1;
    arg = 0x77;
    ser.writes.clear();
    ser.Reply("01 03 02 AB CD 06 E1").Reply("01 10 00 01 00 01 50 09");
    // The register holds 0xABCD. Its high byte is replaced by 0x77 and the low byte 0xCD must
    // survive, which is why the command reads before it writes 0x77CD.
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 128, &arg, 0));
    ASSERT_EQ(2u, ser.writes.size());
    EXPECT_EQ("01 03 00 01 00 01 D5 CA", HexOf(ser.writes[0]));
    EXPECT_EQ("01 10 00 01 00 01 02 77 CD 41 E4", HexOf(ser.writes[1]));
    EXPECT_EQ(0, ser.purges) << "the command does not purge";
}

TEST_F(ElecTest, ControlCommandFailures) {
    int arg = 0x34;
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 128, &arg, 4));
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 128, nullptr, 4));
    // A null argument fails even for command 5, so the pointer check comes before the command is
    // looked at; with a valid argument, other commands return 1.
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 5, nullptr, 4));
    const char* bad[] = {
        "",                         // silence
        "01 06 00 0B 00 34 F9 DE",  // bad CRC
        "02 06 00 0B 00 34 F9 DF",  // another unit (CRC made below)
        "01 86 02 C3 A1",           // exception
        "01",                       // one byte
    };
    for (size_t i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
        SCOPED_TRACE(bad[i]);
        Bytes b = Hex(bad[i]);
        // The CRC is recomputed over the first six bytes so that the foreign unit number is the
        // one thing wrong with the reply.
        if (i == 2) b = WithCrc(Bytes(b.begin(), b.begin() + 6));
        ser.Reply(b);
        EXPECT_EQ(0, m.DoFunc(&ser, 1, 128, &arg, 4));
        // Empties the channel so that bytes left over from one bad reply are not taken as the
        // answer in the next case.
        ser.Purge();
    }
    // The KINGWEB read fails: nothing is written.
    item.nOption = 1;
    ser.writes.clear();
    // The CRC is valid but the frame has six bytes where one register needs seven. Writing after
    // such a read would put an unknown low byte into the meter.
    ser.Reply(WithCrc(Hex("01 03 02 AB")));
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 128, &arg, 4));
    EXPECT_EQ(1u, ser.writes.size());
    ser.Purge();
    ser.shortWrites = 1;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 128, &arg, 4));
}

TEST_F(ElecTest, OtherCommandsAndOtherMetersSendNothing) {
    int arg = 1;
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 127, &arg, 4));
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 0, &arg, 4));
    // For these models command 128 counts as done without any traffic: the caller gets 1, and the
    // empty write list is what shows that nothing was sent.
    for (int option : {3, 10, 13, 36, 37}) {
        item.nOption = option;
        EXPECT_EQ(1, m.DoFunc(&ser, 1, 128, &arg, 4)) << option;
    }
    EXPECT_TRUE(ser.writes.empty());
}

TEST_F(ElecTest, TheShortCommandFormUsesTheDevicesChannelAndAddress) {
    int arg = 0x34;
    item.nAddr = 1;
    ser.Reply("01 06 00 0B 00 34 F9 DF");
    EXPECT_EQ(1, m.DoFunc(128, &arg, 4));
    EXPECT_EQ("01 06 00 0B 00 34 F9 DF", HexOf(ser.LastWrite()));
    // Without a channel in the item the short form returns 0, as the long form does when it is
    // given a null channel.
    item.pSer = nullptr;
    EXPECT_EQ(0, m.DoFunc(128, &arg, 4));
}

TEST_F(ElecTest, WriteRequestFrame) {
    const unsigned char data[2] = {0x77, 0xCD};
    // 11 bytes are seven of header (unit, function, register, count, byte count), two of data and
    // two of CRC. With 28 registers it would be 7 + 56 + 2 = 65. A null data pointer is accepted
    // when the count is 0.
    EXPECT_EQ(11, m.ModBusCmdN(1, 16, 1, 1, data));
    EXPECT_EQ(0, m.ModBusCmdN(1, 16, 1, 28, data)) << "beyond the request buffer";
    EXPECT_EQ(0, m.ModBusCmdN(1, 16, 1, 1, nullptr));
    EXPECT_EQ(9, m.ModBusCmdN(1, 16, 1, 0, nullptr));
}

// ---------------------------------------------------------------- Modbus TCP

std::vector<uint16_t> TcpRegs() {
    std::vector<uint16_t> regs(110, 0);
    // The block starts at register 100, so index 3 is register 103, the phase A voltage in tenths.
    regs[3] = 2300;
    return regs;
}

// The answer of the TCP meter to transaction `tid` (unit 1, registers 100-209).
Bytes TcpAnswer(unsigned tid, const std::vector<uint16_t>& regs) {
    Bytes rtu = ModbusReply(1, 3, regs);
    Bytes b;
    // The six-byte header holds the transaction id, protocol 0 and the length of what follows. For
    // 110 registers the RTU frame has 225 bytes, so the length is 223 and fits the low byte; a
    // test with more than 126 registers would need the high byte as well.
    for (unsigned v : {tid >> 8, tid & 0xFFu, 0u, 0u, 0u, static_cast<unsigned>(rtu.size() - 2)})
        b.push_back(static_cast<uint8_t>(v));
    for (size_t i = 0; i + 2 < rtu.size(); ++i) b.push_back(rtu[i]);  // the frame without its CRC
    return b;
}

// The transaction number of a Modbus TCP request.
unsigned TidOf(const Bytes& w) {
    return w.size() == 12 ? static_cast<unsigned>(w[0] << 8 | w[1]) : 0x10000u;
}

// One counter numbers the requests for the library's life: a module object
// of another manager, or of a manager made anew, goes on from where the
// last request left it, and the number wraps after 65535.
TEST_F(ElecTest, ModbusTcpTransactionsCountOnAcrossManagersAndWrap) {
    item.nOption = 13;
    // Where the counter stands: a request without an answer takes its number too.
    ASSERT_EQ(0, Poll({Bytes()}));
    unsigned next = (TidOf(ser.LastWrite()) + 1) & 0xFFFF;
    for (int manager = 0; manager < 2; ++manager) {
        SCOPED_TRACE(manager);
        ISMBase* sm = CSMManager::GetInstance()->GetSM(0x0101);
        ASSERT_NE(nullptr, sm);
        ASSERT_NE(static_cast<ISMBase*>(&m), sm);
        sm->DoItem(&item, 0);
        ser.Reply(TcpAnswer(next, TcpRegs()));
        ASSERT_EQ(1, sm->DataGet(&ser, item.nAddr, 0));
        EXPECT_EQ(next, TidOf(ser.LastWrite()));
        next = (next + 1) & 0xFFFF;
        CSMManager::FreeInstance();
    }
    m.DoItem(&item, 0);
    elec::SetNextTcpTransaction(65534);
    for (unsigned tid : {65534u, 65535u, 0u, 1u}) {
        SCOPED_TRACE(tid);
        ASSERT_EQ(1, Poll({TcpAnswer(tid, TcpRegs())}));
        EXPECT_EQ(tid, TidOf(ser.LastWrite()));
        EXPECT_EQ(2300, m.DataVal(19));
    }
}

TEST_F(ElecTest, ModbusTcpAnswersOfAnotherTransactionOrProtocolFail) {
    item.nOption = 13;
    ASSERT_EQ(0, Poll({Bytes()}));
    const unsigned first = (TidOf(ser.LastWrite()) + 1) & 0xFFFF;
    Bytes other = TcpAnswer((first + 7) & 0xFFFF, TcpRegs());
    EXPECT_EQ(0, Poll({other}));
    Bytes proto = TcpAnswer((first + 1) & 0xFFFF, TcpRegs());
    proto[3] = 1;
    EXPECT_EQ(0, Poll({proto}));
    Bytes longer = TcpAnswer((first + 2) & 0xFFFF, TcpRegs());
    longer[5] = static_cast<uint8_t>(longer[5] + 4);  // the length points beyond what came
    EXPECT_EQ(0, Poll({longer}));
    EXPECT_EQ(1, Poll({TcpAnswer((first + 3) & 0xFFFF, TcpRegs())}));
}

// A reply cut short for a model without a checksum does not show the
// registers of the previous answer as this one's.
TEST_F(ElecTest, AShortUncheckedReplyDoesNotExposeAnEarlierAnswer) {
    item.nOption = 11;  // ELECZQ: 96 registers, no checksum
    std::vector<uint16_t> regs(96, 0);
    // 0x4366 is the upper half of the 32-bit float 230.0, whose lower half is zero; the value is
    // stored in tenths as 2300.
    regs[23] = 0x4366;  // 230.0 V
    ASSERT_EQ(1, Poll({ModbusReply(1, 3, regs)}));
    EXPECT_EQ(2300, m.DataVal(19));
    regs[23] = 0x4300;  // 128.0 V: the register is not in the cut reply below
    Bytes cut = ModbusReply(1, 3, regs);
    // Keeps the three header bytes and registers 0 to 19, so register 23 is missing although the
    // byte count still announces 96 registers. With no checksum to fail, the length must reveal
    // the cut.
    cut.resize(3 + 2 * 20);
    EXPECT_EQ(0, Poll({cut}));
    EXPECT_EQ(2300, m.DataVal(19));
}

}  // namespace
