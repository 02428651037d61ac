// Device simulator, the digital-I/O devices: the FD220's coil that a write
// switches and a read shows, the PD220-6's points one byte per register and
// its outputs switched with function 8, the relay driver's stand-in on a TCP
// bus and the GPIO driver's record file.  Real pseudo-terminals and sockets, the host kit's
// channels; every wait is a read that ends when the answer is in.
#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "hostkit/TcpPort.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using bench::Hex;

std::string Show(const Bytes& b) {
    return bench::HexOf(b);
}

// A frame of the hex text with its CRC (the test bench's own).
Bytes Rtu(const std::string& text) {
    return bench::WithCrc(Hex(text));
}

class SimDio : public ::testing::Test {
protected:
    void TearDown() override {
        m_port.Close();
        m_tcp.Close();
        m_sim.StopAll();
    }
    bool Load(const std::string& ini, std::string* err) {
        return m_sim.LoadText(ini, err, m_dir.path(), "dio.ini") && m_sim.StartAll(err);
    }
    void Start(const std::string& ini) {
        std::string err;
        ASSERT_TRUE(Load(ini, &err)) << err;
    }
    void AttachPort(const std::string& bus) {
        ASSERT_EQ(m_port.Configure(m_sim.Bus(bus)->SlavePath().c_str(), 9600, 8, 'N', 1), 1);
        m_port.SetTimeouts(5, 2000);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    void AttachTcp(const std::string& bus) {
        ASSERT_EQ(m_tcp.SetAddress(m_sim.Bus(bus)->Address().c_str()), 1);
        m_tcp.SetTimeouts(20, 2000);
        ASSERT_EQ(m_tcp.Open(0), 1) << m_tcp.LastError();
    }
    static Bytes Exchange(CSerPort& port, const Bytes& req) {
        EXPECT_EQ(port.Write(req.data(), static_cast<int>(req.size())),
                  static_cast<int>(req.size()));
        char buf[256];
        const int n = port.Read(buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    std::string Sim(const std::string& line) { return m_sim.Command(line); }

    bench::TempDir m_dir;
    qxsim::Simulator m_sim;
    CSerPort m_port;
    CTcpPort m_tcp;
};

// The coil at 0; a write of the control coil 500 (or of coil 0) switches it
// and is echoed as it was sent; the next read shows it.
TEST_F(SimDio, TheFd220sOutputIsWhatTheLastWriteMadeIt) {
    Start("[sim]\ndrift=off\n[bus:b]\npace=off\n[dev:fd]\nbus=b\nkind=fd220\nunit=1\noutput=off\n");
    AttachPort("b");
    const Bytes read = Rtu("01 01 00 00 00 01");
    EXPECT_EQ(Show(Rtu("01 01 01 00")), Show(Exchange(m_port, read)));
    const Bytes on = Hex("01 05 01 F4 FF 00 CC 34");
    EXPECT_EQ(Show(on), Show(Exchange(m_port, on)));
    EXPECT_EQ(Show(Rtu("01 01 01 01")), Show(Exchange(m_port, read)));
    EXPECT_EQ("ok fd output=on", Sim("get fd output"));
    const Bytes off = Rtu("01 05 00 00 00 00");
    EXPECT_EQ(Show(off), Show(Exchange(m_port, off)));
    EXPECT_EQ(Show(Rtu("01 01 01 00")), Show(Exchange(m_port, read)));
    EXPECT_EQ(Show(Rtu("01 85 03")), Show(Exchange(m_port, Rtu("01 05 01 F4 12 34"))))
        << "a coil value that is neither";
    EXPECT_EQ("ok fd output=on", Sim("set fd output on"));
    EXPECT_EQ(Show(Rtu("01 01 01 01")), Show(Exchange(m_port, read)));
    EXPECT_NE(std::string::npos, Sim("list").find("output on"));
    EXPECT_EQ(0u, Sim("set fd output maybe").find("error: fd: output: bad value"));
}

// Twelve points one byte each; function 8 at 64 or 65 switches an output
// and is echoed, another register is an exception; an input a user sets
// is what the next read shows.
TEST_F(SimDio, ThePd2206sPointsAndOutputs) {
    Start(
        "[sim]\ndrift=off\n[bus:b]\npace=off\n[dev:pd]\nbus=b\nkind=pd220-6\nunit=1\n"
        "in:1=on\nin:2=on\nin:3=on\nin:4=on\nin:5=on\nin:6=on\nin:7=on\n");
    AttachPort("b");
    const Bytes read = Hex("01 04 00 00 00 0C F0 0F");
    EXPECT_EQ(Show(Rtu("01 04 0C 01 01 01 01 01 01 01 00 00 00 00 00")),
              Show(Exchange(m_port, read)));
    EXPECT_EQ("ok pd in:7=off", Sim("set pd in:7 off")) << "the door opens";
    const Bytes on = Hex("01 08 00 40 00 01 00 01 99 C8");
    EXPECT_EQ(Show(on), Show(Exchange(m_port, on)));
    EXPECT_EQ(Show(Rtu("01 04 0C 01 01 01 01 01 01 00 00 00 00 01 00")),
              Show(Exchange(m_port, read)));
    EXPECT_EQ("ok pd out:1=on", Sim("get pd out:1"));
    EXPECT_EQ(Show(Rtu("01 88 02")), Show(Exchange(m_port, Rtu("01 08 00 42 00 01 00 01"))));
    EXPECT_EQ(0u, Sim("set pd in:11 on").find("error: pd: unknown key"));
    EXPECT_EQ(0u, Sim("set pd out:1 maybe").find("error: pd: out:1: bad value"));
    EXPECT_NE(std::string::npos, Sim("list").find("in 1=on"));
}

// The relay driver's stand-in: an ioctl frame switches an output and gives
// the driver's result, a read frame gives the status byte.
TEST_F(SimDio, TheRelayDriverSwitchesOutputsAndReportsTheirStatus) {
    Start(
        "[sim]\ndrift=off\n[bus:board]\ntcp=127.0.0.1:0\n[dev:relays]\nbus=board\n"
        "kind=relays\nout:2=on\n");
    AttachTcp("board");
    const auto ioctl = [&](uint32_t request, uint32_t arg) {
        Bytes f = {'i'};
        for (uint32_t v : {request, arg})
            for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return Show(Exchange(m_tcp, f));
    };
    const Bytes status = {'r', 1, 0};
    EXPECT_EQ("72 01 02", Show(Exchange(m_tcp, status)));
    EXPECT_EQ("69 00 00 00 00", ioctl(1, 1));   // output 1 on
    EXPECT_EQ("69 00 00 00 00", ioctl(1, 18));  // output 3 on
    EXPECT_EQ("69 00 00 00 00", ioctl(0, 17));  // output 2 off
    EXPECT_EQ("72 01 05", Show(Exchange(m_tcp, status)));
    EXPECT_EQ("69 EA FF FF FF", ioctl(1, 0)) << "no relay 0";
    EXPECT_EQ("69 EA FF FF FF", ioctl(2, 1)) << "no request 2";
    EXPECT_EQ("ok relays out:3=on", Sim("get relays out:3"));
    EXPECT_EQ("ok relays out:8=on", Sim("set relays out:8 on"));
    EXPECT_EQ("ok relays status=133", Sim("get relays status"));
    EXPECT_EQ("72 01 85 00", Show(Exchange(m_tcp, Bytes{'r', 2, 0, 0}))) << "a read of two bytes";
    EXPECT_NE(std::string::npos, Sim("list").find("relays 1=on 2=off 3=on"));
}

// The GPIO driver's file: command 18 and the first word, command 17 and the
// second, active inputs as cleared bits; rewritten at every change.
TEST_F(SimDio, TheGpioFileHoldsBothRecordsAndFollowsEveryChange) {
    Start(
        "[sim]\ndrift=off\n[bus:board]\ntcp=127.0.0.1:0\n[dev:inputs]\nbus=board\n"
        "kind=gpio\nfile=gpio.rec\nin:2=active\n");
    auto words = [&] {
        const std::string f = bench::ReadFile(m_dir.File("gpio.rec"));
        std::vector<uint16_t> w(f.size() / 2);
        if (!w.empty()) memcpy(w.data(), f.data(), w.size() * 2);
        return w;
    };
    EXPECT_EQ((std::vector<uint16_t>{18, 0xFFFD, 17, 0x00FF}), words());
    EXPECT_EQ("ok inputs in:17=active", Sim("set inputs in:17 active"));
    EXPECT_EQ("ok inputs in:2=idle", Sim("set inputs in:2 idle"));
    EXPECT_EQ((std::vector<uint16_t>{18, 0xFFFF, 17, 0x00FE}), words());
    EXPECT_EQ(0u, Sim("fault inputs silence").find("error: inputs: fault silence makes no sense"));
    EXPECT_NE(std::string::npos, Sim("list").find("active: 17"));

    qxsim::Simulator other;
    std::string err;
    EXPECT_FALSE(other.LoadText("[bus:b]\n[dev:g]\nbus=b\nkind=gpio\n", &err, "", "g.ini"));
    EXPECT_EQ(0u, err.find("g.ini:2: [dev:g] file: missing")) << err;
    EXPECT_FALSE(other.LoadText("[bus:b]\n[dev:g]\nbus=b\nkind=gpio\nfile=/nonexistent/dir/g\n",
                                &err, "", "g.ini"));
    EXPECT_NE(std::string::npos, err.find("/nonexistent/dir/g")) << err;
}

}  // namespace
