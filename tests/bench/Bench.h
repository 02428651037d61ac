// Test bench shared by every module test: a scripted serial channel, a wait
// recorder on the library's sleep seam, a fixed clock, real SQLite databases
// with the host tables, and small helpers for hex frames and GBK rows.
#ifndef QXSM_TESTS_BENCH_H
#define QXSM_TESTS_BENCH_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ISMBase.h"
#include "ISerBase.h"
#include "hostkit/SqliteDb.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

// "01 03 00 00" or "01030000" -> bytes.  Anything but hex digits is a separator.
Bytes Hex(const std::string& text);
// bytes -> "01 03 00 00"
std::string HexOf(const Bytes& b);
std::string HexOf(const void* p, size_t n);
// Appends the Modbus CRC (low byte first).
Bytes WithCrc(Bytes b);
// The bytes of a text: B("Q1\r").
inline Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
// A frame of the given bytes with its Modbus CRC.
Bytes Frame(std::initializer_list<int> bytes);
// A read request: unit, function (3 or 4), first register, count, CRC.
Bytes ReadRequest(int unit, int fn, int start, int count);
// A reply a noisy line might bring unit `addr`: silence, noise, or a frame
// of that unit with a valid CRC, random contents and often a lying byte
// count, sometimes cut short.
Bytes RandomReply(std::mt19937& rng, int addr);
// A read reply: unit, function, byte count, the registers, CRC.
Bytes ModbusReply(int unit, int func, const std::vector<uint16_t>& regs);

// One line per event, in order: "purge", "write 01 03 ..." (Write),
// "text 51 31 0D" (WriteText), "read 9" (the bytes handed out), "sleep 100"
// (from the wait recorder when it shares the log).
using EventLog = std::vector<std::string>;

// A serial channel that serves scripted replies exchange by exchange: every
// Write or WriteText moves the next scripted reply into the pending input;
// Read hands out pending input (at most len bytes per call); Purge discards
// it.
class ScriptedSer : public ISerBase {
public:
    explicit ScriptedSer(EventLog* log = nullptr) : m_log(log) {}

    // Script: the reply to the next write not yet scripted.
    ScriptedSer& Reply(const Bytes& b);
    ScriptedSer& Reply(const std::string& hex) { return Reply(Hex(hex)); }
    // The next write gets no answer.
    ScriptedSer& Silence() { return Reply(Bytes()); }
    // Bytes already waiting on the line (stale input, unsolicited text).
    void Pending(const Bytes& b) { m_pending.insert(m_pending.end(), b.begin(), b.end()); }

    // Faults.
    bool open = true;     // IsOpen
    int shortWrites = 0;  // the next N writes report one byte less than asked
    int failWrites = 0;   // the next N writes report -1
    // What the next writes report, one entry each (kAsAsked: their length);
    // taken before shortWrites and failWrites.
    enum { kAsAsked = -1000 };
    std::deque<int> counts;

    // Record.
    std::vector<Bytes> writes;
    int purges = 0;
    int reads = 0;
    std::vector<int> readWaits;  // the wait argument of every Read
    std::vector<int> readCaps;   // the capacity (len) of every Read
    std::vector<std::pair<int, int>> timeouts;
    int opens = 0, closes = 0;
    size_t Unanswered() const { return m_script.size(); }
    const Bytes& LastWrite() const { return writes.back(); }

    int SetSerDef(const char*) override { return 1; }
    int GetChannelType() override { return 99; }
    const char* GetSerDef() override { return "scripted"; }
    int Open(int) override;
    int Close() override;
    int IsOpen() override { return open ? 1 : 0; }
    int GetHandle() override { return -1; }
    int SetBaudRate(int) override { return 1; }
    int GetBaudRate() override { return 9600; }
    int Drain() override { return 1; }
    int SetTimeouts(int a, int b) override;
    int Purge() override;
    int Read(char* buf, int len, int wait) override;
    int Write(const void* buf, int len) override;
    int WriteText(const char* text) override;

private:
    void Note(const std::string& s) {
        if (m_log) m_log->push_back(s);
    }
    int Put(const void* buf, int len, bool text);
    EventLog* m_log;
    std::deque<Bytes> m_script;
    Bytes m_pending;
};

// Records every wait the library asks for instead of sleeping (while alive).
class WaitRecorder {
public:
    explicit WaitRecorder(EventLog* log = nullptr);
    ~WaitRecorder();
    std::vector<unsigned> waits;
    unsigned Total() const;

private:
    static void Hook(unsigned ms, void* ctx);
    EventLog* m_log;
};

// Console lines of the modules go nowhere (while alive).
class QuietConsole {
public:
    QuietConsole();
    ~QuietConsole();
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;
};

// Pins the library's local clock (while alive).
class FixedClock {
public:
    FixedClock(int year, int mon, int day, int hour, int min, int sec);
    ~FixedClock();
    struct tm when;

private:
    static void Hook(struct tm* out, void* ctx);
};

// A real SQLite database (in memory unless a path is given) with the host
// tables.
class TestDb : public CSqliteDb {
public:
    explicit TestDb(const char* path = ":memory:");
    int Int(const std::string& sql) { return QueryInt(sql.c_str()); }
    std::string Text(const std::string& sql) { return QueryText(sql.c_str()); }
    // Every row of a query, every column as text ("" for NULL).
    std::vector<std::vector<std::string>> Rows(const std::string& sql);
    // Adds the tbSubSysDetail row of a device.
    void AddDetail(int sid, int type, int fld = 0, int sidd = 0);
};

// A TestDb that records every statement but the queries (those that start
// with "select"), in the order they ran: for pinning a module's writes.
class TracedDb : public TestDb {
public:
    TracedDb();
    std::vector<std::string> written;

private:
    static int Hook(unsigned, void* ctx, void*, void* x);
};

// GBK bytes -> UTF-8, for readable assertion messages.
std::string Utf8(const std::string& gbk);

// A device record with the named fields set and everything else zero.
tagSMItem MakeItem(int sid, int type, int addr, int option = 0, ISerBase* ser = nullptr);

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// This test process's own scratch folder (made on first use, removed when
// the program ends): for fixture files of fixed names, which tests that run
// side by side in other processes must not share.
const std::string& ProcessTemp();

// Reads a whole file ("" when missing).
std::string ReadFile(const std::string& path);
// Whether something is at `path`: by default what a symbolic link there
// points to; with Links::AsThemselves the link itself (one to nothing
// exists too).
enum class Links { Follow, AsThemselves };
bool FileExists(const std::string& path, Links links = Links::Follow);
// Where the symbolic link `path` points; "" when it is no link.
std::string LinkTarget(const std::string& path);

// Milliseconds on the steady clock since `t`; WholeMsSince cuts them to
// whole ones.  For lower bounds and benchmarks, never for an upper bound
// in a test.
using SteadyClock = std::chrono::steady_clock;
double MsSince(SteadyClock::time_point t);
inline long WholeMsSince(SteadyClock::time_point t) {
    return static_cast<long>(MsSince(t));
}

// A pseudo-terminal: the master opened (read-write, not the controlling
// terminal), granted and unlocked; closed with the object.  The slave's path
// is the device a serial channel opens.
class Pty {
public:
    Pty();
    ~Pty() { Close(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    // Whether it opened; what failed when not.
    bool Ok() const { return m_master >= 0; }
    const std::string& Error() const { return m_error; }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slave; }
    // Closes the master now (the far end hangs up).
    void Close();

private:
    int m_master = -1;
    std::string m_slave;
    std::string m_error;
};

// The command that runs a program of this build (the simulator, the
// reference host): the program itself on a native build; on a cross build,
// the program under the emulator the build names (QXSM_EMULATOR: its words
// separated by spaces, empty on a native build).  Build it before fork(), so
// that the child only calls Exec().
class ToolCommand {
public:
    explicit ToolCommand(const std::string& exe, const std::vector<std::string>& args = {});
    ToolCommand(const ToolCommand&) = delete;
    ToolCommand& operator=(const ToolCommand&) = delete;

    // Every word, the emulator's first.
    const std::vector<std::string>& Words() const { return m_words; }
    // One line for a shell (popen, system), every word quoted.
    std::string ShellLine() const;
    // In a forked child: replaces the process, or exits with 127.
    [[noreturn]] void Exec() const;

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_argv;
};

// The emulator's words ("" on a native build).
std::string Emulator();

// The far end of a stream socket for one exchange, on a thread of its own
// (the caller joins it): reads `want` bytes from `fd` into *got, then writes
// `answer`; a peer that closes first ends it with what came.
std::thread AnswerOneFrame(int fd, size_t want, Bytes* got, Bytes answer);

// What a shell command writes on standard output and standard error (a
// peer such as mbpoll or a NUT driver); *status, when given, its exit
// status as pclose gives it.
std::string RunShell(const std::string& cmd, int* status = nullptr);

}  // namespace bench

#endif
