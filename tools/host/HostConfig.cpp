/*
 * Reads an INI unit file into a HostConfig and refuses it at the first mistake, with the file and
 * line in the message. LoadConfigFile fetches the text, ParseConfigText splits it, has
 * CheckSections verify section and key names, and then lets one reader per kind of section fill
 * its part through a SectionReader. The order matters: devices come after the first pass over the
 * other sections, and alarm rules last, because they look up devices. Defaults sit in the
 * configuration structs, and an absent key leaves them untouched. BuildItem later turns a device's
 * settings into the library's own item.
 */
#include "host/HostConfig.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "ISMBase.h"
#include "host/HostNotify.h"
#include "textkit/IniFile.h"
#include "textkit/TextKit.h"
#include "hostkit/SerPort.h"
#include "hostkit/TcpPort.h"

namespace qxhost {

using namespace qxtext;
namespace {

using Section = qxtext::IniSection;
using Entry = qxtext::IniEntry;

// The keys each kind of section may hold. A new key must be added here as well as in its reader,
// since CheckSections refuses whatever is not listed. Numbered and named keys such as at.N or
// limit.VAR are not in the lists; CheckSections knows them by their prefix.
const char* const kUnitKeys[] = {"name",   "live",     "second",       "history", "flash",
                                 "cycles", "interval", "busy_timeout", "gpio",    "commit"};
// The keys of all channel types together. Which of them a channel must have depends on its type
// and is checked in ReadChannel.
const char* const kChannelKeys[] = {"type", "device",  "baud",  "data",   "parity", "stop",
                                    "gap",  "timeout", "rs485", "config", "bus",    "address"};
const char* const kHttpKeys[] = {"listen", "token", "token_file"};
const char* const kMqttKeys[] = {"broker", "keepalive"};
const char* const kDeviceKeys[] = {"sid",    "type",   "option",    "addr",    "port", "param",
                                   "param2", "detail", "detaildev", "channel", "wait"};
const char* const kAlarmKeys[] = {"notifier", "to",      "devices",     "states",  "normal",
                                  "points",   "retries", "retry_after", "holdoff", "length"};

// Taking the array by reference lets the compiler find its length, so the lists can grow without a
// count to maintain.
template <size_t N>
bool KnownKey(const char* const (&keys)[N], const std::string& key) {
    for (const char* k : keys)
        if (SameText(key, k)) return true;
    return false;
}

// "conf/unit.ini" gives "conf", "/unit.ini" gives "/", and a bare "unit.ini" gives ".", which
// Resolve takes as "add nothing".
std::string Folder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// "conf/demo.ini" gives "demo" and "a.b.ini" gives "a.b". A leading dot starts no extension, so
// ".ini" stays as it is instead of becoming empty.
std::string Stem(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base;
}

// Paths in a unit file are relative to that file, not to the folder the program was started in.
// With the unit file in "conf", "live.db" becomes "conf/live.db"; an absolute or empty path is
// returned unchanged.
std::string Resolve(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || dir.empty() || dir == ".") return path;
    return dir + "/" + path;
}

// Reads one section's values and checks them, each error
// carrying the line of its key.
class SectionReader {
public:
    // Keeps references to the section and the file name, so a reader must not outlive them. `err`
    // is written without a test and must not be null; ParseConfigText sees to that.
    SectionReader(const Section& sec, const std::string& file, std::string* err)
        : m_sec(sec), m_file(file), m_err(err) {}

    // True for a key with an empty value too. Callers that want a usable value also test Text or
    // use Required.
    bool Has(const char* key) const { return Find(key) != nullptr; }

    // Falls back to the section's own line, so an error about an absent key still points to a
    // useful place.
    int LineOf(const char* key) const {
        const Entry* e = Find(key);
        return e ? e->line : m_sec.line;
    }

    std::string Text(const char* key, const std::string& def = std::string()) const {
        const Entry* e = Find(key);
        return e ? e->value : def;
    }

    // An absent key is a success and leaves *out alone, which is how the defaults of the structs
    // survive. *out is written only after the number has parsed and lies within lo to hi, both
    // included.
    bool Int(const char* key, int lo, int hi, int* out) {
        if (!Has(key)) return true;
        std::string v = Text(key);
        int n;
        if (!ParseInt(v, &n))
            return Fail(LineOf(key), std::string("bad number '") + v + "' for " + key);
        if (n < lo || n > hi) {
            char range[64];
            snprintf(range, sizeof range, " (allowed %d to %d)", lo, hi);
            return Fail(LineOf(key), std::string(key) + " " + v + " out of range" + range);
        }
        *out = n;
        return true;
    }

    // A key without a value counts as missing. The message carries the section's line, as the key
    // may have none.
    bool Required(const char* key) {
        if (Has(key) && !Text(key).empty()) return true;
        return Fail(m_sec.line, "[" + m_sec.name + "] needs " + key + "=");
    }

    // Builds "FILE:LINE: message" and always returns false, so that the readers can write `return
    // r.Fail(...)`.
    bool Fail(int line, const std::string& msg) {
        char head[32];
        snprintf(head, sizeof head, ":%d: ", line);
        *m_err = m_file + head + msg;
        return false;
    }

private:
    const Entry* Find(const char* key) const { return m_sec.Find(key); }

    const Section& m_sec;
    const std::string& m_file;
    std::string* m_err;
};

// The name after the colon of "[device:NAME]".
std::string NameOf(const Section& sec) {
    // "device: Meter 1" gives "Meter 1": blanks around the name do not belong to it. Only the
    // first colon separates, so a name may contain others.
    return Trim(sec.name.substr(sec.name.find(':') + 1));
}

// The sections and keys of a unit file: [unit], [channel:NAME],
// [device:NAME] and [alarm:NAME], each with its known keys (the reader already refused
// malformed lines and repeated sections or keys).
bool CheckSections(const qxtext::IniDoc& doc, std::string* err) {
    // Runs before any section is read, so a misspelt key is reported as such and not as a
    // consequence of the value that is then absent.
    for (const Section& sec : doc.sections) {
        auto fail = [&](int line, const std::string& msg) {
            *err = doc.Where(line) + msg;
            return false;
        };
        const std::string lower = Lower(sec.name);
        // The part before the colon, or the whole name when there is none. "unit", "http" and
        // "mqtt" are compared as a whole, which makes [http:x] an unknown section.
        const std::string kind = lower.substr(0, lower.find(':'));
        const bool service = lower == "http" || lower == "mqtt";
        if (lower != "unit" && !service && kind != "channel" && kind != "device" && kind != "alarm")
            return fail(sec.line, "unknown section [" + sec.name +
                                      "] (expected [unit], [http], [mqtt], [channel:NAME], "
                                      "[device:NAME] or [alarm:NAME])");
        if (kind != "unit" && !service && NameOf(sec).empty())
            return fail(sec.line, "section [" + sec.name + "] needs a name after the colon");
        for (const Entry& e : sec.entries) {
            // The last branch needs no test of its own: every other kind has been handled or
            // refused above, so what remains is a device.
            bool known =
                kind == "unit"    ? KnownKey(kUnitKeys, e.key)
                : kind == "http"  ? KnownKey(kHttpKeys, e.key)
                : kind == "mqtt"  ? KnownKey(kMqttKeys, e.key)
                : kind == "alarm" ? KnownKey(kAlarmKeys, e.key)
                : kind == "channel"
                    ? KnownKey(kChannelKeys, e.key) || Lower(e.key).compare(0, 3, "at.") == 0
                    : KnownKey(kDeviceKeys, e.key) || Lower(e.key).compare(0, 6, "limit.") == 0 ||
                          Lower(e.key).compare(0, 6, "point.") == 0 ||
                          Lower(e.key).compare(0, 5, "name.") == 0;
            if (!known) return fail(e.line, "unknown key '" + e.key + "' in [" + sec.name + "]");
        }
    }
    return true;
}

// A name not taken yet by another section of its kind (names are compared
// as they are found: trimmed, in any case).
template <class Conf>
bool NameIsNew(const std::vector<Conf>& seen, const std::string& name, const char* kind, int line,
               SectionReader& r) {
    // Sees only the sections read so far. The readers call it just before they add their own
    // entry, so the later of two equal names is the one reported, with the line of the earlier.
    for (const Conf& o : seen)
        if (SameText(o.name, name))
            return r.Fail(line, std::string("duplicate ") + kind + " name '" + name +
                                    "' (also line " + std::to_string(o.line) + ")");
    return true;
}

// live= is the one required path. The others are derived from it or from the unit file's folder,
// so the order of the assignments matters: second needs live, and history needs second.
bool ReadUnit(const Section& sec, HostConfig* cfg, std::string* err) {
    SectionReader r(sec, cfg->file, err);
    UnitConf& u = cfg->unit;
    u.line = sec.line;
    // A unit without a name is called after its file: "conf/plant.ini" gives "plant".
    u.name = r.Text("name", Stem(cfg->file));
    if (!r.Required("live")) return false;
    u.live = Resolve(cfg->dir, r.Text("live"));
    // The default goes beside the live database: "data/unit.db" in folder "conf" makes live
    // "conf/data/unit.db" and second "conf/data/unit-second.db". The folder is taken from the
    // resolved live path, so cfg->dir must not be put in front again.
    if (r.Has("second") && !r.Text("second").empty())
        u.second = Resolve(cfg->dir, r.Text("second"));
    else
        u.second = Resolve(Folder(u.live), Stem(u.live) + "-second.db");
    u.history = r.Has("history") && !r.Text("history").empty()
                    ? Resolve(cfg->dir, r.Text("history"))
                    : u.second;
    // Without flash= the runtime log goes beside the unit file (its tmp/).
    u.flash =
        r.Has("flash") && !r.Text("flash").empty() ? Resolve(cfg->dir, r.Text("flash")) : cfg->dir;
    // The GPIO driver's stand-in, a record file a simulator keeps.
    if (r.Has("gpio") && !r.Text("gpio").empty()) u.gpio = Resolve(cfg->dir, r.Text("gpio"));
    // The lines are kept for messages about these paths after the reading is done. A path that was
    // not given points to the place its value came from: the section for second, second's line for
    // history.
    u.liveLine = r.LineOf("live");
    u.secondLine = r.Has("second") ? r.LineOf("second") : sec.line;
    u.historyLine = r.Has("history") ? r.LineOf("history") : u.secondLine;
    if (!r.Int("cycles", 0, 100000000, &u.cycles)) return false;
    if (!r.Int("busy_timeout", 0, 600000, &u.busyTimeout)) return false;
    if (r.Has("interval")) {
        std::string v = r.Text("interval");
        if (!ParseSeconds(v, &u.interval))
            return r.Fail(r.LineOf("interval"),
                          "bad interval '" + v + "' (seconds, e.g. 5 or 0.5)");
    }
    if (r.Has("commit")) {
        std::string v = r.Text("commit");
        // At most a day's worth of seconds. The interval above has no such limit.
        if (!ParseSeconds(v, &u.commit) || u.commit > 86400)
            return r.Fail(r.LineOf("commit"),
                          "bad commit period '" + v + "' (seconds of history, 0 .. 86400)");
    }
    // Compared after resolving, so a relative and an absolute spelling can match. History and
    // second may be the same file, which is the default.
    if (u.live == u.second)
        return r.Fail(r.LineOf("second"), "second database must not be the live database");
    if (u.history == u.live)
        return r.Fail(r.LineOf("history"),
                      "history database must not be the live database (its tables hold one "
                      "current row per device)");
    return true;
}

// A token a person can type and a header carries: 16 to 256 printable
// characters without blanks.
bool GoodToken(const std::string& t) {
    // Works on unsigned bytes, so that every byte of a non-ASCII character is 0x80 or more and is
    // refused. Control characters and the blank fall under the lower bound, DEL under the upper.
    if (t.size() < 16 || t.size() > 256) return false;
    for (unsigned char c : t)
        if (c <= ' ' || c >= 0x7F) return false;
    return true;
}

// Checks the address first, then the token, whichever way it was given. Without either key the
// token keeps its default and is not checked.
bool ReadHttp(const Section& sec, HostConfig* cfg, std::string* err) {
    SectionReader r(sec, cfg->file, err);
    HttpConf& h = cfg->http;
    h.line = sec.line;
    if (r.Has("listen")) {
        const std::string v = r.Text("listen");
        // Port 0 is allowed here, unlike for the broker: a listening socket bound to port 0 gets a
        // free port from the system, while nothing can be reached at port 0.
        if (Lower(v) == "off")
            h.enabled = false;
        else if (!ParseHostPort(v, 0, &h.host, &h.port))
            return r.Fail(r.LineOf("listen"), "bad listen address '" + v +
                                                  "' (ADDR:PORT, e.g. 127.0.0.1:8480, or off)");
    }
    if (r.Has("token") && r.Has("token_file"))
        return r.Fail(r.LineOf("token_file"), "give token or token_file, not both");
    if (r.Has("token")) h.token = r.Text("token");
    // Only the first line counts, so a newline at the end does no harm. A carriage return and
    // blanks at its end are cut off, as an editor may leave them there. An empty file makes
    // getline fail and is reported as unreadable; an empty first line is caught by GoodToken
    // below.
    if (r.Has("token_file")) {
        h.tokenFile = Resolve(cfg->dir, r.Text("token_file"));
        std::ifstream in(h.tokenFile, std::ios::binary);
        std::string text;
        if (!in || !std::getline(in, text))
            return r.Fail(r.LineOf("token_file"), "cannot read the token from " + h.tokenFile +
                                                      " (missing, unreadable or empty)");
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
        h.token = text;
    }
    // The error points to the key the token came from. An empty token= is refused too, so it
    // cannot be used to mean "no token".
    if ((r.Has("token") || r.Has("token_file")) && !GoodToken(h.token))
        return r.Fail(r.LineOf(r.Has("token") ? "token" : "token_file"),
                      "the token must be 16 to 256 printable characters without blanks");
    return true;
}

bool ReadMqtt(const Section& sec, HostConfig* cfg, std::string* err) {
    SectionReader r(sec, cfg->file, err);
    MqttConf& m = cfg->mqtt;
    m.line = sec.line;
    if (!r.Required("broker")) return false;
    const std::string v = r.Text("broker");
    // The lowest port is 1, since a client has to connect to a real one.
    if (!ParseHostPort(v, 1, &m.host, &m.port))
        return r.Fail(r.LineOf("broker"),
                      "bad broker '" + v + "' (HOST:PORT, e.g. 127.0.0.1:1883)");
    return r.Int("keepalive", 5, 3600, &m.keepalive);
}

// The type decides which keys are required; the line settings after it are read and checked for
// every type. The channel is added only when all checks have passed.
bool ReadChannel(const Section& sec, HostConfig* cfg, std::string* err) {
    SectionReader r(sec, cfg->file, err);
    ChannelConf c;
    c.name = NameOf(sec);
    c.line = sec.line;
    if (!r.Required("type")) return false;
    std::string type = Lower(r.Text("type"));
    if (type == "serial") {
        c.kind = ChannelConf::SERIAL;
        if (!r.Required("device")) return false;
        c.device = r.Text("device");
        // Refused here, with the line in the unit file, rather than when the port is opened. A
        // path of exactly PATH_SIZE characters is already too long.
        if (c.device.size() >= CSerPort::PATH_SIZE)
            return r.Fail(r.LineOf("device"), "device path too long");
    } else if (type == "sim") {
        c.kind = ChannelConf::SIM;
        if (!r.Required("config") || !r.Required("bus")) return false;
        c.simConfig = Resolve(cfg->dir, r.Text("config"));
        c.bus = r.Text("bus");
    } else if (type == "tcp") {
        // A serial device server or a Modbus TCP device.
        c.kind = ChannelConf::TCP;
        if (!r.Required("address")) return false;
        c.device = r.Text("address");
        // The port object is used only to judge the address, so the unit file accepts just what
        // CTcpPort itself accepts. It is not connected.
        CTcpPort probe;
        if (!probe.SetAddress(c.device.c_str()))
            return r.Fail(r.LineOf("address"),
                          "bad address '" + c.device + "' (expected HOST:PORT)");
    } else if (type == "driver") {
        // One of the unit's own drivers: its device file, or the stand-in on
        // a simulator's TCP bus.
        c.kind = ChannelConf::DRIVER;
        // Either key is enough to choose the simulated driver, and then both must be there. A lone
        // bus= is thus an error about config= and not about device=.
        if (r.Has("config") || r.Has("bus")) {
            if (!r.Required("config") || !r.Required("bus")) return false;
            c.simConfig = Resolve(cfg->dir, r.Text("config"));
            c.bus = r.Text("bus");
        } else {
            if (!r.Required("device")) return false;
            c.device = r.Text("device");
            if (c.device.size() >= CSerPort::PATH_SIZE)
                return r.Fail(r.LineOf("device"), "device path too long");
        }
    } else {
        return r.Fail(r.LineOf("type"), "unknown channel type '" + r.Text("type") +
                                            "' (expected serial, tcp, sim or driver)");
    }
    // The range only stops absurd numbers; IsValidBaud then decides which rates exist. It also
    // runs when baud= is absent, on the default.
    if (!r.Int("baud", 1, 4000000, &c.baud)) return false;
    if (!CSerPort::IsValidBaud(c.baud)) {
        std::string allowed;
        // The list is filtered by IsValidBaud, so that the message never offers a rate which the
        // test above would refuse.
        for (int b : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400})
            if (CSerPort::IsValidBaud(b))
                allowed += (allowed.empty() ? "" : ", ") + std::to_string(b);
        return r.Fail(r.LineOf("baud"),
                      "unsupported baud rate " + r.Text("baud") + " (allowed: " + allowed + ")");
    }
    // The first failing Int ends the chain and has already written its message, so only `return
    // false` is left to do.
    if (!r.Int("data", 5, 8, &c.dataBits) || !r.Int("stop", 1, 2, &c.stopBits) ||
        !r.Int("gap", 0, 10000, &c.gapMs) || !r.Int("timeout", 0, 600000, &c.timeoutMs))
        return false;
    if (r.Has("parity")) {
        std::string p = r.Text("parity");
        if (p.size() != 1 || !strchr("NnEeOo", p[0]))
            return r.Fail(r.LineOf("parity"), "bad parity '" + p + "' (expected N, E or O)");
        // Stored as a capital letter, so later code has three values to tell apart and not six.
        c.parity = static_cast<char>(toupper(static_cast<unsigned char>(p[0])));
    }
    int rs485 = 0;
    if (!r.Int("rs485", 0, 1, &rs485)) return false;
    c.rs485 = rs485 != 0;
    // at.N = COMMAND: the channel's simulator gets COMMAND before cycle N.
    for (const Entry& e : sec.entries) {
        // "at.3 = COMMAND" gives cycle 3. Cycles count from 1, so at.0 is refused.
        if (Lower(e.key).compare(0, 3, "at.") != 0) continue;
        SimEventConf ev;
        ev.line = e.line;
        ev.command = Trim(e.value);
        if (c.kind != ChannelConf::SIM)
            return r.Fail(e.line, e.key + ": only a simulated channel (type = sim) takes commands");
        if (!ParseInt(e.key.substr(3), &ev.cycle) || ev.cycle < 1)
            return r.Fail(e.line, "bad key '" + e.key + "' (at.N: N the cycle, 1 or more)");
        if (ev.command.empty()) return r.Fail(e.line, e.key + ": no command");
        c.events.push_back(ev);
    }
    // Sorted by cycle, whatever the order in the file. The sort is stable so that commands for the
    // same cycle keep the order in which they were written.
    std::stable_sort(
        c.events.begin(), c.events.end(),
        [](const SimEventConf& a, const SimEventConf& b) { return a.cycle < b.cycle; });
    if (!NameIsNew(cfg->channels, c.name, "channel", sec.line, r)) return false;
    cfg->channels.push_back(c);
    return true;
}

// Reads the plain keys first, then goes through the entries once for each family of prefixed keys:
// limit., point. and name. The channel is only noted by name; ParseConfigText checks that it
// exists.
bool ReadDevice(const Section& sec, HostConfig* cfg, std::string* err) {
    SectionReader r(sec, cfg->file, err);
    DeviceConf d;
    d.name = NameOf(sec);
    d.line = sec.line;
    if (!Utf8ToGbk(d.name, &d.nameGbk))
        return r.Fail(sec.line, "device name '" + d.name + "' is not UTF-8 text that GBK can hold");
    // The library's item holds the name in a fixed array, and BuildItem would cut a longer one,
    // perhaps in the middle of a two-byte GBK character. The comparison is >= because the closing
    // zero needs a byte of the array.
    if (d.nameGbk.size() >= sizeof(tagSMItem::szName))
        return r.Fail(sec.line,
                      "device name '" + d.name + "' is too long (at most 67 bytes in GBK)");
    if (!r.Required("sid") || !r.Required("type") || !r.Required("channel")) return false;
    // The lower bound of the signed fields is -0x7FFFFFFF, which leaves out just the smallest
    // 32-bit integer. sid starts at 1, so 0 is no valid id.
    if (!r.Int("sid", 1, 0x7FFFFFFF, &d.sid) || !r.Int("type", 0, 0xFFFF, &d.type) ||
        !r.Int("option", -0x7FFFFFFF, 0x7FFFFFFF, &d.option) || !r.Int("addr", 0, 255, &d.addr) ||
        !r.Int("port", 0, 0x7FFFFFFF, &d.port) ||
        !r.Int("param", -0x7FFFFFFF, 0x7FFFFFFF, &d.param) ||
        !r.Int("param2", -0x7FFFFFFF, 0x7FFFFFFF, &d.param2) ||
        !r.Int("detail", -0x7FFFFFFF, 0x7FFFFFFF, &d.detail) ||
        !r.Int("detaildev", 0, 1, &d.detailDev) || !r.Int("wait", 0, 60000, &d.wait))
        return false;
    d.channel = r.Text("channel");
    // limit.VAR = RULE LOW HIGH [SCALE]: the device's own limits of a point.
    for (const Entry& e : sec.entries) {
        if (Lower(e.key).compare(0, 6, "limit.") != 0) continue;
        LimitConf l;
        // The prefix is matched in any case, but the variable's name is taken from the key as
        // written.
        l.var = Trim(e.key.substr(6));
        l.line = e.line;
        std::vector<std::string> w = Words(e.value);
        // The number of words is tested before any is used, so w[0] to w[2] exist when they are
        // parsed, and w[3] is only touched when there are four. A scale must be above 0; without
        // one the default stays.
        bool ok = !l.var.empty() && (w.size() == 3 || w.size() == 4) && ParseInt(w[0], &l.rule) &&
                  ParseInt(w[1], &l.low) && ParseInt(w[2], &l.high) &&
                  (w.size() == 3 || (ParseInt(w[3], &l.scale) && l.scale > 0));
        if (!ok)
            return r.Fail(e.line,
                          "bad " + e.key + " '" + e.value +
                              "' (expected RULE LOW HIGH [SCALE], numbers in stored units)");
        // The rules of the host's limit check; any other code would never
        // alarm, and a window whose low lies above its high always would.
        if (l.rule != 0 && l.rule != 1 && l.rule != 4 && l.rule != 6 && l.rule != 7 && l.rule != 10)
            return r.Fail(e.line, e.key + ": rule " + w[0] +
                                      " does not exist (0 no check, 1 alarm when not LOW, 4 "
                                      "when LOW, 6 below LOW or above HIGH, 7 below LOW, 10 "
                                      "above HIGH or below LOW)");
        // Only the two rules with a window are tested. "6 50 20" is refused since no value lies in
        // it, "6 50 0" passes because 0 switches the upper limit off, and LOW equal to HIGH is
        // allowed.
        if ((l.rule == 6 || l.rule == 10) && l.high != 0 && l.low > l.high)
            return r.Fail(e.line, e.key + ": LOW " + w[1] + " is above HIGH " + w[2] +
                                      " (HIGH 0: no upper limit)");
        d.limits.push_back(l);
    }
    // point.N = VAR [SCALE]: a name for a point the module defines no row for.
    for (const Entry& e : sec.entries) {
        if (Lower(e.key).compare(0, 6, "point.") != 0) continue;
        PointConf p;
        p.line = e.line;
        std::vector<std::string> w = Words(e.value);
        // The point's number is 1 to 1024 here, a wider range than for name.N. The name is checked
        // separately below, once it is certain that there is a first word.
        bool ok = ParseInt(Trim(e.key.substr(6)), &p.fld) && p.fld >= 1 && p.fld <= 1024 &&
                  (w.size() == 1 || w.size() == 2) &&
                  (w.size() == 1 || (ParseInt(w[1], &p.scale) && p.scale > 0));
        if (ok) {
            p.var = w[0];
            // Letters, digits and underscore only. Bytes go through unsigned char because isalnum
            // is not defined for negative values.
            for (unsigned char c : p.var) ok = ok && (isalnum(c) || c == '_');
        }
        if (!ok)
            return r.Fail(e.line, "bad " + e.key + " '" + e.value +
                                      "' (expected point.N = NAME [SCALE], N the point number)");
        d.points.push_back(p);
    }
    // name.N = TEXT: what users call point N (any text; quoted for blanks).
    for (const Entry& e : sec.entries) {
        if (Lower(e.key).compare(0, 5, "name.") != 0) continue;
        NameConf n;
        n.line = e.line;
        // The value is not split into words as for point.N, so blanks inside the text are kept.
        n.text = e.value;
        if (!ParseInt(Trim(e.key.substr(5)), &n.fld) || n.fld < 1 || n.fld > 32 || n.text.empty())
            return r.Fail(e.line, "bad " + e.key + " '" + e.value +
                                      "' (expected name.N = TEXT, N the point number 1 to 32)");
        if (!Utf8ToGbk(n.text, &n.gbk))
            return r.Fail(e.line, e.key + ": '" + n.text + "' is not UTF-8 text that GBK can hold");
        if (n.gbk.size() > 63)
            return r.Fail(e.line,
                          e.key + ": '" + n.text + "' is too long (at most 63 bytes in GBK)");
        // The INI reader refuses a repeated key, but it compares texts. "name.3" and "name. 3" are
        // two keys to it and the same point here, so the numbers have to be compared as well.
        for (const NameConf& o : d.names)
            if (o.fld == n.fld)
                return r.Fail(e.line, e.key + ": point " + std::to_string(n.fld) +
                                          " is named already (line " + std::to_string(o.line) +
                                          ")");
        d.names.push_back(n);
    }
    if (!NameIsNew(cfg->devices, d.name, "device", sec.line, r)) return false;
    // The sid identifies a device just as the name does, so it must be unique in the unit too.
    for (const DeviceConf& o : cfg->devices)
        if (o.sid == d.sid) {
            char msg[96];
            // The fixed buffers take only numbers and constant words. The name, whose length they
            // could not be sized for, is added as a string between the two parts.
            snprintf(msg, sizeof msg, "duplicate sid %d (also device ", d.sid);
            char tail[32];
            snprintf(tail, sizeof tail, ", line %d)", o.line);
            return r.Fail(r.LineOf("sid"), msg + o.name + tail);
        }
    cfg->devices.push_back(d);
    return true;
}

// [alarm:NAME]: who notifies, whom, about which devices and states, and
// the bounds of its sends (host/HostNotify.h).  The devices are read first.
bool ReadAlarm(const Section& sec, HostConfig* cfg, std::string* err) {
    // Needs cfg->devices complete, as both the notifier and the watched devices are looked up in
    // it. Most checks depend on the notifier's type, so that is settled first.
    SectionReader r(sec, cfg->file, err);
    AlarmConf a;
    a.name = NameOf(sec);
    a.line = sec.line;
    if (!r.Required("notifier")) return false;
    a.notifier = r.Text("notifier");
    // Points into cfg->devices, which stays valid because no device is added while an alarm is
    // read.
    const DeviceConf* n = cfg->FindDevice(a.notifier);
    if (!n) return r.Fail(r.LineOf("notifier"), "notifier: no device '" + a.notifier + "'");
    // From here on the rule holds the name as its device section spells it, not as notifier= did;
    // the watched devices below are stored the same way.
    a.notifier = n->name;
    const NotifierKind* kind = FindNotifierKind(n->type);
    char type[16];
    snprintf(type, sizeof type, "0x%04X", static_cast<unsigned>(n->type));
    if (!kind)
        return r.Fail(r.LineOf("notifier"),
                      "notifier " + n->name + ": its type " + type +
                          " notifies nothing (a GSM modem 0x0A01, a CDMA modem 0x0A09, an alarm "
                          "unit 0x0A00, an SMT-120 0x0A08 or an alarm relay 0x0A02)");
    // Each number is judged by what this notifier's type can take, and `why` supplies the reason
    // for the message. Commas, blanks and tabs all separate.
    for (const std::string& t : SplitAny(r.Text("to"), ", \t")) {
        std::string why;
        if (!RecipientFits(n->type, t, &why))
            return r.Fail(r.LineOf("to"), "to: '" + t + "': " + why);
        a.to.push_back(t);
    }
    // Only a notifier that sends messages needs numbers; for another kind, to= may be left out.
    if (kind->message && a.to.empty())
        return r.Fail(r.Has("to") ? r.LineOf("to") : sec.line,
                      "[" + sec.name + "] needs to= (the numbers its " + kind->what + " sends to)");
    if (a.to.size() > 8) return r.Fail(r.LineOf("to"), "to: at most 8 numbers");
    for (const std::string& d : SplitAny(r.Text("devices"), ", \t")) {
        const DeviceConf* dev = cfg->FindDevice(d);
        if (!dev) return r.Fail(r.LineOf("devices"), "devices: no device '" + d + "'");
        // Compares addresses in cfg->devices, so it finds the same device whatever the spelling. A
        // rule that watched its own notifier would have to report the failure through the device
        // that failed.
        if (dev == n)
            return r.Fail(r.LineOf("devices"), "devices: " + d + " is the rule's notifier");
        a.devices.push_back(dev->name);
    }
    if (r.Has("states")) {
        // Both are cleared first, so that a list replaces the defaults and does not add to them:
        // "states = fault" leaves alarms out. Without the key the defaults hold.
        a.onAlarm = a.onFault = false;
        for (const std::string& w : SplitAny(r.Text("states"), ", \t")) {
            if (SameText(w, "alarm"))
                a.onAlarm = true;
            else if (SameText(w, "fault"))
                a.onFault = true;
            else
                return r.Fail(r.LineOf("states"),
                              "states: '" + w + "' is no state to notify (alarm, fault)");
        }
        // Reached with an empty value. Such a rule could never send anything, so it is refused.
        if (!a.onAlarm && !a.onFault)
            return r.Fail(r.LineOf("states"), "states: none given (alarm, fault)");
    }
    int normal = 0, points = 0;
    if (!r.Int("normal", 0, 1, &normal) || !r.Int("points", 0, 1, &points) ||
        !r.Int("retries", 0, 5, &a.retries) || !r.Int("length", 40, 255, &a.length))
        return false;
    a.normal = normal != 0;
    a.points = points != 0;
    // Pairs each key with the member it fills, so both share one check. ParseSeconds writes
    // straight into the rule, which is dropped if the check fails.
    for (auto key :
         {std::make_pair("retry_after", &a.retryAfter), std::make_pair("holdoff", &a.holdoff)}) {
        if (!r.Has(key.first)) continue;
        const std::string v = r.Text(key.first);
        if (!ParseSeconds(v, key.second) || *key.second > 86400)
            return r.Fail(r.LineOf(key.first),
                          std::string("bad ") + key.first + " '" + v + "' (seconds, 0 to 86400)");
    }
    if (!NameIsNew(cfg->alarms, a.name, "alarm", sec.line, r)) return false;
    cfg->alarms.push_back(a);
    return true;
}

}  // namespace

// The pointer leads into the vector and becomes invalid when a channel is added. Null means that
// there is no such name; the same holds for the two lookups below.
const ChannelConf* HostConfig::FindChannel(const std::string& name) const {
    for (const ChannelConf& c : channels)
        if (SameText(c.name, name)) return &c;
    return nullptr;
}

// ReadAlarm calls this while the file is still being read, so it finds only the devices already
// added.
const DeviceConf* HostConfig::FindDevice(const std::string& name) const {
    for (const DeviceConf& d : devices)
        if (SameText(d.name, name)) return &d;
    return nullptr;
}

const AlarmConf* HostConfig::FindAlarm(const std::string& name) const {
    for (const AlarmConf& a : alarms)
        if (SameText(a.name, name)) return &a;
    return nullptr;
}

// Goes over the sections three times: first unit, channels, http and mqtt, then devices, then
// alarms. Sections may therefore stand in any order in the file. On failure *out may be partly
// filled and should not be used.
bool ParseConfigText(const std::string& text, const std::string& file, HostConfig* out,
                     std::string* err) {
    // Gives the readers a string to write to when the caller wants no message, so none of them has
    // to test for null.
    std::string dummy;
    if (!err) err = &dummy;
    *out = HostConfig();
    // Set before any reader runs: the messages quote the file name, and relative paths are
    // resolved against the folder.
    out->file = file;
    out->dir = Folder(file);

    qxtext::IniDoc doc;
    if (!qxtext::ParseIni(text, file, &doc, err) || !CheckSections(doc, err)) return false;
    const std::vector<Section>& sections = doc.sections;

    const Section* unit = nullptr;
    for (const Section& sec : sections) {
        std::string lower = Lower(sec.name);
        if (lower == "unit") {
            unit = &sec;
            if (!ReadUnit(sec, out, err)) return false;
        } else if (lower.compare(0, 8, "channel:") == 0) {
            if (!ReadChannel(sec, out, err)) return false;
        } else if (lower == "http") {
            if (!ReadHttp(sec, out, err)) return false;
        } else if (lower == "mqtt") {
            if (!ReadMqtt(sec, out, err)) return false;
        }
    }
    if (!unit) {
        *err = file + ": no [unit] section";
        return false;
    }
    for (const Section& sec : sections)
        if (Lower(sec.name).compare(0, 7, "device:") == 0 && !ReadDevice(sec, out, err))
            return false;
    if (out->devices.empty()) {
        *err = file + ": no [device:NAME] section";
        return false;
    }
    // Checked once all devices are read, so a mistake inside any device section is reported before
    // a missing channel.
    for (const DeviceConf& d : out->devices)
        if (!out->FindChannel(d.channel)) {
            int line = d.line;
            // DeviceConf keeps only its section's line, so the sections are searched again for the
            // channel= entry. The message then points to the line to be corrected.
            for (const Section& sec : sections)
                if (Lower(sec.name).compare(0, 7, "device:") == 0 &&
                    SameText(Trim(sec.name.substr(7)), d.name))
                    for (const Entry& e : sec.entries)
                        if (SameText(e.key, "channel")) line = e.line;
            char head[32];
            snprintf(head, sizeof head, ":%d: ", line);
            *err = file + head + "device " + d.name + ": no channel '" + d.channel +
                   "' (missing [channel:" + d.channel + "] section)";
            return false;
        }
    // Last, because a rule may name a device from a section that stands below it in the file.
    for (const Section& sec : sections)
        if (Lower(sec.name).compare(0, 6, "alarm:") == 0 && !ReadAlarm(sec, out, err)) return false;
    return true;
}

// Adds the reading of the file and a size limit to ParseConfigText. `err` may be null here too,
// hence the tests before each write.
bool LoadConfigFile(const std::string& path, HostConfig* out, std::string* err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (err) *err = path + ": cannot open: " + strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // A text of 1048576 bytes still passes. The limit catches a wrong file, such as a database
    // given by mistake, before it is parsed.
    if (text.str().size() > 1024 * 1024) {
        if (err) *err = path + ": file too large for a unit file";
        return false;
    }
    return ParseConfigText(text.str(), path, out, err);
}

// Splits at the last colon, so that an IPv6 address in brackets keeps its own: "[::1]:8480" gives
// host "::1" and port 8480. An empty host or port is refused, and *host and *port are written only
// when everything fits.
bool ParseHostPort(const std::string& text, int lowPort, std::string* host, int* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string h = text.substr(0, colon);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // 253 characters is the longest host name DNS allows.
    if (h.size() > 253) return false;
    for (char c : h)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr(".-:", c)) return false;
    const std::string p = text.substr(colon + 1);
    int n = 0;
    // Digits only, so signs and blanks are refused. With at most five of them atoi cannot
    // overflow; "99999" gets through here and is stopped by the range test below.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = atoi(p.c_str());
    if (n < lowPort || n > 65535) return false;
    *host = h;
    *port = n;
    return true;
}

// The device's settings as the library takes them. ReadDevice has already checked the ranges and
// the name's length, so nothing is tested again.
void BuildItem(const DeviceConf& dev, tagSMItem* item) {
    // Cleared first, so that members not set below are zero, not leftovers of the caller's memory.
    memset(item, 0, sizeof *item);
    item->nSID = dev.sid;
    item->nType = dev.type;
    snprintf(item->szName, sizeof item->szName, "%s", dev.nameGbk.c_str());
    item->nOption = dev.option;
    item->nDetailMode = dev.detail;
    // The configuration knows no open port, so the item leaves here without one.
    item->pSer = nullptr;
    item->nPort = dev.port;
    item->nAddr = dev.addr;
    item->bDetailDev = dev.detailDev;
    item->nParam = dev.param;
    item->nParam2 = dev.param2;
}

}  // namespace qxhost
