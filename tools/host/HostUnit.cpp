#include "host/HostUnit.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <cstring>
#include <ctime>

#include "host/HostDio.h"
#include "host/HostCatalog.h"
#include "host/HostLib.h"
#include "host/HostReplyCause.h"
#include "host/HostSim.h"
#include "host/HostStore.h"
#include "host/HostTextOut.h"
#include "hostkit/HostSchema.h"
#include "hostkit/SerPort.h"
#include "hostkit/SqliteDb.h"
#include "hostkit/TcpPort.h"
#include "textkit/TextKit.h"

namespace qxhost {

using namespace qxtext;

namespace {

volatile sig_atomic_t g_stop = 0;
// A reload asked for (SIGHUP), and work handed to a waiting loop; both set
// from a signal handler or another thread (lock-free atomics).
std::atomic<int> g_reload{0}, g_wake{0};
std::mutex g_wakeMutex;
std::condition_variable g_wakeCv;

// Most points a module has; DataSize beyond it is taken as this many.
const int kMaxPoints = 1024;
// A channel that went away is tried again after 1 s, then 2, 4 ... 30 s.
const double kRetryFirst = 1.0, kRetryMost = 30.0;

using Clock = std::chrono::steady_clock;

// A steady clock, so that setting the system time moves neither the retry times nor the cycle
// period. LocalTime below reads the calendar clock and is used for printed times alone.
double RealNow(void*) {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

HostClockFn g_clock = RealNow;
void* g_clockCtx = nullptr;

double Now() {
    return g_clock(g_clockCtx);
}

// Sleeps until the time is up, a stop is asked for (looked at every 50 ms:
// a signal handler cannot notify) or the loop is woken.
void RealSleep(double s, void*) {
    const Clock::time_point end =
        Clock::now() + std::chrono::microseconds(static_cast<long long>(s * 1e6));
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    while (!g_stop && !g_wake) {
        const Clock::time_point now = Clock::now();
        if (now >= end) break;
        g_wakeCv.wait_until(lock, std::min(end, now + std::chrono::milliseconds(50)));
    }
}

HostSleepFn g_sleep = RealSleep;
void* g_sleepCtx = nullptr;

void SleepSeconds(double s) {
    if (s > 0) g_sleep(s, g_sleepCtx);
}

}  // namespace

void RequestStop() {
    g_stop = 1;
}
void ClearStop() {
    g_stop = 0;
}
bool StopRequested() {
    return g_stop != 0;
}
void RequestReload() {
    g_reload = 1;
    g_wake = 1;
}
bool TakeReload() {
    return g_reload.exchange(0) != 0;
}
void WakePollLoop() {
    {
        std::lock_guard<std::mutex> lock(g_wakeMutex);
        g_wake = 1;
    }
    g_wakeCv.notify_all();
}

// A null function puts the real clock back and drops the context. The retry times hold values of
// the clock in use, so change it before polling starts and not between polls.
void SetHostClock(HostClockFn fn, void* ctx) {
    g_clock = fn ? fn : RealNow;
    g_clockCtx = fn ? ctx : nullptr;
}

void SetHostSleep(HostSleepFn fn, void* ctx) {
    g_sleep = fn ? fn : RealSleep;
    g_sleepCtx = fn ? ctx : nullptr;
}

// Finds a device's table in two steps: the schema query lists the tables whose creation text has
// the common columns, then each is asked for a row with this SID and type. The first match by name
// wins. The result is empty when no table matches or the schema query fails.
std::string FindDataTable(CSqliteDb* db, int sid, int type) {
    if (!db) return std::string();
    // Every module's data table starts with the same columns, and ChkDb gives
    // the device its row there (its SID and its record's type code).
    int h = db->OpenQuery(
        "select name from sqlite_master where type='table' and "
        "sql like '%(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port%' order by name",
        -1);
    if (h < 0) return std::string();
    std::vector<std::string> tables;
    // The names are gathered first and the query closed, so that no read is open while the counts
    // run.
    for (; db->IsEof(h) != 1; db->MoveNext(h)) tables.push_back(db->GetTextAt(h, 0));
    db->CloseQuery(h);
    for (const std::string& t : tables) {
        if (!IsPlainName(t.c_str())) continue;  // only plain names are put into a statement
        const std::string sql =
            fmt::format("select count(*) from {} where SID={} and Type={}", t, sid, type);
        if (db->QueryInt(sql.c_str()) > 0) return t;
    }
    return std::string();
}

// Keeps the low 16 bits: 26 gives 0x001A and -1 gives 0xFFFF. The cast to unsigned comes first so
// that a negative number is masked as its two's complement bits.
std::string Hex4(int v) {
    return fmt::format("0x{:04X}", static_cast<unsigned>(v) & 0xFFFF);
}

std::string StateName(int state) {
    switch (state) {
        case -1: return "new";
        case 0: return "normal";
        case 1: return "alarm";
        case 2: return "fault";
        default: return std::to_string(state);
    }
}

// ---- channels

struct UnitChannel {
    ChannelConf conf;
    std::string path;  // what the port opens (the pty for a sim bus)
    std::unique_ptr<CSerPort> port;
    const char* device = "";  // name of the device being polled (trace)
    Printer* out = nullptr;
    bool trace = false;
    int users = 0;  // devices on this channel
    // A line that went away: reopened at `retryAt`, with back-off.
    bool down = false;
    std::string why;  // what took it down, or why it does not open again
    bool saidRs485 = false;
    double retryAt = 0, retryIn = kRetryFirst;
    // What the module wrote and read since the poll or command began (the
    // cause of a failed poll, what `do` did).
    ExchangeLog log;
    // The last poll on this line got its whole answer: nothing of it can
    // still be on its way.
    bool clean = false;

    static void Trace(void* ctx, int dir, const unsigned char* data, int len) {
        UnitChannel* ch = static_cast<UnitChannel*>(ctx);
        if (!ch) return;
        // A write that put nothing on the line counts as one.
        if (dir == SERPORT_TRACE_SEND) ch->log.Sent(data, len);
        if (len <= 0) return;
        if (dir != SERPORT_TRACE_SEND) ch->log.Received(data, len);
        if (ch->trace && ch->out)
            ch->out->Put(fmt::format("  {:<12} {} {}\n", ch->device,
                                     dir == SERPORT_TRACE_SEND ? ">>" : "<<",
                                     HexBytes(data, static_cast<size_t>(len))));
    }
};

CHostUnit::CHostUnit(const HostConfig& cfg, const RunOptions& opt)
    : m_cfg(cfg),
      m_opt(opt),
      m_out(opt.out ? opt.out : stdout),
      m_errOut(opt.err ? opt.err : stderr) {
    if (!m_opt.out) m_opt.out = stdout;
    if (!m_opt.err) m_opt.err = stderr;
    if (m_opt.json) m_opt.table = false;
    if (m_opt.json)
        m_output.reset(new JsonLinesOutput(m_cfg.unit.name, m_out));
    else if (!m_opt.quiet)
        m_output.reset(
            new TextOutput(m_cfg.unit.name, m_out, m_opt.table, m_opt.verbose, m_setupConsole));
    if (m_output) m_listeners.push_back(m_output.get());
}

CHostUnit::~CHostUnit() {
    // What the notifier has not sent is recorded while the databases are
    // there.
    if (m_notify) m_notify->Stop();
    // Ports first (the simulator's terminals go away with it), then the
    // modules, then the databases they pointed to.
    for (auto& ch : m_channels)
        if (ch->port) ch->port->Close();
    if (m_sims) m_sims->StopAll();
    if (m_lib && m_mgr) m_lib->freeManager();
    m_mgr = nullptr;
    std::string cause;
    if (m_store && !m_store->Flush(&cause)) HistoryLost(cause);
    m_store.reset();
    m_hist = nullptr;
    m_histOwn.reset();
    m_second.reset();
    m_live.reset();
}

const CHostUnit::Device* CHostUnit::FindDevice(const std::string& name) const {
    for (const auto& d : m_devices)
        if (SameText(d->conf.name, name)) return d.get();
    return nullptr;
}

// Names compare without regard to ASCII case. The pointer stays good as long as the unit does,
// since the devices are held one by one on the heap and the list is filled in Open.
CHostUnit::Device* CHostUnit::FindDevice(const std::string& name) {
    for (auto& d : m_devices)
        if (SameText(d->conf.name, name)) return d.get();
    return nullptr;
}

void CHostUnit::Warn(const std::string& text) {
    if (m_opt.warn)
        m_opt.warn(text);
    else
        m_errOut.Put("qxsm-host: " + text + "\n");
}

int CHostUnit::Open(std::string* err) {
    std::string dummy;
    if (!err) err = &dummy;
    CSerPort::FineTimers();  // this thread polls: its reply waits are fine-grained

    // The database paths, then the unit's lock: a unit another host runs is
    // left alone before its library (shared within a process) is touched.
    int rc = CheckPaths(err);
    if (rc != HOST_EXIT_OK) return rc;
    bool held = false;
    if (!m_lock.Take(m_cfg.unit.live, &held, err)) {
        if (held) *err = UnitRunning();
        return HOST_EXIT_FAIL;
    }

    m_lib = OpenLibrary(m_opt.lib, m_cfg.unit.flash, err);
    if (!m_lib) return HOST_EXIT_FAIL;
    m_mgr = m_lib->getManager();
    if (!m_mgr) {
        *err = LoadedLibraryPath() + ": GetSMManager gave no manager";
        return HOST_EXIT_FAIL;
    }

    // Every device's module before anything is opened or written.  Module
    // constructors may print a line; it is kept for --verbose.
    m_setupConsole = TakeLibraryConsole();
    for (const DeviceConf& dc : m_cfg.devices) {
        std::unique_ptr<Device> dev(new Device);
        dev->conf = dc;
        BuildItem(dc, &dev->item);
        dev->sm = m_mgr->GetSM(dc.type);
        if (!dev->sm) {
            *err = m_cfg.file + ":" + std::to_string(dc.line) + ": unknown type code " +
                   Hex4(dc.type) + " for device " + dc.name;
            return HOST_EXIT_FAIL;
        }
        m_devices.push_back(std::move(dev));
    }
    m_setupConsole += TakeLibraryConsole();

    // The unit file holds: now the runtime log gets its folder (and the
    // library its banner there).
    if (!PrepareFlash(err)) return HOST_EXIT_FAIL;
    UseGpio(m_cfg.unit);
    m_mgr = m_lib->getManager();
    m_setupConsole += TakeLibraryConsole();

    rc = OpenChannels(err);
    if (rc != HOST_EXIT_OK) return rc;
    rc = OpenDatabases(err);
    if (rc != HOST_EXIT_OK) return rc;
    rc = Register(err);
    if (rc != HOST_EXIT_OK) return rc;
    rc = WriteLimits(err);
    if (rc != HOST_EXIT_OK) return rc;
    rc = OpenNotifier(err);
    if (rc != HOST_EXIT_OK) return rc;
    SetUpDone();
    return HOST_EXIT_OK;
}

void CHostUnit::SetUpDone() {
    // The set-up's statements (registration, tables, limits) are not run
    // again: their prepared statements and the memory they took go.
    for (CSqliteDb* db : {m_live.get(), m_second.get(), m_hist}) db->ForgetStatements();
    GiveBackMemory();
}

void GiveBackMemory() {
    // What the heap has free in its middle stays the process's until given
    // back (the top is given back by itself); once a second at most.
    static Clock::time_point last;
    const Clock::time_point now = Clock::now();
    if (last != Clock::time_point() && now - last < std::chrono::seconds(1)) return;
    last = now;
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Another host runs this unit: what that means for the command.
std::string CHostUnit::UnitRunning() const {
    const std::string head = m_cfg.file + ": a unit is running on its live database " +
                             m_cfg.unit.live + " (" + UnitLock::PathFor(m_cfg.unit.live) +
                             " is locked)";
    if (m_opt.command == "poll" || m_opt.command == "serve")
        return head + "; one unit has one host: stop the other first";
    return head + "; " + m_opt.command +
           " would take its lines and write into its databases: stop it first, or look at "
           "it with `qxsm-host show`";
}

// The databases: each one can be opened or created, and the live one is
// neither the second nor the history file by another spelling or a link.
int CHostUnit::CheckPaths(std::string* err) {
    const UnitConf& u = m_cfg.unit;
    struct Path {
        const char* what;
        const std::string& path;
        int line;
    } paths[] = {{"live database", u.live, u.liveLine},
                 {"second database", u.second, u.secondLine},
                 {"history database", u.history, u.historyLine}};
    // The first path with a problem ends the check, and the message names the line of the unit
    // file that set it.
    for (const Path& p : paths) {
        std::string problem = DbPathProblem(p.path);
        if (!problem.empty()) {
            *err = m_cfg.file + ":" + std::to_string(p.line) + ": " + p.what + " " + p.path + ": " +
                   problem;
            return HOST_EXIT_FAIL;
        }
    }
    // Identities are compared and not the path texts, because stat follows links: a symbolic link
    // to the live file yields the live file's own device and inode. The loop starts at 1, since
    // entry 0 is the live database itself. The second and the history database may be one file;
    // OpenDatabases then shares the connection.
    const std::string live = FileIdentity(u.live);
    for (int i = 1; i < 3; ++i) {
        if (!live.empty() && FileIdentity(paths[i].path) == live) {
            *err = m_cfg.file + ":" + std::to_string(paths[i].line) + ": " + paths[i].what + " " +
                   paths[i].path + " is the live database " + u.live +
                   " (the live tables hold one current row per device)";
            return HOST_EXIT_FAIL;
        }
    }
    return HOST_EXIT_OK;
}

int CHostUnit::OpenChannels(std::string* err) {
    for (auto& dev : m_devices) {
        Channel* found = nullptr;
        for (auto& ch : m_channels)
            if (SameText(ch->conf.name, dev->conf.channel)) found = ch.get();
        if (!found) {
            const ChannelConf* cc = m_cfg.FindChannel(dev->conf.channel);
            if (!cc) {
                *err = m_cfg.file + ": device " + dev->conf.name + ": no channel '" +
                       dev->conf.channel + "'";
                return HOST_EXIT_FAIL;
            }
            std::unique_ptr<Channel> ch(new Channel);
            ch->conf = *cc;
            ch->out = &m_out;
            ch->trace = m_opt.trace && !m_opt.json;
            // A TCP channel: a device server or Modbus TCP device, or a
            // simulated bus on TCP.
            bool tcp = cc->kind == ChannelConf::TCP;
            if (!cc->simConfig.empty()) {
                if (!m_sims) m_sims.reset(new SimHub);
                std::string simErr;
                if (!m_sims->Attach(*cc, &ch->path, &simErr, &tcp)) {
                    *err = "channel " + cc->name + ": simulator " + cc->simConfig + ": " + simErr;
                    return HOST_EXIT_FAIL;
                }
            } else {
                ch->path = cc->device;
            }
            if (cc->kind == ChannelConf::DRIVER) {
                ch->port.reset(MakeDriverPort(*cc, ch->path, tcp, err));
                if (!ch->port) return HOST_EXIT_FAIL;
            } else if (tcp) {
                CTcpPort* port = new CTcpPort;
                ch->port.reset(port);
                port->SetAddress(ch->path.c_str());
            } else {
                ch->port.reset(new CSerPort);
            }
            if (!tcp && cc->kind != ChannelConf::DRIVER &&
                !ch->port->Configure(ch->path.c_str(), cc->baud, cc->dataBits, cc->parity,
                                     cc->stopBits)) {
                *err = "channel " + cc->name + ": " + ch->port->LastError();
                return HOST_EXIT_FAIL;
            }
            ch->port->SetTimeouts(cc->gapMs, cc->timeoutMs);
            ch->port->SetRs485(cc->rs485);
            ch->port->SetTrace(&Channel::Trace, ch.get());
            // A port that cannot be opened (an adapter not plugged in yet, a
            // device server not up) is a channel that is down: its devices
            // are faults, it is tried again with back-off, the rest of the
            // unit is watched meanwhile.
            if (ch->port->Open(0))
                WarnRs485(*ch);
            else
                ChannelDown(*ch, std::string("cannot open ") + ch->port->LastError());
            found = ch.get();
            m_channels.push_back(std::move(ch));
        }
        dev->ch = found;
        ++found->users;
        dev->item.pSer = found->port.get();
    }
    // Two devices answering to one address on one line is a wiring or
    // configuration error the host cannot sort out.
    for (size_t i = 0; i < m_devices.size(); ++i)
        for (size_t j = i + 1; j < m_devices.size(); ++j)
            if (m_devices[i]->ch == m_devices[j]->ch &&
                m_devices[i]->conf.addr == m_devices[j]->conf.addr)
                Warn(fmt::format(
                    "warning: devices {} (line {}) and {} (line {}) share channel {} "
                    "and address {}",
                    m_devices[i]->conf.name, m_devices[i]->conf.line, m_devices[j]->conf.name,
                    m_devices[j]->conf.line, m_devices[i]->ch->conf.name, m_devices[i]->conf.addr));
    return HOST_EXIT_OK;
}

int CHostUnit::OpenDatabases(std::string* err) {
    const UnitConf& u = m_cfg.unit;
    auto open = [&](std::unique_ptr<CSqliteDb>& db, const std::string& path, const char* what,
                    int line) {
        db.reset(new CSqliteDb);
        std::string why;
        if (!OpenUnitDb(db.get(), path, u.busyTimeout, &why)) {
            *err = m_cfg.file + ":" + std::to_string(line) + ": cannot open the " + what + " " +
                   path + ": " + why;
            return false;
        }
        return true;
    };
    if (!open(m_live, u.live, "live database", u.liveLine) ||
        !open(m_second, u.second, "second database", u.secondLine))
        return HOST_EXIT_FAIL;
    if (FileIdentity(u.history) == FileIdentity(u.second)) {
        m_hist = m_second.get();
    } else {
        if (!open(m_histOwn, u.history, "history database", u.historyLine)) return HOST_EXIT_FAIL;
        m_hist = m_histOwn.get();
    }
    // The history's commits are its syncs: one per commit period.  The
    // caches hold the pages the devices' stores touch.
    const std::string cache =
        "pragma cache_size=" + std::to_string(UnitCachePages(m_cfg.devices.size()));
    if (m_hist->Exec("pragma synchronous=FULL") != 0) {
        *err = "cannot set up the history database: " + FailureCause(m_hist);
        return HOST_EXIT_FAIL;
    }
    for (CSqliteDb* db : {m_live.get(), m_hist}) {
        if (db->Exec(cache.c_str()) != 0) {
            *err = "cannot set up the databases: " + FailureCause(db);
            return HOST_EXIT_FAIL;
        }
    }
    m_store.reset(new UnitStore(m_live.get(), m_hist, u.commit));
    for (CSqliteDb* db : {m_live.get(), m_second.get()}) {
        if (CreateHostTables(db) == 0) continue;
        *err = IsLockCode(db->LastErrorCode())
                   ? FailureCause(db)
                   : std::string("cannot create the host tables: ") + FailureCause(db);
        return HOST_EXIT_FAIL;
    }
    return HOST_EXIT_OK;
}

int CHostUnit::Register(std::string* err) {
    CSqliteDb* live = m_live.get();
    auto failed = [&](CSqliteDb* db, const std::string& what) {
        *err = IsLockCode(db->LastErrorCode()) ? FailureCause(db)
                                               : "cannot " + what + ": " + FailureCause(db);
        return HOST_EXIT_FAIL;
    };

    // The monitored-item tree: one device row per configured device, in line
    // with the file (a device whose type changed starts anew; a renamed one
    // keeps its state under its new name).  Rows of devices no longer in the
    // file stay: the host never deletes rows.
    for (auto& dev : m_devices) {
        const std::string name = SqlText(dev->conf.nameGbk);
        const int sid = dev->conf.sid, type = dev->conf.type;
        const std::string sql = fmt::format(
            "update tbSubSysDetail set State=-1 where SID={0} and Fld=0 and Type<>{1};"
            "update tbSubSysDetail set Type={1},Name='{2}' where SID={0} and Fld=0 and "
            "(Type<>{1} or Name is not '{2}');"
            "insert into tbSubSysDetail(SID,Type,Fld,Name,State) select {0},{1},0,'{2}',-1 "
            "where not exists (select 1 from tbSubSysDetail where SID={0} and Fld=0)",
            sid, type, name);
        if (live->Exec(sql.c_str()) != 0) return failed(live, "write tbSubSysDetail");
        if (!WritePointRows(live, dev->conf, err)) return HOST_EXIT_FAIL;
    }

    // Once per module: databases and registration; a separate history
    // database gets the module's tables by standing in as the second one.
    const int f1 = live->FailedStatements(), f2 = m_second->FailedStatements(),
              f3 = m_hist->FailedStatements();
    std::vector<ISMBase*> seen;
    for (auto& dev : m_devices) {
        bool known = false;
        for (ISMBase* s : seen) known = known || s == dev->sm;
        if (known) continue;
        seen.push_back(dev->sm);
        dev->sm->SetDb(live, 0);
        if (m_hist != m_second.get()) {
            dev->sm->SetDb(m_hist, 1);
            dev->sm->ChkDb(nullptr);
        }
        dev->sm->SetDb(m_second.get(), 1);
        dev->sm->RegDb(live, 0);
    }

    int index = 0;
    for (auto& dev : m_devices) {
        dev->sm->DoItem(&dev->item, index++);
        if (!dev->sm->ChkDb(&dev->item))
            Warn("device " + dev->conf.name + ": the module could not prepare its table or rows");
        // The module's data table, as the module set it up.
        dev->table = FindDataTable(live, dev->conf.sid, dev->conf.type);
        if (!dev->table.empty()) CreateDataTableIndexes(live, dev->table.c_str());
        if (!dev->table.empty() && m_hist->TableExists(dev->table.c_str()))
            CreateHistoryIndexes(m_hist, dev->table);
    }
    for (CSqliteDb* db : {live, m_second.get(), m_hist}) {
        const int before = db == live ? f1 : db == m_hist ? f3 : f2;
        if (db->FailedStatements() != before) return failed(db, "prepare the module tables");
    }
    // The modems' and the SMT-120's rows in tbAlmGsm, which their DataUpd
    // updates (on the history database, which may be a file of its own).
    if (m_hist != m_second.get() && CreateModemTable(m_hist) != 0)
        return failed(m_hist, "create tbAlmGsm");
    std::vector<CSqliteDb*> modemDbs = {live, m_second.get()};
    if (m_hist != m_second.get()) modemDbs.push_back(m_hist);
    for (CSqliteDb* db : modemDbs) {
        std::string why;
        if (!WriteModemRows(db, m_cfg.devices, &why)) {
            *err = why;
            return HOST_EXIT_FAIL;
        }
    }
    m_setupConsole += TakeLibraryConsole();
    return HOST_EXIT_OK;
}

// The devices' own limits and point names from the unit file, as their
// tbSMDefVal rows.  The rows follow the file: tbHostDefVal remembers which
// rows the host wrote, and those of a key no longer in the file go (a
// removed limit must stop alarming); rows another program wrote stay.  One
// transaction: a failure leaves the rows as they were.
int CHostUnit::WriteLimits(std::string* err) {
    CSqliteDb* live = m_live.get();
    if (live->Exec("create table if not exists tbHostDefVal(SID INTEGER,Fld INTEGER,"
                   "primary key(SID,Fld))") != 0 ||
        live->Exec("begin immediate") != 0) {
        *err = "cannot write the devices' limits: " + FailureCause(live);
        return HOST_EXIT_FAIL;
    }
    const int rc = WriteDeviceRows(err);
    if (rc != HOST_EXIT_OK || live->Exec("commit") != 0) {
        if (rc == HOST_EXIT_OK) *err = "cannot write the devices' limits: " + FailureCause(live);
        live->Exec("rollback");
        return HOST_EXIT_FAIL;
    }
    return HOST_EXIT_OK;
}

int CHostUnit::WriteDeviceRows(std::string* err) {
    CSqliteDb* live = m_live.get();
    for (auto& dev : m_devices) {
        const int defType = dev->sm->GetType();
        const int sid = dev->conf.sid;
        // What the file said last time goes first, so that a name only a
        // removed point.N gave is no longer found for a limit.
        const std::string forget = fmt::format(
            "delete from tbSMDefVal where SID={0} and Fld in (select Fld from tbHostDefVal where "
            "SID={0});delete from tbHostDefVal where SID={0}",
            sid);
        if (live->Exec(forget.c_str()) != 0) {
            *err = "cannot replace the limits of " + dev->conf.name + ": " + FailureCause(live);
            return HOST_EXIT_FAIL;
        }
        auto write = [&](int fld, const std::string& values, const char* what) {
            const std::string sql = fmt::format(
                "delete from tbSMDefVal where SID={0} and Fld={1};"
                "insert into tbSMDefVal(Type,SID,Fld,Var,Grp,Note,Rsv1,Scale,Rule,Low,LowNote,"
                "High,HighNote,Rsv2,ANote) values({2},{0},{1},{3});"
                "insert or ignore into tbHostDefVal(SID,Fld) values({0},{1})",
                sid, fld, defType, values);
            if (live->Exec(sql.c_str()) == 0) return true;
            *err = "cannot write the " + std::string(what) + " of " + dev->conf.name + ": " +
                   FailureCause(live);
            return false;
        };
        for (const PointConf& p : dev->conf.points) {
            const std::string v =
                fmt::format("'{0}',1,'{0}',0,{1},0,0,'',0,'',0,NULL", SqlText(p.var), p.scale);
            if (!write(p.fld, v, "points")) return HOST_EXIT_FAIL;
        }
        for (const LimitConf& l : dev->conf.limits) {
            std::string var;
            if (!Utf8ToGbk(l.var, &var)) var = l.var;
            const std::string q = SqlText(var);
            // The module's point of that name, or one the unit file named.
            // A lookup that failed is said as such, never as a missing point.
            const int failed = live->FailedStatements();
            const int fld = live->QueryInt(
                fmt::format("select Fld from (select Fld,Var from tbSMDef where Type={0} union all "
                            "select Fld,Var from tbSMDefVal where SID={1}) where Var='{2}' "
                            "collate nocase and Fld>0 order by Fld limit 1",
                            defType, sid, q)
                    .c_str());
            if (live->FailedStatements() != failed) {
                *err = fmt::format("{}:{}: device {}: cannot look up point '{}': {}", m_cfg.file,
                                   l.line, dev->conf.name, l.var, FailureCause(live));
                return HOST_EXIT_FAIL;
            }
            if (fld <= 0) {
                *err = fmt::format("{}:{}: device {}: no point '{}' in the definitions of type {}",
                                   m_cfg.file, l.line, dev->conf.name, l.var, Hex4(defType));
                return HOST_EXIT_FAIL;
            }
            const int scale =
                l.scale > 0
                    ? l.scale
                    : live->QueryInt(fmt::format("select Scale from (select Fld,Scale from "
                                                 "tbSMDefVal where SID={1} union all select "
                                                 "Fld,Scale from tbSMDef where Type={0}) "
                                                 "where Fld={2} limit 1",
                                                 defType, sid, fld)
                                         .c_str());
            if (live->FailedStatements() != failed) {
                *err = fmt::format("{}:{}: device {}: cannot read the scale of point '{}': {}",
                                   m_cfg.file, l.line, dev->conf.name, l.var, FailureCause(live));
                return HOST_EXIT_FAIL;
            }
            const std::string v = fmt::format("'{}',1,'',0,{},{},{},'',{},'',0,NULL", q,
                                              scale > 0 ? scale : 1, l.rule, l.low, l.high);
            if (!write(fld, v, "limits")) return HOST_EXIT_FAIL;
        }
        if (!WritePointNames(live, dev->conf, dev->sm, m_cfg.file, err)) return HOST_EXIT_FAIL;
        // The rows name.N made or changed follow the file too.
        for (const NameConf& n : dev->conf.names) {
            const std::string note = fmt::format(
                "insert or ignore into tbHostDefVal(SID,Fld) values({},{})", sid, n.fld);
            if (live->Exec(note.c_str()) != 0) {
                *err =
                    "cannot write the point names of " + dev->conf.name + ": " + FailureCause(live);
                return HOST_EXIT_FAIL;
            }
        }
    }
    return HOST_EXIT_OK;
}

// ---- polling

bool CHostUnit::ChannelUp(Channel& ch) {
    if (!ch.down) return true;
    if (Now() < ch.retryAt) return false;
    if (ch.conf.kind == ChannelConf::SIM && m_sims) {
        std::string path, e;
        bool tcp = false;
        if (m_sims->Attach(ch.conf, &path, &e, &tcp) && path != ch.path) {
            ch.path = path;
            if (tcp)
                ch.port->SetSerDef(path.c_str());  // CTcpPort: the address
            else
                ch.port->Configure(path.c_str(), ch.conf.baud, ch.conf.dataBits, ch.conf.parity,
                                   ch.conf.stopBits);
        }
    }
    if (ch.port->Open(0)) {
        ch.down = false;
        ch.retryIn = kRetryFirst;
        Warn("channel " + ch.conf.name + ": " + ch.path + " is back");
        WarnRs485(ch);
        return true;
    }
    ch.why = std::string("cannot open ") + ch.port->LastError();
    ch.retryAt = Now() + ch.retryIn;
    ch.retryIn = ch.retryIn * 2 > kRetryMost ? kRetryMost : ch.retryIn * 2;
    return false;
}

void CHostUnit::ChannelDown(Channel& ch, const std::string& why) {
    ch.why = why;
    ch.down = true;
    ch.clean = false;
    ch.retryAt = Now() + kRetryFirst;
    ch.retryIn = kRetryFirst * 2;
    Warn("channel " + ch.conf.name + ": " + ch.why +
         "; its devices are faults until it is back (retrying)");
}

void CHostUnit::ChannelLost(Channel& ch) {
    const std::string why = ch.port->LastError();
    ch.port->Close();
    ChannelDown(ch, why);
}

void CHostUnit::WarnRs485(Channel& ch) {
    if (ch.conf.rs485 && !ch.port->IsRs485Active() && !ch.saidRs485) {
        ch.saidRs485 = true;
        Warn("channel " + ch.conf.name + ": RS-485 direction control not available on " + ch.path);
    }
}

bool CHostUnit::AllChannelsDown() const {
    for (const auto& ch : m_channels)
        if (!ch->down) return false;
    // A unit without channels does not count as down.
    return !m_channels.empty();
}

bool CHostUnit::FlushHistory(std::string* err) {
    std::string cause;
    if (!m_store || m_store->Flush(&cause)) return true;
    HistoryLost(cause);
    if (err) *err = cause;
    return false;
}

void CHostUnit::HistoryLost(const std::string& cause) {
    Warn(
        fmt::format("the history of the last {:g} s was not stored: {}", m_cfg.unit.commit, cause));
}

void CHostUnit::Cause(const std::string& cause, const std::string& device) {
    // Warns once per cause as long as it lasts: not for a second device in the same cycle, nor
    // when the cycle before had the same cause. A cause met in cycles 3, 4 and 6 is printed in 3
    // and in 6.
    if (m_causesNow.insert(cause).second && !m_causesBefore.count(cause))
        Warn(cause + " (" + device + " and any other device with the same cause not stored)");
}

bool CHostUnit::Definitions(Device& dev) {
    // Only another program changes the definitions once the unit is set up
    // (the user's limits): SQLite's data version of the live database moves
    // with every commit of another connection, and only then are they read
    // again.
    const int failed = m_live->FailedStatements();
    const int version = m_live->QueryInt("pragma data_version");
    if (m_live->FailedStatements() != failed) return false;
    if (dev.defsRead && version == dev.defsVersion) return true;
    std::vector<PointDef> defs =
        LoadPointDefs(m_live.get(), dev.sm->GetType(), dev.conf.type, dev.conf.sid);
    if (m_live->FailedStatements() != failed) {
        dev.defsRead = false;
        dev.defs.clear();
        return false;
    }
    dev.defs.swap(defs);
    dev.defsVersion = version;
    dev.defsRead = true;
    return true;
}

void CHostUnit::PollDevice(Device& dev) {
    DeviceStatus st;
    st.polled = true;
    int index = 0;
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].get() == &dev) index = static_cast<int>(i);

    // What the library wrote before this device is not this device's.
    std::string before = TakeLibraryConsole();
    if (!before.empty()) m_setupConsole += before;
    Channel& ch = *dev.ch;
    dev.sm->DoItem(&dev.item, index);
    if (ChannelUp(ch)) {
        // A late answer, or the rest of one cut short, must not land in this
        // poll (a module that does not purge before it asks would read it, and
        // its every later poll the one before's tail): after a poll that did
        // not get its whole answer, wait until the line has been quiet for its
        // gap, then purge.  A device that answered in full has nothing more
        // to send: on a shared line purging is enough.
        if (!ch.clean) {
            ch.port->WaitIdle(ch.port->GetInterByteMs(), ch.port->GetTotalMs());
            st.waitedForQuiet = true;
        } else if (ch.users > 1) {
            ch.port->Purge();
        }
        ch.device = dev.conf.name.c_str();
        ch.log.Clear();
        st.got = dev.sm->DataGet(ch.port.get(), dev.conf.addr, dev.conf.wait) == 1;
        ch.clean = st.got;
        ch.device = "";
        if (ch.port->LineLost()) ChannelLost(ch);
        if (!st.got) st.reply = DescribeFailure(ch.log);
        if (!st.got && ch.log.Writes() == 0) {
            const std::string why = NothingPolledWhy(dev.sm->GetType(), dev.conf.option);
            if (!why.empty()) st.reply += ": " + why;
        }
    } else {
        // The module finds the channel closed and fails at once.
        st.got = dev.sm->DataGet(ch.port.get(), dev.conf.addr, dev.conf.wait) == 1;
        st.reply = "channel down: " + ch.why;
    }
    if (!st.got && st.reply.empty()) st.reply = "no answer";

    // The limit check needs the definitions: a query that fails is never
    // "no limits" (SQLite waits the busy time-out first).
    bool storeIt = true;
    if (st.got) {
        int n = dev.sm->DataSize();
        if (n < 0) n = 0;
        if (n > kMaxPoints) n = kMaxPoints;
        if (!Definitions(dev)) {
            st.notStored = FailureCause(m_live.get());
            st.lockOnly = IsLockCode(m_live->LastErrorCode());
            Cause(st.notStored, dev.conf.name);
            storeIt = false;
        }
        std::vector<int> alarmed;
        for (const PointDef& d : dev.defs) {
            if (d.fld < 1 || d.fld > n) continue;
            PointValue pv;
            pv.def = d;
            pv.value = dev.sm->DataVal(d.fld);
            pv.alarm = PointAlarm(d, pv.value);
            if (pv.alarm) alarmed.push_back(d.fld);
            st.values.push_back(pv);
        }
        st.alarmWords.assign(static_cast<size_t>(AlarmWordCount(n)), 0);
        BuildAlarmWords(alarmed, st.alarmWords.data(), static_cast<int>(st.alarmWords.size()));
    }

    // The store in the unit's transactions (none around the exchange: no
    // lock of the live database is held while the device is polled).
    if (storeIt) {
        std::string cause;
        bool lockOnly = false;
        if (!m_store->Begin(m_storeAt, &cause, &lockOnly)) {
            st.notStored = cause;
            st.lockOnly = lockOnly;
        } else {
            const int r = dev.sm->DataUpd(StoreFlags(dev.conf.type, st.alarmWords),
                                          st.got ? st.alarmWords.data() : nullptr, nullptr,
                                          dev.conf.sid, m_hist);
            if (!m_store->Finish(&cause, &lockOnly)) {
                st.notStored = cause;
                st.lockOnly = lockOnly;
            } else if (r != 1) {
                st.notStored = "the module reported its rows not stored";
            } else {
                st.stored = true;
            }
        }
        if (!st.stored) Cause(st.notStored, dev.conf.name);
    }

    st.console = TakeLibraryConsole();
    // The state and the brief as stored, in one statement.  A read-back that
    // failed leaves the device "new", never "normal".
    const int h = m_live->OpenQuery(
        fmt::format("select (select State from tbSubSysDetail where SID={0} and Type={1} and "
                    "Fld=0 order by ID limit 1),(select Brief from tbSMBrief where SID={0})",
                    dev.conf.sid, dev.conf.type)
            .c_str(),
        -1);
    st.state = h < 0 ? -1 : m_live->GetIntAt(h, 0);
    if (h >= 0) {
        st.brief = GbkToUtf8(m_live->GetTextAt(h, 1));
        m_live->CloseQuery(h);
    }
    if (st.stored) st.state = ShownState(m_live.get(), st.state, dev.table, dev.conf.sid);
    dev.last = st;
}

void CHostUnit::RunSimEvents(int cycle) {
    m_events.clear();
    for (const auto& ch : m_channels) {
        for (const SimEventConf& ev : ch->conf.events) {
            if (ev.cycle != cycle) continue;
            SimEventRun run{
                ch->conf.name, ev.command,
                m_sims ? m_sims->Command(ch->conf.simConfig, ev.command) : "error: no simulator"};
            if (run.answer.compare(0, 5, "error") == 0)
                Warn(fmt::format("{}:{}: channel {}: {}: {}", m_cfg.file, ev.line, run.channel,
                                 run.command, run.answer));
            m_events.push_back(run);
        }
    }
}

bool CHostUnit::PollCycle(int cycle, int total, CycleSummary* sum, std::string* err) {
    CycleSummary s;
    // Every store of the cycle counts from its start (the loop's reading, or
    // the clock's when the cycle is polled on its own).
    m_storeAt = m_cycleAt >= 0 ? m_cycleAt : Now();
    m_cycleAt = -1;
    m_causesBefore.swap(m_causesNow);
    m_causesNow.clear();
    RunSimEvents(cycle);
    const CycleInfo info{cycle, total, m_events, m_devices};
    for (PollListener* l : m_listeners) l->CycleBegins(info);
    m_cycleNow = cycle;
    for (auto& dev : m_devices) {
        if (m_between && !g_stop) m_between();
        if (g_stop) break;
        const auto began = std::chrono::steady_clock::now();
        PollDevice(*dev);
        dev->last.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        ++s.devices;
        if (dev->last.got)
            ++s.ok;
        else
            ++s.fault;
        if (dev->last.state == 1) ++s.alarm;
        bool pointAlarm = false;
        for (const PointValue& pv : dev->last.values) pointAlarm = pointAlarm || pv.alarm;
        if (pointAlarm) ++s.pointAlarms;
        if (!dev->last.stored) {
            ++s.notStored;
            if (!dev->last.lockOnly) s.hardFailure = true;
        }
        for (PollListener* l : m_listeners) l->DevicePolled(info, *dev);
        // The notifier heard the result (a listener); the gap before the
        // next poll is its one chance of a send.
        if (m_notify && !g_stop) m_notify->RunDue();
    }
    for (PollListener* l : m_listeners) l->CycleEnds(info, s);
    if (sum) *sum = s;
    if (m_out.Failed()) {
        *err = m_out.ReaderGone() ? std::string() : "cannot write the output: " + m_out.Error();
        return false;
    }
    if (s.devices > 0 && s.notStored == s.devices && s.hardFailure) {
        *err = "nothing was stored this cycle (" + *m_causesNow.begin() + ")";
        return false;
    }
    return true;
}

int CHostUnit::RunPoll(std::string* err) {
    std::string dummy;
    if (!err) err = &dummy;
    const int cycles = m_opt.cycles >= 0 ? m_opt.cycles : m_cfg.unit.cycles;
    const double interval = m_opt.interval >= 0 ? m_opt.interval : m_cfg.unit.interval;
    for (int c = m_nextCycle; cycles == 0 || c <= cycles; ++c) {
        if (g_stop) break;
        if (m_leave && g_reload && m_leave()) return HOST_EXIT_OK;
        const double start = Now();
        m_cycleAt = start;
        m_nextCycle = c + 1;
        if (!PollCycle(c, cycles, nullptr, err)) {
            if (m_out.ReaderGone()) return HOST_EXIT_OK;  // `| head` has what it wanted
            return HOST_EXIT_FAIL;
        }
        if (cycles != 0 && c == cycles) break;
        GiveBackMemory();
        // The interval is the period of the cycles, start to start.  A
        // cycle that overran only by its alarm sends is not the polls'.
        const double took = Now() - start;
        const double polls = took - (m_notify ? m_notify->SendSeconds() : 0);
        if (interval > 0 && polls > interval && !m_saidOverrun) {
            m_saidOverrun = true;
            Warn(
                fmt::format("cycle {} took {:.1f} s, longer than the interval of {:g} s; the next "
                            "ones start at once",
                            c, took, interval));
        }
        double rest = interval - took;
        // The history gathered is committed before the wait when it would
        // be older than the commit period at the next cycle's stores.
        std::string cause;
        if (!m_store->Idle(start + std::max(took, interval), &cause)) HistoryLost(cause);
        // With every channel down there is nothing to poll: never spin.
        if (AllChannelsDown() && rest < 1.0 - took) rest = 1.0 - took;
        if (!WaitForCycle(rest)) return HOST_EXIT_OK;
    }
    if (m_notify) m_notify->Stop();
    return HOST_EXIT_OK;
}

bool CHostUnit::WaitForCycle(double rest) {
    // Alarm sends that fit in the wait run in it.
    if (!m_between && !m_leave) {
        if (m_notify) rest = m_notify->UseWait(rest);
        SleepSeconds(rest);
        return true;
    }
    // A service's wait: what it was handed is carried out at once, and the
    // wait goes on until the cycle is due.
    const double until = Now() + rest;
    for (;;) {
        g_wake = 0;
        if (m_between) m_between();
        if (g_stop) return true;
        if (g_reload && m_leave && m_leave()) return false;
        // One send at a time: a control request waits for one at most.
        if (m_notify && m_notify->SendInWait(until - Now())) continue;
        const double left = until - Now();
        if (left <= 0) return true;
        SleepSeconds(left);
        if (!g_wake) return true;
    }
}

void CHostUnit::PrintTable(int cycle, int total) {
    m_out.Put(TableText(m_cfg.unit.name, CycleInfo{cycle, total, m_events, m_devices},
                        m_opt.verbose, m_setupConsole));
}

// ---- control and variables

int CHostUnit::DoFunc(const std::string& device, int func, void* data, int len, int* result,
                      std::string* err) {
    Device* dev = FindDevice(device);
    if (!dev) {
        *err = m_cfg.file + ": no device '" + device + "'";
        return HOST_EXIT_USAGE;
    }
    if (dev->ch->down) {
        *err = "channel " + dev->ch->conf.name + " is down (" + dev->ch->why + "): nothing sent";
        return HOST_EXIT_FAIL;
    }
    const int r = CallDevice(*dev, func, data, len, true);
    m_doLog = dev->ch->log;
    dev->last.console = TakeLibraryConsole();
    if (result) *result = r;
    return HOST_EXIT_OK;
}

DoOutcome CHostUnit::DescribeDo(const std::string& device, int func, int result) const {
    DoOutcome o;
    const Device* dev = FindDevice(device);
    if (!dev) {
        o.failure = m_cfg.file + ": no device '" + device + "'";
        return o;
    }
    // What the module did is what went over the line: a result of 1 with
    // nothing sent is a code the module does not act on for this device.
    // A code that acts through the channel's driver (a relay's ioctl)
    // writes nothing on the line.
    const FunctionFact* offLine = OffLineFunction(dev->sm->GetType(), dev->conf.option, func);
    o.what = m_doLog.Writes() == 0 && offLine ? "nothing on the line: " + std::string(offLine->what)
                                              : DescribeTurns(m_doLog);
    if (result == 0)
        o.failure = device + ": the module's DoFunc returned 0";
    else if (m_doLog.Writes() == 0 && !offLine)
        o.failure = device + ": nothing was sent: " +
                    NothingSentWhy(dev->sm->GetType(), dev->conf.option, func) +
                    " (the README's module reference lists the codes)";
    return o;
}

bool DoArgument::Parse(const std::string& arg, bool present, bool asText, std::string* err) {
    *this = DoArgument();
    if (!present) return true;
    if (asText) {
        if (!Utf8ToGbk(arg, &m_text)) {
            *err = "the text is not UTF-8 that GBK can hold";
            return false;
        }
        m_len = static_cast<int>(m_text.size());
        // A zero after the text for modules that take a C string, and room
        // for the 32-bit integer a module may read from any ARG.
        m_text.append(4, '\0');
        m_isText = true;
        return true;
    }
    if (!ParseInt(arg, &m_number)) {
        *err =
            "bad ARG '" + arg + "': a 32-bit integer (decimal or 0x hex); give --text for a text";
        return false;
    }
    m_len = static_cast<int>(sizeof m_number);
    return true;
}

int CHostUnit::CallDevice(Device& dev, int func, void* data, int len, bool lateAnswer) {
    int index = 0;
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].get() == &dev) index = static_cast<int>(i);
    dev.sm->DoItem(&dev.item, index);
    Channel& ch = *dev.ch;
    ch.device = dev.conf.name.c_str();
    ch.log.Clear();
    const int r = dev.sm->DoFunc(ch.port.get(), dev.conf.addr, func, data, len);
    // A command whose answer the module does not read (a UPS's test): what
    // the device says within the channel's time-out, for the engineer.
    const ExchangeLog::Turn* last = ch.log.Last();
    if (lateAnswer && last && !last->sent.empty() && last->answer.empty()) {
        char answer[256];
        ch.port->Read(answer, sizeof answer, 0);
    }
    ch.device = "";
    // A dialogue's late answer may still be on its way: the next poll on the
    // line waits for quiet first.
    ch.clean = false;
    return r;
}

// ---- notification

int CHostUnit::OpenNotifier(std::string* err) {
    // Messages handed over by the unit that ran before are recorded even
    // when no rule is left to send them.
    const bool carried = m_carry && m_carry->Messages() > 0;
    if (m_cfg.alarms.empty() && !carried) return HOST_EXIT_OK;
    m_notify.reset(
        new CHostNotifier(m_cfg, this, m_live.get(), [this](bool warn, const std::string& line) {
            if (warn) {
                Warn(line);
            } else if (m_opt.info) {
                // A slow send's line comes in two pieces: the log gets it
                // whole.
                m_infoLine += line;
                if (!m_infoLine.empty() && m_infoLine.back() == '\n') {
                    m_infoLine.pop_back();
                    m_opt.info(m_infoLine);
                    m_infoLine.clear();
                }
            } else if (!m_opt.quiet && !m_opt.json) {
                m_out.Put(line);
            }
        }));
    if (!m_notify->Prepare(err)) return HOST_EXIT_FAIL;
    AddListener(m_notify.get());
    // What the devices had stored before: what an earlier run told.
    for (auto& dev : m_devices) {
        const int failed = m_live->FailedStatements();
        int state = m_live->QueryInt(
            fmt::format("select State from tbSubSysDetail where SID={} and Type={} and Fld=0 "
                        "order by ID limit 1",
                        dev->conf.sid, dev->conf.type)
                .c_str());
        if (m_live->FailedStatements() != failed) {
            *err = "cannot read the devices' states for the alarms: " + FailureCause(m_live.get());
            return HOST_EXIT_FAIL;
        }
        m_notify->Baseline(dev->conf.sid,
                           ShownState(m_live.get(), state, dev->table, dev->conf.sid));
    }
    if (m_carry) {
        m_notify->TakeOver(std::move(*m_carry));
        *m_carry = CHostNotifier::Carry();
        m_carry = nullptr;
    }
    return HOST_EXIT_OK;
}

int CHostUnit::Call(const std::string& device, int func, const std::string& data,
                    std::string* why) {
    Device* dev = FindDevice(device);
    if (!dev) {
        *why = "no device " + device;
        return -1;
    }
    if (!ChannelUp(*dev->ch)) {
        *why = "channel " + dev->ch->conf.name + " down: " + dev->ch->why;
        return -1;
    }
    // The text with a zero after it, and room for the integer a module may
    // read from any argument.
    std::string buf = data;
    buf.append(4, '\0');
    const int r = CallDevice(*dev, func, &buf[0], static_cast<int>(data.size()));
    if (dev->ch->port->LineLost()) ChannelLost(*dev->ch);
    dev->last.console += TakeLibraryConsole();
    return r;
}

int CHostUnit::TestAlarm(const std::string& alarm, const std::string& text, std::string* err) {
    if (!m_notify || !m_cfg.FindAlarm(alarm)) {
        *err = m_cfg.file + ": no [alarm:" + alarm + "] section";
        return HOST_EXIT_USAGE;
    }
    std::vector<std::string> lines;
    const bool ok = m_notify->Test(alarm, text, &lines);
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    if (!m_opt.quiet) m_out.Put(out);
    if (!ok) *err = "alarm " + alarm + ": the test did not go through (tbAlmSend records it)";
    return ok ? HOST_EXIT_OK : HOST_EXIT_FAIL;
}

int CHostUnit::Vars(const std::string& device, std::string* err) {
    Device* dev = FindDevice(device);
    if (!dev) {
        *err = m_cfg.file + ": no device '" + device + "'";
        return HOST_EXIT_USAGE;
    }
    PollDevice(*dev);
    std::string t =
        fmt::format("{} ({}): {}, {}\n", dev->conf.name, Hex4(dev->conf.type),
                    dev->last.got ? "answered" : dev->last.reply, StateName(dev->last.state));
    // The names the module answers, as the host knows them; for a module it
    // does not know, the variables of the device's definitions.
    std::vector<std::string> names;
    if (const ModuleFacts* facts = FindModuleFacts(dev->sm->GetType())) {
        for (const char* n : facts->names) {
            std::string gbk;
            names.push_back(Utf8ToGbk(n, &gbk) ? gbk : std::string(n));
        }
        if (names.empty()) t += "  (the module answers no VarEval names)\n";
    } else {
        for (const PointDef& d :
             LoadPointDefs(m_live.get(), dev->sm->GetType(), dev->conf.type, dev->conf.sid))
            if (!d.var.empty()) names.push_back("." + d.var);
    }
    for (const std::string& n : names) {
        // The module writes its text over the name; room for the longest.
        char buf[1024];
        memset(buf, 0, sizeof buf);
        snprintf(buf, sizeof buf, "%s", n.c_str());
        const std::string name = GbkToUtf8(n);
        const int r = dev->sm->VarEval(buf);
        buf[sizeof buf - 1] = '\0';
        t += r < 0 ? "  " + name + " = (not known to the module)\n"
                   : "  " + name + " = " + GbkToUtf8(buf) + "\n";
    }
    m_out.Put(t);
    return HOST_EXIT_OK;
}

}  // namespace qxhost
