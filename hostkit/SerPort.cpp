// Real serial channel over termios; see SerPort.h for the settings text,
// the time-outs and the meaning of Read's wait.
#include "hostkit/SerPort.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct BaudEntry {
    int nBaud;
    speed_t nSpeed;
};

// The speed constants are codes for termios, not necessarily the numeric rate, hence the lookup. A
// rate missing here is refused by Configure, SetBaudRate and MakeLine alike.
const BaudEntry gBaudTable[] = {
    {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

int ser_speed(int baud, speed_t* out) {
    for (const BaudEntry& e : gBaudTable) {
        if (e.nBaud == baud) {
            *out = e.nSpeed;
            return 1;
        }
    }
    return 0;
}

// The monotonic clock keeps deadlines right when the wall clock is set during a wait.
int64_t ser_now_us() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Waits until `fd` is ready for `events` or the monotonic clock reaches
// `deadlineUs`.  A deadline already passed still checks once without waiting.
// 1 ready (revents set), 0 time-out, -1 poll failed (errno set).
int ser_wait(int fd, short events, int64_t deadlineUs, short* revents) {
    for (;;) {
        int64_t left = deadlineUs - ser_now_us();
        int ms = 0;
        if (left > 0) {
            // Rounds up, so 1500 us left becomes a poll of 2 ms. Rounding down would make the last
            // fraction a poll of 0 ms and report the time-out up to a millisecond early.
            int64_t up = (left + 999) / 1000;
            ms = up > 0x7fffffff ? 0x7fffffff : static_cast<int>(up);
        }
        struct pollfd p;
        p.fd = fd;
        p.events = events;
        p.revents = 0;
        int r = poll(&p, 1, ms);
        // Ready can also mean a hang-up or an error without the requested event, so callers must
        // test revents before they read or write.
        if (r > 0) {
            *revents = p.revents;
            return 1;
        }
        if (r == 0) {
            if (ms == 0 || ser_now_us() >= deadlineUs) return 0;
            continue;  // woke a little early
        }
        // A signal only interrupts the poll; the next turn computes the time left anew, so the
        // deadline does not move.
        if (errno != EINTR) return -1;
    }
}

bool ser_blank(char c) {
    return c == ' ' || c == '\t';
}

// Trims blanks at both ends of [b, e) in place; returns the new start and
// terminates the field.
char* ser_trim(char* b, char* e) {
    while (b < e && ser_blank(*b)) ++b;
    while (e > b && ser_blank(e[-1])) --e;
    *e = '\0';
    return b;
}

// Plain decimal number of 1 to 7 digits, nothing else.
int ser_number(const char* s, int* out) {
    int v = 0;
    int n = 0;
    for (; s[n]; ++n) {
        // An eighth digit is refused before it is added, so v stays at or below 9999999 and cannot
        // overflow. Signs and inner blanks fail here too.
        if (s[n] < '0' || s[n] > '9' || n >= 7) return 0;
        v = v * 10 + (s[n] - '0');
    }
    if (n == 0) return 0;
    *out = v;
    return 1;
}

}  // namespace

// The default state needs no device: GetSerDef gives ",9600,8,N,1" until a path is set. The path
// must be terminated before UpdateDef prints it.
CSerPort::CSerPort()
    : m_fd(-1),
      m_nBaud(9600),
      m_nDataBits(8),
      m_cParity('N'),
      m_nStopBits(1),
      m_nGapMs(0),
      m_nTotalMs(DEFAULT_TOTAL_MS),
      m_bRs485(false),
      m_bRs485Active(false),
      m_pTrace(nullptr),
      m_pTraceCtx(nullptr) {
    m_szPath[0] = '\0';
    m_szError[0] = '\0';
    UpdateDef();
}

// Delegating first sets every default, so the object is usable even when Configure refuses the
// arguments.
CSerPort::CSerPort(const char* path, int baud, int dataBits, char parity, int stopBits)
    : CSerPort() {
    Configure(path, baud, dataBits, parity, stopBits);
}

// A virtual call made here reaches this class's Close, not an override; a derived class with its
// own closing steps must run them in its own destructor.
CSerPort::~CSerPort() {
    Close();
}

int CSerPort::IsValidBaud(int baud) {
    speed_t s;
    return ser_speed(baud, &s);
}

// Checks everything before storing anything, so a refused call leaves the old settings and their
// text intact.
int CSerPort::Configure(const char* path, int baud, int dataBits, char parity, int stopBits) {
    if (!path || !path[0]) {
        snprintf(m_szError, sizeof m_szError, "no device path");
        return 0;
    }
    size_t n = strnlen(path, PATH_SIZE);
    if (n >= PATH_SIZE) {
        snprintf(m_szError, sizeof m_szError, "device path too long");
        return 0;
    }
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f) {
            snprintf(m_szError, sizeof m_szError, "control character in device path");
            return 0;
        }
    }
    if (!IsValidBaud(baud)) {
        snprintf(m_szError, sizeof m_szError, "unsupported baud rate %d", baud);
        return 0;
    }
    if (dataBits < 5 || dataBits > 8) {
        snprintf(m_szError, sizeof m_szError, "unsupported data bits %d", dataBits);
        return 0;
    }
    if (parity >= 'a' && parity <= 'z') parity = static_cast<char>(parity - 'a' + 'A');
    if (parity != 'N' && parity != 'E' && parity != 'O') {
        snprintf(m_szError, sizeof m_szError, "unsupported parity");
        return 0;
    }
    if (stopBits != 1 && stopBits != 2) {
        snprintf(m_szError, sizeof m_szError, "unsupported stop bits %d", stopBits);
        return 0;
    }
    // The open line is changed before the members are, so a driver that refuses leaves the stored
    // settings as they were. With a different path the open descriptor is not touched.
    if (m_fd >= 0 && strcmp(path, m_szPath) == 0 &&
        !ApplyLine(m_fd, baud, dataBits, parity, stopBits))
        return 0;
    // The caller may pass GetPath() itself, so source and target can overlap. The length n + 1
    // includes the terminator.
    memmove(m_szPath, path, n + 1);
    m_nBaud = baud;
    m_nDataBits = dataBits;
    m_cParity = parity;
    m_nStopBits = stopBits;
    UpdateDef();
    return 1;
}

int CSerPort::SetSerDef(const char* def) {
    if (!def) {
        snprintf(m_szError, sizeof m_szError, "no settings text");
        return 0;
    }
    size_t n = strnlen(def, DEF_SIZE);
    if (n >= DEF_SIZE) {
        snprintf(m_szError, sizeof m_szError, "settings text too long");
        return 0;
    }
    // Fields are trimmed and terminated in place, which needs a private copy of the caller's text.
    char tmp[DEF_SIZE];
    memcpy(tmp, def, n + 1);

    enum { FIELDS = 5 };
    char* field[FIELDS];
    int count = 0;
    char* b = tmp;
    for (;;) {
        char* e = strchr(b, ',');
        if (!e) e = b + strlen(b);
        // Must be noted before ser_trim, which writes a terminator over the comma at e; read
        // afterwards, every field would look like the last.
        bool last = (*e == '\0');
        // A sixth field sets count to 6, so "/dev/ttyS1,9600,8,N,1,x" is refused instead of being
        // cut short.
        if (count == FIELDS) {
            count = FIELDS + 1;  // one field too many
            break;
        }
        field[count++] = ser_trim(b, e);
        if (last) break;
        b = e + 1;
    }
    int baud = 0, dataBits = 0, stopBits = 0;
    // The count is tested first because with fewer than five fields the later pointers are not
    // set.
    if (count != FIELDS || !field[0][0] || !ser_number(field[1], &baud) ||
        !ser_number(field[2], &dataBits) || strlen(field[3]) != 1 ||
        !ser_number(field[4], &stopBits)) {
        snprintf(m_szError, sizeof m_szError, "malformed settings text");
        return 0;
    }
    return Configure(field[0], baud, dataBits, field[3][0], stopBits);
}

int CSerPort::GetChannelType() {
    return SERPORT_CHANNEL_TYPE;
}

const char* CSerPort::GetSerDef() {
    return m_szDef;
}

// Must run after each change of path, speed or framing. GetSerDef hands out this buffer itself, so
// a caller's pointer shows the new text after a change.
void CSerPort::UpdateDef() {
    snprintf(m_szDef, sizeof m_szDef, "%s,%d,%d,%c,%d", m_szPath, m_nBaud, m_nDataBits, m_cParity,
             m_nStopBits);
}

// The error number is passed in because calls such as close can overwrite errno before the text is
// made. The lost mark is only set here, not cleared by a later error of another kind.
void CSerPort::SetError(const char* what, int err) {
    // The device behind the port went away (a USB adapter unplugged, a
    // device server gone): every further read and write will fail the same way.
    if (err == EIO || err == ENXIO || err == ENODEV || err == EBADF || err == EPIPE ||
        err == ECONNRESET || err == ENOTCONN)
        m_bLost = true;
    if (what)
        snprintf(m_szError, sizeof m_szError, "%s: %s: %s", m_szPath, what, strerror(err));
    else
        snprintf(m_szError, sizeof m_szError, "%s: %s", m_szPath, strerror(err));
}

// Edits the settings the caller has read from the device, so flags not named here keep their
// values. The parity letter must already be upper case.
int CSerPort::MakeLine(struct termios* t, int baud, int dataBits, char parity, int stopBits) {
    speed_t speed;
    if (!t || !ser_speed(baud, &speed) || dataBits < 5 || dataBits > 8 || stopBits < 1 ||
        stopBits > 2 || (parity != 'N' && parity != 'E' && parity != 'O'))
        return 0;
    // Raw line: every byte passes unchanged both ways.  HUPCL (modem lines
    // dropped on close) stays as the driver has it.
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | INPCK | IGNPAR);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    // The size bits form one field and must be cleared before a new size is ORed in; otherwise old
    // and new sizes would mix.
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t->c_cflag |= CLOCAL | CREAD;
    switch (dataBits) {
        case 5: t->c_cflag |= CS5; break;
        case 6: t->c_cflag |= CS6; break;
        case 7: t->c_cflag |= CS7; break;
        default: t->c_cflag |= CS8; break;
    }
    if (parity != 'N') {
        t->c_cflag |= PARENB;
        if (parity == 'O') t->c_cflag |= PARODD;
        // A byte with a parity error is read as NUL: the frame keeps its
        // length and its checksum fails.
        t->c_iflag |= INPCK;
    }
    if (stopBits == 2) t->c_cflag |= CSTOPB;
    // These two values give no time-out of their own; with the non-blocking descriptor, the limits
    // come from the polls in Read and Write.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    if (cfsetispeed(t, speed) != 0 || cfsetospeed(t, speed) != 0) return 0;
    return 1;
}

// Reads the current settings, changes them, writes them and reads them back. The result depends on
// what the driver then holds, not on the return code of tcsetattr.
int CSerPort::ApplyLine(int fd, int baud, int dataBits, char parity, int stopBits) {
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        SetError("line settings", errno);
        return 0;
    }
    if (!MakeLine(&t, baud, dataBits, parity, stopBits)) {
        snprintf(m_szError, sizeof m_szError, "%s: unsupported line settings", m_szPath);
        return 0;
    }
    int rc = tcsetattr(fd, TCSANOW, &t);
    // Saved at once, because the tcgetattr below may change errno before the failure is reported.
    int err = errno;
    // Some drivers keep their own character format (a pseudo-terminal is
    // always 8 bits without parity) and tcsetattr may then report EINVAL
    // although the rest was taken.  What the channel cannot do without is the
    // speed and the raw line, so those are checked on what the driver holds.
    struct termios now;
    if (tcgetattr(fd, &now) != 0) {
        SetError("line settings", errno);
        return 0;
    }
    const tcflag_t cookedIn = IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP;
    const tcflag_t cookedLocal = ICANON | ECHO | ISIG | IEXTEN;
    // Speeds are compared with those asked for, while data bits, parity and stop bits are left
    // out, so a pseudo-terminal asked for 7,E,1 still passes.
    bool taken = cfgetospeed(&now) == cfgetospeed(&t) && cfgetispeed(&now) == cfgetispeed(&t) &&
                 !(now.c_iflag & cookedIn) && !(now.c_oflag & OPOST) &&
                 !(now.c_lflag & cookedLocal) &&
                 (now.c_cflag & (CLOCAL | CREAD)) == (CLOCAL | CREAD);
    if (!taken) {
        if (rc != 0)
            SetError("line settings", err);
        else
            snprintf(m_szError, sizeof m_szError, "%s: line settings not taken by the device",
                     m_szPath);
        return 0;
    }
    return 1;
}

// Whether a failed RS-485 request means "this driver has no RS-485 mode"
// (or switches the transceiver itself) rather than a fault: drivers answer
// ENOTTY, EINVAL or EOPNOTSUPP; a kernel or emulation layer that does not
// pass the request on at all answers ENOSYS.
static bool NoRs485Mode(int err) {
    return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS;
}

// Returns 1 also when the driver has no such mode, so Open goes on without it; only m_bRs485Active
// tells the two cases apart. Reading the present configuration first keeps the driver's delays and
// other flags.
int CSerPort::ApplyRs485() {
    struct serial_rs485 rs;
    memset(&rs, 0, sizeof rs);
    if (ioctl(m_fd, TIOCGRS485, &rs) != 0) {
        if (NoRs485Mode(errno)) return 1;
        SetError("RS-485 mode", errno);
        return 0;
    }
    // RTS is active while sending and inactive afterwards, which releases the shared line for the
    // answer.
    rs.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    rs.flags &= ~static_cast<__u32>(SER_RS485_RTS_AFTER_SEND);
    if (ioctl(m_fd, TIOCSRS485, &rs) != 0) {
        if (NoRs485Mode(errno)) return 1;
        SetError("RS-485 mode", errno);
        return 0;
    }
    m_bRs485Active = true;
    return 1;
}

int CSerPort::Open(int /*mode*/) {
    if (m_fd >= 0) return 1;
    m_bRs485Active = false;
    if (!m_szPath[0]) {
        snprintf(m_szError, sizeof m_szError, "no device path");
        return 0;
    }
    int fd = open(m_szPath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(nullptr, errno);
        return 0;
    }
    // flock keeps out every other opener (TIOCEXCL does not stop root).
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        close(fd);
        SetError(nullptr, err == EWOULDBLOCK ? EBUSY : err);
        return 0;
    }
    if (!isatty(fd)) {
        close(fd);
        snprintf(m_szError, sizeof m_szError, "%s: not a serial port", m_szPath);
        return 0;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        int err = errno;
        close(fd);
        SetError("exclusive mode", err);
        return 0;
    }
    if (!ApplyLine(fd, m_nBaud, m_nDataBits, m_cParity, m_nStopBits)) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return 0;
    }
    tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    m_bLost = false;
    m_quietSinceUs = 0;
    if (m_bRs485 && !ApplyRs485()) {
        char err[ERROR_SIZE];
        memcpy(err, m_szError, sizeof err);
        Close();
        memcpy(m_szError, err, sizeof err);
        return 0;
    }
    m_szError[0] = '\0';
    return 1;
}

// Returns 0 when there was nothing to close. The lost mark stays until the next successful
// opening, so a host can still ask after closing.
int CSerPort::Close() {
    if (m_fd < 0) return 0;
    ioctl(m_fd, TIOCNXCL);
    close(m_fd);  // also drops the flock
    m_fd = -1;
    m_bRs485Active = false;
    return 1;
}

int CSerPort::IsOpen() {
    return m_fd >= 0 ? 1 : 0;
}

int CSerPort::GetHandle() {
    return m_fd;
}

int CSerPort::SetBaudRate(int baud) {
    if (!IsValidBaud(baud)) {
        snprintf(m_szError, sizeof m_szError, "unsupported baud rate %d", baud);
        return 0;
    }
    // The device is changed first; when it refuses, the stored rate still matches the line. On a
    // closed port the rate is just kept for Open.
    if (m_fd >= 0 && !ApplyLine(m_fd, baud, m_nDataBits, m_cParity, m_nStopBits)) return 0;
    m_nBaud = baud;
    UpdateDef();
    return 1;
}

int CSerPort::GetBaudRate() {
    return m_nBaud;
}

// Waits until the driver has sent its output. The total time-out does not apply here.
int CSerPort::Drain() {
    if (m_fd < 0) return 0;
    while (tcdrain(m_fd) != 0) {
        if (errno != EINTR) {
            SetError("drain", errno);
            return 0;
        }
    }
    return 1;
}

int CSerPort::SetTimeouts(int interByteMs, int totalMs) {
    // Zero is kept as "derive it", so the default gap follows later changes of baud rate or
    // framing.
    m_nGapMs = interByteMs > 0 ? interByteMs : 0;
    m_nTotalMs = totalMs > 0 ? totalMs : DEFAULT_TOTAL_MS;
    return 1;
}

int CSerPort::GetInterByteMs() const {
    if (m_nGapMs > 0) return m_nGapMs;
    // One character is a start bit, the data bits, an optional parity bit and the stop bits. For
    // 1200,8,N,1 that is 10 bits: (35000 + 1199) / 1200 gives 30 ms. At 9600 the result is 4,
    // raised to the minimum of 5.
    int bits = 1 + m_nDataBits + (m_cParity == 'N' ? 0 : 1) + m_nStopBits;
    int ms = (3500 * bits + m_nBaud - 1) / m_nBaud;
    return ms < MIN_GAP_MS ? MIN_GAP_MS : ms;
}

int CSerPort::Purge() {
    if (m_fd < 0) return 0;
    int queued = 0;
    if (ioctl(m_fd, FIONREAD, &queued) == 0 && queued > 0) m_quietSinceUs = 0;
    if (tcflush(m_fd, TCIFLUSH) != 0) {
        SetError("purge", errno);
        return 0;
    }
    return 1;
}

void CSerPort::Trace(int dir, const void* data, int len) {
    // Every write is told, one that moved nothing too (len 0): a host sees
    // that a request was attempted.
    if (m_pTrace && (len > 0 || dir == SERPORT_TRACE_SEND))
        m_pTrace(m_pTraceCtx, dir, static_cast<const unsigned char*>(data), len);
}

int CSerPort::Read(char* buf, int len, int wait) {
    if (!buf || len <= 0) return 0;
    if (m_fd < 0) {
        snprintf(m_szError, sizeof m_szError, "%s: read: port not open", m_szPath);
        return -1;
    }
    m_quietSinceUs = 0;
    const int64_t start = ser_now_us();
    const int64_t firstDeadline = start + static_cast<int64_t>(wait > 0 ? wait : m_nTotalMs) * 1000;
    const int64_t gapUs = static_cast<int64_t>(GetInterByteMs()) * 1000;
    int got = 0;
    short rev = 0;

    // First byte.
    while (got == 0) {
        int r = ser_wait(m_fd, POLLIN, firstDeadline, &rev);
        if (r == 0) return 0;
        if (r < 0) {
            SetError("read", errno);
            return -1;
        }
        if (!(rev & POLLIN)) {
            snprintf(m_szError, sizeof m_szError, "%s: read: line hung up", m_szPath);
            m_bLost = true;
            return -1;
        }
        ssize_t n = read(m_fd, buf, static_cast<size_t>(len));
        if (n > 0) {
            got = static_cast<int>(n);
        } else if (n == 0) {
            snprintf(m_szError, sizeof m_szError, "%s: read: line hung up", m_szPath);
            m_bLost = true;
            return -1;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            SetError("read", errno);
            return -1;
        } else if (ser_now_us() >= firstDeadline) {
            return 0;
        }
    }

    // The rest of the frame, until the line stays idle for the gap.
    const int64_t endDeadline =
        (wait > 0 ? ser_now_us() : start) + static_cast<int64_t>(m_nTotalMs) * 1000;
    int64_t last = ser_now_us();
    while (got < len) {
        int64_t deadline = last + gapUs;
        const bool gapEnds = deadline <= endDeadline;
        if (!gapEnds) deadline = endDeadline;
        if (ser_now_us() >= deadline) {
            if (gapEnds) m_quietSinceUs = last;
            break;
        }
        int r = ser_wait(m_fd, POLLIN, deadline, &rev);
        if (r == 0 && gapEnds) m_quietSinceUs = last;  // the line fell quiet
        if (r <= 0 || !(rev & POLLIN))
            break;  // idle, time is up, or the line failed: keep what came
        ssize_t n = read(m_fd, buf + got, static_cast<size_t>(len - got));
        if (n > 0) {
            got += static_cast<int>(n);
            last = ser_now_us();
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
    }
    Trace(SERPORT_TRACE_RECV, buf, got);
    return got;
}

// The slack is given in nanoseconds, so 1 asks for the least; 0 would restore the thread's
// default.
int CSerPort::FineTimers() {
    return prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0 ? 1 : 0;
}

int CSerPort::WaitIdle(int idleMs, int maxMs) {
    if (m_fd < 0) return -1;
    if (idleMs < 1) idleMs = 1;
    const int64_t end = ser_now_us() + static_cast<int64_t>(maxMs > 0 ? maxMs : 0) * 1000;
    int dropped = 0;
    int64_t quietFrom = ser_now_us();
    int queued = 0;
    if (m_quietSinceUs > 0 && ioctl(m_fd, FIONREAD, &queued) == 0 && queued == 0)
        quietFrom = m_quietSinceUs;
    m_quietSinceUs = 0;
    char junk[256];
    for (;;) {
        const int64_t now = ser_now_us();
        const int64_t quietEnd = quietFrom + static_cast<int64_t>(idleMs) * 1000;
        if (now >= quietEnd || now >= end) break;
        short rev = 0;
        int r = ser_wait(m_fd, POLLIN, quietEnd < end ? quietEnd : end, &rev);
        if (r <= 0 || !(rev & POLLIN)) break;  // quiet, time is up, or the line failed
        ssize_t n = read(m_fd, junk, sizeof junk);
        if (n > 0) {
            dropped += static_cast<int>(n);
            quietFrom = ser_now_us();
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            break;
        }
    }
    Purge();
    return dropped;
}

int CSerPort::Write(const void* buf, int len) {
    if (m_fd < 0) {
        snprintf(m_szError, sizeof m_szError, "%s: write: port not open", m_szPath);
        Trace(SERPORT_TRACE_SEND, buf, 0);
        return -1;
    }
    if (!buf || len <= 0) {
        Trace(SERPORT_TRACE_SEND, buf, 0);
        return 0;
    }
    m_quietSinceUs = 0;  // an answer to this may come
    const char* p = static_cast<const char*>(buf);
    const int64_t deadline = ser_now_us() + static_cast<int64_t>(m_nTotalMs) * 1000;
    int sent = 0;
    int result = -1;
    for (;;) {
        if (sent == len) {
            result = sent;
            break;
        }
        ssize_t n = WriteSome(p + sent, static_cast<size_t>(len - sent));
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short rev = 0;
            int r = ser_now_us() >= deadline ? 0 : ser_wait(m_fd, POLLOUT, deadline, &rev);
            if (r == 0) {
                snprintf(m_szError, sizeof m_szError, "%s: write: timed out after %d of %d bytes",
                         m_szPath, sent, len);
                result = sent;
                break;
            }
            if (r < 0) {
                SetError("write", errno);
                break;
            }
            if (!(rev & POLLOUT)) {
                snprintf(m_szError, sizeof m_szError, "%s: write: line hung up", m_szPath);
                m_bLost = true;
                break;
            }
            continue;
        }
        if (n < 0)
            SetError("write", errno);
        else
            snprintf(m_szError, sizeof m_szError, "%s: write: nothing accepted", m_szPath);
        break;
    }
    Trace(SERPORT_TRACE_SEND, p, sent);
    return result;
}

// An override must keep the contract of write: Write reads errno after a negative result.
ssize_t CSerPort::WriteSome(const void* data, size_t len) {
    return write(m_fd, data, len);
}

int CSerPort::WriteText(const char* text) {
    if (!text) return 0;
    size_t n = strlen(text);
    // Caps the length so that the conversion to int cannot turn negative.
    if (n > 0x7fffffff) n = 0x7fffffff;
    return Write(text, static_cast<int>(n));
}
