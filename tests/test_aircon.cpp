// Air conditioning: what the protocol cases (tests/transcripts/aircon*.txt)
// cannot say.  The air-conditioner controller's value block as the host
// reads it, its write frames and commands through both forms of DoFunc and
// their failures; the KTC controller sharing the temperature/humidity
// sensors' table with a sensor.
#include <gtest/gtest.h>

#include "bench/ModuleTest.h"
#include "modules/aircon/SMAirc.h"
#include "modules/aircon/SMAircKtc.h"
#include "modules/env/SMEnvir.h"

using namespace bench;

namespace {

// The controller's answer to the block read: unit 1 with `status` and
// `sfkwd`, unit 2 off, the contacts as given; everything else 0.
Bytes AircBlock(int unit, int status, int sfkwd, int di1 = 0, int do2 = 0) {
    Bytes b(55, 0);
    b[0] = static_cast<uint8_t>(unit);
    b[1] = 4;
    b[2] = 52;
    b[3] = static_cast<uint8_t>(sfkwd & 0xFF);  // least significant byte first
    b[4] = static_cast<uint8_t>(sfkwd >> 8);
    b[7] = 24;
    b[11] = 150;
    b[15] = 0x34;  // Ldl 0x1234
    b[16] = 0x12;
    b[17] = static_cast<uint8_t>(status);
    b[18] = 4;
    b[51] = static_cast<uint8_t>(di1);
    b[54] = static_cast<uint8_t>(do2);
    return WithCrc(b);
}

// The module with its request buffer in view.
struct OpenAirc : CSMAirc {
    const unsigned char* Cmd() const { return m_bufCmd; }
};

struct AircTest : ModuleTest<OpenAirc> {
    AircTest() : ModuleTest(5, 0x0701, 1) {}
    int PollWith(const Bytes& block, int extra) {
        const Bytes status = {1, 9, 1, static_cast<uint8_t>(extra)};
        return Poll({block, WithCrc(status)});
    }
};

// The 32 bytes of Data in their order and alignment: unit 1, unit 2, the
// contacts; a failed poll stored clears them, not the status byte.
TEST_F(AircTest, DataIsTheValueBlockInItsLayout) {
    ASSERT_EQ(1, PollWith(AircBlock(1, 2, 0x0929, 1, 1), 0x5A));
    EXPECT_EQ(
        "29 09 00 00 18 00 00 00 96 00 34 12 02 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "01 00 00 01",
        HexOf(m.Data(), 32));
    EXPECT_EQ(0x1234, m.DataVal(9));
    EXPECT_EQ(0x5A, m.DataVal(27));
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, -1, nullptr));
    EXPECT_EQ(std::string(32, '\0'), std::string(reinterpret_cast<const char*>(m.Data()), 32));
    EXPECT_EQ(0x5A, m.DataVal(27)) << "the status byte keeps its value";
    EXPECT_EQ((Row{"2", "0", "0", "0"}), LiveRow("select State,Sfkwd,StatusV,Do2 from tbAirc"));
}

// The write frame: unit, function, register, the number of data bytes, the
// bytes, CRC; four data bytes at most, and none needs no data.
TEST_F(AircTest, WriteFramesCarryTheirByteCountAndCrc) {
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    const struct {
        int len;
        const char* frame;  // without its CRC; null: refused
    } cases[] = {
        {0, "07 11 01 02 00 00"},
        {1, "07 11 01 02 00 01 01"},
        {4, "07 11 01 02 00 04 01 02 03 04"},
        {5, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        const int n = m.ModBusCmdN(7, 0x11, 0x0102, static_cast<unsigned short>(c.len), data);
        if (!c.frame) {
            EXPECT_EQ(0, n);
            continue;
        }
        const Bytes want = WithCrc(Hex(c.frame));
        ASSERT_EQ(static_cast<int>(want.size()), n);
        EXPECT_EQ(HexOf(want), HexOf(m.Cmd(), static_cast<size_t>(n)));
    }
    EXPECT_EQ(0, m.ModBusCmdN(7, 0x11, 0x0102, 2, nullptr)) << "data bytes without data";
}

// Commands through the long form and through the device record; the
// registers that take nothing answer 1 without a word; a command without
// its value, or without a channel it can use, fails before a byte goes out.
TEST_F(AircTest, CommandsGoOutOnlyWhereTheyCanAndFailWithoutTheirAnswer) {
    const Bytes frame = Hex("01 08 00 40 00 01 01 DF 18");
    int v = 1;
    ser.Reply(frame);
    ISMBase& table = m;
    EXPECT_EQ(1, table.DoFunc(64, &v, 4)) << "the short form uses the record's channel";
    ASSERT_EQ(1u, ser.writes.size());
    EXPECT_EQ(HexOf(frame), HexOf(ser.LastWrite()));
    EXPECT_EQ(std::vector<unsigned>{}, waits.waits) << "read at once";

    ser.writes.clear();
    for (int reg : {0, 41, 43, 63}) EXPECT_EQ(1, m.DoFunc(nullptr, 1, reg, nullptr, 0)) << reg;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 64, nullptr, 0)) << "no value";
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 42, &v, 0));
    ser.open = false;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 42, &v, 0));
    ser.open = true;
    EXPECT_TRUE(ser.writes.empty());

    ser.shortWrites = 1;
    ser.reads = 0;
    ser.Reply(frame);
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 64, &v, 0));
    EXPECT_EQ(0, ser.reads) << "nothing is read after a short write";
    ser.Purge();
    while (ser.Unanswered()) ser.Write("", 0);

    tagSMItem noChannel = item;
    noChannel.pSer = nullptr;
    m.DoItem(&noChannel, 0);
    EXPECT_EQ(0, table.DoFunc(64, &v, 4));
}

// ---- KTC

struct KtcTest : ModuleTest<CSMAircKtc> {
    KtcTest() : ModuleTest(9, 0x0704, 1) {}
};

TEST_F(KtcTest, DataIsTemperatureThenHumidityAndIsClearedByAFault) {
    ASSERT_EQ(1, Poll({Hex("01 03 04 02 1C 00 FD FB CC")}));
    EXPECT_EQ("00 FD 02 1C", HexOf(m.Data(), 4));
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, -1, &second));
    EXPECT_EQ("00 00 00 00", HexOf(m.Data(), 4));
    EXPECT_EQ(540, m.DataVal(1)) << "the values stay";
    ser.writes.clear();
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 0, nullptr, 0));
    ser.open = false;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 0, nullptr, 0));
    EXPECT_TRUE(ser.writes.empty());
}

// A sensor and the controller in one pair of databases: one tbEnvir, made
// by whichever comes first as the sensor makes it; each device's rows under
// its own type, the controller's without point states, the sensor's states
// untouched; both types registered with their own definitions.
TEST(KtcSharesTheSensorsTable, OneTableTwoKindsOfRows) {
    QuietConsole quiet;
    WaitRecorder waits;
    TestDb live, second, reference;
    CSMEnvir sensorForReference;
    sensorForReference.SetDb(&reference, 0);
    ASSERT_EQ(1, sensorForReference.ChkDb(nullptr));

    CSMAircKtc ktc;
    CSMEnvir sensor;
    ScriptedSer ser;
    tagSMItem ac = MakeItem(2, 0x0704, 1, 0, &ser), th = MakeItem(1, 0x0501, 2, 0, &ser);
    for (CSMBase* mod : {static_cast<CSMBase*>(&ktc), static_cast<CSMBase*>(&sensor)}) {
        mod->SetDb(&live, 0);
        mod->SetDb(&second, 1);
        mod->RegDb(&live, 0);
    }
    ktc.DoItem(&ac, 0);
    ASSERT_EQ(1, ktc.ChkDb(&ac));
    sensor.DoItem(&th, 0);
    ASSERT_EQ(1, sensor.ChkDb(&th));
    const std::string made = "select sql from sqlite_master where name='tbEnvir'";
    EXPECT_EQ(reference.Text(made), live.Text(made));
    EXPECT_EQ(reference.Text(made), second.Text(made));
    EXPECT_EQ(2, live.Int("select count(*) from tbSMDef where Type=1796"));
    EXPECT_EQ(2, live.Int("select count(*) from tbSMDef where Type=1280"));
    EXPECT_EQ("StatusV", live.Text("select Var from tbSMDef where Type=1796 and Fld=1"));

    ser.Reply(WithCrc(Hex("02 03 04 02 1C 00 FD")));  // the sensor at 2: humidity, temperature
    ASSERT_EQ(1, sensor.DataGet(&ser, 2, 0));
    int alarm = 1;
    ASSERT_EQ(1, sensor.DataUpd(0, &alarm, nullptr, 1, &second));
    ser.Reply(WithCrc(Hex("01 03 04 01 F4 00 DC")));  // the controller: humidity 500, 22.0 degrees
    ASSERT_EQ(1, ktc.DataGet(&ser, 1, 0));
    ASSERT_EQ(1, ktc.DataUpd(0, &alarm, nullptr, 2, &second));

    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "1281", "1", "253", "540", "1", "0"},
                                                     {"2", "1796", "0", "220", "500", "", ""}}),
              live.Rows("select SID,Type,State,Tem,Hum,iTem,iHum from tbEnvir order by SID"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "253", "1"}, {"2", "220", ""}}),
              second.Rows("select SID,Tem,iTem from tbEnvir order by DID"));
}

}  // namespace
