// The outputs: the FD220's coil and its own rows, the PD220-6's output
// writes, and the alarm relays switched with an ioctl through the device
// layer (a failing driver included), through the ISMBase table on real
// SQLite and the scripted channel.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "bench/ModuleTest.h"
#include "core/Devices.h"
#include "modules/dio/SMAlmDo.h"
#include "modules/dio/SMDioFd220.h"
#include "modules/dio/SMDioPd2206.h"

using namespace bench;

namespace {

// ---------------------------------------------------------------- FD220

struct Fd220Test : ModuleTest<CSMDioFd220> {
    Fd220Test() : ModuleTest(3, 0x0902, 1) {}
};

// Without a history database the current row's update runs twice on the
// live one, the second result is the result; with one, the update runs on
// it (no history row is kept).  Nothing at all to write on: a failure.
TEST(Fd220Store, TheUpdateRunsTwiceAndNoHistoryRowIsKept) {
    QuietConsole quiet;
    TracedDb live, hist;
    hist.Exec(
        "create table tbDio(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
        "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Dio INTEGER,D01 INTEGER)");
    CSMDioFd220 m;
    tagSMItem item = MakeItem(3, 0x0902, 1);
    m.SetDb(&live, 0);
    m.RegDb(&live, 0);
    m.DoItem(&item, 0);
    ASSERT_EQ(1, m.ChkDb(&item));
    live.written.clear();
    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(0, alarms, nullptr, 3, nullptr));
    const std::string now = "datetime(CURRENT_TIMESTAMP,'localtime')";
    const std::string update =
        "update tbDio set DateUpd=" + now + ",State=0,SnapID=0,Dio=0,D01=0 where SID=3";
    EXPECT_EQ((std::vector<std::string>{
                  "update tbSubSysDetail set LastUpd=" + now + ",State=0 where SID=3 and Type=2306",
                  "update tbSMBrief set LastUpd=" + now + ",St=0,Brief='电池停止放电' where sid=3",
                  update, update}),
              live.written);

    live.written.clear();
    hist.written.clear();
    ASSERT_EQ(1, m.DataUpd(1, alarms, nullptr, -1, &hist));
    EXPECT_EQ(3u, live.written.size());
    EXPECT_EQ((std::vector<std::string>{"update tbDio set DateUpd=" + now +
                                        ",State=1,SnapID=0,Dio=0,D01=0 where SID=3"}),
              hist.written);
    EXPECT_EQ(0, hist.Int("select count(*) from tbDio"));

    CSMDioFd220 bare;
    EXPECT_EQ(0, bare.DataUpd(0, alarms, nullptr, 3, nullptr)) << "no database at all";
}

// A failed poll clears the coil: state 2 and the brief 故障; SnapID from
// the snapshot flag.
TEST_F(Fd220Test, AFaultClearsTheCoil) {
    ASSERT_EQ(1, Poll({Hex("01 01 01 01 90 48")}));
    int snap = 5, alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(16, alarms, &snap, 3, &second));
    EXPECT_EQ((Row{"0", "5", "1", "1"}), LiveRow("select State,SnapID,Dio,D01 from tbDio"));
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, 3, &second));
    EXPECT_EQ((Row{"2", "0", "0", "0"}), LiveRow("select State,SnapID,Dio,D01 from tbDio"));
    EXPECT_EQ("故障", Brief());
    EXPECT_EQ("2", DetailState());
    EXPECT_EQ(0, m.DataVal(1));
    EXPECT_EQ(32, m.GetMask());
}

// A write needs an open channel and its argument; the short form goes
// through the record's channel.
TEST_F(Fd220Test, AWriteNeedsAnOpenChannelAndItsValue) {
    unsigned short on = 0xFF00;
    ser.open = false;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 5, &on, 2));
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 5, &on, 2));
    ser.open = true;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 5, nullptr, 0));
    EXPECT_TRUE(ser.writes.empty());
    ser.Reply(Hex("01 05 01 F4 FF 00 CC 34"));
    EXPECT_EQ(1, m.DoFunc(5, &on, 2));
    EXPECT_EQ("01 05 01 F4 FF 00 CC 34", HexOf(ser.LastWrite()));
    EXPECT_EQ((std::vector<unsigned>{300}), waits.waits);
}

// ---------------------------------------------------------------- PD220-6

struct Pd2206Test : ModuleTest<CSMDioPd2206> {
    Pd2206Test() : ModuleTest(21, 0x0903, 1) {}
};

TEST_F(Pd2206Test, OutputWritesNeedAnOpenChannelAndTheirValue) {
    int on = 1;
    ser.open = false;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 0x080040, &on, 4)) << "a closed channel";
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 0x080042, &on, 4)) << "checked first";
    ser.open = true;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 0x080040, nullptr, 0));
    EXPECT_TRUE(ser.writes.empty());
    // The value's 16 bits high byte first; a write that does not go out whole.
    on = 0x1234;
    ser.shortWrites = 1;
    EXPECT_EQ(0, m.DoFunc(&ser, 1, 0x080041, &on, 4));
    EXPECT_EQ("01 08 00 41 00 01 12 34", HexOf(ser.LastWrite()).substr(0, 23));
    EXPECT_EQ(0, ser.reads) << "nothing is read after it";
    EXPECT_EQ(10u, ser.LastWrite().size());
    EXPECT_EQ(42, m.GetMask());
    EXPECT_EQ(13, m.DataSize());
    EXPECT_EQ(0, m.DataVal(13));
    EXPECT_EQ(-1, m.DataVal(14));
}

// ---------------------------------------------------------------- alarm relays

// A relay driver's channel: its descriptor is what the module issues the
// ioctl on; the status byte is what it reads.
class DriverChannel : public ScriptedSer {
public:
    explicit DriverChannel(EventLog* log = nullptr) : ScriptedSer(log) {}
    int handle = 12;
    int GetHandle() override { return handle; }
};

// The relay driver as a test scripts it.
class FakeRelays {
public:
    FakeRelays() { qxsm::SetDeviceCalls(&m_calls); }
    ~FakeRelays() { qxsm::SetDeviceCalls(nullptr); }
    FakeRelays(const FakeRelays&) = delete;
    FakeRelays& operator=(const FakeRelays&) = delete;
    int result = 0;
    std::vector<std::string> calls;

private:
    static int Ioctl(int fd, unsigned long req, long arg, void* ctx) {
        FakeRelays* self = static_cast<FakeRelays*>(ctx);
        self->calls.push_back("ioctl " + std::to_string(fd) + " " + std::to_string(req) + " " +
                              std::to_string(arg));
        if (self->result < 0) errno = EINVAL;
        return self->result;
    }
    const qxsm::DeviceCalls m_calls = {
        .open = nullptr, .read = nullptr, .close = nullptr, .ioctl = &Ioctl, .ctx = this};
};

struct AlmDoTest : ModuleTest<CSMAlmDo, DriverChannel> {
    AlmDoTest() : ModuleTest(30, 0x0A02, 1) {}
    int Switch(int param, int func) {
        item.nParam = param;
        return m.DoFunc(&ser, 1, func, nullptr, 0);
    }
};

// Function 11 switches on (request 1), 10 off (request 0); the relay is 1
// for nParam 1, nParam + 15 above, 0 below 1.  The driver's 0 is a switch
// done (1 here), its error a failure (0).
TEST_F(AlmDoTest, RelaysAreSwitchedWithAnIoctlOnTheChannelsDescriptor) {
    FakeRelays driver;
    EXPECT_EQ(1, Switch(1, 11));
    EXPECT_EQ(1, Switch(3, 10));
    EXPECT_EQ(1, Switch(0, 11));
    EXPECT_EQ(1, Switch(-4, 10));
    EXPECT_EQ(0, Switch(1, 12)) << "an unknown function";
    EXPECT_EQ(
        (std::vector<std::string>{"ioctl 12 1 1", "ioctl 12 0 18", "ioctl 12 1 0", "ioctl 12 0 0"}),
        driver.calls);
    driver.result = 3;
    EXPECT_EQ(3, Switch(2, 11)) << "a driver's own count";
    driver.result = -1;
    EXPECT_EQ(0, Switch(2, 11)) << "a driver that refused";
    EXPECT_EQ("ioctl 12 1 17", driver.calls.back());

    // The short form through the record's channel; none without a device.
    driver.result = 0;
    EXPECT_EQ(1, m.DoFunc(11, nullptr, 0));
    CSMAlmDo bare;
    EXPECT_EQ(0, bare.DoFunc(11, nullptr, 0));
    EXPECT_EQ(1, bare.DoFunc(&ser, 1, 11, nullptr, 0));
    EXPECT_EQ("ioctl 12 1 0", driver.calls.back()) << "no device: relay 0";
    EXPECT_TRUE(ser.writes.empty());
}

// No channel, a closed one, one without a descriptor: nothing is switched.
TEST_F(AlmDoTest, NoChannelNoDescriptorNothingSwitched) {
    FakeRelays driver;
    EXPECT_EQ(0, m.DoFunc(nullptr, 1, 11, nullptr, 0));
    ser.open = false;
    EXPECT_EQ(0, Switch(1, 11));
    ser.open = true;
    ser.handle = -1;
    EXPECT_EQ(0, Switch(1, 11));
    EXPECT_TRUE(driver.calls.empty());
}

// The status byte: Dio and the outputs' state D01 (the byte by bit), D02 ..
// D08 left 0; a failed read keeps the byte and stores it with state 2.
TEST_F(AlmDoTest, TheStatusByteIsStoredInDioAndD01) {
    ser.Pending(Hex("21"));
    ASSERT_EQ(1, m.DataGet(&ser, 1, 0));
    EXPECT_EQ((std::vector<int>{1}), ser.readCaps);
    EXPECT_EQ(0x21, m.DataVal(0));
    EXPECT_EQ(0x21, m.DataVal(1));
    EXPECT_EQ(-1, m.DataVal(2));
    EXPECT_EQ(-1, m.DataVal(-1));
    int alarms[1] = {0};
    ASSERT_EQ(1, m.DataUpd(1, alarms, nullptr, 30, &second));
    EXPECT_EQ((Row{"1", "33", "33", "0", "0"}),
              LiveRow("select State,Dio,D01,D02,D08 from tbDio where SID=30"));
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
    ASSERT_EQ(1, m.DataUpd(0, nullptr, nullptr, -1, &second));
    EXPECT_EQ((Row{"2", "33", "33"}), LiveRow("select State,Dio,D01 from tbDio where SID=30"));
    EXPECT_EQ(2, second.Int("select count(*) from tbDio where SID=30 and Dio=33"));
    EXPECT_EQ("-1", DetailState()) << "no state rows";
    EXPECT_EQ("", Brief()) << "no brief";
    EXPECT_EQ(1, m.GetMask());
    ser.open = false;
    EXPECT_EQ(0, m.DataGet(&ser, 1, 0));
}

// The real device layer on a socket the host handed over: the relay
// driver stand-in gets the request and the relay as a frame.
TEST_F(AlmDoTest, ASocketChannelReachesTheRelayDriverStandIn) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    ser.handle = sv[0];
    Bytes got;
    std::thread standIn = AnswerOneFrame(sv[1], 9, &got, Hex("69 00 00 00 00"));
    EXPECT_EQ(1, Switch(4, 11));
    standIn.join();
    EXPECT_EQ("69 01 00 00 00 13 00 00 00", HexOf(got));
    close(sv[1]);
    EXPECT_EQ(0, Switch(4, 10)) << "the stand-in went away";
    close(sv[0]);
}

}  // namespace
