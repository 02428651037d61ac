// The reference host end to end: the fixture shared by the end-to-end
// suites (a folder per test, the simulated bus, the host unit, captured
// output, fresh connections as another program would open them).
#ifndef QXSM_TESTS_BENCH_HOSTE2E_H
#define QXSM_TESTS_BENCH_HOSTE2E_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "host/HostCli.h"
#include "host/HostConfig.h"
#include "host/HostSim.h"
#include "host/HostUnit.h"
#include "hostkit/SqliteDb.h"

namespace e2e {

using namespace qxhost;

// Everything the test writes lives under one short folder per process; the
// library's runtime log (fixed once the library is loaded) too.
inline std::string g_root;

// Removes the folder at the program's end, in the process that made it
// only (a child forked by a test that ends with exit() leaves it alone).
inline pid_t g_rootOwner = 0;
inline void RemoveRoot() {
    std::error_code ec;
    if (!g_root.empty() && getpid() == g_rootOwner) std::filesystem::remove_all(g_root, ec);
}

inline std::string Root() {
    if (g_root.empty()) {
        char tmpl[] = "/tmp/qxe2e-XXXXXX";
        if (mkdtemp(tmpl)) {
            g_root = tmpl;
            g_rootOwner = getpid();
            atexit(RemoveRoot);
        }
    }
    return g_root.empty() ? "/tmp" : g_root;
}

// The folder goes when the test program ends (or sooner: at the end of the
// tests, before the library's own statics are gone).
class RootCleanup : public ::testing::Environment {
public:
    void TearDown() override { RemoveRoot(); }
};
inline const ::testing::Environment* const g_cleanup =
    ::testing::AddGlobalTestEnvironment(new RootCleanup);

inline std::string NewDir() {
    static int n = 0;
    std::string d = Root() + "/t" + std::to_string(++n);
    mkdir(d.c_str(), 0755);
    return d;
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << text;
}

// A FILE* whose text the test can read.
class Capture {
public:
    Capture() : m_f(open_memstream(&m_buf, &m_len)) {}
    ~Capture() {
        if (m_f) fclose(m_f);
        free(m_buf);
    }
    FILE* f() { return m_f; }
    std::string Text() {
        fflush(m_f);
        return std::string(m_buf ? m_buf : "", m_len);
    }

private:
    char* m_buf = nullptr;
    size_t m_len = 0;
    FILE* m_f;
};

inline const char kSim[] =
    "[sim]\ndrift = off\n"
    "[bus:rs485]\n"
    "[dev:th1]\nbus=rs485\nkind=modbus\nunit=1\nhr:0=540\nhr:1=325\n"
    "[dev:th2]\nbus=rs485\nkind=modbus\nunit=2\nhr:0=500\nhr:1=395\n"
    "[dev:leak]\nbus=rs485\nkind=modbus\nunit=3\nir:1=0\nir:2=2000\nir:3=0\nir:4=500\nhr:1=12\n"
    "[dev:level]\nbus=rs485\nkind=modbus\nunit=4\nhr:0=1234\nhr:256=3000\nhr:264=200\n"
    "hr:272=4000\nhr:280=100\n"
    "[dev:sf6]\nbus=rs485\nkind=modbus\nunit=5\nhr32:0x220=1234\nhr32:0x222=209\n"
    "hr32:0x224=0\nhr:0x2A0=0\n"
    "[dev:o3]\nbus=rs485\nkind=modbus\nunit=6\nhr:0x224=500\n";

// Unit files, section by section.  The [unit] section: the live and the
// second database in the test's folder, the flash folder, a short busy
// time-out, then the `extra` lines.
inline std::string UnitSection(const std::string& name, const std::string& extra = "") {
    return "[unit]\nname=" + name + "\nlive=live.db\nsecond=second.db\nflash=" + Root() +
           "/flash\nbusy_timeout=50\n" + extra;
}

// A channel to bus `bus` of the simulator file `config`.  Its gap (the
// idle time that ends a read) is 20 ms instead of the 5 ms a line of 9600
// baud gets: the simulator keeps real line speeds, and a machine that takes
// its CPUs away for a few milliseconds (a busy virtual machine) would
// otherwise cut its replies.  A fault that pauses longer still cuts them.
inline std::string SimChannel(const std::string& name, const std::string& bus, int timeoutMs,
                              const std::string& config = "sim.ini") {
    return "[channel:" + name + "]\ntype=sim\nconfig=" + config + "\nbus=" + bus +
           "\ntimeout=" + std::to_string(timeoutMs) + "\ngap=20\n";
}

// How a device section writes its type code: "type=0x0306" or "type=774".
enum class TypeCode { Hex, Decimal };

// A [device] section: its SID, type code, address and channel, then the
// `keys` lines ("wait=20\n").
inline std::string DeviceSection(const std::string& name, int sid, int type, int addr,
                                 const std::string& channel, const std::string& keys,
                                 TypeCode form = TypeCode::Hex) {
    char code[16];
    snprintf(code, sizeof code, form == TypeCode::Hex ? "0x%04X" : "%d", type);
    return "[device:" + name + "]\nsid=" + std::to_string(sid) + "\ntype=" + code +
           "\naddr=" + std::to_string(addr) + "\nchannel=" + channel + "\n" + keys;
}

// The unit of kSim: one channel "bus" to its bus rs485.
inline std::string UnitHead(const std::string& extra = "") {
    return UnitSection("e2e", extra) + SimChannel("bus", "rs485", 200);
}

// A device on channel "bus" that waits `wait` ms for its answers.
inline std::string Dev(const std::string& name, int sid, int type, int addr, int wait = 20) {
    return DeviceSection(name, sid, type, addr, "bus", "wait=" + std::to_string(wait) + "\n");
}

// A device on `channel` with its option.
inline std::string DevOn(const std::string& name, int sid, int type, int addr,
                         const std::string& channel, int option = 0,
                         TypeCode form = TypeCode::Hex) {
    return DeviceSection(name, sid, type, addr, channel, "option=" + std::to_string(option) + "\n",
                         form);
}

// The host's clock, moved by hand while alive (the real one again at the
// end).  `step` seconds pass at every reading: with it, a cycle of the loop
// (read at its start and at its end) takes exactly `step`.
class HandClock {
public:
    explicit HandClock(double start = 1e6, double step = 0) : now(start), step(step) {
        SetHostClock(&HandClock::Read, this);
    }
    ~HandClock() { SetHostClock(nullptr, nullptr); }
    HandClock(const HandClock&) = delete;
    HandClock& operator=(const HandClock&) = delete;

    double now;
    double step;

private:
    static double Read(void* ctx) {
        HandClock* c = static_cast<HandClock*>(ctx);
        const double t = c->now;
        c->now += c->step;
        return t;
    }
};

// Records the host's waits between cycles instead of sleeping (while alive).
class HostSleeps {
public:
    HostSleeps() { SetHostSleep(&HostSleeps::Record, this); }
    ~HostSleeps() { SetHostSleep(nullptr, nullptr); }
    HostSleeps(const HostSleeps&) = delete;
    HostSleeps& operator=(const HostSleeps&) = delete;

    std::vector<double> slept;

private:
    static void Record(double seconds, void* ctx) {
        static_cast<HostSleeps*>(ctx)->slept.push_back(seconds);
    }
};

class E2eHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = NewDir();
        WriteFile(m_dir + "/sim.ini", kSim);
    }

    // Loads the unit file and opens the unit; false (with the message) when
    // the host refuses.
    bool Start(const std::string& ini, std::string* err = nullptr, bool trace = false,
               bool verbose = false) {
        WriteFile(m_dir + "/unit.ini", ini);
        std::string e;
        if (!LoadConfigFile(m_dir + "/unit.ini", &m_cfg, &e)) {
            if (err) *err = e;
            return false;
        }
        RunOptions opt;
        opt.lib = QXSM_BUILD_LIB_PATH;
        opt.trace = trace;
        opt.verbose = verbose;
        opt.out = m_out.f();
        opt.err = m_err.f();
        m_unit.reset(new CHostUnit(m_cfg, opt));
        if (m_unit->Open(&e) != HOST_EXIT_OK) {
            if (err) *err = e;
            return false;
        }
        return true;
    }

    CycleSummary Cycle() {
        CycleSummary s;
        std::string e;
        EXPECT_TRUE(m_unit->PollCycle(1, 1, &s, &e)) << e;
        return s;
    }

    std::string Sim(const std::string& line) {
        return m_unit->Sims()->Command(m_dir + "/sim.ini", line);
    }

    // qxsm-host in a process of its own in the test's folder, its library's
    // waits skipped (QXSM_SKIP_WAITS=1: a modem's paces are not slept, the
    // channel's reads wait for the answers); its exit status, what it wrote
    // on standard output and standard error in *out.
    int HostDo(const std::vector<std::string>& args, std::string* out) {
        std::vector<std::string> a = {"--lib", QXSM_BUILD_LIB_PATH};
        a.insert(a.end(), args.begin(), args.end());
        bench::ToolCommand cmd(std::string(QXSM_BINARY_DIR) + "/qxsm-host", a);
        const std::string line = "cd '" + m_dir + "' && QXSM_SKIP_WAITS=1 " + cmd.ShellLine() +
                                 " >host.out 2>&1; echo $? >host.status";
        if (system(line.c_str()) == -1) return -1;
        *out = bench::ReadFile(m_dir + "/host.out");
        return atoi(bench::ReadFile(m_dir + "/host.status").c_str());
    }

    // A fresh connection, as another program reading the unit's files.  The
    // history the unit gathers for its commit period is committed first, as
    // it would be by the time a reader looks at it.
    std::unique_ptr<CSqliteDb> Db(const char* file) {
        if (m_unit) m_unit->FlushHistory();
        std::unique_ptr<CSqliteDb> db(new CSqliteDb);
        EXPECT_EQ(db->Open((m_dir + "/" + file).c_str()), 1);
        return db;
    }
    int Int(const char* file, const std::string& sql) { return Db(file)->QueryInt(sql.c_str()); }
    std::string Text(const char* file, const std::string& sql) {
        return Db(file)->QueryText(sql.c_str());
    }

    std::string m_dir;
    HostConfig m_cfg;
    Capture m_out, m_err;
    std::unique_ptr<CHostUnit> m_unit;
};

class E2eCli : public ::testing::Test {
protected:
    int Run(std::vector<std::string> args) {
        std::vector<const char*> argv{"qxsm-host", "--lib", QXSM_BUILD_LIB_PATH};
        for (const std::string& a : args) argv.push_back(a.c_str());
        return RunHostCli(static_cast<int>(argv.size()), argv.data(), m_out.f(), m_err.f());
    }
    Capture m_out, m_err;
};

}  // namespace e2e

#endif
