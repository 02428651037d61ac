// The poll's outputs on standard output: the table and progress line a
// person reads, and the JSON line per cycle a program reads (--json).  Both
// are listeners of the poll loop.
#ifndef QXSM_TOOLS_HOST_HOSTTEXTOUT_H
#define QXSM_TOOLS_HOST_HOSTTEXTOUT_H

#include <string>

#include "host/HostListen.h"
#include "host/HostOutput.h"

namespace qxhost {

// The local time as the host writes it: "2026-12-24 21:30:05".
std::string LocalTime();

// A device's result as the fields of a JSON object (without the braces):
// "name", "sid", "type", "answered", "stored", "state", "brief", "reply"
// after a failed poll, "not_stored" when not stored, "values".
std::string DeviceJsonFields(const DeviceConf& conf, const DeviceStatus& st);

// The table after a cycle (with --verbose the library's own lines per
// device under it; `setupConsole`: what it printed while the unit was set up).
std::string TableText(const std::string& unit, const CycleInfo& c, bool verbose,
                      const std::string& setupConsole);

// The simulator commands before the polls, the table (unless `table` is
// false) and the progress line "cycle 2/5: 5 devices, 4 ok, 1 fault ...".
class TextOutput : public PollListener {
public:
    TextOutput(const std::string& unit, Printer& out, bool table, bool verbose,
               const std::string& setupConsole)
        : m_unit(unit), m_out(out), m_table(table), m_verbose(verbose), m_setup(setupConsole) {}
    void CycleBegins(const CycleInfo& c) override;
    void CycleEnds(const CycleInfo& c, const CycleSummary& s) override;

private:
    std::string m_unit;
    Printer& m_out;
    bool m_table, m_verbose;
    const std::string& m_setup;
};

// One JSON object per cycle, one per line.
class JsonLinesOutput : public PollListener {
public:
    JsonLinesOutput(const std::string& unit, Printer& out) : m_unit(unit), m_out(out) {}
    void CycleEnds(const CycleInfo& c, const CycleSummary& s) override;

private:
    std::string m_unit;
    Printer& m_out;
};

}  // namespace qxhost

#endif
