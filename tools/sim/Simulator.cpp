#include "sim/SimBus.h"

#include "sim/SimText.h"

#include <SimpleIni.h>

#include <fstream>
#include <set>
#include <sstream>

namespace qxsim {

namespace {

const size_t MAX_INI_BYTES = 1 << 20;
const long MAX_DELAY_MS = 60000;

bool ValidName(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7F) return false;
    }
    return true;
}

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

int DefaultParam(FaultKind k) {
    switch (k) {
        case FaultKind::Late: return 200;
        case FaultKind::Slow: return 20;
        case FaultKind::Exception: return 4;  // slave device failure
        default: return 0;
    }
}

// How the bus's replies are timed, when it is not simply paced.
const char* PaceNote(const SimBus& b) {
    if (!b.Pace()) return " (not paced)";
    if (b.Running() && !b.RealTime())
        return " (paced without real-time priority: replies may stall on a loaded machine)";
    return "";
}

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Simulator::Simulator() = default;

Simulator::~Simulator() {
    StopAll();
}

bool Simulator::LoadFile(const std::string& iniPath, std::string* err) {
    std::ifstream in(iniPath, std::ios::binary);
    if (!in) {
        if (err) *err = iniPath + ": cannot open";
        return false;
    }
    std::string text;
    text.resize(MAX_INI_BYTES + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_INI_BYTES) {
        if (err) *err = iniPath + ": too large";
        return false;
    }
    std::string e;
    if (!LoadText(text, &e, DirOf(iniPath))) {
        if (err) *err = iniPath + ": " + e;
        return false;
    }
    return true;
}

bool Simulator::LoadText(const std::string& iniText, std::string* err, const std::string& baseDir) {
    auto fail = [&](const std::string& e) {
        if (err) *err = e;
        return false;
    };
    CSimpleIniA ini;
    if (ini.LoadData(iniText.data(), iniText.size()) < 0) return fail("not an INI text");

    CSimpleIniA::TNamesDepend sections;
    ini.GetAllSections(sections);
    sections.sort(CSimpleIniA::Entry::LoadOrder());

    auto keysOf = [&](const char* section) {
        std::vector<std::pair<std::string, std::string>> out;
        CSimpleIniA::TNamesDepend keys;
        ini.GetAllKeys(section, keys);
        keys.sort(CSimpleIniA::Entry::LoadOrder());
        for (const auto& k : keys) {
            const char* v = ini.GetValue(section, k.pItem, "");
            out.emplace_back(Trim(k.pItem), Trim(v ? v : ""));
        }
        return out;
    };

    std::lock_guard<std::mutex> lock(m_mu);
    std::vector<std::unique_ptr<SimBus>> newBuses;
    struct NewDev {
        std::string bus;
        std::unique_ptr<Device> dev;
    };
    std::vector<NewDev> newDevs;
    bool drift = m_drift;
    auto findBus = [&](const std::string& name) -> SimBus* {
        for (auto& b : m_buses)
            if (b->Name() == name) return b.get();
        for (auto& b : newBuses)
            if (b->Name() == name) return b.get();
        return nullptr;
    };

    // Buses first, so that a device may come before its bus in the text.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& s : sections) {
            const std::string sec = Trim(s.pItem);
            const std::string lower = Lower(sec);
            const std::string where = "[" + sec + "] ";
            if (lower == "sim") {
                if (pass == 1) continue;
                for (const auto& kv : keysOf(s.pItem)) {
                    if (Lower(kv.first) == "drift") {
                        if (!ParseOnOff(kv.second, &drift))
                            return fail(where + "drift: expected on or off");
                    } else {
                        return fail(where + "unknown key '" + kv.first + "'");
                    }
                }
            } else if (lower.compare(0, 4, "bus:") == 0) {
                if (pass == 1) continue;
                const std::string name = Trim(sec.substr(4));
                if (!ValidName(name)) return fail(where + "bad bus name");
                if (findBus(name)) return fail(where + "bus defined twice");
                auto bus = std::make_unique<SimBus>(name);
                for (const auto& kv : keysOf(s.pItem)) {
                    const std::string k = Lower(kv.first);
                    long v;
                    bool on;
                    if (k == "gap_ms") {
                        if (!ParseLong(kv.second, &v) || v < 1 || v > 1000)
                            return fail(where + "gap_ms: expected 1..1000");
                        bus->SetGapMs(static_cast<int>(v));
                    } else if (k == "pace") {
                        if (!ParseOnOff(kv.second, &on))
                            return fail(where + "pace: expected on or off");
                        bus->SetPace(on);
                    } else {
                        return fail(where + "unknown key '" + kv.first + "' (gap_ms, pace)");
                    }
                }
                newBuses.push_back(std::move(bus));
            } else if (lower.compare(0, 4, "dev:") == 0) {
                if (pass == 0) continue;
                DeviceConf conf;
                conf.name = Trim(sec.substr(4));
                conf.baseDir = baseDir;
                if (!ValidName(conf.name)) return fail(where + "bad device name");
                if (m_devs.count(conf.name)) return fail(where + "device defined twice");
                for (const auto& nd : newDevs)
                    if (nd.dev->Name() == conf.name) return fail(where + "device defined twice");
                std::string busName;
                conf.kind = "modbus";
                long delayMs = 0;
                for (const auto& kv : keysOf(s.pItem)) {
                    const std::string k = Lower(kv.first);
                    if (k == "bus") {
                        busName = kv.second;
                    } else if (k == "kind") {
                        conf.kind = Lower(kv.second);
                    } else if (k == "delay_ms") {
                        if (!ParseLong(kv.second, &delayMs) || delayMs < 0 ||
                            delayMs > MAX_DELAY_MS)
                            return fail(where + "delay_ms: expected 0.." +
                                        std::to_string(MAX_DELAY_MS));
                    } else {
                        conf.keys.push_back(kv);
                    }
                }
                if (busName.empty()) return fail(where + "bus: missing");
                SimBus* bus = findBus(busName);
                if (!bus) return fail(where + "bus: no bus '" + busName + "'");
                DeviceFactory make = FindDeviceKind(conf.kind);
                if (!make) {
                    std::string kinds;
                    for (const std::string& k : DeviceKindNames()) kinds += " " + k;
                    return fail(where + "kind: unknown kind '" + conf.kind + "' (kinds:" + kinds +
                                ")");
                }
                std::string e;
                std::unique_ptr<Device> dev = make(conf, &e);
                if (!dev) return fail(where + e);
                dev->SetName(conf.name);
                dev->SetDelayMs(static_cast<int>(delayMs));
                const int unit = dev->Unit();
                if (unit >= 0) {
                    for (Device* other : bus->Devices())
                        if (other->Unit() == unit)
                            return fail(where + "unit " + std::to_string(unit) +
                                        " already used on bus " + busName);
                    for (const auto& nd : newDevs)
                        if (nd.bus == busName && nd.dev->Unit() == unit)
                            return fail(where + "unit " + std::to_string(unit) +
                                        " already used on bus " + busName);
                }
                newDevs.push_back(NewDev{busName, std::move(dev)});
            } else {
                return fail(where + "unknown section (expected sim, bus:NAME or dev:NAME)");
            }
        }
    }

    m_drift = drift;
    for (auto& b : newBuses) {
        b->SetDrift(m_drift);
        m_buses.push_back(std::move(b));
    }
    for (auto& b : m_buses) b->SetDrift(m_drift);
    for (auto& nd : newDevs) {
        SimBus* bus = findBus(nd.bus);
        const std::string name = nd.dev->Name();
        Device* raw = nd.dev.get();
        bus->Add(std::move(nd.dev));
        m_devs[name] = DevRef{bus, raw};
    }
    return true;
}

bool Simulator::StartAll(std::string* err) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& b : m_buses) {
        if (!b->IsOpen() && !b->Open(err)) return false;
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

SimBus* Simulator::Bus(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& b : m_buses)
        if (b->Name() == name) return b.get();
    return nullptr;
}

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

void Simulator::SetTrace(TraceFn fn) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_trace = std::move(fn);
    for (auto& b : m_buses) b->SetTrace(m_trace);
}

std::string Simulator::Command(const std::string& line) {
    const std::vector<std::string> w = Words(line);
    if (w.empty()) return "error: empty command";
    const std::string cmd = Lower(w[0]);
    auto usage = [](const char* u) { return std::string("error: usage: ") + u; };

    if (cmd == "help" || cmd == "?")
        return "ok commands: list, stats, set DEV KEY VALUE, get DEV KEY (keys of the kind, and "
               "delay_ms), fault DEV KIND [PARAM] [COUNT] (kinds: " +
               FaultKindNames() + "), clear [DEV|all], drift on|off, quit";

    if (cmd == "list") {
        if (w.size() != 1) return usage("list");
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << "ok";
        for (size_t i = 0; i < m_buses.size(); ++i) {
            SimBus& b = *m_buses[i];
            os << (i ? "; " : " ") << "bus " << b.Name() << ' '
               << (b.SlavePath().empty() ? std::string("(closed)") : b.SlavePath()) << PaceNote(b)
               << ':';
            std::vector<Device*> devs = b.Devices();
            if (devs.empty()) os << " (no devices)";
            for (size_t j = 0; j < devs.size(); ++j) {
                os << (j ? ", " : " ") << devs[j]->Describe();
                if (devs[j]->DelayMs() > 0) os << " [delay " << devs[j]->DelayMs() << " ms]";
                const Fault f = devs[j]->GetFault();
                if (f.kind != FaultKind::None)
                    os << " [fault " << FaultKindName(f.kind) << ' ' << f.param << ']';
            }
        }
        return os.str();
    }

    if (cmd == "stats") {
        if (w.size() != 1) return usage("stats");
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << "ok";
        for (size_t i = 0; i < m_buses.size(); ++i)
            os << (i ? "; " : " ") << m_buses[i]->Name() << " requests " << m_buses[i]->requests()
               << " replies " << m_buses[i]->replies() << " unsent " << m_buses[i]->unsent();
        return os.str();
    }

    if (cmd == "drift") {
        bool on;
        if (w.size() != 2 || !ParseOnOff(w[1], &on)) return usage("drift on|off");
        std::lock_guard<std::mutex> lock(m_mu);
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

    // The rest name a device.
    if (cmd != "set" && cmd != "get" && cmd != "fault")
        return "error: unknown command '" + w[0] + "' (try help)";
    if (w.size() < 2)
        return usage(cmd == "set"   ? "set DEV KEY VALUE"
                     : cmd == "get" ? "get DEV KEY"
                                    : "fault DEV KIND [PARAM] [COUNT]");
    Device* dev = Dev(w[1]);
    if (!dev) return "error: no device '" + w[1] + "'";

    if (cmd == "set" || cmd == "get") {
        if (cmd == "set" ? w.size() < 4 : w.size() != 3)
            return usage(cmd == "set" ? "set DEV KEY VALUE" : "get DEV KEY");
        const std::string& key = w[2];
        std::string text;
        if (Lower(key) == "delay_ms") {
            long ms;
            if (cmd == "set") {
                if (w.size() != 4 || !ParseLong(w[3], &ms) || ms < 0 || ms > MAX_DELAY_MS)
                    return "error: " + w[1] + ": delay_ms: expected 0.." +
                           std::to_string(MAX_DELAY_MS);
                dev->SetDelayMs(static_cast<int>(ms));
            }
            return "ok " + w[1] + " delay_ms=" + std::to_string(dev->DelayMs());
        }
        if (cmd == "set") {
            // the value is the rest of the line: a device text may hold blanks
            std::string e;
            if (!dev->SetText(key, AfterWords(line, 3), &e)) return "error: " + w[1] + ": " + e;
        }
        if (!dev->GetText(key, &text)) return "error: " + w[1] + " has no '" + key + "'";
        return "ok " + w[1] + ' ' + key + '=' + text;
    }

    // fault
    if (w.size() < 3 || w.size() > 5) return usage("fault DEV KIND [PARAM] [COUNT]");
    Fault f;
    if (!FaultKindFromName(w[2], &f.kind))
        return "error: unknown fault '" + w[2] + "' (" + FaultKindNames() + ")";
    long param = DefaultParam(f.kind), count = -1;
    if (w.size() >= 4 && (!ParseLong(w[3], &param) || param < 0 || param > 60000))
        return "error: bad parameter '" + w[3] + "' (0..60000)";
    if (w.size() == 5 && (!ParseLong(w[4], &count) || (count < 1 && count != -1)))
        return "error: bad count '" + w[4] + "' (1 or more, -1 until cleared)";
    f.param = static_cast<int>(param);
    f.remaining = static_cast<int>(count);
    std::string why;
    if (!dev->SetFault(f, &why)) return "error: " + why;
    if (f.kind == FaultKind::None) return "ok " + w[1] + " fault cleared";
    return "ok " + w[1] + " fault " + FaultKindName(f.kind) + ' ' + std::to_string(f.param) +
           (count < 0 ? std::string(" until cleared")
                      : " for " + std::to_string(count) + " replies");
}

}  // namespace qxsim
