#include "host/HostUnit.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include "host/HostLib.h"
#include "hostkit/HostSchema.h"
#include "host/HostSim.h"
#include "textkit/TextKit.h"
#include "hostkit/SerPort.h"
#include "hostkit/SqliteDb.h"

namespace qxhost {

using namespace qxtext;
namespace {

volatile sig_atomic_t g_stop = 0;

// Most points a module has; DataSize beyond it is taken as this many.
const int kMaxPoints = 1024;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Hex4(int v) {
    char buf[16];
    snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v) & 0xFFFF);
    return buf;
}

bool IsLockCode(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

void SleepSeconds(double s) {
    long ms = static_cast<long>(s * 1000.0 + 0.5);
    while (ms > 0 && !g_stop) {
        long step = ms > 50 ? 50 : ms;
        usleep(static_cast<useconds_t>(step) * 1000);
        ms -= step;
    }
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
    for (; db->IsEof(h) != 1; db->MoveNext(h)) tables.push_back(db->GetTextAt(h, 0));
    db->CloseQuery(h);
    for (const std::string& t : tables) {
        if (t.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") !=
            std::string::npos)
            continue;  // only plain names are put into a statement
        char sql[256];
        snprintf(sql, sizeof sql, "select count(*) from %s where SID=%d and Type=%d", t.c_str(),
                 sid, type);
        if (db->QueryInt(sql) > 0) return t;
    }
    return std::string();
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

struct CHostUnit::Channel {
    ChannelConf conf;
    std::string path;  // what the port opens (the pty for a sim bus)
    std::unique_ptr<CSerPort> port;
    const char* device = "";  // name of the device being polled (trace)
    FILE* out = nullptr;
    int users = 0;  // devices on this channel

    static void Trace(void* ctx, int dir, const unsigned char* data, int len) {
        Channel* ch = static_cast<Channel*>(ctx);
        if (!ch || !ch->out) return;
        fprintf(ch->out, "  %-12s %s %s\n", ch->device, dir == SERPORT_TRACE_SEND ? ">>" : "<<",
                HexBytes(data, static_cast<size_t>(len > 0 ? len : 0)).c_str());
        fflush(ch->out);
    }
};

CHostUnit::CHostUnit(const HostConfig& cfg, const RunOptions& opt) : m_cfg(cfg), m_opt(opt) {
    if (!m_opt.out) m_opt.out = stdout;
    if (!m_opt.err) m_opt.err = stderr;
}

CHostUnit::~CHostUnit() {
    // Ports first (the simulator's terminals go away with it), then the
    // modules, then the databases they pointed to.
    for (auto& ch : m_channels)
        if (ch->port) ch->port->Close();
    if (m_sims) m_sims->StopAll();
    if (m_lib && m_mgr) m_lib->freeManager();
    m_mgr = nullptr;
    m_hist = nullptr;
    m_histOwn.reset();
    m_second.reset();
    m_live.reset();
}

CHostUnit::Device* CHostUnit::FindDevice(const std::string& name) {
    for (auto& d : m_devices)
        if (SameText(d->conf.name, name)) return d.get();
    return nullptr;
}

int CHostUnit::Open(std::string* err) {
    std::string dummy;
    if (!err) err = &dummy;

    std::string tried;
    std::string path = FindLibrary(m_opt.lib, &tried);
    if (path.empty()) {
        *err = "libqxsm.so not found (tried: " + tried + "); give --lib PATH or set QXSM_LIB";
        return HOST_EXIT_FAIL;
    }
    m_lib = LoadLibrary(path, m_cfg.unit.flash, err);
    if (!m_lib) return HOST_EXIT_FAIL;
    m_mgr = m_lib->getManager();
    if (!m_mgr) {
        *err = path + ": GetSMManager gave no manager";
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
            char line[32];
            snprintf(line, sizeof line, " (line %d)", dc.line);
            *err = m_cfg.file + ": unknown type code " + Hex4(dc.type) + " for device " + dc.name +
                   line;
            return HOST_EXIT_FAIL;
        }
        m_devices.push_back(std::move(dev));
    }
    m_setupConsole += TakeLibraryConsole();

    int rc = OpenChannels(err);
    if (rc != HOST_EXIT_OK) return rc;
    rc = OpenDatabases(err);
    if (rc != HOST_EXIT_OK) return rc;
    return Register(err);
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
            ch->out = m_opt.out;
            if (cc->kind == ChannelConf::SIM) {
                if (!m_sims) m_sims.reset(new SimHub);
                std::string simErr;
                if (!m_sims->Attach(*cc, &ch->path, &simErr)) {
                    *err = "channel " + cc->name + ": simulator " + cc->simConfig + ": " + simErr;
                    return HOST_EXIT_FAIL;
                }
            } else {
                ch->path = cc->device;
            }
            ch->port.reset(new CSerPort);
            if (!ch->port->Configure(ch->path.c_str(), cc->baud, cc->dataBits, cc->parity,
                                     cc->stopBits)) {
                *err = "channel " + cc->name + ": " + ch->port->LastError();
                return HOST_EXIT_FAIL;
            }
            ch->port->SetTimeouts(cc->gapMs, cc->timeoutMs);
            ch->port->SetRs485(cc->rs485);
            if (m_opt.trace) ch->port->SetTrace(&Channel::Trace, ch.get());
            if (!ch->port->Open(0)) {
                *err = "channel " + cc->name + ": cannot open " + ch->path + ": " +
                       ch->port->LastError();
                return HOST_EXIT_FAIL;
            }
            if (cc->rs485 && !ch->port->IsRs485Active())
                fprintf(m_opt.err, "channel %s: RS-485 direction control not available on %s\n",
                        cc->name.c_str(), ch->path.c_str());
            found = ch.get();
            m_channels.push_back(std::move(ch));
        }
        dev->ch = found;
        ++found->users;
        dev->item.pSer = found->port.get();
    }
    return HOST_EXIT_OK;
}

int CHostUnit::OpenDatabases(std::string* err) {
    const UnitConf& u = m_cfg.unit;
    auto open = [&](std::unique_ptr<CSqliteDb>& db, const std::string& path) {
        db.reset(new CSqliteDb);
        if (!db->Open(path.c_str())) {
            *err = "cannot open database " + path + ": " + db->GetLastError();
            return false;
        }
        db->SetBusyTimeout(u.busyTimeout);
        return true;
    };
    if (!open(m_live, u.live) || !open(m_second, u.second)) return HOST_EXIT_FAIL;
    if (u.history == u.second) {
        m_hist = m_second.get();
    } else {
        if (!open(m_histOwn, u.history)) return HOST_EXIT_FAIL;
        m_hist = m_histOwn.get();
    }
    for (CSqliteDb* db : {m_live.get(), m_second.get()}) {
        int rc = CreateHostTables(db);
        if (rc == 0) continue;
        if (IsLockCode(rc))
            *err = std::string("database is locked: ") + db->GetPath();
        else
            *err = std::string("cannot create the host tables in ") + db->GetPath() + ": " +
                   db->GetLastError();
        return HOST_EXIT_FAIL;
    }
    return HOST_EXIT_OK;
}

bool CHostUnit::CheckLocked(CSqliteDb* db, int failedBefore, std::string* err) {
    if (!db || db->FailedStatements() == failedBefore) return true;
    if (db->Handle() && IsLockCode(sqlite3_extended_errcode(db->Handle()))) {
        *err = std::string("database is locked: ") + db->GetPath();
        return false;
    }
    return true;
}

int CHostUnit::Register(std::string* err) {
    CSqliteDb* live = m_live.get();
    int failed = live->FailedStatements();
    int failed2 = m_second->FailedStatements();
    int failedH = m_hist->FailedStatements();

    // The monitored-item tree: one device row per configured device.
    for (auto& dev : m_devices) {
        char sql[512];
        std::string name = SqlText(dev->conf.nameGbk);
        int n =
            snprintf(sql, sizeof sql,
                     "insert into tbSubSysDetail(SID,Type,Fld,Name,State) select %d,%d,0,'%s',-1 "
                     "where not exists (select 1 from tbSubSysDetail where SID=%d and "
                     "Type=%d and Fld=0)",
                     dev->conf.sid, dev->conf.type, name.c_str(), dev->conf.sid, dev->conf.type);
        if (n < 0 || n >= static_cast<int>(sizeof sql)) {
            *err = "device name too long: " + dev->conf.name;
            return HOST_EXIT_FAIL;
        }
        int rc = live->Exec(sql);
        if (rc != 0) {
            *err = IsLockCode(rc) ? std::string("database is locked: ") + live->GetPath()
                                  : std::string("cannot write tbSubSysDetail in ") +
                                        live->GetPath() + ": " + live->GetLastError();
            return HOST_EXIT_FAIL;
        }
    }

    // Once per module: databases and registration; a separate history
    // database gets the module's tables by standing in as the second one.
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
            fprintf(m_opt.err, "device %s: the module could not prepare its table or rows\n",
                    dev->conf.name.c_str());
        // The module's data table, as the module set it up.
        dev->table = FindDataTable(live, dev->conf.sid, dev->conf.type);
        if (!dev->table.empty()) CreateDataTableIndexes(live, dev->table.c_str());
    }
    if (!CheckLocked(live, failed, err) || !CheckLocked(m_second.get(), failed2, err) ||
        !CheckLocked(m_hist, failedH, err))
        return HOST_EXIT_FAIL;
    return HOST_EXIT_OK;
}

// ---- polling

bool CHostUnit::PollDevice(Device& dev, std::string* err) {
    std::string dummy;
    if (!err) err = &dummy;
    DeviceStatus st;
    st.polled = true;
    int index = 0;
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].get() == &dev) index = static_cast<int>(i);

    int failedLive = m_live->FailedStatements();
    int failedHist = m_hist->FailedStatements();
    // What the library wrote before this device is not this device's.
    std::string before = TakeLibraryConsole();
    if (!before.empty()) m_setupConsole += before;
    // On a shared line a late answer of the previous device must not land in
    // this poll: wait until the line has been quiet for its gap, then purge.
    if (dev.ch->users > 1)
        dev.ch->port->WaitIdle(dev.ch->port->GetInterByteMs(), dev.ch->port->GetTotalMs());
    dev.sm->DoItem(&dev.item, index);
    dev.ch->device = dev.conf.name.c_str();
    st.got = dev.sm->DataGet(dev.ch->port.get(), dev.conf.addr, dev.conf.wait) == 1;
    dev.ch->device = "";

    if (st.got) {
        int n = dev.sm->DataSize();
        if (n < 0) n = 0;
        if (n > kMaxPoints) n = kMaxPoints;
        std::vector<PointDef> defs =
            LoadPointDefs(m_live.get(), dev.sm->GetType(), dev.conf.type, dev.conf.sid);
        std::vector<int> alarmed;
        for (const PointDef& d : defs) {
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
        st.stored = dev.sm->DataUpd(0, st.alarmWords.data(), nullptr, dev.conf.sid, m_hist) == 1;
    } else {
        st.stored = dev.sm->DataUpd(0, nullptr, nullptr, dev.conf.sid, m_hist) == 1;
    }

    bool ok = CheckLocked(m_live.get(), failedLive, err) && CheckLocked(m_hist, failedHist, err);

    char sql[200];
    snprintf(sql, sizeof sql,
             "select State from tbSubSysDetail where SID=%d and Type=%d and Fld=0 order by ID "
             "limit 1",
             dev.conf.sid, dev.conf.type);
    st.console = TakeLibraryConsole();
    st.state = m_live->QueryInt(sql);
    snprintf(sql, sizeof sql, "select Brief from tbSMBrief where SID=%d", dev.conf.sid);
    st.brief = GbkToUtf8(m_live->QueryText(sql));
    dev.last = st;
    return ok;
}

bool CHostUnit::PollCycle(int cycle, int total, CycleSummary* sum, std::string* err) {
    CycleSummary s;
    bool ok = true;
    for (auto& dev : m_devices) {
        if (g_stop) break;
        if (!PollDevice(*dev, err)) {
            ok = false;
            break;
        }
        ++s.devices;
        if (dev->last.got)
            ++s.ok;
        else
            ++s.fault;
        if (dev->last.state == 1) ++s.alarm;
    }
    if (m_opt.table) PrintTable(m_opt.out, cycle, total);
    if (total > 0)
        fprintf(m_opt.out, "cycle %d/%d: %d devices, %d ok, %d fault\n", cycle, total, s.devices,
                s.ok, s.fault);
    else
        fprintf(m_opt.out, "cycle %d: %d devices, %d ok, %d fault\n", cycle, s.devices, s.ok,
                s.fault);
    fflush(m_opt.out);
    if (sum) *sum = s;
    return ok;
}

int CHostUnit::RunPoll(std::string* err) {
    std::string dummy;
    if (!err) err = &dummy;
    int cycles = m_opt.cycles >= 0 ? m_opt.cycles : m_cfg.unit.cycles;
    double interval = m_opt.interval >= 0 ? m_opt.interval : m_cfg.unit.interval;
    for (int c = 1; cycles == 0 || c <= cycles; ++c) {
        if (g_stop) break;
        if (!PollCycle(c, cycles, nullptr, err)) return HOST_EXIT_FAIL;
        if (cycles != 0 && c == cycles) break;
        SleepSeconds(interval);
    }
    return HOST_EXIT_OK;
}

void CHostUnit::PrintTable(FILE* out, int cycle, int total) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    if (total > 0)
        fprintf(out, "\n%s  cycle %d/%d  %s\n", m_cfg.unit.name.c_str(), cycle, total, when);
    else
        fprintf(out, "\n%s  cycle %d  %s\n", m_cfg.unit.name.c_str(), cycle, when);

    int nameW = 6, briefW = 5;
    for (auto& d : m_devices) {
        nameW = std::max(nameW, DisplayWidth(d->conf.name));
        briefW = std::max(briefW, DisplayWidth(d->last.brief));
    }
    if (nameW > 24) nameW = 24;
    if (briefW > 48) briefW = 48;
    fprintf(out, "%s  %-6s  %-6s  %s  %s\n", PadRight("DEVICE", nameW).c_str(), "TYPE", "STATE",
            PadRight("BRIEF", briefW).c_str(), "VALUES");
    for (auto& d : m_devices) {
        std::string values;
        if (!d->last.polled)
            values = "(not polled)";
        else if (!d->last.got)
            values = "(no answer)";
        for (const PointValue& pv : d->last.values) {
            if (!values.empty()) values += ' ';
            values += (pv.def.var.empty() ? "P" + std::to_string(pv.def.fld) : pv.def.var) + "=" +
                      ScaledText(pv.value, pv.def.scale) + (pv.alarm ? "!" : "");
        }
        fprintf(out, "%s  %-6s  %-6s  %s  %s\n", PadRight(d->conf.name, nameW).c_str(),
                Hex4(d->conf.type).c_str(), StateName(d->last.state).c_str(),
                PadRight(d->last.brief, briefW).c_str(), GbkToUtf8(values).c_str());
    }
    if (!m_opt.verbose) return;
    auto says = [out](const std::string& who, const std::string& text) {
        std::string line;
        for (char c : text + "\n") {
            if (c == '\n' || c == '\r') {
                if (!line.empty())
                    fprintf(out, "  %s says: %s\n", who.c_str(), GbkToUtf8(line).c_str());
                line.clear();
            } else {
                line += c;
            }
        }
    };
    if (cycle == 1) says("library", m_setupConsole);
    for (auto& d : m_devices) says(d->conf.name, d->last.console);
}

// ---- control and variables

int CHostUnit::DoFunc(const std::string& device, int func, const std::string& arg, int* result,
                      std::string* err) {
    Device* dev = FindDevice(device);
    if (!dev) {
        *err = m_cfg.file + ": no device '" + device + "'";
        return HOST_EXIT_USAGE;
    }
    int number = 0;
    std::string text;
    void* data = nullptr;
    int len = 0;
    if (!arg.empty()) {
        if (ParseInt(arg, &number)) {
            data = &number;
            len = static_cast<int>(sizeof number);
        } else {
            if (!Utf8ToGbk(arg, &text)) {
                *err = "argument is not UTF-8 text that GBK can hold";
                return HOST_EXIT_USAGE;
            }
            // NUL-terminated for modules that take the text as a C string.
            len = static_cast<int>(text.size());
            text.push_back('\0');
            data = &text[0];
        }
    }
    int index = 0;
    for (size_t i = 0; i < m_devices.size(); ++i)
        if (m_devices[i].get() == dev) index = static_cast<int>(i);
    dev->sm->DoItem(&dev->item, index);
    dev->ch->device = dev->conf.name.c_str();
    int r = dev->sm->DoFunc(dev->ch->port.get(), dev->conf.addr, func, data, len);
    dev->ch->device = "";
    dev->last.console = TakeLibraryConsole();
    if (result) *result = r;
    return HOST_EXIT_OK;
}

int CHostUnit::Vars(const std::string& device, std::string* err) {
    Device* dev = FindDevice(device);
    if (!dev) {
        *err = m_cfg.file + ": no device '" + device + "'";
        return HOST_EXIT_USAGE;
    }
    if (!PollDevice(*dev, err)) return HOST_EXIT_FAIL;
    FILE* out = m_opt.out;
    fprintf(out, "%s (%s): %s, %s\n", dev->conf.name.c_str(), Hex4(dev->conf.type).c_str(),
            dev->last.got ? "answered" : "no answer", StateName(dev->last.state).c_str());
    std::vector<PointDef> defs =
        LoadPointDefs(m_live.get(), dev->sm->GetType(), dev->conf.type, dev->conf.sid);
    for (const PointDef& d : defs) {
        if (d.var.empty()) continue;
        // The module writes its text over the name; room for the longest.
        char buf[1024];
        memset(buf, 0, sizeof buf);
        snprintf(buf, sizeof buf, ".%s", d.var.c_str());
        std::string name = GbkToUtf8(buf);
        int r = dev->sm->VarEval(buf);
        buf[sizeof buf - 1] = '\0';
        if (r < 0)
            fprintf(out, "  %s = (not known to the module)\n", name.c_str());
        else
            fprintf(out, "  %s = %s\n", name.c_str(), GbkToUtf8(buf).c_str());
    }
    return HOST_EXIT_OK;
}

// ---- show

int ShowUnit(const HostConfig& cfg, FILE* out, std::string* err) {
    if (!Exists(cfg.unit.live)) {
        *err = "live database " + cfg.unit.live + " does not exist (poll the unit first)";
        return HOST_EXIT_FAIL;
    }
    CSqliteDb db;
    if (!db.Open(cfg.unit.live.c_str())) {
        *err = std::string("cannot open database ") + cfg.unit.live + ": " + db.GetLastError();
        return HOST_EXIT_FAIL;
    }
    db.SetBusyTimeout(cfg.unit.busyTimeout);
    int failed = db.FailedStatements();
    fprintf(out, "%s  (%s)\n", cfg.unit.name.c_str(), cfg.unit.live.c_str());
    for (const DeviceConf& d : cfg.devices) {
        char sql[256];
        snprintf(sql, sizeof sql,
                 "select State from tbSubSysDetail where SID=%d and Type=%d and Fld=0 order by ID "
                 "limit 1",
                 d.sid, d.type);
        int state = db.QueryInt(sql);
        snprintf(sql, sizeof sql,
                 "select count(*) from tbSubSysDetail where SID=%d and Type=%d and Fld=0", d.sid,
                 d.type);
        bool known = db.QueryInt(sql) > 0;
        snprintf(sql, sizeof sql, "select LastUpd from tbSMBrief where SID=%d", d.sid);
        std::string lastUpd = db.QueryText(sql);
        snprintf(sql, sizeof sql, "select Brief from tbSMBrief where SID=%d", d.sid);
        std::string brief = GbkToUtf8(db.QueryText(sql));
        fprintf(out, "%-16s sid %-5d %s  %-6s  %-19s  %s\n", d.name.c_str(), d.sid,
                Hex4(d.type).c_str(), known ? StateName(state).c_str() : "-",
                lastUpd.empty() ? "-" : lastUpd.c_str(), brief.c_str());
        const std::string table = FindDataTable(&db, d.sid, d.type);
        if (table.empty()) continue;
        snprintf(sql, sizeof sql, "select * from %s where SID=%d order by DID limit 1",
                 table.c_str(), d.sid);
        int h = db.OpenQuery(sql, -1);
        if (h < 0) continue;
        if (db.IsEof(h) != 1) {
            std::string row;
            int cols = db.GetColCount(h);
            for (int c = 0; c < cols; ++c) {
                std::string col = db.GetColName(h, c);
                if (SameText(col, "DID") || SameText(col, "SID") || SameText(col, "SnapID"))
                    continue;
                std::string v = db.GetTextAt(h, c);
                if (v.empty()) continue;
                row += (row.empty() ? "" : " ") + col + "=" + GbkToUtf8(v);
            }
            fprintf(out, "    %s: %s\n", table.c_str(), row.c_str());
        }
        db.CloseQuery(h);
    }
    if (db.FailedStatements() != failed && db.Handle() &&
        IsLockCode(sqlite3_extended_errcode(db.Handle()))) {
        *err = "database is locked: " + cfg.unit.live;
        return HOST_EXIT_FAIL;
    }
    return HOST_EXIT_OK;
}

}  // namespace qxhost
