// Stateless byte-order, checksum, Modbus, YD/T 1363, hexadecimal-text and
// character-set routines shared by every device module.  Exported from
// libqxsm.so for hosts that build frames of their own.
#ifndef QXSM_PROTO_BUFHELPER_H
#define QXSM_PROTO_BUFHELPER_H

#include <string>

#define QXSM_EXPORT __attribute__((visibility("default")))

class QXSM_EXPORT CBufHelper {
public:
    // ---- byte order: plain names are most significant byte first, LH least first
    static unsigned int dwFromBuf(const unsigned char* p);
    static void dwToBuf(unsigned char* p, unsigned int v);
    static unsigned int dwFromBufLH(const unsigned char* p);
    static void dwToBufLH(unsigned char* p, unsigned int v);
    static unsigned short wdFromBuf(const unsigned char* p);
    static void wdToBuf(unsigned char* p, unsigned short v);
    static unsigned short wdFromBufLH(const unsigned char* p);
    static void wdToBufLH(unsigned char* p, unsigned short v);
    // IEEE-754 single read as stored (least significant byte first) ...
    static float fvFromBuf(const unsigned char* p);
    // ... but written with its bit pattern most significant byte first.
    static void fvToBuf(unsigned char* p, float v);
    static double doubleFromBuf(const unsigned char* p);
    // Bit (bit & 7) of byte (bit / 8); 0 when the byte lies at or beyond len.
    static int GetBitState(const unsigned char* data, unsigned len, unsigned bit);

    // ---- checksums (a null pointer or a length of 0 or less sums nothing)
    static int sum(const unsigned char* data, int len);
    static int lrc(const unsigned char* data, int len);
    static int Xor(const unsigned char* data, int len);
    static unsigned char ModBusAsciiLRC(const unsigned char* data, unsigned len);
    // CRC-16/MODBUS (init 0xFFFF, reflected 0xA001) and CRC-16/XMODEM (init 0,
    // 0x1021).  The 8-bit length covers at most 255 bytes.
    static unsigned short crc16(unsigned char* data, unsigned char len);
    static unsigned short crc16x(unsigned char* data, unsigned char len);

    // ---- Modbus requests (multi-byte fields high byte first, CRC low byte first)
    // 8-byte RTU read request; returns 8 (0 for a null buffer).
    static int ModBusCmd(unsigned char* buf, unsigned char addr, unsigned char func,
                         unsigned short start, unsigned short count);
    // Function 15/16: write request with the coil/register bytes of data (null
    // data: count and byte count 0); any other function: the 8-byte form.
    // Returns the frame length, 0 for a null buffer or a write beyond the
    // Modbus limits (1968 coils, 123 registers).  Room: 9 + byte count.
    static int ModBusCmdN(unsigned char* buf, unsigned char addr, unsigned char func,
                          unsigned short start, unsigned short count, const unsigned char* data);
    // ':', the read request as hex pairs, LRC, CR LF and a zero; returns 17.
    static int ModBusCmdAscii(char* buf, unsigned char addr, unsigned char func,
                              unsigned short start, unsigned short count);
    // len includes the RTU frame's CRC; writes 2 * (len - 2) + 5 characters
    // (no zero) and returns that count, -1 for len < 2 or a null pointer.
    static int ModBusRtu2Ascii(const unsigned char* rtu, char* out, unsigned len);
    // len includes ':' and CR LF.  Checks the LRC and replaces it by the CRC;
    // returns the RTU length (len - 1) / 2, or -1 for a wrong LRC, a null
    // pointer, len < 5, an odd digit count or a message over 255 bytes.
    static int ModBusAscii2Rtu(const char* ascii, unsigned char* out, unsigned len);

    // ---- YD/T 1363.3 ASCII frames
    // Command frame for n & 0x7FF INFO bytes (none for n < 0 or null info),
    // zero-terminated; returns 18 + 2 * INFO bytes (0 for a null out).
    static int YdCmd(unsigned char* out, unsigned char adr, unsigned char cid1, unsigned char cid2,
                     unsigned char ver, unsigned char* info, int n);
    // 0 for a good frame, else the first failing rule: 1 short (or null),
    // 2 no '~', 3 non-hex digit, 4 short up to the first CR, 5 length differs
    // from LENID + 18, 6 LENGTH digits do not add to 0 mod 16, 7 CHKSUM.
    // Reads nothing at or beyond len.
    static int YdChk(const unsigned char* frame, int len);
    // LENID (low 12 bits of LENGTH), -1 for a null frame or len <= 17.
    static int YdDatLen(const unsigned char* frame, int len);
    // Character index of a float item: 13 (+2 flag) + 2 * nBytes + 8 * (item -
    // nBytes - 1); an item among the one-byte fields reads the first float.
    static int YdIdxF(unsigned char item, unsigned char nBytes, unsigned char hasFlag);
    static float YdDatF(const char* frame, unsigned char item, unsigned char nBytes,
                        unsigned char hasFlag);

    // ---- hexadecimal digits and text
    static unsigned char ascii2hex(unsigned char c);
    static char hex2asciiHigh(unsigned char b);
    static char hex2asciiLow(unsigned char b);
    // Up to len digits, stopping at a zero byte; a non-digit counts as 0.
    static unsigned int HexVal(const char* s, int len);
    // 8 digits -> 4 bytes in order -> fvFromBuf (first byte least significant).
    static float HexValF(const char* s);
    // Digit pairs to bytes; count 0 converts the whole text, otherwise at most
    // count pairs and never past the text's end.  Returns the byte count.
    static int BufFromStr(unsigned char* out, const char* s, int count);
    // "1F:A0" with sep ':', "1FA0" with sep 0.
    static std::string BufToStr(const unsigned char* data, int len, char sep);
    // Like BufToStr into out, zero-terminated (sep > 0 separates); returns the
    // text length, -1 for a null pointer.
    static int HexStr2AsciiStr(char* out, const char* data, int len, int sep);
    // "01 AB 7F" -> 01 AB 7F: a space starts the next byte, the last two digits
    // of a group count.  Returns the byte count (0 for an empty text) and
    // writes a zero after the bytes; -1 for a null pointer.
    static int AsciiStr2HexStr(char* out, const char* s, int len);

    // ---- character sets (GBK <-> UCS-2 / UTF-16, big-endian on the wire)
    // Converts len bytes with an iconv descriptor (the failure value (iconv_t)-1
    // copies them), allowing 4 * len output bytes; returns the bytes written,
    // no terminating zero.  An invalid sequence ends the conversion early.
    static int conv_code(void* cd, char* out, char* in, int len);
    // Converts the zero-terminated text in from charset `from` to `to` (names
    // matched without regard to case).  "UCS-2" is big-endian both ways;
    // "UTF-16" output is FE FF followed by big-endian text.  Room: 4 *
    // strlen(in) + 2 bytes.
    static int conv_code(const char* to, const char* from, char* out, char* in);
};

#endif
