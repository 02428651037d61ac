// The measuring kit of qxsm_perf (scripts/bench.sh): clocks, medians,
// Markdown tables, the modules' cases from the protocol transcripts, a
// channel that answers like a device without a line, databases opened the
// way the reference host opens them, and a database that times its calls.
#ifndef QXSM_BENCH_PERFKIT_H
#define QXSM_BENCH_PERFKIT_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ISMBase.h"
#include "bench/Bench.h"
#include "ISerBase.h"
#include "hostkit/SqliteDb.h"

class CSMBase;
namespace qxhost {
class UnitStore;
}

namespace perf {

using Bytes = std::vector<uint8_t>;

// ---- clocks and figures

double NowUs();  // monotonic
// CPU time (user + system) of the calling thread, in microseconds.
double ThreadCpuUs();
double Median(std::vector<double> v);
// "21.5", "0.412", "1.08": a few significant digits.
std::string Num(double v, int digits = 3);

// A Markdown table, printed when complete.
class Table {
public:
    explicit Table(std::vector<std::string> head) : m_head(std::move(head)) {}
    void Row(std::vector<std::string> cells) { m_rows.push_back(std::move(cells)); }
    std::string Text() const;

private:
    std::vector<std::string> m_head;
    std::vector<std::vector<std::string>> m_rows;
};

// ---- the modules and their devices

// One landed module: the device record and the exchanges of a transcript
// case (its first answered poll).
struct Case {
    std::string name;        // "CSMEnvir 0x0500"
    std::string transcript;  // file in tests/transcripts
    std::string caseName;    // empty: the first case of the file
    bool modbus;             // Modbus RTU framing (the poll-time target)
    const char* history;     // its history table, or null
};
std::vector<Case> LandedModules();

// What a case says about the device and its exchanges.
struct CaseData {
    int type = 0, option = 0, addr = 1, sid = 1, param = 0, param2 = 0;
    std::string caseName;
    // Every request of the case and the first answer it got, in order.
    std::vector<std::pair<Bytes, Bytes>> turns;
};
// Loads the case (the first one of the file when `caseName` is empty);
// false with *err.
bool LoadCase(const std::string& file, const std::string& caseName, CaseData* out,
              std::string* err);
// A transcript of one case with every request once and its answer, for the
// simulator's transcript device.
std::string TranscriptText(const CaseData& c);

// A new reply for poll `n`: one value changed (the checksum kept right), so
// that a store writes what a unit's polls write.  Modbus read answers get a
// data byte changed and their CRC again; text answers a digit after a point;
// other frames stay as they are.
Bytes VaryReply(const Bytes& reply, int n);

// The library's module for a type code (the registry's class, newly built).
std::unique_ptr<CSMBase> NewModule(int type);
tagSMItem MakeRecord(const CaseData& c, ISerBase* ser);

// A channel without a line: every request written gets the answer the map
// has for it at once (varied for poll `poll`).  No terminal descriptor, so
// the library sleeps its waits through the seam.
class AnswerSer : public ISerBase {
public:
    explicit AnswerSer(const CaseData& c);
    int poll = 0;
    bool vary = true;

    int SetSerDef(const char*) override { return 1; }
    int GetChannelType() override { return 99; }
    const char* GetSerDef() override { return "answers"; }
    int Open(int) override { return 1; }
    int Close() override { return 1; }
    int IsOpen() override { return 1; }
    int GetHandle() override { return -1; }
    int SetBaudRate(int) override { return 1; }
    int GetBaudRate() override { return 9600; }
    int Drain() override { return 1; }
    int SetTimeouts(int, int) override { return 1; }
    int Purge() override;
    int Read(char* buf, int len, int wait) override;
    int Write(const void* buf, int len) override;
    int WriteText(const char* text) override;

private:
    std::map<Bytes, Bytes> m_answers;
    Bytes m_pending;
};

// A channel that hands every call to another one but shows no descriptor:
// the library then sleeps every wait as prescribed.
class NoTerminal : public ISerBase {
public:
    explicit NoTerminal(ISerBase* real) : m_real(real) {}
    int SetSerDef(const char* d) override { return m_real->SetSerDef(d); }
    int GetChannelType() override { return m_real->GetChannelType(); }
    const char* GetSerDef() override { return m_real->GetSerDef(); }
    int Open(int m) override { return m_real->Open(m); }
    int Close() override { return m_real->Close(); }
    int IsOpen() override { return m_real->IsOpen(); }
    int GetHandle() override { return -1; }
    int SetBaudRate(int b) override { return m_real->SetBaudRate(b); }
    int GetBaudRate() override { return m_real->GetBaudRate(); }
    int Drain() override { return m_real->Drain(); }
    int SetTimeouts(int a, int b) override { return m_real->SetTimeouts(a, b); }
    int Purge() override { return m_real->Purge(); }
    int Read(char* buf, int len, int wait) override { return m_real->Read(buf, len, wait); }
    int Write(const void* buf, int len) override { return m_real->Write(buf, len); }
    int WriteText(const char* t) override { return m_real->WriteText(t); }

private:
    ISerBase* m_real;
};

// ---- databases as the reference host has them

// A database that adds the time spent in its calls (SQLite's work) to a
// counter while one is set.
class TimedDb : public CSqliteDb {
public:
    double* spent = nullptr;  // microseconds
    int Exec(const char* sql) override;
    int QueryInt(const char* sql) override;
    const char* QueryText(const char* sql) override;
    int OpenQuery(const char* sql, int mode) override;
    int MoveNext(int h) override;
    int CloseQuery(int h) override;
    int TableExists(const char* name) override;
};

// The unit's databases in `dir`: live.db and second.db (history), opened as
// the reference host opens them (WAL, synchronous=NORMAL) with its tables.
struct UnitDbs {
    TimedDb live, second;
    bool Open(const std::string& dir, std::string* err);
};

// A module with one device on `ser`, set up as the host sets it up
// (databases, registration, the device's rows, the host's indexes, its
// transactions with the default commit period).
struct Rig {
    CaseData data;
    UnitDbs dbs;
    std::unique_ptr<qxhost::UnitStore> store;  // the host's transactions
    std::unique_ptr<CSMBase> sm;
    tagSMItem item;
    std::string table;  // its data table
    bool Setup(const std::string& dir, ISerBase* ser, std::string* err);
    // One poll as the host makes it: DataGet, the limit check on the
    // definitions, DataUpd in the host's transactions, the state and brief
    // read back.  False when the device did not answer.
    bool HostPoll(ISerBase* ser, double* inLibUs = nullptr);
    // DataGet alone; the host's limit check (the alarm words for DataUpd);
    // DataUpd in the host's transactions; the check and DataUpd.
    bool Get(ISerBase* ser);
    std::vector<int> Check(bool got);
    bool Save(bool got, std::vector<int>& words);
    bool Store(bool got);
    ~Rig();
};

// ---- processes and files

// Temporary folders and whole files: the test kit's (bench::TempDir,
// bench::ReadFile).
using Scratch = bench::TempDir;

// Runs `argv` with standard output and error to /dev/null (or to `outFile`)
// and waits; its exit status and resource use (user+system us, peak KiB).
struct ChildUse {
    int status = -1;
    double cpuUs = 0, wallUs = 0;
    long maxRssKb = 0;
};
ChildUse RunChild(const std::vector<std::string>& argv, const std::string& outFile = "");
// Starts it without waiting (stdin from /dev/null, output to `outFile`).
int StartChild(const std::vector<std::string>& argv, const std::string& outFile);
ChildUse WaitChild(int pid, double startUs);

bool WriteText(const std::string& path, const std::string& text);
// The first line of a command's output ("" when it fails).
std::string CommandLine(const std::string& cmd);

}  // namespace perf

#endif
