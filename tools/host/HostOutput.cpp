/*
 * Writes the host's text to a stream, quotes strings for JSON and puts a failed Modbus exchange
 * into words. Printer keeps the first write error, and its query methods read only that number.
 * DescribeModbusReply tells from the request whether serial (RTU) or TCP framing is in use, then
 * tests the reply step by step and returns the first mismatch it meets.
 */
#include "host/HostOutput.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace qxhost {

void Printer::Put(const std::string& text) {
    // After the first failure later text is dropped, so the stored cause is not overwritten.
    if (m_errno || !m_f) return;
    errno = 0;
    if ((!text.empty() && fwrite(text.data(), 1, text.size(), m_f) != text.size()) ||
        fflush(m_f) != 0)
        m_errno = errno ? errno : EIO;
}

bool Printer::ReaderGone() const {
    // EPIPE gets this far only when SIGPIPE does not end the process first.
    return m_errno == EPIPE;
}

std::string Printer::Error() const {
    return m_errno ? std::string(strerror(m_errno)) : std::string();
}

std::string JsonText(const std::string& utf8) {
    std::string out = "\"";
    // Taken as unsigned, so UTF-8 bytes from 0x80 up do not look like control characters and pass
    // through unchanged.
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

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

bool CrcOk(const std::vector<unsigned char>& f) {
    if (f.size() < 4 || f.size() > 256) return false;
    // The checksum travels low byte first, unlike the register counts further down.
    const unsigned want = f[f.size() - 2] | (f[f.size() - 1] << 8);
    return Crc16(f.data(), f.size() - 2) == want;
}

}  // namespace

namespace {

// A Modbus TCP request: transaction, protocol 0, the length of what follows.
bool IsMbap(const std::vector<unsigned char>& f) {
    // The length field counts from byte 6 on: a 12-byte request carries 6.
    return f.size() >= 8 && f[2] == 0 && f[3] == 0 &&
           static_cast<size_t>((f[4] << 8) | f[5]) + 6 == f.size();
}

std::string DescribeMbapReply(const std::vector<unsigned char>& req,
                              const std::vector<unsigned char>& reply) {
    if (reply.empty()) return "no answer";
    if (reply.size() < 9) return fmt::format("too short ({} bytes)", reply.size());
    if (reply[0] != req[0] || reply[1] != req[1])
        return fmt::format("another transaction's answer (id {})", (reply[0] << 8) | reply[1]);
    const size_t len = (reply[4] << 8) | reply[5];
    // At least three bytes must follow the length field: unit, function and one more, which is
    // read below as exception code or byte count.
    if (reply[2] != 0 || reply[3] != 0 || len < 3) return "bad Modbus TCP header";
    if (len + 6 > reply.size()) return fmt::format("too short ({} bytes)", reply.size());
    if (reply[6] != req[6]) return fmt::format("another unit's answer (unit {})", reply[6]);
    // An exception repeats the function with its top bit set: 3 comes back as 0x83.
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

std::string DescribeModbusReply(const std::vector<unsigned char>& req,
                                const std::vector<unsigned char>& reply) {
    // A request with a valid checksum is taken as serial even if its bytes also fit a TCP header.
    if (IsMbap(req) && !CrcOk(req)) return DescribeMbapReply(req, reply);
    if (!CrcOk(req)) return std::string();  // not a Modbus request
    if (reply.empty()) return "no answer";
    const unsigned char fn = req[1];
    // Only the first five bytes are checked, so extra bytes after an exception do not hide it.
    if (reply.size() >= 5 && reply[1] == (fn | 0x80) &&
        CrcOk(std::vector<unsigned char>(reply.begin(), reply.begin() + 5)))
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
        // Each register takes two bytes, so a request for 10 must bring a byte count of 20.
        const unsigned count = (req[4] << 8) | req[5];
        if (reply[2] != 2 * count)
            return fmt::format("wrong byte count ({} for {} registers)", reply[2], count);
    }
    return std::string();
}

}  // namespace qxhost
