// The personalities a [dev:NAME] section can name with kind=...
// A new personality: its own source file with a factory, and its line here.
#include "sim/ModbusSlave.h"
#include "textkit/TextKit.h"

namespace qxsim {

// Factories defined in the personalities' own files.
std::unique_ptr<Device> CreateLineDevice(const DeviceConf& conf, std::string* err);
// The factories are declared here by hand, so a parameter list that differs from the definition
// compiles in both places and fails at link time. They must stay outside the unnamed namespace
// below: inside it they would be other functions, local to this source.
std::unique_ptr<Device> CreateTranscriptDevice(const DeviceConf& conf, std::string* err);
// The plain "modbus" kind has no declaration in this list because the table takes
// ModbusSlave::Create from the included header.
std::unique_ptr<Device> CreateModbusTcpSlave(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateBreakerUnit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateUpsIIIDevice(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateCameraDevice(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateCardController(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateUpsQ1Device(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateUpsEastDevice(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateUpsSmartDevice(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateGsmModem(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateAirconUnit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateKtcUnit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateTransformerUnit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateFd220Unit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreatePd2206Unit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateRelayDriver(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateGpioInputs(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateCdmaModem(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateAlarmUnit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateSmt120Unit(const DeviceConf& conf, std::string* err);
std::unique_ptr<Device> CreateDwinDisplay(const DeviceConf& conf, std::string* err);

namespace {

// Each kind with its factory and the keys its section takes (for --help;
// a second line of keys starts with a newline).  The UPS keys of the UPS
// kinds: state=normal|on-battery|low-battery|fault|test input=V
// frequency=HZ output=V load=PCT temperature=C battery=V float=V charge=PCT
// runtime=MIN low_battery=PCT rating.voltage=V rating.current=A
// rating.frequency=HZ (UpsModel.h).
struct KindEntry {
    // Must be lower case without outer spaces, since FindDeviceKind normalises what it is asked
    // for and not this text. Keep it under 12 characters: the help cuts a longer name, and one of
    // exactly 12 runs into its keys. "transformer", with 11, still leaves one space.
    const char* name;
    // Must not be null, because FindDeviceKind returns it as it is and a null result means an
    // unknown kind.
    DeviceFactory make;
    // Help text that nothing here checks against the keys a factory accepts, so the two have to be
    // changed together. It must not be null, and it needs no newline at its end.
    const char* keys;
};

// The order here is the order of the help and of DeviceKindNames. The lookup takes the first
// match, so a second entry with the same name would never be reached. Adjacent literals join
// without a break; only a \n inside them starts a new help line.
const KindEntry kKinds[] = {
    {"modbus", &ModbusSlave::Create,
     "unit=N hr:A=V ir:A=V coil:A=V di:A=V hr32:A=V ir32:A=V\n"
     "hrf:A=F irf:A=F hrfw:A=F irfw:A=F (singles; fw: low word\n"
     "first) hr.range=A-B ... image=FILE"},
    {"modbus-tcp", &CreateModbusTcpSlave, "the modbus keys, MBAP frames (Modbus TCP)"},
    {"breakers", &CreateBreakerUnit,
     "the modbus keys and breaker:N=open|closed; function 4\n"
     "answered one byte per register"},
    {"line", &CreateLineDevice,
     "ask.NAME=TEXT answer.NAME=TEXT terminator=TEXT|none\n"
     "default=TEXT   (TEXT with C escapes: \\r \\n \\xHH)"},
    {"transcript", &CreateTranscriptDevice, "file=FILE case=NAME"},
    {"ups-q1", &CreateUpsQ1Device,
     "a Q1-protocol UPS: the UPS keys, company=TEXT model=TEXT\nversion=TEXT"},
    {"ups-east", &CreateUpsEastDevice, "an EAST UPS (Q1, G1, G3): the ups-q1 keys, phases=V V V"},
    {"ups-smart", &CreateUpsSmartDevice,
     "an APC Smart-UPS: the UPS keys, current=A model=TEXT\nserial=TEXT firmware=TEXT"},
    {"ups-iii", &CreateUpsIIIDevice,
     "unit=N cmd.HH=HEX BYTES (the payload answered to command\n0xHH; empty: no answer), "
     "the UPS keys"},
    {"camera", &CreateCameraDevice,
     "width=N height=N (the test card's size) image=FILE (a JPEG\nserved instead)"},
    {"card", &CreateCardController,
     "unit=N event=CARD DOOR [STATUS [YYYY-MM-DD HH:MM:SS [RECORD]]]"},
    {"gsm-modem", &CreateGsmModem,
     "signal=N operator=TEXT smsc=TEXT sim=ready|absent\n"
     "errors=none|send|all echo=on|off log=FILE (AT, PDU mode)"},
    {"aircon", &CreateAirconUnit,
     "unit=N supply:U=23.50 return:U setpoint:U high:U low:U\n"
     "current:U=1.20 current.high:U current.low:U status=N\n"
     "state:U=off|cooling|heating exception:U (U: 1 or 2)\n"
     "di:U do:U=open|closed; answers its block read, applies\nits write frames"},
    {"ktc", &CreateKtcUnit, "the modbus keys and humidity=54.0 temperature=25.3"},
    {"transformer", &CreateTransformerUnit,
     "unit=N layout=module|0..8 winding:A|B|C=65.0 core=55.0\n"
     "sensor:A|B|C|core=ok|broken fan.at=90 alarm.at=130\n"
     "trip.at=150 tripped=0|1 (latched at trip.at until 0)"},
    {"fd220", &CreateFd220Unit,
     "the modbus keys and output=on|off (coil 0; a write of\ncoil 500 switches it too)"},
    {"pd220-6", &CreatePd2206Unit,
     "the modbus keys, in:N=on|off (1-10), out:N=on|off (1-2);\n"
     "function 4 one byte per register, function 8 switches\nan output"},
    {"relays", &CreateRelayDriver,
     "out:K=on|off (1-8) status=BYTE: the relay driver's\nstand-in on a TCP bus"},
    {"gpio", &CreateGpioInputs,
     "file=FILE in:N=active|idle (1-24): the GPIO driver's\nrecord file"},
    {"cdma-modem", &CreateCdmaModem,
     "signal=N network=on|off errors=none|send|all echo=on|off\n"
     "log=FILE (AT, the CDMA message in hexadecimal)"},
    {"alarm-unit", &CreateAlarmUnit,
     "gsm=ready|down line=idle|busy|down call_s=N signal=N\n"
     "id=HEX4 inputs=HEX4 log=FILE (AA ... 55 packets)"},
    {"smt120", &CreateSmt120Unit,
     "signal=N buzzer=on|off unread=N busy.sms=S busy.call=S\n"
     "busy.other=S errors=none|send|all echo=on|off log=FILE"},
    {"dwin", &CreateDwinDisplay, "header=A5 5A|5A A5 page=N log=FILE (variables, clock, pages)"},
};

}  // namespace

DeviceFactory FindDeviceKind(const std::string& kind) {
    // Case and outer spaces do not matter: " UPS-Q1 " finds "ups-q1". Spaces or signs inside the
    // name still count.
    const std::string k = qxtext::Lower(qxtext::Trim(kind));
    // k is a std::string, so the comparison below is of the text and not of pointers.
    for (const KindEntry& e : kKinds)
        if (k == e.name) return e.make;
    // An empty or unknown name ends here, so the caller has to test the result before calling it.
    return nullptr;
}

std::string DeviceKindHelp() {
    std::string out;
    // The 14 spaces and the 12-character name column put the keys at offset 26 of the line.
    const std::string indent(14, ' ');
    for (const KindEntry& e : kKinds) {
        std::string name = e.name;
        // Pads as well as cuts: "ups-q1" gets six spaces after it.
        name.resize(12, ' ');
        out += indent + name;
        // Copied character by character so that a line break within the keys can be followed by
        // the indent.
        for (const char* k = e.keys; *k; ++k) {
            out += *k;
            // The newline is already in the output; these 14 + 12 spaces bring the continuation
            // under the first line's keys.
            if (*k == '\n') out += indent + std::string(12, ' ');
        }
        // Ends the entry's last line. Keys that ended in a newline themselves would leave a line
        // of 26 spaces before it.
        out += '\n';
    }
    return out;
}

std::vector<std::string> DeviceKindNames() {
    std::vector<std::string> names;
    // Copied into strings the caller owns, spelt as in the table, so a name from this list can be
    // given back to FindDeviceKind.
    for (const KindEntry& e : kKinds) names.push_back(e.name);
    return names;
}

}  // namespace qxsim
