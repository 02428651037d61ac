// Device simulator engine: field devices answering on pseudo-terminal buses
// (or on TCP, as behind a serial device server or a Modbus TCP device), so
// that hosts, tools and tests talk to "hardware" through a real tty or socket.
//
// A SimBus is one pseudo-terminal pair, or a TCP listener (SetTcp).  Its master side belongs to the
// simulator; a host opens SlavePath() like any serial port, or the bus's
// link: a symbolic link at a stable path to whichever terminal the bus has.
// Unplug closes the terminal (a host's open channel sees the line hang up,
// as with a USB adapter pulled out) and removes the link; Plug gives the bus
// a new terminal and the link follows it.  The devices keep their state.  A background
// thread collects the bytes the host writes and asks its devices where the
// request at the front ends: framing belongs to each personality (a Modbus
// slave knows its function codes and CRC, a line device its terminator and
// its questions).  The frame goes to the devices that framed it (the first
// one that answers wins), the answering device applies its fault to its own
// reply, and the reply is scheduled on the bus's line (SimLine.h): each
// device answers on its own schedule while the bus goes on taking requests,
// and replies of two devices that overlap on the line collide.  Bytes that no device can
// frame wait for the silent gap (gap_ms), which ends a request of any
// protocol; noise thus runs into the next request of the same burst and both
// are dropped, as on a real line.  A request that a device waits to see the
// end of (a line without its terminator yet) is not ended by a pause, only by
// its end or a second of silence.
//
// Timing, with pacing on (the default): the character time comes from the
// terminal's settings, which the host sets on its side (speed, data bits,
// parity, stop bits; 9600 8N1 when they cannot be read).  A request counts as
// received when its last byte would have arrived on a real line: its first
// byte's arrival plus its length in character times.  The reply starts after
// the inter-frame silence (3.5 character times; 1.75 ms above 19200 baud)
// plus the device's own answer delay (delay_ms) and a Late fault; each byte
// is written when its last bit would have arrived, against absolute
// deadlines, with a Slow fault's pause between bytes on top.  pace=off sends
// replies at once (the device's delay and the faults still apply).
//
// A TCP bus listens on one address ("127.0.0.1:PORT"; port 0 takes a free
// one, kept across Unplug/Plug so that a host finds it again) and serves one
// client at a time: a second connection is closed at once, so that its
// client knows.  The client's bytes go through the same framing as a
// terminal's, so one TCP bus carries Modbus TCP devices, or the RTU and
// line devices a serial device server passes through.  A TCP bus is not
// paced unless pace=on, which paces its replies like the field line behind a
// device server at `baud` (default 9600, 8N1).  It has no link.
//
// A Device is one personality on a bus (a Modbus slave, a line-protocol UPS,
// a transcript replay ...).  Devices guard their own state: Cut and Handle
// run on the bus thread while Set/Get/Describe come from the control side.
//
// Simulator owns buses and devices loaded from an INI text (see
// Simulator::LoadText) and takes one-line control commands while running.
#ifndef QXSM_TOOLS_SIM_SIMBUS_H
#define QXSM_TOOLS_SIM_SIMBUS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimLine.h"

struct termios;

namespace qxtext {
struct IniDoc;
}

namespace qxsim {

using Bytes = std::vector<uint8_t>;

// What goes wrong with a device's replies.  Any device can show:
//   Silence         no reply at all
//   Late            reply after `param` ms more
//   Slow            `param` ms more between the bytes of the reply
//   Short           reply cut by 3 bytes
//   Garbage         random bytes, as many as the reply has
//   Flip            the lowest bit of reply byte `param` inverted (1 = the
//                   first; 0 = the middle one); no checksum recomputed
// Only where the protocol has the field (Modbus):
//   WrongAddr       unit address byte changed (to `param` when 1..255, else
//                   unit + 1), CRC recomputed
//   WrongByteCount  byte-count field + 2 (replies of functions 1 to 4 only),
//                   CRC recomputed
//   Exception       exception reply: function | 0x80, code `param`
//   BadCrc          last byte inverted
// Only where the frame has a transaction id (Modbus TCP):
//   WrongTid        transaction id changed (to `param` when 1..65535, else
//                   the request's + 1)
// Only where the reply echoes its command and ends with a mark (the alarm
// unit's packets):
//   WrongEcho       another command echoed, check byte recomputed
//   BadEnd          the end mark changed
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
    Garbage,
    Flip,
    WrongTid,
    WrongEcho,
    BadEnd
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
// Every fault name, blank-separated, for messages.
std::string FaultKindNames();

// The parameter of a fault kind: its name in usage texts ("MS", "BYTE",
// "UNIT", "CODE"; null for a kind without one), its default and its range.
struct FaultParam {
    const char* name;
    int byDefault;
    int min;
    int max;
};
FaultParam FaultParamOf(FaultKind kind);
// "silence, late [MS], slow [MS], ..." for usage texts: every kind but none
// and those only one protocol has (`only` null), or those of that protocol
// alone (`only` "Modbus TCP": "wrongtid [ID]"; "the alarm unit").
std::string FaultKindUsage(const char* only = nullptr);
// "late 300", "silence": the kind, and its parameter when it has one.
std::string FaultText(const Fault& f);

// Where the request at the front of the received bytes ends, as a device's
// protocol tells from what has arrived so far.
struct FrameCut {
    enum Kind {
        Whole,  // the first `length` bytes are a whole request
        More,   // not whole yet, and a pause does not end it (a line waiting
                // for its terminator): only its end or a long silence does
        Gap     // the protocol cannot tell: the bus's silent gap ends it
    };
    Kind kind = Gap;
    size_t length = 0;

    static FrameCut At(size_t n) { return FrameCut{Whole, n}; }
    static FrameCut WaitMore() { return FrameCut{More, 0}; }
    static FrameCut AtGap() { return FrameCut{Gap, 0}; }
};

class Device {
public:
    Device() = default;
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // ---- the protocol (bus thread)

    // Where the request at the front of data[0..len) ends.  Whether it is
    // addressed to this device does not matter here: framing is the
    // protocol's.
    virtual FrameCut Cut(const uint8_t* data, size_t len) const = 0;
    // A whole request; false when it is not for this device or gets no
    // answer, else `reply` holds the whole reply.
    virtual bool Handle(const Bytes& request, Bytes& reply) = 0;
    // The unit a frame names as this protocol reads it (for the trace);
    // Unit() by default.
    virtual int UnitOf(const Bytes& frame) const {
        (void)frame;
        return Unit();
    }

    // ---- faults

    // Whether this device's protocol can show `kind`; *why tells when not.
    // The base takes the faults any byte stream can show.
    virtual bool CanShow(FaultKind kind, std::string* why) const;
    // Applies `f` to a good reply of `request`.  Late and Slow change no byte
    // (the bus times them); Silence empties the reply.  The base does the
    // faults of any byte stream; `seed` feeds Garbage.
    virtual void ApplyFault(const Fault& f, const Bytes& request, Bytes& reply,
                            uint32_t seed) const;
    // Sets (kind None or remaining 0: clears) the fault; false, with *why,
    // when the device cannot show it.
    bool SetFault(const Fault& f, std::string* why = nullptr);
    Fault GetFault() const;
    // The fault for one reply, counted down.
    Fault TakeFault();

    // ---- state (control side)

    // "modbus", "line", ...
    virtual const char* Kind() const = 0;
    // One line: name, kind, unit and a summary of the state.
    virtual std::string Describe() const = 0;
    // Lets values drift; `seconds` of real time since the last tick.
    virtual void Tick(double seconds) { (void)seconds; }
    // A numeric value by name ("hr:1", "coil:3" ...); false for an unknown
    // key or a value that does not fit.
    virtual bool Set(const std::string& key, long value);
    virtual bool Get(const std::string& key, long* value) const;
    // A value as text, as the `set` command and the INI give it; the base
    // takes a number for Set.  False with *err telling why.
    virtual bool SetText(const std::string& key, const std::string& value, std::string* err);
    // The value as text; the base shows Get's number.
    virtual bool GetText(const std::string& key, std::string* value) const;
    // The bus address faults are keyed by; -1 for a device without one.
    virtual int Unit() const = 0;

    const std::string& Name() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    // The device's own answer time (ms) before a reply starts.
    int DelayMs() const { return m_delayMs; }
    void SetDelayMs(int ms) { m_delayMs = ms > 0 ? ms : 0; }

protected:
    // Framing by known requests (questions of a line device, sends of a
    // transcript): whole at the longest of `known` that data[0..len) starts
    // with; the gap decides when there is none or when all of data could
    // still grow into a longer one.
    static FrameCut CutKnown(const std::vector<std::string>& known, const uint8_t* data,
                             size_t len);
    // For CanShow: false, with "NAME: fault KIND makes no sense for a KIND
    // device (REASON)" in *why.
    bool CannotShow(FaultKind kind, const std::string& reason, std::string* why) const;
    // The unit a wrongaddr fault answers with: its parameter (1..255), else
    // the unit after `unit`.
    static uint8_t FaultUnit(const Fault& f, uint8_t unit);

private:
    std::string m_name;
    std::atomic<int> m_delayMs{0};
    mutable std::mutex m_faultMu;
    Fault m_fault;
};

// One key of a device's section, with its line for messages.
struct ConfKey {
    std::string key;    // as written
    std::string value;  // trimmed, without quotes or an inline comment
    int line = 0;
};

// A device's section from the INI text: its name and every key the
// simulator does not take itself (bus, kind, delay_ms).
struct DeviceConf {
    std::string name;
    std::string kind;
    std::vector<ConfKey> keys;  // in file order
    std::string baseDir;        // for relative file names
    std::string file;           // the INI's name in messages
    int line = 0;               // the section's line

    // "FILE:LINE: [dev:NAME] " for a message about `line` (0: the section's).
    std::string Where(int line = 0) const;
    // The key (case-insensitive), null when absent.
    const ConfKey* Find(const std::string& key) const;
    // The unit address (key "unit", 1..255); false with *err when it is
    // missing or not one.
    bool Unit(int* unit, std::string* err) const;
};

// `file` taken from `dir` unless it is absolute (or `dir` is empty).
std::string JoinPath(const std::string& dir, const std::string& file);

// Personalities by kind name ("modbus", "line", "ups-iii", ...).  The table
// lives in DeviceKinds.cpp: a new personality is one source file plus its
// line there.  A factory's message starts with conf.Where(line) of the key
// it is about.
using DeviceFactory = std::unique_ptr<Device> (*)(const DeviceConf& conf, std::string* err);
DeviceFactory FindDeviceKind(const std::string& kind);
std::vector<std::string> DeviceKindNames();
// One block of --help: every kind with the keys its section takes.
std::string DeviceKindHelp();

// The timing of a line: one character (start bit, data bits, parity, stop
// bits at the speed) and the silence between two frames.
struct LineTiming {
    std::chrono::nanoseconds charTime{0};
    std::chrono::nanoseconds silence{0};
};
// From terminal settings (null: 9600 8N1; speed 0 or one it does not know:
// 9600 with the settings' character format).
LineTiming TimingOf(const struct termios* t);
// At `baud` with `bits` bits a character.
LineTiming TimingAt(long baud, int bits);

enum class TraceDir { Request, Reply };
using TraceFn =
    std::function<void(const std::string& bus, int unit, TraceDir dir, const Bytes& bytes)>;

class SimBus {
public:
    enum { IDLE_MS = 1000 };

    explicit SimBus(std::string name);
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Creates the pseudo-terminal pair, and the link when the bus has one.
    // The slave side is opened once here (raw, never read) and kept open
    // while the terminal lives, so the master never sees a hang-up between
    // host sessions.  A TCP bus starts listening instead.
    bool Open(std::string* err);
    bool IsOpen() const { return m_tcp ? m_listen >= 0 : m_master >= 0; }
    // The terminal's path; empty before Open, while unplugged and for a TCP
    // bus.
    std::string SlavePath() const;
    const std::string& Name() const { return m_name; }

    // Makes this a TCP bus listening on `address` ("HOST:PORT", port 0 for
    // any free one); before Open.  False, with *err, for an address that is
    // not HOST:PORT or a bus that is open already.
    bool SetTcp(const std::string& address, std::string* err);
    bool IsTcp() const { return m_tcp; }
    // The address a TCP bus listens on ("127.0.0.1:40123"; before Open the
    // configured one); empty for a terminal bus.
    std::string Address() const;
    // The connected client ("127.0.0.1:51234"), empty when none.
    std::string Client() const;
    // Where a host finds the bus: its terminal's path, or "tcp ADDRESS".
    std::string Where() const;
    // The speed a paced TCP bus answers at (the line behind a device
    // server); 50 .. 4000000.
    bool SetBaud(long baud);
    long Baud() const { return m_baud; }

    // The symbolic link that names the bus's terminal (empty: none).  Made
    // by Open and Plug, removed by Unplug and when the bus ends; false, with
    // *err, for a path that exists and is not a link of ours (see
    // LinkPathFree).  Set while the terminal is open, it moves at once.
    bool SetLink(const std::string& path, std::string* err);
    std::string Link() const;
    // Whether `path` may become a bus's link: it does not exist, or it is a
    // symbolic link to `ours`, or one a simulator left behind (to a
    // pseudo-terminal that is gone).  *why says what is there otherwise.
    static bool LinkPathFree(const std::string& path, const std::string& ours, std::string* why);

    // Closes the terminal (stopping the thread first) and removes the link;
    // false when there is no terminal.
    bool Unplug();
    // A new terminal, the link moved to it, the thread started.
    bool Plug(std::string* err);
    bool Unplugged() const { return m_unplugged; }

    void Add(std::unique_ptr<Device> dev);
    // The device with bus address `unit` (-1: the first without one).
    Device* Find(int unit);
    std::vector<Device*> Devices();

    // Faults of the device with address `unit`; SetFault is false when
    // there is none or it cannot show the fault.
    bool SetFault(int unit, Fault f);
    Fault GetFault(int unit);
    void ClearFault(int unit);
    void ClearFaults();

    // Silence (ms) that ends a frame no device can frame; default 5.  One
    // that a device waits to see more of waits IDLE_MS.
    void SetGapMs(int ms) { m_gapMs = ms > 0 ? ms : 1; }
    // Pacing at the line's speed (default on).
    void SetPace(bool on) { m_pace = on; }
    bool Pace() const { return m_pace; }
    void SetDrift(bool on) { m_drift = on; }
    void SetTrace(TraceFn fn);
    // The line's timing now (zero with pacing off).
    LineTiming Timing() const;

    // Runs the bus thread (Open first); true when it runs.
    bool Start();
    void Stop();
    bool Running() const { return m_running; }
    // Whether the running thread got real-time priority (see Run).
    bool RealTime() const { return m_realTime; }

    uint64_t requests() const { return m_requests; }
    uint64_t replies() const { return m_replies; }
    // Replies that could not be written whole (nobody read the terminal).
    uint64_t unsent() const { return m_unsent; }
    // A TCP bus's clients: connections served, and those closed at once
    // because another client was connected.
    uint64_t connections() const { return m_connections; }
    uint64_t refused() const { return m_refused; }

private:
    using Clock = std::chrono::steady_clock;

    void Run();
    // Where the request at the front of `buf` ends: Whole by the first
    // device that can tell (*takers: the devices that frame it so), else More
    // when a device waits for more, else Gap.
    FrameCut CutFront(const Bytes& buf, std::vector<Device*>* takers);
    // Hands the frame to `takers` (the first answer wins) and schedules the
    // reply on the line, paced from the frame's end.
    void Dispatch(const Bytes& frame, const std::vector<Device*>& takers,
                  Clock::time_point frameEnd);
    bool SendDue();
    bool WriteAll(const uint8_t* data, size_t len);
    bool WaitStopUntil(Clock::time_point deadline);  // true when Stop was asked
    void DrainWake();
    void TickDevices(double seconds);
    void Trace(int unit, TraceDir dir, const Bytes& bytes);
    bool MakeLink(std::string* err);
    void RemoveLink();
    void CloseTerminal();
    bool OpenWake(std::string* err);
    // TCP (SimBusTcp.cpp): the listener, a client coming (true when it is
    // the bus's client now) and going.
    bool OpenTcp(std::string* err);
    bool AcceptClient();
    void DropClient();

    std::string m_name;
    mutable std::mutex m_pathMu;  // m_slavePath, m_link, m_linked
    std::string m_slavePath;
    std::string m_link;
    std::string m_linked;  // the terminal the link was made to
    // TCP: the address as configured and as bound, the client's address
    std::string m_tcpHost, m_tcpPort, m_address, m_client;
    std::atomic<bool> m_tcp{false};
    std::atomic<int> m_listen{-1};
    std::atomic<long> m_baud{9600};
    // The descriptor the bus reads and writes: the terminal's master side,
    // or a TCP bus's client (-1 while none is connected).
    std::atomic<int> m_master{-1};
    std::atomic<int> m_slave{-1};
    std::atomic<bool> m_unplugged{false};
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drift{true};
    std::atomic<bool> m_pace{true};
    std::atomic<bool> m_realTime{false};
    std::atomic<int> m_gapMs{5};
    std::atomic<uint64_t> m_requests{0};
    std::atomic<uint64_t> m_replies{0};
    std::atomic<uint64_t> m_unsent{0};
    std::atomic<uint64_t> m_connections{0};
    std::atomic<uint64_t> m_refused{0};

    SimLine m_line;   // the replies on their way (bus thread)
    std::mutex m_mu;  // devices, trace
    std::vector<std::unique_ptr<Device>> m_devices;
    TraceFn m_trace;
    uint32_t m_seed = 0x5eed;
};

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // INI text (the tools' reader, textkit/IniFile.h):
    //   [sim]        drift=on|off                        (optional)
    //   [bus:NAME]   gap_ms=N pace=on|off link=PATH      (optional keys)
    //                tcp=HOST:PORT baud=N                (a TCP bus)
    //   [dev:NAME]   bus=NAME kind=KIND delay_ms=N ...   (kind modbus by
    //                default, delay_ms 0; then the keys of the kind)
    // Relative file names inside are taken from `baseDir` (LoadFile: the
    // file's folder).  Loading adds to what is loaded; on error nothing of
    // the text is kept and *err is "FILE:LINE: [SECTION] what" (`name` is
    // the FILE of LoadText's messages).
    bool LoadFile(const std::string& iniPath, std::string* err);
    bool LoadText(const std::string& iniText, std::string* err, const std::string& baseDir = "",
                  const std::string& name = "(text)");

    // The link of a bus (see SimBus::SetLink); also refused when another
    // bus has that link.
    bool SetLink(const std::string& bus, const std::string& path, std::string* err);

    // Opens every bus not open yet (and not unplugged) and starts every bus
    // thread.
    bool StartAll(std::string* err = nullptr);
    void StopAll();

    // One control line, one answer line ("ok ..." or "error: ..."):
    //   list | stats | help
    //   set DEV KEY VALUE | get DEV KEY      (VALUE: the rest of the line)
    //   fault DEV KIND [COUNT]               (kinds without a parameter)
    //   fault DEV KIND [PARAM] [COUNT]       (late, slow, flip, wrongaddr,
    //                                         exception)
    //   clear [DEV|all] | drift on|off
    //   unplug BUS | plug BUS
    //   quit | exit                          ("ok bye"; see QuitAsked)
    std::string Command(const std::string& line);
    // Whether a `quit` came; the program that reads the commands stops.
    bool QuitAsked() const { return m_quit; }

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
    bool Load(const qxtext::IniDoc& doc, const std::string& baseDir, std::string* err);
    std::string FaultCommand(const std::vector<std::string>& w, Device* dev);
    std::string PlugCommand(const std::vector<std::string>& w);

    std::mutex m_mu;
    std::vector<std::unique_ptr<SimBus>> m_buses;
    std::map<std::string, DevRef> m_devs;
    bool m_drift = true;
    std::atomic<bool> m_quit{false};
    TraceFn m_trace;
};

}  // namespace qxsim

#endif
