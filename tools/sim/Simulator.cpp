/*
 * Builds simulated buses and their devices from INI sections, starts and stops them together, and
 * runs one-line text commands against them. Loading keeps what it creates in local lists and moves
 * it into m_buses and m_devs only once the whole document has been accepted, so a refused document
 * adds nothing. m_mu guards those containers, the drift setting and the trace function. It is not
 * recursive, and the lookups by name lock it themselves, so code that holds it must walk the
 * containers directly. A command reaches its device through the raw pointer in m_devs, while the
 * device object itself is handed over to its bus.
 */
#include "sim/SimBus.h"

#include "textkit/IniFile.h"
#include "textkit/TextKit.h"

#include <sstream>

namespace qxsim {

using qxtext::Lower;
using qxtext::ParseLong;
using qxtext::Trim;
using qxtext::Words;

namespace {

// One minute, for the delay_ms key of a device section and for the set command alike, so that both
// accept the same range.
const long MAX_DELAY_MS = 60000;

// A name has to be a single word because Command splits its line at blanks and could not address
// any other. The limit of 64 counts bytes, and bytes from 0x80 up pass, so UTF-8 names are
// accepted.
bool ValidName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        // Where plain char is signed, a byte such as 0xC3 would be negative and fail the test
        // against the blank below.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F) return false;
    }
    return true;
}

// Case and surrounding blanks do not matter. On failure *on keeps its old value.
bool ParseOnOff(const std::string& s, bool* on) {
    const std::string v = Lower(Trim(s));
    if (v == "on" || v == "1" || v == "yes" || v == "true")
        *on = true;
    else if (v == "off" || v == "0" || v == "no" || v == "false")
        *on = false;
    else
        return false;
    return true;
}

// How the bus's replies are timed, when it is not simply paced.
const char* PaceNote(const SimBus& b) {
    if (!b.Pace()) return " (not paced)";
    // A bus that paces but is not running gets no note, since the warning is about replies being
    // sent now.
    if (b.Running() && !b.RealTime())
        return " (paced without real-time priority: replies may stall on a loaded machine)";
    return "";
}

// The folder part of a path: "conf/a.ini" gives "conf", "a.ini" gives "." and "/a.ini" gives "/",
// where cutting at the slash would leave an empty string.
std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Simulator::Simulator() = default;

// Stops the buses while they, their devices and the members they were given still exist.
Simulator::~Simulator() {
    StopAll();
}

// The file's own folder becomes the base for link paths and for the devices' files, so a
// configuration does not depend on the working directory.
bool Simulator::LoadFile(const std::string& iniPath, std::string* err) {
    qxtext::IniDoc doc;
    if (!qxtext::LoadIni(iniPath, &doc, err)) return false;
    return Load(doc, DirOf(iniPath), err);
}

bool Simulator::LoadText(const std::string& iniText, std::string* err, const std::string& baseDir,
                         const std::string& name) {
    qxtext::IniDoc doc;
    if (!qxtext::ParseIni(iniText, name, &doc, err)) return false;
    return Load(doc, baseDir, err);
}

// May be called more than once: names, links and units are checked against what is loaded already
// as well as against this document, and a new device may go on a bus of an earlier load. The first
// error ends the load. Buses are not opened here, which is left to StartAll.
bool Simulator::Load(const qxtext::IniDoc& doc, const std::string& baseDir, std::string* err) {
    auto fail = [&](const std::string& e) {
        if (err) *err = e;
        return false;
    };

    // Held to the end, device factories included, so the two lookups below walk m_buses themselves
    // instead of calling Bus(), which would lock again.
    std::lock_guard<std::mutex> lock(m_mu);
    std::vector<std::unique_ptr<SimBus>> newBuses;
    // A device that is built but not on its bus yet. The bus is kept by name and looked up again
    // when the devices are handed over; after an error the unique_ptr frees the device.
    struct NewDev {
        std::string bus;
        std::unique_ptr<Device> dev;
    };
    std::vector<NewDev> newDevs;
    // Works on a copy so that a failed load leaves m_drift alone, and a document without the key
    // keeps the present setting.
    bool drift = m_drift;
    // Covers loaded buses and those of this document. The pointer stays good when the unique_ptr
    // moves to m_buses, because the bus object itself does not move.
    auto findBus = [&](const std::string& name) -> SimBus* {
        for (auto& b : m_buses)
            if (b->Name() == name) return b.get();
        for (auto& b : newBuses)
            if (b->Name() == name) return b.get();
        return nullptr;
    };
    // The bus that has the link `path` already, null when none.
    auto linkedBus = [&](const std::string& path) -> SimBus* {
        for (auto& b : m_buses)
            if (b->Link() == path) return b.get();
        for (auto& b : newBuses)
            if (b->Link() == path) return b.get();
        return nullptr;
    };

    // Buses first, so that a device may come before its bus in the text.
    for (int pass = 0; pass < 2; ++pass) {
        for (const qxtext::IniSection& s : doc.sections) {
            const std::string& sec = s.name;
            // Used for the section type only: "[BUS:Line1]" reads like "[bus:Line1]", but the name
            // stays "Line1" and is matched with its case.
            const std::string lower = Lower(sec);
            // "FILE:LINE: [SECTION] " of the section or of one of its keys
            auto where = [&](int line) { return doc.Where(line) + "[" + sec + "] "; };
            if (lower == "sim") {
                if (pass == 1) continue;
                for (const qxtext::IniEntry& kv : s.entries) {
                    if (Lower(kv.key) == "drift") {
                        if (!ParseOnOff(kv.value, &drift))
                            return fail(where(kv.line) + "drift: expected on or off");
                    } else {
                        return fail(where(kv.line) + "unknown key '" + kv.key + "' (drift)");
                    }
                }
            } else if (lower.compare(0, 4, "bus:") == 0) {
                if (pass == 1) continue;
                const std::string name = Trim(sec.substr(4));
                if (!ValidName(name)) return fail(where(s.line) + "bad bus name");
                if (findBus(name)) return fail(where(s.line) + "bus defined twice");
                auto bus = std::make_unique<SimBus>(name);
                // A TCP bus first: it takes no link, is not paced by default
                // and has a speed of its own.
                const qxtext::IniEntry* tcpKey = nullptr;
                const qxtext::IniEntry* paceKey = nullptr;
                // Both keys are looked up before any is applied, so their place in the section
                // does not matter: a link or baud line above the tcp line is still judged as that
                // of a TCP bus.
                for (const qxtext::IniEntry& kv : s.entries) {
                    if (Lower(kv.key) == "tcp") tcpKey = &kv;
                    if (Lower(kv.key) == "pace") paceKey = &kv;
                }
                if (tcpKey) {
                    std::string why;
                    if (!bus->SetTcp(tcpKey->value, &why)) return fail(where(tcpKey->line) + why);
                    // A pace key in the section is applied by the loop below instead, so "pace =
                    // on" still works for TCP.
                    if (!paceKey) bus->SetPace(false);
                }
                for (const qxtext::IniEntry& kv : s.entries) {
                    const std::string k = Lower(kv.key);
                    long v;
                    bool on;
                    if (k == "tcp") {
                        continue;  // taken above
                    } else if (k == "baud") {
                        if (!tcpKey)
                            return fail(where(kv.line) +
                                        "baud: only for a TCP bus (a terminal bus runs at the "
                                        "speed its host sets)");
                        // SetBaud checks the range, so the limits in this message have to be kept
                        // in step with it.
                        if (!ParseLong(kv.value, &v) || !bus->SetBaud(v))
                            return fail(where(kv.line) + "baud: expected 50..4000000");
                    } else if (k == "gap_ms") {
                        if (!ParseLong(kv.value, &v) || v < 1 || v > 1000)
                            return fail(where(kv.line) + "gap_ms: expected 1..1000");
                        bus->SetGapMs(static_cast<int>(v));
                    } else if (k == "pace") {
                        if (!ParseOnOff(kv.value, &on))
                            return fail(where(kv.line) + "pace: expected on or off");
                        bus->SetPace(on);
                    } else if (k == "link") {
                        if (kv.value.empty()) return fail(where(kv.line) + "link: empty");
                        if (tcpKey)
                            return fail(where(kv.line) +
                                        "link: a TCP bus has no terminal to link to (tcp " +
                                        tcpKey->value + ")");
                        const std::string path = JoinPath(baseDir, kv.value);
                        std::string why;
                        // Asked before the file system, so that the message can name the bus that
                        // has the path.
                        if (SimBus* other = linkedBus(path))
                            return fail(where(kv.line) + "link " + path + ": bus " + other->Name() +
                                        " has it already");
                        if (!SimBus::LinkPathFree(path, std::string(), &why))
                            return fail(where(kv.line) + "link " + path +
                                        ": exists and is not a link of ours (" + why + ")");
                        if (!bus->SetLink(path, &why)) return fail(where(kv.line) + why);
                    } else {
                        return fail(where(kv.line) + "unknown key '" + kv.key +
                                    "' (gap_ms, pace, link, tcp, baud)");
                    }
                }
                // Added only after its keys are read, so linkedBus does not compare the bus with
                // itself.
                newBuses.push_back(std::move(bus));
            } else if (lower.compare(0, 4, "dev:") == 0) {
                // By the second pass every bus of the document is in newBuses, so findBus can
                // resolve the bus key.
                if (pass == 0) continue;
                DeviceConf conf;
                conf.name = Trim(sec.substr(4));
                conf.baseDir = baseDir;
                conf.file = doc.file;
                conf.line = s.line;
                if (!ValidName(conf.name)) return fail(where(s.line) + "bad device name");
                if (m_devs.count(conf.name)) return fail(where(s.line) + "device defined twice");
                for (const auto& nd : newDevs)
                    if (nd.dev->Name() == conf.name)
                        return fail(where(s.line) + "device defined twice");
                const qxtext::IniEntry* busKey = nullptr;
                const qxtext::IniEntry* kindKey = nullptr;
                conf.kind = "modbus";
                long delayMs = 0;
                for (const qxtext::IniEntry& kv : s.entries) {
                    const std::string k = Lower(kv.key);
                    if (k == "bus") {
                        busKey = &kv;
                    } else if (k == "kind") {
                        kindKey = &kv;
                        conf.kind = Lower(kv.value);
                    } else if (k == "delay_ms") {
                        if (!ParseLong(kv.value, &delayMs) || delayMs < 0 || delayMs > MAX_DELAY_MS)
                            return fail(where(kv.line) + "delay_ms: expected 0.." +
                                        std::to_string(MAX_DELAY_MS));
                    } else {
                        // Whatever is not bus, kind or delay_ms goes to the factory unchecked,
                        // with its line so that a complaint can point there, as CreateNotifier
                        // does through conf.Where.
                        conf.keys.push_back(ConfKey{kv.key, kv.value, kv.line});
                    }
                }
                // An empty bus key is reported at its own line, an absent one at the section's.
                if (!busKey || busKey->value.empty())
                    return fail(where(busKey ? busKey->line : s.line) + "bus: missing");
                const std::string& busName = busKey->value;
                SimBus* bus = findBus(busName);
                if (!bus) return fail(where(busKey->line) + "bus: no bus '" + busName + "'");
                DeviceFactory make = FindDeviceKind(conf.kind);
                if (!make) {
                    std::string kinds;
                    for (const std::string& k : DeviceKindNames()) kinds += " " + k;
                    return fail(where(kindKey ? kindKey->line : s.line) + "kind: unknown kind '" +
                                conf.kind + "' (kinds:" + kinds + ")");
                }
                std::string e;
                std::unique_ptr<Device> dev = make(conf, &e);
                // With the file "sim.ini" the first 8 characters of the message are compared with
                // "sim.ini:". A message that already has its place is left as it is and does not
                // get a second one.
                if (!dev) {
                    // a factory names the key's line; one that does not gets the section's
                    if (e.compare(0, doc.file.size() + 1, doc.file + ":") != 0)
                        e = where(s.line) + e;
                    return fail(e);
                }
                dev->SetName(conf.name);
                dev->SetDelayMs(static_cast<int>(delayMs));
                const int unit = dev->Unit();
                // A negative unit means the device has no address, as with SimNotifier, so several
                // of those can share a bus. The built device is asked, not the key, so a unit that
                // comes from a default is compared too.
                if (unit >= 0) {
                    const ConfKey* unitKey = conf.Find("unit");
                    std::string user;
                    // Two places to look: devices already on the bus, and those of this document,
                    // which are not added to it until the end.
                    for (Device* other : bus->Devices())
                        if (other->Unit() == unit) user = other->Name();
                    for (const auto& nd : newDevs)
                        if (nd.bus == busName && nd.dev->Unit() == unit) user = nd.dev->Name();
                    if (!user.empty())
                        return fail(where(unitKey ? unitKey->line : s.line) + "unit " +
                                    std::to_string(unit) + " already used on bus " + busName +
                                    " (by " + user + ")");
                }
                newDevs.push_back(NewDev{busName, std::move(dev)});
            } else {
                return fail(where(s.line) + "unknown section (expected sim, bus:NAME or dev:NAME)");
            }
        }
    }

    // Nothing below returns an error, which is what makes a load all or nothing. The buses have to
    // move first, because the devices then look them up.
    m_drift = drift;
    for (auto& b : newBuses) {
        b->SetDrift(m_drift);
        m_buses.push_back(std::move(b));
    }
    // Buses of earlier loads follow the setting of the new document as well.
    for (auto& b : m_buses) b->SetDrift(m_drift);
    for (auto& nd : newDevs) {
        // The name is always found in m_buses here, as the new buses have just moved there. The
        // lookup therefore ends before newBuses, whose pointers are null by now; keep the two
        // loops in this order.
        SimBus* bus = findBus(nd.bus);
        // Name and raw pointer are taken before the move, after which nd.dev is null.
        const std::string name = nd.dev->Name();
        Device* raw = nd.dev.get();
        bus->Add(std::move(nd.dev));
        m_devs[name] = DevRef{bus, raw};
    }
    return true;
}

// Does not lock m_mu itself, since Bus and Buses do. An empty path skips the search for a clash,
// because every bus without a link has an empty one.
bool Simulator::SetLink(const std::string& busName, const std::string& path, std::string* err) {
    SimBus* bus = Bus(busName);
    if (!bus) {
        if (err) *err = "no bus '" + busName + "'";
        return false;
    }
    for (SimBus* other : Buses()) {
        if (other != bus && !path.empty() && other->Link() == path) {
            if (err)
                *err = busName + ": link " + path + ": bus " + other->Name() + " has it already";
            return false;
        }
    }
    return bus->SetLink(path, err);
}

// Unplugged buses are passed over and wait for the plug command; a bus that is open already is not
// opened again. The first failure ends the loop, and buses started before it keep running until
// StopAll.
bool Simulator::StartAll(std::string* err) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& b : m_buses) {
        if (b->Unplugged()) continue;
        if (!b->IsOpen() && !b->Open(err)) return false;
        // Trace and drift are handed over before Start, so they are in place when the bus begins
        // to run.
        b->SetTrace(m_trace);
        b->SetDrift(m_drift);
        if (!b->Start()) {
            if (err) *err = b->Name() + ": cannot start";
            return false;
        }
    }
    return true;
}

void Simulator::StopAll() {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& b : m_buses) b->Stop();
}

// The pointer is used after the lock is released. That holds because nothing here takes a bus out
// of m_buses during the Simulator's life.
SimBus* Simulator::Bus(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& b : m_buses)
        if (b->Name() == name) return b.get();
    return nullptr;
}

// A snapshot of the pointers, so that a caller can loop over the buses without holding m_mu and
// call methods that lock it.
std::vector<SimBus*> Simulator::Buses() {
    std::lock_guard<std::mutex> lock(m_mu);
    std::vector<SimBus*> out;
    for (auto& b : m_buses) out.push_back(b.get());
    return out;
}

Device* Simulator::Dev(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_devs.find(name);
    return it == m_devs.end() ? nullptr : it->second.dev;
}

SimBus* Simulator::BusOf(const std::string& devName) {
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_devs.find(devName);
    return it == m_devs.end() ? nullptr : it->second.bus;
}

// Kept as well as handed out: StartAll and PlugCommand pass it on again, which also reaches buses
// loaded after this call.
void Simulator::SetTrace(TraceFn fn) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_trace = std::move(fn);
    for (auto& b : m_buses) b->SetTrace(m_trace);
}

// The answer begins with "ok" or "error:". The command word is taken in any case, bus and device
// names only as written. Branches that walk m_buses lock m_mu themselves; the others leave that to
// Bus, Buses and Dev.
std::string Simulator::Command(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return "error: empty command";
    const std::string cmd = Lower(w[0]);
    auto usage = [](const std::string& u) { return "error: usage: " + u; };

    if (cmd == "help" || cmd == "?")
        return "ok commands: list, stats, set DEV KEY VALUE, get DEV KEY (keys of the kind, and "
               "delay_ms; a UPS's state: set DEV state normal|on-battery|low-battery|fault|test), "
               "fault DEV KIND [PARAM] [COUNT] (kinds: " +
               FaultKindUsage() + "; Modbus TCP also: " + FaultKindUsage("Modbus TCP") +
               "; the alarm unit also: " + FaultKindUsage("the alarm unit") +
               "; COUNT: replies, until cleared by default), clear [DEV|all], drift on|off, "
               "unplug BUS, plug BUS, quit";

    if (cmd == "quit" || cmd == "exit") {
        if (w.size() != 1) return usage(cmd);
        // Only sets the flag; the buses run on until StopAll or the destructor.
        m_quit = true;
        return "ok bye";
    }

    if (cmd == "list") {
        if (w.size() != 1) return usage("list");
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << "ok";
        for (size_t i = 0; i < m_buses.size(); ++i) {
            SimBus& b = *m_buses[i];
            const std::string path = b.SlavePath();
            os << (i ? "; " : " ") << "bus " << b.Name() << ' ';
            if (b.IsTcp()) {
                // Copied once, so that the test for empty and the printed text agree even if the
                // client goes in between.
                const std::string client = b.Client();
                os << "tcp " << b.Address()
                   << (b.Unplugged()    ? std::string(" (unplugged)")
                       : !b.IsOpen()    ? std::string(" (closed)")
                       : client.empty() ? std::string(" (no client)")
                                        : " (client " + client + ")");
            } else {
                os << (b.Unplugged()  ? std::string("(unplugged)")
                       : path.empty() ? std::string("(closed)")
                                      : path);
            }
            if (!b.Link().empty()) os << " (link " << b.Link() << ')';
            os << PaceNote(b) << ':';
            std::vector<Device*> devs = b.Devices();
            if (devs.empty()) os << " (no devices)";
            for (size_t j = 0; j < devs.size(); ++j) {
                os << (j ? ", " : " ") << devs[j]->Describe();
                if (devs[j]->DelayMs() > 0) os << " [delay " << devs[j]->DelayMs() << " ms]";
                const Fault f = devs[j]->GetFault();
                if (f.kind != FaultKind::None) {
                    os << " [fault " << FaultText(f);
                    // A fault without a count has -1 here and shows no number; one with three
                    // replies to go ends in ", 3 left]".
                    if (f.remaining > 0) os << ", " << f.remaining << " left";
                    os << ']';
                }
            }
        }
        return os.str();
    }

    if (cmd == "stats") {
        if (w.size() != 1) return usage("stats");
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << "ok";
        for (size_t i = 0; i < m_buses.size(); ++i) {
            const SimBus& b = *m_buses[i];
            os << (i ? "; " : " ") << b.Name() << " requests " << b.requests() << " replies "
               << b.replies() << " unsent " << b.unsent();
            // Refused are the clients AcceptClient closed at once because another one was
            // connected.
            if (b.IsTcp()) os << " connections " << b.connections() << " refused " << b.refused();
        }
        return os.str();
    }

    if (cmd == "drift") {
        bool on;
        if (w.size() != 2 || !ParseOnOff(w[1], &on)) return usage("drift on|off");
        std::lock_guard<std::mutex> lock(m_mu);
        // Remembered too, otherwise the next StartAll or plug would put the old setting back on
        // the buses.
        m_drift = on;
        for (auto& b : m_buses) b->SetDrift(on);
        return std::string("ok drift ") + (on ? "on" : "off");
    }

    if (cmd == "clear") {
        if (w.size() > 2) return usage("clear [DEV|all]");
        if (w.size() == 1 || Lower(w[1]) == "all") {
            for (SimBus* b : Buses()) b->ClearFaults();
            return "ok faults cleared";
        }
        Device* dev = Dev(w[1]);
        if (!dev) return "error: no device '" + w[1] + "'";
        dev->SetFault(Fault{});
        return "ok " + w[1] + " fault cleared";
    }

    if (cmd == "plug" || cmd == "unplug") return PlugCommand(w);

    // The rest name a device.
    if (cmd != "set" && cmd != "get" && cmd != "fault")
        return "error: unknown command '" + w[0] + "' (try help)";
    if (w.size() < 2)
        return usage(cmd == "set"   ? "set DEV KEY VALUE"
                     : cmd == "get" ? "get DEV KEY"
                                    : "fault DEV KIND [PARAM] [COUNT]");
    Device* dev = Dev(w[1]);
    if (!dev) return "error: no device '" + w[1] + "'";
    if (cmd == "fault") return FaultCommand(w, dev);

    // A set needs at least four words, as its value may consist of several; a get has exactly
    // three.
    if (cmd == "set" ? w.size() < 4 : w.size() != 3)
        return usage(cmd == "set" ? "set DEV KEY VALUE" : "get DEV KEY");
    const std::string& key = w[2];
    std::string text;
    // The delay is kept by the simulator for devices of every kind, so it is handled here and does
    // not reach SetText or GetText.
    if (Lower(key) == "delay_ms") {
        long ms;
        if (cmd == "set") {
            if (w.size() != 4 || !ParseLong(w[3], &ms) || ms < 0 || ms > MAX_DELAY_MS)
                return "error: " + w[1] + ": delay_ms: expected 0.." + std::to_string(MAX_DELAY_MS);
            dev->SetDelayMs(static_cast<int>(ms));
        }
        return "ok " + w[1] + " delay_ms=" + std::to_string(dev->DelayMs());
    }
    if (cmd == "set") {
        // the value is the rest of the line: a device text may hold blanks
        std::string e;
        // Cut from the line itself and not joined from the words, so "set DEV KEY a  b" keeps both
        // blanks inside the value.
        if (!dev->SetText(key, qxtext::AfterWords(line, 3), &e)) return "error: " + w[1] + ": " + e;
    }
    // Also the end of a set: the answer shows what the device reports, not what was typed.
    if (!dev->GetText(key, &text)) return "error: " + w[1] + " has no '" + key + "'";
    return "ok " + w[1] + ' ' + key + '=' + text;
}

// fault DEV KIND [COUNT] for a kind without a parameter, fault DEV KIND
// [PARAM] [COUNT] for one with, fault DEV none.
std::string Simulator::FaultCommand(const std::vector<std::string>& w, Device* dev) {
    if (w.size() < 3) return "error: usage: fault DEV KIND [PARAM] [COUNT]";
    Fault f;
    if (!FaultKindFromName(w[2], &f.kind))
        return "error: unknown fault '" + w[2] + "' (" + FaultKindNames() + ")";
    const std::string kind = FaultKindName(f.kind);
    // The name is null for a kind without a parameter, which decides the usage text, the word
    // limit and how the numbers are read.
    const FaultParam p = FaultParamOf(f.kind);
    const std::string form = f.kind == FaultKind::None ? "fault DEV none"
                             : p.name ? "fault DEV " + kind + " [" + p.name + "] [COUNT]"
                                      : "fault DEV " + kind + " [COUNT]";
    // Counts all words: "fault DEV none" is 3, a COUNT makes 4, a PARAM and a COUNT make 5.
    const size_t most = f.kind == FaultKind::None ? 3 : p.name ? 5 : 4;
    if (w.size() > most) {
        std::string got;
        for (size_t i = 3; i < w.size(); ++i) got += (i > 3 ? " " : "") + w[i];
        const std::string takes = f.kind == FaultKind::None ? "nothing more"
                                  : p.name ? std::string("a ") + p.name + " and a COUNT"
                                           : "no parameter, only a COUNT";
        return "error: usage: " + form + " (" + kind + " takes " + takes + "; got '" + got + "')";
    }
    size_t at = 3;
    long param = p.byDefault, count = -1;
    // The first number belongs to the parameter if the kind has one. "fault DEV KIND 5" then means
    // parameter 5 until cleared, and a count needs the parameter written before it; for a kind
    // without one the same 5 is the count.
    if (p.name && at < w.size()) {
        if (!ParseLong(w[at], &param) || param < p.min || param > p.max)
            return "error: bad parameter '" + w[at] + "' (" + kind + " " + p.name + ": " +
                   std::to_string(p.min) + ".." + std::to_string(p.max) + ")";
        ++at;
    }
    // An explicit -1 is the same as leaving the count out; 0 and -2 are refused.
    if (at < w.size() && (!ParseLong(w[at], &count) || (count < 1 && count != -1)))
        return "error: bad count '" + w[at] + "' (replies: 1 or more, -1 until cleared)";
    f.param = static_cast<int>(param);
    f.remaining = static_cast<int>(count);
    std::string why;
    // The device may still turn the fault down, and its reason becomes the answer.
    if (!dev->SetFault(f, &why)) return "error: " + why;
    if (f.kind == FaultKind::None) return "ok " + w[1] + " fault cleared";
    return "ok " + w[1] + " fault " + FaultText(f) +
           (count < 0 ? std::string(" until cleared")
                      : " for " + std::to_string(count) + (count == 1 ? " reply" : " replies"));
}

// unplug BUS: the terminal closes (a host's channel on it hangs up) and the
// link goes; plug BUS: a new terminal, the link moved to it.
std::string Simulator::PlugCommand(const std::vector<std::string>& w) {
    // The words come as typed, so the command is put in lower case again for the comparison and
    // the messages.
    const std::string cmd = Lower(w[0]);
    if (w.size() != 2) return "error: usage: " + cmd + " BUS";
    SimBus* b = Bus(w[1]);
    if (!b) return "error: no bus '" + w[1] + "'";
    if (cmd == "unplug") {
        // Unplug fails for two reasons, and the state afterwards tells which one to report.
        if (!b->Unplug())
            return "error: " + w[1] + (b->Unplugged() ? " is unplugged already" : " is not open");
        return "ok bus " + w[1] + " unplugged";
    }
    // A bus that was merely never opened is refused here; opening that one is up to StartAll.
    if (!b->Unplugged()) return "error: " + w[1] + " is not unplugged";
    std::string err;
    {
        // StartAll passes over unplugged buses, so the present trace and drift are handed over
        // here, before the bus runs again. The block ends the lock, so Plug opens the bus without
        // holding m_mu.
        std::lock_guard<std::mutex> lock(m_mu);
        b->SetTrace(m_trace);
        b->SetDrift(m_drift);
    }
    if (!b->Plug(&err)) return "error: " + err;
    // Asked after Plug, because a new terminal may have another path. A TCP bus set up with port 0
    // comes back on the port it got at first, which OpenTcp stored.
    std::string answer = "ok bus " + w[1] + " " + b->Where();
    if (!b->Link().empty()) answer += " link " + b->Link();
    return answer;
}

}  // namespace qxsim
