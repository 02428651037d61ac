// The reference host as a black box (its program and its files) under the
// faults of a unit in the field: killed at random points of a cycle and
// started again, its database locked by another program or its disk full
// in the middle of a poll, and its power cut (writes not yet synced lost).
// After each: both databases pass SQLite's integrity check, no row that
// was committed before is lost, and no device's store is half-written (its
// tree row, its current row and its brief agree on its state).
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/Bench.h"

namespace {

// A unit of four devices on a simulated field bus that answers at once.
const char kSim[] =
    "[bus:field]\npace = off\n"
    "[dev:th]\nbus = field\nkind = modbus\nunit = 1\nhr:0 = 540~20\nhr:1 = 325~15\n"
    "[dev:leak]\nbus = field\nkind = modbus\nunit = 2\nir:1 = 0\nir:2 = 2000\nir:3 = 0\n"
    "ir:4 = 500\nir:5 = 0\nhr:1 = 12\n"
    "[dev:o3]\nbus = field\nkind = modbus\nunit = 5\nhr:0x224 = 500~40\n"
    "[dev:breakers]\nbus = field\nkind = breakers\nunit = 9\nbreaker:2 = open\n";
const char kUnit[] =
    "[unit]\nname = faults\nlive = live.db\nsecond = second.db\nflash = flash\n"
    "cycles = 0\ninterval = 0\nbusy_timeout = 100\n"
    "[channel:field]\ntype = sim\nconfig = sim.ini\nbus = field\ntimeout = 300\n"
    "[device:th]\nsid = 1\ntype = 0x0500\naddr = 1\nchannel = field\n"
    "[device:leak]\nsid = 2\ntype = 0x0600\naddr = 2\nchannel = field\n"
    "[device:o3]\nsid = 3\ntype = 0x050B\naddr = 5\nchannel = field\n"
    "[device:breakers]\nsid = 4\ntype = 0x0201\naddr = 9\nchannel = field\n";
const char* const kTables[] = {"tbEnvir", "tbLeak", "tbEnvirO3", "tbOnoff"};

// One statement's first column as text, on a connection of our own.
std::string Query(const std::string& db, const std::string& sql) {
    sqlite3* h = nullptr;
    std::string out = "(cannot open)";
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(h, 2000);
        sqlite3_stmt* st = nullptr;
        out = "(" + std::string(sqlite3_errmsg(h)) + ")";
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            out.clear();
            for (int rc; (rc = sqlite3_step(st)) == SQLITE_ROW;) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                out += (out.empty() ? "" : "\n") +
                       std::string(t ? reinterpret_cast<const char*>(t) : "");
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

class HostFaults : public testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.File("sim.ini")) << kSim;
        std::ofstream(dir.File("unit.ini")) << kUnit;
        mkdir(dir.File("flash").c_str(), 0755);
    }
    void TearDown() override { Stop(SIGKILL); }

    // Starts the host polling until stopped, one JSON line a cycle (with
    // `trace`, a line for every request and answer as it goes, then the
    // cycle's table).  `preload` and `cutAfter` bring the power cut;
    // `fileLimit` the disk.
    void Start(const std::string& preload = "", long cutAfter = -1, long fileLimit = -1,
               bool trace = false) {
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const bench::ToolCommand cmd(
            std::string(QXSM_BINARY_DIR) + "/qxsm-host",
            {trace ? "--trace" : "--json", "--cycles", "0", "poll", dir.File("unit.ini")});
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            int null = open(dir.File("host.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (null >= 0) dup2(null, 2);
            setenv("QXSM_SKIP_WAITS", "1", 1);
            if (!preload.empty()) {
                setenv("LD_PRELOAD", preload.c_str(), 1);
                // A sanitizer build's runtime need not come first then.
                const char* asan = getenv("ASAN_OPTIONS");
                setenv("ASAN_OPTIONS",
                       (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
            }
            if (cutAfter >= 0) setenv("QXSM_POWER_CUT_AFTER", std::to_string(cutAfter).c_str(), 1);
            if (fileLimit >= 0) {
                signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails (EFBIG) instead
                struct rlimit lim = {static_cast<rlim_t>(fileLimit),
                                     static_cast<rlim_t>(fileLimit)};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            cmd.Exec();
        }
        close(fds[1]);
        m_out = fds[0];
        m_buf.clear();
    }
    // The next line with its line feed ("" when the host ended or 10 s
    // went by).
    std::string Cycle() {
        for (;;) {
            const size_t nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buf.substr(0, nl + 1);  // with its line feed
                m_buf.erase(0, nl + 1);
                return line;
            }
            struct pollfd p = {m_out, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return "";
            char b[4096];
            const ssize_t n = read(m_out, b, sizeof b);
            if (n <= 0) return "";
            m_buf.append(b, static_cast<size_t>(n));
        }
    }
    // Ends the host with `sig`; its exit status.
    int Stop(int sig) {
        if (m_pid <= 0) return -1;
        kill(m_pid, sig);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (m_out >= 0) close(m_out);
        m_out = -1;
        return status;
    }
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        close(m_out);
        m_out = -1;
        return status;
    }

    // What the host said on its standard error.
    std::string Err() { return "host: " + bench::ReadFile(dir.File("host.err")); }
    std::string Live() { return dir.File("live.db"); }
    std::string Second() { return dir.File("second.db"); }
    long HistoryRows() {
        long n = 0;
        for (const char* t : kTables)
            n += atol(Query(Second(), std::string("select count(*) from ") + t).c_str());
        return n;
    }
    // Both databases whole; every device's tree row and current row agree
    // on its state (written in one transaction); history only grew.
    void ExpectWhole(long historyBefore, const std::string& when) {
        SCOPED_TRACE(when);
        EXPECT_EQ("ok", Query(Live(), "pragma integrity_check"));
        EXPECT_EQ("ok", Query(Second(), "pragma integrity_check"));
        for (int sid = 1; sid <= 4; ++sid) {
            const std::string s = std::to_string(sid);
            const std::string tree =
                Query(Live(), "select State from tbSubSysDetail where SID=" + s);
            const std::string row = Query(
                Live(), std::string("select State from ") + kTables[sid - 1] + " where SID=" + s);
            if (!tree.empty() && tree != "-1") {
                EXPECT_EQ(tree, row) << "device " << sid << ": a store half-written";
            }
        }
        EXPECT_GE(HistoryRows(), historyBefore) << "committed history rows were lost";
    }

    // A plain start after the fault: the first cycle stores, and all is whole.
    void StoresAgain(long historyBefore, const std::string& when) {
        Start();
        const std::string line = Cycle();
        EXPECT_NE(std::string::npos, line.find("\"stored\":true")) << when << ": " << line;
        Stop(SIGTERM);
        ExpectWhole(historyBefore, when);
    }

    bench::TempDir dir;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buf;
};

// kill -9 at a random line of the host's trace (a request, an answer, the
// cycle's table: any point of its polls and its stores), many times; each
// start finds whole databases and goes on storing.
TEST_F(HostFaults, KilledAtRandomPointsAndStartedAgain) {
    std::mt19937 rng(20270101u);
    long history = 0;
    for (int round = 0; round < 25; ++round) {
        Start("", -1, -1, true);
        for (int n = std::uniform_int_distribution<int>(1, 60)(rng); n > 0; --n)
            ASSERT_NE("", Cycle()) << "round " << round << ": the host stopped; " << Err();
        history = HistoryRows();  // committed before the kill
        Stop(SIGKILL);
        ExpectWhole(history, "round " + std::to_string(round));
    }
    StoresAgain(history, "after the last start");
}

// Another program holds the live database while the host polls: the stores
// fail as a lock, not a crash, and the next cycles store again.
TEST_F(HostFaults, ADatabaseLockedMidPollThenReleased) {
    Start();
    ASSERT_NE("", Cycle()) << Err();
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(Live().c_str(), &other));
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(other, sqlite3_close);
    sqlite3_busy_timeout(other, 5000);  // the host may be storing right now
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr));
    const long history = HistoryRows();
    bool refused = false;
    for (int c = 0; c < 6 && !refused; ++c) {
        const std::string line = Cycle();
        ASSERT_NE("", line) << "the host stopped under the lock; " << Err();
        refused = line.find("\"stored\":false") != std::string::npos;
    }
    EXPECT_TRUE(refused) << "a store under another program's lock was not reported";
    sqlite3_exec(other, "commit", nullptr, nullptr, nullptr);
    closer.reset();
    bool stored = false;
    for (int c = 0; c < 6 && !stored; ++c) {
        const std::string line = Cycle();
        stored = !line.empty() && line.find("\"stored\":false") == std::string::npos;
    }
    EXPECT_TRUE(stored) << "no store after the lock went";
    Stop(SIGTERM);
    ExpectWhole(history, "after the lock");
}

// The disk fills in the middle of the polls (a file size limit the host's
// writes run into): the host reports it, the databases stay whole, and
// once there is room again it goes on.
TEST_F(HostFaults, TheDiskFillsMidPoll) {
    Start();
    ASSERT_NE("", Cycle());
    Stop(SIGTERM);
    const long history = HistoryRows();
    struct stat st;
    ASSERT_EQ(0, stat(Second().c_str(), &st));
    Start("", -1, st.st_size + 16 * 1024);
    bool failed = false;
    int cycles = 0;
    for (; cycles < 400 && !failed; ++cycles) {
        const std::string line = Cycle();
        if (line.empty()) break;
        failed = line.find("\"stored\":false") != std::string::npos;
    }
    const bool ended = !failed && cycles < 400;
    const int status = Stop(SIGKILL);
    // The store that failed is in the output, or the host ended, saying why
    // (a unit that can store nothing stops).
    EXPECT_TRUE(failed || (ended && WIFEXITED(status) && WEXITSTATUS(status) != 0))
        << cycles << " cycles, status " << status;
    ExpectWhole(history, "on a full disk");
    StoresAgain(history, "with room again");
}

// The power goes at a random write: what was not synced is lost.  The
// databases the host finds on the next start are whole and hold every row
// that was on the disk before.
TEST_F(HostFaults, PowerCutsLoseOnlyWhatWasNotSynced) {
    if (!bench::Emulator().empty()) GTEST_SKIP() << "the power cut is loaded natively only";
    const std::string shim = QXSM_POWERCUT_PATH;
    std::mt19937 rng(20270102u);
    Start();  // the databases made, a first cycle on the disk
    ASSERT_NE("", Cycle());
    Stop(SIGTERM);
    for (int round = 0; round < 12; ++round) {
        const long history = HistoryRows();
        Start(shim, std::uniform_int_distribution<long>(5, 400)(rng));
        while (!Cycle().empty()) {
        }
        const int status = Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 137)
            << "round " << round << ": " << status;
        ExpectWhole(history, "power cut " + std::to_string(round));
    }
    StoresAgain(HistoryRows(), "after the last cut");
}

}  // namespace
