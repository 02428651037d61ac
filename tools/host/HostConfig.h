// The reference host's unit file: an INI text with one [unit] section, one
// [channel:NAME] section per serial channel, one [device:NAME] section per
// monitored device, an [alarm:NAME] section per notification rule and the
// service's [http] and [mqtt].  Parsing checks every line and every value
// and reports the first problem as "FILE:LINE: message".
#ifndef QXSM_TOOLS_HOST_HOSTCONFIG_H
#define QXSM_TOOLS_HOST_HOSTCONFIG_H

#include <string>
#include <vector>

struct tagSMItem;

namespace qxhost {

struct UnitConf {
    std::string name;     // default: the INI file's name without extension
    std::string live;     // live database (required)
    std::string second;   // default: <live folder>/<live stem>-second.db
    std::string history;  // default: the second database
    std::string flash;    // folder standing for the unit's flash (default: the unit file's folder)
    std::string gpio;     // stands for the unit's GPIO driver /dev/gpio (empty: the driver)
    int cycles = 0;       // 0: poll until stopped
    double interval = 5.0;   // seconds from the start of one cycle to the next
    int busyTimeout = 2000;  // ms a statement waits for another connection's lock
    // Seconds the history gathers in one transaction before it is committed
    // and synced: a power cut loses at most this span of history (0: every
    // device's store is committed and synced as it is made).
    double commit = 60.0;
    int line = 0;
    int liveLine = 0, secondLine = 0, historyLine = 0;  // where each path is written
};

// A console command to a simulated channel's simulator before the polls of
// a cycle ("at.2 = set room-ups state on-battery"): how a demonstration
// scripts what happens to its devices.
struct SimEventConf {
    int cycle = 0;
    std::string command;
    int line = 0;
};

struct ChannelConf {
    // DRIVER: one of the unit's own drivers (a relay driver): its device
    // file, or the stand-in on a simulator's TCP bus.
    enum Kind { SERIAL, SIM, TCP, DRIVER };
    std::string name;
    Kind kind = SERIAL;
    std::string device;  // serial: the port's device path; tcp: HOST:PORT
    int baud = 9600;
    int dataBits = 8;
    char parity = 'N';
    int stopBits = 1;
    int gapMs = 0;      // 0: derived from the baud rate
    int timeoutMs = 0;  // 0: the channel's default (1000 ms)
    bool rs485 = false;
    std::string simConfig;             // sim (and a driver's stand-in): the simulator's INI file
    std::string bus;                   // sim: the bus of that file to attach to
    std::vector<SimEventConf> events;  // sim: at.N keys, in cycle order
    int line = 0;
};

// A device's own limits for one point ("limit.Tem = 6 150 300 10"): the
// host writes them as the device's tbSMDefVal row.
struct LimitConf {
    std::string var;  // the point's variable name (as in tbSMDef)
    int rule = 0;
    int low = 0;
    int high = 0;
    int scale = 0;  // 0: the shared definition's scale
    int line = 0;
};

// A name and a scale for a point the module defines no row for
// ("point.1 = Ygzdn 1000": the meter's energy in Wh shown as kWh): the host
// writes it as the device's tbSMDefVal row with rule 0, so that the table,
// `vars` and the JSON show the point.
struct PointConf {
    int fld = 0;
    std::string var;
    int scale = 1;
    int line = 0;
};

// A point's name as users call it ("name.7 = 机房门"): the host writes it
// into ANote of the device's tbSMDefVal row of that point, where the
// digital-I/O modules read their point names.
struct NameConf {
    int fld = 0;
    std::string text;  // as written (UTF-8)
    std::string gbk;   // the same in GBK
    int line = 0;
};

struct DeviceConf {
    std::string name;     // as written in the INI (UTF-8)
    std::string nameGbk;  // the same in GBK, as the library and the database keep it
    int sid = 0;
    int type = 0;
    int option = 0;
    int addr = 1;
    int port = 0;
    int param = 0;
    int param2 = 0;
    int detail = 0;     // nDetailMode
    int detailDev = 0;  // bDetailDev
    int wait = 0;       // ms passed to DataGet
    std::string channel;
    std::vector<LimitConf> limits;
    std::vector<PointConf> points;
    std::vector<NameConf> names;
    int line = 0;
};

// The web server of `qxsm-host serve` ([http]): where it listens, and the
// token a control request must carry (none: the API is read-only).
struct HttpConf {
    bool enabled = true;  // listen = off: no web server
    std::string host = "127.0.0.1";
    int port = 8480;        // 0: any free port (said in the log)
    std::string token;      // from token = or the file token_file = names
    std::string tokenFile;  // that file, when the token came from one
    int line = 0;
};

// The MQTT publisher of `qxsm-host serve` ([mqtt]).
struct MqttConf {
    std::string host;  // empty: no publisher
    int port = 1883;
    int keepalive = 30;  // seconds
    int line = 0;
};

// A notification rule ("[alarm:sms]"): the device that notifies (a GSM or
// CDMA modem, an alarm unit, an SMT-120, an alarm relay), its recipients,
// the devices and states it covers, and the bounds of its sends
// (host/HostNotify.h does what it says).
struct AlarmConf {
    std::string name;
    std::string notifier;              // the device's name
    std::vector<std::string> to;       // recipients' numbers: digits, a '+' first allowed
    std::vector<std::string> devices;  // covered devices; empty: every device that notifies nothing
    bool onAlarm = true, onFault = true;  // states = alarm, fault
    bool normal = false;                  // back-to-normal messages too
    bool points = false;     // a point in alarm counts as alarm where the state stays normal
    int retries = 2;         // further attempts after a failed one
    double retryAfter = 60;  // seconds from a failed attempt to the next
    double holdoff = 300;    // seconds between two messages about one device
    int length = 134;        // most characters of a text (two GSM parts)
    int line = 0;
};

struct HostConfig {
    std::string file;  // the INI path as given
    std::string dir;   // its folder: relative paths are taken from here
    UnitConf unit;
    HttpConf http;
    MqttConf mqtt;
    std::vector<ChannelConf> channels;
    std::vector<DeviceConf> devices;
    std::vector<AlarmConf> alarms;

    const ChannelConf* FindChannel(const std::string& name) const;
    const DeviceConf* FindDevice(const std::string& name) const;
    const AlarmConf* FindAlarm(const std::string& name) const;
};

// Parses INI text.  `file` names the text in messages and gives the folder
// for relative paths.  False with `err` set ("FILE:LINE: message").
bool ParseConfigText(const std::string& text, const std::string& file, HostConfig* out,
                     std::string* err);
// Reads and parses a file.
bool LoadConfigFile(const std::string& path, HostConfig* out, std::string* err);

// "HOST:PORT" with PORT from `lowPort` to 65535 and a HOST of letters,
// digits, dots, dashes and colons (an IPv6 address in brackets); false
// when it is not.
bool ParseHostPort(const std::string& text, int lowPort, std::string* host, int* port);

// The library's record of a device: zeroed, the configured fields set; the
// channel pointer is left null (the host sets it once the channel is open).
void BuildItem(const DeviceConf& dev, tagSMItem* item);

}  // namespace qxhost

#endif
