// The reference host never reads a failure as a value: an output that cannot
// be written, a database that is not a unit's, a statement that failed, a
// peer that closed its connection, a unit file that names a thing twice.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "bench/HostE2e.h"
#include "host/HostStore.h"
#include "hostkit/SqliteDb.h"
#include "hostkit/TcpPort.h"

using namespace qxhost;
using namespace e2e;

namespace {

// The command line in-process with its output going to `out`.
int RunCli(const std::vector<std::string>& args, FILE* out, FILE* err) {
    std::vector<const char*> argv{"qxsm-host", "--lib", QXSM_BUILD_LIB_PATH};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return RunHostCli(static_cast<int>(argv.size()), argv.data(), out, err);
}

// SIGPIPE held back on this thread while alive; a SIGPIPE raised meanwhile
// is taken off (and counted) before the old mask is back.
class HeldSigpipe {
public:
    HeldSigpipe() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~HeldSigpipe() {
        Take();
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    int Take() {
        const struct timespec now = {0, 0};
        while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) ++raised;
        return raised;
    }
    int raised = 0;

private:
    sigset_t m_pipe, m_old;
};

class HostOutputFailures : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = NewDir();
        WriteFile(m_dir + "/sim.ini", kSim);
        WriteFile(m_dir + "/unit.ini",
                  UnitHead() + Dev("th1", 1, 0x0500, 1) + Dev("leak", 2, 0x0600, 3));
    }
    // Every command that prints something on standard output.
    std::vector<std::vector<std::string>> Commands() const {
        const std::string ini = m_dir + "/unit.ini";
        return {
            {"vars", ini, "th1"},
            {"do", ini, "leak", "0x060008", "77"},
            {"demo", m_dir + "/demo", "--interval", "0", "--once"},
            {"poll", ini, "--once"},
            {"show", ini},
            {"types"},
        };
    }
    std::string m_dir;
};

// A standard output that cannot be written (a full disk) is an error of
// every command, with its cause.
TEST_F(HostOutputFailures, AnOutputThatCannotBeWrittenFailsEveryCommand) {
    // `show` reads what `poll` stored.
    Capture out, err;
    ASSERT_EQ(RunCli({"--quiet", "poll", m_dir + "/unit.ini", "--once"}, out.f(), err.f()), 0)
        << err.Text();
    for (const std::vector<std::string>& args : Commands()) {
        SCOPED_TRACE(args[0]);
        FILE* full = fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        Capture cerr;
        EXPECT_EQ(RunCli(args, full, cerr.f()), HOST_EXIT_FAIL);
        fclose(full);
        EXPECT_NE(cerr.Text().find("cannot write the output: " + std::string(strerror(ENOSPC))),
                  std::string::npos)
            << cerr.Text();
    }
}

// A reader that closed the pipe (`| head`) ends every command quietly.
TEST_F(HostOutputFailures, AReaderThatWentAwayEndsEveryCommandQuietly) {
    Capture out, err;
    ASSERT_EQ(RunCli({"--quiet", "poll", m_dir + "/unit.ini", "--once"}, out.f(), err.f()), 0)
        << err.Text();
    for (const std::vector<std::string>& args : Commands()) {
        SCOPED_TRACE(args[0]);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);
        FILE* w = fdopen(fds[1], "w");
        ASSERT_NE(w, nullptr);
        Capture cerr;
        HeldSigpipe held;
        EXPECT_EQ(RunCli(args, w, cerr.f()), HOST_EXIT_OK) << cerr.Text();
        fclose(w);
        EXPECT_GT(held.Take(), 0) << "the command wrote nothing at all";
        EXPECT_EQ(cerr.Text().find("cannot write"), std::string::npos) << cerr.Text();
    }
}

// `show` of a live database it cannot read says why and fails: a file that
// holds no unit, a file that is no database, a table without a column.
TEST(HostShowFailures, AFailedStatementIsSaidNotShownAsADash) {
    const struct {
        const char* what;
        const char* sql;  // run on a fresh file (null: the file is text)
        const char* said;
    } cases[] = {
        {"no host tables", "create table other(x)", "not a unit database: "},
        {"not a database", nullptr, "file is not a database"},
        {"a column missing",
         "create table tbSubSysDetail(ID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,"
         "Fld INTEGER,SIDD INTEGER,Name TEXT,State INTEGER,LastUpd DATETIME);"
         "create table tbSMBrief(SID INTEGER PRIMARY KEY,LastUpd DATETIME,St INTEGER)",
         "no such column: Brief"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = NewDir();
        WriteFile(dir + "/sim.ini", kSim);
        WriteFile(dir + "/unit.ini", UnitHead() + Dev("th1", 1, 0x0500, 1));
        if (c.sql) {
            CSqliteDb db;
            ASSERT_EQ(db.Open((dir + "/live.db").c_str()), 1);
            ASSERT_EQ(db.Exec(c.sql), 0) << db.GetLastError();
        } else {
            WriteFile(dir + "/live.db", std::string(4096, 'x'));
        }
        for (bool json : {false, true}) {
            Capture out, err;
            std::vector<std::string> args{"show", dir + "/unit.ini"};
            if (json) args.push_back("--json");
            EXPECT_EQ(RunCli(args, out.f(), err.f()), HOST_EXIT_FAIL) << out.Text();
            EXPECT_NE(err.Text().find(c.said), std::string::npos) << err.Text();
            EXPECT_NE(err.Text().find(dir + "/live.db"), std::string::npos) << err.Text();
            EXPECT_EQ(out.Text(), "") << "nothing is shown of a database that was not read";
        }
    }
}

// Connections of this process opened while alive share one cache: a table
// another of them writes is "database table is locked" (SQLITE_LOCKED),
// with no busy wait.
class SharedCache {
public:
    SharedCache() { sqlite3_enable_shared_cache(1); }
    ~SharedCache() { sqlite3_enable_shared_cache(0); }
};

class HostLockFailures : public E2eHost {};

// SQLITE_LOCKED is a lock as SQLITE_BUSY is: the devices are "not stored"
// and the host goes on; it is no hard failure that stops the unit.
TEST_F(HostLockFailures, ATableLockedByAnotherConnectionIsALockNotAHardFailure) {
    const struct {
        const char* where;
        const char* sql;  // what the other connection holds
    } cases[] = {
        {"the store's transaction", "update tbSMBrief set St=St"},
        {"the point definitions", "update tbSMDefVal set Scale=Scale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        SetUp();
        SharedCache shared;
        ASSERT_TRUE(Start(UnitHead() + Dev("a", 1, 0x0500, 1) + Dev("b", 2, 0x0500, 2)));
        EXPECT_EQ(Cycle().notStored, 0);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open_v2((m_dir + "/live.db").c_str(), &other,
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_SHAREDCACHE, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, (std::string("begin immediate;") + c.sql).c_str(), nullptr,
                               nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(other);
        CycleSummary s;
        std::string e;
        EXPECT_TRUE(m_unit->PollCycle(2, 0, &s, &e)) << e;
        EXPECT_EQ(s.notStored, 2);
        EXPECT_FALSE(s.hardFailure);
        for (const auto& d : m_unit->Devices()) {
            EXPECT_FALSE(d->last.stored) << d->conf.name;
            EXPECT_TRUE(d->last.lockOnly) << d->conf.name;
            EXPECT_NE(d->last.notStored.find("database table is locked"), std::string::npos)
                << d->last.notStored;
        }
        ASSERT_EQ(sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        EXPECT_EQ(Cycle().notStored, 0) << "stored again once the lock is gone";
        m_unit.reset();
    }
}

// A statement that fails at its first step (not at its preparation) is
// counted by every query, as one that cannot be prepared is.
TEST(HostQueryFailures, EveryFailedQueryIsCounted) {
    CSqliteDb db;
    ASSERT_EQ(db.Open(":memory:"), 1);
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        {"cannot be prepared", "select Nothing from tbNowhere"},
        {"fails at its step", "select abs(-9223372036854775807 - 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int before = db.FailedStatements();
        EXPECT_EQ(db.QueryInt(c.sql), 0);
        EXPECT_EQ(db.FailedStatements(), before + 1) << "QueryInt";
        EXPECT_EQ(db.LastErrorCode() & 0xFF, SQLITE_ERROR);
        before = db.FailedStatements();
        EXPECT_STREQ(db.QueryText(c.sql), "");
        EXPECT_EQ(db.FailedStatements(), before + 1) << "QueryText";
        EXPECT_EQ(db.LastErrorCode() & 0xFF, SQLITE_ERROR);
    }
    const int before = db.FailedStatements();
    EXPECT_STREQ(db.QueryText("select 'x' where 0"), "");
    EXPECT_EQ(db.FailedStatements(), before) << "no row is no failure";
}

// Reads of one column refused (SQLITE_AUTH) on every connection opened while
// alive: a statement that fails for a cause the test chooses.
class RefusedColumn {
public:
    explicit RefusedColumn(const char* column) : m_column(column) {
        s_self = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(&RefusedColumn::Install));
    }
    ~RefusedColumn() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)(void)>(&RefusedColumn::Install));
        s_self = nullptr;
    }
    static int Authorize(void* ctx, int action, const char* table, const char* column, const char*,
                         const char*) {
        const char* refused = static_cast<const char*>(ctx);
        return action == SQLITE_READ && table && column && refused &&
                       strcasecmp(column, refused) == 0
                   ? SQLITE_DENY
                   : SQLITE_OK;
    }

private:
    static int Install(sqlite3* db, char**, const sqlite3_api_routines*) {
        if (s_self) sqlite3_set_authorizer(db, &RefusedColumn::Authorize, (void*)s_self->m_column);
        return SQLITE_OK;
    }
    static inline RefusedColumn* s_self = nullptr;
    const char* m_column;
};

class HostReadFailures : public E2eHost {};

// A limit whose point or scale cannot be looked up stops the unit with the
// cause, at the limit's line: it is neither "no point" nor a scale of 1.
TEST_F(HostReadFailures, ALimitWhoseLookupFailedSaysWhy) {
    const struct {
        const char* refused;  // the column the lookup cannot read
        const char* limit;
        const char* said;
    } cases[] = {
        {"Var", "limit.Tem = 6 0 400 10\n", "cannot look up point 'Tem'"},
        {"Scale", "limit.Tem = 6 0 400\n", "cannot read the scale of point 'Tem'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        SetUp();
        std::string e;
        const std::string head = UnitHead() + Dev("th1", 1, 0x0500, 1);
        {
            RefusedColumn refused(c.refused);
            EXPECT_FALSE(Start(head + c.limit, &e));
        }
        m_unit.reset();
        const std::string at = ":" + std::to_string(std::count(head.begin(), head.end(), '\n') + 1);
        EXPECT_NE(e.find(m_dir + "/unit.ini" + at + ": device th1: " + c.said + ": "),
                  std::string::npos)
            << e;
        EXPECT_NE(e.find(sqlite3_errstr(SQLITE_AUTH)), std::string::npos) << e;
        EXPECT_EQ(e.find("no point"), std::string::npos) << e;
    }
    // The same unit file holds when the lookups can read.
    SetUp();
    std::string e;
    EXPECT_TRUE(Start(UnitHead() + Dev("th1", 1, 0x0500, 1) + "limit.Tem = 6 0 400\n", &e)) << e;
}

// A state that cannot be read back shows the device as new, not normal.
TEST_F(HostReadFailures, AStateThatCannotBeReadBackIsNotNormal) {
    ASSERT_TRUE(Start(UnitHead() + Dev("th1", 1, 0x0500, 1)));
    Cycle();
    ASSERT_EQ(m_unit->Devices()[0]->last.state, 0) << "normal when it can be read";
    sqlite3_set_authorizer(m_unit->Live()->Handle(), &RefusedColumn::Authorize, (void*)"State");
    CycleSummary s;
    std::string e;
    m_unit->PollCycle(2, 0, &s, &e);
    sqlite3_set_authorizer(m_unit->Live()->Handle(), nullptr, nullptr);
    EXPECT_EQ(m_unit->Devices()[0]->last.state, -1);
    EXPECT_EQ(s.alarm, 0);
}

// A TCP peer that closed its end makes a write fail with EPIPE: the line is
// lost, and no SIGPIPE ends the program that drives the port (the test runs
// with SIGPIPE's default action, which would kill it).
TEST(HostTcpFailures, APeerThatClosedIsALostLineNotASignal) {
    struct sigaction dfl = {}, old = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);
    sigset_t pipeSet, oldMask;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &pipeSet, &oldMask), 0);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n), 0);

    CTcpPort port;
    ASSERT_EQ(port.SetAddress(("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str()), 1);
    port.SetTimeouts(0, 500);
    ASSERT_EQ(port.Open(0), 1) << port.LastError();
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(peer);
    close(listener);

    // The first write may still be taken (the peer's reset answers it).
    const unsigned char frame[8] = {1, 3, 0, 0, 0, 2, 0xC4, 0x0B};
    int tries = 0;
    while (tries < 100 && port.Write(frame, sizeof frame) == static_cast<int>(sizeof frame))
        ++tries;
    EXPECT_LT(tries, 100) << "every write was taken by a peer that closed";
    EXPECT_TRUE(port.LineLost()) << port.LastError();
    const std::string said = port.LastError();
    EXPECT_TRUE(said.find(strerror(EPIPE)) != std::string::npos ||
                said.find(strerror(ECONNRESET)) != std::string::npos)
        << said;
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &old, nullptr);
}

// Two sections that name the same device or channel (the name is trimmed
// and compared in any case) are refused at the second, with both lines.
TEST(HostConfigFailures, ANameGivenTwiceIsRefused) {
    const std::string head =
        "[unit]\nlive=live.db\n"                                // lines 1-2
        "[channel:bus]\ntype=sim\nconfig=sim.ini\nbus=rs485\n"  // lines 3-6
        "[device:th1]\nsid=1\ntype=0x0500\nchannel=bus\n";      // lines 7-10
    const struct {
        const char* tail;  // from line 11
        const char* said;
    } cases[] = {
        {"[device: th1]\nsid=2\ntype=0x0500\nchannel=bus\n",
         "u.ini:11: duplicate device name 'th1' (also line 7)"},
        {"[device: TH1]\nsid=1\ntype=0x0500\nchannel=bus\n",
         "u.ini:11: duplicate device name 'TH1' (also line 7)"},
        {"[channel: bus]\ntype=sim\nconfig=sim.ini\nbus=rs485\n",
         "u.ini:11: duplicate channel name 'bus' (also line 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        HostConfig cfg;
        std::string e;
        EXPECT_FALSE(ParseConfigText(head + c.tail, "u.ini", &cfg, &e));
        EXPECT_EQ(e, c.said);
    }
    HostConfig cfg;
    std::string e;
    EXPECT_TRUE(ParseConfigText(head + "[device:th2]\nsid=2\ntype=0x0500\nchannel=bus\n", "u.ini",
                                &cfg, &e))
        << e;
}

// A point's name is written as an SQL text whatever it holds (the unit file
// allows only plain names; a unit made in code may give any).
TEST_F(HostReadFailures, APointNameIsWrittenAsText) {
    WriteFile(m_dir + "/unit.ini", UnitHead() + Dev("th1", 1, 0x0500, 1));
    std::string e;
    ASSERT_TRUE(LoadConfigFile(m_dir + "/unit.ini", &m_cfg, &e)) << e;
    PointConf p;
    p.fld = 20;
    p.var = "it's";
    p.scale = 10;
    m_cfg.devices[0].points.push_back(p);
    RunOptions opt;
    opt.lib = QXSM_BUILD_LIB_PATH;
    opt.out = m_out.f();
    opt.err = m_err.f();
    m_unit.reset(new CHostUnit(m_cfg, opt));
    ASSERT_EQ(m_unit->Open(&e), HOST_EXIT_OK) << e;
    EXPECT_EQ(Text("live.db",
                   "select Var||'|'||Note||'|'||Scale from tbSMDefVal where SID=1 and "
                   "Fld=20"),
              "it's|it's|10");
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
