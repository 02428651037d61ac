#include "sim/SimBus.h"

#include "sim/SimText.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace qxsim {

// ------------------------------------------------------------------ CRC

// The simulator computes its own checksums: a device is not the library,
// and a shared routine would let one fault hide on both sides of the wire.
uint16_t Crc16(const uint8_t* data, size_t len) {
    if (!data || len > 255) return 0xFFFF;
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

bool CrcOk(const uint8_t* data, size_t len) {
    if (!data || len < 4 || len > 257) return false;
    const uint16_t want = static_cast<uint16_t>(data[len - 2] | (data[len - 1] << 8));
    return Crc16(data, len - 2) == want;
}

void AppendCrc(std::vector<uint8_t>& frame) {
    const uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

// ------------------------------------------------------------------ faults

namespace {

struct FaultName {
    FaultKind kind;
    const char* name;
};

const FaultName kFaultNames[] = {
    {FaultKind::None, "none"},           {FaultKind::Silence, "silence"},
    {FaultKind::Late, "late"},           {FaultKind::Slow, "slow"},
    {FaultKind::WrongAddr, "wrongaddr"}, {FaultKind::WrongByteCount, "wrongbytecount"},
    {FaultKind::Exception, "exception"}, {FaultKind::BadCrc, "badcrc"},
    {FaultKind::Short, "short"},         {FaultKind::Garbage, "garbage"},
};

void RecomputeCrc(std::vector<uint8_t>& frame) {
    if (frame.size() < 2) return;
    frame.resize(frame.size() - 2);
    AppendCrc(frame);
}

}  // namespace

bool FaultKindFromName(const std::string& name, FaultKind* kind) {
    std::string n;
    for (char c : Lower(name))
        if (c != '-' && c != '_') n += c;
    for (const FaultName& f : kFaultNames) {
        if (n == f.name) {
            if (kind) *kind = f.kind;
            return true;
        }
    }
    return false;
}

const char* FaultKindName(FaultKind kind) {
    for (const FaultName& f : kFaultNames)
        if (f.kind == kind) return f.name;
    return "?";
}

void ApplyFaultBytes(const Fault& f, const std::vector<uint8_t>& req, std::vector<uint8_t>& reply,
                     uint32_t seed) {
    if (reply.empty()) return;
    switch (f.kind) {
        case FaultKind::None:
        case FaultKind::Late:
        case FaultKind::Slow: break;
        case FaultKind::Silence: reply.clear(); break;
        case FaultKind::WrongAddr:
            if (reply.size() >= 4) {
                reply[0] = (f.param >= 1 && f.param <= 255) ? static_cast<uint8_t>(f.param)
                                                            : static_cast<uint8_t>(reply[0] + 1);
                RecomputeCrc(reply);
            }
            break;
        case FaultKind::WrongByteCount:
            if (reply.size() >= 5 && reply[1] >= 1 && reply[1] <= 4) {
                reply[2] = static_cast<uint8_t>(reply[2] + 2);
                RecomputeCrc(reply);
            }
            break;
        case FaultKind::Exception: {
            const uint8_t fn = req.size() >= 2 ? req[1] : reply.size() >= 2 ? reply[1] : 0;
            reply = {reply[0], static_cast<uint8_t>(fn | 0x80),
                     static_cast<uint8_t>(f.param & 0xFF)};
            AppendCrc(reply);
            break;
        }
        case FaultKind::BadCrc: reply.back() = static_cast<uint8_t>(reply.back() ^ 0xFF); break;
        case FaultKind::Short: reply.resize(reply.size() > 3 ? reply.size() - 3 : 0); break;
        case FaultKind::Garbage: {
            std::mt19937 rng(seed);
            for (uint8_t& b : reply) b = static_cast<uint8_t>(rng() & 0xFF);
            break;
        }
    }
}

// ------------------------------------------------------------------ bus

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

uint16_t Word(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint16_t>((f[at] << 8) | f[at + 1]);
}

// Length of the Modbus request at the front of `buf` when its function code
// tells it and the bytes are there with a good CRC; 0: unknown yet (more
// bytes, or the silent gap, decide).
size_t ModbusFrameLength(const std::vector<uint8_t>& buf) {
    if (buf.size() < 2) return 0;
    const uint8_t fn = buf[1];
    size_t want = 0;
    if (fn >= 1 && fn <= 6) {
        want = 8;
    } else if (fn == 15 || fn == 16) {
        if (buf.size() < 7) return 0;
        want = 9u + buf[6];
    } else {
        return 0;
    }
    if (buf.size() >= want && CrcOk(buf.data(), want)) return want;
    if (fn == 6 && buf.size() >= 10) {
        // start, count, data and no byte count (a leak detector's write)
        const size_t alt = 8u + 2u * Word(buf, 4);
        if (alt >= 10 && buf.size() >= alt && alt <= 256 && CrcOk(buf.data(), alt)) return alt;
    }
    return 0;
}

const size_t MAX_PENDING = 1024;

}  // namespace

SimBus::SimBus(std::string name) : m_name(std::move(name)) {}

SimBus::~SimBus() {
    Stop();
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

bool SimBus::Open(std::string* err) {
    if (m_master >= 0) return true;
    auto fail = [&](const char* what) {
        const int e = errno;
        if (err) *err = m_name + ": " + what + ": " + std::strerror(e);
        if (m_slave >= 0) close(m_slave);
        if (m_master >= 0) close(m_master);
        m_slave = m_master = -1;
        return false;
    };
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) return fail("posix_openpt");
    if (grantpt(m_master) != 0 || unlockpt(m_master) != 0) return fail("grantpt/unlockpt");
    char path[256];
    if (ptsname_r(m_master, path, sizeof path) != 0) return fail("ptsname");
    m_slave = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0) return fail("open slave");
    struct termios t;
    if (tcgetattr(m_slave, &t) != 0) return fail("tcgetattr");
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    if (tcsetattr(m_slave, TCSANOW, &t) != 0) return fail("tcsetattr");
    const int fl = fcntl(m_master, F_GETFL);
    if (fl < 0 || fcntl(m_master, F_SETFL, fl | O_NONBLOCK) != 0) return fail("fcntl");
    if (m_wake[0] < 0 && pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wake[0] = m_wake[1] = -1;
        return fail("pipe");
    }
    m_slavePath = path;
    return true;
}

void SimBus::Add(std::unique_ptr<Device> dev) {
    if (!dev) return;
    std::lock_guard<std::mutex> lock(m_mu);
    m_devices.push_back(std::move(dev));
}

Device* SimBus::Find(int unit) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& d : m_devices)
        if (d->Unit() == unit) return d.get();
    return nullptr;
}

std::vector<Device*> SimBus::Devices() {
    std::lock_guard<std::mutex> lock(m_mu);
    std::vector<Device*> out;
    for (auto& d : m_devices) out.push_back(d.get());
    return out;
}

void SimBus::SetFault(int unit, Fault f) {
    std::lock_guard<std::mutex> lock(m_mu);
    if (f.kind == FaultKind::None || f.remaining == 0)
        m_faults.erase(unit);
    else
        m_faults[unit] = f;
}

Fault SimBus::GetFault(int unit) {
    std::lock_guard<std::mutex> lock(m_mu);
    auto it = m_faults.find(unit);
    return it == m_faults.end() ? Fault{} : it->second;
}

void SimBus::ClearFault(int unit) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_faults.erase(unit);
}

void SimBus::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_faults.clear();
}

void SimBus::SetTrace(TraceFn fn) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_trace = std::move(fn);
}

void SimBus::Trace(int unit, TraceDir dir, const std::vector<uint8_t>& bytes) {
    TraceFn fn;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        fn = m_trace;
    }
    if (fn) fn(m_name, unit, dir, bytes);
}

bool SimBus::Start() {
    if (m_running) return true;
    if (m_master < 0 || m_wake[0] < 0) return false;
    char drain[16];
    while (read(m_wake[0], drain, sizeof drain) > 0) {
    }
    m_stop = false;
    m_running = true;
    m_thread = std::thread(&SimBus::Run, this);
    return true;
}

void SimBus::Stop() {
    if (!m_thread.joinable()) return;
    m_stop = true;
    const char c = 'x';
    if (write(m_wake[1], &c, 1) < 0) {
        // the flag alone ends the loop within one poll period
    }
    m_thread.join();
    m_running = false;
}

bool SimBus::WaitStop(int ms) {
    if (m_stop) return true;
    struct pollfd p = {m_wake[0], POLLIN, 0};
    poll(&p, 1, ms > 0 ? ms : 0);
    return m_stop.load();
}

bool SimBus::WriteAll(const uint8_t* data, size_t len) {
    const auto start = Clock::now();
    while (len > 0) {
        const ssize_t n = write(m_master, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The terminal's input queue is full (nobody reads the slave):
        // wait a little, then drop the rest.
        if (MsSince(start) > 200 || m_stop) return false;
        struct pollfd p = {m_master, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    return true;
}

void SimBus::TickDevices(double seconds) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& d : m_devices) d->Tick(seconds);
}

void SimBus::Dispatch(const std::vector<uint8_t>& frame) {
    ++m_requests;
    Trace(frame.empty() ? -1 : frame[0], TraceDir::Request, frame);
    std::vector<uint8_t> reply;
    Fault f;
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (auto& d : m_devices) {
            if (d->Handle(frame, reply)) {
                answered = true;
                auto it = m_faults.find(d->Unit());
                if (it != m_faults.end()) {
                    f = it->second;
                    if (it->second.remaining > 0 && --it->second.remaining == 0) m_faults.erase(it);
                }
                break;
            }
        }
        m_seed = m_seed * 1103515245u + 12345u;
    }
    if (!answered || reply.empty()) return;
    ApplyFaultBytes(f, frame, reply, m_seed);
    SendReply(reply, f);
}

void SimBus::SendReply(const std::vector<uint8_t>& reply, const Fault& f) {
    if (reply.empty()) return;
    if (f.kind == FaultKind::Late && WaitStop(f.param)) return;
    if (f.kind == FaultKind::Slow) {
        for (size_t i = 0; i < reply.size(); ++i) {
            if (!WriteAll(&reply[i], 1)) return;
            if (i + 1 < reply.size() && WaitStop(f.param)) return;
        }
    } else if (!WriteAll(reply.data(), reply.size())) {
        return;
    }
    ++m_replies;
    Trace(reply[0], TraceDir::Reply, reply);
}

void SimBus::Run() {
    std::vector<uint8_t> buf;
    auto lastByte = Clock::now();
    auto lastTick = Clock::now();
    uint8_t chunk[512];
    while (!m_stop) {
        const int gap = m_gapMs;
        int timeout = 100;
        if (!buf.empty()) timeout = static_cast<int>(std::max(0L, gap - MsSince(lastByte)));
        struct pollfd p[2] = {{m_master, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        const int r = poll(p, 2, timeout);
        if (m_stop) break;
        if (r > 0 && (p[0].revents & POLLIN)) {
            const ssize_t n = read(m_master, chunk, sizeof chunk);
            if (n > 0) {
                buf.insert(buf.end(), chunk, chunk + n);
                lastByte = Clock::now();
                if (buf.size() > MAX_PENDING)  // no frame is this long: noise
                    buf.erase(buf.begin(), buf.end() - static_cast<long>(MAX_PENDING / 2));
            }
        } else if (r > 0 && (p[0].revents & (POLLHUP | POLLERR))) {
            // Only when the slave side is gone; keep the loop calm.
            WaitStop(50);
        }
        for (size_t len; (len = ModbusFrameLength(buf)) > 0;) {
            std::vector<uint8_t> frame(buf.begin(), buf.begin() + static_cast<long>(len));
            buf.erase(buf.begin(), buf.begin() + static_cast<long>(len));
            Dispatch(frame);
            if (m_stop) return;
        }
        if (!buf.empty() && MsSince(lastByte) >= gap) {
            std::vector<uint8_t> frame;
            frame.swap(buf);
            Dispatch(frame);
        }
        const long since = MsSince(lastTick);
        if (since >= 1000) {
            lastTick = Clock::now();
            if (m_drift) TickDevices(since / 1000.0);
        }
    }
}

}  // namespace qxsim
