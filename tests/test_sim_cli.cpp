// The qxsm-sim command as users meet it: the built program started through
// the build's command line (under the emulator on a cross build), its
// options, its answers on standard output, its messages on standard error,
// its exit status, and its buses on real pseudo-terminals.  Every wait is a
// poll on the program's pipes or the terminal, with a generous time-out.
#include "bench/Bench.h"
#include "hostkit/SerPort.h"
#include "sim/ModbusSlave.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using bench::FileExists;
using bench::Frame;
using bench::Links;
using bench::LinkTarget;
using bench::ReadRequest;
using Clock = std::chrono::steady_clock;

// Generous: the program may run under an emulator on a loaded machine.
const int kWaitMs = 20000;

std::string SimExe() {
    return std::string(QXSM_BINARY_DIR) + "/qxsm-sim";
}

// One run of qxsm-sim with its standard input, output and error on pipes.
class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err})
            if (fd >= 0) close(fd);
    }

    bool Start(const std::vector<std::string>& args) {
        const bench::ToolCommand cmd(SimExe(), args);  // before fork: the child only execs
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return false;
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            cmd.Exec();
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        return true;
    }

    bool Say(const std::string& text) {
        return m_in >= 0 &&
               write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void CloseInput() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }
    void Signal(int sig) { kill(m_pid, sig); }

    // The next line of standard output; false at its end or after `ms`.
    bool Line(std::string* line, int ms = kWaitMs) { return NextLine(&m_outBuf, &m_out, line, ms); }
    // The next line of standard error.
    bool ErrLine(std::string* line, int ms = kWaitMs) {
        return NextLine(&m_errBuf, &m_err, line, ms);
    }
    // Waits for the end of both outputs, then for the exit; the exit status,
    // or -1 (the program is killed) when it does not end within `ms`.
    int Wait(int ms = kWaitMs) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (m_out >= 0 || m_err >= 0)
            if (!Pump(until)) break;
        int status = 0;
        if (m_out >= 0 || m_err >= 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        if (waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // All of standard output and error (what Wait and Line have not taken).
    std::string Out() const { return m_outBuf; }
    std::string Err() const { return m_errBuf; }

private:
    // Reads what is there on either pipe, waiting until `until`; false on
    // time-out.
    bool Pump(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        const int r = poll(p, 2, static_cast<int>(left.count()));
        if (r < 0 && errno != EINTR) return false;
        if (r == 0) return false;
        struct {
            int* fd;
            std::string* buf;
            int revents;
        } ends[] = {{&m_out, &m_outBuf, p[0].revents}, {&m_err, &m_errBuf, p[1].revents}};
        for (auto& e : ends) {
            if (*e.fd < 0 || !(e.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[1024];
            const ssize_t n = read(*e.fd, chunk, sizeof chunk);
            if (n > 0) {
                e.buf->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(*e.fd);
                *e.fd = -1;
            }
        }
        return true;
    }
    bool NextLine(std::string* buf, const int* fd, std::string* line, int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const size_t nl = buf->find('\n');
            if (nl != std::string::npos) {
                *line = buf->substr(0, nl);
                buf->erase(0, nl + 1);
                return true;
            }
            if (*fd < 0 || !Pump(until)) return false;
        }
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_outBuf, m_errBuf;
};

// The "bus NAME PATH [link LINK]" lines up to "ready": bus name -> words.
bool ReadBusLines(SimProcess& sim, std::map<std::string, std::vector<std::string>>* buses) {
    std::string line;
    while (sim.Line(&line)) {
        if (line == "ready") return true;
        std::vector<std::string> w;
        for (size_t at = 0; at < line.size();) {
            const size_t sp = line.find(' ', at);
            w.push_back(line.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
            at = sp == std::string::npos ? line.size() : sp + 1;
        }
        if (w.size() < 3 || w[0] != "bus") return false;
        (*buses)[w[1]] = w;
    }
    return false;
}

// A host's session on a terminal: one request, and the reply (read until
// `want` bytes came, or a read got nothing: a loaded machine may pause a
// paced reply longer than the line's gap).
Bytes Exchange(const std::string& path, const Bytes& req, size_t want, int baud = 9600) {
    CSerPort port;
    if (port.Configure(path.c_str(), baud, 8, 'N', 1) != 1) return Bytes();
    port.SetTimeouts(0, kWaitMs);
    if (port.Open(0) != 1) return Bytes();
    if (port.Write(req.data(), static_cast<int>(req.size())) != static_cast<int>(req.size()))
        return Bytes();
    Bytes all;
    while (all.size() < want) {
        char buf[256];
        const int n = port.Read(buf, sizeof buf, 0);
        if (n <= 0) break;
        all.insert(all.end(), buf, buf + n);
    }
    return all;
}

class SimCli : public ::testing::Test {
public:
    void SetUp() override {
        if (access(SimExe().c_str(), X_OK) != 0) GTEST_SKIP() << "qxsm-sim not built";
        std::ofstream(m_dir.File("two.ini"))
            << "[sim]\ndrift = off\n"
               "[bus:b1]\n[dev:th1]\nbus = b1\nunit = 1\nhr:0 = 540\nhr:1 = 253\n"
               "[bus:ups]\nlink = tty-ups\n"
               "[dev:ups1]\nbus = ups\nkind = line\nask.s = Q1\\r\nanswer.s = (1\\r\n";
        std::ofstream(m_dir.File("one.ini"))
            << "[bus:b1]\n[dev:th1]\nbus = b1\nunit = 1\nhr:0 = 540\nhr:1 = 253\n";
        std::ofstream(m_dir.File("bad.ini")) << "[bus:b1]\n[dev:d]\nbus = b7\nunit = 1\n";
        std::ofstream(m_dir.File("taken")) << "somebody's\n";
    }
    std::string Dir(std::string s) const {
        for (size_t at; (at = s.find("DIR")) != std::string::npos;) s.replace(at, 3, m_dir.path());
        return s;
    }

    bench::TempDir m_dir;
};

// Help and version on standard output with status 0; usage errors on
// standard error with status 2; a configuration that cannot be loaded or a
// link that would clobber a file: status 1 with the cause.
TEST_F(SimCli, OptionsHelpVersionAndUsageErrors) {
    const struct {
        std::vector<const char*> args;
        int status;
        const char* out;  // a part of standard output ("": none at all)
        const char* err;  // a part of standard error ("": none at all)
    } cases[] = {
        {{"--help"}, 0, "Usage: qxsm-sim [OPTIONS] CONFIG.ini", ""},
        {{"-h"}, 0, "--link [BUS=]PATH", ""},
        {{"--help"}, 0, "--exit-on-eof", ""},
        {{"--version"}, 0, "qxsm-sim ", ""},
        {{}, 2, "", "qxsm-sim: CONFIG.ini is required"},
        {{"--frobnicate", "DIR/one.ini"}, 2, "", "--frobnicate"},
        {{"DIR/one.ini", "DIR/two.ini"}, 2, "", "DIR/two.ini"},
        {{"DIR/one.ini", "--link"}, 2, "", "--link"},
        {{"--link", "/tmp/x", "DIR/two.ini"},
         2,
         "",
         "qxsm-sim: --link /tmp/x: the configuration has 2 buses: name one, --link BUS=PATH"},
        {{"--link", "b9=DIR/x", "DIR/two.ini"}, 2, "", "no bus 'b9' (buses: b1 ups)"},
        {{"--link", "b1=DIR/a", "--link", "b1=DIR/b", "DIR/two.ini"},
         2,
         "",
         "--link b1=DIR/b: bus b1 has a --link already"},
        {{"--link", "DIR/taken", "DIR/one.ini"},
         1,
         "",
         "qxsm-sim: b1: link DIR/taken: exists and is not a link of ours (a file)"},
        {{"DIR/none.ini"}, 1, "", "qxsm-sim: DIR/none.ini: cannot read"},
        {{"DIR/bad.ini"}, 1, "", "qxsm-sim: DIR/bad.ini:3: [dev:d] bus: no bus 'b7'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        std::string shown;
        for (const char* a : c.args) {
            args.push_back(Dir(a));
            shown += " " + args.back();
        }
        SCOPED_TRACE("qxsm-sim" + shown);
        SimProcess sim;
        ASSERT_TRUE(sim.Start(args));
        sim.CloseInput();
        EXPECT_EQ(sim.Wait(), c.status);
        for (const auto& stream :
             {std::make_pair(sim.Out(), c.out), std::make_pair(sim.Err(), c.err)}) {
            if (*stream.second) {
                EXPECT_NE(stream.first.find(Dir(stream.second)), std::string::npos) << stream.first;
            } else {
                EXPECT_EQ(stream.first, "");
            }
        }
        if (c.status == 2) {
            EXPECT_NE(sim.Err().find("--help"), std::string::npos) << sim.Err();
        }
    }
    EXPECT_EQ(bench::ReadFile(m_dir.File("taken")), "somebody's\n");

    SimProcess version;
    ASSERT_TRUE(version.Start({"--version"}));
    EXPECT_EQ(version.Wait(), 0);
    // "qxsm-sim MAJOR.MINOR.PATCH\n"
    const std::string v = version.Out();
    const std::string head = "qxsm-sim ";
    EXPECT_EQ(v.compare(0, head.size(), head), 0) << v;
    int dots = 0;
    bool digits = v.size() > head.size() + 1 && v.back() == '\n';
    for (size_t i = head.size(); digits && i + 1 < v.size(); ++i) {
        if (v[i] == '.')
            ++dots;
        else
            digits = isdigit(static_cast<unsigned char>(v[i])) != 0;
    }
    EXPECT_TRUE(digits && dots == 2) << v;
}

// The shipped demo file: bus lines, ready, commands on standard input,
// answers on standard output, polls over its terminals, and quit, which
// answers before the program ends.
TEST_F(SimCli, DemoRunsAndTakesCommands) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({std::string(QXSM_SOURCE_DIR) + "/tools/sim/example-bus.ini"}));
    std::map<std::string, std::vector<std::string>> buses;
    ASSERT_TRUE(ReadBusLines(sim, &buses)) << sim.Err();
    ASSERT_EQ(buses.size(), 2u);
    ASSERT_EQ(buses["b1"].size(), 3u) << "no link in the demo";

    std::string line;
    ASSERT_TRUE(sim.Say("drift off\n"));
    ASSERT_TRUE(sim.Line(&line));
    EXPECT_EQ(line, "ok drift off");
    ASSERT_TRUE(sim.Say("set th1 hr:1 300\n"));
    ASSERT_TRUE(sim.Line(&line));
    EXPECT_EQ(line, "ok th1 hr:1=300");
    const Bytes reply = Exchange(buses["b1"][2], ReadRequest(1, 3, 0, 2), 9);
    ASSERT_EQ(reply.size(), 9u);
    EXPECT_TRUE(qxsim::CrcOk(reply.data(), reply.size()));
    EXPECT_GT((reply[3] << 8) | reply[4], 780) << "the demo's humidity is above its limit";
    EXPECT_EQ((reply[5] << 8) | reply[6], 300);

    // the UPS on its own line
    const Bytes q1 = {'Q', '1', '\r'};
    const std::string want = "(231.0 231.0 229.0 018 50.0 13.6 30.0 00001001\r";
    const Bytes status = Exchange(buses["ups"][2], q1, want.size(), 2400);
    EXPECT_EQ(std::string(status.begin(), status.end()), want);

    ASSERT_TRUE(sim.Say("nonsense\nquit\nlist\n"));
    ASSERT_TRUE(sim.Line(&line));
    EXPECT_EQ(line.rfind("error: unknown command 'nonsense'", 0), 0u) << line;
    ASSERT_TRUE(sim.Line(&line));
    EXPECT_EQ(line, "ok bye");
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    EXPECT_EQ(sim.Out(), "") << "a command after quit was answered";
}

// A stable device path across a port that goes away and comes back: the
// link (from --link, and from the INI relative to its folder) follows the
// bus's terminal, a host's open channel sees the hang-up, the devices keep
// their values, and the links go when the program ends on a signal.
TEST_F(SimCli, LinksFollowUnplugAndPlugAndGoAtTheEnd) {
    const std::string link = m_dir.File("tty-b1");
    const std::string upsLink = m_dir.File("tty-ups");
    ASSERT_EQ(symlink("/dev/pts/4000000", link.c_str()), 0) << "a left-over link";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--link", "b1=" + link, m_dir.File("two.ini")}));
    std::map<std::string, std::vector<std::string>> buses;
    ASSERT_TRUE(ReadBusLines(sim, &buses)) << sim.Err();
    ASSERT_EQ(buses["b1"].size(), 5u);
    EXPECT_EQ(buses["b1"][3], "link");
    EXPECT_EQ(buses["b1"][4], link);
    EXPECT_EQ(buses["ups"][4], upsLink) << "the INI's link, relative to its folder";
    EXPECT_EQ(LinkTarget(link), buses["b1"][2]);
    EXPECT_EQ(LinkTarget(upsLink), buses["ups"][2]);

    EXPECT_EQ(Exchange(link, ReadRequest(1, 3, 0, 1), 7), Frame({1, 3, 2, 0x02, 0x1C}));
    std::string line;
    ASSERT_TRUE(sim.Say("set th1 hr:1 300\n"));
    ASSERT_TRUE(sim.Line(&line));
    EXPECT_EQ(line, "ok th1 hr:1=300");

    // a host holds the port open while it goes away
    CSerPort port;
    ASSERT_EQ(port.Configure(link.c_str(), 9600, 8, 'N', 1), 1);
    port.SetTimeouts(5, kWaitMs);
    ASSERT_EQ(port.Open(0), 1) << port.LastError();
    ASSERT_TRUE(sim.Say("unplug b1\n"));
    ASSERT_TRUE(sim.Line(&line));
    EXPECT_EQ(line, "ok bus b1 unplugged");
    char buf[64];
    EXPECT_EQ(port.Read(buf, sizeof buf, 0), -1) << "no hang-up";
    EXPECT_EQ(port.Write("x", 1), -1);
    port.Close();
    EXPECT_FALSE(FileExists(link, Links::AsThemselves));
    EXPECT_EQ(LinkTarget(upsLink), buses["ups"][2]) << "the other bus stays";

    ASSERT_TRUE(sim.Say("plug b1\n"));
    ASSERT_TRUE(sim.Line(&line));
    ASSERT_EQ(line.rfind("ok bus b1 /dev/", 0), 0u) << line;
    const std::string path = line.substr(10, line.find(' ', 10) - 10);
    EXPECT_EQ(line, "ok bus b1 " + path + " link " + link);
    EXPECT_EQ(LinkTarget(link), path);
    EXPECT_EQ(Exchange(link, ReadRequest(1, 3, 0, 2), 9), Frame({1, 3, 4, 0x02, 0x1C, 0x01, 0x2C}));

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    EXPECT_FALSE(FileExists(link, Links::AsThemselves));
    EXPECT_FALSE(FileExists(upsLink, Links::AsThemselves));
}

// At the end of standard input the program goes on serving (until a
// signal) unless --exit-on-eof; --no-stdin reads no command at all.
TEST_F(SimCli, EndOfInputKeepsServingUnlessAsked) {
    // --exit-on-eof: the commands before the end are answered, the last one
    // even without its newline, then the program ends
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--exit-on-eof", m_dir.File("one.ini")}));
        std::map<std::string, std::vector<std::string>> buses;
        ASSERT_TRUE(ReadBusLines(sim, &buses)) << sim.Err();
        ASSERT_TRUE(sim.Say("get th1 hr:0\nget th1 hr:1"));
        sim.CloseInput();
        std::string line;
        ASSERT_TRUE(sim.Line(&line));
        EXPECT_EQ(line, "ok th1 hr:0=540");
        ASSERT_TRUE(sim.Line(&line));
        EXPECT_EQ(line, "ok th1 hr:1=253");
        EXPECT_EQ(sim.Wait(), 0) << sim.Err();
        EXPECT_EQ(sim.Err(), "");
    }
    // by default it says so and serves on; --trace shows the exchange
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--trace", m_dir.File("one.ini")}));
        std::map<std::string, std::vector<std::string>> buses;
        ASSERT_TRUE(ReadBusLines(sim, &buses)) << sim.Err();
        sim.CloseInput();
        std::string line;
        ASSERT_TRUE(sim.ErrLine(&line));
        EXPECT_EQ(line, "qxsm-sim: end of standard input: serving until SIGTERM or SIGINT");
        EXPECT_EQ(Exchange(buses["b1"][2], ReadRequest(1, 3, 0, 2), 9),
                  Frame({1, 3, 4, 0x02, 0x1C, 0x00, 0xFD}));
        ASSERT_TRUE(sim.Line(&line));
        EXPECT_EQ(line, "b1 u1 > 01 03 00 00 00 02 C4 0B");
        ASSERT_TRUE(sim.Line(&line));
        EXPECT_EQ(line, "b1 u1 < 01 03 04 02 1C 00 FD FB CC");
        sim.Signal(SIGINT);
        EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    }
    // --no-stdin: a command written to it gets no answer
    {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--no-stdin", m_dir.File("one.ini")}));
        std::map<std::string, std::vector<std::string>> buses;
        ASSERT_TRUE(ReadBusLines(sim, &buses)) << sim.Err();
        ASSERT_TRUE(sim.Say("quit\n"));
        sim.CloseInput();
        EXPECT_EQ(Exchange(buses["b1"][2], ReadRequest(1, 3, 1, 1), 7), Frame({1, 3, 2, 0, 253}));
        sim.Signal(SIGTERM);
        EXPECT_EQ(sim.Wait(), 0) << sim.Err();
        EXPECT_EQ(sim.Out(), "");
        EXPECT_EQ(sim.Err(), "");
    }
}

}  // namespace
