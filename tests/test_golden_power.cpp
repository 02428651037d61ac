// Golden statements of the power distribution modules: every statement the
// power meter and the breaker monitor write in one life cycle
// (registration, table check, one poll stored with history and the day
// rows) and in the power meter's failed poll of a model that keeps its
// values, byte for byte as the devices' descriptions write them.  The
// expected texts are written out here from those descriptions; the
// statements are taken from SQLite's own trace of real databases.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"
#include "bench/Golden.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "core/Seams.h"

using namespace bench;

namespace {

// SQLite evaluates this expression itself, so the statement text carries these characters and no
// actual time. That is why the expected strings hold whenever the test runs.
const char kNow[] = "datetime(CURRENT_TIMESTAMP,'localtime')";

// Splits an expected statement at its time expression: Now("a=", ",b") gives
// "a=datetime(CURRENT_TIMESTAMP,'localtime'),b". The caller supplies the commas and brackets on
// both sides, because the comparison is on exact text.
std::string Now(const std::string& before, const std::string& after) {
    return before + kNow + after;
}

// One device run and everything it must leave behind. The entries are built by position with
// braces, so a new field in the middle shifts the meaning of every initializer in Cycles().
struct Cycle {
    const char* name;
    int type;
    int option;
    // Queued on the serial double in this order before the poll. It stays empty for the failed
    // poll, which is how that poll finds no answer.
    std::vector<Bytes> replies;
    bool fault;  // DataUpd without alarm words (the poll failed)
    // Bit n-1 stands for definition n of tbSMDef: 1 << 18 raises definition 19, 'Ady', whose label
    // 'A相电压' then ends the Brief text.
    int alarm0;
    // The two databases are compared separately: live holds registration and current state, second
    // holds the history and, for the meter, the day rows. Order within each list counts.
    Lines live, second;
    std::vector<std::pair<const char*, const char*>> vars;
};

// The columns from iYgzdn on repeat the value names with an i in front. None of the statements
// expected here writes them, so they stay NULL in these rows.
const char kCreateElec[] =
    "create table tbElec(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Ygzdn INTEGER,Zyggl INTEGER,Ayggl "
    "INTEGER,Byggl INTEGER,Cyggl INTEGER,Zwggl INTEGER,Awggl INTEGER,Bwggl INTEGER,Cwggl "
    "INTEGER,Zszgl INTEGER,Aszgl INTEGER,Bszgl INTEGER,Cszgl INTEGER,Zglys INTEGER,Aglys "
    "INTEGER,Bglys INTEGER,Cglys INTEGER,Pl INTEGER,Ady INTEGER,Bdy INTEGER,Cdy INTEGER,Adl "
    "INTEGER,Bdl INTEGER,Cdl INTEGER,iYgzdn INTEGER,iZyggl INTEGER,iAyggl INTEGER,iByggl "
    "INTEGER,iCyggl INTEGER,iZwggl INTEGER,iAwggl INTEGER,iBwggl INTEGER,iCwggl INTEGER,iZszgl "
    "INTEGER,iAszgl INTEGER,iBszgl INTEGER,iCszgl INTEGER,iZglys INTEGER,iAglys INTEGER,iBglys "
    "INTEGER,iCglys INTEGER,iPl INTEGER,iAdy INTEGER,iBdy INTEGER,iCdy INTEGER,iAdl INTEGER,iBdl "
    "INTEGER,iCdl INTEGER)";
// Val is keyed by SID and Day. Day 0 is the row that takes the latest reading, and a second row
// carries the date's own key.
const char kCreateElecM[] =
    "create table tbElecM(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,DateUpd "
    "DATETIME,Day INTEGER,Val INTEGER)";
const char kCreateOnoff[] =
    "create table tbOnoff(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,sd1 INTEGER,sd2 INTEGER,sd3 "
    "INTEGER,sd4 INTEGER,sd5 INTEGER,sd6 INTEGER)";

// Definitions are filed under 256 (0x0100), while the device row carries its full type 257
// (0x0101). State starts at -1 and is replaced by the first update, so -1 marks a device not yet
// polled.
Lines ElecRegistration() {
    return {
        "insert into tbSMType values(256,256,'电力检测 QX-ELEC','485接口...')",
        "insert into tbSMDef "
        "values(256,0,19,'Ady',1,'A相电压',0,10,7,100,'A相电压低于Vmin告警',3900,'A相电压高于Vmax告"
        "警',0,NULL)",
        "insert into tbSMDef "
        "values(256,0,20,'Bdy',1,'B相电压',0,10,7,100,'B相电压低于Vmin告警',3900,'B相电压高于Vmax告"
        "警',0,NULL)",
        "insert into tbSMDef "
        "values(256,0,21,'Cdy',1,'C相电压',0,10,7,100,'C相电压低于Vmin告警',3900,'C相电压高于Vmax告"
        "警',0,NULL)",
        "insert into tbSMDef "
        "values(256,0,22,'Adl',1,'A相电流',0,100,7,100,'A相电流低于Vmin告警',25000,'A相电流高于Vmax"
        "告警',0,NULL)",
        "insert into tbSMDef "
        "values(256,0,23,'Bdl',1,'B相电流',0,100,7,100,'B相电流低于Vmin告警',25000,'B相电流高于Vmax"
        "告警',0,NULL)",
        "insert into tbSMDef "
        "values(256,0,24,'Cdl',1,'C相电流',0,100,7,100,'C相电流低于Vmin告警',25000,'C相电流高于Vmax"
        "告警',0,NULL)",
        kCreateElec,
        Now("insert into tbElec(SID,Type,Port,Addr,DateUpd,State) values(7,257,0,1,", ",-1)"),
        Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")"),
    };
}

// The default meter: PT 1000, CT 100 (G = 100000), energy 12345.
std::vector<Bytes> HcReplies() {
    // The registers left at zero are sent as well, because each reply has to have its full length;
    // only positions 2 and 3 carry the ratios.
    std::vector<uint16_t> a(20, 0), c(15, 0);
    a[2] = 1000;
    a[3] = 100;
    // Position decides the column. 2300, 2310 and 2295 are the voltages and 150, 123 and 7 the
    // currents, stored unchanged. The total 100 becomes Zyggl=3000 (times 30), while the phase
    // values 100, 110 and 90 become 1000, 1100 and 900 (times 10). 9500 is stored as Zglys=950.
    const uint16_t m[15] = {2300, 2310, 2295, 150, 123, 7,   100, 20,
                            110,  9500, 5000, 0,   100, 110, 90};
    for (int i = 0; i < 15; ++i) c[static_cast<size_t>(i)] = m[i];
    // The order must follow the order in which the module asks: ratios, energy, then measurements.
    // With G the energy gives 12345 * 100000 / 12000 = 102875, the expected Ygzdn.
    return {ModbusReply(1, 3, a), ModbusReply(1, 3, {0, 12345}), ModbusReply(1, 3, c)};
}

const char kElecValues[] =
    "Ygzdn=102875,Zyggl=3000,Ayggl=1000,Byggl=1100,Cyggl=900,Zwggl=600,Awggl=0,Bwggl=0,Cwggl=0,"
    "Zszgl=3300,Aszgl=0,Bszgl=0,Cszgl=0,Zglys=950,Aglys=0,Bglys=0,Cglys=0,Pl=5000,Ady=2300,"
    "Bdy=2310,Cdy=2295,Adl=150,Bdl=123,Cdl=7";
// Type, Port and Addr are absent, so history rows leave them NULL. The two values after the time
// are State and SnapID.
const char kElecHistory[] =
    "insert into "
    "tbElec(SID,DateUpd,State,SnapID,Ygzdn,Zyggl,Ayggl,Byggl,Cyggl,Zwggl,Awggl,Bwggl,Cwggl,Zszgl,"
    "Aszgl,Bszgl,Cszgl,Zglys,Aglys,Bglys,Cglys,Pl,Ady,Bdy,Cdy,Adl,Bdl,Cdl) values(7,";
const char kElecHistoryValues[] =
    ",0,0,102875,3000,1000,1100,900,600,0,0,0,3300,0,0,0,950,0,0,0,5000,2300,2310,2295,150,123,"
    "7)";

std::vector<Cycle> Cycles() {
    std::vector<Cycle> v;
    Lines live = ElecRegistration();
    live.push_back(Now("update tbSubSysDetail set LastUpd=", ",State=0 where sid=7 and type=257"));
    // The std::string is needed because two character arrays cannot be joined with +.
    live.push_back(Now("update tbElec set DateUpd=",
                       std::string(",State=0,SnapID=0,") + kElecValues + " where sid=7"));
    live.push_back(Now("update tbSMBrief set LastUpd=",
                       ",Brief='电压: 230.0V ,电流:1.50A,B相: 231.0V 1.23A,C相: 229.5V "
                       "0.07A告警:A相电压' where sid=7"));
    // The second database gets its day rows before the history row. On this first poll the Day 0
    // row is inserted with the reading 102875 and the dated row with 0, then Day 0 is updated to
    // the same reading. The list copies live, so reusing that variable below does not disturb this
    // entry.
    v.push_back({"power meter, the default model",
                 0x0101,
                 0,
                 HcReplies(),
                 false,
                 1 << 18,
                 live,
                 {kCreateElec, kCreateElecM,
                  Now("insert into tbElecM(SID,Type,DateUpd,Day,Val) values(7,257,", ",0,102875)"),
                  Now("insert into tbElecM(SID,Type,DateUpd,Day,Val) values(7,257,", ",1250360,0)"),
                  "update tbElecM set Val=102875 where SID=7 and Day=0",
                  Now(kElecHistory, kElecHistoryValues)},
                 {{".Ady", "230.0V"},
                  {".Cdl", "0.07A"},
                  {".ygzdn", "102.875KWH"},
                  {".zyggl", "3.000KW"},
                  {".zwggl", "0.600KVar"},
                  {".zszgl", "3.300KVA"},
                  {".zglys", "0.950"},
                  {".pl", "50.000Hz"}}});

    // A failed poll of a model that keeps its values: time and state only.
    live = ElecRegistration();
    // State=2 marks the failed poll. The tbElec update names no value column, which leaves the
    // stored readings alone, and the Brief text is likewise untouched. The history still gets a
    // row, with State 2 and zeros.
    live.push_back(Now("update tbSubSysDetail set LastUpd=", ",State=2 where sid=7 and type=257"));
    live.push_back(Now("update tbElec set DateUpd=", ",State=2,SnapID=0 where sid=7"));
    live.push_back(Now("update tbSMBrief set LastUpd=", " where sid=7"));
    v.push_back({"power meter keeping its values on a fault",
                 0x0101,
                 11,
                 {},
                 true,
                 0,
                 live,
                 {kCreateElec, kCreateElecM,
                  Now(kElecHistory, ",2,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0)")},
                 {{".Ady", "0.0V"}}});

    // The six data bytes 00 01 00 00 00 01 line up with sd1 to sd6, giving sd2=1 and sd6=1. A 1
    // reads as '断开'; a 0 reads '正常' in Brief but '闭合' through .sd1. The trimming delete comes
    // before the history insert and removes State=1 rows that are not among the 1000 newest rows
    // of any state.
    v.push_back(
        {"breaker monitor",
         0x0201,
         0,
         {Hex("01 04 06 00 01 00 00 00 01 9C 93")},
         false,
         0,
         {"insert into tbSMType values(512,2048,'QX-PD220-6 QX-PD220-6','485接口...')",
          "insert into tbSMDef values(512,0,1,'sd1',1,'断开标志',0,1,1,0,'0正常',0,'',0,NULL)",
          "insert into tbSMDef values(512,0,2,'sd2',1,'断开标志',0,1,1,0,'0正常',0,'',0,NULL)",
          "insert into tbSMDef values(512,0,3,'sd3',1,'断开标志',0,1,1,0,'0正常',0,'',0,NULL)",
          "insert into tbSMDef values(512,0,4,'sd4',1,'断开标志',0,1,1,0,'0正常',0,'',0,NULL)",
          "insert into tbSMDef values(512,0,5,'sd5',1,'断开标志',0,1,1,0,'0正常',0,'',0,NULL)",
          "insert into tbSMDef values(512,0,6,'sd6',1,'断开标志',0,1,1,0,'0正常',0,'',0,NULL)",
          kCreateOnoff,
          Now("insert into tbOnoff(SID,Type,Port,Addr,DateUpd,State) values(7,513,0,1,", ",-1)"),
          Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")"),
          Now("update tbSubSysDetail set LastUpd=", ",State=0 where sid=7 and type=513"),
          Now("update tbOnoff set DateUpd=",
              ",State=0,SnapID=0,sd1=0,sd2=1,sd3=0,sd4=0,sd5=0,sd6=1 where sid=7"),
          Now("update tbSMBrief set LastUpd=",
              ",Brief='正常,断开,正常,正常,正常,断开' where sid=7")},
         {kCreateOnoff,
          "delete from tbOnoff where State=1 and (DID not in(select DID from tbOnoff order by "
          "DateUpd desc limit 1000))",
          Now("insert into tbOnoff(SID,DateUpd,State,SnapID,sd1,sd2,sd3,sd4,sd5,sd6) values(7,",
              ",0,0,0,1,0,0,0,1)")},
         {{".sd1", "闭合"}, {".sd2", "断开"}}});
    return v;
}

TEST(GoldenPower, EveryStatementAndTextOfOneLifeCycle) {
    WaitRecorder waits;
    // The dated tbElecM row takes its key from this clock, so changing the date means changing
    // that expected insert too. SQLite's own time expression is not affected.
    FixedClock clock(2024, 3, 1, 9, 30, 0);  // day key 1250360
    for (const Cycle& g : Cycles()) {
        // Names the cycle in a failure message. The ASSERT checks below leave the whole test, so
        // cycles after a failing one do not run.
        SCOPED_TRACE(g.name);
        GoldenRig rig(g.type, 1, g.option);
        ASSERT_TRUE(rig.Ready());
        for (const Bytes& r : g.replies) rig.ser.Reply(r);
        // DataGet reports 0 for the failed poll, yet DataUpd must still run and return 1, since
        // recording the fault is its job.
        ASSERT_EQ(g.fault ? 0 : 1, rig.module->DataGet(&rig.ser, 1, 0));
        int alarms[1] = {g.alarm0};
        // The null snapshot pointer is what gives SnapID=0 in these rows. 7 is the SID found in
        // every where clause.
        ASSERT_EQ(1, rig.module->DataUpd(0, g.fault ? nullptr : alarms, nullptr, 7, &rig.second));
        rig.Expect(g.live, g.second, g.vars);
    }
}

}  // namespace
