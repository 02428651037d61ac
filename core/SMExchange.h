// One request/reply exchange with a field device, described as data: how
// long to wait for the reply, how much to read, and what a reply must be
// before a single byte of it is decoded.  Every polling module runs its
// requests through CSMBase::Exchange (Modbus and other binary frames) or
// CSMBase::LineExchange (text protocols); see SMBase.h.
#ifndef QXSM_CORE_SMEXCHANGE_H
#define QXSM_CORE_SMEXCHANGE_H

#include <cstdint>

class ISerBase;
struct tagSMItem;

// How a module waits between writing a request and reading its reply.
//
// A wait the module chooses by default may end as soon as the whole reply is
// there (on a terminal channel, see CSMBase::Exchange); a wait the caller
// (DataGet's `wait`) or the device record (`nParam2`) sets is kept in full,
// since it may be a pace the device needs; a wait of 0 stays 0.
struct SMWait {
    enum Source : unsigned char {
        kDefault,  // always `defMs`, the module's own choice
        kArg,      // DataGet's wait when it is above `above`, else `defMs`
        kParam2,   // the record's nParam2 when it is above 0, else `defMs`
        kKept,     // always `defMs`, a prescribed pace kept in full
    };
    Source source;
    int above;
    unsigned defMs;

    static constexpr SMWait Default(unsigned ms) { return SMWait{kDefault, 0, ms}; }
    static constexpr SMWait ArgAbove(int above, unsigned ms) { return SMWait{kArg, above, ms}; }
    static constexpr SMWait Param2(unsigned ms) { return SMWait{kParam2, 0, ms}; }
    static constexpr SMWait Kept(unsigned ms) { return SMWait{kKept, 0, ms}; }
    static constexpr SMWait None() { return SMWait{kKept, 0, 0}; }
};

// A wait as it applies to one exchange.
struct SMWaitMs {
    unsigned ms;
    bool mayEndEarly;
};
SMWaitMs SMResolveWait(const SMWait& w, int waitArg, const tagSMItem* item);

// How the checksum of a reply is checked.
enum SMCrc : unsigned char {
    kCrcNone,       // not checked
    kCrcTail,       // Modbus CRC in the last two bytes read
    kCrcByteCount,  // Modbus CRC right after 3 + the reply's byte count
    kCrcIfPresent,  // as kCrcByteCount, where those two bytes arrived
    kTcpHeader,     // Modbus TCP: no CRC, the MBAP header is checked instead
};

// What a reply is.
enum SMShape : unsigned char {
    kShapeRead,        // unit, function, byte count, data (functions 1-4)
    kShapeReadOrBare,  // as kShapeRead; a 6-byte reply is unit, function, one register
    kShapeEcho,        // the answer to a write: unit and function echoed
    kShapeAny,         // only length and checksum are checked
};

// How the count a channel reports for a written request is judged, as each
// device's protocol says.
enum SMWritten : unsigned char {
    kWrittenWhole,    // every byte went out: the count equals the request's length
    kWrittenAny,      // something went out: a count above 0 (a short count still reads)
    kWrittenIgnored,  // not judged (a command without an answer)
};
// Whether `count`, reported for a request of `len` bytes, passes `rule`.
bool SMWrittenOk(SMWritten rule, int count, int len);

// One exchange: the request is in m_bufCmd (built by ModBusCmd, ModBusTcpCmd
// or a module's own builder) and goes out with the channel's Write; the
// reply must be of this shape.  Rows name their fields:
//   {.func = 3, .count = 2, .purge = true, .wait = SMWait::ArgAbove(4, 100),
//    .cap = 9, .minLen = 9, .crc = kCrcTail, .shape = kShapeRead}
struct SMAsk {
    unsigned char func = 0;    // the function asked for (echoed in the reply)
    unsigned short count = 0;  // registers (3, 4) or bits (1, 2) asked for
    bool purge = false;        // discard pending input before the request is written
    SMWritten written = kWrittenWhole;
    SMWait wait = SMWait::None();
    int cap = 0;  // the capacity Read is called with (at most SMReply::kCap)
    // The longest valid answer, where the shape does not tell it (an echo
    // longer than a function-6 write's); 0: as the shape says.
    int expect = 0;
    int minLen = 1;  // fewest bytes the device's protocol accepts
    SMCrc crc = kCrcTail;
    SMShape shape = kShapeRead;
    int need = 0;  // registers that must have arrived; 0: all `count`
    // The byte count must equal what the request asked for; with
    // `countCoversNeed` it need only cover the `need` registers (and every
    // byte it counts must have arrived): the rule the environment sensors
    // have always been read by, kept so that their answers stay accepted.
    bool countCoversNeed = false;
    // An echo whose byte 2 counts the bytes between it and the CRC (unit,
    // function, count, data, CRC): its framing ends it at the length the
    // count gives where the CRC checks there, else, as any echo of no known
    // length, at the line's gap.  The confirmation stays the echo's.
    bool echoCounted = false;
};

// Why an exchange failed (or that it did not).
enum SMReplyStatus : unsigned char {
    kReplyOk,
    kReplyNoChannel,      // no channel, or it is not open
    kReplyWriteFailed,    // the request did not go out whole
    kReplyNone,           // nothing arrived
    kReplyShort,          // fewer bytes than the protocol or the decoded data need
    kReplyBadCrc,         // the checksum does not match
    kReplyWrongUnit,      // another unit's answer
    kReplyException,      // a Modbus exception answer (code in `exception`)
    kReplyWrongFunction,  // an answer to another function
    kReplyByteCount,      // the byte count is not what the request asked for
    kReplyBadHeader,      // Modbus TCP: transaction, protocol or length do not match
    kReplyBadText,        // a text answer without its leading character or terminator
    kReplyBadFrame,       // a framed answer without its start, length or end byte
};
const char* SMReplyStatusName(SMReplyStatus s);

// What an exchange brought.
struct SMReply {
    // The largest read a polling device's protocol asks for (a Modbus RTU
    // frame is at most 256 bytes, but some meters' readers, the alarm units
    // and the modems read up to 1024 at once); a larger read (a camera's
    // picture) brings its own buffer to SMReadReply.
    enum { kCap = 1024 };
    unsigned char buf[kCap + 1];  // the bytes read, a zero byte after them
    int n;                        // bytes read
    SMReplyStatus status;
    unsigned char exception;    // the exception code of a kReplyException
    const unsigned char* data;  // the first data byte (after the byte count)
    int regs;                   // whole registers of data that arrived

    // Register i (0-based) of the data, most significant byte first.
    unsigned short Reg(int i) const;
    // 32-bit value of registers i and i+1, high word first.
    uint32_t Reg32(int i) const;
};

// Checks a reply of `n` bytes in r->buf against `ask` and the request
// `req` (its first bytes: unit, function; for TCP the MBAP header); sets
// r->status, r->data and r->regs.  The one place where a reply is confirmed.
void SMConfirm(const SMAsk& ask, const unsigned char* req, SMReply* r);
// The longest valid reply to `ask`: an early end of its wait waits no longer
// than for it.
int SMExpectedLength(const SMAsk& ask);
// Whether the last two of the `n` bytes at `f` are the Modbus CRC of the
// bytes before them.
bool SMCrcTailOk(const unsigned char* f, int n);

// Which channel call sends a text request: WriteText, as the text protocols
// do (a host may log, convert or frame texts otherwise than frames), or
// Write of its bytes.
enum SMSend : unsigned char { kSendText, kSendBytes };

// Where a text answer ends.
enum SMLineEnd : unsigned char {
    kEndLastByte,   // the last byte read is the terminator: the answer is all that was read
    kEndFirstTerm,  // the answer is cut after its first terminator; what follows is not its
};

// One text exchange (serial UPS protocols and the like): the query is sent
// as it stands (WriteText unless `send` says Write), the answer must start
// with `lead` (0: anything) and end with `term` (0: no terminator).  Rows
// name their fields:
//   {.query = "F\r", .wait = kReplyWait, .cap = 256, .expect = 22,
//    .lead = '#', .minLen = 2, .term = '\r'}
struct SMLineAsk {
    const char* query = nullptr;
    SMSend send = kSendText;
    SMWritten written = kWrittenWhole;
    bool purge = false;
    SMWait wait = SMWait::None();
    int cap = 0;     // the capacity Read is called with (at most SMReply::kCap)
    int expect = 0;  // longest valid answer (an early end waits no longer); 0: cap
    // What the answer must be (the defaults ask nothing).
    char lead = 0;
    const char* prefix = nullptr;  // the text it starts with ("SM"); null: any
    int minLen = 0;                // fewest characters, terminator included
    char termBefore = 0;           // the character right before `term` ('\r' of CR LF); 0: any
    char term = 0;
    SMLineEnd end = kEndLastByte;
    // The wait Read is called with, in ms (0: the channel's own; a modem
    // that is sending a message is given 10 s for its answer).
    int readWait = 0;
};
void SMConfirmLine(const SMLineAsk& ask, SMReply* r);

// A text exchange in its two steps (CSMBase::LineExchange is both in one),
// for a protocol that pauses between the query and the wait for its answer,
// or a command that has no answer.  The query: purged first when the ask
// says so; 1, or -1 when the channel is not ready or the count the channel
// reports fails the ask's `written` rule.  The answer: waited for as the ask says (`item` is the
// device whose nParam2 a kParam2 wait reads), read and confirmed; its length, or -1.
// `written`, when given, gets the count the channel reported (a modem's
// dialogue logs it).
int SMLineRequest(ISerBase* ser, const SMLineAsk& ask, SMReply* r, int* written = nullptr);
int SMLineAwait(ISerBase* ser, const SMLineAsk& ask, int waitArg, const tagSMItem* item,
                SMReply* r);

// A binary frame that states its own length: `lead` at byte 0, the number L
// of its data bytes at byte `lenAt` (and again right after it when
// `lenTwice`), the L data bytes from byte `dataAt`, then `tail` bytes of
// which the last is `end` (a checksum among them is the protocol's to check
// or not).  A confirmed reply has r->data at its first data byte and at
// least `need` data bytes, so that fixed offsets below dataAt + need are
// inside the frame; r->regs stays 0.
struct SMFrameAsk {
    bool purge = false;
    SMWritten written = kWrittenWhole;
    SMWait wait = SMWait::None();
    int cap = 0;     // the capacity Read is called with (at most SMReply::kCap)
    int expect = 0;  // longest valid answer (an early end waits no longer); 0: cap
    unsigned char lead = 0;
    int lenAt = 1;
    bool lenTwice = false;
    int dataAt = 0;
    int tail = 0;  // bytes after the data, the end byte included
    unsigned char end = 0;
    int need = 0;  // fewest data bytes the decoding reads
    // The bytes every answer begins with (`headLen` of them, the lead
    // first): an answer that echoes its command and a status ahead of its
    // length; null: only the lead is compared.
    const unsigned char* head = nullptr;
    int headLen = 0;
};
void SMConfirmFrame(const SMFrameAsk& ask, SMReply* r);
// Writes the `reqLen` bytes of `req`, waits, reads and confirms the frame;
// its length, or -1 (r->status tells why).
int SMFrameExchange(ISerBase* ser, const unsigned char* req, int reqLen, const SMFrameAsk& ask,
                    int waitArg, const tagSMItem* item, SMReply* r);
// The second half of SMFrameExchange, for a module that writes its request
// itself (to log the count the channel reported): waits as the ask says,
// reads and confirms the frame; its length, or -1.
int SMFrameAwait(ISerBase* ser, const SMFrameAsk& ask, int waitArg, const tagSMItem* item,
                 SMReply* r);

// How a reply tells its own end, for a wait that may end once the answer is
// complete.  `toCome(ask, buf, n)` judges the `n` bytes that have arrived:
// 0 when they form a complete answer, else how many more bytes to wait for
// before looking again (the fewest that can complete it, when the framing
// knows), or -1 when the framing cannot tell (the wait then goes on to the
// longest valid answer, as without a framing).  It reads no byte at or
// beyond `n`.  `ask` is the exchange's description, which outlives the read.
struct SMFraming {
    int (*toCome)(const void* ask, const unsigned char* buf, int n);
    const void* ask;
    // The answer's length is not known before it comes (a byte count that
    // need only cover what is decoded): a read without a wait is then taken
    // in the steps the framing tells, so that it ends with the answer
    // rather than at the line's gap.
    bool lengthVaries = false;
};
// A Modbus RTU reply: first looked at when the longest valid answer (the
// usual one) would be whole; an exception (function | 0x80) is 5 bytes; a
// read's length is 3 + its byte count + the CRC (a 6-byte reply without a byte
// count, where the ask allows one, ends where its CRC checks); a write's
// echo is the longest valid answer, an `echoCounted` one ends where its
// count says if its CRC checks there.  Modbus TCP and kShapeAny: none.
SMFraming SMFramingOf(const SMAsk& ask);
// A text answer: complete at its first terminator (none without one); until
// it has come, looked at again every few characters.
SMFraming SMFramingOf(const SMLineAsk& ask);
// A frame that states its length: complete at dataAt + L + tail bytes.
SMFraming SMFramingOf(const SMFrameAsk& ask);

// Reading a reply after its wait.  With a wait that may end early and a
// channel whose descriptor is a terminal in non-canonical mode, the bytes
// are read through the channel as they are queued (FIONREAD; never more
// than `cap`), and the wait ends once they form a complete answer by
// `framing` or `expect` (the longest valid answer) are in; between the
// looks it sleeps through the wait seam, in microseconds, the wire time of
// what the framing says is still to come.  When the wait runs out, what is
// there is read through the channel (which waits for a next byte for the
// line's inter-frame silence, so that an answer still coming is read
// whole).  Without a wait, on such a channel, `expect` bytes are read
// through the channel (whose read ends once they are in, not at the line's
// gap), then what else is queued; an answer whose framing says its length
// varies is read in the steps the framing tells, up to `expect`.  Anything
// else sleeps the wait and reads up to `cap` bytes.
// `readWait` is the wait argument of the channel's Read after a wait kept
// in full (0: the channel's own).
int SMReadReply(ISerBase* ser, unsigned char* buf, int cap, SMWaitMs wait, int expect,
                const SMFraming* framing = nullptr, int readWait = 0);
// The reply of an exchange, read as SMReadReply does into r->buf (at most
// `cap` bytes, capped at SMReply::kCap; `expect` 0 stands for the cap) and
// ended with a NUL; r->n is its length.
void SMReadInto(ISerBase* ser, int cap, SMWaitMs wait, int expect, SMReply* r,
                const SMFraming* framing = nullptr, int readWait = 0);
// Marks `r` refused with status `s` (no data, no registers); -1, the
// exchanges' result for it.
int SMRefuse(SMReply* r, SMReplyStatus s);

// Register maps: where a value sits in a read reply.  One row per value:
//   {.slot = 2, .reg = 2, .words = 2, .lowWordFirst = true}
struct SMRegField {
    int slot = 0;               // index into the caller's value array
    int reg = 0;                // register offset from the request's start
    unsigned char words = 1;    // 1 or 2
    bool lowWordFirst = false;  // 2 words: the low word comes first
    bool isSigned = false;      // two's complement (1 word)
};
// Decodes every row whose registers arrived into out[slot]; the number of
// rows decoded (rows beyond the reply are skipped).
int SMDecodeRegs(const SMRegField* map, int rows, const SMReply& r, int32_t* out);

#endif
