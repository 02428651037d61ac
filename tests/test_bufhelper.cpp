// Tests of the frame and text helpers: byte order, checksums, Modbus
// requests, YD/T 1363 frames, hexadecimal text and character sets.

#include "proto/BufHelper.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Stops at the terminating zero, so input with zero bytes inside is written as a byte list
// instead.
Bytes bytesOf(const char* s) {
    return Bytes(s, s + std::strlen(s));
}

std::string textOf(const unsigned char* p, int n) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// The request for unit 1, function 3, start 0, count 2.
const Bytes kReadReq = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
// The same request in ASCII form: the bytes add up to 6, whose two's complement is the LRC FA. A
// colon, 12 message digits, 2 LRC digits and CR LF make 17 characters.
const char kReadReqAscii[] = ":010300000002FA\r\n";

// ---------------------------------------------------------------- byte order

TEST(BufHelperByteOrder, WordsAndDoubleWordsInBothOrders) {
    unsigned char b[4];
    CBufHelper::wdToBuf(b, 0x1234);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(CBufHelper::wdFromBuf(b), 0x1234);
    // Reading with the other order swaps the bytes: 12 34 gives 0x3412. This shows that the two
    // readers really differ.
    EXPECT_EQ(CBufHelper::wdFromBufLH(b), 0x3412);

    CBufHelper::wdToBufLH(b, 0xABCD);
    EXPECT_EQ(b[0], 0xCD);
    EXPECT_EQ(b[1], 0xAB);
    EXPECT_EQ(CBufHelper::wdFromBufLH(b), 0xABCD);

    CBufHelper::dwToBuf(b, 0x89ABCDEFu);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x89, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(CBufHelper::dwFromBuf(b), 0x89ABCDEFu);
    EXPECT_EQ(CBufHelper::dwFromBufLH(b), 0xEFCDAB89u);

    CBufHelper::dwToBufLH(b, 0x89ABCDEFu);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xEF, 0xCD, 0xAB, 0x89}));
    EXPECT_EQ(CBufHelper::dwFromBufLH(b), 0x89ABCDEFu);
}

// The values sit at the edges of a byte, a word and a signed number, where a missing cast or a
// sign extension would show.
TEST(BufHelperByteOrder, RoundTripsOverValueTable) {
    const unsigned int values[] = {0u,       1u,          0x80u,       0xFFu,
                                   0x100u,   0x7FFFu,     0x8000u,     0xFFFFu,
                                   0x10000u, 0x12345678u, 0x80000000u, 0xFFFFFFFFu};
    for (unsigned int v : values) {
        SCOPED_TRACE(v);
        unsigned char b[4];
        // Keeps the low 16 bits, so 0x12345678 is tested as 0x5678 and 0x10000 as 0.
        const unsigned short w = static_cast<unsigned short>(v);
        CBufHelper::wdToBuf(b, w);
        EXPECT_EQ(CBufHelper::wdFromBuf(b), w);
        CBufHelper::wdToBufLH(b, w);
        EXPECT_EQ(CBufHelper::wdFromBufLH(b), w);
        CBufHelper::dwToBuf(b, v);
        EXPECT_EQ(CBufHelper::dwFromBuf(b), v);
        CBufHelper::dwToBufLH(b, v);
        EXPECT_EQ(CBufHelper::dwFromBufLH(b), v);
    }
}

TEST(BufHelperByteOrder, FloatReadAsStoredWrittenHighByteFirst) {
    // 1.0f is 0x3F800000.
    const unsigned char stored[4] = {0x00, 0x00, 0x80, 0x3F};
    // The least significant byte comes first here, the order in which a little-endian machine
    // stores a float.
    EXPECT_FLOAT_EQ(CBufHelper::fvFromBuf(stored), 1.0f);

    unsigned char b[4];
    CBufHelper::fvToBuf(b, 1.0f);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    CBufHelper::fvToBuf(b, -2.5f);  // 0xC0200000
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0xC0, 0x20, 0x00, 0x00}));

    // The two use opposite orders: reading back what fvToBuf wrote gives
    // the value only once the bytes are reversed.
    const float values[] = {1.0f, -2.5f, 220.5f, 3.14159f, 1.0e-3f};
    for (float v : values) {
        SCOPED_TRACE(v);
        CBufHelper::fvToBuf(b, v);
        // Needs values whose four bytes differ when reversed; 0.0f, for one, would fail here.
        EXPECT_NE(CBufHelper::fvFromBuf(b), v);
        const unsigned char r[4] = {b[3], b[2], b[1], b[0]};
        // Exact equality is right, since the bytes are only moved and no arithmetic takes place.
        EXPECT_EQ(CBufHelper::fvFromBuf(r), v);
    }
}

TEST(BufHelperByteOrder, DoubleReadAsStored) {
    // 1.5 is 0x3FF8000000000000; -220.25 is 0xC06B880000000000.
    const unsigned char a[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    const unsigned char b[8] = {0, 0, 0, 0, 0, 0x88, 0x6B, 0xC0};
    EXPECT_DOUBLE_EQ(CBufHelper::doubleFromBuf(a), 1.5);
    EXPECT_DOUBLE_EQ(CBufHelper::doubleFromBuf(b), -220.25);
}

// Bit n is bit n % 8 of byte n / 8, counted from the least significant: bit 14 is bit 6 of byte 1,
// which 0x40 has set. A bit at or beyond 8 * len reads as 0.
TEST(BufHelperByteOrder, BitStateInsideAndBeyondLength) {
    const unsigned char d[2] = {0x81, 0x40};
    struct Case {
        unsigned len, bit;
        int want;
    } cases[] = {
        {2, 0, 1},  {2, 1, 0},  {2, 7, 1},  {2, 8, 0},
        {2, 14, 1}, {2, 15, 0}, {2, 16, 0},  // byte 2 lies beyond len
        {1, 14, 0},                          // set, but beyond len
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "len " << c.len << " bit " << c.bit);
        EXPECT_EQ(CBufHelper::GetBitState(d, c.len, c.bit), c.want);
    }
    // A null buffer reads as 0 even though len claims two bytes.
    EXPECT_EQ(CBufHelper::GetBitState(nullptr, 2, 0), 0);
}

// ----------------------------------------------------------------- checksums

TEST(BufHelperChecksum, CrcCheckValues) {
    // "123456789" is the customary check input for CRCs. The two functions give different values
    // for it, so they cannot stand in for each other.
    Bytes digits = bytesOf("123456789");
    EXPECT_EQ(CBufHelper::crc16(digits.data(), 9), 0x4B37);
    EXPECT_EQ(CBufHelper::crc16x(digits.data(), 9), 0x31C3);
    Bytes req(kReadReq.begin(), kReadReq.begin() + 6);
    // The value is 0x0BC4, while the frame in kReadReq ends in C4 0B: Modbus RTU sends the CRC low
    // byte first.
    EXPECT_EQ(CBufHelper::crc16(req.data(), 6), 0x0BC4);
    // Nothing covered: the initial values.
    EXPECT_EQ(CBufHelper::crc16(digits.data(), 0), 0xFFFF);
    // The two start values differ, 0xFFFF for crc16 and 0 here, so an empty range gives different
    // results.
    EXPECT_EQ(CBufHelper::crc16x(digits.data(), 0), 0);
}

TEST(BufHelperChecksum, CrcCoversAtMost255Bytes) {
    Bytes big(300, 0x5A);
    // A caller's 257 - 2 still covers 255 bytes; 258 - 2 = 256 is cut to 0.
    EXPECT_NE(CBufHelper::crc16(big.data(), static_cast<unsigned char>(255)), 0xFFFF);
    // 256 as an unsigned char is 0, so no byte is covered and the start value comes back.
    EXPECT_EQ(CBufHelper::crc16(big.data(), static_cast<unsigned char>(256)), 0xFFFF);
}

TEST(BufHelperChecksum, SumLrcXorTable) {
    // 300 * 255 = 76500, which leaves 10964 (0x2AD4) in 16 bits. The LRC is 0x100 - 0xD4 = 0x2C,
    // and an even count of equal bytes has xor 0.
    const Bytes ff300(300, 0xFF);
    const Bytes small = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02};
    // The sum is 0x114; the LRC uses only its low byte, 0x100 - 0x14 = 0xEC.
    const Bytes mixed = {0x12, 0x34, 0x56, 0x78};
    struct Case {
        const char* name;
        const Bytes* data;
        int sum, lrc, xr;
    } cases[] = {
        {"300 x FF", &ff300, 10964, 0x2C, 0x00},
        {"read request", &small, 6, 0xFA, 0x00},
        {"mixed", &mixed, 0x114, 0xEC, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.data->size());
        EXPECT_EQ(CBufHelper::sum(c.data->data(), n), c.sum);
        EXPECT_EQ(CBufHelper::lrc(c.data->data(), n), c.lrc);
        EXPECT_EQ(CBufHelper::Xor(c.data->data(), n), c.xr);
        // Must agree with lrc on each row, including the one longer than 255 bytes.
        EXPECT_EQ(CBufHelper::ModBusAsciiLRC(c.data->data(), static_cast<unsigned>(n)), c.lrc);
    }
    // One more FF makes the xor of an odd count of FF.
    EXPECT_EQ(CBufHelper::Xor(ff300.data(), 299), 0xFF);
    // Nothing to sum.
    EXPECT_EQ(CBufHelper::sum(nullptr, 5), 0);
    // A negative count is treated as nothing to sum and does not turn into a huge unsigned length.
    EXPECT_EQ(CBufHelper::sum(small.data(), -1), 0);
    EXPECT_EQ(CBufHelper::lrc(small.data(), 0), 0);
    EXPECT_EQ(CBufHelper::Xor(nullptr, 3), 0);
}

// ------------------------------------------------------------ Modbus requests

TEST(BufHelperModbus, ReadRequestRtuAndAscii) {
    // Exactly one read request long: unit, function, two bytes each for start and count, and the
    // CRC.
    unsigned char rtu[8];
    ASSERT_EQ(CBufHelper::ModBusCmd(rtu, 1, 3, 0, 2), 8);
    EXPECT_EQ(Bytes(rtu, rtu + 8), kReadReq);

    char ascii[32];
    // Filled with 'x' so that the string comparison below also proves the terminating zero.
    // ModBusCmdAscii writes one that the returned 17 leaves out, whereas ModBusRtu2Ascii writes
    // none.
    std::memset(ascii, 'x', sizeof ascii);
    ASSERT_EQ(CBufHelper::ModBusCmdAscii(ascii, 1, 3, 0, 2), 17);
    EXPECT_STREQ(ascii, kReadReqAscii);

    EXPECT_EQ(CBufHelper::ModBusCmd(nullptr, 1, 3, 0, 2), 0);
    EXPECT_EQ(CBufHelper::ModBusCmdAscii(nullptr, 1, 3, 0, 2), 0);
}

TEST(BufHelperModbus, ReadRequestFieldsAndCrc) {
    unsigned char rtu[8];
    // Start and count have four different bytes, so swapped fields or swapped bytes would show.
    ASSERT_EQ(CBufHelper::ModBusCmd(rtu, 0xF7, 4, 0x1234, 0x00A5), 8);
    EXPECT_EQ(Bytes(rtu, rtu + 6), (Bytes{0xF7, 0x04, 0x12, 0x34, 0x00, 0xA5}));
    EXPECT_EQ(CBufHelper::wdFromBufLH(rtu + 6), CBufHelper::crc16(rtu, 6));
}

// A frame of function 15 or 16 has 9 fixed bytes plus its data: 10 coils need 2 bytes, giving 11,
// and 2 registers need 4, giving 13. Null data makes count and byte count 0 and leaves 9. Other
// functions take the 8-byte read form and ignore the data; for function 6 the count field carries
// the value to write.
TEST(BufHelperModbus, WriteRequestLayouts) {
    const unsigned char coils[2] = {0xCD, 0x01};
    const unsigned char regs[4] = {0x00, 0x0A, 0x01, 0x02};
    struct Case {
        const char* name;
        unsigned char func;
        unsigned short count;
        const unsigned char* data;
        int want;       // frame length
        int byteCount;  // -1: no byte count field
        unsigned short countField;
    } cases[] = {
        {"15, 10 coils", 15, 10, coils, 11, 2, 10},      {"15, 8 coils", 15, 8, coils, 10, 1, 8},
        {"16, 2 registers", 16, 2, regs, 13, 4, 2},      {"16, null data", 16, 5, nullptr, 9, 0, 0},
        {"15, null data", 15, 10, nullptr, 9, 0, 0},     {"3, read form", 3, 2, regs, 8, -1, 2},
        {"6, read form", 6, 0x55, nullptr, 8, -1, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char buf[300];
        // The filler shows in the last check of the loop whether the byte just behind the frame
        // was touched.
        std::memset(buf, 0xEE, sizeof buf);
        const int n = CBufHelper::ModBusCmdN(buf, 0x11, c.func, 0x0013, c.count, c.data);
        ASSERT_EQ(n, c.want);
        EXPECT_EQ(buf[0], 0x11);
        EXPECT_EQ(buf[1], c.func);
        EXPECT_EQ(CBufHelper::wdFromBuf(buf + 2), 0x0013);
        EXPECT_EQ(CBufHelper::wdFromBuf(buf + 4), c.countField);
        if (c.byteCount >= 0) {
            EXPECT_EQ(buf[6], c.byteCount);
            // Without data, the buffer is compared with itself over 0 bytes, so memcmp does not
            // get a null pointer.
            EXPECT_EQ(0, std::memcmp(buf + 7, c.data ? c.data : buf + 7,
                                     static_cast<size_t>(c.byteCount)));
        }
        EXPECT_EQ(CBufHelper::wdFromBufLH(buf + n - 2),
                  CBufHelper::crc16(buf, static_cast<unsigned char>(n - 2)));
        EXPECT_EQ(buf[n], 0xEE) << "wrote past the frame";
    }
}

// The limit is a frame of 255 bytes. 1968 coils take 246 data bytes and so do 123 registers, which
// gives 9 + 246 = 255; one more coil needs a 247th byte. A request over the limit returns 0
// instead of being shortened.
TEST(BufHelperModbus, WriteRequestLimits) {
    std::vector<unsigned char> data(300, 0xA5);
    unsigned char buf[300];
    struct Case {
        unsigned char func;
        unsigned short count;
        int want;
    } cases[] = {
        {15, 1968, 9 + 246},                      // largest coil write: 255 bytes
        {15, 1969, 0},       {16, 123, 9 + 246},  // largest register write
        {16, 124, 0},        {16, 0xFFFF, 0},
        {3, 0xFFFF, 8},  // a read count is not limited here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "func " << int(c.func) << " count " << c.count);
        const int n = CBufHelper::ModBusCmdN(buf, 1, c.func, 0, c.count, data.data());
        ASSERT_EQ(n, c.want);
        // A refused request has no frame, and buf + n - 2 would point before the buffer.
        if (n) {
            EXPECT_EQ(CBufHelper::wdFromBufLH(buf + n - 2),
                      CBufHelper::crc16(buf, static_cast<unsigned char>(n - 2)));
        }
    }
    EXPECT_EQ(CBufHelper::ModBusCmdN(nullptr, 1, 16, 0, 1, data.data()), 0);
}

TEST(BufHelperModbus, RtuAsciiRoundTrip) {
    char ascii[40];
    std::memset(ascii, 'x', sizeof ascii);
    // The length given includes the CRC, which is left out of the text: 6 of the 8 bytes become 12
    // digits, followed by a new LRC.
    ASSERT_EQ(CBufHelper::ModBusRtu2Ascii(kReadReq.data(), ascii, 8), 17);
    EXPECT_EQ(std::string(ascii, 17), kReadReqAscii);
    EXPECT_EQ(ascii[17], 'x') << "no terminating zero expected";

    unsigned char rtu[16];
    // The way back drops the LRC and computes a CRC: 6 message bytes and 2 for the CRC.
    ASSERT_EQ(CBufHelper::ModBusAscii2Rtu(ascii, rtu, 17), 8);
    EXPECT_EQ(Bytes(rtu, rtu + 8), kReadReq);

    // Lower-case digits decode the same.
    const char lower[] = ":01030000000afa\r\n";  // LRC of 01 03 00 00 00 0A is F2
    // Rejected for its LRC, not for its lower-case letters: "fa" belongs to a count of 2, while
    // this message counts 0x0A.
    EXPECT_EQ(CBufHelper::ModBusAscii2Rtu(lower, rtu, 17), -1);
    const char lower2[] = ":01030000000af2\r\n";
    ASSERT_EQ(CBufHelper::ModBusAscii2Rtu(lower2, rtu, 17), 8);
    EXPECT_EQ(rtu[5], 0x0A);
}

TEST(BufHelperModbus, RtuAsciiRoundTripOfWriteRequest) {
    const unsigned char regs[6] = {0x00, 0x01, 0xFF, 0xFE, 0x80, 0x00};
    unsigned char req[32];
    const int n = CBufHelper::ModBusCmdN(req, 0x20, 16, 0x0100, 3, regs);
    // Three registers are 6 data bytes, and 9 + 6 = 15.
    ASSERT_EQ(n, 15);
    char ascii[64];
    const int a = CBufHelper::ModBusRtu2Ascii(req, ascii, static_cast<unsigned>(n));
    // Two digits for each of the 13 bytes before the CRC, plus the colon, two LRC digits and CR
    // LF: 26 + 5 = 31.
    ASSERT_EQ(a, 2 * (n - 2) + 5);
    EXPECT_EQ(ascii[0], ':');
    EXPECT_EQ(ascii[a - 2], '\r');
    EXPECT_EQ(ascii[a - 1], '\n');
    unsigned char back[32];
    ASSERT_EQ(CBufHelper::ModBusAscii2Rtu(ascii, back, static_cast<unsigned>(a)), n);
    EXPECT_EQ(Bytes(back, back + n), Bytes(req, req + n));
}

// Each rejection gives the same -1, so a caller learns that the text is bad but not why. The "odd
// digit count" row has 15 digits between the colon and CR, which cannot be split into bytes.
TEST(BufHelperModbus, AsciiToRtuRejects) {
    struct Case {
        const char* name;
        const char* text;
        unsigned len;
    } cases[] = {
        {"wrong LRC", ":010300000002FB\r\n", 17},
        {"message digit changed", ":010300000003FA\r\n", 17},
        {"odd digit count", ":010300000002FA0\r\n", 18},
        {"no digits", ":\r\n", 3},
        {"shorter than a frame", ":0\r\n", 4},
        {"nothing", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only what the frame can hold: a shorter copy lets the sanitizer see
        // any read past len.
        std::vector<char> in(c.text, c.text + c.len);
        unsigned char out[32];
        EXPECT_EQ(CBufHelper::ModBusAscii2Rtu(in.data(), out, c.len), -1);
    }
    unsigned char out[8];
    EXPECT_EQ(CBufHelper::ModBusAscii2Rtu(nullptr, out, 17), -1);
    EXPECT_EQ(CBufHelper::ModBusAscii2Rtu(kReadReqAscii, nullptr, 17), -1);
}

TEST(BufHelperModbus, AsciiToRtuShortestFrame) {
    // Only an LRC: an empty message, whose LRC is 0 and CRC 0xFFFF.
    unsigned char out[4] = {0x55, 0x55, 0x55, 0x55};
    // An array without a terminating zero, so len alone marks the end of the text.
    const char frame[5] = {':', '0', '0', '\r', '\n'};
    ASSERT_EQ(CBufHelper::ModBusAscii2Rtu(frame, out, 5), 2);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
    // Only the two CRC bytes may be written; the third keeps its filler.
    EXPECT_EQ(out[2], 0x55);
}

TEST(BufHelperModbus, RtuToAsciiShortInput) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    const unsigned char crcOnly[2] = {0xFF, 0xFF};
    // Fewer than two bytes cannot hold a CRC, so the call fails and, as the check of out[0] shows,
    // writes nothing.
    EXPECT_EQ(CBufHelper::ModBusRtu2Ascii(crcOnly, out, 1), -1);
    EXPECT_EQ(CBufHelper::ModBusRtu2Ascii(crcOnly, out, 0), -1);
    EXPECT_EQ(out[0], 'x');
    // Just a CRC: an empty message with LRC 00.
    ASSERT_EQ(CBufHelper::ModBusRtu2Ascii(crcOnly, out, 2), 5);
    EXPECT_EQ(std::string(out, 5), ":00\r\n");
    EXPECT_EQ(CBufHelper::ModBusRtu2Ascii(nullptr, out, 8), -1);
    EXPECT_EQ(CBufHelper::ModBusRtu2Ascii(kReadReq.data(), nullptr, 8), -1);
}

// ------------------------------------------------------------ YD/T 1363 frames

std::string ydFrame(const Bytes& info, unsigned char adr = 0x01, unsigned char cid1 = 0x40,
                    unsigned char cid2 = 0x4F, unsigned char ver = 0x21) {
    // 18 fixed characters: SOI, eight header digits, four of LENGTH, four of CHKSUM and CR. Each
    // INFO byte adds two digits, and the last element takes the terminating zero that YdCmd
    // writes.
    std::vector<unsigned char> out(18 + 2 * info.size() + 1);
    Bytes copy = info;
    const int n =
        CBufHelper::YdCmd(out.data(), adr, cid1, cid2, ver, copy.empty() ? nullptr : copy.data(),
                          static_cast<int>(copy.size()));
    return textOf(out.data(), n);
}

// Returns YdChk's code: 0 for a good frame, otherwise 1 to 7 for the first rule that fails.
// CheckRules has an example of each.
int ydChk(const std::string& f) {
    // An exact-size copy: a read past the frame is a sanitizer error.
    Bytes b(f.begin(), f.end());
    return CBufHelper::YdChk(b.data(), static_cast<int>(b.size()));
}

TEST(BufHelperYd, CommandWithoutInfo) {
    unsigned char out[32];
    std::memset(out, 'x', sizeof out);
    ASSERT_EQ(CBufHelper::YdCmd(out, 0x01, 0x40, 0x4F, 0x21, nullptr, 0), 18);
    // VER comes first in the frame although it is the fifth argument. The 12 characters after '~'
    // add up to 0x262, and 0x10000 - 0x262 = 0xFD9E is the CHKSUM.
    EXPECT_EQ(textOf(out, 18), "~2101404F0000FD9E\r");
    // The terminating zero is written but not counted in the returned 18.
    EXPECT_EQ(out[18], '\0');
    EXPECT_EQ(CBufHelper::YdChk(out, 18), 0);
    EXPECT_EQ(CBufHelper::YdDatLen(out, 18), 0);
    EXPECT_EQ(CBufHelper::YdCmd(nullptr, 1, 0x40, 0x4F, 0x21, nullptr, 0), 0);
}

TEST(BufHelperYd, CommandWithInfo) {
    const std::string f = ydFrame({0x01, 0xAB});
    // LENID 4: digits 0+0+4 = 4, LCHKSUM 0xC.
    ASSERT_EQ(f.size(), 22u);
    EXPECT_EQ(f.substr(0, 17), "~2101404FC00401AB");
    unsigned s = 0;
    // The sum runs over the characters as text, not over the decoded bytes, and leaves out SOI,
    // CHKSUM and CR.
    for (size_t i = 1; i < 17; ++i) s += static_cast<unsigned char>(f[i]);
    // HexVal reads the four CHKSUM digits, which are the two's complement of the sum in 16 bits.
    EXPECT_EQ(CBufHelper::HexVal(f.c_str() + 17, 4), (0u - s) & 0xFFFF);
    EXPECT_EQ(f.back(), '\r');
    EXPECT_EQ(ydChk(f), 0);
}

TEST(BufHelperYd, LengthFieldChecksumOverSizes) {
    // 7 and 8 lie on either side of a carry in LENID (00E and 010). 2047 is the largest INFO: its
    // 4094 characters, 0xFFE, still fit the 12 bits of LENID.
    const int sizes[] = {1, 7, 8, 100, 300, 2047};
    for (int n : sizes) {
        SCOPED_TRACE(n);
        const std::string f = ydFrame(Bytes(static_cast<size_t>(n), 0x3C));
        ASSERT_EQ(f.size(), static_cast<size_t>(18 + 2 * n));
        unsigned digits = 0;
        for (int i = 9; i < 13; ++i)
            digits += CBufHelper::ascii2hex(static_cast<unsigned char>(f[i]));
        // LCHKSUM, the first of the four digits, fills their sum up to a multiple of 16. For 7
        // bytes LENID is 00E, so LCHKSUM is 2 and the sum is 16.
        EXPECT_EQ(digits % 16, 0u);
        // LENID, the low 12 bits, counts characters, hence twice the number of INFO bytes.
        EXPECT_EQ(CBufHelper::HexVal(f.c_str() + 9, 4) & 0xFFF, static_cast<unsigned>(2 * n));
        EXPECT_EQ(ydChk(f), 0);
        Bytes b(f.begin(), f.end());
        EXPECT_EQ(CBufHelper::YdDatLen(b.data(), static_cast<int>(b.size())), 2 * n);
    }
}

TEST(BufHelperYd, ThreeHundredInfoBytes) {
    const std::string f = ydFrame(Bytes(300, 0x5A));
    ASSERT_EQ(f.size(), 618u);
    EXPECT_EQ(f.substr(9, 4), "1258");  // 2 + 5 + 8 = 15: LCHKSUM 1
    EXPECT_EQ(ydChk(f), 0);
    // One character more or fewer breaks the length rule.
    std::string longer = f;
    // Inserted at the start of INFO, so SOI and CR keep their places and the characters stay
    // hexadecimal. Only 602 INFO characters against a LENID of 600 make it fail, and that is
    // reported before the CHKSUM is judged.
    longer.insert(13, "00");
    EXPECT_EQ(ydChk(longer), 5);
}

TEST(BufHelperYd, CountCutTo11Bits) {
    // Just four bytes back the large counts below, so the cut must come before INFO is read. A
    // negative count needs its own rule, since the low 11 bits of -1 are 2047.
    Bytes info(4, 0x11);
    std::vector<unsigned char> out(64);
    // 2048 + 2 -> 2 bytes
    EXPECT_EQ(CBufHelper::YdCmd(out.data(), 1, 0x40, 0x4F, 0x21, info.data(), 2048 + 2), 22);
    // YdDatLen answers in characters: two INFO bytes are 4.
    EXPECT_EQ(CBufHelper::YdDatLen(out.data(), 22), 4);
    // A negative count gives an empty INFO.
    EXPECT_EQ(CBufHelper::YdCmd(out.data(), 1, 0x40, 0x4F, 0x21, info.data(), -1), 18);
    // A count without INFO gives an empty INFO too.
    EXPECT_EQ(CBufHelper::YdCmd(out.data(), 1, 0x40, 0x4F, 0x21, nullptr, 5), 18);
    EXPECT_EQ(textOf(out.data(), 18), "~2101404F0000FD9E\r");
}

TEST(BufHelperYd, CheckRules) {
    const std::string good = "~2101404F0000FD9E\r";
    // Copies the good frame and changes one character. Index 0 is SOI, 1 to 8 the header, 9 to 12
    // LENGTH, 13 to 16 CHKSUM and 17 CR.
    auto with = [&](size_t i, char c) {
        std::string s = good;
        s[i] = c;
        return s;
    };
    // The codes mean: 1 null or too short, 2 no SOI, 3 not a hexadecimal digit, 4 CR too early, 5
    // wrong length, 6 LENGTH digits that do not add up, 7 wrong CHKSUM. The order matters: a
    // changed LENGTH digit spoils the CHKSUM too, yet 6 is reported.
    struct Case {
        const char* name;
        std::string frame;
        int want;
    } cases[] = {
        {"good", good, 0},
        {"good with trailing bytes after CR", good + "~21", 0},
        {"17 characters", good.substr(0, 17), 1},
        {"empty", "", 1},
        {"no SOI", with(0, '#'), 2},
        {"non-hex digit", with(5, 'G'), 3},
        {"space in CHKSUM", with(14, ' '), 3},
        {"CR too early", "~2101404F\r" + std::string(10, '0'), 4},
        {"length not LENID + 18", good.substr(0, 13) + "00" + good.substr(13), 5},
        {"no CR, wrong length", "~2101404F0000FD9E00", 5},
        {"LENGTH digits off (LENID kept)", with(9, '1'), 6},
        {"address digit changed", with(4, '2'), 7},
        {"CHKSUM digit changed", with(16, 'F'), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ydChk(c.frame), c.want);
    }
    EXPECT_EQ(CBufHelper::YdChk(nullptr, 18), 1);
}

TEST(BufHelperYd, CheckReadsNothingPastLen) {
    // A good frame handed over with len one short of its CR: the missing CR
    // makes the length rule fail, and nothing beyond len is touched.
    const std::string good = ydFrame({0x10, 0x20, 0x30});
    Bytes cut(good.begin(), good.end() - 1);
    EXPECT_EQ(CBufHelper::YdChk(cut.data(), static_cast<int>(cut.size())), 5);
    // Long enough for the shortest frame, but LENID announces 6 INFO characters, which calls for
    // 24 in all.
    Bytes tiny(good.begin(), good.begin() + 18);
    EXPECT_EQ(CBufHelper::YdChk(tiny.data(), 18), 5);
}

TEST(BufHelperYd, DataLength) {
    const std::string f = ydFrame(Bytes(10, 0x00));
    Bytes b(f.begin(), f.end());
    EXPECT_EQ(CBufHelper::YdDatLen(b.data(), static_cast<int>(b.size())), 20);
    // 17 is below the shortest frame, so the answer is -1 even though the LENGTH field itself is
    // there.
    EXPECT_EQ(CBufHelper::YdDatLen(b.data(), 17), -1);
    // Only the LENGTH field is read: the answer is 20 although the 18 characters given cannot hold
    // that INFO. Completeness is for YdChk to decide.
    EXPECT_EQ(CBufHelper::YdDatLen(b.data(), 18), 20);
    EXPECT_EQ(CBufHelper::YdDatLen(nullptr, 100), -1);
}

// Gives the index in the frame text where a float starts. INFO begins at 13, a flag and each byte
// field take 2 characters, and a float takes 8. Items count from 1 with the byte fields included,
// so item 4 after 2 byte fields is the second float: 13 + 4 + 8 = 25.
TEST(BufHelperYd, FloatIndexTable) {
    struct Case {
        unsigned char item, nBytes, hasFlag;
        int want;
    } cases[] = {
        {3, 1, 1, 25},  // 13 + 2 + 2 + 8
        {1, 0, 0, 13},         {2, 0, 0, 21}, {1, 0, 1, 15},
        {4, 2, 0, 13 + 4 + 8}, {1, 2, 0, 17},  // among the one-byte fields: the first value
        {2, 2, 1, 19},         {0, 0, 0, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.item) << "," << int(c.nBytes) << "," << int(c.hasFlag));
        EXPECT_EQ(CBufHelper::YdIdxF(c.item, c.nBytes, c.hasFlag), c.want);
    }
}

TEST(BufHelperYd, FloatValuesOutOfReply) {
    // Flag 00, one byte field 07, then 1.0f and -2.5f stored least
    // significant byte first.
    const Bytes info = {0x00, 0x07, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0};
    const std::string f = ydFrame(info, 0x01, 0x40, 0x41);
    ASSERT_EQ(ydChk(f), 0);
    // Item 1 is the byte field, so item 2 is the first float, at 13 + 2 + 2 = 17.
    EXPECT_FLOAT_EQ(CBufHelper::YdDatF(f.c_str(), 2, 1, 1), 1.0f);
    EXPECT_FLOAT_EQ(CBufHelper::YdDatF(f.c_str(), 3, 1, 1), -2.5f);
    // An item that falls on a byte field gives the first float, not the byte's value 7.
    EXPECT_FLOAT_EQ(CBufHelper::YdDatF(f.c_str(), 1, 1, 1), 1.0f);
    EXPECT_FLOAT_EQ(CBufHelper::YdDatF(nullptr, 2, 1, 1), 0.0f);
}

// ------------------------------------------------- hexadecimal digits and text

TEST(BufHelperText, DigitConversions) {
    struct Case {
        unsigned char c, v;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                 {'G', 0}, {'g', 0}, {' ', 0},  {'/', 0},  {':', 0},  {0xB0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.c));
        EXPECT_EQ(CBufHelper::ascii2hex(c.c), c.v);
    }
    // High gives the upper four bits as a digit and Low the lower four, both in upper case.
    EXPECT_EQ(CBufHelper::hex2asciiHigh(0xA5), 'A');
    EXPECT_EQ(CBufHelper::hex2asciiLow(0xA5), '5');
    EXPECT_EQ(CBufHelper::hex2asciiHigh(0x0F), '0');
    EXPECT_EQ(CBufHelper::hex2asciiLow(0xFE), 'E');
}

// Each digit shifts the value by four bits, so of nine digits the first drops out: "123456789"
// gives 0x23456789. A character that is no digit still takes its place as 0, which makes "1G"
// 0x10. A length of zero or less gives 0.
TEST(BufHelperText, HexValTable) {
    struct Case {
        const char* s;
        int len;
        unsigned int want;
    } cases[] = {
        {"1G", 2, 0x10},
        {"12", 1, 0x1},
        {"12", 2, 0x12},
        {"ff", 2, 0xFF},
        {"1", 4, 0x1},  // stops at the zero byte
        {"DEADBEEF", 8, 0xDEADBEEFu},
        {"123456789", 9, 0x23456789u},
        {"7F", 0, 0},
        {"7F", -3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(CBufHelper::HexVal(c.s, c.len), c.want);
    }
    EXPECT_EQ(CBufHelper::HexVal(nullptr, 4), 0u);
}

TEST(BufHelperText, HexValFloat) {
    EXPECT_FLOAT_EQ(CBufHelper::HexValF("0000803F"), 1.0f);
    EXPECT_FLOAT_EQ(CBufHelper::HexValF("000020c0"), -2.5f);
    const unsigned char asRead[4] = {0x3F, 0x80, 0x00, 0x00};
    // The text is turned into bytes in its own order, without reversal, so "3F800000" is not 1.0f
    // but whatever fvFromBuf makes of those four bytes.
    EXPECT_FLOAT_EQ(CBufHelper::HexValF("3F800000"), CBufHelper::fvFromBuf(asRead));
    // A short text: the digits present, the rest 0; nothing after the zero read.
    const char shortText[3] = {'0', '0', '\0'};
    EXPECT_FLOAT_EQ(CBufHelper::HexValF(shortText), 0.0f);
    EXPECT_FLOAT_EQ(CBufHelper::HexValF(nullptr), 0.0f);
}

// A count of 0 means up to the end of the text; a positive count is a maximum in bytes, not
// characters. A character that is no digit reads as 0, as the "0Z" row shows, and a negative count
// gives nothing.
TEST(BufHelperText, BufFromStrTable) {
    struct Case {
        const char* s;
        int count;
        Bytes want;
    } cases[] = {
        {"01AB7f", 0, {0x01, 0xAB, 0x7F}},
        {"01AB7f", 2, {0x01, 0xAB}},
        {"01AB7", 0, {0x01, 0xAB}},  // a lone last digit makes no byte
        {"01AB", 5, {0x01, 0xAB}},   // no pair read past the text
        {"0Z", 0, {0x00}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s << " " << c.count);
        unsigned char out[16];
        const int n = CBufHelper::BufFromStr(out, c.s, c.count);
        ASSERT_EQ(n, static_cast<int>(c.want.size()));
        EXPECT_EQ(Bytes(out, out + n), c.want);
    }
    unsigned char out[4];
    EXPECT_EQ(CBufHelper::BufFromStr(out, nullptr, 0), 0);
    EXPECT_EQ(CBufHelper::BufFromStr(out, "0102", -1), 0);
    // With a count the text need not be terminated.
    const char unterminated[4] = {'1', '2', '3', '4'};
    // Reads exactly the four characters of the two pairs; there is no zero behind them to stop at.
    ASSERT_EQ(CBufHelper::BufFromStr(out, unterminated, 2), 2);
    EXPECT_EQ(out[1], 0x34);
}

// With a separator, n bytes make 3n - 1 characters, as none follows the last byte; with 0 they
// make 2n. Both functions have to give the same text.
TEST(BufHelperText, BytesToTextTable) {
    const Bytes b = {0x1F, 0xA0};
    const Bytes one = {0x05};
    const Bytes three = {0x00, 0xFF, 0x7E};
    struct Case {
        const Bytes* data;
        int sep;
        const char* want;
    } cases[] = {
        {&b, ':', "1F:A0"}, {&b, ' ', "1F A0"},        {&b, 0, "1FA0"},
        {&one, ' ', "05"},  {&three, '-', "00-FF-7E"}, {&three, 0, "00FF7E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        const int len = static_cast<int>(c.data->size());
        EXPECT_EQ(CBufHelper::BufToStr(c.data->data(), len, static_cast<char>(c.sep)), c.want);
        char out[32];
        // The filler makes the string comparison prove that a terminating zero was written.
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(CBufHelper::HexStr2AsciiStr(out, reinterpret_cast<const char*>(c.data->data()),
                                              len, c.sep),
                  static_cast<int>(std::strlen(c.want)));
        EXPECT_STREQ(out, c.want);
    }
    EXPECT_EQ(CBufHelper::BufToStr(b.data(), 0, ':'), "");
    EXPECT_EQ(CBufHelper::BufToStr(nullptr, 2, ':'), "");

    char out[8] = "xxxxxxx";
    EXPECT_EQ(CBufHelper::HexStr2AsciiStr(out, "\x1F", 0, ' '), 0);
    // Nothing to convert still leaves an empty, terminated text in the buffer.
    EXPECT_STREQ(out, "");
    EXPECT_EQ(CBufHelper::HexStr2AsciiStr(nullptr, "\x1F", 1, ' '), -1);
    EXPECT_EQ(CBufHelper::HexStr2AsciiStr(out, nullptr, 1, ' '), -1);
    // A negative separator separates nothing.
    EXPECT_EQ(CBufHelper::HexStr2AsciiStr(out, "\x1F\xA0", 2, -1), 4);
    EXPECT_STREQ(out, "1FA0");
}

// The text is split at each single space and each piece gives one byte. An empty piece counts as
// 0, so "1  2" has a 00 in the middle and "ab " one at the end.
TEST(BufHelperText, TextToBytesTable) {
    struct Case {
        const char* s;
        Bytes want;
    } cases[] = {
        {"1 AB", {0x01, 0xAB}},
        {"01 AB 7F", {0x01, 0xAB, 0x7F}},
        {"123", {0x23}},  // only the last two digits count
        {"1  2", {0x01, 0x00, 0x02}},
        {"ab ", {0xAB, 0x00}},
        {"7", {0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        char out[16];
        std::memset(out, 'x', sizeof out);
        const int n = CBufHelper::AsciiStr2HexStr(out, c.s, static_cast<int>(std::strlen(c.s)));
        ASSERT_EQ(n, static_cast<int>(c.want.size()));
        EXPECT_EQ(Bytes(out, out + n), c.want);
        // A zero follows the data, so the output needs one byte more than the returned count.
        EXPECT_EQ(out[n], '\0');
    }
    char out[4] = "xxx";
    // An empty text gives no byte at all, unlike an empty piece between spaces.
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(out, "", 0), 0);
    EXPECT_EQ(out[0], '\0');
    // len counts, but a zero byte ends the text.
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(out, "1 2 3", 3), 2);
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(out, "1 2", 10), 2);
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(nullptr, "1", 1), -1);
    EXPECT_EQ(CBufHelper::AsciiStr2HexStr(out, nullptr, 1), -1);
}

TEST(BufHelperText, TextRoundTrip) {
    const Bytes b = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF};
    const std::string spaced = CBufHelper::BufToStr(b.data(), 6, ' ');
    char back[16];
    // Text with spaces goes back through AsciiStr2HexStr, packed text through BufFromStr. Without
    // spaces, AsciiStr2HexStr would take the whole text as one piece and return a single byte.
    ASSERT_EQ(CBufHelper::AsciiStr2HexStr(back, spaced.c_str(), static_cast<int>(spaced.size())),
              6);
    EXPECT_EQ(Bytes(back, back + 6), b);
    const std::string packed = CBufHelper::BufToStr(b.data(), 6, 0);
    unsigned char out[16];
    ASSERT_EQ(CBufHelper::BufFromStr(out, packed.c_str(), 0), 6);
    EXPECT_EQ(Bytes(out, out + 6), b);
}

// ------------------------------------------------------------ character sets

struct ConvCase {
    // Also becomes the test's name in the suite, so it must be unique and, by GoogleTest's rules,
    // made of letters and digits only.
    const char* name;
    const char* to;
    const char* from;
    Bytes in;
    Bytes want;
};
// GoogleTest finds this by argument type and then prints the case's name instead of dumping its
// bytes.
void PrintTo(const ConvCase& c, std::ostream* os) {
    *os << c.name;
}

class BufHelperCharset : public testing::TestWithParam<ConvCase> {};

TEST_P(BufHelperCharset, Converts) {
    const ConvCase& c = GetParam();
    std::vector<char> in(c.in.begin(), c.in.end());
    // This overload takes no length and stops at the first zero byte, so the input has to end in
    // one.
    in.push_back('\0');
    // Room for four output bytes per input byte and a byte order mark. The filler shows where the
    // conversion stopped writing.
    std::vector<char> out(4 * in.size() + 8, 'x');
    const int n = CBufHelper::conv_code(c.to, c.from, out.data(), in.data());
    ASSERT_EQ(n, static_cast<int>(c.want.size()));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.want);
    EXPECT_EQ(out[static_cast<size_t>(n)], 'x') << "no terminating zero expected";
}

// "温度" compiled as GBK; the literal checks the build's character set too.
const char kWendu[] = "温度";

// UCS-2 and UTF-16 are expected high byte first, and only UTF-16 output starts with the mark FE
// FF. Empty input gives nothing, not even the mark. In UTF-16 input the mark is consumed, and
// without one the bytes are read high byte first.
INSTANTIATE_TEST_SUITE_P(
    BufHelper, BufHelperCharset,
    testing::Values(
        ConvCase{"GbkToUcs2", "UCS-2", "GBK", bytesOf(kWendu), {0x6E, 0x29, 0x5E, 0xA6}},
        ConvCase{"Ucs2ToGbk", "GBK", "UCS-2", {0x6E, 0x29, 0x5E, 0xA6}, {0xCE, 0xC2, 0xB6, 0xC8}},
        ConvCase{"AsciiToUcs2", "UCS-2", "GBK", bytesOf("A"), {0x00, 0x41}},
        ConvCase{"AbcToUtf16",
                 "UTF-16",
                 "GBK",
                 bytesOf("abc"),
                 {0xFE, 0xFF, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63}},
        ConvCase{
            "GbkToUtf16", "UTF-16", "GBK", bytesOf(kWendu), {0xFE, 0xFF, 0x6E, 0x29, 0x5E, 0xA6}},
        ConvCase{"NamesIgnoreCase", "ucs-2", "gbk", bytesOf("ab"), {0x00, 0x61, 0x00, 0x62}},
        ConvCase{"Utf16SourceWithMark", "GBK", "UTF-16", {0xFE, 0xFF, 0x6E, 0x29}, {0xCE, 0xC2}},
        ConvCase{"Utf16SourceNoMark",
                 "GBK",
                 "UTF-16",
                 {0x6E, 0x29, 0x5E, 0xA6},
                 {0xCE, 0xC2, 0xB6, 0xC8}},
        // UCS-2 text of "abc" begins with a zero byte: nothing to convert.
        ConvCase{"Ucs2EndsAtZeroByte", "GBK", "UCS-2", {0x00, 0x61, 0x00, 0x62}, {}},
        ConvCase{"Ucs2StopsAtInnerZero", "GBK", "UCS-2", {0x6E, 0x29, 0x00, 0x61}, {0xCE, 0xC2}},
        // An invalid GBK sequence ends the conversion after what went before.
        ConvCase{"InvalidInputEndsEarly", "UCS-2", "GBK", {'a', 0xFF, 0xFF, 'b'}, {0x00, 0x61}},
        // A character set the C library does not know: the bytes are copied.
        ConvCase{"UnknownSetCopies", "NO-SUCH-SET", "GBK", bytesOf("ab"), {'a', 'b'}},
        ConvCase{"EmptyUtf16", "UTF-16", "GBK", {}, {}}),
    [](const testing::TestParamInfo<ConvCase>& i) { return std::string(i.param.name); });

TEST(BufHelperCharsetRoundTrip, GbkUcs2AndBack) {
    char in[] = "机房温度过高 ABC 123";
    char ucs[128];
    const int n = CBufHelper::conv_code("UCS-2", "GBK", ucs, in);
    ASSERT_GT(n, 0);
    // "机房温度过高" are 6 characters, " ABC 123" 8: 14 UCS-2 units.
    ASSERT_EQ(n, 28);
    EXPECT_EQ(static_cast<unsigned char>(ucs[0]), 0x67);  // 机 U+673A
    EXPECT_EQ(static_cast<unsigned char>(ucs[1]), 0x3A);

    // Back through a descriptor of our own (the text has zero bytes inside).
    iconv_t cd = iconv_open("GBK", "UCS-2BE");
    // The value iconv_open returns on failure has to be ruled out here, because conv_code takes it
    // as an order to copy the bytes unchanged.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    char back[128];
    // This overload is given the length, so it gets past the zero high bytes of " ABC 123", where
    // the overload taking names would stop.
    const int m = CBufHelper::conv_code(cd, back, ucs, n);
    iconv_close(cd);
    // Six characters of two bytes and eight of one: 20 bytes of GBK again.
    ASSERT_EQ(m, static_cast<int>(std::strlen(in)));
    EXPECT_EQ(std::string(back, static_cast<size_t>(m)), in);
}

TEST(BufHelperCharsetRoundTrip, DescriptorOverload) {
    char in[] = {'a', '\0', 'b'};
    char out[16];
    std::memset(out, 'x', sizeof out);
    // The failure value copies the bytes, zero bytes included.
    EXPECT_EQ(CBufHelper::conv_code(reinterpret_cast<void*>(-1), out, in, 3), 3);
    // Both strings are built with a length, so the comparison goes past the zero byte in the
    // middle.
    EXPECT_EQ(std::string(out, 3), std::string(in, 3));
    EXPECT_EQ(out[3], 'x');
    EXPECT_EQ(CBufHelper::conv_code(reinterpret_cast<void*>(-1), out, in, 0), 0);
    EXPECT_EQ(CBufHelper::conv_code(reinterpret_cast<void*>(-1), nullptr, in, 3), 0);
    EXPECT_EQ(CBufHelper::conv_code(reinterpret_cast<void*>(-1), out, nullptr, 3), 0);
    char txt[] = "A";
    // A null name or a null buffer gives 0. This differs from an unknown character set, for which
    // the bytes are copied.
    EXPECT_EQ(CBufHelper::conv_code(nullptr, "GBK", out, txt), 0);
    EXPECT_EQ(CBufHelper::conv_code("UCS-2", "GBK", nullptr, txt), 0);
    EXPECT_EQ(CBufHelper::conv_code("UCS-2", "GBK", out, nullptr), 0);
}

}  // namespace
