// The reference host end to end with the power distribution's devices: the
// meters and the breaker monitor of the simulator on a pseudo-terminal bus,
// a Modbus TCP meter on a simulated network, an RTU meter behind a
// simulated serial device server reached with a TCP channel; values, briefs,
// day rows, faults and the control command as a user meets them.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "bench/HostE2e.h"
#include "sim/SimBus.h"

using namespace qxhost;
using namespace e2e;

namespace {

// The meter of the HCxxx example: PT and CT 1, the energy counter 12345
// (102.875 kWh), 230.0 / 231.0 / 229.5 V, 1.50 / 1.23 / 0.07 A, 50.00 Hz.
const char kHcxxx[] =
    "hr:2=1000\nhr:3=100\nhr32:64=12345\n"
    "hr:192=2300\nhr:193=2310\nhr:194=2295\nhr:195=150\nhr:196=123\nhr:197=7\nhr:198=100\n"
    "hr:199=20\nhr:200=110\nhr:201=9500\nhr:202=5000\nhr:204=100\nhr:205=110\nhr:206=90\n";

const std::string kPowerSim = std::string(
                                  "[sim]\ndrift = off\n"
                                  "[bus:rs485]\n"
                                  "[dev:meter]\nbus=rs485\nkind=modbus\nunit=1\n") +
                              kHcxxx +
                              "[dev:brk]\nbus=rs485\nkind=breakers\nunit=2\nbreaker:2=open\n"
                              // the float meter's singles, high word first
                              "[dev:float]\nbus=rs485\nkind=modbus\nunit=4\nhrf:6=230.5\n"
                              "hrf:8=231.25\nhrf:10=229.75\nhrf:18=5.25\nhrf:20=10.5\n"
                              "hrf:22=1.125\nhrf:24=1200.5\nhrf:26=-350.75\nhrf:28=99.99\n"
                              "hrf:30=2000\nhrf:32=12.5\nhrf:34=-12.5\nhrf:36=0.5\nhrf:38=30\n"
                              "hrf:40=2500.25\nhrf:42=0.875\nhrf:44=12345.5\nhrf:46=50\n"
                              // the network: a Modbus TCP meter, registers from 100
                              "[bus:net]\ntcp=127.0.0.1:0\n"
                              "[dev:tcpmeter]\nbus=net\nkind=modbus-tcp\nunit=1\n"
                              "hr:100=423\nhr:101=408\nhr:102=441\nhr:103=2301\nhr:104=2296\n"
                              "hr:105=2304\nhr:106=92\nhr:107=89\nhr:108=97\nhr:109=951\n"
                              "hr:110=948\nhr:111=953\nhr:112=50\nhr:113=97\nhr:114=94\n"
                              "hr:115=102\nhr:116=30\nhr:117=29\nhr:118=31\nhr32:126=86420\n";

std::string PowerHead(const std::string& extra = "") {
    return UnitSection("power", extra) + SimChannel("bus", "rs485", 300) +
           SimChannel("net", "net", 500);
}

class E2ePower : public E2eHost {
protected:
    void SetUp() override {
        E2eHost::SetUp();
        WriteFile(m_dir + "/sim.ini", kPowerSim);
    }
    std::string Sql(const std::string& sql) { return Text("live.db", sql); }
};

// Every meter reader the demo and the simulator serve, over its channel:
// the current row, the state, the brief (with the host's alarm bits: a
// current below the shared 1.00 A is named) and the values in the table.
TEST_F(E2ePower, EveryMeterOverItsChannelStoresItsValuesAndBrief) {
    ASSERT_TRUE(Start(PowerHead() + DevOn("hc-meter", 1, 0x0101, 1, "bus", 0) +
                      DevOn("float-meter", 4, 0x0101, 4, "bus", 7) +
                      DevOn("tcp-meter", 3, 0x0101, 1, "net", 13)));
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 3) << m_out.Text();
    const struct {
        int sid;
        const char* columns;  // Ygzdn Zyggl Ayggl Zglys Aglys Pl Ady Bdy Cdy Adl Bdl Cdl
        const char* brief;
        const char* table;  // a piece of the table's line
    } cases[] = {
        {1, "102875 3000 1000 950 0 5000 2300 2310 2295 150 123 7",
         "电压: 230.0V ,电流:1.50A,B相: 231.0V 1.23A,C相: 229.5V 0.07A告警:C相电流",
         "Ady=230.0 Bdy=231.0 Cdy=229.5 Adl=1.50 Bdl=1.23 Cdl=0.07!"},
        {4, "12345500 2000 1200 875 0 5000 2305 2312 2297 525 1050 112",
         "电压: 230.5V ,电流:5.25A,B相: 231.2V 10.50A,C相: 229.7V 1.12A",
         "Ady=230.5 Bdy=231.2 Cdy=229.7 Adl=5.25 Bdl=10.50 Cdl=1.12\n"},
        {3, "86420000 0 9200 0 951 5000 2301 2296 2304 4230 4080 4410",
         "电压: 230.1V ,电流:42.30A,B相: 229.6V 40.80A,C相: 230.4V 44.10A",
         "Ady=230.1 Bdy=229.6 Cdy=230.4 Adl=42.30 Bdl=40.80 Cdl=44.10\n"},
    };
    const std::string out = m_out.Text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid);
        const std::string sid = std::to_string(c.sid);
        EXPECT_EQ(
            Sql("select Ygzdn||' '||Zyggl||' '||Ayggl||' '||Zglys||' '||Aglys||' '||Pl||' '||"
                "Ady||' '||Bdy||' '||Cdy||' '||Adl||' '||Bdl||' '||Cdl from tbElec where SID=" +
                sid),
            c.columns);
        EXPECT_EQ(Sql("select State from tbElec where SID=" + sid), "0");
        EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=" + sid), "0");
        EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=" + sid), c.brief);
        EXPECT_NE(out.find(c.table), std::string::npos) << out;
    }
    EXPECT_EQ(Int("second.db", "select count(*) from tbElec"), 3) << "one history row each";
}

// One module object serves every meter: a meter whose option has no
// reader is asked nothing, and is stored as a fault with its cause, never
// with the values of the meter polled before it.
TEST_F(E2ePower, AMeterOptionWithoutAReaderIsAFaultNotTheLastMetersValues) {
    ASSERT_TRUE(Start(PowerHead() + DevOn("hc-meter", 1, 0x0101, 1, "bus", 0) +
                      DevOn("odd-meter", 2, 0x0101, 5, "bus", 40)));
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 1) << m_out.Text();
    EXPECT_EQ(s.fault, 1);
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=2"), "2");
    EXPECT_EQ(Sql("select State||' '||Ygzdn||' '||Ady||' '||Adl||' '||Cdl from tbElec where SID=2"),
              "2 0 0 0 0");
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=2"),
              "电压: 0.0V ,电流:0.00A,B相: 0.0V 0.00A,C相: 0.0V 0.00A");
    EXPECT_EQ(Text("second.db", "select State||' '||Ady from tbElec where SID=2"), "2 0");
    EXPECT_EQ(Sql("select Ady from tbElec where SID=1"), "2300") << "the first meter's own row";
    EXPECT_NE(m_out.Text().find("(nothing sent"), std::string::npos) << m_out.Text();
}

// The day energy rows: the first reading is the day's baseline (Day 0) and
// today's row; further readings the same day add none.  What the meter
// shows with `vars`.
TEST_F(E2ePower, TheMeterGetsItsDayRowsAndVariables) {
    // One day for both cycles: a run across midnight would add a day row.
    bench::FixedClock day(2024, 3, 1, 10, 0, 0);
    ASSERT_TRUE(Start(PowerHead() + DevOn("meter", 7, 0x0101, 1, "bus")));
    Cycle();
    EXPECT_EQ(Int("second.db", "select count(*) from tbElecM where SID=7"), 2);
    EXPECT_EQ(Int("second.db", "select Val from tbElecM where SID=7 and Day=0"), 102875);
    EXPECT_EQ(Int("second.db", "select count(*) from tbElecM where SID=7 and Day>0 and Val=0"), 1);
    EXPECT_EQ(Int("second.db", "select count(*) from tbElecM where SID=7 and Type=257"), 2);
    // 12357 on the counter: 102.975 kWh
    ASSERT_EQ(Sim("set meter hr32:64 12357"), "ok meter hr32:64=12357");
    Cycle();
    EXPECT_EQ(Int("live.db", "select Ygzdn from tbElec where SID=7"), 102975);
    EXPECT_EQ(Int("second.db", "select count(*) from tbElecM where SID=7"), 2);
    EXPECT_EQ(Int("second.db", "select count(*) from tbElec where SID=7"), 2);
    EXPECT_EQ(Int("live.db", "select count(*) from tbElecM"), 0) << "day rows are history";

    std::string err;
    ASSERT_EQ(m_unit->Vars("meter", &err), HOST_EXIT_OK) << err;
    const std::string out = m_out.Text();
    EXPECT_NE(out.find("  .Ady = 230.0V\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  .Cdl = 0.07A\n"), std::string::npos) << out;
}

// The Modbus TCP meter over the simulated network: the host's TCP channel,
// a new transaction id per poll, a wrong one refused; the bus going away and
// coming back at the same address.
TEST_F(E2ePower, ModbusTcpMeterOverTheNetworkWithItsTransactions) {
    HandClock clock;
    ASSERT_TRUE(Start(PowerHead() + DevOn("it-feed", 3, 0x0101, 1, "net", 13), nullptr, true));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Cycle().ok, 1) << m_out.Text();
    std::string out = m_out.Text();
    // The library numbers its requests for its life (1 when the host is the
    // first to load it): three polls, three numbers in a row.
    const std::string sent = "it-feed      >> ";
    const size_t first = out.find(sent);
    ASSERT_NE(first, std::string::npos) << out;
    const unsigned tid0 = static_cast<unsigned>(std::stoul(
        out.substr(first + sent.size(), 2) + out.substr(first + sent.size() + 3, 2), nullptr, 16));
    auto hex = [](unsigned tid) {
        char t[8];
        snprintf(t, sizeof t, "%02X %02X", (tid >> 8) & 0xFF, tid & 0xFF);
        return std::string(t);
    };
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_NE(out.find(sent + hex(tid0 + k) + " 00 00 00 06 01 03 00 64 00 6E"),
                  std::string::npos)
            << out;
    EXPECT_NE(out.find("it-feed      << " + hex(tid0 + 2) + " 00 00 00 DF 01 03 DC 01 A7"),
              std::string::npos)
        << out;
    EXPECT_NE(Sim("list").find("bus net tcp 127.0.0.1:"), std::string::npos);
    EXPECT_NE(Sim("list").find("(client 127.0.0.1:"), std::string::npos) << Sim("list");

    // another transaction's answer is not this poll's
    ASSERT_EQ(Sim("fault tcpmeter wrongtid 0 1").compare(0, 2, "ok"), 0);
    EXPECT_EQ(Cycle().fault, 1);
    EXPECT_EQ(Int("live.db", "select State from tbElec where SID=3"), 2);
    EXPECT_EQ(Cycle().ok, 1);
    EXPECT_EQ(Int("live.db", "select Adl from tbElec where SID=3"), 4230);

    // the network goes away: a fault, said once; back at the same address
    ASSERT_EQ(Sim("unplug net"), "ok bus net unplugged");
    EXPECT_EQ(Cycle().fault, 1);
    EXPECT_EQ(Cycle().fault, 1);
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=3"), 2);
    const std::string said = m_err.Text();
    EXPECT_EQ(said.find("channel net: "), said.rfind("channel net: ")) << said;
    ASSERT_EQ(Sim("plug net").compare(0, 15, "ok bus net tcp "), 0);
    clock.now += 60;
    EXPECT_EQ(Cycle().ok, 1) << m_err.Text();
    EXPECT_NE(m_err.Text().find("channel net: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(m_err.Text().find(" is back"), std::string::npos) << m_err.Text();
    EXPECT_EQ(Int("live.db", "select State from tbElec where SID=3"), 0);
    m_unit.reset();
}

// A serial device server: the field bus's RTU bytes over TCP, reached with
// a channel of type tcp; the server going away and coming back.
TEST_F(E2ePower, AnRtuMeterBehindASerialDeviceServer) {
    qxsim::Simulator server;
    std::string err;
    ASSERT_TRUE(server.LoadText(std::string("[sim]\ndrift=off\n[bus:line]\ntcp=127.0.0.1:0\n"
                                            "[dev:m]\nbus=line\nunit=7\n") +
                                    kHcxxx,
                                &err))
        << err;
    ASSERT_TRUE(server.StartAll(&err)) << err;
    const std::string address = server.Bus("line")->Address();
    HandClock clock;
    ASSERT_TRUE(Start("[unit]\nlive=live.db\nflash=" + Root() +
                      "/flash\n[channel:server]\ntype=tcp\naddress=" + address + "\ntimeout=500\n" +
                      DevOn("switchboard", 5, 0x0101, 7, "server")));
    EXPECT_EQ(Cycle().ok, 1) << m_out.Text();
    EXPECT_EQ(Sql("select Ady||' '||Adl||' '||Ygzdn||' '||Pl from tbElec where SID=5"),
              "2300 150 102875 5000");
    EXPECT_EQ(server.Command("stats").find("line requests 3 replies 3"), 3u)
        << server.Command("stats");

    ASSERT_EQ(server.Command("unplug line"), "ok bus line unplugged");
    EXPECT_EQ(Cycle().fault, 1);
    EXPECT_EQ(Int("live.db", "select State from tbElec where SID=5"), 2);
    ASSERT_EQ(server.Command("plug line"), "ok bus line tcp " + address);
    clock.now += 60;
    EXPECT_EQ(Cycle().ok, 1) << m_err.Text();
    EXPECT_NE(m_err.Text().find("channel server: " + address + " is back"), std::string::npos)
        << m_err.Text();
    EXPECT_EQ(Int("live.db", "select State from tbElec where SID=5"), 0);
    m_unit.reset();
}

// The breaker monitor follows the breakers switched at the simulator: the
// brief names the open ones, the table marks them.
TEST_F(E2ePower, TheBreakerMonitorFollowsTheSwitchedBreakers) {
    ASSERT_TRUE(Start(PowerHead() + DevOn("board", 2, 0x0201, 2, "bus")));
    Cycle();
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=2"), "正常,断开,正常,正常,正常,正常");
    EXPECT_EQ(Sql("select sd1||sd2||sd3||sd4||sd5||sd6 from tbOnoff where SID=2"), "010000");
    EXPECT_NE(m_out.Text().find("sd1=0 sd2=1! sd3=0"), std::string::npos) << m_out.Text();

    ASSERT_EQ(Sim("set brk breaker:2 closed"), "ok brk breaker:2=closed");
    ASSERT_EQ(Sim("set brk breaker:5 open"), "ok brk breaker:5=open");
    Cycle();
    EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=2"), "正常,正常,正常,正常,断开,正常");
    EXPECT_EQ(Sql("select sd1||sd2||sd3||sd4||sd5||sd6 from tbOnoff where SID=2"), "000010");
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=2"), "0");
    EXPECT_NE(m_out.Text().find("sd4=0 sd5=1! sd6=0"), std::string::npos) << m_out.Text();
    EXPECT_EQ(Int("second.db", "select count(*) from tbOnoff where SID=2"), 1)
        << "normal rows are thinned to one an hour";
}

// The rows the host writes from the unit file follow the file: a limit or
// a point name taken out of the file is gone at the next start (a false
// alarm is cleared by editing the file); a row another program wrote stays.
TEST_F(E2ePower, LimitsAndPointNamesFollowTheUnitFile) {
    const std::string meter = DevOn("meter", 1, 0x0101, 1, "bus");
    const std::string board = DevOn("board", 2, 0x0201, 2, "bus");
    ASSERT_TRUE(
        Start(PowerHead() + meter + "point.1 = Ygzdn 1000\n" + board + "limit.sd1 = 1 1 0\n"));
    Cycle();
    EXPECT_NE(m_out.Text().find("sd1=0! sd2=1!"), std::string::npos) << m_out.Text();
    EXPECT_NE(m_out.Text().find("Ygzdn=102.875"), std::string::npos) << m_out.Text();
    // Another program (the unit's user interface) gives breaker 4 a limit.
    ASSERT_EQ(Db("live.db")->Exec("insert into tbSMDefVal(Type,SID,Fld,Var,Grp,Note,Rsv1,Scale,"
                                  "Rule,Low,LowNote,High,HighNote,Rsv2,ANote) values(512,2,4,"
                                  "'sd4',1,'',0,1,1,1,'',0,'',0,NULL)"),
              0);
    m_unit.reset();

    ASSERT_TRUE(Start(PowerHead() + meter + board));
    Cycle();
    const std::string out = m_out.Text();
    const std::string last = out.substr(out.rfind("board"));
    EXPECT_NE(last.find("sd1=0 sd2=1! sd3=0 sd4=0! sd5=0"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.rfind("meter")).find("Ygzdn"), std::string::npos) << out;
    EXPECT_EQ(Sql("select group_concat(SID||':'||Fld) from tbSMDefVal"), "2:4");
    EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=2"), "0");
}

// What goes wrong on the wire ends as a fault of the device, zero values
// and the fault brief, and the device is back with the fault cleared.
TEST_F(E2ePower, FaultsOfTheWireAreStoredAsFaults) {
    ASSERT_TRUE(Start(PowerHead() + DevOn("meter", 1, 0x0101, 1, "bus") +
                      DevOn("board", 2, 0x0201, 2, "bus") +
                      DevOn("it-feed", 3, 0x0101, 1, "net", 13)));
    ASSERT_EQ(Cycle().ok, 3) << m_out.Text();
    const char* const kNoElec = "电压: 0.0V ,电流:0.00A,B相: 0.0V 0.00A,C相: 0.0V 0.00A";
    const struct {
        const char* device;  // in the simulator
        const char* fault;
        int sid;
        const char* table;  // the data table
        const char* brief;
        const char* shown;  // the table's text for what the exchange brought
    } cases[] = {
        {"meter", "silence", 1, "tbElec", kNoElec, "(no answer)"},
        {"meter", "badcrc", 1, "tbElec", kNoElec, "(bad checksum)"},
        {"brk", "silence", 2, "tbOnoff", "故障,故障,故障,故障,故障,故障", "(no answer)"},
        {"brk", "badcrc", 2, "tbOnoff", "故障,故障,故障,故障,故障,故障", "(bad checksum)"},
        {"tcpmeter", "silence", 3, "tbElec", kNoElec, "(no answer)"},
        {"tcpmeter", "exception 2", 3, "tbElec", kNoElec, "(exception 02)"},
        {"tcpmeter", "wrongtid 9", 3, "tbElec", kNoElec, "(another transaction's answer (id 9))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.fault);
        const std::string sid = std::to_string(c.sid);
        ASSERT_EQ(Sim(std::string("fault ") + c.device + " " + c.fault).compare(0, 2, "ok"), 0);
        CycleSummary s = Cycle();
        EXPECT_EQ(s.fault, 1);
        EXPECT_EQ(s.ok, 2);
        EXPECT_EQ(Sql(std::string("select State from ") + c.table + " where SID=" + sid), "2");
        EXPECT_EQ(Sql("select State from tbSubSysDetail where SID=" + sid), "2");
        EXPECT_EQ(Sql("select Brief from tbSMBrief where SID=" + sid), c.brief);
        if (std::string(c.table) == "tbElec") {  // the breakers' history is thinned
            EXPECT_EQ(Int("second.db", "select State from tbElec where SID=" + sid +
                                           " order by DID desc limit 1"),
                      2);
        }
        const std::string out = m_out.Text();
        if (c.shown) {
            EXPECT_NE(out.find(c.shown, out.rfind("\npower  cycle")), std::string::npos) << out;
        }
        ASSERT_EQ(Sim(std::string("clear ") + c.device).compare(0, 2, "ok"), 0);
        EXPECT_EQ(Cycle().ok, 3) << m_out.Text();
        EXPECT_EQ(Sql(std::string("select State from ") + c.table + " where SID=" + sid), "0");
    }
}

// The meter's control command (function 128: register 11 of an HCxxx
// meter) through the host reaches the simulated meter.
TEST_F(E2ePower, TheControlCommandReachesTheMeter) {
    ASSERT_TRUE(Start(PowerHead() + DevOn("meter", 1, 0x0101, 1, "bus")));
    int result = -1, arg = 0x1234;
    std::string err;
    ASSERT_EQ(m_unit->DoFunc("meter", 128, &arg, 4, &result, &err), HOST_EXIT_OK) << err;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Sim("get meter hr:11"), "ok meter hr:11=52") << "the low byte of the argument";
    // a meter that does not echo the write: the command failed
    ASSERT_EQ(Sim("fault meter badcrc 1").compare(0, 2, "ok"), 0);
    arg = 0x77;
    ASSERT_EQ(m_unit->DoFunc("meter", 128, &arg, 4, &result, &err), HOST_EXIT_OK) << err;
    EXPECT_EQ(result, 0);
}

class E2ePowerCli : public E2eCli {};

TEST_F(E2ePowerCli, DoSendsTheControlCommandToTheSimulatedMeter) {
    const std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kPowerSim);
    WriteFile(dir + "/unit.ini", PowerHead() + DevOn("meter", 1, 0x0101, 1, "bus"));
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "meter", "128", "0x77", "--trace"}), 0) << m_err.Text();
    const std::string out = m_out.Text();
    EXPECT_NE(out.find("meter        >> 01 06 00 0B 00 77 B8 2E"), std::string::npos) << out;
    EXPECT_NE(out.find("meter        << 01 06 00 0B 00 77 B8 2E"), std::string::npos) << out;
    EXPECT_NE(out.find("meter: DoFunc(0x80, 0x77) = 1: sent 01 06 00 0B 00 77 B8 2E, answer 01 "
                       "06 00 0B 00 77 B8 2E"),
              std::string::npos)
        << out;
}

// The breaker monitor stays normal with a breaker open: the JSON summary
// counts it among the devices with points in alarm, beside the states.
TEST_F(E2ePowerCli, TheSummaryCountsDevicesWithPointsInAlarm) {
    const std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kPowerSim);
    WriteFile(dir + "/unit.ini", PowerHead() + DevOn("board", 2, 0x0201, 2, "bus") +
                                     DevOn("meter", 1, 0x0101, 1, "bus"));
    EXPECT_EQ(Run({"--json", "--once", "poll", dir + "/unit.ini"}), 0) << m_err.Text();
    const std::string out = m_out.Text();
    EXPECT_NE(out.find("\"summary\":{\"devices\":2,\"ok\":2,\"fault\":0,\"alarm\":0,"
                       "\"points_in_alarm\":2,"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"state\":\"normal\""), std::string::npos) << out;
}

// The Modbus TCP meter has no control command: nothing goes out, and `do`
// says so instead of "= 1".
TEST_F(E2ePowerCli, DoOnAMeterWithoutTheCommandSaysNothingWasSent) {
    const std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kPowerSim);
    WriteFile(dir + "/unit.ini", PowerHead() + DevOn("tcp-meter", 3, 0x0101, 1, "net", 13));
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "tcp-meter", "128", "5"}), 1);
    EXPECT_NE(m_out.Text().find("= 1: the module sent nothing"), std::string::npos) << m_out.Text();
    EXPECT_NE(m_err.Text().find("tcp-meter: nothing was sent: function 128 acts on devices of "
                                "option 0, 1, 2 (this one has option 13)"),
              std::string::npos)
        << m_err.Text();
}

// The demo's power distribution: the meters on the field bus and the
// network stored as normal with believable values, the open breaker
// named; the table marks only the real alarms (the hot sensor, the open
// breaker).
TEST_F(E2ePowerCli, TheDemoShowsItsPowerDistribution) {
    const std::string dir = NewDir() + "/demo";
    ASSERT_EQ(Run({"demo", dir, "--interval", "0"}), 0) << m_err.Text();
    const std::string out = m_out.Text();
    CSqliteDb db;
    ASSERT_EQ(db.Open((dir + "/live.db").c_str()), 1);
    for (const char* name : {"mains-meter", "it-feed-meter", "pdu-breakers"})
        EXPECT_EQ(
            db.QueryInt(("select State from tbSubSysDetail where Name='" + std::string(name) + "'")
                            .c_str()),
            0)
            << name;
    EXPECT_EQ(db.QueryInt("select count(*) from tbElec where State=0 and Ady between 2250 and 2350 "
                          "and Pl between 4990 and 5010 and Adl>1000"),
              2);
    EXPECT_EQ(db.QueryInt("select count(*) from tbElec where Zglys=950 or Aglys=951"), 2)
        << "power factors near 0.95";
    EXPECT_EQ(std::string(db.QueryText("select Brief from tbSMBrief where SID=10")),
              "正常,正常,断开,正常,正常,正常");
    const std::string last = out.substr(out.rfind("cycle 3/3  "));
    std::vector<std::string> marked;
    for (size_t at = last.find('!'); at != std::string::npos; at = last.find('!', at + 1)) {
        const size_t from = last.rfind(' ', at) + 1;
        marked.push_back(last.substr(from, at - from));
    }
    // The hot sensor, the open breaker, the UPS-III's mains-abnormal flag
    // and the room's door, open since the first cycle.
    EXPECT_EQ(marked, (std::vector<std::string>{"Tem=39.5", "sd3=1", "b7=1", "D07=0"})) << last;
    EXPECT_EQ(last.find("告警:"), std::string::npos) << "no meter brief names an alarm: " << last;
    // The unit file names the points the module leaves undefined: kWh, kW,
    // power factor and frequency are in the table too.
    for (const char* shown : {"Ygzdn=250.000", "Zglys=0.950", "Pl=50.00", "Ygzdn=86420.000"})
        EXPECT_NE(last.find(shown), std::string::npos) << shown << "\n" << last;
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
