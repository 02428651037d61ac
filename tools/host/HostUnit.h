// One monitoring unit run by the reference host: the library loaded with
// dlopen, its modules, the channels (real ports, or simulated devices on
// pseudo-terminals opened as real ports), the databases, and the poll loop
// in the calling order the library expects.
#ifndef QXSM_TOOLS_HOST_HOSTUNIT_H
#define QXSM_TOOLS_HOST_HOSTUNIT_H

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ISMBase.h"
#include "ISMManager.h"
#include "host/HostConfig.h"
#include "host/HostLimits.h"

class CSerPort;
class CSqliteDb;

namespace qxhost {

struct LibExports;
class SimHub;

// Exit codes of the host.
enum { HOST_EXIT_OK = 0, HOST_EXIT_FAIL = 1, HOST_EXIT_USAGE = 2 };

struct RunOptions {
    std::string lib;       // --lib: the library file; empty: searched
    int cycles = -1;       // --cycles / --once; -1: the INI's value
    double interval = -1;  // --interval; negative: the INI's value
    bool trace = false;    // --trace: every byte on every channel
    bool table = true;     // print the device table after every cycle
    bool verbose = false;  // --verbose: show what the library prints itself
    FILE* out = stdout;
    FILE* err = stderr;
};

// The data table of a device as its module set it up: the table of the
// database with the modules' common columns that holds the device's row
// (its SID and type code); empty when there is none.
std::string FindDataTable(CSqliteDb* db, int sid, int type);
// "new", "normal", "alarm", "fault" or the number.
std::string StateName(int state);

struct PointValue {
    PointDef def;
    int value = 0;
    bool alarm = false;
};

// What the last poll of a device gave.
struct DeviceStatus {
    bool polled = false;
    bool got = false;     // DataGet succeeded
    bool stored = false;  // DataUpd reported success
    int state = -1;       // read back from tbSubSysDetail
    std::string brief;    // read back from tbSMBrief, as UTF-8
    std::vector<PointValue> values;
    std::vector<int> alarmWords;
    std::string console;  // what the library printed during the poll (GBK)
};

struct CycleSummary {
    int devices = 0, ok = 0, fault = 0, alarm = 0;
};

// Ask a running poll loop to stop after the device it is polling (safe from
// a signal handler).
void RequestStop();
void ClearStop();
bool StopRequested();

class CHostUnit {
public:
    struct Channel;
    struct Device {
        DeviceConf conf;
        tagSMItem item;
        ISMBase* sm = nullptr;
        Channel* ch = nullptr;
        std::string table;  // the module's data table, empty when unknown
        DeviceStatus last;
    };

    CHostUnit(const HostConfig& cfg, const RunOptions& opt);
    ~CHostUnit();
    CHostUnit(const CHostUnit&) = delete;
    CHostUnit& operator=(const CHostUnit&) = delete;

    // Loads the library, finds every device's module, opens the channels and
    // the databases and registers types, tables and rows.  HOST_EXIT_OK, or
    // HOST_EXIT_FAIL with `err` set (nothing polled, nothing removed).
    int Open(std::string* err);

    // One poll of one device: DoItem, DataGet, limit check, DataUpd.  False
    // when the result could not be stored because a database is locked
    // (`err` set); a device that does not answer is a stored fault, not an
    // error.
    bool PollDevice(Device& dev, std::string* err);
    // Every device once, then the table (when enabled) and the progress line.
    bool PollCycle(int cycle, int total, CycleSummary* sum, std::string* err);
    // The poll loop: cycles from the options or the INI (0: until stopped).
    int RunPoll(std::string* err);

    // DoItem then DoFunc(ser, addr, func, data, len).  `arg` empty: no data;
    // a number: an int; else the text converted to GBK.  The result in *result.
    int DoFunc(const std::string& device, int func, const std::string& arg, int* result,
               std::string* err);
    // Polls the device once and prints "name = text" for every variable of its
    // type.
    int Vars(const std::string& device, std::string* err);

    void PrintTable(FILE* out, int cycle, int total);

    Device* FindDevice(const std::string& name);
    const std::vector<std::unique_ptr<Device>>& Devices() const { return m_devices; }
    CSqliteDb* Live() { return m_live.get(); }
    CSqliteDb* Second() { return m_second.get(); }
    CSqliteDb* History() { return m_hist; }
    ISMManager* Manager() { return m_mgr; }
    SimHub* Sims() { return m_sims.get(); }

private:
    int OpenDatabases(std::string* err);
    int OpenChannels(std::string* err);
    int Register(std::string* err);
    bool CheckLocked(CSqliteDb* db, int failedBefore, std::string* err);

    HostConfig m_cfg;
    RunOptions m_opt;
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
};

// Prints the live database's view of the configured devices: state, last
// update, brief and current row.
int ShowUnit(const HostConfig& cfg, FILE* out, std::string* err);

}  // namespace qxhost

#endif
