// The reference host's store: a transaction per device's store on the live
// database, the history gathered for a commit period with a savepoint per
// device, each commit synced; what a power cut and another program's lock
// leave.  Real SQLite files throughout.
#if __has_include("host/HostStore.h")

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/HostE2e.h"
#include "bench/PowerCut.h"
#include "bench/SyncCount.h"
#include "host/HostStore.h"
#include "hostkit/HostSchema.h"
#include "hostkit/SqliteDb.h"
#include "modules/power/SMElec.h"
#include "modules/power/SMOnOff.h"

using namespace qxhost;

namespace {

// The unit's two databases in a folder, opened as the host opens them, with
// a table of one row per store.
struct StoreDbs {
    bench::TempDir dir;
    CSqliteDb live, hist;
    StoreDbs() {
        std::string why;
        EXPECT_TRUE(OpenUnitDb(&live, dir.File("live.db"), 50, &why)) << why;
        EXPECT_TRUE(OpenUnitDb(&hist, dir.File("hist.db"), 50, &why)) << why;
        EXPECT_EQ(hist.Exec("pragma synchronous=FULL"), 0);
        EXPECT_EQ(live.Exec("create table tbNow(SID INTEGER PRIMARY KEY,V INTEGER)"), 0);
        EXPECT_EQ(hist.Exec("create table tbRows(SID INTEGER,V INTEGER)"), 0);
    }
    // Another program's look at a database.
    std::string Text(const char* file, const std::string& sql) {
        CSqliteDb other;
        EXPECT_EQ(other.Open(dir.File(file).c_str()), 1);
        return other.QueryText(sql.c_str());
    }
    int Count(const char* file, const std::string& sql) { return atoi(Text(file, sql).c_str()); }
};

// One device's store at `now`: its current row and its history row; a
// device that `fails` runs a statement that does not.
bool Store(UnitStore& store, StoreDbs& d, double now, int sid, int v, bool fails = false) {
    std::string cause;
    bool lockOnly = false;
    if (!store.Begin(now, &cause, &lockOnly)) return false;
    d.live.Exec(("insert or replace into tbNow values(" + std::to_string(sid) + "," +
                 std::to_string(v) + ")")
                    .c_str());
    d.hist.Exec(("insert into tbRows values(" + std::to_string(sid) + "," + std::to_string(v) + ")")
                    .c_str());
    if (fails) d.hist.Exec("insert into tbNowhere values(1)");
    return store.Finish(&cause, &lockOnly);
}

TEST(UnitStore, AStoreThatFailsIsRolledBackAloneInBothDatabases) {
    StoreDbs d;
    {
        UnitStore store(&d.live, &d.hist, 60);
        EXPECT_TRUE(Store(store, d, 0, 1, 10));
        EXPECT_FALSE(Store(store, d, 0, 2, 20, true));
        EXPECT_TRUE(Store(store, d, 0, 3, 30));
        std::string cause;
        bool lockOnly = true;
        ASSERT_TRUE(store.Begin(0, &cause));
        d.live.Exec("insert or replace into tbNow values(4,40)");
        d.hist.Exec("insert into tbNowhere values(1)");
        EXPECT_FALSE(store.Finish(&cause, &lockOnly));
        EXPECT_EQ(cause, "SQL logic error: " + d.dir.File("hist.db"));
        EXPECT_FALSE(lockOnly);
    }
    EXPECT_EQ(d.Text("live.db", "select group_concat(SID||':'||V) from tbNow"), "1:10,3:30");
    EXPECT_EQ(d.Text("hist.db", "select group_concat(SID||':'||V) from tbRows"), "1:10,3:30");
}

// Readers see the history when its period is over, and only then is it
// synced; the live rows are there after every store.  Period 0: every
// store is committed and synced.
TEST(UnitStore, TheHistoryIsCommittedAndSyncedOncePerPeriod) {
    bench::SyncCount syncs;
    StoreDbs d;
    {
        UnitStore store(&d.live, &d.hist, 30);
        syncs.Reset();
        for (int k = 0; k < 7; ++k) {
            ASSERT_TRUE(Store(store, d, 10.0 * k, 1, k));
            EXPECT_EQ(d.Count("live.db", "select V from tbNow where SID=1"), k);
            // Stores at 0, 10, 20 are committed by the one at 30, the next
            // three by the one at 60.
            EXPECT_EQ(d.Count("hist.db", "select count(*) from tbRows"), k < 3   ? 0
                                                                         : k < 6 ? 3
                                                                                 : 6)
                << "after the store at " << 10 * k;
            EXPECT_EQ(syncs.Of("/hist.db") > 0, k == 3 || k == 6) << "at " << 10 * k;
            syncs.Reset();
        }
        std::string cause;
        EXPECT_TRUE(store.Idle(85, &cause));
        EXPECT_TRUE(store.Gathering()) << "the store at 60 is not 30 s old at 85";
        EXPECT_TRUE(store.Idle(90, &cause));
        EXPECT_FALSE(store.Gathering()) << "nor to be older than the period at the next store";
        EXPECT_EQ(d.Count("hist.db", "select count(*) from tbRows"), 7);
    }
    StoreDbs e;
    UnitStore each(&e.live, &e.hist, 0);
    for (int k = 0; k < 3; ++k) {
        syncs.Reset();
        ASSERT_TRUE(Store(each, e, 0, 1, k));
        EXPECT_EQ(e.Count("hist.db", "select count(*) from tbRows"), k + 1);
        EXPECT_GE(syncs.Of("/hist.db"), 1);
        EXPECT_EQ(syncs.Of("/live.db"), 0) << "the live rows cost no sync";
    }
}

// Another program holds the history's write lock when the period's
// transaction begins: the store is skipped as a lock, and nothing stays
// begun (the live database is free for others).
TEST(UnitStore, AHistoryLockedByAnotherProgramSkipsTheStoreAsALock) {
    StoreDbs d;
    UnitStore store(&d.live, &d.hist, 60);
    CSqliteDb other;
    ASSERT_EQ(other.Open(d.dir.File("hist.db").c_str()), 1);
    ASSERT_EQ(other.Exec("begin immediate"), 0);
    std::string cause;
    bool lockOnly = false;
    EXPECT_FALSE(store.Begin(0, &cause, &lockOnly));
    EXPECT_TRUE(lockOnly);
    EXPECT_EQ(cause, "database is locked: " + d.dir.File("hist.db"));
    CSqliteDb liveOther;
    ASSERT_EQ(liveOther.Open(d.dir.File("live.db").c_str()), 1);
    EXPECT_EQ(liveOther.Exec("begin immediate"), 0) << "the live database was left begun";
    liveOther.Exec("rollback");
    other.Exec("rollback");
    EXPECT_TRUE(Store(store, d, 1, 1, 10));
}

// The breaker monitor's thinning and alarm trim and the meter's day rows
// read the history they write: gathered in a period or committed store by
// store, they write the same rows.
TEST(UnitStore, TheModulesOwnHistoryQueriesGiveTheSameRows) {
    bench::QuietConsole quiet;
    std::vector<std::string> rows[2];
    for (double period : {0.0, 60.0}) {
        SCOPED_TRACE(period);
        StoreDbs d;
        ASSERT_EQ(0, CreateHostTables(&d.live));
        CSMOnOff onoff;
        CSMElec elec;
        tagSMItem breakers = bench::MakeItem(7, 0x0200, 1), meter = bench::MakeItem(8, 0x0100, 2);
        for (ISMBase* m : {static_cast<ISMBase*>(&onoff), static_cast<ISMBase*>(&elec)}) {
            m->SetDb(&d.live, 0);
            m->SetDb(&d.hist, 1);
        }
        onoff.DoItem(&breakers, 0);
        ASSERT_EQ(1, onoff.ChkDb(&breakers));
        elec.DoItem(&meter, 1);
        ASSERT_EQ(1, elec.ChkDb(&meter));
        ASSERT_EQ(0, CreateHistoryIndexes(&d.hist, "tbOnoff"));
        // An hour-old normal row of the breakers, and 1002 alarm rows older
        // still: the trim has rows to take.
        ASSERT_EQ(0, d.hist.Exec("insert into tbOnoff(SID,DateUpd,State) values(7,"
                                 "datetime('now','localtime','-61 minutes'),0)"));
        ASSERT_EQ(0, d.hist.Exec("with recursive n(i) as (select 0 union all select i+1 from n "
                                 "where i<1001) insert into tbOnoff(SID,DateUpd,State) select 7,"
                                 "datetime('now','localtime','-'||(120+i)||' minutes'),1 from n"));
        UnitStore store(&d.live, &d.hist, period);
        int alarm[1] = {0};
        for (int k = 0; k < 8; ++k) {
            bench::FixedClock day(2024, 3, 1 + k / 3, 10, 0, 0);  // the meter's days move
            for (ISMBase* m : {static_cast<ISMBase*>(&onoff), static_cast<ISMBase*>(&elec)}) {
                tagSMItem* item = m == &onoff ? &breakers : &meter;
                m->DoItem(item, 0);
                std::string cause;
                bool lockOnly;
                ASSERT_TRUE(store.Begin(10.0 * k, &cause, &lockOnly)) << cause;
                // The breakers in alarm at the 4th and 5th poll (forced).
                m->DataUpd(m == &onoff && (k == 3 || k == 4) ? 1 : 0, alarm, nullptr, item->nSID,
                           &d.hist);
                ASSERT_TRUE(store.Finish(&cause, &lockOnly)) << cause;
            }
        }
        std::string cause;
        ASSERT_TRUE(store.Flush(&cause)) << cause;
        for (const char* sql :
             {"select count(*)||' '||sum(State) from tbOnoff",
              "select group_concat(State) from (select State from tbOnoff order by DID desc "
              "limit 8)",
              "select group_concat(SID||':'||Day||':'||Val) from tbElecM",
              "select count(*) from tbElec"})
            rows[period > 0].push_back(d.Text("hist.db", sql));
    }
    // 1006 rows trimmed to the newest 1000; the normal row of the first poll
    // (the newest was an hour old), the two alarm rows; a baseline and a
    // row for each of the three days.
    const std::vector<std::string> expected = {"1000 998", "1,1,0,1,1,1,1,1",
                                               "8:0:0,8:1250360:0,8:1250361:0,8:1250362:0", "8"};
    EXPECT_EQ(rows[0], expected);
    EXPECT_EQ(rows[1], expected);
}

// ---------------------------------------------------------------- the host

class HostStore : public e2e::E2eHost {
protected:
    // Cycle `c` of two sensors, the host's clock 10 s on, the sensors'
    // temperatures 30.0 + c and 40.0 + c degrees.
    bool CycleAt(int c, e2e::HandClock& clock) {
        clock.now += 10;
        Sim("set th1 hr:1 " + std::to_string(300 + c));
        Sim("set th2 hr:1 " + std::to_string(400 + c));
        CycleSummary s;
        std::string err;
        return m_unit->PollCycle(c, 0, &s, &err) && s.notStored == 0;
    }
    std::string TwoSensors() {
        return e2e::UnitHead("commit=30\n") + e2e::Dev("th1", 1, 0x0500, 1) +
               e2e::Dev("th2", 2, 0x0500, 2);
    }
    // What another program finds (no flush of the unit's history first).
    std::string Found(const char* file, const std::string& sql) {
        CSqliteDb db;
        EXPECT_EQ(db.Open((m_dir + "/" + file).c_str()), 1);
        return db.QueryText(sql.c_str());
    }
};

// The power goes at points spread over three cycles (the live stores, the
// history's commit of a period, the stores after it).  What the flash kept
// is whole: both databases pass the integrity check; the history holds the
// same whole cycles for both sensors, in order, and lacks at most the
// commit period's (30 s: three cycles); each live row agrees with its
// brief.
TEST_F(HostStore, APowerCutLosesAtMostTheCommitPeriodAndNoStoreIsHalfWritten) {
    std::vector<long> cycleStart;
    {
        bench::PowerCut probe;
        e2e::HandClock clock;
        ASSERT_TRUE(Start(TwoSensors()));
        for (int c = 1; c <= 6; ++c) {
            cycleStart.push_back(probe.Writes());
            ASSERT_TRUE(CycleAt(c, clock));
        }
        m_unit.reset();
    }
    const long first = cycleStart[2], span = cycleStart[5] - cycleStart[2];
    ASSERT_GT(span, 8);
    for (int point = 0; point < 7; ++point) {
        const long at = first + 1 + span * point / 6;
        SCOPED_TRACE("the power goes at write " + std::to_string(at));
        SetUp();
        auto cut = std::make_unique<bench::PowerCut>();
        e2e::HandClock clock;
        ASSERT_TRUE(Start(TwoSensors()));
        int done = 0;
        for (int c = 1; c <= 8 && !cut->IsCut(); ++c) {
            if (c == 3) cut->CutAtWrite(at - cut->Writes());
            if (CycleAt(c, clock) && !cut->IsCut()) done = c;
        }
        ASSERT_TRUE(cut->IsCut());
        m_unit.reset();  // the connections close; nothing more reaches the disk
        std::string err;
        ASSERT_TRUE(cut->Restore(&err)) << err;
        cut.reset();
        for (const char* db : {"live.db", "second.db"})
            EXPECT_EQ(Found(db, "pragma integrity_check"), "ok") << db;
        const std::string one = Found("second.db",
                                      "select group_concat(Tem-300) from (select Tem from tbEnvir "
                                      "where SID=1 order by DID)"),
                          two = Found("second.db",
                                      "select group_concat(Tem-400) from (select Tem from tbEnvir "
                                      "where SID=2 order by DID)");
        EXPECT_EQ(one, two) << "whole cycles";
        const int kept =
            atoi(Found("second.db", "select count(*) from tbEnvir where SID=1").c_str());
        std::string whole;
        for (int c = 1; c <= kept; ++c) whole += (c > 1 ? "," : "") + std::to_string(c);
        EXPECT_EQ(one, whole) << "in order, none twice";
        EXPECT_GE(kept, done - 3) << done << " cycles polled before the cut";
        EXPECT_LE(kept, done);
        for (int sid : {1, 2}) {
            const std::string
                row = Found("live.db",
                            "select printf('%.1f',Tem/10.0)||' '||State||' '||b.St||' '||d.State "
                            "from tbEnvir e join tbSMBrief b using(SID) join tbSubSysDetail d "
                            "using(SID) where SID=" +
                                std::to_string(sid)),
                brief = Found("live.db",
                              "select Brief from tbSMBrief where SID=" + std::to_string(sid));
            if (brief.empty()) continue;  // not polled yet, as far as the flash knows
            const std::string tem = row.substr(0, row.find(' '));
            EXPECT_NE(brief.find(":" + tem + " "), std::string::npos) << row << " / " << brief;
            EXPECT_EQ(row.substr(row.find(' ')), " 0 0 0") << row;
        }
    }
}

// Another program holds the history's write lock when the next period's
// transaction begins: the stores of that cycle are skipped, said once, the
// unit goes on, and the history misses that cycle alone.
TEST_F(HostStore, AHistoryLockedAtItsNextPeriodSkipsTheCycleAndIsSaidOnce) {
    e2e::HandClock clock;
    ASSERT_TRUE(Start(TwoSensors()));
    for (int c = 1; c <= 3; ++c) ASSERT_TRUE(CycleAt(c, clock));
    EXPECT_EQ(Found("second.db", "select count(*) from tbEnvir"), "0") << "gathered, not committed";
    ASSERT_TRUE(m_unit->FlushHistory());
    CSqliteDb other;
    ASSERT_EQ(other.Open((m_dir + "/second.db").c_str()), 1);
    ASSERT_EQ(other.Exec("begin immediate"), 0);
    EXPECT_FALSE(CycleAt(4, clock));
    const std::string said = m_err.Text(), cause = "database is locked: " + m_dir + "/second.db";
    EXPECT_NE(said.find(cause), std::string::npos) << said;
    EXPECT_EQ(said.find(cause), said.rfind(cause)) << "said once: " << said;
    for (const auto& d : m_unit->Devices()) EXPECT_TRUE(d->last.lockOnly) << d->conf.name;
    EXPECT_EQ(Found("live.db", "select Tem from tbEnvir where SID=1"), "303")
        << "the live rows of a skipped store stay as they were";
    other.Exec("rollback");
    ASSERT_TRUE(CycleAt(5, clock));
    ASSERT_TRUE(m_unit->FlushHistory());
    EXPECT_EQ(Found("second.db", "select group_concat(Tem-300) from tbEnvir where SID=1"),
              "1,2,3,5");
    EXPECT_EQ(Found("live.db", "select Tem from tbEnvir where SID=1"), "305");
}

}  // namespace

#endif
