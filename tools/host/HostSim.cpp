/*
 * Runs one in-process simulator per config file and hands out the path or address of its buses.
 * Attach loads and starts a simulator the first time its file is named, and later calls share it.
 * Command finds it again by the same path text, so both must be given the same spelling. StopAll
 * stops the simulators but keeps their entries.
 */
#include "host/HostSim.h"

#include "host/HostConfig.h"
#include "sim/SimBus.h"

namespace qxhost {

struct SimHub::Impl {
    // One simulator per config file, started on first use.
    std::map<std::string, std::unique_ptr<qxsim::Simulator>> sims;
};

SimHub::SimHub() : m_impl(new Impl) {}

SimHub::~SimHub() {
    StopAll();
}

bool SimHub::Attach(const ChannelConf& conf, std::string* slavePath, std::string* err, bool* tcp) {
    // The lookup makes an empty entry for a new file; when loading or starting fails it is erased,
    // so that a later call starts afresh.
    std::unique_ptr<qxsim::Simulator>& sim = m_impl->sims[conf.simConfig];
    if (!sim) {
        std::unique_ptr<qxsim::Simulator> s(new qxsim::Simulator);
        std::string e;
        if (!s->LoadFile(conf.simConfig, &e)) {
            m_impl->sims.erase(conf.simConfig);
            *err = e;
            return false;
        }
        if (!s->StartAll(&e)) {
            s->StopAll();
            m_impl->sims.erase(conf.simConfig);
            *err = "cannot start: " + e;
            return false;
        }
        sim = std::move(s);
    }
    qxsim::SimBus* bus = sim->Bus(conf.bus);
    if (!bus || !bus->IsOpen()) {
        *err = "no bus '" + conf.bus + "'";
        return false;
    }
    if (tcp) *tcp = bus->IsTcp();
    *slavePath = bus->IsTcp() ? bus->Address() : bus->SlavePath();
    return true;
}

std::string SimHub::Command(const std::string& configPath, const std::string& line) {
    auto it = m_impl->sims.find(configPath);
    if (it == m_impl->sims.end() || !it->second) return "error: no simulator for " + configPath;
    return it->second->Command(line);
}

void SimHub::StopAll() {
    for (auto& kv : m_impl->sims)
        if (kv.second) kv.second->StopAll();
}

}  // namespace qxhost
