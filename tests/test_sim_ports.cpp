// Device simulator: the terminals as a host meets them.  A bus's link (a
// stable path to whichever terminal the bus has), and a port that goes away
// and comes back (unplug, plug) while the devices keep their state.  The
// host side is the real termios channel (CSerPort).
#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "sim/ModbusSlave.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using bench::FileExists;
using bench::Frame;
using bench::Links;
using bench::LinkTarget;
using bench::ReadRequest;

const char kIni[] =
    "[sim]\ndrift = off\n"
    "[bus:b1]\nlink = tty-b1\n"
    "[dev:th1]\nbus = b1\nunit = 1\nhr:0 = 540\nhr:1 = 253\n"
    "[bus:b2]\n"
    "[dev:lv]\nbus = b2\nunit = 3\nhr:0 = 1234\n";

class SimPorts : public ::testing::Test {
public:
    void SetUp() override {
        m_sim = std::make_unique<qxsim::Simulator>();
        std::string err;
        ASSERT_TRUE(m_sim->LoadText(kIni, &err, m_dir.path())) << err;
        ASSERT_TRUE(m_sim->StartAll(&err)) << err;
        m_link = m_dir.File("tty-b1");
    }
    void TearDown() override { m_port.Close(); }

    // Opens the host port on `path`.
    void Attach(const std::string& path) {
        m_port.Close();
        ASSERT_EQ(m_port.Configure(path.c_str(), 9600, 8, 'N', 1), 1) << m_port.LastError();
        m_port.SetTimeouts(5, 1000);
        ASSERT_EQ(m_port.Open(0), 1) << m_port.LastError();
    }
    Bytes Exchange(const Bytes& req) {
        m_port.Purge();
        if (m_port.Write(req.data(), static_cast<int>(req.size())) != static_cast<int>(req.size()))
            return Bytes();
        char buf[256];
        const int n = m_port.Read(buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }

    bench::TempDir m_dir;
    std::unique_ptr<qxsim::Simulator> m_sim;
    std::string m_link;
    CSerPort m_port;
};

TEST_F(SimPorts, TheLinkFollowsTheTerminalAndGoesAtTheEnd) {
    qxsim::SimBus* b1 = m_sim->Bus("b1");
    ASSERT_NE(b1, nullptr);
    EXPECT_EQ(b1->Link(), m_link) << "relative to the INI's folder";
    EXPECT_EQ(LinkTarget(m_link), b1->SlavePath());
    EXPECT_EQ(m_sim->Bus("b2")->Link(), "");
    EXPECT_NE(m_sim->Command("list").find("bus b1 " + b1->SlavePath() + " (link " + m_link + ")"),
              std::string::npos)
        << m_sim->Command("list");
    Attach(m_link);
    EXPECT_EQ(Exchange(ReadRequest(1, 3, 0, 1)), Frame({1, 3, 2, 0x02, 0x1C}));
    m_port.Close();

    EXPECT_EQ(m_sim->Command("unplug b1"), "ok bus b1 unplugged");
    EXPECT_FALSE(FileExists(m_link, Links::AsThemselves)) << "the port went away: so does its name";
    EXPECT_EQ(b1->SlavePath(), "");
    const std::string plugged = m_sim->Command("plug b1");
    EXPECT_EQ(plugged, "ok bus b1 " + b1->SlavePath() + " link " + m_link);
    EXPECT_EQ(LinkTarget(m_link), b1->SlavePath());
    Attach(m_link);
    EXPECT_EQ(Exchange(ReadRequest(1, 3, 1, 1)), Frame({1, 3, 2, 0, 253}));
    m_port.Close();

    // a new link moves at once; the old one goes
    const std::string other = m_dir.File("tty-other");
    std::string err;
    ASSERT_TRUE(m_sim->SetLink("b1", other, &err)) << err;
    EXPECT_FALSE(FileExists(m_link, Links::AsThemselves));
    EXPECT_EQ(LinkTarget(other), b1->SlavePath());

    m_sim.reset();
    EXPECT_FALSE(FileExists(other, Links::AsThemselves)) << "the link outlived the simulator";
}

// What a host's open channel sees when its port goes away, and a new session
// after it is back: the devices kept their values and their faults, the
// other bus never noticed.
TEST_F(SimPorts, UnplugHangsUpTheHostAndPlugKeepsTheDevices) {
    qxsim::SimBus* b1 = m_sim->Bus("b1");
    qxsim::SimBus* b2 = m_sim->Bus("b2");
    const std::string b2Path = b2->SlavePath();
    Attach(b1->SlavePath());
    const Bytes set300 = Frame({1, 6, 0, 1, 0x01, 0x2C});  // hr:1 = 300
    ASSERT_EQ(Exchange(set300), set300);
    ASSERT_EQ(m_sim->Command("fault th1 exception 3 1"), "ok th1 fault exception 3 for 1 reply");

    ASSERT_EQ(m_sim->Command("unplug b1"), "ok bus b1 unplugged");
    struct pollfd p = {m_port.GetHandle(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "no hang-up";
    EXPECT_TRUE(p.revents & POLLHUP) << p.revents;
    errno = 0;
    EXPECT_EQ(write(m_port.GetHandle(), set300.data(), set300.size()), -1);
    EXPECT_EQ(errno, EIO);
    char buf[16];
    EXPECT_EQ(m_port.Read(buf, sizeof buf, 100), -1) << "the channel's read";
    EXPECT_EQ(m_port.Write(set300.data(), static_cast<int>(set300.size())), -1)
        << "the channel's write";
    EXPECT_TRUE(m_port.LineLost());
    m_port.Close();

    EXPECT_TRUE(b1->Unplugged());
    EXPECT_NE(m_sim->Command("list").find("bus b1 (unplugged)"), std::string::npos);
    EXPECT_EQ(m_sim->Command("unplug b1"), "error: b1 is unplugged already");
    EXPECT_EQ(m_sim->Command("set th1 hr:0 777"), "ok th1 hr:0=777") << "devices live on";
    EXPECT_EQ(b2->SlavePath(), b2Path);

    const std::string plugged = m_sim->Command("plug b1");
    ASSERT_EQ(plugged.rfind("ok bus b1 /dev/", 0), 0u) << plugged;
    EXPECT_EQ(m_sim->Command("plug b1"), "error: b1 is not unplugged");
    Attach(b1->SlavePath());
    EXPECT_EQ(Exchange(ReadRequest(1, 3, 0, 2)), Frame({1, 0x83, 3})) << "the fault was kept";
    EXPECT_EQ(Exchange(ReadRequest(1, 3, 0, 2)), Frame({1, 3, 4, 0x03, 0x09, 0x01, 0x2C}));
    EXPECT_EQ(b1->requests(), 3u) << "the counters go on";
    m_port.Close();
    Attach(b2Path);
    EXPECT_EQ(Exchange(ReadRequest(3, 3, 0, 1)), Frame({3, 3, 2, 0x04, 0xD2}));
}

// What may become a bus's link: nothing there, a link to the bus's own
// terminal, or a simulator's left-over link to a terminal that is gone.
// Anything else is someone's and stays.
TEST(SimLinkPaths, OnlyFreePathsOrLinksOfOursAreTaken) {
    bench::TempDir dir;
    qxsim::Simulator other;  // a running simulator whose link is not ours
    std::string err;
    ASSERT_TRUE(other.LoadText("[bus:x]\n", &err)) << err;
    ASSERT_TRUE(other.StartAll(&err)) << err;
    const std::string live = other.Bus("x")->SlavePath();
    std::ofstream(dir.File("file")) << "data\n";
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    const struct {
        const char* name;
        const char* target;  // a symbolic link to it; null: made above or absent
        const char* why;     // null: free
    } cases[] = {
        {"absent", nullptr, nullptr},
        {"file", nullptr, "a file"},
        {"folder", nullptr, "a folder"},
        {"gone-terminal", "/dev/pts/4000000", nullptr},
        {"live-terminal", "LIVE", "a link to LIVE"},
        {"to-file", "DIR/file", "a link to DIR/file"},
        {"dangling-elsewhere", "/nonexistent/tty", "a link to /nonexistent/tty"},
        {"ours", "/dev/pts/ours", nullptr},
    };
    auto fill = [&](std::string s) {
        for (size_t at; (at = s.find("LIVE")) != std::string::npos;) s.replace(at, 4, live);
        for (size_t at; (at = s.find("DIR")) != std::string::npos;) s.replace(at, 3, dir.path());
        return s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        if (c.target) {
            ASSERT_EQ(symlink(fill(c.target).c_str(), path.c_str()), 0);
        }
        std::string why;
        EXPECT_EQ(qxsim::SimBus::LinkPathFree(path, "/dev/pts/ours", &why), c.why == nullptr);
        if (c.why) {
            EXPECT_EQ(why, fill(c.why));
        }
    }

    // a bus takes a free one, replacing a left-over link
    qxsim::Simulator sim;
    ASSERT_TRUE(sim.LoadText("[bus:b]\nlink = gone-terminal\n", &err, dir.path())) << err;
    ASSERT_TRUE(sim.StartAll(&err)) << err;
    EXPECT_EQ(LinkTarget(dir.File("gone-terminal")), sim.Bus("b")->SlavePath());
}

TEST(SimLinkPaths, ClobberingLinksAreRefusedWithTheirPlace) {
    bench::TempDir dir;
    std::ofstream(dir.File("file")) << "data\n";
    const std::string d = dir.path();
    const struct {
        const char* ini;
        const char* error;  // DIR: the folder
    } cases[] = {
        {"[bus:b1]\nlink = file\n",
         "t.ini:2: [bus:b1] link DIR/file: exists and is not a link of ours (a file)"},
        {"[bus:b1]\nlink = tty\n[bus:b2]\nlink = tty\n",
         "t.ini:4: [bus:b2] link DIR/tty: bus b1 has it already"},
        {"[bus:b1]\nlink =\n", "t.ini:2: [bus:b1] link: empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        qxsim::Simulator sim;
        std::string err;
        EXPECT_FALSE(sim.LoadText(c.ini, &err, d, "t.ini"));
        std::string want = c.error;
        if (want.find("DIR") != std::string::npos) want.replace(want.find("DIR"), 3, d);
        EXPECT_EQ(err, want);
        EXPECT_TRUE(sim.Buses().empty());
    }
    EXPECT_EQ(bench::ReadFile(dir.File("file")), "data\n") << "the file was touched";

    qxsim::Simulator sim;
    std::string err;
    ASSERT_TRUE(sim.LoadText("[bus:b1]\nlink = tty\n[bus:b2]\n", &err, d)) << err;
    EXPECT_FALSE(sim.SetLink("b2", d + "/tty", &err));
    EXPECT_EQ(err, "b2: link " + d + "/tty: bus b1 has it already");
    EXPECT_FALSE(sim.SetLink("b2", d + "/file", &err));
    EXPECT_EQ(err, "b2: link " + d + "/file: exists and is not a link of ours (a file)");
    EXPECT_FALSE(sim.SetLink("b9", d + "/x", &err));
    EXPECT_EQ(err, "no bus 'b9'");
    // a file put where the link goes while the bus is unplugged: plug says so
    ASSERT_TRUE(sim.StartAll(&err)) << err;
    ASSERT_EQ(sim.Command("unplug b1"), "ok bus b1 unplugged");
    std::ofstream(d + "/tty") << "mine\n";
    EXPECT_EQ(sim.Command("plug b1"),
              "error: b1: link " + d + "/tty: exists and is not a link of ours (a file)");
    EXPECT_TRUE(sim.Bus("b1")->Unplugged());
    EXPECT_EQ(bench::ReadFile(d + "/tty"), "mine\n");
}

}  // namespace
