// The card access controller: its frames (CmdPack, ChkPack), commands with
// arguments, and the event log in the history database: each event once,
// however often it is polled, and trimmed to the newest 1000 once past 1500.
// The protocol's plain cases are transcripts (tests/transcripts/carda.txt).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ModuleTest.h"
#include "modules/access/SMCardA.h"
#include "proto/BufHelper.h"
#if __has_include("host/HostStore.h")
#include "host/HostStore.h"
#define QXSM_HAVE_HOST 1
#endif

using namespace bench;

namespace {

// A frame of controller `addr` for command `cmd` with `data` from byte 5,
// its sum and CR.
Bytes CardFrame(int addr, int cmd, const Bytes& data) {
    Bytes f(34, 0);
    f[0] = '~';
    f[1] = static_cast<uint8_t>(addr), f[2] = static_cast<uint8_t>(addr >> 8);
    f[3] = static_cast<uint8_t>(cmd), f[4] = static_cast<uint8_t>(cmd >> 8);
    for (size_t i = 0; i < data.size() && i < 26; ++i) f[5 + i] = data[i];
    unsigned sum = 0;
    for (int i = 1; i <= 30; ++i) sum += f[i];
    f[31] = static_cast<uint8_t>(sum), f[32] = static_cast<uint8_t>(sum >> 8);
    f[33] = '\r';
    return f;
}

struct Ev {
    int rec, card, door, st;
    int y, mo, d, h, mi, s;
};
// Card 712345 at door 2 on 2010-03-09 11:36:06, record 42.
// clang-format off
const Ev kDoorEvent = {.rec = 42, .card = 712345, .door = 2, .st = 1,
                       .y = 2010, .mo = 3, .d = 9, .h = 11, .mi = 36, .s = 6};
// clang-format on

// Card 1 at door 1 on 2026-02-01 08:00, record `rec` (its second from the
// record, so that a run of them differ): the events of the trim tests.
Ev TrimEvent(int rec) {
    return Ev{.rec = rec,
              .card = 1,
              .door = 1,
              .st = 0,
              .y = 2026,
              .mo = 2,
              .d = 1,
              .h = 8,
              .mi = 0,
              .s = rec % 60};
}

// The answer to the event poll for `e`.
Bytes EventFrame(int addr, const Ev& e) {
    Bytes d(26, 0);
    d[7] = static_cast<uint8_t>(e.rec), d[8] = static_cast<uint8_t>(e.rec >> 8);
    d[9] = static_cast<uint8_t>(e.rec >> 16);
    const int low = e.card % 100000;
    d[12] = static_cast<uint8_t>(low), d[13] = static_cast<uint8_t>(low >> 8);
    d[14] = static_cast<uint8_t>(e.card / 100000);
    d[15] = static_cast<uint8_t>(e.st);
    const int date = ((e.y - 2000) << 9) | (e.mo << 5) | e.d;
    const int time = (e.h << 11) | (e.mi << 5) | (e.s / 2);
    d[16] = static_cast<uint8_t>(date), d[17] = static_cast<uint8_t>(date >> 8);
    d[18] = static_cast<uint8_t>(time), d[19] = static_cast<uint8_t>(time >> 8);
    d[21] = static_cast<uint8_t>(e.door);
    return CardFrame(addr, 0x1081, d);
}

struct CardTest : ModuleTest<CSMCardA> {
    CardTest() : ModuleTest(7, 0x0D01, 1) {}
    // One poll answered with `e` and its store with history.
    void Event(const Ev& e, tagSMItem* dev = nullptr) {
        tagSMItem* it = dev ? dev : &item;
        m.DoItem(it, 0);
        ser.Reply(EventFrame(it->nAddr, e));
        ASSERT_EQ(1, m.DataGet(&ser, it->nAddr, 0));
        int alarms[1] = {0};
        ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, it->nSID, &second));
    }
    int Logged() { return second.Int("select count(*) from tbCardLog"); }
    QuietConsole quiet;
};

TEST(CardFrames, RequestsAndTheirArguments) {
    struct Probe : CSMCardA {
        Bytes Pack(int addr, int c, const void* data, int n) {
            EXPECT_EQ(34, CmdPack(addr, c, data, n));
            return Bytes(m_bufCmd, m_bufCmd + 34);
        }
    } p;
    const std::string zeros26 =
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    EXPECT_EQ("7E 01 00 81 10 " + zeros26 + " 92 00 0D", HexOf(p.Pack(1, 0x1081, nullptr, 0)));
    const int arg = 0x04030201;
    EXPECT_EQ(HexOf(CardFrame(0x0102, 0x109D, Hex("01 02 03 04"))),
              HexOf(p.Pack(0x0102, 0x109D, &arg, 4)));
    EXPECT_EQ(HexOf(CardFrame(1, 0x109D, Hex("01"))), HexOf(p.Pack(1, 0x109D, &arg, 0)))
        << "no length: the first byte alone";
    unsigned char many[40];
    for (int i = 0; i < 40; ++i) many[i] = static_cast<unsigned char>(0xA0 + i);
    EXPECT_EQ(HexOf(CardFrame(1, 0x10A0, Bytes(many, many + 26))),
              HexOf(p.Pack(1, 0x10A0, many, 40)))
        << "26 bytes at the most";

    // The sum decides; the count must be 34.
    const Bytes good = CardFrame(1, 0x1081, Hex("11 22 33"));
    EXPECT_EQ(1, CSMCardA::ChkPack(good.data(), 34));
    EXPECT_EQ(0, CSMCardA::ChkPack(good.data(), 33));
    EXPECT_EQ(0, CSMCardA::ChkPack(good.data(), 35));
    EXPECT_EQ(0, CSMCardA::ChkPack(nullptr, 34));
    Bytes bad = good;
    bad[31] ^= 0x01;
    EXPECT_EQ(0, CSMCardA::ChkPack(bad.data(), 34));
    Bytes otherEnds = good;
    otherEnds[0] = 'x', otherEnds[33] = '\n';
    EXPECT_EQ(1, CSMCardA::ChkPack(otherEnds.data(), 34)) << "lead and end are not looked at";
}

// An argument the frame cannot carry whole is refused before anything is
// sent; a command needs an open channel.
TEST_F(CardTest, CommandsAndTheirLimits) {
    unsigned char arg[27] = {1};
    for (int len : {27, -1}) {
        ser.writes.clear();
        EXPECT_EQ(0, m.DoFunc(&ser, 1, 0x1099, arg, len)) << len;
        EXPECT_TRUE(ser.writes.empty()) << len;
    }
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 0x1099, arg, 1));
    ser.Reply(CardFrame(1, 0x1099, Hex("00")));
    ser.shortWrites = 1;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 0x1099, arg, 26)) << "a short write";
    ser.Purge();
    ser.Reply(CardFrame(1, 0x1099, Hex("05")));
    waits.waits.clear();
    EXPECT_EQ(1, m.DoFunc(&ser, 1, 0x1099, arg, 26));
    EXPECT_EQ((std::vector<unsigned>{100}), waits.waits);
    EXPECT_EQ(5, m.DataVal(10)) << "the reply is the last frame";
    // The short form, through the device's channel and address.
    item.nAddr = 3;
    ser.Reply(CardFrame(3, 0x109D, Hex("00")));
    EXPECT_EQ(1, m.DoFunc(0x109D, arg, 1));
    EXPECT_EQ(3, ser.LastWrite()[1]);
}

// Each event once: a repeated poll, a restart that finds the latest event
// again, the same event read from a second module object.  Two events in
// the same two seconds (the time counts seconds by twos) are two events,
// and so are two controllers' events at the same time.
TEST_F(CardTest, EveryEventIsLoggedOnce) {
    Ev first = kDoorEvent;
    first.rec = 10;
    Event(first);
    EXPECT_EQ(1, Logged());
    Event(first);
    EXPECT_EQ(1, Logged()) << "the same record again";
    EXPECT_EQ(0, m.DataVal(17));

    {
        CSMCardA restarted;  // a new start remembers no record
        restarted.SetDb(&live, 0);
        restarted.DoItem(&item, 0);
        ser.Reply(EventFrame(1, first));
        ASSERT_EQ(1, restarted.DataGet(&ser, 1, 0));
        EXPECT_EQ(1, restarted.DataVal(17)) << "new to this start";
        int alarms[1] = {0};
        ASSERT_EQ(1, restarted.DataUpd(0, alarms, nullptr, 7, &second));
        EXPECT_EQ(1, Logged()) << "but logged already";
    }

    Ev next = first;
    next.rec = 11, next.card = 100, next.s = 7;  // 11:36:06 again
    Event(next);
    EXPECT_EQ(2, Logged());

    tagSMItem other = MakeItem(8, 0x0D01, 2, 0, &ser);
    live.AddDetail(8, 0x0D01);
    m.DoItem(&other, 0);
    ASSERT_EQ(1, m.ChkDb(&other));
    // One module serves every controller and remembers one record number:
    // a second controller's event of the same number is not new to it.
    Event(next, &other);
    EXPECT_EQ(2, Logged());
    next.rec = 12, next.card = 200;
    Event(next, &other);
    EXPECT_EQ(3, Logged());
    EXPECT_EQ((std::vector<Row>{{"7", "10", "712345", "2", "1", "2010-03-09 11:36:06"},
                                {"7", "11", "100", "2", "1", "2010-03-09 11:36:06"},
                                {"8", "12", "200", "2", "1", "2010-03-09 11:36:06"}}),
              second.Rows("select SID,Rec,Card,Door,St,LogDate from tbCardLog order by DID"));
    EXPECT_EQ((Row{"12", "200", "2", "1", "2010-03-09 11:36:06", "0"}),
              LiveRow("select Rec,Card,Door,St,LogDate,State from tbCardLog where SID=8"));
}

// Past 1500 rows a new event first trims the log to its newest 1000 rows
// (by DateUpd, the newest insert first among equal times); rows of a
// negative State stay.  At 1500 nothing is trimmed.
TEST_F(CardTest, TheLogIsTrimmedPast1500Rows) {
    auto fill = [&](int rows, bool sameTime) {
        second.Exec("delete from tbCardLog");
        for (int i = 0; i < rows; ++i) {
            const std::string when =
                sameTime ? "'2026-01-01 00:00:00'"
                         : "datetime('2026-01-01','+" + std::to_string(i) + " seconds')";
            const int state = i < 3 ? -1 : 0;
            second.Exec(("insert into tbCardLog(SID,DateUpd,State,Rec,LogDate) values(7," + when +
                         "," + std::to_string(state) + "," + std::to_string(i) +
                         ",'2000-01-01 00:00:00')")
                            .c_str());
        }
    };
    int rec = 5000;
    auto newEvent = [&] { Event(TrimEvent(++rec)); };
    fill(1501, false);
    second.Exec("update tbCardLog set State=0 where Rec=0");  // one of the oldest, but normal
    newEvent();
    EXPECT_EQ(1000 + 2 + 1, Logged()) << "the newest 1000, two negative rows and the event";
    EXPECT_EQ(2, second.Int("select count(*) from tbCardLog where State<0"));
    EXPECT_EQ(
        0, second.Int("select count(*) from tbCardLog where Rec between 0 and 500 and State>=0"));
    EXPECT_EQ(1000, second.Int("select count(*) from tbCardLog where Rec between 501 and 1500"));

    fill(1501, true);
    newEvent();
    EXPECT_EQ(1000 + 3 + 1, Logged());
    EXPECT_EQ(1000, second.Int("select count(*) from tbCardLog where Rec between 501 and 1500"))
        << "among equal times the newest rows stay";

    fill(1500, false);
    newEvent();
    EXPECT_EQ(1501, Logged()) << "not past 1500 before this event";
}

// The rows of a history log, as one statement: `rows` rows with record keys
// from `firstDid` (gaps of 1 to 3 when `sparse`), dates from a small set
// (ties) with some undated and some numeric ones, states 0, 1, 2, -1 and
// NULL, all drawn from `seed`.
std::string RandomLog(unsigned seed, int rows, int firstDid, bool sparse) {
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    std::string sql = "insert into tbCardLog(DID,SID,DateUpd,State,Rec,LogDate) values";
    int did = firstDid;
    for (int i = 0; i < rows; ++i) {
        const int d = pick(100);
        const std::string when = d < 5 ? "NULL"
                                 : d < 8
                                     ? std::to_string(20260100 + pick(5))
                                     : "'2026-01-01 00:" + std::to_string(10 + pick(40)) + ":00'";
        const int st = pick(100);
        const std::string state = st < 70   ? "0"
                                  : st < 82 ? "1"
                                  : st < 85 ? "2"
                                  : st < 95 ? "-1"
                                            : "NULL";
        sql += std::string(i ? "," : "") + "(" + std::to_string(did) + "," +
               std::to_string(1 + pick(3)) + "," + when + "," + state + "," + std::to_string(i) +
               ",'2000-01-01 00:00:00')";
        did += sparse ? 1 + pick(3) : 1;
    }
    return sql;
}

// The trim decides and deletes as the statements over the whole table did
// ("select count(*) from tbCardLog" above 1500, then "delete ... where
// State>=0 and (DID not in (the newest 1000))"), run on a copy of each of
// many drawn logs: sizes about the limits, dense and sparse record keys,
// equal, undated and numeric dates, states that stay.
TEST_F(CardTest, TheTrimKeepsWhatTheWholeTableStatementsKept) {
    const std::string create = second.Text("select sql from sqlite_master where name='tbCardLog'");
    int rec = 9000, cases = 0, trimmed = 0;
    for (int rows : {1500, 1501, 1502, 2600}) {
        for (unsigned seed = 1; seed <= 5; ++seed) {
            const bool sparse = seed % 2 == 0;
            SCOPED_TRACE(std::to_string(rows) + " rows, seed " + std::to_string(seed));
            const std::string fill = RandomLog(seed * 7919u + static_cast<unsigned>(rows), rows,
                                               1 + static_cast<int>(seed) * 11, sparse);
            TestDb old;
            ASSERT_EQ(0, old.Exec(create.c_str()));
            ASSERT_EQ(0, old.Exec(fill.c_str()));
            second.Exec("delete from tbCardLog");
            ASSERT_EQ(0, second.Exec(fill.c_str()));
            if (old.Int("select count(*) from tbCardLog") > 1500) {
                ASSERT_EQ(0, old.Exec("delete from tbCardLog where State>=0 and (DID not in(select "
                                      "DID from tbCardLog order by DateUpd desc,DID desc limit "
                                      "1000))"));
                ++trimmed;
            }
            Event(TrimEvent(++rec));
            // The drawn rows were logged in 2000 (a trimmed newest key may
            // be the event's).
            const char kept[] =
                "select DID from tbCardLog where LogDate='2000-01-01 00:00:00' order by DID";
            EXPECT_EQ(old.Rows(kept), second.Rows(kept));
            EXPECT_EQ(1,
                      second.Int("select count(*) from tbCardLog where Rec=" + std::to_string(rec)))
                << "the event logged";
            ++cases;
        }
    }
    EXPECT_EQ(20, cases);
    EXPECT_EQ(15, trimmed) << "the logs past 1500 rows";
}

// What SQLite does for a new event must not grow with the log.  Rows that
// the trim keeps (State -1) are what can make it long, and then every new
// event trims: a log of 2,000 and one of 20,000 rows, the newest 1,500 of
// State 0 (a first event trims 500 of them).  SQLite's virtual-machine
// steps and the pages it fetches on the history database, with the
// reference host's indexes, for an event that trims one row and for an
// event already logged (found again by a module that has just started; the
// log is trimmed first, one row again).  A count(*) is one step whatever
// it reads: the pages tell.
TEST_F(CardTest, AnEventsStoreCostDoesNotGrowWithTheLog) {
#ifndef QXSM_HAVE_HOST
    GTEST_SKIP() << "built without the reference host, whose indexes this measures";
#else
    ASSERT_EQ(0, qxhost::CreateHistoryIndexes(&second, "tbCardLog"));
    struct Cost {
        long steps = 0, pages = 0;
    };
    struct Steps {
        static int Count(void* n) {
            ++*static_cast<long*>(n);
            return 0;
        }
    };
    int rec = 20000;
    auto pages = [&] {
        int hit = 0, miss = 0, hi = 0;
        sqlite3_db_status(second.Handle(), SQLITE_DBSTATUS_CACHE_HIT, &hit, &hi, 1);
        sqlite3_db_status(second.Handle(), SQLITE_DBSTATUS_CACHE_MISS, &miss, &hi, 1);
        return static_cast<long>(hit) + miss;
    };
    auto event = [&](int r) {
        return Ev{.rec = r,
                  .card = 5,
                  .door = 1,
                  .st = 0,
                  .y = 2026,
                  .mo = 3,
                  .d = 1,
                  .h = 9,
                  .mi = 0,
                  .s = r % 60};
    };
    // The cost of polling `e` with module `with` and storing it.
    auto costOf = [&](CSMCardA* with, const Ev& e) {
        Cost c;
        with->DoItem(&item, 0);
        ser.Reply(EventFrame(1, e));
        EXPECT_EQ(1, with->DataGet(&ser, 1, 0));
        pages();
        sqlite3_progress_handler(second.Handle(), 1, &Steps::Count, &c.steps);
        int alarms[1] = {0};
        EXPECT_EQ(1, with->DataUpd(0, alarms, nullptr, item.nSID, &second));
        sqlite3_progress_handler(second.Handle(), 0, nullptr, nullptr);
        c.pages = pages();
        return c;
    };
    Cost cost[2][2];
    const int sizes[2] = {2000, 20000};
    for (int k = 0; k < 2; ++k) {
        const int kept = sizes[k] - 1500;
        second.Exec("delete from tbCardLog");
        ASSERT_EQ(0, second.Exec(("with recursive n(i) as (select 0 union all select i+1 from n "
                                  "where i<" +
                                  std::to_string(kept - 1) +
                                  ") insert into tbCardLog(SID,DateUpd,State,Rec,LogDate) select "
                                  "1+i%16,datetime('2020-01-01','+'||i||' minutes'),-1,i,"
                                  "datetime('2020-01-01','+'||i||' minutes') from n")
                                     .c_str()));
        ASSERT_EQ(0, second.Exec("with recursive n(i) as (select 0 union all select i+1 from n "
                                 "where i<1499) insert into tbCardLog(SID,DateUpd,State,Rec,"
                                 "LogDate) select 7,datetime('2025-01-01','+'||i||' minutes'),0,"
                                 "i,datetime('2025-01-01','+'||i||' minutes') from n"));
        Event(event(++rec));  // trims 500 rows
        cost[k][0] = costOf(&m, event(++rec));
        CSMCardA restarted;
        restarted.SetDb(&live, 0);
        cost[k][1] = costOf(&restarted, event(rec));
        EXPECT_EQ(sizes[k] - 500, Logged()) << "two events, 500 rows and two trimmed";
        EXPECT_EQ(1000, second.Int("select count(*) from tbCardLog where State=0"));
    }
    const char* what[] = {"an event that trims one row",
                          "an event already logged (trimming one row)"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_LE(cost[1][i].steps, cost[0][i].steps + cost[0][i].steps / 4)
            << what[i] << ": " << cost[0][i].steps << " steps at 2,000 rows, " << cost[1][i].steps
            << " at 20,000";
        EXPECT_LE(cost[1][i].pages, cost[0][i].pages + cost[0][i].pages / 4)
            << what[i] << ": " << cost[0][i].pages << " pages at 2,000 rows, " << cost[1][i].pages
            << " at 20,000";
    }
#endif
}

// A stored new event: the statements as the controller's storage writes
// them, and the brief of a forced alarm.
TEST(CardStorage, StatementsOfAStoredEvent) {
    QuietConsole quiet;
    TracedDb live, hist;
    CSMCardA m;
    ScriptedSer ser;
    tagSMItem item = MakeItem(7, 0x0D01, 1, 0, &ser);
    m.SetDb(&live, 0);
    m.RegDb(&live, 0);
    m.DoItem(&item, 0);
    ASSERT_EQ(1, m.ChkDb(&item));
    hist.Exec(live.Text("select sql from sqlite_master where name='tbCardLog'").c_str());
    live.written.clear();
    hist.written.clear();
    ser.Reply(EventFrame(1, kDoorEvent));
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    int alarms[1] = {1 << 16};
    ASSERT_EQ(1, m.DataUpd(1, alarms, nullptr, -1, &hist));
    const std::string now = "datetime(CURRENT_TIMESTAMP,'localtime')";
    EXPECT_EQ((std::vector<std::string>{
                  "update tbSubSysDetail set LastUpd=" + now + ",State=1 where sid=7 and type=3329",
                  "update tbCardLog set DateUpd=" + now +
                      ",State=1,SnapID=0,Rec=42,Card=712345,Door=2,St=1,"
                      "LogDate='2010-03-09 11:36:06' where sid=7",
                  "update tbSMBrief set LastUpd=" + now + ",St=1,Brief='有开门' where sid=7"}),
              live.written);
    EXPECT_EQ((std::vector<std::string>{
                  "insert into tbCardLog(SID,DateUpd,State,SnapID,Rec,Card,Door,St,LogDate) "
                  "values(7," +
                  now + ",1,0,42,712345,2,1,'2010-03-09 11:36:06')"}),
              hist.written);
    EXPECT_EQ((std::vector<Row>{{"3328", "0", "1", "CardId", "1", "卡号", "0", "1", "0", "0",
                                 "卡ID|允许卡ID范围 小值", "0", "卡ID|允许卡ID范围 大值", "0", ""},
                                {"3328", "0", "17", "CardFound", "1", "进出", "0", "1", "1", "0",
                                 "1有人进出", "0", "", "0", ""}}),
              live.Rows("select * from tbSMDef order by Fld"));
    EXPECT_EQ((Row{"3328", "3329", "CardA ISMBase基类", "485接口..."}),
              live.Rows("select Type,Kind,Name,Note from tbSMType").at(0));
}

}  // namespace
