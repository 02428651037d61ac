// Golden statements of the air-conditioning and transformer modules: every
// statement the air-conditioner controller, the KTC controller, the
// transformer temperature module and the dry-type transformer controller
// write in one life cycle (registration, table check, one poll stored with
// history), byte for byte as the devices' descriptions write them.  The
// expected texts are written out here from those descriptions; the
// statements are taken from SQLite's own trace of real databases.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"
#include "bench/Golden.h"

using namespace bench;

namespace {

// Everything one module's run needs: the answers to feed it and the texts it must leave behind.
struct Cycle {
    const char* name;
    // Written in hex here and in decimal in the statements: 0x0701 is 1793 and 0x050C is 1292.
    int type;
    // Queued in this order before the poll, so they must follow the order in which the module
    // asks.
    std::vector<Bytes> replies;
    // Goes to DataUpd as the single element of the alarm array. It is 0 except for the transformer
    // module, which gets 0x80 and expects State=1.
    int alarm0;
    // The live list holds the definitions, the device's rows and the updates of the poll; the
    // second list is for the database handed to DataUpd, which gets its own create statement and
    // one history row.
    Lines live, second;
    VarTexts vars;
};

// The device rows every module writes for device 7 at address 1 of `type`.
Lines DeviceRows(const std::string& table, int type) {
    // Stamped takes the text on either side of the time, which differs from run to run. The State
    // of -1 is what registration writes; the update after the poll replaces it with 0 or 1.
    return {Stamped("insert into " + table + "(SID,Type,Port,Addr,DateUpd,State) values(7," +
                        std::to_string(type) + ",0,1,",
                    ",-1)"),
            Stamped("insert into tbSMBrief(SID,LastUpd) values(7,", ")")};
}

// Appends b to its own copy of a, so a list passed in stays unchanged. The order of the arguments
// is the order of the statements, which is why the nested calls below go definitions, device rows,
// updates.
Lines Join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Expected for the live and the history database alike. The columns run Ct, Dl, Hdl, Ldl, ExceptV,
// StatusV, while the update and the insert write ExceptV and StatusV before Dl; both name their
// columns, so each text keeps its own order.
const char kCreateAirc[] =
    "create table tbAirc(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Hfkwd INTEGER,Sfkwd INTEGER,Ht "
    "INTEGER,Lt INTEGER,Ot INTEGER,Ct INTEGER,Dl INTEGER,Hdl INTEGER,Ldl INTEGER,ExceptV "
    "INTEGER,StatusV INTEGER,Hfkwd2 INTEGER,Sfkwd2 INTEGER,Ht2 INTEGER,Lt2 INTEGER,Ot2 "
    "INTEGER,Ct2 INTEGER,Dl2 INTEGER,Hdl2 INTEGER,Ldl2 INTEGER,ExceptV2 INTEGER,StatusV2 "
    "INTEGER,Di1 INTEGER,Di2 INTEGER,Do1 INTEGER,Do2 INTEGER)";
// The KTC statements fill only Tem and Hum. The insert does not name iTem and iHum, so they stay
// NULL in the history row.
const char kCreateEnvir[] =
    "create table tbEnvir(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Tem INTEGER,Hum INTEGER,iTem "
    "INTEGER,iHum INTEGER)";
// The type words INTGER and INTEGERm belong to the expected text, which is compared byte for byte,
// so they have to stay as spelled. SQLite accepts any word as a column type.
const char kCreateTransf[] =
    "create table tbTransf(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGERm,TemA INTGER,TemB INTEGER,TemC "
    "INTEGER,TemI INTEGER,StSenA INTGER,StSenB INTEGER,StSenC INTEGER,StSenI INTEGER,StSen "
    "INTGER,StWind INTEGER,StAlm INTEGER,StTrip INTEGER)";
const char kCreateBwdk[] =
    "create table tbEnvirBWDK3208E(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port "
    "INTEGER,Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,TemA INTEGER,TemB "
    "INTEGER,TemC INTEGER,TemH INTEGER,iTemA INTEGER,iTemB INTEGER,iTemC INTEGER,iTemH "
    "INTEGER,iSw INTEGER,iErr INTEGER,iTh INTEGER,iFan INTEGER)";

// Both units (unit 1 cooling at 23.50 / 26.10 degrees, set to 24; unit 2
// off), input 1 and output 1 closed; the status byte 0x5A.
const char kAircBlock[] =
    "01 04 34 2E 09 32 0A 18 1E 10 55 78 00 00 C8 32 00 01 00 00 00 00 00 00 00 00 00 92 09 "
    "8C 0A 19 1E 10 55 00 00 00 C8 32 00 00 00 00 00 00 00 00 00 00 00 01 00 01 00 83 FB";

// Each entry can be checked by hand. In the air conditioner's block, words come low byte first: 2E
// 09 is 0x092E = 2350, stored as Sfkwd and shown as 23.50, and 32 0A is 2610 for Hfkwd. Then 18,
// 1E and 10 give Ct=24, Ht=30 and Lt=16. Unit 2 starts at 92 09, which is 2450.
std::vector<Cycle> Cycles() {
    std::vector<Cycle> v;
    // The type and definition rows carry 1792 (0x0700), while the device's own rows carry its type
    // 1793 (0x0701). The current text 1.20 is Dl=120 in hundredths.
    v.push_back(
        {"air-conditioner controller",
         0x0701,
         {Hex(kAircBlock), WithCrc(Hex("01 09 01 5A"))},
         0,
         Join({"insert into tbSMType values(1792,1792,'空调控制 QX-AIRC','485接口...')",
               "insert into tbSMDef values(1792,0,10,'StatusV',1,'空调状态',0,1,4,1,'0关机 1制冷 "
               "2制热',0,'',0,NULL)",
               "insert into tbSMDef "
               "values(1792,0,11,'ExceptV',1,'异常状态',0,1,1,0,'0无异常',0,'',0,NULL)",
               "insert into tbSMDef values(1792,0,21,'StatusV2',1,'空调状态2',0,1,4,1,'0关机 1制冷 "
               "2制热',0,'',0,NULL)",
               "insert into tbSMDef "
               "values(1792,0,22,'ExceptV2',1,'异常状态2',0,1,1,0,'0无异常',0,'',0,NULL)",
               kCreateAirc},
              Join(DeviceRows("tbAirc", 0x0701),
                   {Stamped("update tbSubSysDetail set LastUpd=",
                            ",State=0 where sid=7 and type=1793"),
                    Stamped(
                        "update tbAirc set DateUpd=",
                        ",State=0,SnapID=0,Hfkwd=2610,Sfkwd=2350,Ht=30,Lt=16,Ot=0,Ct=24,ExceptV=0,"
                        "StatusV=1,Dl=120,Hdl=200,Ldl=50,Hfkwd2=2700,Sfkwd2=2450,Ht2=30,Lt2=16,"
                        "Ot2=0,Ct2=25,ExceptV2=0,StatusV2=0,Dl2=0,Hdl2=200,Ldl2=50,Di1=1,Di2=0,"
                        "Do1=1,Do2=0 where sid=7"),
                    Stamped("update tbSMBrief set LastUpd=",
                            ",St=0,Brief='空调(正常),送风口温度:23.50℃,空调状态:1(制冷),异常状态:0("
                            "正常)' where sid=7")})),
         {kCreateAirc,
          Stamped(
              "insert into "
              "tbAirc(SID,DateUpd,State,SnapID,Hfkwd,Sfkwd,Ht,Lt,Ot,Ct,ExceptV,StatusV,Dl,Hdl,"
              "Ldl,Hfkwd2,Sfkwd2,Ht2,Lt2,Ot2,Ct2,ExceptV2,StatusV2,Dl2,Hdl2,Ldl2,Di1,Di2,Do1,Do2) "
              "values(7,",
              ",0,0,2610,2350,30,16,0,24,0,1,120,200,50,2700,2450,30,16,0,25,0,0,0,200,50,1,0,1,"
              "0)")},
         {{".sfkwd1", "23.50"},
          {".空调状态1", "制冷"},
          {".status2", "关机"},
          {".当前电流1", "1.20"},
          {".DI2", "断开"},
          {".DO1", "闭合"}}});

    // Here words come high byte first, with humidity ahead of temperature: 02 1C is 540, shown as
    // 54.0, and 00 FD is 253, shown as 25.3. The statements name Tem before Hum, so the order
    // turns round between frame and row.
    v.push_back(
        {"KTC air conditioner",
         0x0704,
         {Hex("01 03 04 02 1C 00 FD FB CC")},
         0,
         Join({"insert into tbSMType values(1796,1796,'空调控制 WY-AIRCKTC','485接口...')",
               "insert into tbSMDef "
               "values(1796,0,1,'StatusV',1,'湿度',0,10,1,0,'环境湿度值',0,'',0,NULL)",
               "insert into tbSMDef "
               "values(1796,0,2,'ExceptV',1,'温度',0,10,1,0,'环境温度值',0,'',0,NULL)",
               kCreateEnvir},
              Join(DeviceRows("tbEnvir", 0x0704),
                   {Stamped("update tbSubSysDetail set LastUpd=",
                            ",State=0 where sid=7 and type=1796"),
                    Stamped("update tbEnvir set DateUpd=",
                            ",State=0,SnapID=0,Tem=253,Hum=540 where sid=7"),
                    Stamped("update tbSMBrief set LastUpd=",
                            ",St=0,Brief='温度:25.3 ,湿度:54.0 ' where sid=7")})),
         {kCreateEnvir, Stamped("insert into tbEnvir(SID,DateUpd,State,SnapID,Tem,Hum) values(7,",
                                ",0,0,253,540)")},
         {{".Tem", "25.3"}, {".湿度", "54.0"}}});

    // Collects the definitions in the order of their third value: the type row, temperatures 1 to
    // 4, sensor states 5 to 8, then the rows of the list called more, 9 to 12, and the create
    // statement.
    Lines transfDefs = {
        "insert into tbSMType values(259,256,'变压器温控模块 QX-Transf','485接口...')"};
    // The column name and the label for the same place; both loops rely on this order for their
    // numbering.
    const char* const places[4][2] = {
        {"TemA", "A相"}, {"TemB", "B相"}, {"TemC", "C相"}, {"TemI", "铁心"}};
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i + 1), var = places[i][0], place = places[i][1];
        // For i = 0 this yields row 1, 'TemA', labelled A相温度, with limits 30 and 150 and the label
        // repeated in both alarm texts.
        transfDefs.push_back("insert into tbSMDef values(259,0," + n + ",'" + var + "',1,'" +
                             place + "温度',0,1,6,30,'" + place + "温度低于min告警',150,'" + place +
                             "温度高于max告警',0,NULL)");
    }
    // Cutting the first three letters off the column name leaves the place's own letter: for i =
    // 3, TemI becomes I, which gives row 8 and 'StSenI'.
    for (int i = 0; i < 4; ++i)
        transfDefs.push_back("insert into tbSMDef values(259,0," + std::to_string(i + 5) +
                             ",'StSen" + std::string(places[i][0]).substr(3) + "',1,'" +
                             places[i][1] + "传感器状态',0,1,1,0,'0-正常 1-故障',0,'',0,NULL)");
    Lines more = {
        "insert into tbSMDef values(259,0,9,'StSen',1,'传感器状态',0,1,1,0,'0-正常 1-故障',0,'',0,"
        "NULL)",
        "insert into tbSMDef values(259,0,10,'StWind',1,'风机状态',0,1,1,0,'0-关机 1-开机',0,'',"
        "0,NULL)",
        "insert into tbSMDef values(259,0,11,'StAlm',1,'报警状态',0,1,1,0,'0-正常 1-报警',0,'',0,"
        "NULL)",
        "insert into tbSMDef values(259,0,12,'StTrip',1,'跳闸状态',0,1,1,0,'0-正常 1-跳闸',0,'',"
        "0,NULL)",
        kCreateTransf};
    // Temperatures are stored less 40: the words 0041, 0042 and 0043 are 65, 66 and 67 and become
    // 25, 26 and 27. The fourth word, 00FF, is not treated that way: the row holds TemI=0 with
    // StSenI=1, and the brief text marks that place 告警. Unlike the other modules' brief updates,
    // this one has no St value.
    v.push_back(
        {"transformer temperature module",
         0x0103,
         {Hex("01 01 02 00 05 79 FF"), Hex("01 04 08 00 41 00 42 00 43 00 FF BC 92")},
         0x80,
         Join(Join(transfDefs, more),
              Join(DeviceRows("tbTransf", 0x0103),
                   {Stamped("update tbSubSysDetail set LastUpd=",
                            ",State=1 where sid=7 and type=259"),
                    Stamped("update tbTransf set DateUpd=",
                            ",State=1,SnapID=0,TemA=25,TemB=26,TemC=27,TemI=0,StSenA=0,StSenB=0,"
                            "StSenC=0,StSenI=1,StSen=1,StWind=0,StAlm=1,StTrip=0 where sid=7"),
                    Stamped("update tbSMBrief set LastUpd=",
                            ",Brief='A相: 25℃(正常),B相: 26℃(正常),C相: 27℃(正常),铁心: 0℃(告警)' "
                            "where sid=7")})),
         {kCreateTransf,
          Stamped(
              "insert into "
              "tbTransf(SID,DateUpd,State,SnapID,TemA,TemB,TemC,TemI,StSenA,StSenB,StSenC,StSenI,"
              "StSen,StWind,StAlm,StTrip) values(7,",
              ",1,0,25,26,27,0,0,0,0,1,1,0,1,0)")},
         {}});

    // The common tail of a definition row, from the lower limit to the closing bracket. The limits
    // are only text to be written here: the cycle expects TemA=250, below 300, together with
    // State=0 and 正常.
    const std::string tempLimits =
        "300,'最小值|允许最低温度,低于此值告警',380,'最大值|允许最高温度,超过此值告警',0,NULL)";
    const std::string humLimits =
        "350,'最小值|允许最低湿度,低于此值告警',780,'最大值|允许最高湿度,超过此值告警',0,NULL)";
    // Five words follow the count byte 0A. The first, 0041, has two bits set, and the row has two
    // flags at 1, iSw and iFan. The rest are tenths: 00FA, 0104, 010E and 0136 are 250, 260, 270
    // and 310, for TemA, TemB, TemC and TemH.
    v.push_back(
        {"dry-type transformer controller",
         0x050C,
         {Hex("01 03 0A 00 41 00 FA 01 04 01 0E 01 36 53 42")},
         0,
         Join({"insert into tbSMType values(1292,1280,'干式变压器电子温湿度 "
               "QX-BWDK3208E','485接口,量程...')",
               "insert into tbSMDef values(1292,0,1,'TemA',1,'A相温度值',0,10,10," + tempLimits,
               "insert into tbSMDef values(1292,0,2,'TemB',1,'B相湿度值',0,10,10," + humLimits,
               "insert into tbSMDef values(1292,0,3,'TemC',1,'C相湿度值',0,10,10," + humLimits,
               "insert into tbSMDef values(1292,0,4,'iSw',1,'下位机已经跳闸',0,1,0,0,'0-否, "
               "1-是',0,'',0,NULL)",
               "insert into tbSMDef values(1292,0,5,'iErr',1,'下位机发生故障',0,1,0,0,'0-否, "
               "1-是',0,'',0,NULL)",
               "insert into tbSMDef values(1292,0,6,'iTh',1,'下位机已经超温',0,1,0,0,'0-否, "
               "1-是',0,'',0,NULL)",
               "insert into tbSMDef values(1292,0,7,'iFan',1,'下位机已经启动风机',0,1,0,0,'0-否, "
               "1-是',0,'',0,NULL)",
               "insert into tbSMDef values(1292,0,8,'TemH',1,'历史最大湿度值',0,10,10," + humLimits,
               kCreateBwdk},
              Join(DeviceRows("tbEnvirBWDK3208E", 0x050C),
                   {Stamped("update tbSubSysDetail set LastUpd=",
                            ",State=0 where sid=7 and type=1292"),
                    Stamped("update tbEnvirBWDK3208E set DateUpd=",
                            ",State=0,SnapID=0,TemA=250,TemB=260,TemC=270,TemH=310,iTemA=0,iTemB=0,"
                            "iTemC=0,iTemH=0,iSw=1,iErr=0,iTh=0,iFan=1 where sid=7"),
                    Stamped("update tbSMBrief set LastUpd=",
                            ",St=0,Brief='温度A:25.0 (正常), 温度B:26.0 (正常), 温度C:27.0 (正常)' "
                            "where sid=7")})),
         {kCreateBwdk,
          Stamped("insert into "
                  "tbEnvirBWDK3208E(SID,DateUpd,State,SnapID,TemA,TemB,TemC,TemH,iTemA,iTemB,iTemC,"
                  "iTemH,iSw,iErr,iTh,iFan) values(7,",
                  ",0,0,250,260,270,310,0,0,0,0,1,0,0,1)")},
         {{".湿度B", "26.0"}, {".TemA", "25.0"}}});
    return v;
}

TEST(GoldenAircon, EveryStatementAndTextOfOneLifeCycle) {
    WaitRecorder waits;
    for (const Cycle& g : Cycles()) {
        // The modules share the same assertion lines, so a failure needs the name to tell which
        // one it belongs to.
        SCOPED_TRACE(g.name);
        // A new rig for each module: no table or unread answer is carried over, and each run
        // starts with its create statements.
        GoldenRig rig(g.type, 1, 0);
        ASSERT_TRUE(rig.Ready());
        for (const Bytes& r : g.replies) rig.ser.Reply(r);
        // The poll has to come before DataUpd, which stores the values it read. The ASSERT ends
        // the whole test on a failure, so the later modules are not run.
        ASSERT_EQ(1, rig.module->DataGet(&rig.ser, 1, 0));
        int alarms[1] = {g.alarm0};
        // The 7 is the SID in all the expected rows. Passing rig.second is what asks for the
        // history row along with the live update.
        ASSERT_EQ(1, rig.module->DataUpd(0, alarms, nullptr, 7, &rig.second));
        rig.Expect(g.live, g.second, g.vars);
    }
}

}  // namespace
