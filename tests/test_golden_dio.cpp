// Golden statements of the digital-I/O and relay modules: every statement
// of one life cycle (registration, table check, one poll stored with its
// point states, brief and history) and the texts they give, byte for byte
// as the devices' descriptions write them.  The expected texts are written
// out here from those descriptions; the statements are taken from SQLite's
// own trace of real databases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/Golden.h"

using namespace bench;

namespace {

// The statements hold the time as this SQL expression and not as a clock reading, so the expected
// text is the same on each run and can be compared byte for byte.
const char kNow[] = "datetime(CURRENT_TIMESTAMP,'localtime')";

std::string Now(const std::string& before, const std::string& after) {
    return before + kNow + after;
}

// The table has 32 point columns whatever the device has: the relay test below fills 8 of them and
// the PD220 test 12. The same text is expected in the live and in the second database.
const char kCreateDio[] =
    "create table tbDio(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Dio INTEGER,D01 INTEGER,D02 "
    "INTEGER,D03 INTEGER,D04 INTEGER,D05 INTEGER,D06 INTEGER,D07 INTEGER,D08 INTEGER,D09 "
    "INTEGER,D10 INTEGER,D11 INTEGER,D12 INTEGER,D13 INTEGER,D14 INTEGER,D15 INTEGER,D16 "
    "INTEGER,D17 INTEGER,D18 INTEGER,D19 INTEGER,D20 INTEGER,D21 INTEGER,D22 INTEGER,D23 "
    "INTEGER,D24 INTEGER,D25 INTEGER,D26 INTEGER,D27 INTEGER,D28 INTEGER,D29 INTEGER,D30 "
    "INTEGER,D31 INTEGER,D32 INTEGER)";

// The device's two rows as ChkDb makes them.
Lines DeviceRows(int type) {
    // The type goes into the text in decimal: 0x0900 in a test is 2304 here. State starts at -1
    // and is replaced by the first poll's update.
    return {kCreateDio,
            Now("insert into tbDio(SID,Type,Port,Addr,DateUpd,State) values(7," +
                    std::to_string(type) + ",0,1,",
                ",-1)"),
            Now("insert into tbSMBrief(SID,LastUpd) values(7,", ")")};
}

// ",D07": a point's column.
std::string Column(size_t i) {
    // Points count from 1, and the zero keeps the name at two digits: 7 gives ",D07" and 12 gives
    // ",D12".
    return std::string(i < 10 ? ",D0" : ",D") + std::to_string(i);
}

// ",D01=v1,...": the point columns of an update, and of a history row.
std::string Sets(const std::vector<int>& v) {
    std::string s;
    // Index 0 is point 1, hence i + 1. Each item brings its own leading comma, so the result can
    // follow another column directly: {5, 0} gives ",D01=5,D02=0".
    for (size_t i = 0; i < v.size(); ++i) s += Column(i + 1) + "=" + std::to_string(v[i]);
    return s;
}
// Goes with Values in a history insert: n must equal the size of the vector given there, or the
// row would name more or fewer columns than it fills.
std::string Columns(size_t n) {
    std::string s;
    for (size_t i = 1; i <= n; ++i) s += Column(i);
    return s;
}
std::string Values(const std::vector<int>& v) {
    std::string s;
    for (int x : v) s += "," + std::to_string(x);
    return s;
}

void Append(Lines* to, const Lines& more) {
    to->insert(to->end(), more.begin(), more.end());
}

TEST(GoldenDio, OnBoardInputsOnTheChannel) {
    WaitRecorder waits;
    GoldenRig rig(0x0900, 1, 0);
    ASSERT_TRUE(rig.Ready());
    rig.item.bDetailDev = 1;
    rig.live.AddDetail(70, 0, 1, 7);  // point 1's row, keyed by SIDD
    // Takes the test's own detail row back out of the record, so that the comparison sees the
    // module's statements and not this preparation.
    rig.live.written.pop_back();
    rig.ser.Pending(Hex("FE 0F"));
    ASSERT_EQ(1, rig.module->DataGet(&rig.ser, 1, 0));
    // Point k is bit k - 1 of the alarm word, so 1 reports point 1. The expected brief names DI 1
    // for it.
    int alarms[1] = {1};
    ASSERT_EQ(1, rig.module->DataUpd(1, alarms, nullptr, 7, &rig.second));

    Lines live = {"insert into tbSMType values(2304,2304,'开关量 DI-2416','开关量输入,内置')"};
    for (int n = 1; n <= 16; ++n) {
        // The point number goes in three times: as the field number, as the two-digit column name
        // and in the title. snprintf keeps the row within the buffer.
        char row[160];
        snprintf(row, sizeof row,
                 "insert into tbSMDef "
                 "values(2304,0,%d,'D%02d',1,'开关量%d',0,1,1,0,'拉低触发报警',0,'',0,NULL)",
                 n, n, n);
        live.push_back(row);
    }
    Append(&live, DeviceRows(2304));
    // The module defines 16 points but its row sets 32 columns, so the rest are expected as 0. The
    // first byte FE has bit 0 clear and bits 1 to 7 set: the clear bit, an input pulled low, is
    // stored as 1 in D01 and the set ones as 0 in D02 to D08. Dio keeps that byte as read, 254.
    std::vector<int> points(32, 0);
    points[0] = 1;
    Append(&live,
           {Now("update tbSubSysDetail set LastUpd=", ",State=1 where sid=7 and type=2304"),
            Now("update tbSubSysDetail set LastUpd=", ",State=1 where SIDD=7 and Fld=1"),
            Now("update tbSMBrief set LastUpd=", ",St=1,Brief='DI 1:告警 (其他正常)' where sid=7"),
            Now("update tbDio set DateUpd=",
                ",State=1,SnapID=0,Dio=254" + Sets(points) + " where sid=7")});
    rig.Expect(live,
               {kCreateDio,
                Now("insert into tbDio(SID,DateUpd,State,SnapID,Dio" + Columns(32) + ") values(7,",
                    ",1,0,254" + Values(points) + ")")},
               {{".D1", "告警"}, {".D2", "正常"}, {".N1", "DI 1"}});
}

TEST(GoldenDio, Fd220SwitchOutput) {
    WaitRecorder waits;
    GoldenRig rig(0x0902, 1, 0);
    ASSERT_TRUE(rig.Ready());
    // A Modbus reply: address 1, function 1 (read coils), one data byte 01, then the CRC 90 48.
    // The data byte becomes both Dio and D01.
    rig.ser.Reply(Hex("01 01 01 01 90 48"));
    ASSERT_EQ(1, rig.module->DataGet(&rig.ser, 1, 0));
    int alarms[1] = {0};
    ASSERT_EQ(1, rig.module->DataUpd(0, alarms, nullptr, 7, &rig.second));
    // One text serves both databases: here the second one also gets an update, where the other
    // tests of this file expect an insert. The upper-case SID matters, as the texts are compared
    // byte for byte.
    const std::string update =
        Now("update tbDio set DateUpd=", ",State=0,SnapID=0,Dio=1,D01=1 where SID=7");
    Lines live = {"insert into tbSMType values(2306,2304,'开关量 QX-FD220','开关量输入,内置')",
                  "insert into tbSMDef "
                  "values(2306,0,1,'D01',1,'开关输出1',0,1,0,0,'高断开,低闭合',0,'',0,NULL)"};
    Append(&live, DeviceRows(2306));
    Append(&live, {Now("update tbSubSysDetail set LastUpd=", ",State=0 where SID=7 and Type=2306"),
                   Now("update tbSMBrief set LastUpd=", ",St=0,Brief='电池正在放电' where sid=7"),
                   update});
    rig.Expect(live, {kCreateDio, update}, {{".D1", "告警"}});
}

TEST(GoldenDio, Pd2206IoUnit) {
    WaitRecorder waits;
    GoldenRig rig(0x0903, 1, 0);
    ASSERT_TRUE(rig.Ready());
    // With this mode the expected detail update is narrowed by "and Fld=6", the alarmed point,
    // beside sid and type.
    rig.item.nDetailMode = 2;
    rig.live.AddDetail(7, 0x0903, 6);  // point 6's row, keyed by SID, type and point
    rig.live.written.pop_back();
    rig.ser.Reply(Hex("01 04 0C 01 01 01 01 01 00 00 00 01 00 00 01 31 2D"));
    ASSERT_EQ(1, rig.module->DataGet(&rig.ser, 1, 0));
    int alarms[1] = {1 << 5};
    ASSERT_EQ(1, rig.module->DataUpd(1, alarms, nullptr, 7, &rig.second));

    // Rows with field number 0 are group headings. The group numbers 1, 2 and 3 split the twelve
    // points into 1 to 6, 7 to 10 and 11 to 12.
    Lines live = {"insert into tbSMType values(2307,2304,'开关量 QX-PD220-6','开关量输入,内置')",
                  "insert into tbSMDef values(2307,0,0,'',1,'6路220v输入',0,1,0,1,'',0,'',0,NULL)"};
    for (int n = 1; n <= 6; ++n)
        live.push_back("insert into tbSMDef values(2307,0," + std::to_string(n) + ",'D0" +
                       std::to_string(n) + "',1,'220v输入" + std::to_string(n) +
                       "',0,1,1,1,'1有输入,0断开,一般0报警',0,'',0,NULL)");
    live.push_back(
        "insert into tbSMDef values(2307,0,0,'',2,'4路干接点输入',0,1,0,1,'',0,'',0,NULL)");
    for (int n = 7; n <= 10; ++n) {
        char row[160];
        snprintf(row, sizeof row,
                 "insert into tbSMDef "
                 "values(2307,0,%d,'D%02d',2,'干接点输入%d',0,1,0,1,'1有输入,0无输入',0,'',0,NULL)",
                 n, n, n);
        live.push_back(row);
    }
    live.push_back("insert into tbSMDef values(2307,0,0,'',3,'2路输出',0,1,0,1,'',0,'',0,NULL)");
    for (int n = 11; n <= 12; ++n)
        live.push_back("insert into tbSMDef values(2307,0," + std::to_string(n) + ",'D" +
                       std::to_string(n) + "',3,'输出" + std::to_string(n) +
                       "',0,1,0,1,'1有输出,0无输出',0,'',0,NULL)");
    Append(&live, DeviceRows(2307));
    // The reply carries one byte per point, and Dio packs them with point 1 in bit 0: points 1 to
    // 5 give 31, point 9 gives 256 and point 12 gives 2048, together 2335. Point 6 reads 0 yet is
    // the alarmed one, since the alarm comes from the word passed to DataUpd; its text .D6 follows
    // the value and stays normal.
    const std::vector<int> points = {1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    Append(
        &live,
        {Now("update tbSubSysDetail set LastUpd=", ",State=1 where sid=7 and type=2307 and Fld=6"),
         Now("update tbSMBrief set LastUpd=", ",St=1,Brief='DI 6:告警 (其他正常)' where sid=7"),
         Now("update tbDio set DateUpd=",
             ",State=1,SnapID=0,Dio=2335" + Sets(points) + " where sid=7")});
    rig.Expect(live,
               {kCreateDio,
                Now("insert into tbDio(SID,DateUpd,State,SnapID,Dio" + Columns(12) + ") values(7,",
                    ",1,0,2335" + Values(points) + ")")},
               {{".D9", "告警"}, {".D6", "正常"}, {".N12", "DI 12"}});
}

TEST(GoldenDio, AlarmRelayOutputs) {
    WaitRecorder waits;
    GoldenRig rig(0x0A02, 1, 0);
    ASSERT_TRUE(rig.Ready());
    rig.ser.Pending(Hex("05"));
    ASSERT_EQ(1, rig.module->DataGet(&rig.ser, 1, 0));
    int alarms[1] = {0};
    ASSERT_EQ(1, rig.module->DataUpd(0, alarms, nullptr, 7, &rig.second));
    // The relay byte is not split into points: D01 holds the whole value 5 (bits 0 and 2), and D02
    // to D08 are written as 0. No detail or brief update is expected for this module.
    const std::vector<int> columns = {5, 0, 0, 0, 0, 0, 0, 0};
    Lines live = {
        "insert into tbSMType values(2562,2560,'报警输出 QX-ALMDO6','报警输出,一般为内置DO')",
        "insert into tbSMDef values(2562,0,1,'D01',1,'输出状态',0,1,0,0,'整体状态,按位',0,'',0,"
        "NULL)"};
    Append(&live, DeviceRows(2562));
    live.push_back(Now("update tbDio set DateUpd=",
                       ",State=0,SnapID=0,Dio=5" + Sets(columns) + " where sid=7"));
    rig.Expect(live,
               {kCreateDio,
                Now("insert into tbDio(SID,DateUpd,State,SnapID,Dio" + Columns(8) + ") values(7,",
                    ",0,0,5" + Values(columns) + ")")},
               {});
}

}  // namespace
