#include "core/SMExchange.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "ISMBase.h"
#include "ISerBase.h"
#include "core/Seams.h"
#include "proto/BufHelper.h"

SMWaitMs SMResolveWait(const SMWait& w, int waitArg, const tagSMItem* item) {
    switch (w.source) {
        case SMWait::kArg:
            if (waitArg > w.above) return SMWaitMs{static_cast<unsigned>(waitArg), false};
            break;
        case SMWait::kParam2:
            if (item && item->nParam2 > 0)
                return SMWaitMs{static_cast<unsigned>(item->nParam2), false};
            break;
        case SMWait::kKept: return SMWaitMs{w.defMs, false};
        case SMWait::kDefault: break;
    }
    return SMWaitMs{w.defMs, w.defMs > 0};
}

bool SMWrittenOk(SMWritten rule, int count, int len) {
    switch (rule) {
        case kWrittenWhole: return count == len;
        case kWrittenAny: return count > 0;
        case kWrittenIgnored: return true;
    }
    return false;
}

const char* SMReplyStatusName(SMReplyStatus s) {
    switch (s) {
        case kReplyOk: return "ok";
        case kReplyNoChannel: return "no channel";
        case kReplyWriteFailed: return "write failed";
        case kReplyNone: return "no answer";
        case kReplyShort: return "too short";
        case kReplyBadCrc: return "bad checksum";
        case kReplyWrongUnit: return "another unit's answer";
        case kReplyException: return "exception answer";
        case kReplyWrongFunction: return "answer to another function";
        case kReplyByteCount: return "wrong byte count";
        case kReplyBadHeader: return "bad Modbus TCP header";
        case kReplyBadText: return "not an answer of the protocol";
        case kReplyBadFrame: return "not a frame of the protocol";
    }
    return "?";
}

unsigned short SMReply::Reg(int i) const {
    if (!data || i < 0 || i >= regs) return 0;
    return CBufHelper::wdFromBuf(data + 2 * i);
}

uint32_t SMReply::Reg32(int i) const {
    return (static_cast<uint32_t>(Reg(i)) << 16) | Reg(i + 1);
}

// ---------------------------------------------------------------- confirmation

namespace {

// Data bytes of a read answer to `count` registers or bits.
int DataBytes(unsigned char func, unsigned short count) {
    if (func == 1 || func == 2) return (count + 7) / 8;
    return 2 * count;
}

bool CrcOk(const unsigned char* f, int len) {
    // The CRC routine covers at most 255 bytes; a longer Modbus frame does not exist.
    if (len < 1 || len > 255) return false;
    unsigned short crc =
        CBufHelper::crc16(const_cast<unsigned char*>(f), static_cast<unsigned char>(len));
    return crc == CBufHelper::wdFromBufLH(f + len);
}

SMReplyStatus Fail(SMReply* r, SMReplyStatus s) {
    r->status = s;
    r->data = nullptr;
    r->regs = 0;
    return s;
}

// No verdict on the bytes in r->buf yet: what a confirmation starts from.
void Unjudged(SMReply* r) {
    r->status = kReplyOk;
    r->exception = 0;
    r->data = nullptr;
    r->regs = 0;
}

}  // namespace

int SMExpectedLength(const SMAsk& a) {
    if (a.expect > 0) return a.expect;
    const int data = DataBytes(a.func, a.count);
    switch (a.shape) {
        case kShapeRead:
        case kShapeReadOrBare: return a.crc == kTcpHeader ? 9 + data : 3 + data + 2;
        case kShapeEcho: return 8;
        case kShapeAny: break;
    }
    return a.cap;
}

bool SMCrcTailOk(const unsigned char* f, int n) {
    return f && n >= 3 && CrcOk(f, n - 2);
}

void SMConfirm(const SMAsk& a, const unsigned char* req, SMReply* r) {
    Unjudged(r);
    const int n = r->n;
    if (n <= 0) return (void)Fail(r, kReplyNone);
    if (n < a.minLen) return (void)Fail(r, kReplyShort);

    // The frame from the unit address on; Modbus TCP puts its header first.
    const unsigned char* f = r->buf;
    int fn = n;
    int head = 0;
    if (a.crc == kTcpHeader) {
        if (n < 9) return (void)Fail(r, kReplyShort);
        const unsigned len = CBufHelper::wdFromBuf(f + 4);
        if (f[0] != req[0] || f[1] != req[1] || CBufHelper::wdFromBuf(f + 2) != 0 || len < 3 ||
            6 + static_cast<int>(len) > n)
            return (void)Fail(r, kReplyBadHeader);
        head = 6;
        fn = static_cast<int>(len);
        f += head;
    }

    // The checksum before anything is believed.
    switch (a.crc) {
        case kCrcTail:
            if (fn < 3) return (void)Fail(r, kReplyShort);
            if (!CrcOk(f, fn - 2)) return (void)Fail(r, kReplyBadCrc);
            break;
        case kCrcByteCount: {
            if (fn < 5) return (void)Fail(r, kReplyShort);
            const int body = 3 + f[2];
            if (body + 2 > fn) return (void)Fail(r, kReplyShort);  // points beyond what came
            if (!CrcOk(f, body)) return (void)Fail(r, kReplyBadCrc);
            break;
        }
        case kCrcIfPresent:
            if (fn >= 3 && 3 + f[2] + 2 <= fn && !CrcOk(f, 3 + f[2]))
                return (void)Fail(r, kReplyBadCrc);
            break;
        case kCrcNone:
        case kTcpHeader: break;
    }
    if (a.shape == kShapeAny) {
        r->data = f;
        return;
    }

    // This unit's answer to this function.
    if (fn < 2) return (void)Fail(r, kReplyShort);
    if (f[0] != req[head]) return (void)Fail(r, kReplyWrongUnit);
    if (f[1] == (a.func | 0x80)) {
        Fail(r, kReplyException);
        r->exception = fn >= 3 ? f[2] : 0;
        return;
    }
    if (f[1] != a.func) return (void)Fail(r, kReplyWrongFunction);
    if (a.shape == kShapeEcho) {
        r->data = f + 2;
        return;
    }
    if (a.shape == kShapeReadOrBare && fn == 6 && a.crc == kCrcTail) {
        // unit, function, one register, CRC: no byte count
        r->data = f + 2;
        r->regs = 1;
        return;
    }

    // The data the request asked for.
    if (fn < 3) return (void)Fail(r, kReplyShort);
    const int want = DataBytes(a.func, a.count);
    const int need = a.need > 0 ? DataBytes(a.func, static_cast<unsigned short>(a.need)) : want;
    const int counted = f[2];
    if (a.countCoversNeed ? counted < need : counted != want) return (void)Fail(r, kReplyByteCount);
    const int crcBytes = (a.crc == kCrcTail || a.crc == kCrcByteCount) ? 2 : 0;
    int arrived = fn - 3 - crcBytes;
    if (a.countCoversNeed && arrived < counted) return (void)Fail(r, kReplyShort);
    if (arrived > counted) arrived = counted;
    if (arrived > want) arrived = want;
    if (arrived < need) return (void)Fail(r, kReplyShort);
    r->data = f + 3;
    r->regs = arrived / 2;
}

void SMConfirmLine(const SMLineAsk& a, SMReply* r) {
    Unjudged(r);
    if (r->n <= 0) return (void)Fail(r, kReplyNone);
    const unsigned char term = static_cast<unsigned char>(a.term);
    if (term && a.end == kEndFirstTerm) {
        const void* end = memchr(r->buf, term, static_cast<size_t>(r->n));
        if (!end) return (void)Fail(r, r->n < a.minLen ? kReplyShort : kReplyBadText);
        r->n = static_cast<int>(static_cast<const unsigned char*>(end) - r->buf) + 1;
        r->buf[r->n] = 0;
    } else if (term && r->buf[r->n - 1] != term) {
        // The answer is what was read: anything after its terminator (a line
        // feed after the carriage return, another answer) makes it no answer.
        return (void)Fail(r, r->n < a.minLen ? kReplyShort : kReplyBadText);
    }
    if (r->n < a.minLen) return (void)Fail(r, kReplyShort);
    if (a.lead && r->buf[0] != static_cast<unsigned char>(a.lead))
        return (void)Fail(r, kReplyBadText);
    if (a.term && a.termBefore &&
        (r->n < 2 || r->buf[r->n - 2] != static_cast<unsigned char>(a.termBefore)))
        return (void)Fail(r, kReplyBadText);
    if (a.prefix) {
        const size_t len = strlen(a.prefix);
        if (static_cast<size_t>(r->n) < len || memcmp(r->buf, a.prefix, len) != 0)
            return (void)Fail(r, kReplyBadText);
    }
    r->data = r->buf;
}

void SMConfirmFrame(const SMFrameAsk& a, SMReply* r) {
    Unjudged(r);
    const int n = r->n;
    if (n <= 0) return (void)Fail(r, kReplyNone);
    if (n < a.lenAt + (a.lenTwice ? 2 : 1) || a.lenAt < 0 || a.dataAt < 0)
        return (void)Fail(r, kReplyShort);
    if (r->buf[0] != a.lead) return (void)Fail(r, kReplyBadFrame);
    if (a.head && a.headLen > 0) {
        if (n < a.headLen) return (void)Fail(r, kReplyShort);
        if (memcmp(r->buf, a.head, static_cast<size_t>(a.headLen)) != 0)
            return (void)Fail(r, kReplyBadFrame);
    }
    const int len = r->buf[a.lenAt];
    if (a.lenTwice && r->buf[a.lenAt + 1] != len) return (void)Fail(r, kReplyBadFrame);
    const int total = a.dataAt + len + (a.tail > 0 ? a.tail : 0);
    if (total > n) return (void)Fail(r, kReplyShort);  // the length points beyond what came
    if (a.tail > 0 && r->buf[total - 1] != a.end) return (void)Fail(r, kReplyBadFrame);
    if (len < a.need) return (void)Fail(r, kReplyShort);
    r->data = r->buf + a.dataAt;
}

// ---------------------------------------------------------------- framings

namespace {

// A Modbus RTU reply so far: the exception is the shortest answer (unit,
// function | 0x80, code, CRC), a read answer 3 + its byte count + the CRC.
// Before its function byte a reply is taken for the usual one, the longest
// valid answer (-1): one look when it is complete, where looking after an
// exception's 5 bytes first would wake the poll once more for every reply;
// an exception then ends a few characters after its last byte.
int ModbusToCome(const void* ask, const unsigned char* f, int n) {
    const SMAsk& a = *static_cast<const SMAsk*>(ask);
    const int exception = 5;
    if (n < 2) return -1;
    if (f[1] == (a.func | 0x80)) return n >= exception ? 0 : exception - n;
    if (f[1] != a.func) return -1;
    if (a.shape == kShapeEcho && !(a.echoCounted && a.crc == kCrcTail)) return -1;
    if (n < 3) return exception - n;  // a read answer of no data is as long
    const int total = 3 + f[2] + 2;
    if (a.shape == kShapeEcho) {
        // The count is believed only where the CRC checks at its length
        // (one chance in 65536 that another answer's bytes do so).
        if (total < a.minLen) return -1;
        if (n < total) return total - n;
        return SMCrcTailOk(f, total) ? 0 : -1;
    }
    if (a.shape == kShapeReadOrBare && a.crc == kCrcTail) {
        // A 6-byte answer carries its register where the byte count would
        // be: a length is believed only where the CRC checks.
        const int bare = 6;
        if (n >= bare && SMCrcTailOk(f, bare)) return 0;
        if (n >= total && SMCrcTailOk(f, total)) return 0;
        if (n < bare) return bare - n;
        return total > n ? total - n : -1;
    }
    return n >= total ? 0 : total - n;
}

// A line tells its end by its terminator alone; until it has come, the
// answer is looked at again after a few characters, not at every one (a
// serial port's receiving FIFO hands them over in bursts of this size).
const int kLineLook = 8;

int LineToCome(const void* ask, const unsigned char* f, int n) {
    const SMLineAsk& a = *static_cast<const SMLineAsk*>(ask);
    if (!a.term) return -1;
    if (n > 0 && memchr(f, a.term, static_cast<size_t>(n))) return 0;
    // At least the terminator, the character before it and the shortest answer.
    int least =
        a.termBefore && (n == 0 || f[n - 1] != static_cast<unsigned char>(a.termBefore)) ? 2 : 1;
    if (a.minLen - n > least) least = a.minLen - n;
    return least > kLineLook ? least : kLineLook;
}

int FrameToCome(const void* ask, const unsigned char* f, int n) {
    const SMFrameAsk& a = *static_cast<const SMFrameAsk*>(ask);
    if (a.lenAt < 0 || a.dataAt < 0) return -1;
    if (n > 0 && f[0] != a.lead) return -1;
    if (a.head && a.headLen > 0) {
        const int seen = n < a.headLen ? n : a.headLen;
        if (memcmp(f, a.head, static_cast<size_t>(seen)) != 0) return -1;
    }
    const int tail = a.tail > 0 ? a.tail : 0;
    const int head = a.lenAt + (a.lenTwice ? 2 : 1);  // through the length
    if (n < head) {
        const int least = a.dataAt + tail > head ? a.dataAt + tail : head;
        return least - n;
    }
    const int len = f[a.lenAt];
    if (a.lenTwice && f[a.lenAt + 1] != len) return -1;
    const int total = a.dataAt + len + tail;
    return n >= total ? 0 : total - n;
}

}  // namespace

SMFraming SMFramingOf(const SMAsk& ask) {
    if (ask.crc == kTcpHeader || ask.shape == kShapeAny) return SMFraming{nullptr, nullptr};
    const bool varies = ask.countCoversNeed || ask.shape == kShapeReadOrBare || ask.echoCounted;
    return SMFraming{&ModbusToCome, &ask, varies};
}

SMFraming SMFramingOf(const SMLineAsk& ask) {
    return SMFraming{&LineToCome, &ask};
}

SMFraming SMFramingOf(const SMFrameAsk& ask) {
    return SMFraming{&FrameToCome, &ask};
}

// ---------------------------------------------------------------- reading

namespace {

long BaudOf(speed_t s) {
    struct Rate {
        speed_t code;
        long baud;
    };
    static const Rate kRates[] = {
        {B300, 300},     {B600, 600},       {B1200, 1200},     {B2400, 2400},
        {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    };
    for (const Rate& r : kRates)
        if (r.code == s) return r.baud;
    return 0;
}

// A stream socket (a serial device server, a Modbus TCP device) has no line
// speed: its answer is looked at as if it came at 9600 baud, 8N1 (the
// field line behind a device server, at the latest all at once).
const long kSocketCharUs = 1042;

// Wire time of one character in microseconds; 0 when `fd` is neither a
// terminal in non-canonical mode nor a stream socket (then the wait is slept
// as prescribed).
long CharTimeUs(int fd) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return kSocketCharUs;
    if (fd < 0 || !isatty(fd)) return 0;
    struct termios t;
    if (tcgetattr(fd, &t) != 0 || (t.c_lflag & ICANON)) return 0;
    long baud = BaudOf(cfgetispeed(&t));
    if (baud <= 0) baud = BaudOf(cfgetospeed(&t));
    if (baud <= 0) return 0;
    int data = 8;
    switch (t.c_cflag & CSIZE) {
        case CS5: data = 5; break;
        case CS6: data = 6; break;
        case CS7: data = 7; break;
        default: break;
    }
    const int bits = 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    return (bits * 1000000L + baud - 1) / baud;
}

int Queued(int fd) {
    int q = 0;
    if (ioctl(fd, FIONREAD, &q) != 0 || q < 0) return -1;
    return q;
}

// A wire time in whole steps of the wait seam (its grain: 1 us, or 1 ms
// while a test's hook counts whole ms), rounded to the nearest, at least one.
uint64_t WireSteps(long us, uint64_t grain) {
    const uint64_t n = (static_cast<uint64_t>(us) + grain / 2) / grain;
    return (n < 1 ? 1 : n) * grain;
}

// At most `len` bytes through the channel; `wait`: its wait for the first
// byte in ms (0: the channel's own).
int ReadSome(ISerBase* ser, unsigned char* buf, int len, int wait = 0) {
    if (len <= 0) return 0;
    int n = ser->Read(reinterpret_cast<char*>(buf), len, wait);
    if (n > len) n = len;  // a channel never gives more than asked; do not trust it
    return n < 0 ? 0 : n;
}

// Reads an answer whose length only its framing tells, in the steps it
// tells (one byte at a time until it can tell, at most `limit` bytes), then
// what else is queued (up to `cap` in all).  Each read through the channel
// ends once its bytes are in, the last at the answer's end.
int ReadFramed(ISerBase* ser, int fd, unsigned char* buf, int cap, int limit, const SMFraming* fr) {
    int n = 0;
    while (n < limit) {
        int k = fr->toCome(fr->ask, buf, n);
        if (k == 0) break;
        if (k < 0) k = n < 2 ? 1 : limit - n;  // before its function byte: one at a time
        if (k > limit - n) k = limit - n;
        const int got = ReadSome(ser, buf + n, k);
        n += got;
        if (got < k) return n;  // the line fell silent
    }
    const int more = n > 0 && n < cap ? Queued(fd) : 0;
    if (more > 0) n += ReadSome(ser, buf + n, more < cap - n ? more : cap - n);
    return n;
}

// Reads `first` bytes through the channel, then what else is queued (up to
// `cap` in all).
int ReadQueued(ISerBase* ser, int fd, unsigned char* buf, int cap, int first) {
    int n = ReadSome(ser, buf, first);
    const int more = n > 0 && n < cap ? Queued(fd) : 0;
    if (more > 0) n += ReadSome(ser, buf + n, more < cap - n ? more : cap - n);
    return n;
}

// The bytes to wait for before the next look at a reply of which the `n`
// in `buf` have arrived; 0 once it is complete by its framing or `limit`
// bytes (the longest valid answer, at most the capacity) are in.
int ToCome(const SMFraming* fr, const unsigned char* buf, int n, int limit) {
    if (n >= limit) return 0;
    const int k = fr && fr->toCome ? fr->toCome(fr->ask, buf, n) : -1;
    return k < 0 || k > limit - n ? limit - n : k;
}

// Waits at most `ms` for the reply on `fd`, reading it through the channel
// into `buf` as it is queued (at most `cap` bytes), until it is complete by
// `fr` or `limit` bytes are in: nothing the reply needs can follow.  The
// bytes read; -1 when the descriptor does not allow it (nothing was slept).
// The wait for the first byte ends when it arrives; then the rest follows
// at the line's speed, so each sleep is the wire time of what the framing
// says is still to come (in microseconds: a character is 87 us at 115200
// baud), and a look finds it there.  When the wait runs out, what is there
// is read as it always was.
int ReadAsItComes(ISerBase* ser, int fd, unsigned char* buf, int cap, unsigned ms, int limit,
                  const SMFraming* fr) {
    const long charUs = CharTimeUs(fd);
    if (charUs <= 0) return -1;
    int q = Queued(fd);
    if (q < 0) return -1;
    const uint64_t grain = qxsm::SleepGrainUs();
    uint64_t left = static_cast<uint64_t>(ms) * 1000;
    int n = 0;
    for (;;) {
        if (q > 0 && n < cap) n += ReadSome(ser, buf + n, q < cap - n ? q : cap - n);
        const int toCome = ToCome(fr, buf, n, limit);
        if (toCome == 0) return n;
        if (left == 0) break;
        uint64_t step = WireSteps(charUs * toCome, grain);
        if (step > left) step = left;
        uint64_t waited = step;
        if (n == 0 && q == 0) {
            // The first byte: on the real clock the wait ends when it
            // arrives; a clock that counts whole ms (a test's) moves in steps.
            const uint64_t upTo = grain > 1 ? step : left;
            waited = qxsm::WaitInput(fd, upTo);
            // Woken without input (a line that hung up): the rest of it.
            if (waited < upTo && Queued(fd) == 0) {
                qxsm::SleepUs(upTo - waited);
                waited = upTo;
            }
        } else {
            qxsm::SleepUs(step);
        }
        left -= waited < left ? waited : left;
        q = Queued(fd);
        if (q < 0) {
            // The line no longer tells: the rest of the wait, then the channel's read.
            if (left) qxsm::SleepUs(left);
            return n + ReadSome(ser, buf + n, cap - n);
        }
    }
    // The wait ran out: what is there, read through the channel as always
    // (its read goes on until the line falls silent for its gap).  With part
    // of the answer in, it waits for a next byte no longer than the line's
    // inter-frame silence (3.5 characters): an answer still coming (longer
    // than the wait at a slow speed) is read whole, one that has stopped ends.
    if (n == 0) return ReadSome(ser, buf, cap);
    const long silenceMs = (charUs * 7 / 2 + 999) / 1000;
    return n + ReadSome(ser, buf + n, cap - n, static_cast<int>(silenceMs));
}

}  // namespace

int SMReadReply(ISerBase* ser, unsigned char* buf, int cap, SMWaitMs w, int expect,
                const SMFraming* framing, int readWait) {
    if (!ser || !buf || cap <= 0) return 0;
    if (expect <= 0 || expect > cap) expect = cap;
    const int fd = ser->GetHandle();
    const bool varies = framing && framing->toCome && framing->lengthVaries;
    if (w.ms && w.mayEndEarly && !qxsm::WaitsSkipped()) {
        const int n = ReadAsItComes(ser, fd, buf, cap, w.ms, expect, framing);
        if (n >= 0) return n;
        qxsm::SleepMs(w.ms);
    } else if (w.ms) {
        qxsm::SleepMs(w.ms);
    } else if ((varies || expect < cap) && CharTimeUs(fd) > 0) {
        // No wait: the channel's read waits for the reply.  Asked for the
        // longest valid answer, it ends once that is in, not after the
        // line's gap; a shorter answer (an exception) still ends at the gap.
        // An answer of no fixed length is read in its framing's steps (its
        // longest may be the capacity itself: the air conditioner's block).
        if (varies) return ReadFramed(ser, fd, buf, cap, expect, framing);
        return ReadQueued(ser, fd, buf, cap, expect);
    }
    return ReadSome(ser, buf, cap, readWait);
}

void SMReadInto(ISerBase* ser, int cap, SMWaitMs wait, int expect, SMReply* r,
                const SMFraming* framing, int readWait) {
    cap = cap < 0 ? 0 : cap < SMReply::kCap ? cap : static_cast<int>(SMReply::kCap);
    r->n = SMReadReply(ser, r->buf, cap, wait, expect > 0 ? expect : cap, framing, readWait);
    r->buf[r->n] = 0;
}

int SMRefuse(SMReply* r, SMReplyStatus s) {
    Fail(r, s);
    return -1;
}

// ---------------------------------------------------------------- text and framed exchanges

namespace {

void Reset(SMReply* r) {
    r->n = 0;
    r->buf[0] = 0;
    Unjudged(r);
}

}  // namespace

int SMLineRequest(ISerBase* ser, const SMLineAsk& a, SMReply* r, int* written) {
    Reset(r);
    if (written) *written = 0;
    if (!ser || !ser->IsOpen()) return SMRefuse(r, kReplyNoChannel);
    if (a.purge) ser->Purge();
    const int len = a.query ? static_cast<int>(strlen(a.query)) : 0;
    if (len <= 0) return SMRefuse(r, kReplyWriteFailed);
    const int sent = a.send == kSendText ? ser->WriteText(a.query) : ser->Write(a.query, len);
    if (written) *written = sent;
    if (!SMWrittenOk(a.written, sent, len)) return SMRefuse(r, kReplyWriteFailed);
    return 1;
}

int SMLineAwait(ISerBase* ser, const SMLineAsk& a, int waitArg, const tagSMItem* item, SMReply* r) {
    Reset(r);
    if (!ser) return SMRefuse(r, kReplyNoChannel);
    const SMFraming framing = SMFramingOf(a);
    SMReadInto(ser, a.cap, SMResolveWait(a.wait, waitArg, item), a.expect, r, &framing, a.readWait);
    SMConfirmLine(a, r);
    return r->status == kReplyOk ? r->n : -1;
}

int SMFrameExchange(ISerBase* ser, const unsigned char* req, int reqLen, const SMFrameAsk& a,
                    int waitArg, const tagSMItem* item, SMReply* r) {
    Reset(r);
    if (!ser || !ser->IsOpen()) return SMRefuse(r, kReplyNoChannel);
    if (a.purge) ser->Purge();
    if (!req || reqLen <= 0 || !SMWrittenOk(a.written, ser->Write(req, reqLen), reqLen))
        return SMRefuse(r, kReplyWriteFailed);
    return SMFrameAwait(ser, a, waitArg, item, r);
}

int SMFrameAwait(ISerBase* ser, const SMFrameAsk& a, int waitArg, const tagSMItem* item,
                 SMReply* r) {
    Reset(r);
    if (!ser) return SMRefuse(r, kReplyNoChannel);
    const SMFraming framing = SMFramingOf(a);
    SMReadInto(ser, a.cap, SMResolveWait(a.wait, waitArg, item), a.expect, r, &framing);
    SMConfirmFrame(a, r);
    return r->status == kReplyOk ? r->n : -1;
}

// ---------------------------------------------------------------- register maps

int SMDecodeRegs(const SMRegField* map, int rows, const SMReply& r, int32_t* out) {
    if (!map || !out) return 0;
    int done = 0;
    for (int i = 0; i < rows; ++i) {
        const SMRegField& f = map[i];
        if (f.reg < 0 || f.reg + f.words > r.regs) continue;  // not in this reply
        uint32_t v;
        if (f.words == 2) {
            const uint32_t first = r.Reg(f.reg), second = r.Reg(f.reg + 1);
            v = f.lowWordFirst ? (second << 16) | first : (first << 16) | second;
        } else {
            v = r.Reg(f.reg);
            if (f.isSigned && (v & 0x8000u)) v |= 0xFFFF0000u;
        }
        out[f.slot] = static_cast<int32_t>(v);
        ++done;
    }
    return done;
}
