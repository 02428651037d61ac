// Golden statements of the UPS modules: every statement each writes in one
// life cycle (registration, table check, one poll stored with history) and
// the texts it gives, byte for byte as the UPSs' descriptions write them.
// The expected texts are written out here from those descriptions, never
// captured from the library; the statements are taken from SQLite's own
// trace of real databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"
#include "bench/Golden.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "core/Seams.h"
#include "modules/ups/SMUpsBase.h"

using namespace bench;

namespace {

// Kept as text for SQLite to evaluate, so no expected statement depends on the moment of the run.
const std::string kNow = "datetime(CURRENT_TIMESTAMP,'localtime')";

// `text` with every "{T}" replaced by the type code and every "{NOW}" by
// the time expression.
std::string Sub(std::string text, int type) {
    // Each pass searches again from the start, so the loop ends only because the inserted text
    // never contains the placeholder. 3 is the length of "{T}"; with type 768, "values({T},0,1"
    // becomes "values(768,0,1".
    for (size_t at; (at = text.find("{T}")) != std::string::npos;)
        text.replace(at, 3, std::to_string(type));
    // 5 is the length of "{NOW}". Statements that hold no {T} are passed with type 0, which then
    // goes unused.
    for (size_t at; (at = text.find("{NOW}")) != std::string::npos;) text.replace(at, 5, kNow);
    return text;
}
// Keeps the order of the lines, since the result is compared with the trace as a sequence.
Lines Sub(const Lines& lines, int type) {
    Lines out;
    for (const std::string& l : lines) out.push_back(Sub(l, type));
    return out;
}
// Lets the expected lists be joined in the order the module writes them. The left side is taken by
// value, so a constant such as kQ1Defs is never altered by being extended.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The sixteen definitions of the Q1-style UPS.
const Lines kQ1Defs = {
    "insert into tbSMDef "
    "values({T},0,1,'Vin1',1,'输入电压',0,10,6,2000,'最小值|允许最低输入电压,低于此值告警',2350,'"
    "最大值|允许最高输入电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,4,'Fin',1,'输入频率',0,10,0,490,'最小值|允许最低输入频率,低于此值告警',510,'"
    "最大值|允许最高输入频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,5,'Vout',1,'输出电压',0,10,0,0,'最小值|允许最低输出电压,低于此值告警',2350,'"
    "最大值|允许最高输出电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,6,'Aout',1,'输出电流',0,10,0,0,'最小值|允许最低输出电流,低于此值告警',1500,'"
    "最大值|允许最高输出电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,7,'Fout',1,'输出频率',0,10,0,490,'最小值|允许最低输出频率,低于此值告警',2350,'"
    "最大值|允许最高输出频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,8,'Pout',1,'输出负载',0,10,0,2000,'最小值|允许最低输出负载,低于此值告警',2350,'"
    "最大值|允许最高输出负载,超过此值告警',0,NULL)",
    "insert into tbSMDef values({T},0,11,'b7',1,'b7市电异常',0,1,1,0,'1表示异常',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,12,'b6',1,'b6电池低电压',0,1,1,0,'1表示低电压',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,13,'b5',1,'b5旁路模式',0,1,1,0,'1表示旁路模式',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,14,'b4',1,'b4 UPS故障',0,1,1,0,'1表示UPS故障',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,15,'b3',1,'b3 "
    "UPS在线式',0,1,0,0,'1表示后备式,常为0',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,16,'b2',1,'b2 UPS测试中',0,1,0,0,'1表示测试中',0,'0',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,17,'b1',1,'b1关机有效',0,1,0,0,'1表示配置关机后有效',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,18,'b0',1,'b0蜂鸣',0,1,1,0,'1表示蜂鸣响起',0,'0',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,19,'Vbatt',1,'电池电压',0,10,0,2000,'最小值|允许最低电池电压,低于此值告警',2350,'"
    "最大值|允许最高电池电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,20,'Pbatt',1,'电池容量',0,10,0,300,'最小值|允许最低容量,低于此值告警',0,'',0,"
    "NULL)",
};
// Picks definitions by their place in kQ1Defs, counted from 1, not by the number inside the
// statement. The two differ because the numbers skip 2, 3, 9 and 10: row 3 is definition 5
// ('Vout') and row 7 is definition 11 ('b7'). Row 0 or 17 makes at() throw.
Lines Q1Defs(std::initializer_list<int> rows) {
    Lines out;
    for (int r : rows) out.push_back(kQ1Defs.at(static_cast<size_t>(r - 1)));
    return out;
}

// One wide table serves all the UPS cases below; each writes only part of the columns and the rest
// stay NULL in a history row. The order here is that of the create statement alone, since updates
// and inserts list columns in orders of their own.
const std::string kTbUps =
    "create table tbUps(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Vin1 INTEGER,Vin2 INTEGER,Vin3 "
    "INTEGER,Fin INTEGER,Vout INTEGER,Aout INTEGER,Fout INTEGER,Pout INTEGER,Tem INTEGER,status "
    "INTEGER,b7 INTEGER,b6 INTEGER,b5 INTEGER,b4 INTEGER,b3 INTEGER,b2 INTEGER,b1 INTEGER,b0 "
    "INTEGER,Vbatt INTEGER,Pbatt INTEGER,Mbatt INTEGER,Ved INTEGER,Aed INTEGER,VAed INTEGER,Vdc "
    "INTEGER,Fed INTEGER,v1 INTEGER,v2 INTEGER,v3 INTEGER,v4 INTEGER,v5 INTEGER,v6 INTEGER,v7 "
    "INTEGER,v8 INTEGER,v9 INTEGER,v10 INTEGER,v11 INTEGER,v12 INTEGER,v13 INTEGER,v14 INTEGER,v15 "
    "INTEGER,v16 INTEGER,company VARCHAR(16),mode VARCHAR(16),version VARCHAR(16))";

// The device's rows of ChkDb, for SID 7 of type `type` at address 1.
Lines DeviceRows(const std::string& table, int type) {
    // State -1 stands until the first poll replaces it. The type here is the device's full code,
    // which can differ from the one its definitions carry: the Q1-style case registers under 768
    // but inserts 769.
    return {"insert into " + table + "(SID,Type,Port,Addr,DateUpd,State) values(7," +
                std::to_string(type) + ",0,1," + kNow + ",-1)",
            "insert into tbSMBrief(SID,LastUpd) values(7," + kNow + ")"};
}

// An identification answer: maker, model and version in their columns.
std::string Ident(const std::string& maker, const std::string& model, const std::string& version) {
    // Fills up to a fixed width on the right. The text must not be longer than n, because n -
    // s.size() is unsigned and would wrap to a huge count.
    auto pad = [](std::string s, size_t n) { return s.append(n - s.size(), ' '); };
    // The widths are 15, 10 and 10 with single blanks between, so "O'NEIL" is followed by nine
    // filling blanks and the separator. The expected columns hold the names without that filling,
    // so the module has to strip it.
    return "#" + pad(maker, 15) + " " + pad(model, 10) + " " + pad(version, 10) + "\r";
}

// One UPS model's run: what is fed in (replies, flags, alarm word, snapshot) and what must come
// out (statements of both databases and the texts). Entries are filled by position, so the field
// order matters.
struct Golden {
    const char* name;
    int type;  // the device's
    int option;
    std::vector<Bytes> replies;
    // Passed straight to DataUpd. In the cases below 1 gives State=1 with SnapID=0 even though
    // snap is 42, while 16 keeps State=0 and stores SnapID=42.
    int flags;
    // First alarm word, where bit n-1 stands for definition n. It is handed in by the test and not
    // worked out from the replies, so an alarm may name a point whose polled value is normal.
    int alarm0;
    int snap;
    Lines live;    // from RegDb on
    Lines second;  // table creation and the history row
    // Names to look up after the poll and the exact text each must give. Some come back scaled
    // (.Fin is "50.1") and others as the stored integer (.Tem is "305").
    std::vector<std::pair<const char*, const char*>> vars;
};

// Values are stored as integers: 221.3 becomes Vin1=2213, 018 becomes Aout=180, 30.5 becomes
// Tem=305. The last group is read as bits with b7 first, so 00000001 sets b0 and status=1. The
// same answer serves two models that scale 2.27 differently.
const char kStatus[] = "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000001\r";
// Becomes Ved=2200, Aed=200, Vdc=240 and Fed=500, each one ten times the number sent.
const char kRating[] = "#220.0 020 024.0 50.0\r";

// Each case joins its lists in the order of the life cycle: type row, definitions, table creation,
// device rows, then the three updates of the poll.
std::vector<Golden> Cases() {
    std::vector<Golden> v;

    // The second reply supplies only Vin2=2215 and Vin3=2224; Vin1 stays at 2213 from the status
    // answer, not 220.0. Here 2.27 is stored as Vbatt=227. The maker's apostrophe must be doubled
    // in SQL yet come back single from .company. .VAed gives 440 although neither statement writes
    // that column, and it fits 2200 * 200 / 1000. Bit 17 raises definition 18, so Brief ends in
    // 'b0蜂鸣'.
    v.push_back(
        {"Q1-style UPS",
         0x0301,
         0,
         {B(kStatus), B("(220.0 221.5 222.4\r"), B(kRating),
          B(Ident("O'NEIL", "MODEL-1K", "V1.02"))},
         16,
         1 << 17,
         42,
         Lines{"insert into tbSMType values(768,768,'UPS QX-SANK','UPS山特兼容KR APC...')"} +
             Sub(kQ1Defs, 768) + Lines{kTbUps} + DeviceRows("tbUps", 769) +
             Sub(
                 Lines{
                     "update tbSubSysDetail set LastUpd={NOW},State=0 where sid=7 and type=769",
                     "update tbUps set DateUpd={NOW},State=0,SnapID=42,Vin1=2213,Vin2=2215,"
                     "Vin3=2224,Fin=501,Vout=2198,Aout=180,Fout=501,Vbatt=227,Pbatt=0,Tem=305,"
                     "status=1,b7=0,b6=0,b5=0,b4=0,b3=0,b2=0,b1=0,b0=1,Ved=2200,Aed=200,Vdc=240,"
                     "Fed=500,v1=2213,company='O''NEIL',mode='MODEL-1K',version='V1.02' where "
                     "sid=7",
                     "update tbSMBrief set LastUpd={NOW},Brief='输入电压:221.3V, 输出电压:219.8V, "
                     "输出负载:18%告警:b0蜂鸣' where sid=7"},
                 0),
         {kTbUps, Sub("insert into tbUps(SID,DateUpd,State,SnapID,Vin1,Vin2,Vin3,Fin,Vout,Aout,"
                      "Fout,Vbatt,Pbatt,Tem,status,b7,b6,b5,b4,b3,b2,b1,b0,Ved,Aed,Vdc,Fed,v1,"
                      "company,mode,version) values(7,{NOW},0,42,2213,2215,2224,501,2198,180,501,"
                      "227,0,305,1,0,0,0,0,0,0,0,1,2200,200,240,500,2213,'O''NEIL','MODEL-1K',"
                      "'V1.02')",
                      0)},
         {{".Vin", "221.3"},
          {".Tem", "305"},
          {".Fin", "50.1"},
          {".company", "O'NEIL"},
          {".Vfault", "2213"},
          {".VAed", "440"},
          {".B0", "1"}}});

    // The "SM" answer has to come first, ahead of the readings; it fills no column of its own.
    std::vector<Bytes> smart{B("SM\r\n")};
    // In order these give Tem=364, status=8, Vdc=24, Vbatt=274, Pbatt=1000 and Aed=123, then the
    // voltages, the frequency, the load and the remaining time. 27.43 times ten is cut to 274, not
    // rounded up. Status 08 sets b3 alone, and the colon of "0045:" is dropped to give Mbatt=45.
    for (const char* a : {"036.4", "08", "024", "27.43", "100.0", "012.3", "229.0", "232.0",
                          "227.0", "229.0", "50.00", "025.0", "0045:"})
        smart.push_back(B(std::string(a) + "\r\n"));
    // Ved=2200, the company, the mode and the version 'v' appear in none of the answers, so the
    // module supplies them itself. 50.00 fills both Fin and Fout, and 025.0 both Aout and Pout.
    // The update puts Pout and Mbatt before company, the history insert puts them last; both
    // orders are part of the check. With no alarm bit set, Brief ends after the load.
    v.push_back(
        {"APC Smart UPS",
         0x0303,
         0,
         smart,
         1,
         0,
         42,
         Lines{"insert into tbSMType values(771,768,'UPS QX-UPSSMART','APC UPS Smart...')"} +
             Sub(Q1Defs({1, 2, 3, 4, 5, 6}), 771) +
             Lines{"insert into tbSMDef "
                   "values(771,0,12,'B6',1,'电池低电压',0,1,1,0,'1表示电池低电压',0,'',0,NULL)",
                   "insert into tbSMDef "
                   "values(771,0,13,'B5',1,'输出过载',0,1,1,0,'1表示旁路模式',0,'',0,NULL)",
                   "insert into tbSMDef "
                   "values(771,0,14,'B4',1,'电池逆变模式',0,1,1,0,'1表示电池逆变输出',0,'',0,NULL)",
                   "insert into tbSMDef "
                   "values(771,0,15,'B3',1,'在线模式',0,1,0,0,'1表示在线模式,通常为1',0,'',0,NULL)",
                   "insert into tbSMDef "
                   "values(771,0,19,'Vbatt',1,'电池电压',0,10,0,2000,'最小值|允许最低电池电压,"
                   "低于此值告警',2350,'最大值|允许最高电池电压,超过此值告警',0,NULL)",
                   "insert into tbSMDef "
                   "values(771,0,20,'Pbatt',1,'电池容量',0,10,0,300,'最小值|允许最低容量,"
                   "低于此值告警',0,'',0,NULL)",
                   "insert into tbSMDef "
                   "values(771,0,21,'Mbatt',1,'电池时间',0,1,0,5,'最小值|允许最低电池时间,"
                   "低于此值告警',0,'',0,NULL)",
                   kTbUps} +
             DeviceRows("tbUps", 771) +
             Sub(
                 Lines{
                     "update tbSubSysDetail set LastUpd={NOW},State=1 where sid=7 and type=771",
                     "update tbUps set DateUpd={NOW},State=1,SnapID=0,Vin1=2290,Vin2=0,Vin3=0,"
                     "Vout=2290,Aout=250,Fin=500,Fout=500,Vbatt=274,Pbatt=1000,Tem=364,status=8,"
                     "b7=0,b6=0,b5=0,b4=0,b3=1,b2=0,b1=0,b0=0,Ved=2200,Aed=123,VAed=0,Vdc=24,"
                     "v1=2320,v2=2270,v3=0,Pout=250,Mbatt=45,company='APC',mode='UPS Smart',"
                     "version='v' where sid=7",
                     "update tbSMBrief set LastUpd={NOW},Brief='输入电压:229.0V, 输出电压:229.0V, "
                     "输出负载:25.0%' where sid=7"},
                 0),
         {kTbUps, Sub("insert into tbUps(SID,DateUpd,State,SnapID,Vin1,Vin2,Vin3,Vout,Aout,Fin,"
                      "Fout,Vbatt,Pbatt,Tem,status,b7,b6,b5,b4,b3,b2,b1,b0,Ved,Aed,VAed,Vdc,v1,v2,"
                      "v3,company,mode,version,Pout,Mbatt) values(7,{NOW},1,0,2290,0,0,2290,250,"
                      "500,500,274,1000,364,8,0,0,0,0,1,0,0,0,2200,123,0,24,2320,2270,0,'APC',"
                      "'UPS Smart','v',250,45)",
                      0)},
         {{".Vout", "229.0"},
          {".Aout", "25.0"},
          {".mode", "UPS Smart"},
          {".Pbatt", "1000"},
          {".B3", "1"}}});

    // Later answers override or extend the first: Fout=502 and Pbatt=950 come from the second
    // reply, Vin2=2198, Vin3=2212 and v1=3805 from the third. Vbatt is 22 here, from the same 2.27
    // that gives 227 for the Q1-style model. Bits 0 and 10 raise definitions 1 and 11; Brief then
    // lists only the alarm names, separated by a blank, and the update also sets St=0. Pout is
    // readable as "35.0" but is not written to the table.
    v.push_back(
        {"EAST UPS",
         0x0306,
         0,
         {B(kStatus), B("!005 095 045 120 +27.3 000 000 50.2\r"),
          B("!220.1 219.8 221.2 380.5 381.0 379.9 050.0 050.0 050.0 000 000 035\r"), B(kRating),
          B(Ident("VENDOR", "MODEL-1K", "V1.02"))},
         0,
         (1 << 0) | (1 << 10),
         0,
         Lines{"insert into tbSMType values(774,768,'UPS QXUPS-EAST','易事特 EA86系列及兼容...')"} +
             Sub(kQ1Defs, 774) + Lines{kTbUps} + DeviceRows("tbUps", 774) +
             Sub(Lines{"update tbSubSysDetail set LastUpd={NOW},State=0 where sid=7 and type=774",
                       "update tbUps set DateUpd={NOW},State=0,SnapID=0,Vin1=2213,Vin2=2198,"
                       "Vin3=2212,Fin=501,Vout=2198,Aout=180,Fout=502,Vbatt=22,Pbatt=950,Tem=305,"
                       "status=1,b7=0,b6=0,b5=0,b4=0,b3=0,b2=0,b1=0,b0=1,Ved=2200,Aed=200,Vdc=240,"
                       "Fed=500,v1=3805,company='VENDOR',mode='MODEL-1K',version='V1.02' where "
                       "sid=7",
                       "update tbSMBrief set LastUpd={NOW},St=0,Brief='告警:输入电压 b7市电异常' "
                       "where sid=7"},
                 0),
         {kTbUps, Sub("insert into tbUps(SID,DateUpd,State,SnapID,Vin1,Vin2,Vin3,Fin,Vout,Aout,"
                      "Fout,Vbatt,Pbatt,Tem,status,b7,b6,b5,b4,b3,b2,b1,b0,Ved,Aed,Vdc,Fed,v1,"
                      "company,mode,version) values(7,{NOW},0,0,2213,2198,2212,501,2198,180,502,"
                      "22,950,305,1,0,0,0,0,0,0,0,1,2200,200,240,500,3805,'VENDOR','MODEL-1K',"
                      "'V1.02')",
                      0)},
         {{".Vin", "221.3"},
          {".Fout", "50.2"},
          {".Pbatt", "950"},
          {".Pout", "35.0"},
          {".version", "V1.02"}}});

    // Words arrive low byte first: 98 08 is 0x0898 = 2200 for Vin1, and AA 0A is 0x0AAA = 2730 for
    // Vbatt. The byte before the closing 16 is the sum of the bytes after the second EA, modulo
    // 256: in the short frame 01 + 86 + 5A = E1. Change a data byte and that sum must change too.
    // 5A is 90, the expected Pbatt. Brief prints the voltages undivided, as 2200V.
    v.push_back(
        {"UPS-III",
         0x0309,
         0,
         {Hex("EA 2F 2F EA 01 81 98 08 A2 08 AC 08 98 08 01 00 02 00 00 00 00 00 00 00 69 00 2C 01 "
              "03 00 00 00 00 00 00 00 AA 0A F0 00 00 00 00 00 F4 01 00 00 00 00 41 96 16"),
          Hex("EA 13 13 EA 01 86 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5A E1 16")},
         0,
         0,
         0,
         Lines{"insert into tbSMType values(777,2054,'行间空调GI系列 UPS-III','485接口...')"} +
             Sub(Q1Defs({1, 3, 5, 7, 15, 16}), 777) + Lines{kTbUps} + DeviceRows("tbUps", 777) +
             Sub(
                 Lines{
                     "update tbSubSysDetail set LastUpd={NOW},State=0 where sid=7 and type=777",
                     "update tbUps set DateUpd={NOW},State=0,SnapID=0,Vin1=2200,Vin2=2210,"
                     "Vin3=2220,Fin=0,Vout=2200,Aout=105,Fout=500,Vbatt=2730,Pbatt=90,Tem=0,"
                     "status=128,b7=1,b6=0,b5=0,b4=0,b3=0,b2=0,b1=0,b0=0,Ved=0,Aed=300,Vdc=240,"
                     "Fed=0,v1=0,company='',mode='',version='',v2=1,v3=2,v4=3,Mbatt=0 where sid=7",
                     "update tbSMBrief set LastUpd={NOW},Brief='输入电压1:2200V,输入电压2:2210V,"
                     "输入电压3:2220V' where sid=7"},
                 0),
         {kTbUps, Sub("insert into tbUps(SID,DateUpd,State,SnapID,Vin1,Vin2,Vin3,Fin,Vout,Aout,"
                      "Fout,Vbatt,Pbatt,Tem,status,b7,b6,b5,b4,b3,b2,b1,b0,Ved,Aed,Vdc,Fed,v1,v2,"
                      "v3,v4,Mbatt,company,mode,version) values(7,{NOW},0,0,2200,2210,2220,0,2200,"
                      "105,500,2730,90,0,128,1,0,0,0,0,0,0,0,0,300,240,0,0,1,2,3,0,'','','')",
                      0)},
         {}});
    return v;
}

TEST(GoldenUps, EveryStatementAndTextOfOneLifeCycle) {
    WaitRecorder waits;
    for (const Golden& g : Cases()) {
        SCOPED_TRACE(g.name);
        // A new rig per case, so no rows or queued replies carry over from the model before.
        GoldenRig rig(g.type, 1, g.option);
        ASSERT_TRUE(rig.Ready());
        // All the answers are queued before the poll, because DataGet runs through its whole
        // exchange in one call.
        for (const Bytes& r : g.replies) rig.ser.Reply(r);
        // DataUpd below stores what this call parsed, so a failed poll ends the test here instead
        // of producing a long list of differing statements.
        ASSERT_EQ(1, rig.module->DataGet(&rig.ser, 1, 0));
        // Two words, of which only the first is ever set by a case; the points used all lie within
        // its 32 bits.
        int alarms[2] = {g.alarm0, 0};
        // A local copy, since the case is const and DataUpd is handed a plain pointer to the
        // snapshot number.
        int snap = g.snap;
        ASSERT_EQ(1, rig.module->DataUpd(g.flags, alarms, &snap, 7, &rig.second));
        rig.Expect(g.live, g.second, g.vars);
    }
}

// The three-phase base as a driver derived from it: its 47 definitions, its
// table, and a block whose every column holds its own position.
class CThreePhase : public CSMUpsBase {
public:
    // 0x03A0 is 928, the type seen in all of this driver's statements. The values are set here
    // because the test never polls: DataUpd writes whatever m_val holds.
    CThreePhase() : CSMUpsBase(0x03A0) {
        // Treats the fields from Vin1 up to spare as one run of 32-bit integers. This holds only
        // while Vin1 is the first member of Values and nothing of another size stands before
        // spare.
        int32_t* ints = &m_val.Vin1;
        // Comes to 48 with the present layout, as the expected b0=48 shows. A field added before
        // spare moves every later number in the expected statements.
        const int n = static_cast<int>(offsetof(Values, spare) / sizeof(int32_t));
        for (int i = 0; i < n; ++i) ints[i] = i + 1;
        // Skips spare and carries on counting at Vbatt, so the twelve fields from Vbatt to v4 get
        // 49 to 60. With every number different, two swapped columns show up as a mismatch.
        int32_t* rest = &m_val.Vbatt;
        for (int i = 0; i < 12; ++i) rest[i] = n + 1 + i;
        // The apostrophe checks quoting: the statements must hold 'A''B' while .company returns
        // A'B. The sizeof bounds keep each text within its array.
        snprintf(m_val.company, sizeof m_val.company, "%s", "A'B");
        snprintf(m_val.mode, sizeof m_val.mode, "%s", "M");
        snprintf(m_val.version, sizeof m_val.version, "%s", "V");
    }
};

// The numbers have gaps (19 to 21, 23 and 43 to 54 are not registered), so a row's place in this
// list is not its number. Small differences are deliberate parts of the comparison: b9 is labelled
// 'b09', and b10, b8, b2 and b0 carry '0' where the other bits carry an empty text.
const Lines kBaseDefs = {
    "insert into tbSMDef "
    "values({T},0,1,'Vin1',1,'输入电压A',0,10,10,2000,'最小值|允许最低输入电压,低于此值告警',2350,'"
    "最大值|允许最高输入电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,2,'Vin2',1,'输入电压B',0,10,10,2000,'最小值|允许最低输入电压,低于此值告警',2350,'"
    "最大值|允许最高输入电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,3,'Vin3',1,'输入电压C',0,10,10,2000,'最小值|允许最低输入电压,低于此值告警',2350,'"
    "最大值|允许最高输入电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,4,'Vout1',1,'输出电压A',0,10,10,2000,'最小值|允许最低输出电压,低于此值告警',2350,"
    "'最大值|允许最高输出电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,5,'Vout2',1,'输出电压B',0,10,10,2000,'最小值|允许最低输出电压,低于此值告警',2350,"
    "'最大值|允许最高输出电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,6,'Vout3',1,'输出电压C',0,10,10,2000,'最小值|允许最低输出电压,低于此值告警',2350,"
    "'最大值|允许最高输出电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,7,'Iin1',1,'输入电流A',0,10,10,0,'最小值|允许最低输入电流,低于此值告警',150,'"
    "最大值|允许最高输入电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,8,'Iin2',1,'输入电流B',0,10,10,0,'最小值|允许最低输入电流,低于此值告警',150,'"
    "最大值|允许最高输入电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,9,'Iin3',1,'输入电流C',0,10,10,0,'最小值|允许最低输入电流,低于此值告警',150,'"
    "最大值|允许最高输入电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,10,'Iout1',1,'输出电流A',0,10,10,0,'最小值|允许最低输出电流,低于此值告警',150,'"
    "最大值|允许最高输出电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,11,'Iout2',1,'输出电流B',0,10,10,0,'最小值|允许最低输出电流,低于此值告警',150,'"
    "最大值|允许最高输出电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,12,'Iout3',1,'输出电流C',0,10,10,0,'最小值|允许最低输出电流,低于此值告警',150,'"
    "最大值|允许最高输出电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,13,'Fin1',1,'输入频率A',0,10,10,490,'最小值|允许最低输入频率,低于此值告警',510,'"
    "最大值|允许最高输入频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,14,'Fin2',1,'输入频率B',0,10,10,490,'最小值|允许最低输入频率,低于此值告警',510,'"
    "最大值|允许最高输入频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,15,'Fin3',1,'输入频率C',0,10,10,490,'最小值|允许最低输入频率,低于此值告警',510,'"
    "最大值|允许最高输入频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,16,'Fout1',1,'输出频率A',0,10,10,490,'最小值|允许最低输出频率,低于此值告警',510,'"
    "最大值|允许最高输出频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,17,'Fout2',1,'输出频率B',0,10,10,490,'最小值|允许最低输出频率,低于此值告警',510,'"
    "最大值|允许最高输出频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,18,'Fout3',1,'输出频率C',0,10,10,490,'最小值|允许最低输出频率,低于此值告警',510,'"
    "最大值|允许最高输出频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,22,'Tem',1,'环境温度',0,10,10,200,'最小值|允许最低温度,低于此值告警',650,'最大值|"
    "允许最高温度,超过此值告警',0,NULL)",
    "insert into tbSMDef values({T},0,24,'b15',1,'b15',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,25,'b14',1,'b14',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,26,'b13',1,'b13',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,27,'b12',1,'b12',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,28,'b11',1,'b11',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,29,'b10',1,'b10',0,1,0,0,'0:否，1:是',0,'0',0,NULL)",
    "insert into tbSMDef values({T},0,30,'b9',1,'b09',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,31,'b8',1,'b08',0,1,0,0,'0:否，1:是',0,'0',0,NULL)",
    "insert into tbSMDef values({T},0,32,'b7',1,'b07',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,33,'b6',1,'b06',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,34,'b5',1,'b05',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,35,'b4',1,'b04',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,36,'b3',1,'b03',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,37,'b2',1,'b02',0,1,0,0,'0:否，1:是',0,'0',0,NULL)",
    "insert into tbSMDef values({T},0,38,'b1',1,'b01',0,1,0,0,'0:否，1:是',0,'',0,NULL)",
    "insert into tbSMDef values({T},0,39,'b0',1,'b00',0,1,0,0,'0:否，1:是',0,'0',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,40,'Vbatt',1,'电池电压',0,10,10,2000,'最小值|允许最低电池电压,低于此值告警',2350,"
    "'最大值|允许最高电池电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,41,'Pbatt',1,'电池容量',0,10,10,2000,'最小值|允许最低电池容量,低于此值告警',2350,"
    "'最大值|允许最高电池容量,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,42,'Mbatt',1,'电池剩于时间',0,10,10,2000,'最小值|允许最低电池剩于时间,"
    "低于此值告警',2350,'最大值|允许最高电池剩于时间,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,55,'VB1',1,'旁路电压A',0,10,10,2000,'最小值|允许最低输出电压,低于此值告警',2350,'"
    "最大值|允许最高输出电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,56,'VB2',1,'旁路电压B',0,10,10,2000,'最小值|允许最低输出电压,低于此值告警',2350,'"
    "最大值|允许最高输出电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,57,'VB3',1,'旁路电压C',0,10,10,2000,'最小值|允许最低输出电压,低于此值告警',2350,'"
    "最大值|允许最高输出电压,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,58,'IB1',1,'旁路电流A',0,10,10,0,'最小值|允许最低输出电流,低于此值告警',150,'"
    "最大值|允许最高输出电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,59,'IB2',1,'旁路电流B',0,10,10,0,'最小值|允许最低输出电流,低于此值告警',150,'"
    "最大值|允许最高输出电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,60,'IB3',1,'旁路电流C',0,10,10,0,'最小值|允许最低输出电流,低于此值告警',150,'"
    "最大值|允许最高输出电流,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,61,'FB1',1,'旁路频率A',0,10,10,490,'最小值|允许最低输出频率,低于此值告警',510,'"
    "最大值|允许最高输出频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,62,'FB2',1,'旁路频率B',0,10,10,490,'最小值|允许最低输出频率,低于此值告警',510,'"
    "最大值|允许最高输出频率,超过此值告警',0,NULL)",
    "insert into tbSMDef "
    "values({T},0,63,'FB3',1,'旁路频率C',0,10,10,490,'最小值|允许最低输出频率,低于此值告警',510,'"
    "最大值|允许最高输出频率,超过此值告警',0,NULL)",
};

// The three-phase layout has a table of its own, with a column per phase for input, output and
// bypass. Its columns from Vin1 to v4 stand in the same order as the numbers CThreePhase puts in
// its fields.
const std::string kTbUpsEx =
    "create table tbUpsEx(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Vin1 INTEGER,Vin2 INTEGER,Vin3 "
    "INTEGER,Vout1 INTEGER,Vout2 INTEGER,Vout3 INTEGER,VB1 INTEGER,VB2 INTEGER,VB3 INTEGER,Iin1 "
    "INTEGER,Iin2 INTEGER,Iin3 INTEGER,Iout1 INTEGER,Iout2 INTEGER,Iout3 INTEGER,IB1 INTEGER,IB2 "
    "INTEGER,IB3 INTEGER,Fin1 INTEGER,Fin2 INTEGER,Fin3 INTEGER,Fout1 INTEGER,Fout2 INTEGER,Fout3 "
    "INTEGER,FB1 INTEGER,FB2 INTEGER,FB3 INTEGER,Pout1 INTEGER,Pout2 INTEGER,Pout3 INTEGER,Tem "
    "INTEGER,status INTEGER,b15 INTEGER,b14 INTEGER,b13 INTEGER,b12 INTEGER,b11 INTEGER,b10 "
    "INTEGER,b9 INTEGER,b8 INTEGER,b7 INTEGER,b6 INTEGER,b5 INTEGER,b4 INTEGER,b3 INTEGER,b2 "
    "INTEGER,b1 INTEGER,b0 INTEGER,Vbatt INTEGER,Pbatt INTEGER,Mbatt INTEGER,Ved INTEGER,Aed "
    "INTEGER,VAed INTEGER,Vdc INTEGER,Fed INTEGER,v1 INTEGER,v2 INTEGER,v3 INTEGER,v4 "
    "INTEGER,company VARCHAR(16),mode VARCHAR(16),version VARCHAR(16))";

// Drives the base class by hand in the order a device goes through: databases attached,
// registration, item, table check, then storing. No serial line is involved, so the stored values
// are those of the constructor.
TEST(GoldenUps, ThreePhaseBase) {
    TracedDb live, second;
    live.AddDetail(7, 0x03A0);
    // AddDetail prepares the tbSubSysDetail row that the later update addresses. Its own trace is
    // dropped here, so the comparison starts with what the module writes.
    live.written.clear();
    CThreePhase m;
    tagSMItem item = MakeItem(7, 0x03A0, 1);
    // Index 0 is the live database and 1 the second one. Both are attached before ChkDb, which is
    // expected to check the table in each.
    m.SetDb(&live, 0);
    m.SetDb(&second, 1);
    m.RegDb(&live, 0);
    m.DoItem(&item, 0);
    ASSERT_EQ(1, m.ChkDb(&item));
    // Bit 6 is definition 7, 'Iin1', so Brief must end with its label '输入电流A'.
    int alarms[2] = {1 << 6, 0};  // point 7
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 7, &second));
    // The Brief text shows tenths: Vin1=1 prints as 0.1V, Iout1=13 as 1.3A and Vbatt=49 as 4.9V.
    // SnapID is 0 because DataUpd gets a null snapshot pointer.
    const Lines live0 =
        Lines{"insert into tbSMType values(928,768,'UPS QXUPS-Base','UPS 三相输入输出...')"} +
        Sub(kBaseDefs, 928) + Lines{kTbUpsEx} + DeviceRows("tbUpsEx", 928) +
        Sub(
            Lines{
                "update tbSubSysDetail set LastUpd={NOW},State=0 where sid=7 and type=928",
                "update tbUpsEx set DateUpd={NOW},State=0,SnapID=0,"
                "Vin1=1,Vin2=2,Vin3=3,Vout1=4,Vout2=5,Vout3=6,VB1=7,VB2=8,VB3=9,Iin1=10,Iin2=11,"
                "Iin3=12,"
                "Iout1=13,Iout2=14,Iout3=15,IB1=16,IB2=17,IB3=18,Fin1=19,Fin2=20,Fin3=21,Fout1=22,"
                "Fout2=23,Fout3=24,FB1=25,FB2=26,FB3=27,Pout1=28,Pout2=29,Pout3=30,Tem=31,status="
                "32,"
                "b15=33,b14=34,b13=35,b12=36,b11=37,b10=38,b9=39,b8=40,b7=41,b6=42,b5=43,b4=44,b3="
                "45,"
                "b2=46,b1=47,b0=48,Vbatt=49,Pbatt=50,Mbatt=51,Ved=52,Aed=53,VAed=54,Vdc=55,Fed=56,"
                "v1=57,"
                "v2=58,v3=59,v4=60,company='A''B',mode='M',version='V'"
                " where sid=7",
                "update tbSMBrief set LastUpd={NOW},Brief='输入电压:0.1V, 0.2V, 0.3V, "
                "输出电压:0.4V, 0.5V, 0.6V, 输出电流:1.3A,1.4A,1.5A, 电池电压:4.9V告警:输入电流A' "
                "where sid=7"},
            0);
    // EXPECT lets the test go on after a difference, so one run reports both databases and the
    // texts. Show prints the whole trace, as a single changed statement is hard to find in lists
    // this long.
    EXPECT_EQ(live0, live.written) << "live database:\n" << Show(live.written);
    // The history database gets only the table and one row, without definitions or device rows.
    // The values 1 to 60 follow the column list one by one, so a column left out or moved shows at
    // once.
    const Lines second0 = {
        kTbUpsEx,
        Sub("insert into tbUpsEx(SID,DateUpd,State,SnapID,"
            "Vin1,Vin2,Vin3,Vout1,Vout2,Vout3,VB1,VB2,VB3,Iin1,Iin2,Iin3,Iout1,Iout2,Iout3,IB1,IB2,"
            "IB3,Fin1,Fin2,Fin3,Fout1,Fout2,Fout3,FB1,FB2,FB3,Pout1,Pout2,Pout3,Tem,status,b15,b14,"
            "b13,b12,b11,b10,b9,b8,b7,b6,b5,b4,b3,b2,b1,b0,Vbatt,Pbatt,Mbatt,Ved,Aed,VAed,Vdc,Fed,"
            "v1,"
            "v2,v3,v4,company,mode,version"
            ") values(7,{NOW},0,0,"
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,"
            "32,"
            "33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,"
            "'A''B','M','V'"
            ")",
            0)};
    EXPECT_EQ(second0, second.written) << "second database:\n" << Show(second.written);
    // Covers both ways a value is returned: .Vin1 and .Tem are divided by ten (31 gives "3.1"),
    // while .status, .B0 and .Vbatt come back as stored. .Vbatt is therefore "49" here although
    // Brief shows 4.9V.
    for (const auto& var : std::vector<std::pair<const char*, const char*>>{{".Vin1", "0.1"},
                                                                            {".Iin1", "1.0"},
                                                                            {".VB1", "0.7"},
                                                                            {".Tem", "3.1"},
                                                                            {".status", "32"},
                                                                            {".B0", "48"},
                                                                            {".Vbatt", "49"},
                                                                            {".V4", "60"},
                                                                            {".company", "A'B"}}) {
        // VarEval reads the name from this buffer and writes the answer over it, so each name is
        // copied into a writable array first.
        char buf[64];
        snprintf(buf, sizeof buf, "%s", var.first);
        // The return value must be the length of the answer in bytes, checked apart from the text
        // itself. For ".Vin1" that is 3, the length of "0.1".
        EXPECT_EQ(static_cast<int>(strlen(var.second)), m.VarEval(buf)) << var.first;
        EXPECT_STREQ(var.second, buf) << var.first;
    }
}

}  // namespace
