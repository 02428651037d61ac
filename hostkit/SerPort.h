// Real serial channel for hosts and tools: a termios port (RS-232, RS-485,
// USB adapter, pseudo-terminal) behind the ISerBase operation table.
//
// Settings text ("/dev/ttyS1,9600,8,N,1"): device path, baud rate, data bits
// (5..8), parity ('N' none, 'E' even, 'O' odd) and stop bits (1 or 2), five
// fields separated by commas; blanks around a field are allowed, the parity
// letter may be lower case.  Baud rates: 300, 600, 1200, 2400, 4800, 9600,
// 19200, 38400, 57600, 115200, 230400.  A new object starts without a device
// path at 9600,8,N,1.
//
// Channel type: GetChannelType() returns SERPORT_CHANNEL_TYPE (1, a serial
// port).
//
// Time-outs (SetTimeouts(interByteMs, totalMs)):
//   interByteMs  the inter-frame gap: once bytes have arrived, a Read ends
//                when the line has been idle this long.  Default (and any
//                value <= 0): 3.5 character times at the current baud rate
//                and framing, rounded up to whole milliseconds, at least
//                5 ms (9600,8,N,1: 5 ms; 1200,8,N,1: 30 ms).
//   totalMs      the overall bound of one Read and of one Write.  Default
//                (and any value <= 0): 1000 ms.
//
// Read(buf, len, wait):
//   wait == 0 (or < 0)  wait for the first byte up to totalMs after the call;
//                       then gather until the gap; the whole Read ends at
//                       totalMs after the call at the latest.
//   wait > 0            wait for the first byte up to `wait` ms (instead of
//                       totalMs); then gather until the gap, at most totalMs
//                       after the first byte.
//   Returns the bytes stored (never more than len; what does not fit stays
//   in the driver for the next Read), 0 when nothing arrived, when len <= 0
//   or buf is null, and -1 when the port is closed or on an I/O error with
//   nothing gathered yet (the peer vanished, the adapter was unplugged).
//
// Open(mode): the argument is not used.  The port is opened non-blocking in
// raw mode (no echo, no canonical input, no character translation, no flow
// control, CLOCAL|CREAD), with the configured baud rate and framing, and is
// locked exclusively (TIOCEXCL and flock) so that a second opener of the same
// device fails with "<path>: Device or resource busy".  When SetRs485(true)
// was given, RS-485 direction control (RTS on send) is switched on where the
// driver has it; IsRs485Active() tells whether it took effect.  Opening an
// open port does nothing and succeeds.  On failure LastError() holds a
// readable text such as "/dev/ttyUSB0: Device or resource busy".  A driver
// that keeps its own character format (a pseudo-terminal is always 8 bits
// without parity) is accepted as long as it takes the speed and the raw line.
//
// Not thread-safe: one channel is used from one call at a time.
#ifndef QXSM_HOST_SERPORT_H
#define QXSM_HOST_SERPORT_H

#include <sys/types.h>

#include "ISerBase.h"

struct termios;

#define SERPORT_CHANNEL_TYPE 1
#define SERPORT_TRACE_RECV 0
#define SERPORT_TRACE_SEND 1

class CSerPort : public ISerBase {
public:
    // Trace callback: dir SERPORT_TRACE_SEND (1) for bytes written,
    // SERPORT_TRACE_RECV (0) for bytes read; called once per Write (with
    // len 0 when none went out) and once per Read that moved any byte.
    typedef void (*TraceFn)(void* ctx, int dir, const unsigned char* data, int len);

    enum { PATH_SIZE = 256, DEF_SIZE = PATH_SIZE + 32, ERROR_SIZE = PATH_SIZE + 128 };
    enum { DEFAULT_TOTAL_MS = 1000, MIN_GAP_MS = 5 };

    CSerPort();
    // Settings as in Configure(); invalid settings leave the defaults and
    // LastError() tells why.
    CSerPort(const char* path, int baud, int dataBits = 8, char parity = 'N', int stopBits = 1);
    ~CSerPort() override;

    CSerPort(const CSerPort&) = delete;
    CSerPort& operator=(const CSerPort&) = delete;

    // 1 when all settings are valid (and stored), 0 otherwise (nothing
    // changes).  On an open port the line settings apply at once when the
    // path stays the same; a new path is used at the next Open.
    int Configure(const char* path, int baud, int dataBits, char parity, int stopBits);

    // ISerBase
    int SetSerDef(const char* def) override;
    int GetChannelType() override;
    const char* GetSerDef() override;
    int Open(int mode) override;
    int Close() override;
    int IsOpen() override;
    int GetHandle() override;
    int SetBaudRate(int baud) override;
    int GetBaudRate() override;
    int Drain() override;
    int SetTimeouts(int interByteMs, int totalMs) override;
    int Purge() override;
    int Read(char* buf, int len, int wait) override;
    int Write(const void* buf, int len) override;
    int WriteText(const char* text) override;

    // Extras for hosts and tools.
    // Discards whatever arrives until the line has been quiet for `idleMs`
    // (at most `maxMs` in all), then purges the input; the bytes discarded,
    // -1 when the port is not open.  For a line shared by several devices:
    // a late answer of one must not be read as the next one's.  A read that
    // ended on the line's gap, with nothing written or arrived since, has
    // seen the line quiet from its last byte on: the wait counts from there
    // (a slow device's pauses are short; a second gap of waiting would take
    // the time its neighbour needs to answer in one of them).  Otherwise
    // (nothing came, or the read was cut by its length or time-out) the
    // quiet counts from now: a late answer gets its gap to show up.
    int WaitIdle(int idleMs, int maxMs);
    const char* LastError() const { return m_szError; }
    // True once a read or write found the line gone (EIO, ENXIO, ENODEV,
    // a hang-up, a connection closed or reset): the port stays open but useless until it is closed
    // and opened again.  Cleared by Open.
    bool LineLost() const { return m_bLost; }
    void SetRs485(bool on) { m_bRs485 = on; }  // takes effect at the next Open
    bool IsRs485Active() const { return m_bRs485Active; }
    void SetTrace(TraceFn fn, void* ctx) {
        m_pTrace = fn;
        m_pTraceCtx = ctx;
    }
    int GetInterByteMs() const;  // the gap in effect
    int GetTotalMs() const { return m_nTotalMs; }
    const char* GetPath() const { return m_szPath; }
    int GetDataBits() const { return m_nDataBits; }
    char GetParity() const { return m_cParity; }
    int GetStopBits() const { return m_nStopBits; }

    // 1 when `baud` is a rate this channel can set.
    static int IsValidBaud(int baud);
    // Gives the calling thread (and threads it starts later) a timer slack
    // of 1 us.  The library times its reply waits in microseconds (a
    // character is 87 us at 115200 baud); Linux lets an ordinary thread's
    // sleep run up to 50 us late by default, on every wait.  A host's polling
    // thread calls it once; 0 when the system refused it.
    static int FineTimers();
    // Turns `t` into the raw line with this speed and framing (what Open
    // applies); 0 when a setting is not supported (then `t` is unusable).
    static int MakeLine(struct termios* t, int baud, int dataBits, char parity, int stopBits);

protected:
    // For channels that read and write a descriptor the same way (a TCP
    // connection to a serial device server, CTcpPort).
    void SetError(const char* what, int err);
    void Trace(int dir, const void* data, int len);
    // One write of what the descriptor takes now (it is non-blocking), as
    // write(2) returns.  A connection sends without SIGPIPE instead: a peer
    // that closed is EPIPE, a lost line, and never a signal.
    virtual ssize_t WriteSome(const void* data, size_t len);
    int m_fd;
    char m_szPath[PATH_SIZE];
    char m_szError[ERROR_SIZE];
    bool m_bLost = false;
    // When the line fell quiet as the last read saw it (us, the monotonic
    // clock): its last byte, when that read ended on the gap after it; 0
    // when not known (a write, a read that ended otherwise, input purged).
    int64_t m_quietSinceUs = 0;

private:
    int ApplyLine(int fd, int baud, int dataBits, char parity, int stopBits);
    int ApplyRs485();
    void UpdateDef();

    int m_nBaud;
    int m_nDataBits;
    char m_cParity;
    int m_nStopBits;
    int m_nGapMs;  // 0: derived from the baud rate
    int m_nTotalMs;
    bool m_bRs485;
    bool m_bRs485Active;
    TraceFn m_pTrace;
    void* m_pTraceCtx;
    char m_szDef[DEF_SIZE];
};

#endif
