// Simulated channels of the reference host: the device simulator runs
// in-process on pseudo-terminals, and the host opens each bus's terminal as
// a real serial port, so every byte crosses a real tty.  A bus on TCP (a
// simulated serial device server or Modbus TCP device) is reached by its
// address with the host's TCP channel, so its bytes cross a real socket.
#ifndef QXSM_TOOLS_HOST_HOSTSIM_H
#define QXSM_TOOLS_HOST_HOSTSIM_H

#include <map>
#include <memory>
#include <string>

namespace qxhost {

struct ChannelConf;

class SimHub {
public:
    SimHub();
    ~SimHub();
    SimHub(const SimHub&) = delete;
    SimHub& operator=(const SimHub&) = delete;

    // Loads and starts the simulator of the channel's config file (once per
    // file) and gives the terminal path of the channel's bus, or for a TCP
    // bus its address ("127.0.0.1:40123") with *tcp true.
    bool Attach(const ChannelConf& conf, std::string* slavePath, std::string* err,
                bool* tcp = nullptr);
    // A console command ("set DEV KEY VALUE", "fault DEV KIND ...", "clear
    // DEV") to the simulator that serves `configPath`; its answer.
    std::string Command(const std::string& configPath, const std::string& line);
    void StopAll();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace qxhost

#endif
