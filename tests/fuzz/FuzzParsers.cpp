#include "fuzz/FuzzParsers.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "fuzz/FuzzKit.h"
#include "SMAlarm.h"
#include "host/HostConfig.h"
#include "modules/alarm/card.h"
#include "proto/BufHelper.h"
#include "sim/SimBus.h"

namespace qxfuzz {

namespace {

using Text = std::vector<char>;

// The input as a zero-terminated text (zero bytes inside end it early).
Text Terminated(const uint8_t* data, size_t size) {
    Text t(data, data + size);
    t.push_back('\0');
    return t;
}

int Digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}
bool IsDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
unsigned HexOfText(const unsigned char* s, int len) {
    unsigned v = 0;
    for (int i = 0; i < len && s[i]; ++i) v = (v << 4) | static_cast<unsigned>(Digit(s[i]));
    return v;
}

std::string Num(const char* what, long got, long want) {
    return std::string(what) + ": got " + std::to_string(got) + ", the definition gives " +
           std::to_string(want);
}

// A folder of the fuzz run for the tools' files.
std::string ToolDir() {
    const std::string d = std::string(FlashDir()) + "/tools";
    mkdir(d.c_str(), 0700);
    return d;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A tool's refusal names the file and, where there is one, the line.
std::string Refusal(bool ok, const std::string& err, const std::string& file) {
    if (ok) return "";
    if (err.empty()) return "refused without a message";
    if (err.compare(0, file.size(), file) != 0)
        return "a message that does not name the file: " + err;
    return "";
}

}  // namespace

uint16_t Crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// ':' hex pairs LRC CR LF -> RTU: -1 for a wrong LRC or a malformed length,
// else the RTU length, the LRC replaced by the CRC.
std::string ParseAscii2Rtu(const uint8_t* data, size_t size) {
    const unsigned len = static_cast<unsigned>(size);
    const size_t room = size >= 3 ? (size - 1) / 2 : 1;
    std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
    const int got =
        CBufHelper::ModBusAscii2Rtu(reinterpret_cast<const char*>(data), out.get(), len);
    int want = -1;
    std::vector<unsigned char> ref;
    if (len >= 5 && !((len - 3) & 1) && (len - 3) / 2 - 1 <= 255) {
        const unsigned n = (len - 3) / 2;
        for (unsigned i = 0; i < n; ++i)
            ref.push_back(
                static_cast<unsigned char>(Digit(data[1 + 2 * i]) << 4 | Digit(data[2 + 2 * i])));
        unsigned s = 0;
        for (unsigned i = 0; i + 1 < n; ++i) s += ref[i];
        if (((0u - s) & 0xFF) == ref[n - 1]) {
            const uint16_t crc = Crc16(ref.data(), n - 1);
            ref[n - 1] = static_cast<unsigned char>(crc & 0xFF);
            ref.push_back(static_cast<unsigned char>(crc >> 8));
            want = static_cast<int>(n + 1);
        }
    }
    if (got != want) return Num("ModBusAscii2Rtu", got, want);
    if (want > 0 && memcmp(out.get(), ref.data(), ref.size()) != 0)
        return "ModBusAscii2Rtu: other bytes";
    return "";
}

// A received YD/T 1363 frame: the first failing rule; a good frame's LENID
// and floats; and a command frame built from the input checks good.
std::string ParseYdChk(const uint8_t* data, size_t size) {
    const int len = static_cast<int>(size);
    std::unique_ptr<unsigned char[]> frame(new unsigned char[size ? size : 1]);
    if (size) memcpy(frame.get(), data, size);
    const int got = CBufHelper::YdChk(frame.get(), len);
    int want = 0;
    int flen = len;
    if (len <= 17) {
        want = 1;
    } else if (data[0] != '~') {
        want = 2;
    } else {
        for (int i = 1; i < len && !want; ++i) {
            if (data[i] == '\r') {
                flen = i + 1;
                break;
            }
            if (!IsDigit(data[i])) want = 3;
        }
        if (!want && flen <= 17) want = 4;
        const int lenid = want ? 0 : static_cast<int>(HexOfText(data + 9, 4) & 0xFFF);
        if (!want && flen != lenid + 18) want = 5;
        if (!want) {
            unsigned digits = 0;
            for (int i = 9; i < 13; ++i) digits += static_cast<unsigned>(Digit(data[i]));
            if (digits & 0xF) want = 6;
        }
        if (!want) {
            unsigned s = 0;
            for (int i = 1; i < flen - 5; ++i) s += data[i];
            if (((0u - s) & 0xFFFF) != HexOfText(data + flen - 5, 4)) want = 7;
        }
    }
    if (got != want) return Num("YdChk", got, want);
    const int lenid = CBufHelper::YdDatLen(frame.get(), len);
    if (len <= 17 ? lenid != -1 : lenid != static_cast<int>(HexOfText(data + 9, 4) & 0xFFF))
        return Num("YdDatLen", lenid,
                   len <= 17 ? -1 : static_cast<int>(HexOfText(data + 9, 4) & 0xFFF));
    if (got == 0) {
        // Every whole float of the INFO, read where YdIdxF puts it.
        for (int item = 1; 13 + 8 * item <= 13 + lenid; ++item)
            (void)CBufHelper::YdDatF(reinterpret_cast<const char*>(frame.get()),
                                     static_cast<unsigned char>(item), 0, 0);
    }
    // The input's bytes as a command's INFO.
    if (size >= 4) {
        const int n = static_cast<int>(size - 4);
        const int info = n & 0x7FF;
        std::unique_ptr<unsigned char[]> cmd(new unsigned char[19 + 2 * static_cast<size_t>(info)]);
        std::vector<unsigned char> in(data + 4, data + size);
        const int made = CBufHelper::YdCmd(cmd.get(), data[0], data[1], data[2], data[3],
                                           in.empty() ? nullptr : in.data(), n);
        if (made != (in.empty() ? 18 : 18 + 2 * info)) return Num("YdCmd", made, 18 + 2 * info);
        const int chk = CBufHelper::YdChk(cmd.get(), made);
        if (chk != 0) return Num("YdChk of YdCmd's frame", chk, 0);
    }
    return "";
}

// HexVal and HexValF of a text, and the bytes back as text.
std::string ParseHexVal(const uint8_t* data, size_t size) {
    if (!size) return "";
    const int len = std::min<int>(data[0], static_cast<int>(size - 1));
    std::unique_ptr<char[]> s(new char[size - 1 ? size - 1 : 1]);
    memcpy(s.get(), data + 1, size - 1);
    const unsigned got = CBufHelper::HexVal(s.get(), len);
    const unsigned want = HexOfText(data + 1, len);
    if (got != want) return Num("HexVal", static_cast<long>(got), static_cast<long>(want));
    Text t = Terminated(data + 1, size - 1);
    (void)CBufHelper::HexValF(t.data());
    // HexStr2AsciiStr with and without a separator, into exactly their room.
    const int n = static_cast<int>(size - 1);
    for (int sep : {0, 32}) {
        const size_t room = static_cast<size_t>(n) * (sep ? 3 : 2) + 1;
        std::unique_ptr<char[]> out(new char[room]);
        const int w = CBufHelper::HexStr2AsciiStr(out.get(), s.get(), n, sep);
        const int expect = n ? (sep ? 3 * n - 1 : 2 * n) : 0;
        if (w != expect) return Num("HexStr2AsciiStr", w, expect);
        const std::string b = CBufHelper::BufToStr(data + 1, n, static_cast<char>(sep));
        if (b != std::string(out.get(), static_cast<size_t>(w)))
            return "BufToStr and HexStr2AsciiStr differ";
    }
    return "";
}

// "01 AB 7F" -> bytes: spaces + 1 bytes and a zero.
std::string ParseAsciiStr2HexStr(const uint8_t* data, size_t size) {
    if (!size) return "";
    const int len = data[0] == 0xFF ? static_cast<int>(size) : data[0];
    Text t = Terminated(data + 1, size - 1);
    std::vector<unsigned char> ref;
    unsigned char cur = 0;
    for (int i = 0; i < len && t[static_cast<size_t>(i)]; ++i) {
        const unsigned char c = static_cast<unsigned char>(t[static_cast<size_t>(i)]);
        if (c == ' ') {
            ref.push_back(cur);
            cur = 0;
        } else {
            cur = static_cast<unsigned char>((cur << 4) + Digit(c));
        }
    }
    if (len > 0 && t[0]) ref.push_back(cur);
    std::unique_ptr<char[]> out(new char[ref.size() + 1]);
    const int got = CBufHelper::AsciiStr2HexStr(out.get(), t.data(), len);
    if (got != static_cast<int>(ref.size()))
        return Num("AsciiStr2HexStr", got, static_cast<long>(ref.size()));
    if ((!ref.empty() && memcmp(out.get(), ref.data(), ref.size()) != 0) || out[ref.size()] != '\0')
        return "AsciiStr2HexStr: other bytes";
    return "";
}

// Digit pairs -> bytes, the whole text or at most `count` pairs.
std::string ParseBufFromStr(const uint8_t* data, size_t size) {
    if (!size) return "";
    const int count = data[0] % 64;
    Text t = Terminated(data + 1, size - 1);
    const size_t chars =
        count ? strnlen(t.data(), 2u * static_cast<size_t>(count)) : strlen(t.data());
    const size_t want = chars / 2;
    std::unique_ptr<unsigned char[]> out(new unsigned char[want ? want : 1]);
    const int got = CBufHelper::BufFromStr(out.get(), t.data(), count);
    if (got != static_cast<int>(want)) return Num("BufFromStr", got, static_cast<long>(want));
    for (size_t i = 0; i < want; ++i)
        if (out[i] != (Digit(static_cast<unsigned char>(t[2 * i])) << 4 |
                       Digit(static_cast<unsigned char>(t[2 * i + 1]))))
            return "BufFromStr: other bytes";
    return "";
}

// GBK texts (valid or not) to UCS-2 and UTF-16 and back, in the room the
// routine's contract names.
std::string ParseCharsets(const uint8_t* data, size_t size) {
    Text in = Terminated(data, size);
    const size_t n = strlen(in.data());
    const char* pairs[][2] = {
        {"UCS-2", "GBK"}, {"UTF-16", "GBK"}, {"GBK", "UCS-2"}, {"GBK", "UTF-16"}};
    for (const auto& p : pairs) {
        const size_t room = 4 * n + 2;
        std::unique_ptr<char[]> out(new char[room]);
        const int got = CBufHelper::conv_code(p[0], p[1], out.get(), in.data());
        if (got < 0 || static_cast<size_t>(got) > room)
            return Num("conv_code", got, static_cast<long>(room));
        if (!strcmp(p[0], "UCS-2") && (got & 1)) return "conv_code: an odd count of UCS-2 bytes";
    }
    return "";
}

// The reference host's unit file: read or refused with FILE:LINE.
std::string ParseUnitFile(const uint8_t* data, size_t size) {
    static const std::string file = ToolDir() + "/unit.ini";
    qxhost::HostConfig cfg;
    std::string err;
    const bool ok = qxhost::ParseConfigText(std::string(reinterpret_cast<const char*>(data), size),
                                            file, &cfg, &err);
    return Refusal(ok, err, file);
}

// The simulator's configuration text.  Paths are taken out ('/' and '\'),
// so that a file key names a file of the fuzz folder only (never a device
// such as /dev/stdin); nothing is started.
std::string ParseSimIni(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (char& c : text)
        if (c == '/' || c == '\\') c = '_';
    qxsim::Simulator sim;
    std::string err;
    const bool ok = sim.LoadText(text, &err, ToolDir(), "sim.ini");
    return Refusal(ok, err, "sim.ini");
}

namespace {
std::string LoadWithFile(const char* name, const uint8_t* data, size_t size, const char* ini) {
    WriteFile(ToolDir() + "/" + name, data, size);
    qxsim::Simulator sim;
    std::string err;
    const bool ok = sim.LoadText(ini, &err, ToolDir(), "sim.ini");
    return Refusal(ok, err, "sim.ini");
}
}  // namespace

// A Modbus slave's register image file.
std::string ParseSimImage(const uint8_t* data, size_t size) {
    return LoadWithFile("image.txt", data, size,
                        "[bus:b]\n[dev:d]\nbus = b\nkind = modbus\nunit = 1\nimage = image.txt\n");
}

// A transcript file replayed by the simulator.
std::string ParseSimTranscript(const uint8_t* data, size_t size) {
    return LoadWithFile("cases.txt", data, size,
                        "[bus:b]\n[dev:d]\nbus = b\nkind = transcript\nfile = cases.txt\n");
}

// The SMS PDU decoders, each into exactly the room its contract gives, and
// the 7-bit packing back and forth.  Byte 0 picks the decoder.
std::string ParseGsmDecode(const uint8_t* data, size_t size) {
    if (!size) return "";
    const int n = static_cast<int>(size - 1);
    const unsigned char* in = data + 1;
    switch (data[0] % 5) {
        case 0: {
            std::unique_ptr<char[]> out(new char[static_cast<size_t>(n) * 8 / 7 + 2]);
            (void)gsmDecode7bit(in, out.get(), n);
            break;
        }
        case 1: {
            std::unique_ptr<char[]> out(new char[static_cast<size_t>(n) + 1]);
            (void)gsmDecode8bit(in, out.get(), n);
            break;
        }
        case 2: {
            std::unique_ptr<char[]> out(new char[static_cast<size_t>(n) + 1]);
            (void)gsmDecodeUcs2(in, out.get(), n);
            break;
        }
        case 3: {
            std::unique_ptr<char[]> out(new char[static_cast<size_t>(n) + 1]);
            (void)gsmSerializeNumbers(reinterpret_cast<const char*>(in), out.get(), n);
            break;
        }
        default: {
            const int even = n & ~1;
            std::unique_ptr<unsigned char[]> out(
                new unsigned char[static_cast<size_t>(even / 2) + 1]);
            (void)gsmString2Bytes(reinterpret_cast<const char*>(in), out.get(), even);
            break;
        }
    }
    // Seven-bit characters packed and unpacked give the text back.
    std::string text;
    for (size_t i = 1; i < size && text.size() < 160; ++i)
        if (data[i] & 0x7F) text += static_cast<char>(data[i] & 0x7F);
    const int len = static_cast<int>(text.size());
    std::unique_ptr<unsigned char[]> packed(new unsigned char[static_cast<size_t>(len) + 1]);
    const int m = gsmEncode7bit(text.c_str(), packed.get(), len + 1);
    if (m < 0 || m > len + 1) return Num("gsmEncode7bit", m, len + 1);
    std::unique_ptr<char[]> back(new char[static_cast<size_t>(m) * 8 / 7 + 2]);
    (void)gsmDecode7bit(packed.get(), back.get(), m);
    if (strncmp(back.get(), text.c_str(), text.size()) != 0) return "7-bit text not given back";
    return "";
}

// A message of the host's: service centre, number and text from the input
// (texts with apostrophes, formats, bytes that are no GBK), the coding
// from byte 0.  The units are hex text within their room, or refused.
std::string ParseGsmEncode(const uint8_t* data, size_t size) {
    if (size < 3) return "";
    SM_PARAM p;
    memset(&p, 0, sizeof p);
    p.nDcs = data[0] % 3 == 0 ? 0 : data[0] % 3 == 1 ? 8 : 4;
    size_t at = 3;
    const size_t smsc = std::min<size_t>(data[1] % SM_NUMBER_CAP, size - at);
    memcpy(p.szSmsc, data + at, smsc);
    at += smsc;
    const size_t dest = std::min<size_t>(data[2] % SM_NUMBER_CAP, size - at);
    memcpy(p.szDest, data + at, dest);
    at += dest;
    memcpy(p.szText, data + at,
           std::min<size_t>(size - at, sizeof p.szText));  // maybe unterminated
    char out[SM_PDU_TEXT_CAP];
    for (int part = 0; part <= 2; ++part) {
        memset(out, 'x', sizeof out);
        const int n = part ? gsmEncodePdul(&p, out, 2, part, data[0]) : gsmEncodePdu(&p, out);
        if (n < 0 || n >= static_cast<int>(sizeof out))
            return Num("a unit's length", n, sizeof out - 1);
        if (!memchr(out, 0, sizeof out)) return "a unit without its terminating zero";
        for (int i = 0; out[i]; ++i)
            if (!IsDigit(static_cast<unsigned char>(out[i]))) return "a unit that is not hex text";
    }
    return "";
}

// The alarm unit's received packets: decoded into exactly (len - 2) / 2
// bytes, then taken as an event record.
std::string ParseRmtPacket(const uint8_t* data, size_t size) {
    const int len = static_cast<int>(size);
    std::unique_ptr<unsigned char[]> frame(new unsigned char[size ? size : 1]);
    if (size) memcpy(frame.get(), data, size);
    const size_t room = size >= 2 ? (size - 2) / 2 : 1;
    std::unique_ptr<unsigned char[]> out(new unsigned char[room ? room : 1]);
    int outLen = -1;
    const int ok = decode_recv_packet(frame.get(), len, out.get(), &outLen);
    if (ok != 0 && ok != 1) return Num("decode_recv_packet", ok, 1);
    if (ok && (outLen < 0 || static_cast<size_t>(outLen) > room))
        return Num("its length", outLen, static_cast<long>(room));
    if (ok) {
        unsigned char info[14];
        int n = -1;
        (void)handle_recv_packet(out.get(), outLen, info, sizeof info, &n);
        if (n < 0 || n > static_cast<int>(sizeof info))
            return Num("handle_recv_packet's count", n, sizeof info);
    }
    return "";
}

}  // namespace qxfuzz
