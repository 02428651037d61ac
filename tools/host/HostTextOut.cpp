/*
 * Turns the results the poll loop left in each device into text for standard output, as a table
 * with a progress line or as one JSON object per cycle. The loop calls CycleBegins after the
 * simulator commands have run and CycleEnds after the last poll; nothing here polls or changes a
 * device. The device list covers the whole unit, while the summary counts only devices polled in
 * this cycle, so after an early stop the two can differ and a device may show an older result.
 */
#include "host/HostTextOut.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "host/HostUnit.h"
#include "textkit/TextKit.h"

namespace qxhost {

using namespace qxtext;

std::string LocalTime() {
    time_t now = time(nullptr);
    struct tm tm;
    // The reentrant form fills the local struct, so threads share no static buffer.
    localtime_r(&now, &tm);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    return when;
}

std::string DeviceJsonFields(const DeviceConf& conf, const DeviceStatus& st) {
    std::string j = fmt::format(
        "\"name\":{},\"sid\":{},\"type\":{},\"answered\":{},\"stored\":{},\"state\":{},"
        "\"brief\":{}",
        JsonText(conf.name), conf.sid, JsonText(Hex4(conf.type)), st.got ? "true" : "false",
        st.stored ? "true" : "false", JsonText(StateName(st.state)), JsonText(st.brief));
    if (!st.got) j += ",\"reply\":" + JsonText(st.reply);
    if (!st.stored) j += ",\"not_stored\":" + JsonText(st.notStored);
    j += ",\"values\":{";
    bool firstValue = true;
    for (const PointValue& pv : st.values) {
        // A point without a variable name goes by its field number: field 3 becomes "P3". Names
        // are stored in GBK and must be UTF-8 before they enter the JSON.
        const std::string name =
            pv.def.var.empty() ? "P" + std::to_string(pv.def.fld) : GbkToUtf8(pv.def.var);
        // The scaled value goes in unquoted, so ScaledText has to give a valid JSON number.
        j += fmt::format("{}{}:{{\"value\":{},\"raw\":{},\"scale\":{},\"alarm\":{}}}",
                         firstValue ? "" : ",", JsonText(name), ScaledText(pv.value, pv.def.scale),
                         pv.value, pv.def.scale, pv.alarm ? "true" : "false");
        firstValue = false;
    }
    // This brace closes "values"; the braces of the device object are the caller's.
    return j + "}";
}

void JsonLinesOutput::CycleEnds(const CycleInfo& c, const CycleSummary& s) {
    // "cycles" is 0 when the poll runs without end.
    std::string j =
        fmt::format("{{\"unit\":{},\"cycle\":{},\"cycles\":{},\"time\":{},\"devices\":[",
                    JsonText(m_unit), c.cycle, c.total, JsonText(LocalTime()));
    bool first = true;
    for (const auto& d : c.devices) {
        j += first ? "{" : ",{";
        first = false;
        j += DeviceJsonFields(d->conf, d->last) + "}";
    }
    j += "]";
    if (!c.events.empty()) {
        j += ",\"events\":[";
        for (size_t i = 0; i < c.events.size(); ++i)
            j += fmt::format("{}{{\"channel\":{},\"command\":{},\"answer\":{}}}", i ? "," : "",
                             JsonText(c.events[i].channel), JsonText(c.events[i].command),
                             JsonText(c.events[i].answer));
        j += "]";
    }
    // In a format string }} stands for one brace: the last four close the summary and then the
    // cycle's object.
    j += fmt::format(
        ",\"summary\":{{\"devices\":{},\"ok\":{},\"fault\":{},\"alarm\":{},"
        "\"points_in_alarm\":{},\"not_stored\":{}}}}}",
        s.devices, s.ok, s.fault, s.alarm, s.pointAlarms, s.notStored);
    m_out.Put(j + "\n");
}

namespace {

// A brief cut to `width` columns keeps its alarm text ("告警:b7市电异常",
// what the modules append after the values): the values before it are cut.
std::string FitBrief(const std::string& brief, int width) {
    if (DisplayWidth(brief) <= width) return PadRight(brief, width);
    const size_t at = brief.find("告警:");
    // With no alarm text, or nothing before it to shorten, the plain cut at the end is all that is
    // left.
    if (at == std::string::npos || at == 0) return PadRight(brief, width);
    const std::string alarm = brief.substr(at);
    // For width 48 and the 15 columns of "告警:b7市电异常", 33 remain for the values. With fewer than 4
    // left the values are dropped and the alarm stands alone, itself cut if too wide.
    const int room = width - DisplayWidth(alarm);
    if (room < 4) return PadRight(alarm, width);
    std::string head = PadRight(brief.substr(0, at), room);
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return PadRight(head + alarm, width);
}

}  // namespace

std::string TableText(const std::string& unit, const CycleInfo& c, bool verbose,
                      const std::string& setupConsole) {
    std::string t =
        c.total > 0 ? fmt::format("\n{}  cycle {}/{}  {}\n", unit, c.cycle, c.total, LocalTime())
                    : fmt::format("\n{}  cycle {}  {}\n", unit, c.cycle, LocalTime());
    // The starting widths are those of the headings DEVICE and BRIEF; TYPE and STATE need 6
    // columns for "0x0001" and "normal".
    int nameW = 6, briefW = 5;
    for (auto& d : c.devices) {
        nameW = std::max(nameW, DisplayWidth(d->conf.name));
        briefW = std::max(briefW, DisplayWidth(d->last.brief));
    }
    if (nameW > 24) nameW = 24;
    if (briefW > 48) briefW = 48;
    t += fmt::format("{}  {:<6}  {:<6}  {}  {}\n", PadRight("DEVICE", nameW), "TYPE", "STATE",
                     PadRight("BRIEF", briefW), "VALUES");
    for (auto& d : c.devices) {
        std::string values;
        if (!d->last.polled)
            values = "(not polled)";
        else if (!d->last.got)
            values = "(" + d->last.reply + ")";
        // PollDevice fills the values only after an answer, so they never follow a failure text.
        for (const PointValue& pv : d->last.values) {
            if (!values.empty()) values += ' ';
            values += (pv.def.var.empty() ? "P" + std::to_string(pv.def.fld) : pv.def.var) + "=" +
                      ScaledText(pv.value, pv.def.scale) + (pv.alarm ? "!" : "");
        }
        // Point names are still GBK up to here; the not-stored text is added afterwards and is not
        // converted.
        values = GbkToUtf8(values);
        if (d->last.polled && !d->last.stored) values += " (not stored: " + d->last.notStored + ")";
        t += fmt::format("{}  {:<6}  {:<6}  {}  {}\n", PadRight(d->conf.name, nameW),
                         Hex4(d->conf.type), StateName(d->last.state),
                         FitBrief(d->last.brief, briefW), values);
    }
    if (verbose) {
        auto says = [&t](const std::string& who, const std::string& text) {
            std::string line;
            // The added line end flushes a last line that has none. CR and LF each end a line, and
            // the empty one between them is skipped. Splitting bytes before the conversion is
            // sound because no GBK trail byte equals CR or LF.
            for (char ch : text + "\n") {
                if (ch == '\n' || ch == '\r') {
                    if (!line.empty()) t += "  " + who + " says: " + GbkToUtf8(line) + "\n";
                    line.clear();
                } else {
                    line += ch;
                }
            }
        };
        // Set-up text appears once, under the first cycle's table; what is gathered after that is
        // not shown.
        if (c.cycle == 1) says("library", setupConsole);
        for (auto& d : c.devices) says(d->conf.name, d->last.console);
    }
    return t;
}

void TextOutput::CycleBegins(const CycleInfo& c) {
    for (const SimEventRun& e : c.events)
        m_out.Put(fmt::format("cycle {}: {}: {} ({})\n", c.cycle, e.channel, e.command, e.answer));
}

void TextOutput::CycleEnds(const CycleInfo& c, const CycleSummary& s) {
    if (m_table) m_out.Put(TableText(m_unit, c, m_verbose, m_setup));
    std::string line = c.total > 0 ? fmt::format("cycle {}/{}: {} devices, {} ok, {} fault",
                                                 c.cycle, c.total, s.devices, s.ok, s.fault)
                                   : fmt::format("cycle {}: {} devices, {} ok, {} fault", c.cycle,
                                                 s.devices, s.ok, s.fault);
    // This counts devices with at least one point in alarm, not the points themselves.
    if (s.pointAlarms) line += fmt::format(", {} with points in alarm", s.pointAlarms);
    if (s.notStored) line += fmt::format(", {} not stored", s.notStored);
    m_out.Put(line + "\n");
}

}  // namespace qxhost
