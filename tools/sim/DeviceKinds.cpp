// The personalities a [dev:NAME] section can name with kind=...
// A new personality: its own source file with a factory, and its line here.
#include "sim/ModbusSlave.h"
#include "textkit/TextKit.h"

namespace qxsim {

// Factories defined in the personalities' own files.
std::unique_ptr<Device> CreateLineDevice(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateTranscriptDevice(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateModbusTcpSlave(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateBreakerUnit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateUpsIIIDevice(const DeviceConf& conf, std::string* err);

namespace {

struct KindEntry {
    const char* name;
    DeviceFactory make;
};

const KindEntry kKinds[] = {
    {"modbus", &ModbusSlave::Create},        {"line", &CreateLineDevice},
    {"transcript", &CreateTranscriptDevice}, {"modbus-tcp", &CreateModbusTcpSlave},
    {"breakers", &CreateBreakerUnit},        {"ups-iii", &CreateUpsIIIDevice},
};

}  // namespace

DeviceFactory FindDeviceKind(const std::string& kind) {
    const std::string k = qxtext::Lower(qxtext::Trim(kind));
    for (const KindEntry& e : kKinds)
        if (k == e.name) return e.make;
    return nullptr;
}

std::vector<std::string> DeviceKindNames() {
    std::vector<std::string> names;
    for (const KindEntry& e : kKinds) names.push_back(e.name);
    return names;
}

}  // namespace qxsim
