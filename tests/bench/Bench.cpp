#include "bench/Bench.h"

#include <iconv.h>
#include <sqlite3.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Seams.h"
#include "hostkit/HostSchema.h"
#include "proto/BufHelper.h"

namespace bench {

Bytes Hex(const std::string& text) {
    Bytes out;
    int nib = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else {
            // A separator also drops a half-read byte: "1 03" gives the single byte 03, and a lone
            // digit at the end is lost too.
            nib = -1;
            continue;
        }
        if (nib < 0) {
            nib = v;
        } else {
            out.push_back(static_cast<uint8_t>(nib * 16 + v));
            nib = -1;
        }
    }
    return out;
}

std::string HexOf(const void* p, size_t n) {
    std::string s;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    char tmp[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(tmp, sizeof tmp, i ? " %02X" : "%02X", b[i]);
        s += tmp;
    }
    return s;
}

std::string HexOf(const Bytes& b) {
    return HexOf(b.data(), b.size());
}

// The length passed to crc16 is cut to 8 bits, so the CRC covers the whole frame only up to 255
// bytes. It is taken before the two CRC bytes are appended.
Bytes WithCrc(Bytes b) {
    unsigned short crc = CBufHelper::crc16(b.data(), static_cast<unsigned char>(b.size()));
    b.push_back(static_cast<uint8_t>(crc & 0xFF));
    b.push_back(static_cast<uint8_t>(crc >> 8));
    return b;
}

Bytes Frame(std::initializer_list<int> bytes) {
    Bytes f;
    for (int b : bytes) f.push_back(static_cast<uint8_t>(b));
    return WithCrc(f);
}

// Registers and counts go high byte first: start 300 (0x012C) becomes 01 2C. Frame keeps the low 8
// bits of each value.
Bytes ReadRequest(int unit, int fn, int start, int count) {
    return Frame({unit, fn, start >> 8, start & 0xFF, count >> 8, count & 0xFF});
}

// One draw in six is silence, one is noise and four are frames. Each value comes from the caller's
// generator, so adding or reordering draws changes what a fixed seed produces.
Bytes RandomReply(std::mt19937& rng, int addr) {
    std::uniform_int_distribution<int> byte(0, 255), len(0, 40), shape(0, 5);
    Bytes b;
    switch (shape(rng)) {
        case 0: break;  // silence
        case 1:         // noise
            for (int i = len(rng); i > 0; --i) b.push_back(static_cast<uint8_t>(byte(rng)));
            break;
        default: {  // a frame of this unit with a valid CRC and random contents
            b.push_back(static_cast<uint8_t>(addr));
            b.push_back(static_cast<uint8_t>(shape(rng) < 3 ? 3 : byte(rng)));
            b.push_back(static_cast<uint8_t>(byte(rng)));  // byte count, often a lie
            for (int i = len(rng) % 12; i > 0; --i) b.push_back(static_cast<uint8_t>(byte(rng)));
            b = WithCrc(b);
            // One frame in six loses its last CRC byte.
            if (shape(rng) == 0 && !b.empty()) b.pop_back();  // cut
            break;
        }
    }
    return b;
}

// Register 0x1234 from unit 1, function 3, gives 01 03 02 12 34 and the CRC. The byte count is a
// single byte, so 128 registers would wrap it to 0.
Bytes ModbusReply(int unit, int func, const std::vector<uint16_t>& regs) {
    Bytes b{static_cast<uint8_t>(unit), static_cast<uint8_t>(func),
            static_cast<uint8_t>(regs.size() * 2)};
    for (uint16_t r : regs) {
        b.push_back(static_cast<uint8_t>(r >> 8));
        b.push_back(static_cast<uint8_t>(r & 0xFF));
    }
    return WithCrc(b);
}

// ---------------------------------------------------------------- ScriptedSer

ScriptedSer& ScriptedSer::Reply(const Bytes& b) {
    m_script.push_back(b);
    return *this;
}

int ScriptedSer::Open(int) {
    ++opens;
    open = true;
    Note("open");
    return 1;
}

int ScriptedSer::Close() {
    ++closes;
    open = false;
    Note("close");
    return 1;
}

int ScriptedSer::SetTimeouts(int a, int b) {
    timeouts.emplace_back(a, b);
    return 1;
}

// Only input already delivered is dropped; replies still in the script wait for their writes.
int ScriptedSer::Purge() {
    ++purges;
    m_pending.clear();
    Note("purge");
    return 1;
}

int ScriptedSer::Read(char* buf, int len, int wait) {
    ++reads;
    readWaits.push_back(wait);
    readCaps.push_back(len);
    if (!buf || len <= 0) return 0;
    size_t n = std::min(m_pending.size(), static_cast<size_t>(len));
    if (n) memcpy(buf, m_pending.data(), n);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
    Note("read " + std::to_string(n));
    return static_cast<int>(n);
}

int ScriptedSer::Write(const void* buf, int len) {
    return Put(buf, len, false);
}

int ScriptedSer::WriteText(const char* text) {
    return text ? Put(text, static_cast<int>(strlen(text)), true) : 0;
}

int ScriptedSer::Put(const void* buf, int len, bool text) {
    if (!buf || len < 0) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    writes.emplace_back(p, p + len);
    Note((text ? "text " : "write ") + HexOf(p, static_cast<size_t>(len)));
    int reported = kAsAsked;
    if (!counts.empty()) {
        reported = counts.front();
        counts.pop_front();
    }
    if (failWrites > 0) {
        --failWrites;
        return -1;
    }
    if (!m_script.empty()) {
        const Bytes& r = m_script.front();
        m_pending.insert(m_pending.end(), r.begin(), r.end());
        m_script.pop_front();
    }
    if (reported != kAsAsked) return reported;  // the bytes went out; the channel says otherwise
    if (shortWrites > 0) {
        --shortWrites;
        return len > 0 ? len - 1 : 0;
    }
    return len;
}

// ---------------------------------------------------------------- seams

QuietConsole::QuietConsole() {
    qxsm::SetConsoleHook([](const char*, void*) {}, nullptr);
}
QuietConsole::~QuietConsole() {
    qxsm::SetConsoleHook(nullptr, nullptr);
}

WaitRecorder::WaitRecorder(EventLog* log) : m_log(log) {
    // The hook keeps this object's address as its context, so the recorder must stay where it was
    // built.
    qxsm::SetSleepHook(&Hook, this);
}
WaitRecorder::~WaitRecorder() {
    qxsm::SetSleepHook(nullptr, nullptr);
}

void WaitRecorder::Hook(unsigned ms, void* ctx) {
    auto* self = static_cast<WaitRecorder*>(ctx);
    self->waits.push_back(ms);
    if (self->m_log) self->m_log->push_back("sleep " + std::to_string(ms));
}

unsigned WaitRecorder::Total() const {
    unsigned t = 0;
    for (unsigned w : waits) t += w;
    return t;
}

// Converts calendar values to struct tm: year 2024, month 3 become 124 and 2. Weekday, day of the
// year and the daylight flag stay 0; they are not derived from the date.
FixedClock::FixedClock(int year, int mon, int day, int hour, int min, int sec) {
    memset(&when, 0, sizeof when);
    when.tm_year = year - 1900;
    when.tm_mon = mon - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = min;
    when.tm_sec = sec;
    qxsm::SetTimeHook(&Hook, this);
}

FixedClock::~FixedClock() {
    qxsm::SetTimeHook(nullptr, nullptr);
}

void FixedClock::Hook(struct tm* out, void* ctx) {
    *out = static_cast<FixedClock*>(ctx)->when;
}

// ---------------------------------------------------------------- database

TestDb::TestDb(const char* path) {
    if (!Open(path)) {
        fprintf(stderr, "TestDb: %s\n", GetLastError());
        abort();
    }
    if (CreateHostTables(this) != 0) {
        fprintf(stderr, "TestDb: host tables: %s\n", GetLastError());
        abort();
    }
}

TracedDb::TracedDb() {
    // Registered after the TestDb constructor has run, so the creation of the host tables is not
    // recorded.
    sqlite3_trace_v2(Handle(), SQLITE_TRACE_STMT, &TracedDb::Hook, this);
}

int TracedDb::Hook(unsigned, void* ctx, void* stmt, void* x) {
    // The statement as the module wrote it: a kept statement runs its
    // shape with the values bound, which SQLite writes back in.
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    // The expansion can be null, for instance when memory runs out; the unexpanded text in x then
    // serves. The string is a copy, so the expansion can be freed right after.
    const std::string sql = expanded ? expanded : x ? static_cast<const char*>(x) : "";
    sqlite3_free(expanded);
    if (sql.empty() || strncasecmp(sql.c_str(), "select", 6) == 0) return 0;
    static_cast<TracedDb*>(ctx)->written.push_back(sql);
    return 0;
}

// A query that fails to open gives an empty result, the same as one without rows.
std::vector<std::vector<std::string>> TestDb::Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    int h = OpenQuery(sql.c_str(), -1);
    if (h < 0) return rows;
    int cols = GetColCount(h);
    while (IsEof(h) != 1) {
        std::vector<std::string> row;
        for (int c = 0; c < cols; ++c) row.push_back(GetTextAt(h, c));
        rows.push_back(row);
        MoveNext(h);
    }
    CloseQuery(h);
    return rows;
}

void TestDb::AddDetail(int sid, int type, int fld, int sidd) {
    char sql[200];
    snprintf(sql, sizeof sql,
             "insert into tbSubSysDetail(SID,Type,Fld,SIDD,State) values(%d,%d,%d,%d,-1)", sid,
             type, fld, sidd);
    Exec(sql);
}

std::string Utf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
    // A GBK character takes one or two bytes and at most three in UTF-8, so three per input byte
    // is enough.
    std::string out(gbk.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(gbk.data());
    size_t inLeft = gbk.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    // iconv stops at a bad or cut-off sequence with the pointers moved up to it; the body replaces
    // one byte and the loop resumes behind it.
    while (inLeft && iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) {
        if (!outLeft) break;
        *o++ = '?';  // an invalid byte shows as '?'
        --outLeft;
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

tagSMItem MakeItem(int sid, int type, int addr, int option, ISerBase* ser) {
    tagSMItem it;
    memset(&it, 0, sizeof it);
    it.nSID = sid;
    it.nType = type;
    it.nAddr = addr;
    it.nOption = option;
    it.pSer = ser;
    snprintf(it.szName, sizeof it.szName, "dev%d", sid);
    return it;
}

// ---------------------------------------------------------------- files

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qxsm-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp needs a writable, NUL-terminated template and puts the real name into it.
    buf.push_back(0);
    if (!mkdtemp(buf.data())) abort();
    m_path = buf.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

const std::string& ProcessTemp() {
    static const TempDir dir;
    return dir.path();
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool FileExists(const std::string& path, Links links) {
    struct stat st;
    return (links == Links::Follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0;
}

std::string LinkTarget(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    // readlink adds no NUL, so the length must come from its result.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

double MsSince(SteadyClock::time_point t) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

// ---------------------------------------------------------------- pty

Pty::Pty() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0) {
        m_error = std::string("posix_openpt: ") + strerror(errno);
        return;
    }
    char name[128];
    // The steps run in this order and stop at the first failure, whose name is kept for the
    // message.
    const char* step = grantpt(m_master) != 0                        ? "grantpt"
                       : unlockpt(m_master) != 0                     ? "unlockpt"
                       : ptsname_r(m_master, name, sizeof name) != 0 ? "ptsname_r"
                                                                     : nullptr;
    if (step) {
        // The message is built before Close(), which could change errno.
        m_error = std::string(step) + ": " + strerror(errno);
        Close();
        return;
    }
    m_slave = name;
}

void Pty::Close() {
    if (m_master >= 0) close(m_master);
    // Resetting to -1 makes a second call harmless, such as the destructor's after an explicit
    // Close().
    m_master = -1;
}

// ---------------------------------------------------------------- tools

#ifndef QXSM_EMULATOR
#define QXSM_EMULATOR ""
#endif

std::string Emulator() {
    return QXSM_EMULATOR;
}

ToolCommand::ToolCommand(const std::string& exe, const std::vector<std::string>& args) {
    std::istringstream emu(Emulator());
    for (std::string w; emu >> w;) m_words.push_back(w);
    m_words.push_back(exe);
    m_words.insert(m_words.end(), args.begin(), args.end());
    // Pointers are taken only once all words are in place, since a growing vector would move the
    // strings. They point into this object's own words, so a copied list would refer to the
    // original.
    for (std::string& w : m_words) m_argv.push_back(&w[0]);
    m_argv.push_back(nullptr);
}

std::string ToolCommand::ShellLine() const {
    std::string line;
    for (const std::string& w : m_words) {
        if (!line.empty()) line += ' ';
        line += '\'';
        for (char ch : w) {
            // A quote closes the quoted part, adds an escaped quote and reopens it: it's becomes
            // 'it'\''s'.
            if (ch == '\'')
                line += "'\\''";
            else
                line += ch;
        }
        line += '\'';
    }
    return line;
}

void ToolCommand::Exec() const {
    execvp(m_argv[0], m_argv.data());
    // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
}

std::string RunShell(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = st;
    return out;
}

std::thread AnswerOneFrame(int fd, size_t want, Bytes* got, Bytes answer) {
    return std::thread([fd, want, got, answer] {
        got->assign(want, 0);
        size_t n = 0;
        while (n < want) {
            const ssize_t r = read(fd, got->data() + n, want - n);
            if (r <= 0) {
                got->resize(n);
                return;
            }
            n += static_cast<size_t>(r);
        }
        if (!answer.empty()) (void)!write(fd, answer.data(), answer.size());
    });
}

}  // namespace bench
