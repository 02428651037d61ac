// One monitoring unit run by the reference host: the library loaded with
// dlopen, its modules, the channels (real ports, or simulated devices on
// pseudo-terminals opened as real ports), the databases, and the poll loop
// in the calling order the library expects.
#ifndef QXSM_TOOLS_HOST_HOSTUNIT_H
#define QXSM_TOOLS_HOST_HOSTUNIT_H

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ISMBase.h"
#include "ISMManager.h"
#include "host/HostConfig.h"
#include "host/HostExchange.h"
#include "host/HostLimits.h"
#include "host/HostListen.h"
#include "host/HostNotify.h"
#include "host/HostOutput.h"
#include "host/HostUnitLock.h"

class CSerPort;
class CSqliteDb;

namespace qxhost {

class UnitStore;
struct LibExports;
class SimHub;

// Exit codes of the host.
enum { HOST_EXIT_OK = 0, HOST_EXIT_FAIL = 1, HOST_EXIT_USAGE = 2 };

struct RunOptions {
    std::string command = "poll";  // what runs the unit: "poll", "do", "vars" (messages)
    std::string lib;               // --lib: the library file; empty: searched
    int cycles = -1;               // --cycles / --once; -1: the INI's value
    double interval = -1;          // --interval; negative: the INI's value
    bool trace = false;            // --trace: every byte on every channel
    bool table = true;             // print the device table after every cycle
    bool verbose = false;          // --verbose: show what the library prints itself
    bool quiet = false;            // --quiet: nothing but errors
    bool json = false;             // --json: one JSON object per cycle, nothing else
    FILE* out = stdout;
    FILE* err = stderr;
    // Where the unit's warnings go instead of `err` (the service's log):
    // called on the polling thread with the text alone.
    std::function<void(const std::string&)> warn;
    // Where the unit's notices go instead of `out` (the service's log: an
    // alarm message sent), one line at a time, without its newline.
    std::function<void(const std::string&)> info;
};

// "new", "normal", "alarm", "fault" or the number.
std::string StateName(int state);
// A type code as the host writes it: "0x0500".
std::string Hex4(int code);

// The data table of a device as its module set it up: the table of the
// database with the modules' common columns that holds the device's row
// (its SID and type code); empty when there is none.
std::string FindDataTable(CSqliteDb* db, int sid, int type);

// The waits between cycles and the clock of cycles and channel retries
// (seconds): the real ones by default; tests record the waits and move the
// clock.
using HostSleepFn = void (*)(double seconds, void* ctx);
void SetHostSleep(HostSleepFn fn, void* ctx);
using HostClockFn = double (*)(void* ctx);
void SetHostClock(HostClockFn fn, void* ctx);

// Gives the heap's free pages back to the system (once a second at most):
// the unit's memory stays what its cycles use.
void GiveBackMemory();

// Ask a running poll loop to stop after the device it is polling (safe from
// a signal handler).
void RequestStop();
void ClearStop();
bool StopRequested();
// Ask a running service to read its unit file again (safe from a signal
// handler); the service's loop takes the request between devices.
void RequestReload();
bool TakeReload();
// Wake a poll loop that waits for its next cycle (from any thread): work
// was handed to it.
void WakePollLoop();

// What `do` did, for the person who asked: "sent 'T\r', no answer"; a
// failure when the module's DoFunc returned 0 or sent nothing for a code
// it does not act on.
struct DoOutcome {
    std::string what;
    std::string failure;  // empty: done
};

// A control request's argument: none, a 32-bit integer (len 4) or a text
// in GBK (len its bytes; a zero and room for an integer follow it).
class DoArgument {
public:
    // `arg` as `do` takes it: empty for none, else an integer (decimal or
    // 0x hex) unless `asText`.  False with *err.
    bool Parse(const std::string& arg, bool present, bool asText, std::string* err);
    void* Data() {
        return m_len ? (m_isText ? static_cast<void*>(&m_text[0]) : &m_number) : nullptr;
    }
    int Len() const { return m_len; }

private:
    bool m_isText = false;
    int m_number = 0;
    std::string m_text;
    int m_len = 0;
};

class CHostUnit : private NotifySender {
public:
    using Channel = UnitChannel;
    using Device = UnitDevice;

    CHostUnit(const HostConfig& cfg, const RunOptions& opt);
    ~CHostUnit();
    CHostUnit(const CHostUnit&) = delete;
    CHostUnit& operator=(const CHostUnit&) = delete;

    // Checks everything it can (library, type codes, database paths) before
    // it creates anything, then opens the channels and the databases and
    // registers types, tables and rows.  A port that cannot be opened is a
    // channel that is down (said, retried by the polls), not a failure.
    // HOST_EXIT_OK, or HOST_EXIT_FAIL with `err` set (nothing polled,
    // nothing removed).
    int Open(std::string* err);

    // One poll of one device: DoItem, DataGet, limit check, DataUpd in the
    // unit's transactions (UnitStore).  What it gave, a store that failed
    // included (a lock, a full disk), is the device's status (`dev.last`).
    void PollDevice(Device& dev);
    // Every device once, each result handed to the listeners, then the
    // cycle's summary.  False when the host must stop (a cycle that stored
    // nothing for a cause other than a lock, an output that cannot be
    // written).
    bool PollCycle(int cycle, int total, CycleSummary* sum, std::string* err);
    // Commits the history gathered in the commit period now (another program
    // is to read it); false with *err when the commit failed (said too).
    bool FlushHistory(std::string* err = nullptr);
    // The poll loop: cycles from the options or the INI (0: until stopped),
    // one every `interval` seconds, start to start.
    int RunPoll(std::string* err);

    // DoItem then DoFunc(ser, addr, func, data, len); `data` and `len` as
    // given (null/0 for none).  The result in *result; what went over the
    // line (and what the device answered within the channel's time-out
    // when the module reads no answer) in DoLog().
    int DoFunc(const std::string& device, int func, void* data, int len, int* result,
               std::string* err);
    const ExchangeLog& DoLog() const { return m_doLog; }
    // What the last DoFunc of `device` did, judged as `do` judges it.
    DoOutcome DescribeDo(const std::string& device, int func, int result) const;
    // `do CONFIG alarm:NAME [TEXT]`: the rule's test message to every
    // recipient (a relay: on, then off), a line each; HOST_EXIT_FAIL when
    // one was not sent.
    int TestAlarm(const std::string& alarm, const std::string& text, std::string* err);
    // The notifier of the [alarm:NAME] rules (a listener of the loop); null
    // without them.
    CHostNotifier* Notifier() { return m_notify.get(); }
    const CHostNotifier* Notifier() const { return m_notify.get(); }
    // What the notifier of a unit that ran before handed over (serve's
    // reload): its new notifier takes it over when the unit opens, and
    // empties it (not owned; a unit that fails before leaves it as it is).
    void CarryNotifications(CHostNotifier::Carry* carry) { m_carry = carry; }
    // Polls the device once and prints "name = text" for every variable of its
    // type.
    int Vars(const std::string& device, std::string* err);

    void PrintTable(int cycle, int total);

    // An output that hears of every device polled and every cycle (not
    // owned; it outlives the polls).  The table or the JSON lines the
    // options ask for are the unit's own listeners, first in line.
    void AddListener(PollListener* listener) { m_listeners.push_back(listener); }

    // A service around the loop: `between` runs on the polling thread
    // before every device and while the loop waits for its next cycle
    // (control requests); `leave`, asked when a reload is requested,
    // returns true when RunPoll must return (a new unit file to run).
    void SetService(std::function<void()> between, std::function<bool()> leave) {
        m_between = std::move(between);
        m_leave = std::move(leave);
    }
    // The number of the cycle being polled, 0 before the first.
    int CycleNow() const { return m_cycleNow; }
    const HostConfig& Config() const { return m_cfg; }
    // Seconds from one cycle's start to the next's (the option's, else the
    // unit file's).
    double Interval() const { return m_opt.interval >= 0 ? m_opt.interval : m_cfg.unit.interval; }
    const Device* FindDevice(const std::string& name) const;

    Device* FindDevice(const std::string& name);
    const std::vector<std::unique_ptr<Device>>& Devices() const { return m_devices; }
    CSqliteDb* Live() { return m_live.get(); }
    CSqliteDb* Second() { return m_second.get(); }
    CSqliteDb* History() { return m_hist; }
    ISMManager* Manager() { return m_mgr; }
    SimHub* Sims() { return m_sims.get(); }
    // True when the output could not be written (the reader may have gone).
    const Printer& Out() const { return m_out; }

private:
    int CheckPaths(std::string* err);
    std::string UnitRunning() const;
    int OpenDatabases(std::string* err);
    int OpenChannels(std::string* err);
    int Register(std::string* err);
    int WriteLimits(std::string* err);
    int WriteDeviceRows(std::string* err);
    void SetUpDone();
    bool ChannelUp(Channel& ch);
    void ChannelDown(Channel& ch, const std::string& why);
    void ChannelLost(Channel& ch);
    void WarnRs485(Channel& ch);
    bool AllChannelsDown() const;
    // The device's definitions, read again when another program has
    // changed the live database; false (with the database's failure) when
    // they could not be read.
    bool Definitions(Device& dev);
    void Cause(const std::string& cause, const std::string& device);
    void HistoryLost(const std::string& cause);
    void Warn(const std::string& text);
    // The notifier's way to a module: DoFunc on the device, through its
    // channel (NotifySender).
    int Call(const std::string& device, int func, const std::string& data,
             std::string* why) override;
    int OpenNotifier(std::string* err);
    // DoItem and DoFunc on the device's channel, what went over the line in
    // the channel's log; with `lateAnswer`, what the device says within the
    // channel's time-out after a command whose answer the module does not
    // read.
    int CallDevice(Device& dev, int func, void* data, int len, bool lateAnswer = false);
    // The at.N commands of the simulated channels for this cycle, each said
    // with its answer (an error also as a warning).
    void RunSimEvents(int cycle);

    HostConfig m_cfg;
    RunOptions m_opt;
    UnitLock m_lock;
    Printer m_out, m_errOut;
    std::string m_setupConsole;  // what the library printed while modules were made
    const LibExports* m_lib = nullptr;
    ISMManager* m_mgr = nullptr;
    std::unique_ptr<SimHub> m_sims;
    std::vector<std::unique_ptr<Channel>> m_channels;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::unique_ptr<CSqliteDb> m_live;
    std::unique_ptr<CSqliteDb> m_second;
    std::unique_ptr<CSqliteDb> m_histOwn;
    CSqliteDb* m_hist = nullptr;
    std::unique_ptr<UnitStore> m_store;
    double m_cycleAt = -1;  // when the loop started the cycle it polls
    double m_storeAt = 0;   // the time of the cycle's stores
    // Store failures: each cause is said once, when it appears (again after
    // a cycle without it).
    std::set<std::string> m_causesNow, m_causesBefore;
    bool m_saidOverrun = false;
    std::vector<SimEventRun> m_events;       // this cycle's
    std::unique_ptr<PollListener> m_output;  // the table or the JSON lines
    std::vector<PollListener*> m_listeners;
    std::function<void()> m_between;
    std::function<bool()> m_leave;
    int m_nextCycle = 1, m_cycleNow = 0;
    // Waits `rest` seconds for the next cycle; with a service, carrying out
    // what it is handed meanwhile.  False when the loop must return.
    bool WaitForCycle(double rest);
    ExchangeLog m_doLog;
    std::unique_ptr<CHostNotifier> m_notify;
    CHostNotifier::Carry* m_carry = nullptr;
    std::string m_infoLine;  // a notice said in pieces, for RunOptions::info
};

// Prints the live database's view of the configured devices (and of rows of
// devices no longer configured): state, last update, brief and current row;
// with `json` one JSON object.
int ShowUnit(const HostConfig& cfg, bool json, FILE* out, std::string* err);

// The type codes the library at `lib` serves: each module's codes, its own
// type code, note, points and data table.
int ListTypes(const std::string& lib, bool json, FILE* out, std::string* err);

}  // namespace qxhost

#endif
