// What one poll of the unit gives, and the outputs that hear of it.  The
// poll loop polls and stores each device, then hands its result to every
// listener; after the last device, the cycle's summary.  The table, the
// JSON lines, the web page's state, the metrics, the MQTT publisher and the
// service's log are listeners: the loop knows none of them.
//
// Listeners are called on the polling thread, between devices, and must
// return quickly (what they hand to other threads they copy): a listener
// never makes a poll wait.
#ifndef QXSM_TOOLS_HOST_HOSTLISTEN_H
#define QXSM_TOOLS_HOST_HOSTLISTEN_H

#include <memory>
#include <string>
#include <vector>

#include "ISMBase.h"
#include "host/HostConfig.h"
#include "host/HostLimits.h"

namespace qxhost {

struct UnitChannel;

struct PointValue {
    PointDef def;
    int value = 0;
    bool alarm = false;
};

// What the last poll of a device gave.
struct DeviceStatus {
    bool polled = false;
    bool got = false;             // DataGet succeeded
    bool stored = false;          // the store went through whole
    std::string notStored;        // why not, when it did not
    bool lockOnly = false;        // not stored only for another connection's lock
    std::string reply;            // what a failed exchange brought ("no answer", ...)
    bool waitedForQuiet = false;  // the line was waited on (quiet, purged) before the poll
    int state = -1;               // read back from tbSubSysDetail
    std::string brief;            // read back from tbSMBrief, as UTF-8
    std::vector<PointValue> values;
    std::vector<int> alarmWords;
    std::string console;  // what the library printed during the poll (GBK)
    double seconds = 0;   // how long the poll and its store took
};

// One configured device of a running unit.
struct UnitDevice {
    DeviceConf conf;
    tagSMItem item;
    ISMBase* sm = nullptr;
    UnitChannel* ch = nullptr;
    std::string table;  // the module's data table, empty when unknown
    DeviceStatus last;
    // Its point definitions as last read, and the live database's data
    // version then.
    std::vector<PointDef> defs;
    bool defsRead = false;
    int defsVersion = 0;
};

struct CycleSummary {
    int devices = 0, ok = 0, fault = 0, alarm = 0, notStored = 0;
    // Devices with a point in alarm, whatever their state (the meters, the
    // breaker monitor and the UPSs stay normal with points in alarm).
    int pointAlarms = 0;
    bool hardFailure = false;  // a store failed for a cause other than a lock
};

// A command given to a simulated channel's simulator before a cycle, and
// its answer.
struct SimEventRun {
    std::string channel, command, answer;
};

// The cycle being polled: its number (of `total`, 0: no end), the
// simulator commands run before it, and every device of the unit in file
// order (each with its last result).
struct CycleInfo {
    int cycle = 0;
    int total = 0;
    const std::vector<SimEventRun>& events;
    const std::vector<std::unique_ptr<UnitDevice>>& devices;
};

class PollListener {
public:
    virtual ~PollListener() = default;
    // Before the cycle's first device (its simulator commands have run).
    virtual void CycleBegins(const CycleInfo&) {}
    // A device was polled and its result stored, or not (`dev.last`).
    virtual void DevicePolled(const CycleInfo&, const UnitDevice&) {}
    // Every device was polled (or the loop was asked to stop).
    virtual void CycleEnds(const CycleInfo&, const CycleSummary&) {}
};

}  // namespace qxhost

#endif
