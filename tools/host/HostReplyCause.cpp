#include "host/HostReplyCause.h"

#include <fmt/format.h>

#include <cstring>

#include "textkit/TextKit.h"

namespace qxhost {

namespace {

// The Modbus CRC, the host's own: the host reaches the library only by
// dlopen and shares none of its code.
unsigned Crc16(const unsigned char* d, size_t n) {
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= d[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

bool CrcOk(const Bytes& f) {
    if (f.size() < 4 || f.size() > 256) return false;
    const unsigned want = f[f.size() - 2] | (f[f.size() - 1] << 8);
    return Crc16(f.data(), f.size() - 2) == want;
}

}  // namespace

namespace {

// A Modbus TCP request: transaction, protocol 0, the length of what follows.
bool IsMbap(const Bytes& f) {
    return f.size() >= 8 && f[2] == 0 && f[3] == 0 &&
           static_cast<size_t>((f[4] << 8) | f[5]) + 6 == f.size();
}

std::string DescribeMbapReply(const Bytes& req, const Bytes& reply) {
    if (reply.empty()) return "no answer";
    if (reply.size() < 9) return fmt::format("too short ({} bytes)", reply.size());
    if (reply[0] != req[0] || reply[1] != req[1])
        return fmt::format("another transaction's answer (id {})", (reply[0] << 8) | reply[1]);
    const size_t len = (reply[4] << 8) | reply[5];
    if (reply[2] != 0 || reply[3] != 0 || len < 3) return "bad Modbus TCP header";
    if (len + 6 > reply.size()) return fmt::format("too short ({} bytes)", reply.size());
    if (reply[6] != req[6]) return fmt::format("another unit's answer (unit {})", reply[6]);
    if (reply[7] == (req[7] | 0x80)) return fmt::format("exception {:02X}", reply[8]);
    if (reply[7] != req[7]) return fmt::format("answer to function {}", reply[7]);
    if (req[7] >= 3 && req[7] <= 4 && req.size() >= 12) {
        const unsigned count = (req[10] << 8) | req[11];
        if (reply[8] != 2 * count)
            return fmt::format("wrong byte count ({} for {} registers)", reply[8], count);
    }
    return std::string();
}

}  // namespace

std::string DescribeModbusReply(const Bytes& req, const Bytes& reply) {
    if (IsMbap(req) && !CrcOk(req)) return DescribeMbapReply(req, reply);
    if (!CrcOk(req)) return std::string();  // not a Modbus request
    if (reply.empty()) return "no answer";
    const unsigned char fn = req[1];
    if (reply.size() >= 5 && reply[1] == (fn | 0x80) &&
        CrcOk(Bytes(reply.begin(), reply.begin() + 5)))
        return fmt::format("exception {:02X}", reply[2]);
    if (reply.size() < 5) return fmt::format("too short ({} bytes)", reply.size());
    if (!CrcOk(reply)) {
        // A read answer cut short has a sound byte count but too few bytes.
        if (fn >= 1 && fn <= 4 && reply[0] == req[0] && reply[1] == fn &&
            reply.size() < static_cast<size_t>(reply[2]) + 5)
            return fmt::format("too short ({} bytes)", reply.size());
        return "bad checksum";
    }
    if (reply[0] != req[0]) return fmt::format("another unit's answer (unit {})", reply[0]);
    if (reply[1] != fn) return fmt::format("answer to function {}", reply[1]);
    if (fn >= 3 && fn <= 4 && req.size() >= 6) {
        const unsigned count = (req[4] << 8) | req[5];
        if (reply[2] != 2 * count)
            return fmt::format("wrong byte count ({} for {} registers)", reply[2], count);
    }
    return std::string();
}

// ---------------------------------------------------------------- text protocols

namespace {

// What the answer to each query of the UPSs' text protocols starts and ends
// with, as their manuals give them: the Q1 family's status queries "(" ...
// CR, its ratings and identification "#" ... CR, the EAST UPS's battery and
// input queries "!" ... CR; the APC Smart UPS answers a one-letter question
// with its value and CR LF, the mode question Y with "SM".
struct LineDialogue {
    const char* query;
    const char* starts;  // "" for any
    const char* ends;
};
const LineDialogue kDialogues[] = {
    {"Q1\r\n", "(", "\r"}, {"Q1\r", "(", "\r"}, {"Q6\r\n", "(", "\r"}, {"QGS\r", "(", "\r"},
    {"QS\r\n", "(", "\r"}, {"Q2\r", "(", "\r"}, {"F\r", "#", "\r"},    {"I\r", "#", "\r"},
    {"G1\r", "!", "\r"},   {"G3\r", "!", "\r"}, {"Y", "SM", "\r\n"},
};
const LineDialogue kLetter = {"", "", "\r\n"};

const LineDialogue* DialogueOf(const Bytes& req) {
    const std::string q(req.begin(), req.end());
    for (const LineDialogue& d : kDialogues)
        if (q == d.query) return &d;
    if (req.size() == 1 && req[0] > 0x20 && req[0] < 0x7F) return &kLetter;
    return nullptr;
}

bool IsTextByte(unsigned char c) {
    return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t';
}

std::string Shown(const std::string& s) {
    std::string out = qxtext::Escape(s.size() > 24 ? s.substr(0, 24) : s);
    return "'" + out + (s.size() > 24 ? "...'" : "'");
}

// "1 byte", "44 bytes".
std::string Count(size_t n) {
    return n == 1 ? std::string("1 byte") : fmt::format("{} bytes", n);
}

std::string EndName(const char* ends) {
    return strcmp(ends, "\r\n") == 0 ? "CR LF" : strcmp(ends, "\r") == 0 ? "CR" : "LF";
}

}  // namespace

std::string DescribeLineReply(const Bytes& req, const Bytes& reply) {
    const LineDialogue* d = DialogueOf(req);
    if (!d) return std::string();
    if (reply.empty()) return "no answer";
    // A wrong speed or parity makes bytes that are no text at all; the UPSs
    // answer in plain ASCII.
    bool text = true;
    for (unsigned char c : reply) text = text && IsTextByte(c);
    const char* notText = text ? "" : ", not text (wrong baud rate or parity?)";
    // The answer is all that was read: it starts as the protocol's does and
    // its last bytes are the terminator.
    const std::string r(reply.begin(), reply.end());
    const size_t endLen = strlen(d->ends);
    const char last = d->ends[endLen - 1];
    if (r.find(last) == std::string::npos)
        return fmt::format("{} without the terminator {}{}", Count(reply.size()), EndName(d->ends),
                           notText);
    if (!text) return fmt::format("{}{}: {}", Count(reply.size()), notText, BytesText(reply, 16));
    if (strncmp(r.c_str(), d->starts, strlen(d->starts)) != 0)
        return fmt::format("an answer that does not start with '{}': {}", d->starts, Shown(r));
    if (r.back() != last) {
        return fmt::format("{} after the answer's {}: {}", Count(r.size() - r.rfind(last) - 1),
                           EndName(d->ends), Shown(r));
    }
    if (r.size() < endLen || r.compare(r.size() - endLen, endLen, d->ends) != 0)
        return "an answer that does not end with " + EndName(d->ends) + ": " + Shown(r);
    return std::string();
}

// ---------------------------------------------------------------- frames

namespace {

// The UPS-III's frames: EA L L EA, unit, command, payload, sum, 16, with L
// data bytes from byte 4; the status answer (to 0x81) must reach its mains
// flag (47 data bytes), the battery answer (to 0x86) its capacity (19).
const unsigned char kFrameLead = 0xEA, kFrameEnd = 0x16;
const int kFrameDataAt = 4, kFrameTail = 2;

int DataNeeded(unsigned char command) {
    return command == 0x81 ? 47 : command == 0x86 ? 19 : 0;
}

bool IsFrameRequest(const Bytes& req) {
    return req.size() == 8 && req[0] == kFrameLead && req[1] == req[2] && req[3] == kFrameLead &&
           req[7] == kFrameEnd;
}

}  // namespace

std::string DescribeFrameReply(const Bytes& req, const Bytes& reply) {
    if (!IsFrameRequest(req)) return std::string();
    if (reply.empty()) return "no answer";
    if (reply[0] != kFrameLead)
        return fmt::format("an answer that does not start with EA ({})", BytesText(reply, 8));
    if (reply.size() < 3) return "too short (" + Count(reply.size()) + ")";
    if (reply[1] != reply[2])
        return fmt::format("a frame with a bad length byte ({:02X} then {:02X})", reply[1],
                           reply[2]);
    const size_t total = kFrameDataAt + reply[1] + kFrameTail;
    if (total > reply.size())
        return fmt::format("a frame cut short ({} of {} bytes)", reply.size(), total);
    if (reply[total - 1] != kFrameEnd)
        return fmt::format("a frame with a bad end byte ({:02X}, not 16)", reply[total - 1]);
    const int need = DataNeeded(req[5]);
    if (reply[1] < need)
        return fmt::format("a frame too short for its data ({} data bytes, {} needed)", reply[1],
                           need);
    return std::string();
}

// ---------------------------------------------------------------- the cause

std::string DescribeFailure(const ExchangeLog& log) {
    const ExchangeLog::Turn* t = log.Last();
    // A module that reads its device without asking (status bytes a line
    // delivers by itself) sent nothing: what came is the cause.
    if (!t && !log.Unasked().empty())
        return "nothing sent; " + Count(log.Unasked().size()) +
               " came: " + BytesText(log.Unasked(), 16);
    if (!t) return "nothing sent";
    if (t->sent.empty()) return "the request could not be written";
    for (auto describe : {&DescribeModbusReply, &DescribeLineReply, &DescribeFrameReply}) {
        const std::string cause = describe(t->sent, t->answer);
        if (!cause.empty()) return cause;
    }
    if (t->answer.empty()) return "no answer";
    return "an answer the module refused: " + BytesText(t->answer, 24);
}

}  // namespace qxhost
