// The reference host as users meet it, end to end: no silent failure (a full
// disk, a lock, a port that goes away), clear errors with FILE:LINE, the
// unit file as written, machine-readable output, and the demo.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench/Bench.h"
#include "bench/HostE2e.h"
#include "bench/SyncCount.h"
#include "hostkit/SqliteDb.h"
#include "textkit/TextKit.h"

using namespace qxhost;
using namespace e2e;

namespace {

using bench::FileExists;
using bench::ReadFile;

// A small JSON syntax check: the host's machine-readable output must parse.
class Json {
public:
    explicit Json(const std::string& s) : m_s(s) {}
    bool Valid() {
        Blank();
        if (!Value()) return false;
        Blank();
        return m_i == m_s.size();
    }

private:
    void Blank() {
        while (m_i < m_s.size() && strchr(" \t\r\n", m_s[m_i])) ++m_i;
    }
    bool Lit(const char* w) {
        size_t n = strlen(w);
        if (m_s.compare(m_i, n, w) != 0) return false;
        m_i += n;
        return true;
    }
    bool String() {
        if (m_i >= m_s.size() || m_s[m_i] != '"') return false;
        for (++m_i; m_i < m_s.size(); ++m_i) {
            unsigned char c = static_cast<unsigned char>(m_s[m_i]);
            if (c == '"') return ++m_i, true;
            if (c < 0x20) return false;
            if (c == '\\') ++m_i;
        }
        return false;
    }
    bool Number() {
        size_t start = m_i;
        if (m_i < m_s.size() && m_s[m_i] == '-') ++m_i;
        while (m_i < m_s.size() &&
               (isdigit(static_cast<unsigned char>(m_s[m_i])) || strchr(".eE+-", m_s[m_i])))
            ++m_i;
        return m_i > start;
    }
    bool Value() {
        Blank();
        if (m_i >= m_s.size()) return false;
        char c = m_s[m_i];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_i;
            Blank();
            if (m_i < m_s.size() && m_s[m_i] == close) return ++m_i, true;
            for (;;) {
                Blank();
                if (c == '{') {
                    if (!String()) return false;
                    Blank();
                    if (m_i >= m_s.size() || m_s[m_i++] != ':') return false;
                }
                if (!Value()) return false;
                Blank();
                if (m_i >= m_s.size()) return false;
                if (m_s[m_i] == ',') {
                    ++m_i;
                    continue;
                }
                if (m_s[m_i] == close) return ++m_i, true;
                return false;
            }
        }
        if (c == '"') return String();
        if (Lit("true") || Lit("false") || Lit("null")) return true;
        return Number();
    }
    const std::string& m_s;
    size_t m_i = 0;
};

// Runs the built qxsm-host in a process of its own (a fresh library load:
// its runtime-log folder is the unit's), its output in files.
struct ProcessRun {
    int status = -1;
    std::string out, err;
};
ProcessRun HostProcess(const std::vector<std::string>& args, const std::string& dir,
                       const std::string& shellTail = "", const std::string& stdoutTo = "") {
    std::vector<std::string> a = {"--lib", QXSM_BUILD_LIB_PATH};
    a.insert(a.end(), args.begin(), args.end());
    bench::ToolCommand cmd(std::string(QXSM_BINARY_DIR) + "/qxsm-host", a);
    const std::string outFile = dir + "/host.out", errFile = dir + "/host.err",
                      statusFile = dir + "/host.status";
    // The host's own exit status, also when its output goes into a pipe.
    std::string line =
        "{ " + cmd.ShellLine() + " 2>'" + errFile + "'" +
        (shellTail.empty() ? " >'" + (stdoutTo.empty() ? outFile : stdoutTo) + "'" : "") +
        "; echo $? >'" + statusFile + "'; }" + shellTail;
    ProcessRun r;
    if (system(("cd '" + dir + "' && " + line).c_str()) == -1) return r;
    r.status = atoi(ReadFile(statusFile).c_str());
    r.out = ReadFile(outFile);
    r.err = ReadFile(errFile);
    return r;
}

// ---------------------------------------------------------------- storage

// A full file system: the cause is said once (not once per row), the
// devices show "not stored", and a cycle that stored nothing stops the host
// with exit 1.  Nothing of a failed store stays (the history row is not
// kept for a current row that could not be written).
TEST_F(E2eHost, AFullDiskIsSaidOnceAndStopsAUnitThatStoresNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string small = m_dir + "/small";
    mkdir(small.c_str(), 0755);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    std::string head = UnitHead();
    head.replace(head.find("live=live.db"), 12, "live=small/live.db");
    ASSERT_TRUE(Start(head + Dev("a", 1, 0x0500, 1) + Dev("b", 2, 0x0500, 2)));
    Cycle();
    ASSERT_EQ(Int("second.db", "select count(*) from tbEnvir"), 2);
    // The log of committed pages is reused once it has been copied back into
    // the database: empty it, so that the next commit must grow it.
    ASSERT_EQ(Text("small/live.db", "pragma wal_checkpoint(TRUNCATE)"), "0");
    // Fill what is left of the file system, to the last byte.
    {
        const int fd = open((small + "/fill").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        for (size_t chunk : {block.size(), size_t{1}})
            while (write(fd, block.data(), chunk) == static_cast<ssize_t>(chunk)) {
            }
        close(fd);
    }
    CycleSummary s;
    std::string err;
    // New values, so that the cycle has something to write (SQLite skips
    // an update that changes nothing).
    ASSERT_EQ(Sim("set th1 hr:1 330").compare(0, 2, "ok"), 0);
    ASSERT_EQ(Sim("set th2 hr:1 400").compare(0, 2, "ok"), 0);
    EXPECT_FALSE(m_unit->PollCycle(2, 3, &s, &err));
    const std::string cause = "database or disk is full: " + small + "/live.db";
    EXPECT_NE(err.find("nothing was stored this cycle (" + cause + ")"), std::string::npos) << err;
    EXPECT_EQ(s.notStored, 2);
    const std::string said = m_err.Text();
    EXPECT_NE(said.find(cause), std::string::npos) << said;
    EXPECT_EQ(said.find(cause), said.rfind(cause)) << "once per cause: " << said;
    EXPECT_NE(m_out.Text().find("(not stored: " + cause + ")"), std::string::npos) << m_out.Text();
    EXPECT_NE(m_out.Text().find("2 not stored"), std::string::npos);
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir"), 2) << "rolled back whole";
    m_unit.reset();
    umount2(small.c_str(), MNT_DETACH);
}

// The definitions of a device cannot be read (in WAL mode a writer never
// blocks the query; here another program has the table renamed away): the
// device is not stored this cycle, never stored as "no limits" (a device
// in alarm was stored as normal).
TEST_F(E2eHost, DefinitionsThatCannotBeReadAreNeverNoLimits) {
    ASSERT_TRUE(Start(UnitHead() + Dev("hot", 3, 0x0500, 2)));
    Cycle();
    ASSERT_EQ(Int("live.db", "select State from tbEnvir where SID=3"), 1);  // 39.5 > 38.0
    ASSERT_EQ(Db("live.db")->Exec("alter table tbSMDef rename to tbSMDefAway"), 0);
    ASSERT_EQ(Sim("set th2 hr:1 401").compare(0, 2, "ok"), 0);
    CycleSummary s;
    std::string err;
    // Every device of the unit fails the same way: the host stops.
    EXPECT_FALSE(m_unit->PollCycle(2, 3, &s, &err));
    EXPECT_EQ(err, "nothing was stored this cycle (SQL logic error: " + m_dir + "/live.db)");
    EXPECT_EQ(s.notStored, 1);
    EXPECT_NE(m_err.Text().find(": " + m_dir + "/live.db"), std::string::npos) << m_err.Text();
    EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=3"), 395) << "not stored";
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where SID=3 and State=0"), 0)
        << "never stored as normal";
    ASSERT_EQ(Db("live.db")->Exec("alter table tbSMDefAway rename to tbSMDef"), 0);
    EXPECT_TRUE(m_unit->PollCycle(3, 3, &s, &err)) << err;
    EXPECT_EQ(Text("live.db", "select Tem||' '||State from tbEnvir where SID=3"), "401 1");
}

// WAL with synchronous=NORMAL and one transaction per device: a cycle costs
// the flash no sync (a checkpoint now and then at most one per database).
TEST_F(E2eHost, DatabasesAreWalAndACycleCostsAtMostOneSyncPerDatabase) {
    bench::SyncCount syncs;
    ASSERT_TRUE(Start(UnitHead() + Dev("a", 1, 0x0500, 1) + Dev("b", 2, 0x0500, 2) +
                      Dev("c", 3, 0x0600, 3) + Dev("d", 4, 0x0602, 4)));
    EXPECT_EQ(Text("live.db", "pragma journal_mode"), "wal");
    EXPECT_EQ(Text("second.db", "pragma journal_mode"), "wal");
    Cycle();
    for (int i = 0; i < 5; ++i) {
        syncs.Reset();
        Cycle();
        EXPECT_LE(syncs.Of("/live.db"), 1) << "cycle " << i;
        EXPECT_LE(syncs.Of("/second.db"), 1) << "cycle " << i;
    }
    m_unit.reset();
}

// ---------------------------------------------------------------- channels

// The bus goes away (the adapter unplugged) and comes back: said once, the
// devices are faults meanwhile, the port is opened again, and with every
// channel down the cycles are at least a second apart (never a spin).
TEST_F(E2eHost, APortThatGoesAwayIsSaidOnceAndReopenedWhenItIsBack) {
    HostSleeps sleeps;
    std::vector<double>& slept = sleeps.slept;
    ASSERT_TRUE(Start(UnitHead() + Dev("a", 1, 0x0500, 1)));
    Cycle();
    ASSERT_EQ(Int("live.db", "select State from tbEnvir where SID=1"), 0);
    ASSERT_EQ(Sim("unplug rs485").compare(0, 2, "ok"), 0) << Sim("help");
    RunOptions o;
    CycleSummary s;
    std::string err;
    for (int c = 2; c <= 4; ++c) ASSERT_TRUE(m_unit->PollCycle(c, 9, &s, &err)) << err;
    EXPECT_EQ(Int("live.db", "select State from tbEnvir where SID=1"), 2);
    const std::string said = m_err.Text();
    EXPECT_NE(said.find("channel bus: "), std::string::npos) << said;
    EXPECT_EQ(said.find("channel bus: "), said.rfind("channel bus: ")) << "once: " << said;
    // The loop with --interval 0 while every channel is down.
    m_unit.reset();
    HandClock clock(5e5);
    ASSERT_TRUE(Start(UnitHead("cycles=3\ninterval=0\n") + Dev("a", 1, 0x0500, 1)));
    ASSERT_EQ(Sim("unplug rs485").compare(0, 2, "ok"), 0);
    slept.clear();
    m_unit->PollCycle(1, 3, &s, &err);  // finds the line gone
    EXPECT_EQ(m_unit->RunPoll(&err), HOST_EXIT_OK) << err;
    ASSERT_FALSE(slept.empty());
    for (double d : slept) EXPECT_GE(d, 0.9) << "no spin while every channel is down";
    // Back: the first cycle after the back-off finds it (the host's clock
    // moved by hand, 1 s then 2 s, ...).
    ASSERT_EQ(Sim("plug rs485").compare(0, 2, "ok"), 0);
    m_unit->PollCycle(5, 9, &s, &err);
    EXPECT_EQ(s.ok, 0) << "not retried before its time";
    clock.now += 60;
    m_unit->PollCycle(6, 9, &s, &err);
    EXPECT_EQ(s.ok, 1) << m_err.Text();
    EXPECT_NE(m_err.Text().find("is back"), std::string::npos) << m_err.Text();
    m_unit.reset();
}

// What the last exchange of a failed poll brought, from the bytes the
// host's channel saw.
TEST_F(E2eHost, AFailedPollSaysWhatTheExchangeBrought) {
    const struct {
        const char* fault;
        const char* shown;
    } cases[] = {
        {"silence", "(no answer)"},         {"exception 2", "(exception 02)"},
        {"badcrc", "(bad checksum)"},       {"wrongaddr 7", "(another unit's answer (unit 7))"},
        {"short", "(too short (6 bytes))"},
    };
    ASSERT_TRUE(Start(UnitHead() + Dev("th", 1, 0x0500, 1)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(Sim(std::string("fault th1 ") + c.fault).compare(0, 2, "ok"), 0);
        Cycle();
        const std::string out = m_out.Text();
        EXPECT_NE(out.rfind(c.shown), std::string::npos) << out;
        Sim("clear th1");
    }
}

// ---------------------------------------------------------------- unit file

TEST(E2eUnitFile, TheReadmeExamplesAreUnitFilesTheHostTakes) {
    const std::string readme = ReadFile(std::string(QXSM_SOURCE_DIR) + "/README.md");
    size_t at = 0;
    int checked = 0;
    while ((at = readme.find("```ini\n", at)) != std::string::npos) {
        at += 7;
        const size_t end = readme.find("\n```", at);
        ASSERT_NE(end, std::string::npos);
        const std::string text = readme.substr(at, end - at + 1);
        if (text.find("[unit]") == std::string::npos) continue;
        HostConfig cfg;
        std::string err;
        EXPECT_TRUE(ParseConfigText(text, "README.ini", &cfg, &err)) << err << "\n" << text;
        ++checked;
    }
    EXPECT_GE(checked, 1);
}

TEST(E2eUnitFile, InlineCommentsAndAByteOrderMark) {
    HostConfig cfg;
    std::string err;
    ASSERT_TRUE(
        ParseConfigText("\xEF\xBB\xBF[unit]\nlive = live.db      ; live database\n"
                        "cycles = 0 ; poll until stopped\ninterval = 2 # seconds\n"
                        "[channel:c]\ntype = serial\ndevice = /dev/ttyS1 ; the port\n"
                        "[device:a]  ; the rack\nsid = 1\ntype = 0x0500\nchannel = c\n",
                        "/u/unit.ini", &cfg, &err))
        << err;
    EXPECT_EQ(cfg.unit.live, "/u/live.db");
    EXPECT_EQ(cfg.unit.cycles, 0);
    EXPECT_EQ(cfg.unit.interval, 2.0);
    EXPECT_EQ(cfg.channels.at(0).device, "/dev/ttyS1");
}

// "live" and "second" naming one file by another spelling or a link are
// refused by the file's identity, not by its text.
TEST_F(E2eHost, OneFileUnderTwoNamesIsRefusedByItsIdentity) {
    WriteFile(m_dir + "/a.db", "");
    ASSERT_EQ(symlink((m_dir + "/a.db").c_str(), (m_dir + "/link.db").c_str()), 0);
    for (const char* second : {"./a.db", "link.db", "sub/../a.db"}) {
        SCOPED_TRACE(second);
        mkdir((m_dir + "/sub").c_str(), 0755);
        std::string head = UnitHead();
        head.replace(head.find("live=live.db\nsecond=second.db"), 29,
                     std::string("live=a.db\nsecond=") + second);
        std::string err;
        m_unit.reset();
        EXPECT_FALSE(Start(head + Dev("a", 1, 0x0500, 1), &err));
        EXPECT_NE(err.find("is the live database"), std::string::npos) << err;
        EXPECT_NE(err.find("unit.ini:4:"), std::string::npos) << err;
    }
}

// A database that cannot be opened says why, where the unit file names it,
// with its path once.
TEST_F(E2eHost, ADatabaseThatCannotBeOpenedSaysWhy) {
    mkdir((m_dir + "/folder.db").c_str(), 0755);
    const struct {
        const char* live;
        const char* why;
    } cases[] = {
        {"folder.db", "is a folder"},
        {"missing/live.db", "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.live);
        std::string head = UnitHead();
        head.replace(head.find("live=live.db"), 12, std::string("live=") + c.live);
        std::string err;
        m_unit.reset();
        EXPECT_FALSE(Start(head + Dev("a", 1, 0x0500, 1), &err));
        const std::string path = m_dir + "/" + c.live;
        EXPECT_EQ(err.find(m_dir + "/unit.ini:3: live database " + path + ": "), 0u) << err;
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        EXPECT_EQ(err.find(path), err.rfind(path)) << "the path once: " << err;
    }
    if (geteuid() == 0) return;  // root may write anywhere
    mkdir((m_dir + "/ro").c_str(), 0555);
    std::string head = UnitHead();
    head.replace(head.find("live=live.db"), 12, "live=ro/live.db");
    std::string err;
    m_unit.reset();
    EXPECT_FALSE(Start(head + Dev("a", 1, 0x0500, 1), &err));
    EXPECT_NE(err.find("no permission"), std::string::npos) << err;
}

// Editing the unit file: a device whose type or name changed is brought in
// line at set-up; a device no longer in the file keeps its rows and is
// shown as not configured; two devices on one address get a warning.
TEST_F(E2eHost, TheTreeFollowsTheUnitFile) {
    ASSERT_TRUE(Start(UnitHead() + Dev("old", 5, 0x0500, 1) + Dev("gone", 6, 0x0500, 2)));
    Cycle();
    ASSERT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=6"), 1);
    m_unit.reset();
    ASSERT_TRUE(Start(UnitHead() + Dev("new", 5, 0x0600, 3) + Dev("twin", 7, 0x0500, 3)));
    EXPECT_EQ(Text("live.db", "select Type||' '||Name||' '||State from tbSubSysDetail where SID=5"),
              "1536 new -1");
    EXPECT_EQ(Int("live.db", "select count(*) from tbSubSysDetail where SID=6"), 1);
    EXPECT_NE(m_err.Text().find("share channel bus and address 3"), std::string::npos)
        << m_err.Text();
    m_unit.reset();
    std::string err;
    HostConfig cfg;
    ASSERT_TRUE(LoadConfigFile(m_dir + "/unit.ini", &cfg, &err)) << err;
    Capture out;
    ASSERT_EQ(ShowUnit(cfg, false, out.f(), &err), HOST_EXIT_OK) << err;
    const std::string shown = out.Text();
    EXPECT_NE(shown.find("gone"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(not configured)"), std::string::npos) << shown;
}

// ---------------------------------------------------------------- the loop

// `interval` is the period of the cycles, start to start; a cycle that
// overruns it is said once.
TEST_F(E2eHost, TheIntervalIsThePeriodOfTheCycles) {
    HostSleeps sleeps;
    // every cycle takes 0.5 s of the host's clock (read at its start and end)
    HandClock clock(1e6, 0.5);
    ASSERT_TRUE(Start(UnitHead("cycles=3\ninterval=2\n") + Dev("a", 1, 0x0500, 1)));
    std::string err;
    EXPECT_EQ(m_unit->RunPoll(&err), HOST_EXIT_OK) << err;
    // the cycle's own time is part of the period; none after the last
    EXPECT_EQ(sleeps.slept, (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(m_err.Text().find("longer than the interval"), std::string::npos) << m_err.Text();
    m_unit.reset();
    sleeps.slept.clear();
    ASSERT_TRUE(Start(UnitHead("cycles=3\ninterval=0.4\n") + Dev("a", 1, 0x0500, 1)));
    EXPECT_EQ(m_unit->RunPoll(&err), HOST_EXIT_OK) << err;
    const std::string said = m_err.Text();
    EXPECT_NE(said.find("cycle 1 took 0.5 s, longer than the interval of 0.4 s"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("longer than the interval"), said.rfind("longer than the interval"));
    EXPECT_TRUE(sleeps.slept.empty()) << "an overrun cycle is followed at once";
    m_unit.reset();
}

// ---------------------------------------------------------------- command line

TEST_F(E2eCli, DoTakesA32BitIntegerOrAText) {
    std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kSim);
    WriteFile(dir + "/unit.ini", UnitHead() + Dev("leak", 1, 0x0600, 3) +
                                     "[device:other]\nsid=2\ntype=0x0600\naddr=3\nchannel=bus\n"
                                     "option=3\n");
    for (const char* bad : {"99999999999", "1.5", "hello", "0x1FFFFFFFF"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Run({"do", dir + "/unit.ini", "leak", "0x060008", bad}), HOST_EXIT_USAGE);
        EXPECT_NE(m_err.Text().find(std::string("bad ARG '") + bad + "'"), std::string::npos)
            << m_err.Text();
    }
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "leak", "0x060008", "-5"}), HOST_EXIT_OK)
        << m_err.Text();
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "leak", "0x060008", "--text", "AB"}), HOST_EXIT_OK)
        << m_err.Text();
    // The module's DoFunc returns 0 (protocol 3 takes no writes): exit 1.
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "other", "0x060008", "7"}), HOST_EXIT_FAIL);
    EXPECT_NE(m_err.Text().find("returned 0"), std::string::npos) << m_err.Text();
    // Calls made first (--before) are checked like the last before any is
    // made; the last one's result decides.
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "leak", "0x060008", "7", "--before", "x=1"}),
              HOST_EXIT_USAGE);
    EXPECT_NE(m_err.Text().find("bad function code 'x' in --before"), std::string::npos)
        << m_err.Text();
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "leak", "0x060008", "7", "--before", "0x060008=1.5"}),
              HOST_EXIT_USAGE);
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "other", "0x060008", "--before", "0x060008=7",
                   "--before", "0x060008", "7"}),
              HOST_EXIT_FAIL);
    EXPECT_EQ(Run({"do", dir + "/unit.ini", "leak", "0x060008", "7", "--before", "0x060008=8"}),
              HOST_EXIT_OK)
        << m_err.Text();
}

// Numbers on the command line and limits in the unit file say what is
// wanted, with the line of the file.
TEST_F(E2eCli, BadNumbersAndLimitsSayWhatIsWanted) {
    const std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kSim);
    WriteFile(dir + "/unit.ini", UnitHead() + Dev("th1", 1, 0x0500, 1));
    EXPECT_EQ(Run({"poll", dir + "/unit.ini", "--interval", "-1"}), HOST_EXIT_USAGE);
    EXPECT_NE(m_err.Text().find("--interval: '-1' is not an interval (seconds, 0 or more, e.g. 5 "
                                "or 0.5)"),
              std::string::npos)
        << m_err.Text();
    EXPECT_EQ(Run({"poll", dir + "/unit.ini", "--cycles", "-1"}), HOST_EXIT_USAGE);
    EXPECT_NE(m_err.Text().find("--cycles: '-1' is not a number of cycles"), std::string::npos)
        << m_err.Text();
    EXPECT_LT(m_err.Text().size(), 400u) << "no range of 300 digits: " << m_err.Text();
    WriteFile(dir + "/unit.ini", UnitHead() + Dev("th1", 1, 0x0500, 1) + "limit.Tem = 6 380 300\n");
    EXPECT_EQ(Run({"poll", "--once", dir + "/unit.ini"}), HOST_EXIT_USAGE);
    EXPECT_NE(m_err.Text().find("/unit.ini:19: limit.Tem: LOW 380 is above HIGH 300"),
              std::string::npos)
        << m_err.Text();
}

TEST_F(E2eCli, JsonTypesVersionAndQuiet) {
    std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kSim);
    WriteFile(dir + "/unit.ini", UnitHead() + Dev("th1", 1, 0x0500, 1) + Dev("gone", 2, 0x0500, 9));
    ASSERT_EQ(Run({"--json", "poll", dir + "/unit.ini", "--cycles", "2", "--interval", "0"}), 0)
        << m_err.Text();
    std::istringstream lines(m_out.Text());
    std::string line;
    int objects = 0;
    while (std::getline(lines, line)) {
        ++objects;
        EXPECT_TRUE(Json(line).Valid()) << line;
        EXPECT_NE(line.find("\"name\":\"th1\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"reply\":\"no answer\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"Tem\":{\"value\":32.5,\"raw\":325"), std::string::npos) << line;
    }
    EXPECT_EQ(objects, 2) << "one object per cycle, nothing else";

    Capture showOut;
    ASSERT_EQ(Run({"show", "--json", dir + "/unit.ini"}), 0) << m_err.Text();
    std::string shown = m_out.Text().substr(m_out.Text().rfind("{\"unit\""));
    EXPECT_TRUE(Json(shown).Valid()) << shown;
    EXPECT_NE(shown.find("\"table\":\"tbEnvir\""), std::string::npos) << shown;

    const size_t before = m_out.Text().size();
    ASSERT_EQ(Run({"types"}), 0) << m_err.Text();
    const std::string types = m_out.Text().substr(before);
    EXPECT_NE(types.find("0x0500"), std::string::npos) << types;
    EXPECT_NE(types.find("tbEnvir"), std::string::npos) << types;
    EXPECT_NE(types.find("0x0507-0x050A"), std::string::npos) << "codes as ranges: " << types;
    EXPECT_EQ(types.find("NULL"), std::string::npos) << "the factory's lines stay out";

    const size_t mark = m_out.Text().size();
    ASSERT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(m_out.Text().substr(mark).compare(0, 10, "qxsm-host "), 0);
    const size_t quiet = m_out.Text().size();
    ASSERT_EQ(Run({"--quiet", "poll", dir + "/unit.ini", "--once"}), 0) << m_err.Text();
    EXPECT_EQ(m_out.Text().size(), quiet) << "nothing but errors";
}

// at.N on a simulated channel: the simulator gets the command before the
// polls of cycle N; the answer is said (in the JSON line too), a refused
// command also as a warning with its line.
TEST_F(E2eCli, ASimulatedChannelTakesCommandsBeforeACyclesPolls) {
    std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kSim);
    std::string head = UnitHead();
    head += "at.2 = set th1 hr:1 395\nat.3 = set nobody hr:1 1\n";  // lines 13 and 14
    WriteFile(dir + "/unit.ini", head + Dev("th1", 1, 0x0500, 1));
    ASSERT_EQ(Run({"--json", "poll", dir + "/unit.ini", "--cycles", "3", "--interval", "0"}), 0)
        << m_err.Text();
    std::istringstream lines(m_out.Text());
    std::vector<std::string> cycles;
    for (std::string line; std::getline(lines, line);) cycles.push_back(line);
    ASSERT_EQ(cycles.size(), 3u) << m_out.Text();
    for (const std::string& c : cycles) EXPECT_TRUE(Json(c).Valid()) << c;
    EXPECT_EQ(cycles[0].find("\"events\""), std::string::npos) << cycles[0];
    EXPECT_NE(cycles[0].find("\"raw\":325"), std::string::npos);
    EXPECT_NE(cycles[1].find("\"events\":[{\"channel\":\"bus\",\"command\":\"set th1 hr:1 395\","
                             "\"answer\":\"ok th1 hr:1=395\"}]"),
              std::string::npos)
        << cycles[1];
    EXPECT_NE(cycles[1].find("\"raw\":395"), std::string::npos) << "before the cycle's polls";
    EXPECT_NE(m_err.Text().find("unit.ini:14: channel bus: set nobody hr:1 1: error: no device "
                                "'nobody'"),
              std::string::npos)
        << m_err.Text();
}

// A reader that closes the pipe ends the host quietly; a standard output
// that cannot be written is an error.
TEST(E2eProcess, ABrokenPipeEndsQuietlyAFullOutputIsAnError) {
    std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kSim);
    WriteFile(dir + "/unit.ini", UnitHead() + Dev("th1", 1, 0x0500, 1));
    ProcessRun r = HostProcess({"poll", "unit.ini", "--cycles", "0", "--interval", "0"}, dir,
                               " | head -n 2 >/dev/null");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot write"), std::string::npos) << r.err;
    r = HostProcess({"poll", "unit.ini", "--once"}, dir, "", "/dev/full");
    EXPECT_EQ(r.status, HOST_EXIT_FAIL);
    EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
}

// Nothing is created before the unit file has been checked; without flash=
// the runtime log goes beside the unit file.
TEST(E2eProcess, NothingIsCreatedForAUnitFileThatDoesNotHold) {
    std::string dir = NewDir();
    WriteFile(dir + "/sim.ini", kSim);
    std::string head =
        "[unit]\nlive=live.db\nflash=flash\n"
        "[channel:bus]\ntype=sim\nconfig=sim.ini\nbus=rs485\n";
    WriteFile(dir + "/bad.ini", head + Dev("x", 1, 0x0401, 1));
    ProcessRun r = HostProcess({"poll", "bad.ini", "--once"}, dir);
    EXPECT_EQ(r.status, HOST_EXIT_FAIL);
    EXPECT_NE(r.err.find("bad.ini:8: unknown type code 0x0401"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir + "/flash"))
        << "the log folder is not made for a unit that does not run";
    EXPECT_FALSE(FileExists(dir + "/live.db"));
    WriteFile(dir + "/good.ini",
              "[unit]\nlive=live.db\n[channel:bus]\ntype=sim\nconfig=sim.ini\n"
              "bus=rs485\n" +
                  Dev("th1", 1, 0x0500, 1));
    r = HostProcess({"--quiet", "poll", "good.ini", "--once"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(dir + "/tmp/qxsm.log.ini")) << "the runtime log beside the unit file";
}

// `demo DIR` keeps a unit file the user edited (and says so); --force
// rewrites it.  Its first screen marks only values out of limits.
TEST_F(E2eCli, TheDemoKeepsEditsAndMarksOnlyValuesOutOfLimits) {
    std::string dir = NewDir() + "/demo";
    ASSERT_EQ(Run({"demo", dir, "--interval", "0", "--once"}), 0) << m_err.Text();
    const std::string table = m_out.Text();
    for (const char* normal : {"PV=", "SF6=", "O2=", "O3="}) {
        size_t at = table.find(normal);
        ASSERT_NE(at, std::string::npos) << normal;
        const size_t end = table.find_first_of(" \n", at);
        EXPECT_EQ(table.substr(at, end - at).find('!'), std::string::npos)
            << table.substr(at, end - at);
    }
    EXPECT_NE(table.find("O2=20.9"), std::string::npos) << "the table agrees with the brief";
    // The open breaker is out of its limit; door-th warms up only in the
    // third cycle.
    EXPECT_NE(table.find("sd3=1!"), std::string::npos) << table;
    EXPECT_NE(table.find("Tem=32.5 Hum=61.0\n"), std::string::npos) << table;

    WriteFile(dir + "/demo.ini", ReadFile(dir + "/demo.ini") + "; my note\n");
    ASSERT_EQ(Run({"demo", dir, "--interval", "0", "--once", "--quiet"}), 0) << m_err.Text();
    EXPECT_NE(m_err.Text().find("keeping your edits"), std::string::npos) << m_err.Text();
    EXPECT_NE(ReadFile(dir + "/demo.ini").find("; my note"), std::string::npos);
    ASSERT_EQ(Run({"demo", dir, "--interval", "0", "--once", "--quiet", "--force"}), 0);
    EXPECT_EQ(ReadFile(dir + "/demo.ini").find("; my note"), std::string::npos);
}

// A unit that polls without a pause (interval 0) has no period: a device
// updated a few seconds ago is not stale for it (a cycle may well take
// longer than three seconds), one left behind by a minute while the others
// are polled is.
TEST_F(E2eHost, ShowOfAUnitWithoutAPauseMarksOnlyDevicesLeftBehind) {
    ASSERT_TRUE(Start(UnitHead("interval=0\n") + Dev("a", 1, 0x0500, 1) + Dev("b", 2, 0x0500, 2) +
                      Dev("c", 3, 0x0600, 3)));
    Cycle();
    m_unit.reset();
    ASSERT_EQ(Db("live.db")->Exec("update tbSMBrief set LastUpd=datetime('now','localtime','-10 "
                                  "seconds') where SID=2;update tbSMBrief set "
                                  "LastUpd=datetime('now','localtime','-1 hour') where SID=3"),
              0);
    HostConfig cfg;
    std::string err;
    ASSERT_TRUE(LoadConfigFile(m_dir + "/unit.ini", &cfg, &err)) << err;
    Capture out;
    ASSERT_EQ(ShowUnit(cfg, true, out.f(), &err), HOST_EXIT_OK) << err;
    const std::string j = out.Text();
    for (int sid : {1, 2, 3}) {
        const size_t at = j.find("\"sid\":" + std::to_string(sid) + ",");
        ASSERT_NE(at, std::string::npos) << j;
        const bool stale = j.find("\"stale\":true", at) < j.find("\"stale\":", at) + 1;
        EXPECT_EQ(stale, sid == 3) << sid << ": " << j;
    }
}

// One cycle of the demo: every question its devices are asked is answered
// (an unanswered one costs the line's time-out every cycle), the points
// whose modules store another unit than their definition's scale read in
// their unit, and a brief cut to the table keeps its alarm text.
TEST_F(E2eHost, TheDemoIsAnsweredInFullAndShowsItsValuesInTheirUnits) {
    std::string err;
    ASSERT_TRUE(WriteDemoFiles(m_dir, true, nullptr, &err)) << err;
    ASSERT_TRUE(Start(ReadFile(m_dir + "/demo.ini"), &err, true)) << err;
    CycleSummary s = Cycle();
    EXPECT_EQ(s.fault, 1) << "the absent sensor alone: " << m_out.Text();
    // The trace: every request of a device that is there gets an answer.
    std::istringstream trace(m_out.Text());
    std::string asked, lineText;
    while (std::getline(trace, lineText)) {
        std::istringstream words(lineText);
        std::string device, dir;
        if (!(words >> device >> dir) || (dir != ">>" && dir != "<<")) continue;
        if (dir == "<<") asked.clear();
        if (!asked.empty()) ADD_FAILURE() << asked << " got no answer";
        asked = dir == ">>" && device != "attic-th" ? lineText : std::string();
    }
    EXPECT_TRUE(asked.empty()) << asked << " got no answer";
    const std::string out = m_out.Text();
    auto line = [&](const char* device) {
        const size_t at = out.find(std::string("\n") + device + " ");
        return at == std::string::npos ? std::string()
                                       : out.substr(at, out.find('\n', at + 1) - at);
    };
    EXPECT_NE(line("room-ups").find(" Vbatt=2.27 "), std::string::npos) << line("room-ups");
    EXPECT_NE(line("security-ups").find(" Pbatt=90"), std::string::npos) << line("security-ups");
    // "~告警:b7市电异常": the values cut, the alarm text whole
    EXPECT_NE(
        line("security-ups")
            .find("~\xE5\x91\x8A\xE8\xAD\xA6:b7\xE5\xB8\x82\xE7\x94\xB5\xE5\xBC\x82\xE5\xB8\xB8  "),
        std::string::npos)
        << line("security-ups");
}

// `show` aligns by display width and marks a device whose last update is
// older than three intervals as stale.
TEST_F(E2eHost, ShowAlignsByWidthAndMarksStaleDevices) {
    ASSERT_TRUE(Start(UnitHead("interval=1\n") + Dev("\xE6\x9C\xBA\xE6\x9F\x9C", 1, 0x0500, 1) +
                      Dev("a", 2, 0x0500, 2)));
    Cycle();
    m_unit.reset();
    Db("live.db")->Exec(
        "update tbSMBrief set LastUpd=datetime('now','localtime','-1 hour') "
        "where SID=2");
    HostConfig cfg;
    std::string err;
    ASSERT_TRUE(LoadConfigFile(m_dir + "/unit.ini", &cfg, &err)) << err;
    Capture out;
    ASSERT_EQ(ShowUnit(cfg, false, out.f(), &err), HOST_EXIT_OK) << err;
    std::istringstream lines(out.Text());
    std::string line;
    std::vector<int> columns;  // display column of the SID
    while (std::getline(lines, line)) {
        if (line.find("0x0500") == std::string::npos) continue;
        const std::string head = line.substr(0, line.find("0x0500"));
        columns.push_back(qxtext::DisplayWidth(head));
        EXPECT_EQ(line.find("(stale)") != std::string::npos, line.compare(0, 1, "a") == 0) << line;
    }
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], columns[1]) << out.Text();
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
