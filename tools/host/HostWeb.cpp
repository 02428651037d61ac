#include "host/HostWeb.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/HostOutput.h"
#include "host/HostTextOut.h"
#include "host/HostUnit.h"
#include "hostkit/HostSchema.h"
#include "textkit/TextKit.h"

namespace qxhost {

using namespace qxtext;

namespace {

double SteadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A read-only connection of the web server's own, statements with bound
// parameters.
class Reader {
public:
    Reader(const std::string& path, int busyMs) {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            m_error = m_db ? sqlite3_errmsg(m_db) : "cannot open";
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        sqlite3_busy_timeout(m_db, busyMs);
    }
    ~Reader() {
        if (m_st) sqlite3_finalize(m_st);
        if (m_db) sqlite3_close(m_db);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool Prepare(const std::string& sql) {
        if (!m_db) return false;
        if (m_st) sqlite3_finalize(m_st);
        m_st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &m_st, nullptr) == SQLITE_OK) return true;
        m_error = sqlite3_errmsg(m_db);
        return false;
    }
    void Bind(int i, int v) { sqlite3_bind_int(m_st, i, v); }
    void Bind(int i, const std::string& v) {
        sqlite3_bind_text(m_st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    // True for a row; false at the end or on an error (Error() then says).
    bool Step() {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) m_error = sqlite3_errmsg(m_db);
        return false;
    }
    int Columns() const { return sqlite3_column_count(m_st); }
    std::string Name(int c) const { return sqlite3_column_name(m_st, c); }
    int Int(int c) const { return sqlite3_column_int(m_st, c); }
    std::string Text(int c) const {
        const unsigned char* t = sqlite3_column_text(m_st, c);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    // The value as JSON: a number, a text (GBK shown as UTF-8) or null.
    std::string Json(int c) const {
        switch (sqlite3_column_type(m_st, c)) {
            case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(m_st, c));
            case SQLITE_FLOAT: return fmt::format("{}", sqlite3_column_double(m_st, c));
            case SQLITE_NULL: return "null";
            default: return JsonText(GbkToUtf8(Text(c)));
        }
    }
    const std::string& Error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_st = nullptr;
    std::string m_error;
};

const WebDevice* FindSid(const WebSnapshot& s, int sid) {
    for (const WebDevice& d : s.devices)
        if (d.conf.sid == sid) return &d;
    return nullptr;
}

std::string PointName(const PointDef& d) {
    return d.var.empty() ? "P" + std::to_string(d.fld) : GbkToUtf8(d.var);
}

// The limits a point's rule checks, scaled; "null" for one it does not.
std::string LowLimit(const PointDef& d) {
    const bool used = d.rule == RULE_NOT_EQUAL || d.rule == RULE_EQUAL || d.rule == RULE_RANGE ||
                      d.rule == RULE_BELOW || (d.rule == RULE_ABOVE && d.low != 0);
    return used ? ScaledText(d.low, d.scale) : "null";
}
std::string HighLimit(const PointDef& d) {
    const bool used = (d.rule == RULE_RANGE || d.rule == RULE_ABOVE) && d.high != 0;
    return used ? ScaledText(d.high, d.scale) : "null";
}

std::string PointsJson(const DeviceStatus& st) {
    std::string j = "[";
    for (size_t i = 0; i < st.values.size(); ++i) {
        const PointValue& pv = st.values[i];
        const PointDef& d = pv.def;
        j += fmt::format(
            "{}{{\"fld\":{},\"point\":{},\"note\":{},\"value\":{},\"raw\":{},\"scale\":{},"
            "\"unit\":{},\"alarm\":{},\"rule\":{},\"low\":{},\"high\":{}}}",
            i ? "," : "", d.fld, JsonText(PointName(d)), JsonText(GbkToUtf8(d.note)),
            ScaledText(pv.value, d.scale), pv.value, d.scale, JsonText(PointUnit(d.var)),
            pv.alarm ? "true" : "false", d.rule, LowLimit(d), HighLimit(d));
    }
    return j + "]";
}

std::string DeviceFields(const WebDevice& d) {
    return DeviceJsonFields(d.conf, d.last) +
           fmt::format(
               ",\"module\":{},\"polled\":{},\"polled_at\":{},\"seconds\":{:.3f},"
               "\"points\":{}",
               JsonText(Hex4(d.own)), d.last.polled ? "true" : "false",
               d.polledAt.empty() ? "null" : JsonText(d.polledAt), d.last.seconds,
               PointsJson(d.last));
}

std::string SummaryJson(const CycleSummary& s) {
    return fmt::format(
        "{{\"devices\":{},\"ok\":{},\"fault\":{},\"alarm\":{},\"points_in_alarm\":{},"
        "\"not_stored\":{}}}",
        s.devices, s.ok, s.fault, s.alarm, s.pointAlarms, s.notStored);
}

// The alarm rules' sends: counts and the last attempt.
std::string NotifiersJson(const std::vector<NotifyStatus>& list) {
    std::string j = "[";
    for (const NotifyStatus& n : list) {
        const std::string last =
            n.status.empty() ? std::string("null")
                             : fmt::format("{{\"time\":{},\"dest\":{},\"status\":{},\"note\":{}}}",
                                           JsonText(n.time), JsonText(n.dest), JsonText(n.status),
                                           JsonText(n.note));
        j += fmt::format(
            "{}{{\"alarm\":{},\"notifier\":{},\"kind\":{},\"sent\":{},\"failed\":{},"
            "\"waiting\":{},\"last\":{}}}",
            j.size() > 1 ? "," : "", JsonText(n.alarm), JsonText(n.notifier), JsonText(n.what),
            n.sent, n.failed, n.waiting, last);
    }
    return j + "]";
}

// "2026-12-24 21:30:05" or "2026-12-24" (a T for the blank is taken too);
// *out in the form the databases keep.  Empty is no bound.
bool ParseWhen(const std::string& text, std::string* out) {
    if (text.empty()) {
        out->clear();
        return true;
    }
    const char* date = "dddd-dd-dd";
    const char* full = "dddd-dd-dd dd:dd:dd";
    std::string t = text;
    if (t.size() == 19 && t[10] == 'T') t[10] = ' ';
    const char* form = t.size() == 10 ? date : t.size() == 19 ? full : nullptr;
    if (!form) return false;
    for (size_t i = 0; i < t.size(); ++i)
        if (form[i] == 'd' ? !isdigit(static_cast<unsigned char>(t[i])) : t[i] != form[i])
            return false;
    *out = t;
    return true;
}

// The columns of a data table after its common ones (DID, SID, Type, Port,
// Addr, DateUpd, State, SnapID): the module's values and point states.
std::vector<std::string> ValueColumns(Reader& db, const std::string& table, std::string* err) {
    std::vector<std::string> cols;
    if (!db.Prepare("select name from pragma_table_info(?1) order by cid")) {
        *err = db.Error();
        return cols;
    }
    db.Bind(1, table);
    static const char* const common[] = {"DID",  "SID",     "Type",  "Port",
                                         "Addr", "DateUpd", "State", "SnapID"};
    while (db.Step()) {
        const std::string c = db.Text(0);
        bool skip = !IsPlainName(c.c_str());
        for (const char* k : common) skip = skip || SameText(c, k);
        if (!skip) cols.push_back(c);
    }
    if (!db.Error().empty()) *err = db.Error();
    return cols;
}

std::string LabelText(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string PointUnit(const std::string& var) {
    // The quantities whose unit the name says: the sensors', the meters'
    // phases, the UPSs' inputs and outputs.
    static const struct {
        const char* var;
        const char* unit;
    } units[] = {{"Tem", "°C"},  {"Hum", "%RH"}, {"Ady", "V"},     {"Bdy", "V"},    {"Cdy", "V"},
                 {"Adl", "A"},   {"Bdl", "A"},   {"Cdl", "A"},     {"pl", "Hz"},    {"Vin", "V"},
                 {"Vout", "V"},  {"Aout", "A"},  {"Fin", "Hz"},    {"Fout", "Hz"},  {"Vbatt", "V"},
                 {"Pout", "%"},  {"Pbatt", "%"}, {"Ygzdn", "kWh"}, {"Zyggl", "kW"}, {"O2", "%"},
                 {"SF6", "ppm"}, {"O3", "ppm"},  {"Vin1", "V"},    {"Vin2", "V"},   {"Vin3", "V"},
                 {"Vout1", "V"}, {"Vout2", "V"}, {"Vout3", "V"}};
    for (const auto& u : units)
        if (SameText(var, u.var)) return u.unit;
    return std::string();
}

WebState::WebState(const CHostUnit& unit, bool control, const std::string& mqtt)
    : m_notify(unit.Notifier()) {
    const HostConfig& cfg = unit.Config();
    m_s.unit = cfg.unit.name;
    m_s.started = LocalTime();
    m_s.interval = unit.Interval();
    m_s.control = control;
    m_s.mqtt = mqtt;
    m_s.live = cfg.unit.live;
    m_s.history = cfg.unit.history;
    m_s.pictures = cfg.unit.flash + "/www/wwwpub/images";
    m_s.busyMs = cfg.unit.busyTimeout;
    for (const auto& d : unit.Devices()) {
        WebDevice w;
        w.conf = d->conf;
        w.own = d->sm ? d->sm->GetType() : d->conf.type;
        w.table = d->table;
        m_s.devices.push_back(w);
    }
}

void WebState::CycleBegins(const CycleInfo&) {
    m_cycleStart = SteadyNow();
}

void WebState::DevicePolled(const CycleInfo& c, const UnitDevice& dev) {
    const std::string now = LocalTime();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_s.cycle = c.cycle;
    m_s.total = c.total;
    for (WebDevice& w : m_s.devices) {
        if (w.conf.sid != dev.conf.sid) continue;
        w.last = dev.last;
        w.last.console.clear();
        w.polledAt = now;
        ++w.polls;
        if (!dev.last.got) ++w.failures;
        if (!dev.last.stored) ++w.notStored;
    }
}

void WebState::CycleEnds(const CycleInfo& c, const CycleSummary& s) {
    const std::string now = LocalTime();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_s.cycle = c.cycle;
    m_s.total = c.total;
    m_s.time = now;
    m_s.summary = s;
    m_s.cycleSeconds = SteadyNow() - m_cycleStart;
    ++m_s.cycles;
}

WebSnapshot WebState::Snapshot() const {
    std::unique_lock<std::mutex> lock(m_mutex);
    WebSnapshot s = m_s;
    lock.unlock();
    if (m_notify) s.notifiers = m_notify->Status();
    return s;
}

WebAnswer WebError(int status, const std::string& message) {
    WebAnswer a;
    a.status = status;
    a.body = "{\"error\":" + JsonText(message) + "}";
    return a;
}

WebAnswer UnitJson(const WebSnapshot& s) {
    WebAnswer a;
    a.body = fmt::format(
        "{{\"unit\":{},\"version\":{},\"started\":{},\"cycle\":{},\"cycles\":{},\"time\":{},"
        "\"now\":{},\"interval\":{},\"cycle_seconds\":{:.3f},\"devices\":{},\"summary\":{},"
        "\"control\":{},\"mqtt\":{},\"notifiers\":{}}}",
        JsonText(s.unit), JsonText(QXSM_VERSION), JsonText(s.started), s.cycle, s.total,
        s.time.empty() ? "null" : JsonText(s.time), JsonText(LocalTime()), s.interval,
        s.cycleSeconds, s.devices.size(), SummaryJson(s.summary), s.control ? "true" : "false",
        s.mqtt.empty() ? "null" : JsonText(s.mqtt), NotifiersJson(s.notifiers));
    return a;
}

WebAnswer DevicesJson(const WebSnapshot& s) {
    WebAnswer a;
    a.body = fmt::format("{{\"unit\":{},\"cycle\":{},\"time\":{},\"now\":{},\"devices\":[",
                         JsonText(s.unit), s.cycle, s.time.empty() ? "null" : JsonText(s.time),
                         JsonText(LocalTime()));
    for (size_t i = 0; i < s.devices.size(); ++i)
        a.body += (i ? ",{" : "{") + DeviceFields(s.devices[i]) + "}";
    a.body += "]}";
    return a;
}

WebAnswer DeviceJson(const WebSnapshot& s, int sid) {
    const WebDevice* d = FindSid(s, sid);
    if (!d) return WebError(404, fmt::format("no device with SID {}", sid));
    std::string j = "{" + DeviceFields(*d) + ",\"table\":" + JsonText(d->table);
    // The current row as stored.
    std::string row = "null";
    const bool camera = (d->own >> 8) == 0x0C, door = (d->own >> 8) == 0x0D;
    std::string picture;
    if (!d->table.empty() && IsPlainName(d->table.c_str())) {
        Reader live(s.live, s.busyMs);
        if (live.Prepare("select * from " + d->table + " where SID=?1 order by DID limit 1")) {
            live.Bind(1, sid);
            if (live.Step()) {
                row = "{";
                for (int c = 0; c < live.Columns(); ++c) {
                    row += (c ? "," : "") + JsonText(live.Name(c)) + ":" + live.Json(c);
                    if (camera && SameText(live.Name(c), "FileName")) picture = live.Text(c);
                }
                row += "}";
            }
        }
        if (!live.Error().empty()) return WebError(503, "the live database: " + live.Error());
    }
    j += ",\"row\":" + row;
    if (camera)
        j += fmt::format(
            ",\"picture\":{}",
            picture.empty() ? "null" : JsonText(fmt::format("/api/devices/{}/picture", sid)));
    if (door && d->table == "tbCardLog") {
        // The door's last events, each logged once in the history.
        Reader hist(s.history, s.busyMs);
        std::string events = "[";
        if (hist.Prepare("select DateUpd,Card,Door,St,LogDate from tbCardLog where SID=?1 "
                         "order by DID desc limit 10")) {
            hist.Bind(1, sid);
            for (int n = 0; hist.Step(); ++n)
                events += fmt::format(
                    "{}{{\"stored\":{},\"card\":{},\"door\":{},\"status\":{},\"time\":{}}}",
                    n ? "," : "", hist.Json(0), hist.Json(1), hist.Json(2), hist.Json(3),
                    hist.Json(4));
        }
        j += ",\"events\":" + events + "]";
    }
    WebAnswer a;
    a.body = j + "}";
    return a;
}

WebAnswer HistoryJson(const WebSnapshot& s, int sid, const std::string& fromText,
                      const std::string& toText, const std::string& limitText) {
    const WebDevice* d = FindSid(s, sid);
    if (!d) return WebError(404, fmt::format("no device with SID {}", sid));
    std::string from, to;
    if (!ParseWhen(fromText, &from) || !ParseWhen(toText, &to))
        return WebError(400,
                        "from and to are times \"YYYY-MM-DD HH:MM:SS\" or dates \"YYYY-MM-DD\"");
    int limit = kHistoryDefault;
    if (!limitText.empty()) {
        if (limitText.size() > 6 ||
            limitText.find_first_not_of("0123456789") != std::string::npos ||
            (limit = atoi(limitText.c_str())) < 1 || limit > kHistoryMost)
            return WebError(400, fmt::format("limit is a number from 1 to {}", kHistoryMost));
    }
    if (d->table.empty() || !IsPlainName(d->table.c_str()))
        return WebError(404, "the device's module keeps no data table");
    Reader hist(s.history, s.busyMs);
    std::string err;
    const std::vector<std::string> cols = ValueColumns(hist, d->table, &err);
    if (!err.empty()) return WebError(503, "the history database: " + err);
    if (cols.empty()) return WebError(404, "no history table " + d->table);
    std::string sql = "select DateUpd,State";
    for (const std::string& c : cols) sql += "," + c;
    // A date alone as `to` takes the whole day.
    sql += " from " + d->table +
           " where SID=?1 and (?2='' or DateUpd>=?2) and (?3='' or DateUpd<=?3 or (length(?3)=10 "
           "and date(DateUpd)=?3)) order by DateUpd desc,DID desc limit ?4";
    if (!hist.Prepare(sql)) return WebError(503, "the history database: " + hist.Error());
    hist.Bind(1, sid);
    hist.Bind(2, from);
    hist.Bind(3, to);
    hist.Bind(4, limit + 1);
    std::vector<std::string> rows;
    while (hist.Step()) {
        std::string r = "[";
        for (int c = 0; c < hist.Columns(); ++c) r += (c ? "," : "") + hist.Json(c);
        rows.push_back(r + "]");
    }
    if (!hist.Error().empty()) return WebError(503, "the history database: " + hist.Error());
    const bool more = static_cast<int>(rows.size()) > limit;
    if (more) rows.pop_back();
    // Each value column a point of the device names: its scale and note.
    std::string columns = "[\"DateUpd\",\"State\"", points = "{";
    bool firstPoint = true;
    for (const std::string& c : cols) {
        columns += "," + JsonText(c);
        for (const PointValue& pv : d->last.values) {
            if (!SameText(pv.def.var, c)) continue;
            points += fmt::format("{}{}:{{\"scale\":{},\"note\":{},\"unit\":{}}}",
                                  firstPoint ? "" : ",", JsonText(c), pv.def.scale,
                                  JsonText(GbkToUtf8(pv.def.note)), JsonText(PointUnit(c)));
            firstPoint = false;
            break;
        }
    }
    WebAnswer a;
    a.body = fmt::format(
        "{{\"sid\":{},\"table\":{},\"from\":{},\"to\":{},\"limit\":{},\"more\":{},"
        "\"columns\":{}],\"points\":{}}},\"rows\":[",
        sid, JsonText(d->table), from.empty() ? "null" : JsonText(from),
        to.empty() ? "null" : JsonText(to), limit, more ? "true" : "false", columns, points);
    // Oldest first.
    for (size_t i = rows.size(); i-- > 0;) a.body += rows[i] + (i ? "," : "");
    a.body += "]}";
    return a;
}

WebAnswer PictureFile(const WebSnapshot& s, int sid) {
    const WebDevice* d = FindSid(s, sid);
    if (!d) return WebError(404, fmt::format("no device with SID {}", sid));
    if ((d->own >> 8) != 0x0C || d->table.empty() || !IsPlainName(d->table.c_str()))
        return WebError(404, "the device is no camera");
    Reader live(s.live, s.busyMs);
    std::string name;
    if (live.Prepare("select FileName from " + d->table + " where SID=?1 order by DID limit 1")) {
        live.Bind(1, sid);
        if (live.Step()) name = live.Text(0);
    }
    if (!live.Error().empty()) return WebError(503, "the live database: " + live.Error());
    // Only a picture's own name (digits and .JPEG) is taken from the row:
    // nothing stored can name another file.
    bool plain =
        name.size() > 5 && name.size() < 64 && name.compare(name.size() - 5, 5, ".JPEG") == 0;
    for (size_t i = 0; plain && i + 5 < name.size(); ++i)
        plain = isdigit(static_cast<unsigned char>(name[i]));
    if (!plain) return WebError(404, "the camera has stored no snapshot yet");
    const std::string path = s.pictures + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 8 * 1024 * 1024)
        return WebError(404, "snapshot " + name + " is not on file");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    WebAnswer a;
    a.body = body.str();
    a.type = "image/jpeg";
    return a;
}

WebAnswer MetricsText(const WebSnapshot& s) {
    std::string t;
    auto head = [&t](const char* name, const char* type, const char* help) {
        t += fmt::format("# HELP {0} {2}\n# TYPE {0} {1}\n", name, type, help);
    };
    auto labels = [&s](const WebDevice& d) {
        return fmt::format("unit=\"{}\",device=\"{}\",sid=\"{}\",type=\"{}\"", LabelText(s.unit),
                           LabelText(d.conf.name), d.conf.sid, Hex4(d.conf.type));
    };
    head("qxsm_point_value", "gauge",
         "A point's value as the last poll read it, in its unit (stored integer / scale).");
    for (const WebDevice& d : s.devices)
        for (const PointValue& pv : d.last.values)
            t += fmt::format("qxsm_point_value{{{},point=\"{}\"}} {}\n", labels(d),
                             LabelText(PointName(pv.def)), ScaledText(pv.value, pv.def.scale));
    head("qxsm_point_alarm", "gauge", "1 when the point's value breaks its limits.");
    for (const WebDevice& d : s.devices)
        for (const PointValue& pv : d.last.values)
            t += fmt::format("qxsm_point_alarm{{{},point=\"{}\"}} {}\n", labels(d),
                             LabelText(PointName(pv.def)), pv.alarm ? 1 : 0);
    head("qxsm_device_state", "gauge",
         "The device's state as stored: -1 new, 0 normal, 1 alarm, 2 fault.");
    for (const WebDevice& d : s.devices)
        if (d.last.polled)
            t += fmt::format("qxsm_device_state{{{}}} {}\n", labels(d), d.last.state);
    head("qxsm_device_answered", "gauge", "1 when the device answered its last poll.");
    for (const WebDevice& d : s.devices)
        if (d.last.polled)
            t += fmt::format("qxsm_device_answered{{{}}} {}\n", labels(d), d.last.got ? 1 : 0);
    head("qxsm_poll_duration_seconds", "gauge", "How long the device's last poll and store took.");
    for (const WebDevice& d : s.devices)
        if (d.last.polled)
            t +=
                fmt::format("qxsm_poll_duration_seconds{{{}}} {:.6f}\n", labels(d), d.last.seconds);
    head("qxsm_polls_total", "counter", "Polls of the device since the service started.");
    for (const WebDevice& d : s.devices)
        t += fmt::format("qxsm_polls_total{{{}}} {}\n", labels(d), d.polls);
    head("qxsm_poll_failures_total", "counter", "Polls the device did not answer.");
    for (const WebDevice& d : s.devices)
        t += fmt::format("qxsm_poll_failures_total{{{}}} {}\n", labels(d), d.failures);
    head("qxsm_store_failures_total", "counter", "Polls whose result was not stored.");
    for (const WebDevice& d : s.devices)
        t += fmt::format("qxsm_store_failures_total{{{}}} {}\n", labels(d), d.notStored);
    head("qxsm_cycles_total", "counter", "Cycles polled since the service started.");
    t += fmt::format("qxsm_cycles_total{{unit=\"{}\"}} {}\n", LabelText(s.unit), s.cycles);
    head("qxsm_cycle_duration_seconds", "gauge", "How long the last cycle took.");
    t += fmt::format("qxsm_cycle_duration_seconds{{unit=\"{}\"}} {:.6f}\n", LabelText(s.unit),
                     s.cycleSeconds);
    auto rule = [&s](const NotifyStatus& n) {
        return fmt::format("unit=\"{}\",alarm=\"{}\",notifier=\"{}\"", LabelText(s.unit),
                           LabelText(n.alarm), LabelText(n.notifier));
    };
    head("qxsm_notifications_sent_total", "counter",
         "Alarm messages the rule's notifier sent (relay switches made).");
    for (const NotifyStatus& n : s.notifiers)
        t += fmt::format("qxsm_notifications_sent_total{{{}}} {}\n", rule(n), n.sent);
    head("qxsm_notifications_failed_total", "counter",
         "Attempts of the rule's notifier that failed, and messages dropped unsent.");
    for (const NotifyStatus& n : s.notifiers)
        t += fmt::format("qxsm_notifications_failed_total{{{}}} {}\n", rule(n), n.failed);
    WebAnswer a;
    a.body = t;
    a.type = "text/plain; version=0.0.4; charset=utf-8";
    return a;
}

}  // namespace qxhost
