// The refusal rules of the module targets (FuzzKit.h): one per device
// protocol, each written from the device's description and the mends its
// module carries, not from the module's code.  A rule gets a call of
// DataGet or DoFunc that reported success and says why the protocol refuses
// one of its replies (lengths, CRC, lead and end bytes, frame bytes), or
// null.  It judges what a read of the protocol's capacity gets of what lay
// on the line (`Cut`), so that a module that reads more than a reply may
// hold, or past what arrived, is seen.
#include "fuzz/FuzzRules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "fuzz/FuzzParsers.h"

namespace qxfuzz {

namespace {

// The CRC in the last two bytes read.  The devices' descriptions take the
// CRC's length as 8 bits, which covers replies of up to 257 bytes: longer
// ones are not judged.
bool TailCrc(const Bytes& r) {
    if (r.size() < 2) return false;
    if (r.size() > 257) return true;
    const size_t m = r.size() - 2;
    return Crc16(r.data(), m) == (r[m] | r[m + 1] << 8);
}

// The CRC right after the unit, the function, the byte count and the bytes
// it counts.
bool CountCrc(const Bytes& r) {
    if (r.size() < 3) return false;
    const size_t m = 3u + r[2];
    return r.size() >= m + 2 && Crc16(r.data(), m) == (r[m] | r[m + 1] << 8);
}

// What a read of at most `cap` bytes gets of a line.
Bytes Cut(const Bytes& line, size_t cap) {
    return Bytes(line.begin(), line.begin() + static_cast<long>(std::min(cap, line.size())));
}

// A Modbus RTU request of eight bytes with its CRC: function, first
// register (or coil), count (or the value written).
struct ReadReq {
    int fn = 0, start = -1, count = 0;
};
ReadReq AsRequest(const Bytes& q) {
    ReadReq r;
    if (q.size() == 8 && TailCrc(q)) {
        r.fn = q[1];
        r.start = q[2] << 8 | q[3];
        r.count = q[4] << 8 | q[5];
    }
    return r;
}
// ... one that reads (functions 1 to 4).
ReadReq AsRead(const Bytes& q) {
    const ReadReq r = AsRequest(q);
    return r.fn >= 1 && r.fn <= 4 ? r : ReadReq();
}

// What lay on the line when the library read after request i: the refusal
// rules judge what a read of the protocol's capacity gets of it (`Cut`).
const Bytes& LineOf(const Call& c, size_t i) {
    static const Bytes kNone;
    return i < c.lines.size() ? c.lines[i] : kNone;
}

bool EndsWith(const Bytes& b, const char* s) {
    const size_t n = strlen(s);
    return b.size() >= n && memcmp(b.data() + b.size() - n, s, n) == 0;
}
bool Is(const Bytes& q, const char* text) {
    return q.size() == strlen(text) && memcmp(q.data(), text, q.size()) == 0;
}
bool Starts(const Bytes& q, const char* text) {
    const size_t n = strlen(text);
    return q.size() >= n && memcmp(q.data(), text, n) == 0;
}
bool Begins(const Bytes& r, const Bytes& head) {
    return r.size() >= head.size() && std::equal(head.begin(), head.end(), r.begin());
}
// Where `text` first stands in `r` (r.end(): nowhere).
Bytes::const_iterator Find(const Bytes& r, const char* text) {
    return std::search(r.begin(), r.end(), text, text + strlen(text));
}
bool Has(const Bytes& r, const char* text) {
    return Find(r, text) != r.end();
}

// A reply read with `cap`: at least `least` bytes, its CRC last.
const char* ReplyWithCrc(const Bytes& line, size_t cap, size_t least) {
    const Bytes r = Cut(line, cap);
    if (r.size() < least || r.empty()) return "a reply too short for what is read from it";
    if (!TailCrc(r)) return "a reply with a wrong CRC";
    return nullptr;
}

// Every reply, read with `cap`, at least `least` bytes with its CRC last.
const char* EveryReplyWithCrc(const Call& c, size_t cap, size_t least) {
    for (size_t i = 0; i < c.exchanges.size(); ++i)
        if (const char* why = ReplyWithCrc(LineOf(c, i), cap, least)) return why;
    return nullptr;
}

// One Modbus read of a poll: the request (function, first register, count),
// the capacity its reply is read with and the least length that holds every
// byte decoded from it (the highest offset decoded, then the CRC).
struct ReadStep {
    int fn, start, count;
    size_t cap, least;
};

// A poll of `n` reads, each a step of the device's: asked as the step
// says, its reply as long as the step's least with its CRC last.  A poll
// that succeeds made them all.
const char* StepsRefuse(const Call& c, const ReadStep* steps, size_t n) {
    if (c.exchanges.size() < n) return "a poll that left out one of its reads";
    for (size_t i = 0; i < n; ++i) {
        const ReadStep& s = steps[i];
        const ReadReq q = AsRequest(c.exchanges[i].request);
        if (q.fn != s.fn || q.start != s.start || q.count != s.count)
            return "a poll that asked for other registers than its device's";
        if (const char* why = ReplyWithCrc(LineOf(c, i), s.cap, s.least)) return why;
    }
    return nullptr;
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The int DoFunc's data points to (0 when it is null or shorter).
int32_t IntArg(const Call& c) {
    return c.arg.size() >= 4 ? static_cast<int32_t>(Le32(c.arg.data())) : 0;
}

}  // namespace

const char* EnvirRefuses(const Call& c) {
    return EveryReplyWithCrc(c, 9, 9);
}

const char* Sf6Refuses(const Call& c) {
    // No CRC; the first read of each layout and the status read have their
    // least lengths, the second gas read of layouts 1 and 2 is optional.
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const ReadReq q = AsRead(c.exchanges[i].request);
        const Bytes& line = LineOf(c, i);
        if (q.fn == 3 && q.start == 0x220 && Cut(line, 22).size() < 17)
            return "a gas reply under 17 bytes";
        if (q.fn == 3 && q.start == 0x2A0 && Cut(line, 12).size() < 7)
            return "a status reply under 7 bytes";
        if (((q.fn == 3 && q.start == 6) || (q.fn == 4 && q.start == 0)) &&
            Cut(line, 100).size() < 5)
            return "an SF6 reply under 5 bytes";
    }
    return nullptr;
}

const char* O3Refuses(const Call& c) {
    return EveryReplyWithCrc(c, 120, 6);
}

const char* LeakPvRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const ReadReq q = AsRead(c.exchanges[i].request);
        if (!q.fn) continue;
        const Bytes r = Cut(LineOf(c, i), static_cast<size_t>(q.count + 5) * 2);
        if (r.size() < static_cast<size_t>(q.count) * 2 + 5)
            return "a reply too short for its registers";
        if (!CountCrc(r)) return "a reply whose CRC (after its byte count) is wrong";
    }
    return nullptr;
}

const char* LeakRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes& q = c.exchanges[i].request;
        const ReadReq rq = AsRead(q);
        if (c.doFunc) {  // the register write's answer
            if (!TailCrc(Cut(LineOf(c, i), 20))) return "a write answer with a wrong CRC";
            continue;
        }
        if (!rq.fn) continue;  // the set-point write of protocol 1: its failure is ignored
        size_t cap = 10;
        if (c.option == 1) cap = 50;
        if (c.option == 2) cap = 20;
        if (c.option == 0 && rq.fn == 4 && rq.start == 1) cap = 20;
        const Bytes r = Cut(LineOf(c, i), cap);
        if (r.empty()) return "an empty reply";
        if (c.option == 0 ? !CountCrc(r) : !TailCrc(r)) return "a reply with a wrong CRC";
        if (r.size() < 3u + 2u * static_cast<unsigned>(rq.count) + 2u)
            return "a reply too short for its registers";
        if (c.option == 0 && 3u + r[2] + 2u > r.size()) return "a byte count beyond the reply";
    }
    return nullptr;
}

namespace {

// The meters' read capacity and check by option (the readers' table).
struct ElecCheck {
    size_t cap;
    char check;  // 'c' CRC, 'e' CRC and no exception, 'n' none
};
ElecCheck ElecOf(int option, const ReadReq& q) {
    switch (option) {
        case 0:
        case 35: return {q.start == 0 ? 60u : 40u, 'c'};
        case 1: return {100, 'c'};
        case 2: return {120, 'c'};
        case 3: return {100, 'n'};
        case 4: return {50, 'c'};
        case 5: return {60, 'c'};
        case 6: return {300, 'c'};
        case 7: return {120, 'c'};
        case 8: return {120, 'c'};
        case 9: return {512, 'c'};
        case 10: return {512, 'c'};
        case 11: return {512, 'n'};
        case 12: return {60, 'c'};
        case 13: return {512, 'n'};
        case 16:
        case 20:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
        case 29:
        case 31: return {256, 'e'};
        default: return {256, 'c'};
    }
}

}  // namespace

const char* ElecRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        if (c.doFunc) {
            const size_t cap = c.option == 1 ? 100 : 120;
            const Bytes r = Cut(LineOf(c, i), cap);
            if (r.empty()) return "no answer to the control command";
            if (!TailCrc(r)) return "a control answer with a wrong CRC";
            continue;
        }
        const ElecCheck k = ElecOf(c.option, AsRead(c.exchanges[i].request));
        const Bytes r = Cut(LineOf(c, i), k.cap);
        if (r.empty()) return "an empty reply";
        if (c.option == 6 && r.size() < 4) return "a reply under 4 bytes";
        if (c.option == 36 && r.size() <= 4) return "a reply of 4 bytes or fewer";
        if (k.check != 'n' && !TailCrc(r)) return "a reply with a wrong CRC";
        if (k.check == 'e' && r.size() > 1 && (r[1] & 0x80)) return "an exception reply";
    }
    return nullptr;
}

const char* OnOffRefuses(const Call& c) {
    return EveryReplyWithCrc(c, 20, 1);
}

namespace {

// A text answer: lead character and carriage return at the end.
bool TextAnswer(const Bytes& r, char lead) {
    return !r.empty() && r[0] == static_cast<uint8_t>(lead) && r.back() == '\r';
}

}  // namespace

const char* UpsRefuses(const Call& c) {
    // The status query's answer decides the poll; the follow-ups are optional.
    if (c.doFunc || c.exchanges.empty()) return nullptr;
    if (!TextAnswer(Cut(LineOf(c, 0), 256), '(')) return "a status answer without '(' or the CR";
    return nullptr;
}

namespace {

// The EAST UPS's numbers: separators blank, '/', '+' and CR; how many of
// `count` came and where the status digits start.
int EastNumbers(const Bytes& r, int count, size_t* pos) {
    int i = 0;
    bool open = false;
    *pos = 1;
    for (size_t j = 1; j < r.size(); ++j) {
        const uint8_t ch = r[j];
        if (ch == ' ' || ch == '/' || ch == '+' || ch == '\r') {
            if (open) {
                ++i;
                *pos = j + 1;
                open = false;
            }
        } else if (!open) {
            if (i == count) {
                *pos = j;
                break;
            }
            open = true;
        }
    }
    return i;
}

}  // namespace

const char* UpsEastRefuses(const Call& c) {
    if (c.doFunc || c.exchanges.empty()) return nullptr;
    const Bytes r = Cut(LineOf(c, 0), 50);
    if (!TextAnswer(r, '(')) return "a status answer without '(' or the CR";
    size_t pos = 0;
    if (EastNumbers(r, 7, &pos) < 7) return "a status answer with fewer than 7 numbers";
    if (pos + 8 > r.size()) return "status digits beyond the answer";
    return nullptr;
}

const char* UpsSmartRefuses(const Call& c) {
    if (c.doFunc) return nullptr;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes r = Cut(LineOf(c, i), 50);
        if (Is(c.exchanges[i].request, "Y")) {
            if (r.size() < 4 || r[0] != 'S' || r[1] != 'M' || !EndsWith(r, "\r\n"))
                return "a smart-mode answer other than SM...CR LF";
        } else if (r.size() < 2 || !EndsWith(r, "\r\n")) {
            return "an answer not ending in CR LF";
        }
    }
    return nullptr;
}

const char* UpsIIIRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes r = Cut(LineOf(c, i), 80);
        if (r.size() < 3 || r[0] != 0xEA || r[1] != r[2]) return "an answer without its head";
        const size_t len = r[1];
        if (len + 6 > r.size() || r[len + 5] != 0x16) return "an answer without its end byte";
    }
    return nullptr;
}

// The camera: each answer begins as its request says; the picture holds
// the length the request names, after its header.
const char* CameraRefuses(const Call& c) {
    if (c.doFunc) return nullptr;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes& q = c.exchanges[i].request;
        const Bytes& line = LineOf(c, i);
        if (Begins(q, {0x56, 0x00, 0x36, 0x01, 0x00}) &&
            !Begins(Cut(line, 20), {0x76, 0x00, 0x36, 0x00, 0x00}))
            return "a freeze answer without 76 00 36 00 00";
        if (Begins(q, {0x56, 0x00, 0x34, 0x01, 0x00}) &&
            !Begins(Cut(line, 20), {0x76, 0x00, 0x34, 0x00, 0x04}))
            return "a length answer without 76 00 34 00 04";
        if (Begins(q, {0x56, 0x00, 0x32}) && q.size() >= 14) {
            const size_t len = static_cast<size_t>(q[10]) << 24 | static_cast<size_t>(q[11]) << 16 |
                               static_cast<size_t>(q[12]) << 8 | q[13];
            if (!Begins(line, {0x76, 0x00, 0x32, 0x00, 0x00, 0xFF, 0xD8}))
                return "a picture answer without its header and FF D8";
            if (line.size() < len + 5) return "a picture shorter than its length";
        }
    }
    return nullptr;
}

// The card controller: every answer 34 bytes whose check word (bytes 31,
// 32, low first) is the sum of bytes 1 to 30; command 0x109D's answer has
// byte 5 clear.
const char* CardRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes r = Cut(LineOf(c, i), 34);
        if (r.size() != 34) return "an answer that is not 34 bytes";
        unsigned sum = 0;
        for (int k = 1; k <= 30; ++k) sum += r[k];
        if ((sum & 0xFFFFu) != (static_cast<unsigned>(r[31]) | static_cast<unsigned>(r[32]) << 8))
            return "an answer with a wrong check word";
        const Bytes& q = c.exchanges[i].request;
        if (c.doFunc && q.size() >= 5 && (q[3] | q[4] << 8) == 0x109D && r[5] != 0)
            return "a refused 0x109D command";
    }
    return nullptr;
}

// ------------------------------------------------------------ air conditioning

// The two-unit controller: the block of both units (function 4, 60
// registers, read with room for 100; its last field, contact output 2, is
// byte 54), then the status byte (function 9, register 64: byte 3).  A
// command is answered within the room of its request, CRC last; register
// 42 and those from 64 up are written, the others are acknowledged unsent.
const char* AircRefuses(const Call& c) {
    if (!c.doFunc) {
        static const ReadStep kPoll[] = {{4, 0, 60, 100, 57}, {9, 64, 1, 100, 6}};
        return StepsRefuse(c, kPoll, 2);
    }
    const int reg = c.func & 0xFFFF;
    if ((reg == 42 || reg >= 64) && c.exchanges.empty())
        return "a command reported written without the controller's answer";
    for (size_t i = 0; i < c.exchanges.size(); ++i)
        if (const char* why = ReplyWithCrc(LineOf(c, i), c.exchanges[i].request.size(), 3))
            return why;
    return nullptr;
}

// The KTC controller: humidity and temperature, holding registers 0-1,
// a reply of exactly 9 bytes.  It takes no commands: nothing is sent.
const char* AircKtcRefuses(const Call& c) {
    if (c.doFunc)
        return c.exchanges.empty() ? nullptr : "a command sent to a controller that takes none";
    static const ReadStep kPoll[] = {{3, 0, 2, 9, 9}};
    return StepsRefuse(c, kPoll, 1);
}

// ------------------------------------------------------------ transformers

// The temperature module: the coil word at bytes 3-4 (function 1, four
// coils), then the four temperatures up to byte 10 (function 4, four
// registers), each read with room for 50.  It has no commands.
const char* TransfRefuses(const Call& c) {
    if (c.doFunc) return "a command to a module that has none";
    static const ReadStep kPoll[] = {{1, 0, 4, 50, 7}, {4, 0, 4, 50, 13}};
    return StepsRefuse(c, kPoll, 2);
}

// The dry-type controller's layouts (nOption): each read with room for its
// registers and CRC (count * 2 + 5), at least up to the highest byte its
// layout decodes.
const char* BwdkRefuses(const Call& c) {
    if (c.doFunc) return "a command to a controller that has none";
    // The flags word at 3, the readings at 5-12.
    static const ReadStep kDefault[] = {{3, 0, 5, 15, 15}};
    // Coil flags at byte 3, the readings at 3-10.
    static const ReadStep k2[] = {{1, 0, 4, 13, 6}, {4, 0, 4, 13, 13}};
    static const ReadStep k5[] = {{1, 0, 8, 21, 6}, {4, 0, 4, 13, 13}};
    // Readings at 3-8 (3-10 for four), the flags word at 3.
    static const ReadStep k3[] = {{3, 0, 3, 11, 11}, {4, 0, 1, 7, 7}};
    static const ReadStep k4[] = {{3, 0, 4, 13, 13}, {4, 0, 1, 7, 7}};
    // The flags byte at 3, the readings at 5-12.
    static const ReadStep k6[] = {{3, 0, 6, 17, 15}};
    // Six channels at 3-14.
    static const ReadStep k7[] = {{3, 1133, 6, 17, 17}};
    switch (c.option) {
        case 2: return StepsRefuse(c, k2, 2);
        case 3: return StepsRefuse(c, k3, 2);
        case 4: return StepsRefuse(c, k4, 2);
        case 5: return StepsRefuse(c, k5, 2);
        case 6: return StepsRefuse(c, k6, 1);
        case 7: return StepsRefuse(c, k7, 1);
        default: return StepsRefuse(c, kDefault, 1);
    }
}

// ------------------------------------------------------------ digital I/O

namespace {

// The exchanges with one of the unit's devices ("read ..." or "ioctl ...").
std::vector<const Exchange*> DeviceExchanges(const Call& c, const char* kind) {
    std::vector<const Exchange*> out;
    for (const Exchange& e : c.exchanges)
        if (Starts(e.request, kind)) out.push_back(&e);
    return out;
}

}  // namespace

// The on-board inputs: two status bytes the channel delivers (nOption 0,
// both must come), or the GPIO driver's two 4-byte records (nOption 1), the
// first word asked with command 18, the second with 17, each read whole.
// Any other option has no source.  No commands.
const char* DioRefuses(const Call& c) {
    if (c.doFunc) return "a command to inputs that take none";
    if (c.option == 0)
        return Cut(LineOf(c, 0), 2).size() < 2 ? "fewer than the two status bytes" : nullptr;
    if (c.option != 1) return "a poll of an option without a source";
    const std::vector<const Exchange*> reads = DeviceExchanges(c, "read ");
    if (reads.size() < 2) return "a GPIO poll without both input words";
    for (size_t k = 0; k < 2; ++k) {
        const Exchange& e = *reads[k];
        if (e.request.size() != 5 + 4) return "a GPIO read of another size than its record";
        if ((e.request[5] | e.request[6] << 8) != (k == 0 ? 18 : 17))
            return "a GPIO word asked with another command";
        if (e.reply.size() < 4) return "a GPIO record read short";
    }
    return nullptr;
}

// The FD220: the coil status byte (function 1, one coil, room for 20) is
// byte 3.  Its one command, 5, writes the coil value at data (16 bits, low
// byte first) to coil 500 (nOption 0) or 0 (nOption 1); the unit's echo,
// read with room for 10, is the request again.
const char* Fd220Refuses(const Call& c) {
    if (!c.doFunc) {
        static const ReadStep kPoll[] = {{1, 0, 1, 20, 6}};
        return StepsRefuse(c, kPoll, 1);
    }
    if (c.func != 5) return "a command the switch does not have";
    if (c.option != 0 && c.option != 1) return "a command for an option without a coil";
    if (c.exchanges.empty()) return "a coil written without its echo";
    const Bytes& q = c.exchanges[0].request;
    const ReadReq w = AsRequest(q);
    if (w.fn != 5 || w.start != (c.option == 1 ? 0 : 500)) return "a write of another coil";
    const int value = c.arg.size() >= 2 ? c.arg[0] | c.arg[1] << 8 : 0;
    if (w.count != value) return "a coil written with another value than the caller's";
    if (!Begins(Cut(LineOf(c, 0), 10), q)) return "a coil written without its echo";
    return nullptr;
}

// The PD220-6: one byte per point, points 1-12 at bytes 3-14 (function 4,
// twelve registers, room for 20).  Command 0x08RRRR with R 64 or 65 writes
// output RRRR - 63: address, 8, the register, count 1, the value at data
// high byte first, its CRC; the answer has its CRC last.  Any other code is
// no output and sends nothing.
const char* Pd2206Refuses(const Call& c) {
    if (!c.doFunc) {
        static const ReadStep kPoll[] = {{4, 0, 12, 20, 17}};
        return StepsRefuse(c, kPoll, 1);
    }
    const int kind = (c.func >> 16) & 0xFF, reg = c.func & 0xFFFF;
    if (kind != 8 || (reg != 64 && reg != 65))
        return c.exchanges.empty() ? nullptr : "a frame sent for a code that is no output";
    if (c.exchanges.empty()) return "an output switched without the unit's answer";
    const Bytes& q = c.exchanges[0].request;
    const int32_t v = IntArg(c);
    if (q.size() != 10 || q[1] != 8 || (q[2] << 8 | q[3]) != reg || q[4] != 0 || q[5] != 1 ||
        q[6] != ((v >> 8) & 0xFF) || q[7] != (v & 0xFF) || !TailCrc(q))
        return "an output frame other than its command";
    return ReplyWithCrc(LineOf(c, 0), 20, 2);
}

// The alarm relays: the driver's status byte read from the channel (room
// for one).  Commands 11 and 10 switch relay nParam on and off with an
// ioctl of request 1 or 0 and the driver's relay number (1 for relay 1,
// nParam + 15 above, 0 below 1); a driver that failed switched nothing.
const char* AlmDoRefuses(const Call& c) {
    if (!c.doFunc) return Cut(LineOf(c, 0), 1).empty() ? "no status byte from the driver" : nullptr;
    if (c.func != 10 && c.func != 11) return "a relay command the outputs do not have";
    const std::vector<const Exchange*> calls = DeviceExchanges(c, "ioctl ");
    if (calls.empty()) return "a relay reported switched without the driver";
    const Exchange& e = *calls.back();
    if (e.request.size() != 6 + 8) return "a relay switched with a malformed ioctl";
    const long relay = c.param == 1 ? 1 : c.param > 1 ? static_cast<long>(c.param) + 15 : 0;
    if (Le32(e.request.data() + 6) != (c.func == 11 ? 1u : 0u) ||
        Le32(e.request.data() + 10) != static_cast<uint32_t>(relay))
        return "a relay switched with another request or relay number";
    if (e.reply.size() < 4) return "a relay the driver did not answer for";
    if (static_cast<int32_t>(Le32(e.reply.data())) < 0) return "a relay the driver refused";
    return nullptr;
}

// ------------------------------------------------------------ alarm notification

namespace {

// The alarm unit's reply to request packet `q` as its two reads get it from
// the line: the head (AA and the data length, high byte first), then the
// command echoed, the data, the check byte (the exclusive-or of the command
// and the data) and the end mark 55.  The status command reads at most four
// data bytes; a reply beyond the 32-byte reply buffer is refused.  Why it
// is refused, or null with its data in `data`.
const char* UnitPacket(const Bytes& q, const Bytes& line, Bytes* data) {
    if (q.size() < 6 || q[0] != 0xAA) return "a request that is no packet";
    const uint8_t cmd = q[3];
    if (line.size() < 3) return "a reply without its head";
    size_t len = static_cast<size_t>(line[1]) << 8 | line[2];
    if (cmd == 0x02 && len > 4) len = 4;
    if (len + 3 > 32) return "a reply longer than the unit's reply buffer";
    if (line.size() < 6 + len) return "a reply shorter than its head announces";
    const uint8_t* b = line.data() + 3;
    if (b[0] != cmd) return "a reply that echoes another command";
    if (b[len + 2] != 0x55) return "a reply without its end mark";
    uint8_t x = 0;
    for (size_t k = 0; k <= len; ++k) x ^= b[k];
    if (b[len + 1] != x) return "a reply with a wrong check byte";
    data->assign(b + 1, b + 1 + len);
    return nullptr;
}

// The commands a code of the alarm unit sends when it succeeds (the null
// data of 30 and 50 asks the status), or false for a code that gives no
// result above 0.
bool UnitCommands(const Call& c, Bytes* cmds) {
    switch (c.func) {
        case 31:
        case 51:
        case 32:
        case 52:
        case 33: *cmds = {}; return true;
        case 30: *cmds = {static_cast<uint8_t>(c.nullArg ? 0x02 : 0x10)}; return true;
        case 50: *cmds = {static_cast<uint8_t>(c.nullArg ? 0x02 : 0x20)}; return true;
        case 34:
        case 35: *cmds = {0x11}; return true;
        case 53: *cmds = {0x04, 0x21}; return true;
        default: return false;  // 10, 11, 20, 36 give 0 whatever the unit says
    }
}

}  // namespace

// The alarm unit: every reply a packet of its protocol; a message the
// unit's result byte (the first data byte) does not accept (0) is not sent;
// the GSM part is ready when status byte 1 is at most 14; the line's status
// (byte 2) is 1 idle, 2 busy.  The poll asks nothing.
const char* AlarmUnitRefuses(const Call& c) {
    if (!c.doFunc) return nullptr;
    Bytes want;
    if (!UnitCommands(c, &want)) return "a result from a code that gives none";
    Bytes cmds;
    std::vector<Bytes> data;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        Bytes d;
        if (const char* why = UnitPacket(c.exchanges[i].request, LineOf(c, i), &d)) return why;
        cmds.push_back(c.exchanges[i].request[3]);
        data.push_back(d);
    }
    if (cmds != want) return "a result without the unit's answers to its commands";
    if ((c.func == 34 || c.func == 35) && (data[0].empty() || data[0][0] != 0))
        return "a message the unit's result byte refuses";
    if (c.func == 30 && c.nullArg) {
        if (data[0].size() < 2) return "a status without its byte 1";
        if (data[0][1] > 14) return "a GSM part that is not ready";
    }
    if (c.func == 50 && c.nullArg) {
        if (data[0].size() < 3) return "a status without its byte 2";
        const int line = data[0][2] == 0 ? 1 : data[0][2] == 1 ? 2 : 0;
        if (c.result != line) return "a line status other than the unit's";
    }
    return nullptr;
}

namespace {

// The signal of a modem's "+CSQ: 15,99" answer: the answer cut at its
// first comma, the number after its first colon (blanks allowed around
// it).  An answer without them, "not known" (99) or at most `weakest` is
// refused.
const char* SignalRefused(const Bytes& r, int weakest) {
    const Bytes::const_iterator comma = std::find(r.begin(), r.end(), ',');
    Bytes::const_iterator at = std::find(r.begin(), comma, ':');
    if (comma == r.end() || at == comma) return "a signal answer without its colon and comma";
    auto blanks = [comma](Bytes::const_iterator p) {
        while (p != comma && (*p == ' ' || *p == '\t')) ++p;
        return p;
    };
    at = blanks(at + 1);
    int v = 0;
    bool digits = false;
    for (; at != comma && isdigit(*at); ++at) {
        if (v < 1000) v = v * 10 + (*at - '0');
        digits = true;
    }
    if (!digits || blanks(at) != comma) return "a signal answer without its number";
    if (v == 99) return "a signal that is not known (99)";
    if (v <= weakest) return "a signal too weak";
    return nullptr;
}

// The GSM modem's service centre: an answer with OK and "+CSCA" whose
// quoted number has its 13 characters (a '+' before them is no digit).
const char* SmscRefused(const Bytes& r) {
    if (!Has(r, "OK")) return "a service-centre answer without OK";
    const Bytes::const_iterator tag = Find(r, "+CSCA");
    if (tag == r.end()) return "a service-centre answer without +CSCA";
    const Bytes::const_iterator open = std::find(tag, r.end(), '"');
    const Bytes::const_iterator close =
        open == r.end() ? r.end() : std::find(open + 1, r.end(), '"');
    if (close == r.end()) return "a service centre without its quoted number";
    const long plus = open + 1 != close && open[1] == '+' ? 1 : 0;
    if (close - open - 1 - plus < 13) return "a service centre shorter than 13 characters";
    return nullptr;
}

bool IsTestStep(const Bytes& q) {
    return Is(q, "AT\r") || Is(q, "AT+CSQ\r") || Is(q, "AT+CPIN?\r") || Is(q, "AT+COPS?\r");
}

// After a step of the modem test that failed at request i: does the test
// try again (the next request, past the restart of a modem without its SIM
// card, is AT)?
bool TestTriesAgain(const Call& c, size_t i) {
    size_t j = i + 1;
    while (j < c.exchanges.size() && Is(c.exchanges[j].request, "AT+CFUN=1,1\r")) ++j;
    return j < c.exchanges.size() && Is(c.exchanges[j].request, "AT\r");
}

// Why the GSM modem's answer to request q (read with room for 128 bytes,
// 16 for the test's AT) refuses the step; `inTest` tells the test's signal
// and operator checks from the initialisation's.
const char* GsmStepRefused(const Bytes& q, const Bytes& line, bool inTest) {
    const Bytes r = Cut(line, Is(q, "AT\r") ? 16 : 128);
    if (Is(q, "AT\r") || Is(q, "ATZ\r") || Is(q, "ATE0\r") || Is(q, "AT+CSCS=?\r\n"))
        return Has(r, "OK") ? nullptr : "an answer without OK";
    if (Is(q, "AT+CSQ\r")) return SignalRefused(r, inTest ? 9 : 5);
    if (Is(q, "AT+CPIN?\r")) return Has(r, "READY") ? nullptr : "a SIM card that is not ready";
    if (Is(q, "AT+COPS?\r")) {
        if (inTest) return Has(r, ",\"") ? nullptr : "an operator answer without a name";
        return r.empty() ? "no operator answer" : nullptr;
    }
    if (Is(q, "AT+ESIMS?\r")) return Has(r, "ESIMS: 1") ? nullptr : "a SIM state other than 1";
    if (Is(q, "AT+CMGF=0\r") || Is(q, "AT+CMEE=2\r")) return r.empty() ? "no answer" : nullptr;
    if (Is(q, "AT+CSCA?\r\n") || Is(q, "AT+CSCS=\"GSM\";+CSCA?\r\n")) return SmscRefused(r);
    if (Starts(q, "AT+CMGS="))
        return r.size() >= 4 && Starts(r, "\r\n> ") ? nullptr : "a message without the prompt";
    if (EndsWith(q, "\x1A") || EndsWith(q, "\x1A\r\n"))
        return Has(r, "OK") ? nullptr : "a message the modem did not confirm";
    // The error queries of a message that failed (AT+CMEE? and AT+CMEE=?).
    return "a request of a failed message";
}

}  // namespace

// The GSM modem: every step of the test, the initialisation, the service
// centre and the message must find what lets it go on; only the modem
// test tries again (up to five times), so a failed step of it must be
// followed by a new try.  The last try of a test of variants 0 and 1 asks
// the signal, the SIM card and the operator.  The poll asks nothing.
const char* GsmRefuses(const Call& c) {
    if (!c.doFunc) return nullptr;
    bool inTest = false;
    size_t lastTry = c.exchanges.size();
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes& q = c.exchanges[i].request;
        if (Is(q, "AT+CFUN=1,1\r")) continue;  // the restart: the try has failed
        if (Is(q, "AT\r")) {
            inTest = true;
            lastTry = i;
        } else if (!IsTestStep(q)) {
            inTest = false;
        }
        const char* why = GsmStepRefused(q, LineOf(c, i), inTest);
        if (why && !(inTest && TestTriesAgain(c, i))) return why;
    }
    if (lastTry < c.exchanges.size() && (c.option == 0 || c.option == 1)) {
        static const char* const kSteps[] = {"AT+CSQ\r", "AT+CPIN?\r", "AT+COPS?\r"};
        for (size_t k = 0; k < 3; ++k)
            if (lastTry + 1 + k >= c.exchanges.size() ||
                !Is(c.exchanges[lastTry + 1 + k].request, kSteps[k]))
                return "a modem test that left out a step";
    }
    return nullptr;
}

// The CDMA modem: each command of the initialisation (AT, ATZ, ATE0, the
// signal) and PDU mode answered with OK, the signal above 5; a message is
// sent when the modem answers it at all, but not with ERROR.  No retries.
const char* CdmaRefuses(const Call& c) {
    if (!c.doFunc) return nullptr;
    bool signal = false, sent = false;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes& q = c.exchanges[i].request;
        const Bytes r = Cut(LineOf(c, i), Starts(q, "AT+CMG") ? 256 : 128);
        if (Starts(q, "AT+CMGS=,")) {
            if (r.empty()) return "a message the modem did not answer";
            if (Has(r, "ERROR")) return "a message the modem refused";
            sent = true;
            continue;
        }
        if (!Has(r, "OK")) return "an answer without OK";
        if (Is(q, "AT+CSQ?\r\n")) {
            if (const char* why = SignalRefused(r, 5)) return why;
            signal = true;
        }
    }
    switch (c.func) {
        case 1: return signal ? nullptr : "an initialisation without the signal";
        case 30: return c.nullArg || signal ? nullptr : "an initialisation without the signal";
        case 3:
        case 34:
        case 35: return sent ? nullptr : "a message reported sent without the modem's answer";
        default: return nullptr;
    }
}

namespace {

// The SMT-120's answer: values each ended by CR CR LF (empty ones dropped,
// what follows the last is no value); it succeeds when there is one and
// the last is OK.
bool SmtOk(const Bytes& r) {
    static const char kEnd[] = "\r\r\n";
    Bytes last;
    bool any = false;
    Bytes::const_iterator from = r.begin();
    for (;;) {
        const Bytes::const_iterator at = std::search(from, r.end(), kEnd, kEnd + 3);
        if (at == r.end()) break;
        if (at != from) {
            last.assign(from, at);
            any = true;
        }
        from = at + 3;
    }
    return any && Is(last, "OK");
}

}  // namespace

// The SMT-120: an action (buzzer, speech, message, call, reset) succeeds
// on the unit's OK to its command line, read with room for 100 bytes; the
// echo(0) before the first one and the poll's queries may fail.
const char* Smt120Refuses(const Call& c) {
    if (!c.doFunc) return nullptr;
    static const char* const kActions[] = {"set_buzzer(", "tts_play(",  "send_sms(",
                                           "rf_call(",    "line_call(", "device_reset("};
    bool acted = false;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes& q = c.exchanges[i].request;
        if (std::none_of(std::begin(kActions), std::end(kActions),
                         [&q](const char* a) { return Starts(q, a); }))
            continue;
        acted = true;
        if (!SmtOk(Cut(LineOf(c, i), 100))) return "an action the unit did not answer with OK";
    }
    switch (c.func) {
        case 10:
        case 11:
        case 20:
        case 34:
        case 35:
        case 53:
        case 59: return acted ? nullptr : "an action reported done without the unit's OK";
        default: return nullptr;
    }
}

// The DWIN display reads nothing: a call that succeeds wrote its one frame,
// the header A5 5A (5A A5 for nOption 1), a length byte of what follows:
// 1 a variable (05 82, the address, the value len), 2 the clock (0A 80 1F
// 5A and the seven bytes at data; a record of 1 to 6 bytes is refused), 3 a
// page (04 80 03, the page len).
const char* DwinRefuses(const Call& c) {
    if (!c.doFunc) return nullptr;
    if (c.func < 1 || c.func > 3) return "a code the display does not have";
    if (c.func == 2 && (c.nullArg || (c.len > 0 && c.len < 7)))
        return "a clock without its seven bytes";
    if (c.exchanges.size() != 1) return "not one frame written";
    const Bytes& f = c.exchanges[0].request;
    const uint8_t h1 = c.option == 1 ? 0x5A : 0xA5, h2 = c.option == 1 ? 0xA5 : 0x5A;
    const uint8_t hi = static_cast<uint8_t>((c.len >> 8) & 0xFF),
                  lo = static_cast<uint8_t>(c.len & 0xFF);
    bool ok = false;
    if (c.func == 1) {
        ok = f.size() == 8 && Begins(f, {h1, h2, 0x05, 0x82}) && f[6] == hi && f[7] == lo;
    } else if (c.func == 3) {
        ok = f == Bytes{h1, h2, 0x04, 0x80, 0x03, hi, lo};
    } else {
        Bytes clock = c.arg;
        clock.resize(7, 0);
        Bytes want{h1, h2, 0x0A, 0x80, 0x1F, 0x5A};
        want.insert(want.end(), clock.begin(), clock.begin() + 7);
        ok = f == want;
    }
    return ok ? nullptr : "a frame other than the display's";
}

}  // namespace qxfuzz
