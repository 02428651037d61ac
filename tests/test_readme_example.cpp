// The README's example module, compiled from the README's own text and
// polled: a table and a few lines make a working module.
#include <gtest/gtest.h>

#include "ExampleMeter.h"
#include "bench/Bench.h"

using namespace bench;

namespace {

TEST(ReadmeExample, TheMeterPollsAndStoresFromItsTables) {
    WaitRecorder waits;
    ScriptedSer ser;
    TestDb live, second;
    CSMExampleMeter m;
    tagSMItem item = MakeItem(3, 0x01F0, 1, 0, &ser);
    m.SetDb(&live, 0);
    m.SetDb(&second, 1);
    m.RegDb(&live, 0);
    live.AddDetail(3, 0x01F0);
    m.DoItem(&item, 0);
    ASSERT_EQ(1, m.ChkDb(&item));
    EXPECT_EQ(4, live.Int("select count(*) from tbSMDef where Type=496"));

    ser.Reply(WithCrc(Hex("01 03 0C 08 FC 01 F4 D2 F0 00 00 01 F4 00 00")));
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ("01 03 00 00 00 06 C5 C8", HexOf(ser.LastWrite()));
    EXPECT_EQ(2300, m.DataVal(1));
    EXPECT_EQ(500, m.DataVal(2));
    EXPECT_EQ(54000, m.DataVal(3));
    EXPECT_EQ(500, m.DataVal(4));
    char buf[32] = ".Ua";
    EXPECT_EQ(5, m.VarEval(buf));
    EXPECT_STREQ("230.0", buf);

    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 3, &second));
    EXPECT_EQ("电压:230.0V(正常) 电流:5.00A 频率:50.0Hz",
              live.Text("select Brief from tbSMBrief where SID=3"));
    EXPECT_EQ((std::vector<std::string>{"0", "2300", "500", "54000", "500", "0"}),
              live.Rows("select State,Ua,Ia,P,F,iUa from tbExampleMeter").at(0));
    EXPECT_EQ(1, second.Int("select count(*) from tbExampleMeter where P=54000"));
    // A wrong byte count is refused before anything is decoded.
    ser.Reply(WithCrc(Hex("01 03 0A 08 FC 01 F4 D2 F0 00 00 01 F4")));
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    EXPECT_EQ(2300, m.DataVal(1));
}

}  // namespace
