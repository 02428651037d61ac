#include "sim/SimBus.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace qxsim {

using std::chrono::nanoseconds;

// ------------------------------------------------------------------ timing

namespace {

struct Speed {
    speed_t code;
    long baud;
};

const Speed kSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

}  // namespace

LineTiming TimingOf(const struct termios* t) {
    long baud = 9600;
    int bits = 10;  // start, 8 data, stop
    if (t) {
        const speed_t code = cfgetospeed(t);
        for (const Speed& s : kSpeeds)
            if (s.code == code) baud = s.baud;
        const tcflag_t size = t->c_cflag & CSIZE;
        const int data = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
        bits = 1 + data + ((t->c_cflag & PARENB) ? 1 : 0) + ((t->c_cflag & CSTOPB) ? 2 : 1);
    }
    return TimingAt(baud, bits);
}

LineTiming TimingAt(long baud, int bits) {
    if (baud <= 0) baud = 9600;
    LineTiming lt;
    lt.charTime = nanoseconds(bits * 1000000000LL / baud);
    // 3.5 characters; above 19200 baud a fixed 1.75 ms, as RTU masters use
    lt.silence = baud > 19200 ? nanoseconds(1750000) : lt.charTime * 7 / 2;
    return lt;
}

LineTiming SimBus::Timing() const {
    if (!m_pace) return LineTiming{};
    if (m_tcp) return TimingAt(m_baud, 10);
    struct termios t;
    if (m_slave >= 0 && tcgetattr(m_slave, &t) == 0) return TimingOf(&t);
    return TimingOf(nullptr);
}

// ------------------------------------------------------------------ bus

namespace {

const size_t MAX_PENDING = 1024;

}  // namespace

SimBus::SimBus(std::string name) : m_name(std::move(name)) {}

SimBus::~SimBus() {
    Stop();
    RemoveLink();
    CloseTerminal();
    for (int fd : m_wake)
        if (fd >= 0) close(fd);
}

std::string SimBus::SlavePath() const {
    std::lock_guard<std::mutex> lock(m_pathMu);
    return m_slavePath;
}

void SimBus::CloseTerminal() {
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
    if (m_listen >= 0) close(m_listen);
    m_slave = -1;
    m_master = -1;
    m_listen = -1;
    std::lock_guard<std::mutex> lock(m_pathMu);
    m_slavePath.clear();
    m_client.clear();
}

std::string SimBus::Where() const {
    return m_tcp ? "tcp " + Address() : SlavePath();
}

bool SimBus::OpenWake(std::string* err) {
    if (m_wake[0] >= 0) return true;
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) == 0) return true;
    const int e = errno;
    m_wake[0] = m_wake[1] = -1;
    if (err) *err = m_name + ": pipe: " + std::strerror(e);
    return false;
}

bool SimBus::Open(std::string* err) {
    if (IsOpen()) return true;
    if (m_tcp) return OpenTcp(err);
    auto fail = [&](const char* what) {
        const int e = errno;
        if (err) *err = m_name + ": " + what + ": " + std::strerror(e);
        CloseTerminal();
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
    if (!OpenWake(err)) {
        CloseTerminal();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_pathMu);
        m_slavePath = path;
    }
    if (!MakeLink(err)) {
        CloseTerminal();
        return false;
    }
    m_unplugged = false;
    return true;
}

// ------------------------------------------------------------------ link

namespace {

const char kPtsDir[] = "/dev/pts/";

}  // namespace

bool SimBus::LinkPathFree(const std::string& path, const std::string& ours, std::string* why) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        if (why) *why = std::strerror(errno);
        return false;
    }
    if (!S_ISLNK(st.st_mode)) {
        if (why)
            *why = S_ISDIR(st.st_mode)   ? "a folder"
                   : S_ISREG(st.st_mode) ? "a file"
                   : S_ISCHR(st.st_mode) ? "a device"
                                         : "not a symbolic link";
        return false;
    }
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    target[n] = '\0';
    const std::string to(target);
    if (!ours.empty() && to == ours) return true;
    // A simulator's link to a terminal that is gone: left behind by one
    // that could not clean up.
    struct stat tt;
    if (to.compare(0, sizeof kPtsDir - 1, kPtsDir) == 0 && stat(to.c_str(), &tt) != 0 &&
        errno == ENOENT)
        return true;
    if (why) *why = "a link to " + to;
    return false;
}

bool SimBus::MakeLink(std::string* err) {
    std::lock_guard<std::mutex> lock(m_pathMu);
    if (m_link.empty() || m_slavePath.empty()) return true;
    auto fail = [&](const std::string& what) {
        if (err) *err = m_name + ": link " + m_link + ": " + what;
        return false;
    };
    std::string why;
    if (!LinkPathFree(m_link, m_linked, &why))
        return fail("exists and is not a link of ours (" + why + ")");
    // A new link beside the old one, renamed over it: the path never
    // names nothing while it moves.
    const std::string tmp = m_link + ".qxsm-new";
    struct stat st;
    if (lstat(tmp.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return fail("cannot create: " + tmp + " is in the way");
        unlink(tmp.c_str());  // left over from a move that was cut short
    }
    if (symlink(m_slavePath.c_str(), tmp.c_str()) != 0)
        return fail(std::string("cannot create: ") + std::strerror(errno));
    if (rename(tmp.c_str(), m_link.c_str()) != 0) {
        const int e = errno;
        unlink(tmp.c_str());
        return fail(std::string("cannot create: ") + std::strerror(e));
    }
    m_linked = m_slavePath;
    return true;
}

void SimBus::RemoveLink() {
    std::lock_guard<std::mutex> lock(m_pathMu);
    if (m_link.empty() || m_linked.empty()) return;
    char target[4096];
    const ssize_t n = readlink(m_link.c_str(), target, sizeof target - 1);
    // only while it is still ours: someone may have put another there
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == m_linked) unlink(m_link.c_str());
    m_linked.clear();
}

bool SimBus::SetLink(const std::string& path, std::string* err) {
    std::string why;
    if (m_tcp && !path.empty()) {
        if (err) *err = m_name + ": link " + path + ": a TCP bus has no terminal to link to";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_pathMu);
        if (path == m_link) return true;
        if (!path.empty() && !LinkPathFree(path, std::string(), &why)) {
            if (err)
                *err =
                    m_name + ": link " + path + ": exists and is not a link of ours (" + why + ")";
            return false;
        }
    }
    RemoveLink();
    {
        std::lock_guard<std::mutex> lock(m_pathMu);
        m_link = path;
    }
    return MakeLink(err);
}

std::string SimBus::Link() const {
    std::lock_guard<std::mutex> lock(m_pathMu);
    return m_link;
}

bool SimBus::Unplug() {
    if (!IsOpen()) return false;
    Stop();
    RemoveLink();
    CloseTerminal();
    m_unplugged = true;
    return true;
}

bool SimBus::Plug(std::string* err) {
    if (IsOpen()) {
        if (err) *err = m_name + ": plugged in already";
        return false;
    }
    if (!Open(err)) return false;
    if (!Start()) {
        if (err) *err = m_name + ": cannot start";
        return false;
    }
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

bool SimBus::SetFault(int unit, Fault f) {
    Device* d = Find(unit);
    return d && d->SetFault(f);
}

Fault SimBus::GetFault(int unit) {
    Device* d = Find(unit);
    return d ? d->GetFault() : Fault{};
}

void SimBus::ClearFault(int unit) {
    if (Device* d = Find(unit)) d->SetFault(Fault{});
}

void SimBus::ClearFaults() {
    for (Device* d : Devices()) d->SetFault(Fault{});
}

void SimBus::SetTrace(TraceFn fn) {
    std::lock_guard<std::mutex> lock(m_mu);
    m_trace = std::move(fn);
}

void SimBus::Trace(int unit, TraceDir dir, const Bytes& bytes) {
    TraceFn fn;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        fn = m_trace;
    }
    if (fn) fn(m_name, unit, dir, bytes);
}

bool SimBus::Start() {
    if (m_running) return true;
    if (!IsOpen() || m_wake[0] < 0) return false;
    DrainWake();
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

void SimBus::DrainWake() {
    char drain[16];
    while (read(m_wake[0], drain, sizeof drain) > 0) {
    }
}

bool SimBus::WaitStopUntil(Clock::time_point deadline) {
    for (;;) {
        if (m_stop) return true;
        const auto left = deadline - Clock::now();
        if (left <= nanoseconds(0)) return false;
        const long long ns = std::chrono::duration_cast<nanoseconds>(left).count();
        struct timespec ts = {static_cast<time_t>(ns / 1000000000LL),
                              static_cast<long>(ns % 1000000000LL)};
        struct pollfd p = {m_wake[0], POLLIN, 0};
        if (ppoll(&p, 1, &ts, nullptr) > 0) DrainWake();
    }
}

bool SimBus::WriteAll(const uint8_t* data, size_t len) {
    const auto giveUp = Clock::now() + std::chrono::milliseconds(200);
    while (len > 0) {
        const int fd = m_master;
        if (fd < 0) return false;  // a TCP bus's client went
        // a socket must not raise SIGPIPE in the host that runs the bus
        const ssize_t n = m_tcp ? send(fd, data, len, MSG_NOSIGNAL) : write(fd, data, len);
        if (n > 0) {
            data += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The terminal's input queue is full (nobody reads the slave):
        // wait a little, then drop the rest.
        if (Clock::now() > giveUp || m_stop) return false;
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 20);
    }
    return true;
}

// ------------------------------------------------------------------ frames

void SimBus::TickDevices(double seconds) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (auto& d : m_devices) d->Tick(seconds);
}

FrameCut SimBus::CutFront(const Bytes& buf, std::vector<Device*>* takers) {
    std::lock_guard<std::mutex> lock(m_mu);
    FrameCut cut = FrameCut::AtGap();
    bool more = false;
    for (auto& d : m_devices) {
        const FrameCut c = d->Cut(buf.data(), buf.size());
        more = more || c.kind == FrameCut::More;
        if (c.kind != FrameCut::Whole || c.length == 0 || c.length > buf.size()) continue;
        if (cut.kind == FrameCut::Whole && c.length != cut.length) continue;
        cut = c;
        takers->push_back(d.get());
    }
    if (cut.kind != FrameCut::Whole && more) cut = FrameCut::WaitMore();
    return cut;
}

void SimBus::Dispatch(const Bytes& frame, const std::vector<Device*>& takers,
                      Clock::time_point frameEnd) {
    ++m_requests;
    Bytes reply;
    Fault f;
    Device* answered = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (Device* d : takers) {
            if (d->Handle(frame, reply)) {
                answered = d;
                f = d->TakeFault();
                break;
            }
        }
        m_seed = m_seed * 1103515245u + 12345u;
    }
    Trace(takers.empty() ? -1 : takers[0]->UnitOf(frame), TraceDir::Request, frame);
    if (!answered || reply.empty()) return;
    answered->ApplyFault(f, frame, reply, m_seed);
    if (reply.empty()) return;

    // The reply is the device's own transmission: it goes out on its own
    // schedule while the bus goes on taking requests.
    const LineTiming lt = Timing();
    auto start = std::max(Clock::now(), frameEnd + lt.silence);
    start += std::chrono::milliseconds(answered->DelayMs());
    if (f.kind == FaultKind::Late) start += std::chrono::milliseconds(f.param);
    const nanoseconds pause = f.kind == FaultKind::Slow
                                  ? nanoseconds(std::chrono::milliseconds(f.param))
                                  : nanoseconds(0);
    const int unit = answered->UnitOf(reply);
    m_line.Add(answered, unit, std::move(reply), start, lt.charTime, pause);
}

// Writes what is due on the line; a reply whose last byte went out is
// traced and counted.  False when the terminal took nothing (the replies
// not finished are dropped).
bool SimBus::SendDue() {
    std::vector<SimLine::Done> done;
    const Bytes out = m_line.TakeDue(Clock::now(), &done);
    if (!out.empty() && !WriteAll(out.data(), out.size())) {
        if (!m_stop) m_unsent += done.size() + m_line.Clear();
        return false;
    }
    for (const SimLine::Done& d : done) {
        ++m_replies;
        Trace(d.unit, TraceDir::Reply, d.wire);
    }
    return true;
}

namespace {

// What the bus has received and not dispatched yet, with the time each byte
// would have ended on a real line: a byte starts when it reaches the
// terminal or when the one before it has ended.
class Pending {
public:
    using Clock = std::chrono::steady_clock;

    bool empty() const { return m_bytes.empty(); }
    const Bytes& bytes() const { return m_bytes; }
    Clock::time_point LastEnd() const { return m_ends.back(); }
    // Everything dropped (a TCP client came or went).
    void Clear() {
        m_bytes.clear();
        m_ends.clear();
        m_lineFree = Clock::now();
    }

    void Add(const uint8_t* data, size_t n, nanoseconds charTime) {
        const auto now = Clock::now();
        for (size_t i = 0; i < n; ++i) {
            m_lineFree = std::max(m_lineFree, now) + charTime;
            m_bytes.push_back(data[i]);
            m_ends.push_back(m_lineFree);
        }
        if (m_bytes.size() > MAX_PENDING) Take(m_bytes.size() - MAX_PENDING / 2);  // noise
    }
    // The first `n` bytes (all when n is larger); *end: when the last of
    // them ended on the line.
    Bytes Take(size_t n, Clock::time_point* end = nullptr) {
        n = std::min(n, m_bytes.size());
        if (end && n > 0) *end = m_ends[n - 1];
        Bytes out(m_bytes.begin(), m_bytes.begin() + static_cast<long>(n));
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<long>(n));
        m_ends.erase(m_ends.begin(), m_ends.begin() + static_cast<long>(n));
        return out;
    }

private:
    Bytes m_bytes;
    std::vector<Clock::time_point> m_ends;
    Clock::time_point m_lineFree = Clock::now();
};

}  // namespace

void SimBus::Run() {
    // Pacing wakes the thread every character time; on a loaded machine an
    // ordinary thread may wake late by more than a host's inter-byte gap and
    // cut a reply in two.  The lowest real-time priority avoids that where
    // the system allows it (the thread only ever sleeps in poll between its
    // short runs); elsewhere `list` says so.
    {
        struct sched_param sp;
        std::memset(&sp, 0, sizeof sp);
        sp.sched_priority = 1;
        m_realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    }
    Pending pending;
    m_line.Clear();
    bool waitMore = false;  // a device waits for more of what is pending
    // the silence that ends what is pending: the gap, or the idle time when a
    // device waits for more of it
    auto silence = [&] {
        return std::chrono::milliseconds(waitMore ? int(IDLE_MS) : m_gapMs.load());
    };
    // A new client starts a new line; replies to the one before are lost.
    auto newLine = [&] {
        pending.Clear();
        m_unsent += m_line.Clear();
    };
    auto lastTick = Clock::now();
    uint8_t chunk[512];
    while (!m_stop) {
        // Wake for the next byte due on the line, for the silence that ends
        // what is pending, and at least every 100 ms.
        Clock::time_point wake =
            std::min(Clock::now() + std::chrono::milliseconds(100), m_line.NextDue());
        if (!pending.empty()) wake = std::min(wake, pending.LastEnd() + silence());
        const long long ns = std::max<long long>(
            0, std::chrono::duration_cast<nanoseconds>(wake - Clock::now()).count());
        struct timespec ts = {static_cast<time_t>(ns / 1000000000LL),
                              static_cast<long>(ns % 1000000000LL)};
        // fd -1 (no TCP client, no listener on a terminal bus) is not polled
        const int io = m_master;
        struct pollfd p[3] = {{io, POLLIN, 0}, {m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        const int r = ppoll(p, 3, &ts, nullptr);
        if (m_stop) break;
        if (r > 0 && (p[1].revents & POLLIN)) DrainWake();
        if (r > 0 && (p[2].revents & POLLIN) && AcceptClient()) {
            newLine();
            continue;
        }
        if (r > 0 && io >= 0 && (p[0].revents & POLLIN)) {
            const ssize_t n = read(io, chunk, sizeof chunk);
            if (n > 0) {
                pending.Add(chunk, static_cast<size_t>(n), Timing().charTime);
            } else if (m_tcp && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
                DropClient();  // the client closed or reset the connection
                newLine();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                WaitStopUntil(Clock::now() + std::chrono::milliseconds(50));  // keep calm
            }
        } else if (r > 0 && io >= 0 && (p[0].revents & (POLLHUP | POLLERR))) {
            if (m_tcp) {
                DropClient();
                newLine();
            } else {
                // Only when the slave side is gone; keep the loop calm.
                WaitStopUntil(Clock::now() + std::chrono::milliseconds(50));
            }
        }

        // What is due goes out first, at its time; then the requests that
        // came are answered (each reply scheduled on its own).
        SendDue();
        waitMore = false;
        while (!pending.empty()) {
            std::vector<Device*> takers;
            const FrameCut cut = CutFront(pending.bytes(), &takers);
            if (cut.kind != FrameCut::Whole) {
                waitMore = cut.kind == FrameCut::More;
                break;
            }
            Clock::time_point end;
            const Bytes frame = pending.Take(cut.length, &end);
            Dispatch(frame, takers, end);
            if (m_stop) break;
        }
        if (!m_stop && !pending.empty() && Clock::now() >= pending.LastEnd() + silence()) {
            // no protocol could tell the end: the silence did, for every device
            Clock::time_point end;
            const Bytes frame = pending.Take(pending.bytes().size(), &end);
            Dispatch(frame, Devices(), end);
        }
        if (m_stop) break;
        SendDue();  // an unpaced reply is due at once

        const auto since = Clock::now() - lastTick;
        if (since >= std::chrono::seconds(1)) {
            lastTick = Clock::now();
            if (m_drift) TickDevices(std::chrono::duration<double>(since).count());
        }
    }
    m_line.Clear();  // replies still to go end with the thread
}

}  // namespace qxsim
