#include "fuzz/FuzzKit.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "core/Devices.h"
#include "core/Seams.h"
#include "fuzz/FuzzParsers.h"
#include "fuzz/FuzzRules.h"
#include "modules/SMRegistry.h"

namespace qxfuzz {

namespace {

// ------------------------------------------------------------ the database

// A real SQLite database with the host tables that checks every statement
// the library hands it before it runs: it must be one complete statement
// that SQLite can prepare.  Problems are collected, not thrown.
class CheckedDb : public bench::TestDb {
public:
    std::string problem;
    int failed = 0;  // statements that failed to run

    // Each statement is prepared once, checked and run here (the host kit's
    // statement cache is not what is being tested, and it would prepare
    // every text a second time).
    int Exec(const char* sql) override {
        sqlite3_stmt* st = Checked(sql);
        if (!st) return 1;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        return Done(st, rc == SQLITE_DONE ? SQLITE_OK : rc);
    }
    int QueryInt(const char* sql) override {
        sqlite3_stmt* st = Checked(sql);
        if (!st) return 0;
        const int rc = sqlite3_step(st);
        const int v = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
        Done(st, rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc);
        return v;
    }
    const char* QueryText(const char* sql) override {
        m_text.clear();
        sqlite3_stmt* st = Checked(sql);
        if (!st) return m_text.c_str();
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
            m_text.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        Done(st, rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc);
        return m_text.c_str();
    }
    int OpenQuery(const char* sql, int mode) override {
        sqlite3_stmt* st = Checked(sql);
        if (!st) return -1;
        sqlite3_finalize(st);
        return bench::TestDb::OpenQuery(sql, mode);
    }
    int TableExists(const char* name) override {
        if (!name) Note("TableExists without a name", "");
        return bench::TestDb::TableExists(name);
    }
    // The harness's own statements (transactions), unchecked.
    void Own(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(Handle(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
            fprintf(stderr, "fuzz: %s: %s\n", sql, err ? err : "?");
            abort();
        }
        sqlite3_free(err);
    }

private:
    void Note(const std::string& what, const char* sql) {
        if (problem.empty()) problem = what + ": " + (sql ? sql : "(null)");
    }
    int Done(sqlite3_stmt* st, int rc) {
        if (rc != SQLITE_OK) {
            ++failed;
            Note(std::string("a statement failed (") + sqlite3_errmsg(Handle()) + ")",
                 sqlite3_sql(st));
        }
        sqlite3_finalize(st);
        return rc;
    }
    // The prepared statement of `sql`, or null (noted) when it is not one
    // complete statement that SQLite can prepare.
    sqlite3_stmt* Checked(const char* sql) {
        if (!sql) {
            Note("a null statement", sql);
            return nullptr;
        }
        // Complete means "ends with a semicolon": one is added.  A text
        // literal left open swallows it.
        if (!sqlite3_complete(sql) && !sqlite3_complete((std::string(sql) + ";").c_str())) {
            Note("an incomplete statement (an open text literal?)", sql);
            return nullptr;
        }
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(Handle(), sql, -1, &st, &tail) != SQLITE_OK || !st) {
            Note(std::string("a statement SQLite refuses (") + sqlite3_errmsg(Handle()) + ")", sql);
            sqlite3_finalize(st);
            return nullptr;
        }
        while (tail && *tail && (*tail == ';' || isspace(static_cast<unsigned char>(*tail))))
            ++tail;
        if (tail && *tail) {
            Note("more than one statement in one text", sql);
            sqlite3_finalize(st);
            return nullptr;
        }
        return st;
    }
    std::string m_text;
};

// ------------------------------------------------------------ the channel

// A descriptor that is no terminal, for the channel and the unit's devices.
int NullFd() {
    static const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd;
}

// The test bench's scripted channel, recording every request and what the
// library read after it.  It holds the input's chunks and gives each write
// the next one as its answer; it also follows what lies on the line, so
// that a refusal rule sees the bytes a read of the protocol's capacity
// would get.
class RecordingSer : public bench::ScriptedSer {
public:
    struct Rec {
        Exchange ex;
        Bytes line;  // what lay on the line at the first read after the request
        bool read = false;
    };
    std::vector<Rec> recs;

    explicit RecordingSer(std::vector<Bytes> chunks) : m_chunks(std::move(chunks)) {}

    // The next chunk not yet taken (false: none is left).
    bool Next(Bytes* out) {
        if (m_next >= m_chunks.size()) return false;
        *out = m_chunks[m_next++];
        return true;
    }
    // Bytes already on the line.
    void Before(const Bytes& b) {
        Pending(b);
        m_line.insert(m_line.end(), b.begin(), b.end());
    }
    // An exchange with one of the unit's devices, read as it came.
    void Device(Bytes request, Bytes reply, Bytes line) {
        if (!recs.empty() && !recs.back().read) recs.back().line = m_line;
        recs.push_back(Rec{Exchange{std::move(request), std::move(reply)}, std::move(line), true});
    }
    // The exchanges since the last call, each with its line view.
    std::vector<Exchange> Take(std::vector<Bytes>* lines) {
        std::vector<Exchange> out;
        for (Rec& r : recs) {
            if (!r.read) r.line = m_line;
            out.push_back(r.ex);
            lines->push_back(r.line);
        }
        recs.clear();
        return out;
    }

    // A descriptor that is no terminal (the relay driver's ioctl reaches
    // the device calls below).
    int GetHandle() override { return NullFd(); }
    int Purge() override {
        m_line.clear();
        return bench::ScriptedSer::Purge();
    }
    int Write(const void* buf, int len) override {
        const bool sent = buf && len >= 0;
        Bytes answer;
        if (sent && Next(&answer)) Reply(answer);
        const int n = bench::ScriptedSer::Write(buf, len);
        if (sent) Sent(buf, static_cast<size_t>(len), answer);
        return n;
    }
    int WriteText(const char* text) override {
        Bytes answer;
        if (text && Next(&answer)) Reply(answer);
        const int n = bench::ScriptedSer::WriteText(text);
        if (text) Sent(text, strlen(text), answer);
        return n;
    }
    int Read(char* buf, int len, int wait) override {
        if (!recs.empty() && !recs.back().read) {
            recs.back().line = m_line;
            recs.back().read = true;
        }
        const int n = bench::ScriptedSer::Read(buf, len, wait);
        if (n > 0) {
            if (recs.empty()) recs.push_back(Rec{Exchange(), m_line, true});
            Bytes& reply = recs.back().ex.reply;
            reply.insert(reply.end(), buf, buf + n);
            m_line.erase(m_line.begin(),
                         m_line.begin() + std::min<long>(n, static_cast<long>(m_line.size())));
        }
        return n;
    }

private:
    // A request went out (Write or WriteText) and `answer` is on the line.
    void Sent(const void* buf, size_t len, const Bytes& answer) {
        if (!recs.empty() && !recs.back().read) recs.back().line = m_line;
        const uint8_t* p = static_cast<const uint8_t*>(buf);
        recs.push_back(Rec{Exchange{Bytes(p, p + len), Bytes()}, Bytes(), false});
        m_line.insert(m_line.end(), answer.begin(), answer.end());
    }
    std::vector<Bytes> m_chunks;
    size_t m_next = 0;
    Bytes m_line;
};

// ------------------------------------------------------------ the unit's devices

// The GPIO driver and the relay driver answer from the input's chunks,
// through the channel of the input being run (FuzzKit.h).
RecordingSer* g_devices = nullptr;

Bytes Tagged(const char* tag, const void* p, size_t n) {
    Bytes b(tag, tag + strlen(tag));
    const uint8_t* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return b;
}

int DevOpen(const char*, int, void*) {
    return NullFd();
}
ssize_t DevRead(int, void* buf, size_t n, void*) {
    Bytes chunk;
    if (!buf || !g_devices || !g_devices->Next(&chunk)) {
        errno = EIO;
        return -1;
    }
    const size_t got = std::min(n, chunk.size());
    Bytes request = Tagged("read ", buf, n);
    if (got) memcpy(buf, chunk.data(), got);
    g_devices->Device(std::move(request),
                      Bytes(chunk.begin(), chunk.begin() + static_cast<long>(got)), chunk);
    return static_cast<ssize_t>(got);
}
int DevClose(int, void*) {
    return 0;
}
int DevIoctl(int, unsigned long request, long arg, void*) {
    uint8_t frame[8];
    for (int i = 0; i < 4; ++i) {
        frame[i] = static_cast<uint8_t>(static_cast<uint32_t>(request) >> (8 * i));
        frame[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(arg) >> (8 * i));
    }
    Bytes chunk;
    if (!g_devices || !g_devices->Next(&chunk)) {
        errno = EIO;
        return -1;
    }
    const Bytes result(chunk.begin(),
                       chunk.begin() + static_cast<long>(std::min<size_t>(4, chunk.size())));
    g_devices->Device(Tagged("ioctl ", frame, sizeof frame), result, chunk);
    if (result.size() < 4) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(static_cast<int32_t>(result[0] | result[1] << 8 | result[2] << 16 |
                                                 static_cast<uint32_t>(result[3]) << 24));
}
const qxsm::DeviceCalls kDeviceCalls = {DevOpen, DevRead, DevClose, DevIoctl, nullptr};

// ------------------------------------------------------------ module targets

// Control codes (-1 ends a list).
const int kNoFuncs[] = {-1};
const int kLeakFuncs[] = {(6 << 16) + 16, (6 << 16) + 8, (3 << 16) + 16, -1};
const int kElecFuncs[] = {128, -1};
const int kUpsFuncs[] = {1, 8000, 8001, 8002, 8003, -1};
const int kOneFunc[] = {1, 2, -1};
const int kGsmFuncs[] = {31, 32, 33, 3, 34, 35, 0, 1, 2, 30, -1};
const int kAlarmUnitFuncs[] = {31, 51, 32, 52, 33, 34, 35, 53, 20, 10, 11, 30, 50, 36, -1};
const int kSmt120Funcs[] = {31, 51, 32, 52, 33, 34, 35, 53, 30, 36, 40, 50, 20, 10, 11, 59, 90, -1};
const int kDwinFuncs[] = {1, 2, 3, -1};
const int kCardFuncs[] = {0x1081, 0x109D, 0x1082, -1};
const int kAircFuncs[] = {42, 64, 65, 70, -1};
const int kFd220Funcs[] = {5, -1};
const int kPd2206Funcs[] = {0x080040, 0x080041, -1};
const int kRelayFuncs[] = {11, 10, -1};

// Names the modules answer (and a few they do not).
const char* const kVarNames[] = {
    ".Tem",  ".Hum",     ".SF6",    ".O2",    ".O3",   ".PV",    ".Locate",
    ".Vin",  ".Fin",     ".Vout",   ".Aout",  ".Fout", ".Pout",  ".B7",
    ".B0",   ".status",  ".Vbatt",  ".Pbatt", ".Ved",  ".VAed",  ".company",
    ".mode", ".version", ".Vfault", ".Ady",   ".Adl",  ".ygzdn", ".zglys",
    ".pl",   ".sd1",     ".sd6",    ".HH",    "",      ".",      ".NoSuchName",
};

struct Env {
    CheckedDb live, second;
};

Env& EnvOf(int type) {
    static std::map<int, std::unique_ptr<Env>> envs;
    std::unique_ptr<Env>& e = envs[type];
    if (!e) {
        e.reset(new Env);
        // Fewer allocations: SQLite's own small-block store, larger.
        sqlite3_db_config(e->live.Handle(), SQLITE_DBCONFIG_LOOKASIDE, nullptr, 512, 4000);
        sqlite3_db_config(e->second.Handle(), SQLITE_DBCONFIG_LOOKASIDE, nullptr, 512, 4000);
        std::unique_ptr<CSMBase> m(SMCreateModule(type));
        if (!m) {
            fprintf(stderr, "fuzz: no module for type 0x%04x\n", type);
            abort();
        }
        tagSMItem item = bench::MakeItem(7, type, 3);
        ISMBase* sm = m.get();
        sm->SetDb(&e->live, 0);
        sm->SetDb(&e->second, 1);
        sm->RegDb(&e->live, 0);
        e->live.AddDetail(7, type);
        sm->DoItem(&item, 0);
        if (sm->ChkDb(&item) != 1 || !e->live.problem.empty()) {
            fprintf(stderr, "fuzz: set-up of 0x%04x failed: %s\n", type, e->live.problem.c_str());
            abort();
        }
        // Users edit the point notes that briefs quote: every other one holds
        // an apostrophe, a format, a backslash, bytes that are no GBK and is
        // longer than any brief.
        e->live.Own(
            "update tbSMDef set Note='it''s 100%s %n \\ '||cast(x'ff81' as text)||"
            "replace(hex(zeroblob(150)),'00','ab') where Fld % 2 = 1");
    }
    return *e;
}

// The input, field by field; reads zeros past its end.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
    int U8() { return m_at < m_n ? m_d[m_at++] : (m_at++, 0); }
    int S16() { return static_cast<int16_t>(U8() | U8() << 8); }
    int32_t I32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    bool Chunk(Bytes* out) {
        if (m_at + 2 > m_n) return false;
        size_t len = static_cast<size_t>(U8() | U8() << 8);
        if (len > 2048) len = 2048;
        len = std::min(len, m_n - m_at);
        out->assign(m_d + m_at, m_d + m_at + len);
        m_at += len;
        return true;
    }

private:
    const uint8_t* m_d;
    size_t m_n;
    size_t m_at = 0;
};

std::string Fail(const char* what, const std::string& detail = "") {
    return std::string(what) + (detail.empty() ? "" : ": " + detail);
}

std::string HexOf(const Bytes& b) {
    return bench::HexOf(b.data(), std::min<size_t>(b.size(), 64)) + (b.size() > 64 ? " ..." : "");
}

// A call, what it gave and its exchanges, for a message.
std::string Describe(const Call& call, int got) {
    std::string s = " (option " + std::to_string(call.option);
    if (call.doFunc) s += ", code " + std::to_string(call.func);
    s += ", gave " + std::to_string(got) + ")";
    for (size_t i = 0; i < call.exchanges.size(); ++i)
        s += "\n  sent " + HexOf(call.exchanges[i].request) + "\n  line " + HexOf(call.lines[i]);
    return s;
}

// The call's exchanges, and why its replies break the rule when it
// succeeded.  With QXSM_FUZZ_TRACE set every call goes to standard error
// (what a replayed input does).
std::string Judge(const Target& t, Call& call, RecordingSer& ser, const char* op, int got) {
    static const bool trace = getenv("QXSM_FUZZ_TRACE") != nullptr;
    call.exchanges = ser.Take(&call.lines);
    const bool success = call.doFunc ? got > 0 : got == 1;
    const char* why = success && t.refuses ? t.refuses(call) : nullptr;
    if (trace) fprintf(stderr, "%s%s\n", op, Describe(call, got).c_str());
    if (!why) return "";
    return std::string(op) + " reported success on " + why + Describe(call, got);
}

// The unit's devices answer from `ser` while alive.
class DevicesFrom {
public:
    explicit DevicesFrom(RecordingSer* ser) {
        g_devices = ser;
        qxsm::SetDeviceCalls(&kDeviceCalls);
    }
    ~DevicesFrom() {
        qxsm::SetDeviceCalls(nullptr);
        g_devices = nullptr;
    }
    DevicesFrom(const DevicesFrom&) = delete;
    DevicesFrom& operator=(const DevicesFrom&) = delete;
};

std::string RunModule(const Target& t, const uint8_t* data, size_t size) {
    Env& env = EnvOf(t.type);
    Input in = Input::Decode(Bytes(data, data + size));
    const int option = in.option % (t.options + 1);
    const int flags = in.flags;
    const int param = in.param, param2 = in.param2, wait = in.wait, addr = in.addr;
    int alarms[4] = {in.alarms, 0, 0, 0};
    const int funcSel = in.func;
    int32_t funcArg = in.funcArg;

    // A text control request's text is the last chunk, no answer.
    std::vector<Bytes> chunks = in.chunks;
    const bool control = (flags & 8) != 0;
    Bytes text;
    if (t.textArg && control && !chunks.empty()) {
        text = chunks.back();
        chunks.pop_back();
    }
    const Bytes lastChunk = in.chunks.empty() ? Bytes() : in.chunks.back();
    RecordingSer ser(std::move(chunks));
    DevicesFrom devices(&ser);
    Bytes b;
    if ((flags & 0x20) && ser.Next(&b)) ser.Before(b);
    tagSMItem item = bench::MakeItem(7, t.type, addr, option, &ser);
    item.nParam = param;
    item.nParam2 = param2;
    if ((flags & 0x40) && ser.Next(&b) && !b.empty())
        memcpy(item.szName, b.data(), std::min(b.size(), sizeof item.szName - 1));

    env.live.Own("begin");
    env.second.Own("begin");
    std::string failure;
    {
        std::unique_ptr<CSMBase> owner(SMCreateModule(t.type));
        ISMBase* m = owner.get();
        m->SetDb(&env.live, 0);
        m->SetDb(&env.second, 1);
        m->DoItem(&item, 0);  // its rows are there (ChkDb at set-up: it reads nothing of the input)
        const int polls = (flags & 0x80) ? 2 : 1;
        for (int poll = 0; poll < polls && failure.empty(); ++poll) {
            if (poll > 0 && (flags & 0x20) && ser.Next(&b)) ser.Before(b);
            Call call;
            call.option = option;
            call.param = param;
            std::vector<Bytes> before;
            ser.Take(&before);  // what came before belongs to no call
            const int got = m->DataGet(&ser, item.nAddr, wait);
            ++RunCounts().polls;
            if (got == 1) ++RunCounts().polled;
            if (got != 0 && got != 1) failure = Fail("DataGet gave", std::to_string(got));
            const std::string why = Judge(t, call, ser, "DataGet", got);
            if (failure.empty()) failure = why;
            const int points = m->DataSize();
            for (int p = 0; p <= points + 1; ++p) (void)m->DataVal(p);
            (void)m->Data();
            int snap = funcArg;
            const bool stored = (flags & 2) ? false : got == 1;
            const int r = m->DataUpd(flags & 0x11, stored ? alarms : nullptr, &snap, -1,
                                     (flags & 4) ? nullptr : &env.second);
            if (r != 1 && failure.empty())
                failure = Fail("DataUpd did not store on a healthy database");
        }
        if (control && failure.empty()) {
            int n = 0;
            while (t.funcs[n] >= 0) ++n;
            const int func = funcSel < n ? t.funcs[funcSel] : funcArg;
            // The text in a buffer with room for what a module writes back
            // into it (unread messages).
            const int len = t.textArg ? static_cast<int>(text.size()) : 4;
            text.resize(std::max<size_t>(text.size() + 1, 2048), 0);
            const bool null = t.textArg && funcArg == -1;
            void* arg = null        ? nullptr
                        : t.textArg ? static_cast<void*>(text.data())
                                    : static_cast<void*>(&funcArg);
            Call call;
            call.option = option;
            call.param = param;
            call.doFunc = true;
            call.func = func;
            call.len = len;
            call.nullArg = null;
            if (arg) {
                const uint8_t* p = static_cast<const uint8_t*>(arg);
                call.arg.assign(p, p + (t.textArg ? 64 : 4));
            }
            std::vector<Bytes> before;
            ser.Take(&before);
            call.result = m->DoFunc(&ser, item.nAddr, func, arg, len);
            failure = Judge(t, call, ser, "DoFunc", call.result);
            (void)m->DoFunc(func, arg, len);  // the short form, through the record's channel
        }
        char buf[256];
        for (const char* name : kVarNames) {
            snprintf(buf, sizeof buf, "%s", name);
            const int n = m->VarEval(buf);
            if (n >= 0 && static_cast<size_t>(n) != strlen(buf) && failure.empty())
                failure = Fail("VarEval's length is not its text's", name);
        }
        if (!lastChunk.empty()) {  // the last chunk as a variable name of the host's
            memset(buf, 0, sizeof buf);
            memcpy(buf, lastChunk.data(), std::min(lastChunk.size(), sizeof buf - 64));
            (void)m->VarEval(buf);
        }
    }
    if (failure.empty() && !env.live.problem.empty()) failure = env.live.problem;
    if (failure.empty() && !env.second.problem.empty()) failure = env.second.problem;
    env.live.problem.clear();
    env.second.problem.clear();
    env.live.Own("rollback");
    env.second.Own("rollback");
    return failure;
}

// One row per fuzz target.  A module joins with a row here (the test suite
// fails for a registered module without one); its input layout is the one
// of FuzzKit.h, its rule the refusals of its protocol.
// clang-format off
const Target kTargets[] = {
    // name           type    options funcs        text   refuses          parse
    {"envir",         0x0501, 5,  kNoFuncs,   false, EnvirRefuses,    nullptr},
    {"sf6",           0x0506, 3,  kNoFuncs,   false, Sf6Refuses,      nullptr},
    {"o3",            0x050B, 2,  kNoFuncs,   false, O3Refuses,       nullptr},
    {"leakpv",        0x0602, 3,  kNoFuncs,   false, LeakPvRefuses,   nullptr},
    {"leak",          0x0601, 4,  kLeakFuncs, false, LeakRefuses,     nullptr},
    {"elec",          0x0101, 37, kElecFuncs, false, ElecRefuses,     nullptr},
    {"onoff",         0x0201, 1,  kOneFunc,   false, OnOffRefuses,    nullptr},
    {"ups",           0x0301, 7,  kUpsFuncs,  false, UpsRefuses,      nullptr},
    {"ups_smart",     0x0303, 1,  kOneFunc,   false, UpsSmartRefuses, nullptr},
    {"ups_east",      0x0306, 1,  kUpsFuncs,  false, UpsEastRefuses,  nullptr},
    {"ups_iii",       0x0309, 1,  kOneFunc,   false, UpsIIIRefuses,   nullptr},
    {"camera",        0x0C01, 2,  kOneFunc,   false, CameraRefuses,   nullptr},
    {"card",          0x0D02, 1,  kCardFuncs, true,  CardRefuses,     nullptr},
    // The notification modules: a poll asks the modem nothing (the SMT-120
    // reads its signal); their dialogues are in DoFunc, with the host's
    // texts and numbers.
    {"alarm_unit",    0x0A00, 1,  kAlarmUnitFuncs, true, AlarmUnitRefuses, nullptr},
    {"gsm",           0x0A01, 4,  kGsmFuncs,  true,  GsmRefuses,      nullptr},
    {"smt120",        0x0A08, 1,  kSmt120Funcs, true, Smt120Refuses,  nullptr},
    {"cdma",          0x0A09, 1,  kGsmFuncs,  true,  CdmaRefuses,     nullptr},
    {"dwin",          0x0B01, 2,  kDwinFuncs, true,  DwinRefuses,     nullptr},
    {"aircon",        0x0701, 2,  kAircFuncs, false, AircRefuses,     nullptr},
    {"aircon_ktc",    0x0704, 1,  kNoFuncs,   false, AircKtcRefuses,  nullptr},
    {"transformer",   0x0103, 1,  kNoFuncs,   false, TransfRefuses,   nullptr},
    {"transformer_bwdk", 0x050C, 8, kNoFuncs, false, BwdkRefuses,     nullptr},
    {"dio",           0x0901, 2,  kNoFuncs,   false, DioRefuses,      nullptr},
    {"fd220",         0x0902, 2,  kFd220Funcs, false, Fd220Refuses,   nullptr},
    {"pd2206",        0x0903, 1,  kPd2206Funcs, false, Pd2206Refuses, nullptr},
    {"almdo",         0x0A02, 1,  kRelayFuncs, false, AlmDoRefuses,   nullptr},
    // Standalone parsers (FuzzParsers.cpp); the card controller's frames
    // are its module's (ChkPack).
    {"ascii2rtu",     0, 0, kNoFuncs, false, nullptr, ParseAscii2Rtu},
    {"ydchk",         0, 0, kNoFuncs, false, nullptr, ParseYdChk},
    {"hexval",        0, 0, kNoFuncs, false, nullptr, ParseHexVal},
    {"asciistr2hex",  0, 0, kNoFuncs, false, nullptr, ParseAsciiStr2HexStr},
    {"buffromstr",    0, 0, kNoFuncs, false, nullptr, ParseBufFromStr},
    {"gbk",           0, 0, kNoFuncs, false, nullptr, ParseCharsets},
    {"unitfile",      0, 0, kNoFuncs, false, nullptr, ParseUnitFile},
    {"simini",        0, 0, kNoFuncs, false, nullptr, ParseSimIni},
    {"simimage",      0, 0, kNoFuncs, false, nullptr, ParseSimImage},
    {"simtranscript", 0, 0, kNoFuncs, false, nullptr, ParseSimTranscript},
    {"gsmdecode",     0, 0, kNoFuncs, false, nullptr, ParseGsmDecode},
    {"gsmencode",     0, 0, kNoFuncs, false, nullptr, ParseGsmEncode},
    {"rmtpacket",     0, 0, kNoFuncs, false, nullptr, ParseRmtPacket},
};
// clang-format on

}  // namespace

Counts& RunCounts() {
    static Counts c;
    return c;
}

const Target* Targets(int* count) {
    if (count) *count = static_cast<int>(sizeof kTargets / sizeof kTargets[0]);
    return kTargets;
}

const Target* FindTarget(const std::string& name) {
    for (const Target& t : kTargets)
        if (name == t.name) return &t;
    return nullptr;
}

const Target* TargetOfType(int ownType) {
    for (const Target& t : kTargets) {
        if (!t.type) continue;
        const SMRegistryRow* row = SMFindRegistryRow(t.type);
        if (row && row->own == ownType) return &t;
    }
    return nullptr;
}

// The scratch folder that stands for the unit's flash, made on first use and
// removed with everything in it when the program ends (every test process
// that replays an input makes one).
const char* FlashDir() {
    static const bench::TempDir flash;
    static const bool made = [] {
        // The folders a host makes: the log's and the pictures'.
        for (const char* sub : {"/tmp", "/www", "/www/wwwpub", "/www/wwwpub/images"})
            mkdir((flash.path() + sub).c_str(), 0755);
        return true;
    }();
    (void)made;
    return flash.path().c_str();
}

std::string Run(const Target& t, const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        qxsm::SetSleepHook([](unsigned, void*) {}, nullptr);
        qxsm::SetSleepUsHook([](uint64_t, void*) {}, nullptr);
        qxsm::SetConsoleHook([](const char*, void*) {}, nullptr);
        qxsm::SetFlashRoot(FlashDir());
    }
    return t.parse ? t.parse(data, size) : RunModule(t, data, size);
}

Input Input::Decode(const Bytes& b) {
    Reader in(b.data(), b.size());
    Input i;
    i.option = in.U8();
    i.flags = in.U8();
    i.param = in.S16();
    i.param2 = in.S16();
    i.wait = in.U8();
    i.alarms = in.U8();
    i.func = in.U8();
    i.funcArg = in.I32();
    i.addr = in.U8();
    for (Bytes c; in.Chunk(&c);) i.chunks.push_back(c);
    return i;
}

Bytes Input::Encode() const {
    Bytes b{static_cast<uint8_t>(option), static_cast<uint8_t>(flags)};
    auto put16 = [&b](int v) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    put16(param);
    put16(param2);
    b.push_back(static_cast<uint8_t>(wait));
    b.push_back(static_cast<uint8_t>(alarms));
    b.push_back(static_cast<uint8_t>(func));
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>((static_cast<uint32_t>(funcArg) >> (8 * i)) & 0xFF));
    b.push_back(static_cast<uint8_t>(addr));
    for (const Bytes& c : chunks) {
        put16(static_cast<int>(c.size()));
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

}  // namespace qxfuzz
