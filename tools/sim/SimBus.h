// Device simulator engine: field devices answering on pseudo-terminal buses,
// so that hosts, tools and tests talk to "hardware" through a real tty.
//
// A SimBus is one pseudo-terminal pair.  Its master side belongs to the
// simulator; a host opens SlavePath() like any serial port.  A background
// thread reads requests from the master, cuts them into frames, hands each
// frame to the devices of the bus (the first one that answers wins), applies
// the fault set for the answering unit and writes the reply back.  A frame
// ends when its function code's length is complete with a good CRC, or else
// at a silent gap (SetGapMs); noise runs into the next request of the same
// burst and both are dropped, as on a real line.
//
// A Device is one personality on a bus (a Modbus slave, later an ASCII UPS,
// a modem ...).  Devices guard their own state: Handle runs on the bus
// thread while Set/Get/Describe come from the control side.
//
// Simulator owns buses and devices loaded from an INI text (see
// Simulator::LoadText) and takes one-line control commands while running.
#ifndef QXSM_TOOLS_SIM_SIMBUS_H
#define QXSM_TOOLS_SIM_SIMBUS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxsim {

// What goes wrong with a unit's replies.
//   Silence         no reply at all
//   Late            reply after `param` ms
//   Slow            reply bytes one by one, `param` ms between bytes
//   WrongAddr       unit address byte changed (to `param` when 1..255, else
//                   unit + 1), CRC recomputed
//   WrongByteCount  byte-count field + 2 (replies of functions 1 to 4 only),
//                   CRC recomputed
//   Exception       exception reply: function | 0x80, code `param`
//   BadCrc          last byte flipped
//   Short           reply cut by 3 bytes
//   Garbage         random bytes, as many as the reply has
// `remaining`: how many replies the fault affects; -1 until cleared.
enum class FaultKind {
    None,
    Silence,
    Late,
    Slow,
    WrongAddr,
    WrongByteCount,
    Exception,
    BadCrc,
    Short,
    Garbage
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int param = 0;
    int remaining = -1;
};

// "silence", "late", ..., "wrongaddr" (case, '-' and '_' ignored); false for
// an unknown name.
bool FaultKindFromName(const std::string& name, FaultKind* kind);
const char* FaultKindName(FaultKind kind);
// Applies `f` to a good reply of request `req` (both whole frames with CRC).
// Late and Slow change no byte (the bus handles their timing); Silence
// empties the reply.  `seed` feeds Garbage.
void ApplyFaultBytes(const Fault& f, const std::vector<uint8_t>& req, std::vector<uint8_t>& reply,
                     uint32_t seed);

// CRC-16/MODBUS (its own, not the library's) of at most 255 bytes; an RTU frame
// is at most 256 bytes, so its CRC never covers more.
uint16_t Crc16(const uint8_t* data, size_t len);
// True when 4 <= len <= 257 and the last two bytes are the CRC (low byte
// first) of the others.
bool CrcOk(const uint8_t* data, size_t len);
// Appends the CRC of all bytes of `frame`, low byte first.
void AppendCrc(std::vector<uint8_t>& frame);

class Device {
public:
    virtual ~Device() = default;
    // A whole request frame; false when it is not for this device or gets no
    // answer, else `reply` holds the whole reply frame.
    virtual bool Handle(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply) = 0;
    // One line: name, kind, unit and a summary of the state.
    virtual std::string Describe() const = 0;
    // Lets values drift; `seconds` of real time since the last tick.
    virtual void Tick(double seconds) { (void)seconds; }
    // A value by name ("hr:1", "coil:3" ...); false for an unknown key.
    virtual bool Set(const std::string& key, long value) = 0;
    virtual bool Get(const std::string& key, long* value) const {
        (void)key;
        (void)value;
        return false;
    }
    // The bus address faults are keyed by; -1 for a device without one.
    virtual int Unit() const = 0;

    const std::string& Name() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }

private:
    std::string m_name;
};

// A device's section from the INI text: its name and every key but "bus".
struct DeviceConf {
    std::string name;
    std::string kind;
    std::vector<std::pair<std::string, std::string>> keys;  // in file order
    std::string baseDir;                                    // for relative file names
};

// Personalities by kind name ("modbus", ...).  The table lives in
// DeviceKinds.cpp: a new personality is one source file plus one line there.
using DeviceFactory = std::unique_ptr<Device> (*)(const DeviceConf& conf, std::string* err);
DeviceFactory FindDeviceKind(const std::string& kind);
std::vector<std::string> DeviceKindNames();

enum class TraceDir { Request, Reply };
using TraceFn = std::function<void(const std::string& bus, int unit, TraceDir dir,
                                   const std::vector<uint8_t>& bytes)>;

class SimBus {
public:
    explicit SimBus(std::string name);
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Creates the pseudo-terminal pair.  The slave side is opened once here
    // (raw, never read) and kept open for the bus's lifetime, so the master
    // never sees a hang-up between host sessions.
    bool Open(std::string* err);
    bool IsOpen() const { return m_master >= 0; }
    std::string SlavePath() const { return m_slavePath; }
    const std::string& Name() const { return m_name; }

    void Add(std::unique_ptr<Device> dev);
    Device* Find(int unit);
    std::vector<Device*> Devices();

    void SetFault(int unit, Fault f);
    Fault GetFault(int unit);
    void ClearFault(int unit);
    void ClearFaults();

    // Silence (ms) that ends a frame whose length the function code does not
    // tell; default 5.
    void SetGapMs(int ms) { m_gapMs = ms > 0 ? ms : 1; }
    void SetDrift(bool on) { m_drift = on; }
    void SetTrace(TraceFn fn);

    // Runs the bus thread (Open first); true when it runs.
    bool Start();
    void Stop();
    bool Running() const { return m_running; }

    uint64_t requests() const { return m_requests; }
    uint64_t replies() const { return m_replies; }

private:
    void Run();
    void Dispatch(const std::vector<uint8_t>& frame);
    void SendReply(const std::vector<uint8_t>& reply, const Fault& f);
    bool WriteAll(const uint8_t* data, size_t len);
    bool WaitStop(int ms);  // true when Stop was asked during the wait
    void TickDevices(double seconds);
    void Trace(int unit, TraceDir dir, const std::vector<uint8_t>& bytes);

    std::string m_name;
    std::string m_slavePath;
    int m_master = -1;
    int m_slave = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drift{true};
    std::atomic<int> m_gapMs{5};
    std::atomic<uint64_t> m_requests{0};
    std::atomic<uint64_t> m_replies{0};

    std::mutex m_mu;  // devices, faults, trace
    std::vector<std::unique_ptr<Device>> m_devices;
    std::map<int, Fault> m_faults;
    TraceFn m_trace;
    uint32_t m_seed = 0x5eed;
};

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // INI text:
    //   [sim]        drift=on|off                     (optional)
    //   [bus:NAME]   gap_ms=N                         (optional keys)
    //   [dev:NAME]   bus=NAME kind=modbus unit=N ...  (keys of the kind)
    // Relative file names inside are taken from `baseDir` (LoadFile: the
    // file's folder).  Loading adds to what is loaded; on error nothing of
    // the text is kept and *err tells the section and key.
    bool LoadFile(const std::string& iniPath, std::string* err);
    bool LoadText(const std::string& iniText, std::string* err, const std::string& baseDir = "");

    // Opens every bus not open yet and starts every bus thread.
    bool StartAll(std::string* err = nullptr);
    void StopAll();

    // One control line, one answer line ("ok ..." or "error: ..."):
    //   list | stats | help
    //   set DEV KEY VALUE | get DEV KEY
    //   fault DEV KIND [PARAM] [COUNT] | clear [DEV|all]
    //   drift on|off
    std::string Command(const std::string& line);

    SimBus* Bus(const std::string& name);
    std::vector<SimBus*> Buses();
    Device* Dev(const std::string& name);
    SimBus* BusOf(const std::string& devName);
    void SetTrace(TraceFn fn);

private:
    struct DevRef {
        SimBus* bus;
        Device* dev;
    };
    std::mutex m_mu;
    std::vector<std::unique_ptr<SimBus>> m_buses;
    std::map<std::string, DevRef> m_devs;
    std::vector<std::string> m_devOrder;
    bool m_drift = true;
    TraceFn m_trace;
};

}  // namespace qxsim

#endif
