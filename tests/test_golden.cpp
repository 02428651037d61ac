// Golden statements: every statement an environment module writes in one
// life cycle (registration, table check, one poll stored with history) and
// the texts it gives, byte for byte as the devices' descriptions write them.
// The expected texts are written out here from those descriptions, never
// captured from the library; the statements are taken from SQLite's own
// trace of real databases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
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

// Statements carry this expression as text and leave the time to SQLite, so the expected lines
// hold no clock value and stay the same on every run.
const char kNow[] = "datetime(CURRENT_TIMESTAMP,'localtime')";

// Puts the time expression between two halves of a statement. Spaces and commas next to it belong
// to the halves, because the comparison is byte for byte.
std::string Now(const std::string& before, const std::string& after) {
    return before + kNow + after;
}

// One device with its input and everything that must come out. The replies are in the order in
// which the module asks for them. flags, alarm0 and snap go to DataUpd; live and second are the
// statements expected in the two databases, and vars pairs a variable name with the text it must
// give.
struct Golden {
    const char* name;
    int type;  // the device's
    int addr;
    std::vector<Bytes> replies;
    int flags;
    int alarm0;
    int snap;
    Lines live;    // from RegDb on
    Lines second;  // table creation and the history row
    std::vector<std::pair<const char*, const char*>> vars;
};

// The rows the devices' descriptions give, in GBK where they hold Chinese.
std::vector<Golden> Cases() {
    // The columns every table here begins with. Each device adds its own after them, and their
    // order is part of the expected text.
    const std::string envirCols =
        "DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr INTEGER,DateUpd "
        "DATETIME,State INTEGER,SnapID INTEGER";
    std::vector<Golden> v;

    const std::string tbEnvir =
        "create table tbEnvir(" + envirCols + ",Tem INTEGER,Hum INTEGER,iTem INTEGER,iHum INTEGER)";
    // The CRC is written out here instead of computed. The device sends humidity first: 0x021C is
    // 540 and 0x00FD is 253, yet the row stores Tem=253 before Hum=540. The alarm value 2 marks
    // humidity alone, giving iTem=0, iHum=1 and State=1. The type row says 1280 while the device's
    // own row says 1281, which is 0x0501.
    v.push_back(
        {"temperature/humidity",
         0x0501,
         1,
         {Hex("01 03 04 02 1C 00 FD FB CC")},
         0,
         2,
         0,
         {"insert into tbSMType values(1280,1280,'温湿度 QX-TH485','485接口,量程...')",
          "insert into tbSMDef values(1280,0,1,'Tem',1,'温度值',0,10,6,300,'最小值|允许最低温度,"
          "低于此值告警',380,'最大值|允许最高温度,超过此值告警',0,NULL)",
          "insert into tbSMDef values(1280,0,2,'Hum',1,'湿度值',0,10,6,350,'最小值|允许最低湿度,"
          "低于此值告警',780,'最大值|允许最高湿度,超过此值告警',0,NULL)",
          tbEnvir,
          Now("insert into tbEnvir(SID,Type,Port,Addr,DateUpd,State) values(7,1281,0,1,", ",-1)"),
          Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")"),
          Now("update tbSubSysDetail set LastUpd=", ",State=1 where sid=7 and type=1281"),
          Now("update tbEnvir set DateUpd=",
              ",State=1,SnapID=0,Tem=253,Hum=540,iTem=0,iHum=1 where sid=7"),
          Now("update tbSMBrief set LastUpd=",
              ",St=1,Brief='温度:25.3 (正常),湿度:54.0 (告警)' where sid=7")},
         {tbEnvir, Now("insert into tbEnvir(SID,DateUpd,State,SnapID,Tem,Hum,iTem,iHum) values(7,",
                       ",1,0,253,540,0,1)")},
         {{".Tem", "25.3"}, {".温度", "25.3"}, {".Hum", "54.0"}, {".湿度", "54.0"}}});

    const std::string tbSF6 =
        "create table tbEnvirSF6(" + envirCols + ",SF6 INTEGER,O2 INTEGER,O3 INTEGER,ST INTEGER)";
    // Two queries fill one row: the first reply gives 0x04D2 = 1234, 0xD1 = 209 and 0, the second
    // the state 5. The brief scales the values to 12.34 ppm and 20.90 %, while the variables
    // return them unscaled. State stays 0 although ST is 5, since the alarm passed in is 0.
    v.push_back(
        {"SF6/O2",
         0x0506,
         1,
         {WithCrc(Hex("01 03 0C 00 00 04 D2 00 00 00 D1 00 00 00 00")),
          WithCrc(Hex("01 03 02 00 05"))},
         0,
         0,
         0,
         {"insert into tbSMType values(1286,1280,'SF6 WY-SF6A','485接口,量程...')",
          "insert into tbSMDef values(1286,0,1,'SF6',1,'SF6值',0,100,6,300,'最小值|允许最低SF6,"
          "低于此值告警',380,'最大值|允许最高SF6,超过此值告警',0,NULL)",
          "insert into tbSMDef values(1286,0,2,'O2',1,'O2值',0,100,6,300,'最小值|允许最低O2,"
          "低于此值告警',380,'最大值|允许最高O2,超过此值告警',0,NULL)",
          "insert into tbSMDef values(1286,0,3,'O3',1,'O3值',0,100,6,300,'最小值|允许最低O3,"
          "低于此值告警',380,'最大值|允许最高O3,超过此值告警',0,NULL)",
          "insert into tbSMDef "
          "values(1286,0,4,'ST',1,'状态',0,1,0,0,'状态值,非0有告警',0,'',0,NULL)",
          tbSF6,
          Now("insert into tbEnvirSF6(SID,Type,Port,Addr,DateUpd,State) values(7,1286,0,1,",
              ",-1)"),
          Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")"),
          Now("update tbSubSysDetail set LastUpd=", ",State=0 where sid=7 and type=1286"),
          Now("update tbEnvirSF6 set DateUpd=",
              ",State=0,SnapID=0,SF6=1234,O2=209,O3=0,ST=5 where sid=7"),
          Now("update tbSMBrief set LastUpd=",
              ",St=0,Brief='SF6:12.34 ppm O2:20.90 %' where sid=7")},
         {tbSF6, Now("insert into tbEnvirSF6(SID,DateUpd,State,SnapID,SF6,O2,O3,ST) values(7,",
                     ",0,0,1234,209,0,5)")},
         {{".SF6", "1234"}, {".O2", "209"}, {".O3", "0"}, {".St", "5"}}});

    const std::string tbO3 = "create table tbEnvirO3(" + envirCols + ",O3 INTEGER,iO3 INTEGER)";
    // The single register 0x01F4 is 500, shown as 5.00 in the brief but as plain 500 by the
    // variable. The 00 in the definition row is part of the expected text; a 0 would be the same
    // number to SQLite but would fail this comparison.
    v.push_back(
        {"ozone",
         0x050B,
         1,
         {WithCrc(Hex("01 03 02 01 F4"))},
         0,
         0,
         0,
         {"insert into tbSMType values(1291,1280,'臭氧O3 QX-O3','485接口,量程...')",
          "insert into tbSMDef values(1291,0,1,'O3',1,'气体浓度',0,100,10,00,'最小值,低于此值告警',"
          "800,'最大值,超过此值告警',0,NULL)",
          tbO3,
          Now("insert into tbEnvirO3(SID,Type,Port,Addr,DateUpd,State) values(7,1291,0,1,", ",-1)"),
          Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")"),
          Now("update tbSubSysDetail set LastUpd=", ",State=0 where sid=7 and type=1291"),
          Now("update tbEnvirO3 set DateUpd=", ",State=0,SnapID=0,O3=500,iO3=0 where sid=7"),
          Now("update tbSMBrief set LastUpd=",
              ",St=0,Brief='气体浓度:5.00 ppm(正常)' where sid=7")},
         {tbO3,
          Now("insert into tbEnvirO3(SID,DateUpd,State,SnapID,O3,iO3) values(7,", ",0,0,500,0)")},
         {{".O3", "500"}}});

    const std::string tbLeak = "create table tbLeak(" + envirCols +
                               ",Kind INTEGER,Status INTEGER,LineRB INTEGER,LineYG INTEGER,"
                               "Locate INTEGER,Lmd INTEGER,Cable INTEGER)";
    // Three replies make one row: 120 and 500 from the first become Locate and Cable, and 77 from
    // the second becomes Lmd. The snapshot number 42 has to turn up in both the live and the
    // history row. The brief update sets no St here, unlike that of the gas and climate devices,
    // and its place text differs from the 12.0 that the variables give.
    v.push_back(
        {"water leak",
         0x0601,
         1,
         {ModbusReply(1, 4, {120, 300, 0, 500}), ModbusReply(1, 3, {77}),
          ModbusReply(1, 4, {5000, 100})},
         16,
         0,
         42,
         {"insert into tbSMType values(1536,1536,'漏水检测 QX-LEAK','485接口...')",
          "insert into tbSMDef values(1536,0,2,'status',1,'泄漏状态值',0,1,1,0,'1泄漏状态',0,'',0,"
          "NULL)",
          "insert into tbSMDef "
          "values(1536,0,3,'LineRB',1,'红黑线断线值',0,1,1,0,'1红黑线断',0,'',0,"
          "NULL)",
          "insert into tbSMDef "
          "values(1536,0,4,'LineYG',1,'黄绿线断线值',0,1,1,0,'1黄绿线断',0,'',0,"
          "NULL)",
          tbLeak,
          Now("insert into tbLeak(SID,Type,Port,Addr,DateUpd,State) values(7,1537,0,1,", ",-1)"),
          Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")"),
          Now("update tbSubSysDetail set LastUpd=", ",State=0 where sid=7 and type=1537"),
          Now("update tbLeak set DateUpd=",
              ",State=0,SnapID=42,Kind=1,Status=1,LineRB=1,LineYG=0,Locate=120,Lmd=77,Cable=500 "
              "where sid=7"),
          Now("update tbSMBrief set LastUpd=",
              ",Brief='漏水状态:泄漏 泄漏位置:9.2米 (报警)' where sid=7")},
         {tbLeak,
          Now("insert into tbLeak(SID,DateUpd,State,SnapID,Kind,Status,LineRB,LineYG,Locate,Lmd,"
              "Cable) values(7,",
              ",0,42,1,1,1,0,120,77,500)")},
         {{".Locate", "12.0"}, {".位置", "12.0"}}});

    const std::string tbLeakPv =
        "create table tbLeakPv(" + envirCols +
        ",PV INTEGER,PAH INTEGER,PDH INTEGER,PAL INTEGER,PDL INTEGER,PAHH INTEGER,PDHH INTEGER,"
        "PALL INTEGER,PDLL INTEGER,PSN INTEGER,PDOT INTEGER,PUL INTEGER,PUH INTEGER)";
    // Five queries of two registers each, where the first register holds the value: level, upper,
    // lower, second upper and second lower limit, in that order. Only these five columns are named
    // in the update and the history row, though the table has more. With flags 1 and an alarm of 0
    // the stored State is 1. Address 2 shows that the unit number reaches both the replies and the
    // device's row.
    v.push_back(
        {"water level",
         0x0602,
         2,
         {ModbusReply(2, 3, {1234, 0}), ModbusReply(2, 3, {1500, 0}), ModbusReply(2, 3, {200, 0}),
          ModbusReply(2, 3, {1800, 0}), ModbusReply(2, 3, {100, 0})},
         1,
         0,
         0,
         {"insert into tbSMType values(1538,1536,'水位检测 WY-LEAKPV','485接口...')",
          "insert into tbSMDef "
          "values(1538,0,1,'PV',1,'水位测量值PV',0,10,1,0,'测量值',0,'',0,NULL)",
          "insert into tbSMDef "
          "values(1538,0,2,'AH',1,'水位上限值AH',0,10,1,0,'上限值',0,'',0,NULL)",
          "insert into tbSMDef "
          "values(1538,0,3,'AL',1,'水位下限值AL',0,10,1,0,'下限值',0,'',0,NULL)",
          "insert into tbSMDef values(1538,0,4,'AHH',1,'水位上上限值AHH',0,10,1,0,'上上限值',0,'',"
          "0,NULL)",
          "insert into tbSMDef values(1538,0,5,'ALL',1,'水位下下限值ALL',0,10,1,0,'下下限值',0,'',"
          "0,NULL)",
          tbLeakPv,
          Now("insert into tbLeakPv(SID,Type,Port,Addr,DateUpd,State) values(7,1538,0,2,", ",-1)"),
          Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")"),
          Now("update tbSubSysDetail set LastUpd=", ",State=1 where sid=7 and type=1538"),
          Now("update tbLeakPv set DateUpd=",
              ",State=1,SnapID=0,PV=1234,PAH=1500,PAL=200,PAHH=1800,PALL=100 where sid=7"),
          Now("update tbSMBrief set LastUpd=", ",Brief='水位:123.4 ' where sid=7")},
         {tbLeakPv,
          Now("insert into tbLeakPv(SID,DateUpd,State,SnapID,PV,PAH,PAL,PAHH,PALL) values(7,",
              ",1,0,1234,1500,200,1800,100)")},
         {{".PV", "123.4"}, {".水位", "123.4"}}});
    return v;
}

// Each device gets a fresh rig, so statements of one never mix with those of the next. Within a
// device the order is fixed: all replies are queued before the poll, the poll must succeed before
// its values are stored, and the recorded statements are compared last.
TEST(Golden, EveryStatementAndTextOfOneLifeCycle) {
    WaitRecorder waits;
    QuietConsole quiet;
    for (const Golden& g : Cases()) {
        SCOPED_TRACE(g.name);
        GoldenRig rig(g.type, g.addr, 0);
        ASSERT_TRUE(rig.Ready());
        for (const Bytes& r : g.replies) rig.ser.Reply(r);
        ASSERT_EQ(1, rig.module->DataGet(&rig.ser, g.addr, 0));
        // The case is const while DataUpd takes pointers, so the alarm and the snapshot number go
        // in through local copies. One alarm entry is enough for each of these devices.
        int alarms[1] = {g.alarm0};
        int snap = g.snap;
        // The 7 is the SID found in every expected row and where clause. Passing the second
        // database is what makes the module create its table there and add the history row.
        ASSERT_EQ(1, rig.module->DataUpd(g.flags, alarms, &snap, 7, &rig.second));
        rig.Expect(g.live, g.second, g.vars);
    }
}

}  // namespace
