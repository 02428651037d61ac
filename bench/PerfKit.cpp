/*
 * Supplies what is needed to time polling modules against recorded answers and to print the
 * figures. A transcript is loaded into a CaseData; AnswerSer turns its turns into a channel that
 * replies at once, and Rig builds the matching module from it on a live and a history database.
 * Rig::Setup must succeed before the first poll, which then goes through Get, Check and Save, with
 * the UnitStore bracketing the module's writes in transactions. TimedDb adds the time of its calls
 * to a counter, so database work can be told apart from the rest. The process functions run other
 * programs and collect their wall time, CPU time and peak memory.
 */
#include "PerfKit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/SMBase.h"
#include "host/HostConfig.h"
#include "host/HostLimits.h"
#include "host/HostStore.h"
#include "host/HostUnit.h"
#include "hostkit/HostSchema.h"
#include "hostkit/SerPort.h"
#include "modules/SMRegistry.h"
#include "textkit/TextKit.h"

namespace perf {

// ---------------------------------------------------------------- clocks and figures

double NowUs() {
    struct timespec ts;
    // Setting the system time does not make this clock jump, so differences between two readings
    // hold; a single reading is no date.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double ThreadCpuUs() {
    // The thread's own clock brings its run time up to date when read;
    // getrusage's figures move only when the thread is switched out, so a
    // short call would look free and the next one would pay for it.
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Takes its argument by value because it sorts it; the caller's samples keep their order.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // An even count has no middle element, so the two around the middle are averaged: 1, 2, 3, 4
    // gives 2.5.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Num(double v, int digits) {
    // log10 of an infinity or a NaN would give no usable number of decimals, so these become a
    // dash.
    if (!std::isfinite(v)) return "-";
    const double a = std::fabs(v);
    int decimals = 0;
    // The decimals follow from the power of ten. With 3 digits, 21.5 has floor(log10) = 1 and gets
    // 1 decimal; 0.412 has -1 and gets 3. Zero skips this, as its logarithm is not finite, and
    // prints as "0".
    if (a > 0) decimals = digits - 1 - static_cast<int>(std::floor(std::log10(a)));
    // Large values would come out negative: 1234.6 gives -1, is raised to 0 and prints as "1235",
    // so whole digits are never rounded away.
    if (decimals < 0) decimals = 0;
    if (decimals > 6) decimals = 6;
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string Table::Text() const {
    auto line = [](const std::vector<std::string>& cells) {
        std::string s = "|";
        for (const std::string& c : cells) s += " " + c + " |";
        return s + "\n";
    };
    std::string t = line(m_head);
    t += "|";
    // The colon right-aligns every column but the first, which holds the names.
    for (size_t i = 0; i < m_head.size(); ++i) t += i == 0 ? "---|" : "---:|";
    t += "\n";
    for (const auto& r : m_rows) t += line(r);
    return t;
}

// ---------------------------------------------------------------- modules

std::vector<Case> LandedModules() {
    // An empty case name picks the first case of the transcript, and a null last field means that
    // no history table is named for the module.
    return {
        {"CSMEnvir 0x0500", "envir.txt", "", true, "tbEnvir"},
        {"CSMEnvirSF6 0x0506", "sf6.txt", "", true, nullptr},
        {"CSMEnvirO3 0x050B", "o3.txt", "", true, nullptr},
        {"CSMLeak 0x0600", "leak.txt", "", true, nullptr},
        {"CSMLeakPv 0x0602", "leakpv.txt", "", true, nullptr},
        {"CSMElec 0x0100", "power_elec.txt", "", true, "tbElec"},
        {"CSMOnOff 0x0200", "power_onoff.txt", "", true, "tbOnoff"},
        {"CSMUps 0x0300 (Q1)", "ups_q1.txt", "", false, "tbUps"},
        {"CSMUpsSmart 0x0303", "ups_smart.txt", "", false, nullptr},
        {"CSMUpsEast 0x0306", "ups_east.txt", "", false, nullptr},
        {"CSMUpsIII 0x0309", "ups_iii.txt", "", false, nullptr},
        {"CSMCardA 0x0D00", "carda.txt", "", false, "tbCardLog"},
        {"CSMAirc 0x0700", "aircon.txt", "", true, nullptr},
        {"CSMAircKtc 0x0704", "aircon_ktc.txt", "", true, nullptr},
        {"CSMTransf 0x0103", "transformer.txt", "", true, nullptr},
        {"CSMEnvirBWDK3208E 0x050C", "transformer_bwdk.txt", "", true, nullptr},
        {"CSMDioFd220 0x0902", "dio_fd220.txt", "", true, nullptr},
        {"CSMDioPd2206 0x0903", "dio_pd2206.txt", "", true, "tbDio"},
        {"CSMAlmSMT120 0x0A08", "alarm_smt120.txt", "", false, nullptr},
        {"CSMCamera 0x0C00", "camera.txt", "", false, nullptr},
    };
}

namespace {

// Accepts either one quoted, escaped text or hex bytes parted by blanks, as in 01 03 0A. A line
// that yields no bytes counts as a failure too, so a turn never has an empty side.
bool ParseBytes(const std::string& rest, Bytes* out, std::string* err) {
    const std::string r = qxtext::Trim(rest);
    out->clear();
    if (!r.empty() && r[0] == '"') {
        std::string text;
        if (!qxtext::Unescape(r, &text, err)) return false;
        out->assign(text.begin(), text.end());
        return !out->empty();
    }
    for (const std::string& w : qxtext::Words(r)) {
        long v;
        // The limit of two characters keeps the number within one byte before the cast below; the
        // prefix marks it as hex for ParseLong.
        if (w.size() > 2 || !qxtext::ParseLong("0x" + w, &v)) {
            *err = "bad byte '" + w + "'";
            return false;
        }
        out->push_back(static_cast<uint8_t>(v));
    }
    return !out->empty();
}

// The CRC-16 of Modbus RTU in its bit-reversed form, shifting right. The frame carries the low
// byte first, which VaryReply relies on both when checking and when writing.
uint16_t ModbusCrc(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::string HexText(const Bytes& b) {
    std::string s;
    // Two digits, a blank and the terminating null just fill the four characters.
    char h[4];
    for (uint8_t c : b) {
        snprintf(h, sizeof h, "%02X ", c);
        s += h;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace

// Reads line by line and takes in only what stands between the chosen case line and the next one.
// Fields and turns already in *out are not reset, so pass a fresh CaseData; a device key that is
// absent leaves its default.
bool LoadCase(const std::string& file, const std::string& caseName, CaseData* out,
              std::string* err) {
    std::ifstream in(file);
    if (!in) {
        *err = file + ": cannot read it";
        return false;
    }
    std::string line;
    bool inCase = false, done = false;
    Bytes send;
    bool haveSend = false;
    for (int no = 1; std::getline(in, line) && !done; ++no) {
        const std::string l = qxtext::Trim(line);
        if (l.empty() || l[0] == '#') continue;
        const size_t sp = l.find_first_of(" \t");
        const std::string word = l.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : qxtext::Trim(l.substr(sp));
        if (word == "case") {
            // The next case line ends the chosen case, even if it bears the same name.
            if (inCase) {
                done = true;
                break;
            }
            if (caseName.empty() || rest == caseName) {
                inCase = true;
                out->caseName = rest;
            }
            continue;
        }
        if (!inCase) continue;
        if (word == "device") {
            for (const std::string& kv : qxtext::Words(rest)) {
                const size_t eq = kv.find('=');
                if (eq == std::string::npos) continue;
                long v = 0;
                // Values that are no number and keys not listed below are passed over without an
                // error.
                if (!qxtext::ParseLong(kv.substr(eq + 1), &v)) continue;
                const std::string k = kv.substr(0, eq);
                int* field = k == "type"     ? &out->type
                             : k == "option" ? &out->option
                             : k == "addr"   ? &out->addr
                             : k == "sid"    ? &out->sid
                             : k == "param"  ? &out->param
                             : k == "param2" ? &out->param2
                                             : nullptr;
                if (field) *field = static_cast<int>(v);
            }
        } else if (word == "send") {
            std::string e;
            if (!ParseBytes(rest, &send, &e)) {
                *err = file + ":" + std::to_string(no) + ": " + e;
                return false;
            }
            // A second send before any reply replaces the first, so a request that got no answer
            // leaves no turn.
            haveSend = true;
        } else if (word == "reply" && haveSend) {
            Bytes reply;
            std::string e;
            if (!ParseBytes(rest, &reply, &e)) {
                *err = file + ":" + std::to_string(no) + ": " + e;
                return false;
            }
            bool known = false;
            // Only the first answer to a request is kept. Later repeats are dropped, which keeps
            // the requests unique for the map in AnswerSer.
            for (const auto& t : out->turns) known = known || t.first == send;
            if (!known) out->turns.emplace_back(send, reply);
            // Further reply lines are ignored until another send appears.
            haveSend = false;
        }
    }
    if (!inCase) {
        *err = file + ": no case" + (caseName.empty() ? "" : " '" + caseName + "'");
        return false;
    }
    if (out->turns.empty()) {
        *err = file + ": case '" + out->caseName + "' has no answered request";
        return false;
    }
    return true;
}

// Writes bytes as hex even where the source had quoted text; LoadCase reads both forms to the same
// bytes.
std::string TranscriptText(const CaseData& c) {
    std::string t = "case bench\n";
    for (const auto& turn : c.turns)
        t += "  send " + HexText(turn.first) + "\n  reply " + HexText(turn.second) + "\n";
    return t;
}

Bytes VaryReply(const Bytes& r, int n) {
    Bytes out = r;
    const size_t len = r.size();
    // Seven bytes is the shortest read answer with one register: unit, function, count, two data
    // bytes and the CRC. The count and the CRC must both fit, so that other frames which merely
    // look similar are not altered here.
    if (len >= 7 && r[1] >= 1 && r[1] <= 4 && r[2] == len - 5 &&
        ModbusCrc(r.data(), len - 2) == (r[len - 2] | (r[len - 1] << 8))) {
        // Only the low three bits of the last data byte change, so the value stays near the
        // recorded one and repeats every 8 polls. In 01 03 04 02 1C 00 FD FB CC with n = 2, FD
        // becomes FA, or 253 becomes 250.
        out[len - 3] = static_cast<uint8_t>((r[len - 3] & 0xF8) | (n & 7));
        const uint16_t crc = ModbusCrc(out.data(), len - 2);
        out[len - 2] = static_cast<uint8_t>(crc & 0xFF);
        out[len - 1] = static_cast<uint8_t>(crc >> 8);
        return out;
    }
    // A card controller's event (34 bytes, '~' ... CR, the sum of bytes 1 to
    // 30 at 31): another record number each poll, a new event to log.
    if (len == 34 && r[0] == '~' && r[33] == '\r') {
        // The number is n + 1 with its low byte first, so poll 0 gives record 1 and poll 255 gives
        // the bytes 00 01 00.
        out[12] = static_cast<uint8_t>(n + 1), out[13] = static_cast<uint8_t>((n + 1) >> 8);
        out[14] = static_cast<uint8_t>((n + 1) >> 16);
        unsigned sum = 0;
        for (size_t i = 1; i <= 30; ++i) sum += out[i];
        out[31] = static_cast<uint8_t>(sum), out[32] = static_cast<uint8_t>(sum >> 8);
        return out;
    }
    // Writing the bound as i + 1 < len keeps both neighbours inside the frame and does not wrap
    // for an empty one. Only the first decimal point counts: "23.5" with n = 7 becomes "23.7".
    for (size_t i = 1; i + 1 < len; ++i) {
        if (r[i] == '.' && isdigit(r[i - 1]) && isdigit(r[i + 1])) {
            out[i + 1] = static_cast<uint8_t>('0' + n % 10);
            return out;
        }
    }
    return out;
}

// The caller owns the module. Null means that the type has no registry row or that its row cannot
// create one.
std::unique_ptr<CSMBase> NewModule(int type) {
    const SMRegistryRow* row = SMFindRegistryRow(type);
    if (!row || !row->create) return nullptr;
    return std::unique_ptr<CSMBase>(row->create());
}

tagSMItem MakeRecord(const CaseData& c, ISerBase* ser) {
    tagSMItem item;
    // Fields not set below are thus zero rather than leftover stack contents.
    memset(&item, 0, sizeof item);
    item.nSID = c.sid;
    item.nType = c.type;
    item.nAddr = c.addr;
    item.nOption = c.option;
    item.nParam = c.param;
    item.nParam2 = c.param2;
    snprintf(item.szName, sizeof item.szName, "%s", "bench");
    // The record only borrows the channel, which must outlive its use.
    item.pSer = ser;
    return item;
}

// ---------------------------------------------------------------- channels

AnswerSer::AnswerSer(const CaseData& c) {
    for (const auto& t : c.turns) m_answers[t.first] = t.second;
}

int AnswerSer::Purge() {
    m_pending.clear();
    return 1;
}

// Does not wait: it hands over what is queued, up to len, and keeps the remainder for the next
// call. Zero means nothing is pending.
int AnswerSer::Read(char* buf, int len, int) {
    if (!buf || len <= 0) return 0;
    const size_t n = std::min(m_pending.size(), static_cast<size_t>(len));
    if (n) memcpy(buf, m_pending.data(), n);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
    return static_cast<int>(n);
}

int AnswerSer::Write(const void* buf, int len) {
    if (!buf || len <= 0) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    // The lookup compares the whole buffer, so a request must arrive in a single Write to be
    // recognised. An unknown one queues nothing but still reports len, and the module sees a
    // device that stays silent.
    auto it = m_answers.find(Bytes(p, p + len));
    if (it != m_answers.end()) {
        const Bytes r = vary ? VaryReply(it->second, poll) : it->second;
        m_pending.insert(m_pending.end(), r.begin(), r.end());
    }
    return len;
}

int AnswerSer::WriteText(const char* text) {
    return text ? Write(text, static_cast<int>(strlen(text))) : 0;
}

// ---------------------------------------------------------------- databases

namespace {

// Adds the time of one call to the counter.
class Spend {
public:
    // Without a counter the clock is not read at all, so an untimed call carries almost no extra
    // cost.
    explicit Spend(double* to) : m_to(to), m_start(to ? NowUs() : 0) {}
    ~Spend() {
        if (m_to) *m_to += NowUs() - m_start;
    }

private:
    double* m_to;
    double m_start;
};

}  // namespace

int TimedDb::Exec(const char* sql) {
    // The object lives until the return value has been computed, so the whole base call is
    // counted. The calls below work the same way.
    Spend s(spent);
    return CSqliteDb::Exec(sql);
}
int TimedDb::QueryInt(const char* sql) {
    Spend s(spent);
    return CSqliteDb::QueryInt(sql);
}
const char* TimedDb::QueryText(const char* sql) {
    Spend s(spent);
    return CSqliteDb::QueryText(sql);
}
int TimedDb::OpenQuery(const char* sql, int mode) {
    Spend s(spent);
    return CSqliteDb::OpenQuery(sql, mode);
}
int TimedDb::MoveNext(int h) {
    Spend s(spent);
    return CSqliteDb::MoveNext(h);
}
int TimedDb::CloseQuery(int h) {
    Spend s(spent);
    return CSqliteDb::CloseQuery(h);
}
int TimedDb::TableExists(const char* name) {
    Spend s(spent);
    return CSqliteDb::TableExists(name);
}

bool UnitDbs::Open(const std::string& dir, std::string* err) {
    std::string why;
    if (!qxhost::OpenUnitDb(&live, dir + "/live.db", 2000, &why) ||
        !qxhost::OpenUnitDb(&second, dir + "/second.db", 2000, &why)) {
        *err = "cannot open the databases: " + why;
        return false;
    }
    if (CreateHostTables(&live) != 0 || CreateHostTables(&second) != 0) {
        *err = std::string("cannot create the host tables: ") + live.GetLastError();
        return false;
    }
    return true;
}

// The caller fills data first, usually with LoadCase. The order matters: databases, then the
// module, then its detail row, and only after ChkDb is the data table looked up by name.
bool Rig::Setup(const std::string& dir, ISerBase* ser, std::string* err) {
    CSerPort::FineTimers();  // as the reference host's polling thread
    if (!dbs.Open(dir, err)) return false;
    sm = NewModule(data.type);
    if (!sm) {
        *err = "no module for the type code";
        return false;
    }
    item = MakeRecord(data, ser);
    char sql[200];
    snprintf(sql, sizeof sql,
             "insert into tbSubSysDetail(SID,Type,Fld,Name,State) values(%d,%d,0,'bench',-1)",
             data.sid, data.type);
    dbs.live.Exec(sql);
    sm->SetDb(&dbs.live, 0);
    sm->SetDb(&dbs.second, 1);
    sm->RegDb(&dbs.live, 0);
    sm->DoItem(&item, 0);
    sm->ChkDb(&item);
    table = qxhost::FindDataTable(&dbs.live, data.sid, data.type);
    if (table.empty()) {
        *err = "the module made no data table";
        return false;
    }
    CreateDataTableIndexes(&dbs.live, table.c_str());
    // In WAL mode this level syncs the log at each commit, which the timings then include. SQLite
    // does not change it inside a transaction, so it is set before the store exists.
    dbs.second.Exec("pragma synchronous=FULL");  // as the host's history
    store.reset(new qxhost::UnitStore(&dbs.live, &dbs.second, qxhost::UnitConf().commit));
#ifndef QXSM_PERF_NO_HISTORY_INDEXES
    if (dbs.second.TableExists(table.c_str())) qxhost::CreateHistoryIndexes(&dbs.second, table);
#endif
    return true;
}

// The given channel is used for DataGet only; the record keeps the one passed to Setup.
bool Rig::Get(ISerBase* ser) {
    sm->DoItem(&item, 0);
    return sm->DataGet(ser, item.nAddr, 0) == 1;
}

bool Rig::Store(bool got) {
    std::vector<int> words = Check(got);
    return Save(got, words);
}

// The definitions are loaded anew on each answered poll, so that query is part of the cost
// measured. Without an answer the words stay zero.
std::vector<int> Rig::Check(bool got) {
    int n = sm->DataSize();
    if (n < 0) n = 0;
    if (n > 1024) n = 1024;
    std::vector<int> alarmed;
    if (got) {
        const std::vector<qxhost::PointDef> defs =
            qxhost::LoadPointDefs(&dbs.live, sm->GetType(), item.nType, item.nSID);
        for (const qxhost::PointDef& d : defs) {
            // Fields count from 1; a definition outside the module's current size is skipped, so
            // DataVal is not asked for it.
            if (d.fld < 1 || d.fld > n) continue;
            if (qxhost::PointAlarm(d, sm->DataVal(d.fld))) alarmed.push_back(d.fld);
        }
    }
    std::vector<int> words(static_cast<size_t>(qxhost::AlarmWordCount(n)), 0);
    qxhost::BuildAlarmWords(alarmed, words.data(), static_cast<int>(words.size()));
    return words;
}

bool Rig::Save(bool got, std::vector<int>& words) {
    std::string cause;
    bool lockOnly = true;
    // The store gets seconds from the monotonic clock, not a calendar time.
    if (!store->Begin(NowUs() / 1e6, &cause)) return false;
    // After a failed poll DataUpd still runs, but with null in place of the alarm words.
    const int r = sm->DataUpd(0, got ? words.data() : nullptr, nullptr, item.nSID, &dbs.second);
    // Finish stands first so that it is called even when DataUpd failed; the other way round, &&
    // would skip it and leave the transaction unfinished.
    return store->Finish(&cause, &lockOnly) && r == 1;
}

// Members are destroyed in reverse order of declaration, so the module would otherwise go before
// the store; the reset turns that round.
Rig::~Rig() {
    store.reset();  // commits before the databases close
}

// Only Get is added to *inLibUs, not the storing. The result tells whether the device answered and
// says nothing about the rows.
bool Rig::HostPoll(ISerBase* ser, double* inLibUs) {
    const double t0 = inLibUs ? NowUs() : 0;
    const bool got = Get(ser);
    if (inLibUs) *inLibUs += NowUs() - t0;
    Store(got);
    char sql[200];
    snprintf(sql, sizeof sql,
             "select State from tbSubSysDetail where SID=%d and Type=%d and Fld=0 order by ID "
             "limit 1",
             item.nSID, item.nType);
    // The values read here and below are dropped; the queries run for their cost alone.
    dbs.live.QueryInt(sql);
    snprintf(sql, sizeof sql, "select Brief from tbSMBrief where SID=%d", item.nSID);
    dbs.live.QueryText(sql);
    return got;
}

// ---------------------------------------------------------------- processes and files

namespace {

double RusageUs(const struct rusage& ru) {
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

}  // namespace

int StartChild(const std::vector<std::string>& argv, const std::string& outFile) {
    std::vector<char*> args;
    // The pointers refer to the strings in argv and are gathered before the fork, so the child
    // need not allocate memory. argv must hold at least the program.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    // Returns in the parent, and also with -1 when the fork failed, which WaitChild accepts.
    if (pid != 0) return pid;
    const int in = open("/dev/null", O_RDONLY);
    const int out = outFile.empty() ? open("/dev/null", O_WRONLY)
                                    : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
        // Both streams share one open file and so one position, and their output does not
        // overwrite each other.
        dup2(out, 1);
        dup2(out, 2);
    }
    execvp(args[0], args.data());
    // Reached only if the program could not be started. _exit leaves the stdio buffers copied from
    // the parent unflushed, and 127 is the shell's code for a command not found.
    _exit(127);
}

// startUs is a NowUs reading taken before the start. If the child cannot be waited for, status
// stays -1 and the figures zero.
ChildUse WaitChild(int pid, double startUs) {
    ChildUse u;
    if (pid < 0) return u;
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    while (wait4(pid, &status, 0, &ru) < 0) {
        // A signal may interrupt the wait while the child still runs, so only other errors give
        // up.
        if (errno != EINTR) return u;
    }
    u.wallUs = NowUs() - startUs;
    // A child ended by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    u.cpuUs = RusageUs(ru);
    u.maxRssKb = ru.ru_maxrss;
    return u;
}

ChildUse RunChild(const std::vector<std::string>& argv, const std::string& outFile) {
    // Read before the fork, so the wall time includes starting the program.
    const double t0 = NowUs();
    return WaitChild(StartChild(argv, outFile), t0);
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o << text;
    return static_cast<bool>(o);
}

std::string CommandLine(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::string();
    char buf[512];
    std::string s;
    // Takes at most 511 characters of the first line; with no output the result stays empty.
    if (fgets(buf, sizeof buf, p)) s = buf;
    pclose(p);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace perf
