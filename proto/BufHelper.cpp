// Byte-order, checksum, Modbus, YD/T 1363, hexadecimal-text and
// character-set routines.  Every routine is a pure function of its
// arguments; none of them keeps state between calls.

#include "proto/BufHelper.h"

#include <iconv.h>
#include <strings.h>

#include <cstdint>
#include <cstring>

namespace {

// Modbus limits of one write request: beyond them the byte count no longer
// fits the request's one-byte field and the frame passes 255 bytes.
const unsigned kMaxWriteCoils = 1968;
const unsigned kMaxWriteRegs = 123;

const char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Two upper-case digits of b, high digit first.
void putHex(char* p, unsigned char b) {
    p[0] = kHexDigits[b >> 4];
    p[1] = kHexDigits[b & 0x0F];
}

}  // namespace

// ---------------------------------------------------------------- byte order

unsigned int CBufHelper::dwFromBuf(const unsigned char* p) {
    return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
           (static_cast<unsigned int>(p[2]) << 8) | p[3];
}

void CBufHelper::dwToBuf(unsigned char* p, unsigned int v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

unsigned int CBufHelper::dwFromBufLH(const unsigned char* p) {
    return (static_cast<unsigned int>(p[3]) << 24) | (static_cast<unsigned int>(p[2]) << 16) |
           (static_cast<unsigned int>(p[1]) << 8) | p[0];
}

void CBufHelper::dwToBufLH(unsigned char* p, unsigned int v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

unsigned short CBufHelper::wdFromBuf(const unsigned char* p) {
    return static_cast<unsigned short>((p[0] << 8) | p[1]);
}

void CBufHelper::wdToBuf(unsigned char* p, unsigned short v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

unsigned short CBufHelper::wdFromBufLH(const unsigned char* p) {
    return static_cast<unsigned short>((p[1] << 8) | p[0]);
}

void CBufHelper::wdToBufLH(unsigned char* p, unsigned short v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

float CBufHelper::fvFromBuf(const unsigned char* p) {
    // The four bytes as the target stores a float: least significant first.
    const uint32_t bits = dwFromBufLH(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void CBufHelper::fvToBuf(unsigned char* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    dwToBuf(p, bits);
}

double CBufHelper::doubleFromBuf(const unsigned char* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

int CBufHelper::GetBitState(const unsigned char* data, unsigned len, unsigned bit) {
    if (!data || bit / 8 >= len) return 0;
    return (data[bit / 8] >> (bit & 7)) & 1;
}

// ----------------------------------------------------------------- checksums

int CBufHelper::sum(const unsigned char* data, int len) {
    if (!data || len <= 0) return 0;
    unsigned int s = 0;
    for (int i = 0; i < len; ++i) s += data[i];
    return static_cast<int>(s & 0xFFFF);
}

int CBufHelper::lrc(const unsigned char* data, int len) {
    return (-sum(data, len)) & 0xFF;
}

int CBufHelper::Xor(const unsigned char* data, int len) {
    if (!data || len <= 0) return 0;
    unsigned char x = 0;
    for (int i = 0; i < len; ++i) x ^= data[i];
    return x;
}

unsigned char CBufHelper::ModBusAsciiLRC(const unsigned char* data, unsigned len) {
    unsigned char s = 0;
    if (data)
        for (unsigned i = 0; i < len; ++i) s = static_cast<unsigned char>(s + data[i]);
    return static_cast<unsigned char>(-s);
}

unsigned short CBufHelper::crc16(unsigned char* data, unsigned char len) {
    unsigned short crc = 0xFFFF;
    if (!data) return crc;
    for (unsigned i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<unsigned short>((crc >> 1) ^ 0xA001)
                            : static_cast<unsigned short>(crc >> 1);
    }
    return crc;
}

unsigned short CBufHelper::crc16x(unsigned char* data, unsigned char len) {
    unsigned short crc = 0;
    if (!data) return crc;
    for (unsigned i = 0; i < len; ++i) {
        crc ^= static_cast<unsigned short>(data[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<unsigned short>((crc << 1) ^ 0x1021)
                                 : static_cast<unsigned short>(crc << 1);
    }
    return crc;
}

// ------------------------------------------------------------ Modbus requests

int CBufHelper::ModBusCmd(unsigned char* buf, unsigned char addr, unsigned char func,
                          unsigned short start, unsigned short count) {
    if (!buf) return 0;
    buf[0] = addr;
    buf[1] = func;
    wdToBuf(buf + 2, start);
    wdToBuf(buf + 4, count);
    wdToBufLH(buf + 6, crc16(buf, 6));
    return 8;
}

int CBufHelper::ModBusCmdN(unsigned char* buf, unsigned char addr, unsigned char func,
                           unsigned short start, unsigned short count, const unsigned char* data) {
    if (!buf) return 0;
    const bool write = (func == 15 || func == 16);
    if (write && !data) count = 0;
    // A write beyond the Modbus limits (1968 coils, 123 registers) would not
    // fit its byte-count field nor a 256-byte frame: refused, nothing built.
    if ((func == 15 && count > kMaxWriteCoils) || (func == 16 && count > kMaxWriteRegs)) return 0;

    buf[0] = addr;
    buf[1] = func;
    wdToBuf(buf + 2, start);
    wdToBuf(buf + 4, count);
    int n = 6;
    if (write) {
        const unsigned nBytes = (func == 15) ? (count + 7u) / 8u : 2u * count;
        buf[n++] = static_cast<unsigned char>(nBytes);
        if (nBytes) std::memcpy(buf + n, data, nBytes);
        n += static_cast<int>(nBytes);
    }
    wdToBufLH(buf + n, crc16(buf, static_cast<unsigned char>(n)));
    return n + 2;
}

int CBufHelper::ModBusCmdAscii(char* buf, unsigned char addr, unsigned char func,
                               unsigned short start, unsigned short count) {
    if (!buf) return 0;
    unsigned char rtu[8];
    ModBusCmd(rtu, addr, func, start, count);
    const int n = ModBusRtu2Ascii(rtu, buf, sizeof rtu);
    buf[n] = '\0';
    return n;
}

int CBufHelper::ModBusRtu2Ascii(const unsigned char* rtu, char* out, unsigned len) {
    // A frame shorter than its own CRC has no message to convert.
    if (!rtu || !out || len < 2) return -1;
    const unsigned n = len - 2;
    char* p = out;
    *p++ = ':';
    for (unsigned i = 0; i < n; ++i, p += 2) putHex(p, rtu[i]);
    putHex(p, ModBusAsciiLRC(rtu, n));
    p += 2;
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<int>(p - out);
}

int CBufHelper::ModBusAscii2Rtu(const char* ascii, unsigned char* out, unsigned len) {
    // ':' + at least one digit pair (the LRC) + CR LF; the digits must come
    // in pairs, and the message must fit the CRC's 8-bit length.
    if (!ascii || !out || len < 5 || ((len - 3) & 1)) return -1;
    const unsigned n = (len - 3) / 2;
    if (n - 1 > 255) return -1;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(ascii) + 1;
    for (unsigned i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>((ascii2hex(a[2 * i]) << 4) | ascii2hex(a[2 * i + 1]));
    if (ModBusAsciiLRC(out, n - 1) != out[n - 1]) return -1;
    wdToBufLH(out + n - 1, crc16(out, static_cast<unsigned char>(n - 1)));
    return static_cast<int>(n + 1);
}

// ------------------------------------------------------------ YD/T 1363 frames

int CBufHelper::YdCmd(unsigned char* out, unsigned char adr, unsigned char cid1, unsigned char cid2,
                      unsigned char ver, unsigned char* info, int n) {
    if (!out) return 0;
    // LENID has 12 bits: at most 2047 INFO bytes.  A negative count or a
    // missing INFO gives an empty INFO rather than a read through info.
    n = (n < 0 || !info) ? 0 : (n & 0x7FF);
    const unsigned lenid = 2u * static_cast<unsigned>(n);
    const unsigned digitSum = (lenid & 0xF) + ((lenid >> 4) & 0xF) + ((lenid >> 8) & 0xF);
    const unsigned length = (((0u - digitSum) & 0xF) << 12) | lenid;

    char* p = reinterpret_cast<char*>(out);
    *p++ = '~';
    const unsigned char head[4] = {ver, adr, cid1, cid2};
    for (unsigned char b : head) {
        putHex(p, b);
        p += 2;
    }
    putHex(p, static_cast<unsigned char>(length >> 8));
    putHex(p + 2, static_cast<unsigned char>(length));
    p += 4;
    for (int i = 0; i < n; ++i, p += 2) putHex(p, info[i]);

    unsigned s = 0;
    for (const unsigned char* c = out + 1; c < reinterpret_cast<unsigned char*>(p); ++c) s += *c;
    const unsigned chk = (0u - s) & 0xFFFF;
    putHex(p, static_cast<unsigned char>(chk >> 8));
    putHex(p + 2, static_cast<unsigned char>(chk));
    p += 4;
    *p++ = '\r';
    *p = '\0';
    return static_cast<int>(p - reinterpret_cast<char*>(out));
}

int CBufHelper::YdChk(const unsigned char* frame, int len) {
    if (!frame || len <= 17) return 1;
    if (frame[0] != '~') return 2;
    // The frame ends at its first CR; without one it takes all of len.
    int flen = len;
    for (int i = 1; i < len; ++i) {
        if (frame[i] == '\r') {
            flen = i + 1;
            break;
        }
        if (!isHexDigit(frame[i])) return 3;
    }
    if (flen <= 17) return 4;
    const char* f = reinterpret_cast<const char*>(frame);
    const int lenid = static_cast<int>(HexVal(f + 9, 4) & 0xFFF);
    if (flen != lenid + 18) return 5;
    unsigned digits = 0;
    for (int i = 9; i < 13; ++i) digits += ascii2hex(frame[i]);
    if (digits & 0xF) return 6;
    unsigned s = 0;
    for (int i = 1; i < flen - 5; ++i) s += frame[i];
    if (((0u - s) & 0xFFFF) != HexVal(f + flen - 5, 4)) return 7;
    return 0;
}

int CBufHelper::YdDatLen(const unsigned char* frame, int len) {
    if (!frame || len <= 17) return -1;
    return static_cast<int>(HexVal(reinterpret_cast<const char*>(frame) + 9, 4) & 0xFFF);
}

int CBufHelper::YdIdxF(unsigned char item, unsigned char nBytes, unsigned char hasFlag) {
    // An item among the one-byte fields reads the first 4-byte value.
    const int first = nBytes + 1;
    const int it = (item < first) ? first : item;
    return 13 + (hasFlag ? 2 : 0) + 2 * nBytes + 8 * (it - first);
}

float CBufHelper::YdDatF(const char* frame, unsigned char item, unsigned char nBytes,
                         unsigned char hasFlag) {
    if (!frame) return 0.0f;
    return HexValF(frame + YdIdxF(item, nBytes, hasFlag));
}

// ------------------------------------------------- hexadecimal digits and text

unsigned char CBufHelper::ascii2hex(unsigned char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    return 0;
}

char CBufHelper::hex2asciiHigh(unsigned char b) {
    return kHexDigits[b >> 4];
}

char CBufHelper::hex2asciiLow(unsigned char b) {
    return kHexDigits[b & 0x0F];
}

unsigned int CBufHelper::HexVal(const char* s, int len) {
    unsigned int v = 0;
    if (!s) return 0;
    for (int i = 0; i < len && s[i]; ++i)
        v = (v << 4) | ascii2hex(static_cast<unsigned char>(s[i]));
    return v;
}

float CBufHelper::HexValF(const char* s) {
    // Digits missing after the end of the text count as 0; nothing past the
    // terminating zero is read.
    unsigned char b[4] = {0, 0, 0, 0};
    if (s) {
        int i = 0;
        for (; i < 8 && s[i]; ++i)
            b[i / 2] = static_cast<unsigned char>((b[i / 2] << 4) |
                                                  ascii2hex(static_cast<unsigned char>(s[i])));
        if (i & 1)  // a lone high digit
            b[i / 2] = static_cast<unsigned char>(b[i / 2] << 4);
    }
    return fvFromBuf(b);
}

int CBufHelper::BufFromStr(unsigned char* out, const char* s, int count) {
    if (!out || !s || count < 0) return 0;
    // With a count the text need not be terminated, but no pair past its
    // end or past a zero byte is read.
    const size_t chars = count ? strnlen(s, 2u * static_cast<size_t>(count)) : std::strlen(s);
    const int n = static_cast<int>(chars / 2);
    for (int i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(HexVal(s + 2 * i, 2));
    return n;
}

std::string CBufHelper::BufToStr(const unsigned char* data, int len, char sep) {
    std::string s;
    if (!data || len <= 0) return s;
    s.reserve(static_cast<size_t>(len) * 3);
    for (int i = 0; i < len; ++i) {
        if (sep && i) s += sep;
        s += hex2asciiHigh(data[i]);
        s += hex2asciiLow(data[i]);
    }
    return s;
}

int CBufHelper::HexStr2AsciiStr(char* out, const char* data, int len, int sep) {
    if (!out || !data) return -1;
    char* p = out;
    for (int i = 0; i < len; ++i) {
        if (sep > 0 && i) *p++ = static_cast<char>(sep);
        putHex(p, static_cast<unsigned char>(data[i]));
        p += 2;
    }
    *p = '\0';
    return static_cast<int>(p - out);
}

int CBufHelper::AsciiStr2HexStr(char* out, const char* s, int len) {
    if (!out || !s) return -1;
    // An empty text holds no byte.
    if (len <= 0 || !s[0]) {
        out[0] = '\0';
        return 0;
    }
    int n = 0;
    unsigned char cur = 0;
    for (int i = 0; i < len && s[i]; ++i) {
        if (s[i] == ' ') {
            out[n++] = static_cast<char>(cur);
            cur = 0;
        } else {
            cur = static_cast<unsigned char>((cur << 4) +
                                             ascii2hex(static_cast<unsigned char>(s[i])));
        }
    }
    out[n++] = static_cast<char>(cur);
    out[n] = '\0';
    return n;
}

// ------------------------------------------------------------ character sets

int CBufHelper::conv_code(void* cd, char* out, char* in, int len) {
    if (!out || !in || len <= 0) return 0;
    iconv_t h = static_cast<iconv_t>(cd);
    if (h == reinterpret_cast<iconv_t>(-1)) {
        std::memcpy(out, in, static_cast<size_t>(len));
        return len;
    }
    char* pin = in;
    char* pout = out;
    size_t inLeft = static_cast<size_t>(len);
    const size_t room = 4u * static_cast<size_t>(len);
    size_t outLeft = room;
    // A failure (invalid or incomplete input, no room) ends the conversion;
    // what was converted up to it stays.
    if (iconv(h, &pin, &inLeft, &pout, &outLeft) != static_cast<size_t>(-1))
        iconv(h, nullptr, nullptr, &pout, &outLeft);
    return static_cast<int>(room - outLeft);
}

int CBufHelper::conv_code(const char* to, const char* from, char* out, char* in) {
    if (!to || !from || !out || !in) return 0;
    // UCS-2 and UTF-16 travel most significant byte first; the C library's
    // plain names follow the machine's byte order, so the big-endian forms
    // are named explicitly and the UTF-16 byte-order mark is written here.
    bool mark = false;
    const char* toName = to;
    if (!strcasecmp(to, "UCS-2")) {
        toName = "UCS-2BE";
    } else if (!strcasecmp(to, "UTF-16")) {
        toName = "UTF-16BE";
        mark = true;
    }
    const char* fromName = from;
    size_t skip = 0;
    if (!strcasecmp(from, "UCS-2")) {
        fromName = "UCS-2BE";
    } else if (!strcasecmp(from, "UTF-16")) {
        // Big-endian unless a mark says otherwise; the mark is not text.
        const unsigned char* u = reinterpret_cast<const unsigned char*>(in);
        fromName = "UTF-16BE";
        if (u[0] == 0xFE && u[1] == 0xFF) {
            skip = 2;
        } else if (u[0] == 0xFF && u[1] == 0xFE) {
            fromName = "UTF-16LE";
            skip = 2;
        }
    }

    const size_t len = std::strlen(in);
    if (len <= skip) return 0;
    iconv_t cd = iconv_open(toName, fromName);
    const bool opened = (cd != reinterpret_cast<iconv_t>(-1));
    int n = 0;
    if (opened && mark) {
        out[0] = static_cast<char>(0xFE);
        out[1] = static_cast<char>(0xFF);
        n = 2;
    }
    const int conv = conv_code(cd, out + n, in + skip, static_cast<int>(len - skip));
    if (opened) iconv_close(cd);
    // A mark without any converted text is no text at all.
    return conv ? n + conv : 0;
}
