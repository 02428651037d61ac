// The SMS PDU codec: its functions as tables of inputs and exact outputs,
// the units decoded again (numbers, 7-bit, UCS-2, the concatenation
// header), an independent decoder (gammu) reading every kind of unit the
// codec builds, and the send dialogue with a modem on the scripted channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/AlarmBench.h"
#include "proto/BufHelper.h"
#include "proto/GsmPdu.h"

using namespace bench;

namespace {

// Builds a record for the encoders from plain strings. The record is cleared first, and snprintf
// cuts whatever does not fit its field and still ends it with a zero, so an over-long text reaches
// the codec shortened. A field without its zero therefore has to be made by hand, as the refusal
// test does with szDest.
SM_PARAM Param(const char* smsc, const char* dest, int dcs, const std::string& text) {
    SM_PARAM p;
    memset(&p, 0, sizeof p);
    snprintf(p.szSmsc, sizeof p.szSmsc, "%s", smsc);
    snprintf(p.szDest, sizeof p.szDest, "%s", dest);
    p.nDcs = static_cast<unsigned char>(dcs);
    snprintf(p.szText, sizeof p.szText, "%s", text.c_str());
    return p;
}

// Encodes a single unit and returns its hex text. The count returned must equal the length of the
// string, so a refused record gives 0 and an empty string and passes here; callers compare the
// text itself.
std::string Pdu(const SM_PARAM& p) {
    char out[SM_PDU_TEXT_CAP];
    // A filler that is not zero: if the encoder left out the closing zero, strlen would run on
    // into the x's and disagree with the count.
    memset(out, 'x', sizeof out);
    const int n = gsmEncodePdu(&p, out);
    EXPECT_EQ(static_cast<size_t>(n), strlen(out));
    return out;
}

// Encodes one part of a long text. index runs from 1 to total, and ref is the number that ties the
// parts of one message together.
std::string Part(const SM_PARAM& p, int total, int index, int ref) {
    char out[SM_PDU_TEXT_CAP];
    const int n = gsmEncodePdul(&p, out, total, index, ref);
    EXPECT_EQ(static_cast<size_t>(n), strlen(out));
    return out;
}

// Cuts at each separator and keeps empty fields, so "a||b" gives three fields and a trailing
// separator gives an empty last one. The field count of a gammu line depends on that.
std::vector<std::string> Split(const std::string& s, char sep) {
    // Starts with one empty string so that out.back() is valid from the first character on; an
    // empty input gives one empty field.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// ---------------------------------------------------------------- functions

TEST(GsmCodec, HexTextAndSemiOctets) {
    const unsigned char bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
    char text[16];
    // Lengths go in as units of the source and come back as units of the result: 4 bytes give 8
    // characters here, and 8 characters give 4 bytes below.
    EXPECT_EQ(8, gsmBytes2String(bytes, text, 4));
    EXPECT_STREQ("001FA0FF", text);
    unsigned char back[4];
    EXPECT_EQ(4, gsmString2Bytes("001FA0FF", back, 8));
    EXPECT_EQ(0, memcmp(bytes, back, 4));
    // Lower case is no hex digit here: 'a' counts as 0x61 - 0x37.
    EXPECT_EQ(1, gsmString2Bytes("0a", back, 2));
    EXPECT_EQ(0x0A, back[0]);

    // Digits are swapped in pairs, and an odd count is filled up with F: 13 digits ending in 8
    // become 7 pairs, the last written F8, hence 14 characters. Twelve digits need no filler and
    // stay 12.
    const struct {
        const char* digits;
        const char* semi;
        int n;
    } cases[] = {
        {"8613912345678", "683119325476F8", 14},
        {"8613800000500", "683108000005F0", 14},
        {"861391234567", "683119325476", 12},
        {"1", "F1", 2},
    };
    for (const auto& c : cases) {
        char out[32], digits[32];
        const int len = static_cast<int>(strlen(c.digits));
        EXPECT_EQ(c.n, gsmInvertNumbers(c.digits, out, len));
        EXPECT_STREQ(c.semi, out);
        // The way back takes the padded length, 14 for 13 digits, and must drop the F again to
        // return 13.
        EXPECT_EQ(len, gsmSerializeNumbers(out, digits, c.n));
        EXPECT_STREQ(c.digits, digits);
    }
}

TEST(GsmCodec, SevenBitPackingBothWays) {
    // The zero is packed as one more character and whole bytes are kept: "abc" and its zero are 4
    // times 7 = 28 bits, which come out as 3 bytes. "1234567" with its zero fills 56 bits, exactly
    // 7 bytes, so its last byte is 00.
    const struct {
        const char* text;
        const char* packed;  // the text and its zero, packed
    } cases[] = {
        {"abc", "61F118"},
        {"hellohello", "E8329BFD4697D9EC37"},
        {"1234567", "31D98C56B3DD00"},
        {"12345678", "31D98C56B3DD70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char out[32];
        // The + 1 hands over the closing zero as well; the packed strings in the table count on
        // it.
        const int n = gsmEncode7bit(c.text, out, static_cast<int>(strlen(c.text)) + 1);
        char hex[80];
        gsmBytes2String(out, hex, n);
        EXPECT_STREQ(c.packed, hex);
        char back[48];
        const int m = gsmDecode7bit(out, back, n);
        // The last bits of a packing hold the zero (or less than a character).
        ASSERT_GE(m, static_cast<int>(strlen(c.text)));
        // Only the text's own length is compared, because the decoder may return one character
        // more: the 7 bytes of "1234567" hold 8 characters, the last being the zero.
        EXPECT_EQ(std::string(c.text), std::string(back, strlen(c.text)));
    }
    // An eighth bit does not spill into the next character.
    unsigned char a[4], b[4];
    // 0xC1 is 0x41 with bit 7 set. That bit position belongs to the lowest bit of the next
    // character, so if it were kept, 0x42 would read back as 0x43.
    gsmEncode7bit("\xC1\x42", a, 3);
    gsmEncode7bit("\x41\x42", b, 3);
    EXPECT_EQ(0, memcmp(a, b, 2));
}

TEST(GsmCodec, Ucs2BothWaysAndEightBit) {
    unsigned char u[SM_UCS2_CAP];
    // The result counts bytes, two for each character, with no closing zero among them.
    EXPECT_EQ(6, gsmEncodeUcs2("abc", u, 0));
    EXPECT_EQ("00 61 00 62 00 63", HexOf(u, 6));
    const std::string alarm = std::string("告警");
    // Two characters of two bytes each in the source string become 4 bytes, high byte first:
    // U+544A is written 54 4A.
    ASSERT_EQ(4, gsmEncodeUcs2(alarm.c_str(), u, 0));
    EXPECT_EQ("54 4A 8B 66", HexOf(u, 4));
    char g[16];
    // Every byte is decoded: a Latin character's high byte 0 ends nothing.
    const unsigned char mixed[] = {0x00, 0x41, 0x54, 0x4A, 0x8B, 0x66, 0x00, 0x31};
    // Eight bytes are four characters. Back in the text's own encoding the two Latin ones take one
    // byte and the two Chinese ones two bytes each, so the count is 6.
    EXPECT_EQ(6, gsmDecodeUcs2(mixed, g, 8));
    EXPECT_EQ("A" + alarm + "1", std::string(g));
    // g still holds the longer string from above, so the comparison that follows also proves that
    // the decoder writes a closing zero.
    EXPECT_EQ(3, gsmDecode8bit(reinterpret_cast<const unsigned char*>("xyz"), g, 3));
    EXPECT_STREQ("xyz", g);
    unsigned char e[4];
    EXPECT_EQ(3, gsmEncode8bit("xyz", e, 3));
    EXPECT_EQ(0, memcmp(e, "xyz", 3));

    // The longest text fills 1022 bytes of UCS-2; a text without its zero
    // within the record is taken as its first 511 bytes.
    std::string longest(600, 'a');
    // 600 letters are cut to 511, and 511 times 2 is 1022.
    EXPECT_EQ(1022, gsmEncodeUcs2(longest.c_str(), u, 0));
    std::string wide;
    // substr(0, 2) is one whole character, so wide is 600 bytes long. The limit of 511 falls in
    // the middle of the 256th character; 255 whole ones remain, which is 510 bytes of UCS-2.
    for (int i = 0; i < 300; ++i) wide += alarm.substr(0, 2);
    EXPECT_EQ(510, gsmEncodeUcs2(wide.c_str(), u, 0)) << "cut before a half character";
}

// ---------------------------------------------------------------- units

TEST(GsmCodec, SingleUnitsByteForByte) {
    // The first row reads: 08 octets of service centre (type 91 and 7 octets of number), first
    // octet 11, reference 00, 0D = 13 digits, type 91, the number, protocol 00, coding 08,
    // validity 00, 06 bytes of text. A lone 00 in front stands for the modem's own service centre.
    // The last length counts bytes for codings 4 and 8 but characters for 7-bit text, where 3
    // characters take 3 packed bytes.
    const struct {
        const char* what;
        SM_PARAM p;
        const char* pdu;
    } cases[] = {
        {"UCS-2 with the service centre", Param("8613900000000", "8613912345678", 8, "abc"),
         "0891683109000000F011000D91683119325476F800080006006100620063"},
        {"the modem's own service centre", Param("", "8613912345678", 8, "abc"),
         "0011000D91683119325476F800080006006100620063"},
        {"7-bit", Param("", "8613912345678", 0, "abc"), "0011000D91683119325476F80000000361F118"},
        {"8-bit", Param("", "861391234567", 4, "ab"),
         "0011000C9168311932547600040002"
         "6162"},
        {"an even service centre", Param("861390000000", "8613912345678", 8, "a"),
         "0791683109000000"
         "11000D91683119325476F8"
         "0008000200"
         "61"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pdu, Pdu(c.p)) << c.what;
}

TEST(GsmCodec, UnitsThatCannotBeAreRefused) {
    SM_PARAM p = Param("", "8613912345678", 8, "abc");
    // Starts out non-empty, so the first refusal must really have written the empty string.
    char out[SM_PDU_TEXT_CAP] = "stale";
    // The last three rows are one step beyond the 140 bytes of user data a unit holds: 70 UCS-2
    // characters, 160 characters of 7 bits or 140 bytes. The '+' is refused because the number
    // must be digits; the type octet already marks it as international.
    const struct {
        const char* what;
        SM_PARAM p;
    } cases[] = {
        {"no destination", Param("", "", 8, "abc")},
        {"a '+' in the number", Param("", "+8613912345678", 8, "abc")},
        {"a service centre of letters", Param("86139x", "8613912345678", 8, "abc")},
        {"71 UCS-2 characters", Param("", "8613912345678", 8, std::string(71, 'a'))},
        {"161 characters of 7 bits", Param("", "8613912345678", 0, std::string(161, 'a'))},
        {"141 bytes of 8 bits", Param("", "8613912345678", 4, std::string(141, 'a'))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, gsmEncodePdu(&c.p, out)) << c.what;
        EXPECT_STREQ("", out) << c.what;
    }
    // Sixteen digits without their zero.
    memset(p.szDest, '1', sizeof p.szDest);
    // The field is full of digits with no zero left in it, so the encoder has to find the end of
    // the field itself and refuse.
    EXPECT_EQ(0, gsmEncodePdu(&p, out));
    // The limits themselves go.
    SM_PARAM at = Param("861390000000012", "861391234567890", 8, std::string(70, 'a'));
    const int n = gsmEncodePdu(&at, out);
    // In octets: service centre 10 (length, type, 8 for 15 digits), then 4 (first octet,
    // reference, digit count, type), 8 for the number, 4 (protocol, coding, validity, length) and
    // 140 of text. That makes 166 octets, 332 characters.
    EXPECT_EQ(2 * (10 + 4 + 8 + 4 + 140), n) << "the longest unit";
    // Strictly less, since the closing zero needs a place as well.
    EXPECT_LT(n, SM_PDU_TEXT_CAP);
    at = Param("", "8613912345678", 0, std::string(160, 'a'));
    EXPECT_GT(gsmEncodePdu(&at, out), 0);
}

// A unit taken apart with the codec's own decoders.
struct Unit {
    std::string smsc, dest, text;
    // -1 cannot come from an octet and so marks a value not read; ref stays -1 in a unit without a
    // concatenation header. Parts count from 1, which leaves 0 free for total and index.
    int first = 0, dcs = -1, vp = -1, ref = -1, total = 0, index = 0;
};

// Walks through one unit with the cursor i, field by field in the order of the layout. The input
// must be a complete unit in hex without its Ctrl-Z. The checks inside report to the calling test.
Unit Decode(const std::string& hex) {
    Unit u;
    unsigned char b[SM_PDU_TEXT_CAP];
    const int n = gsmString2Bytes(hex.c_str(), b, static_cast<int>(hex.size()));
    int i = 0;
    // Reads a number at the cursor and moves past it. The octets are turned into hex text again
    // because the codec's number decoder works on characters.
    auto number = [&](int digits) {
        char semi[32], d[32];
        // Rounds up to whole octets: 13 digits occupy 14 characters, 12 occupy 12.
        const int chars = (digits + 1) / 2 * 2;
        gsmBytes2String(b + i, semi, chars / 2);
        gsmSerializeNumbers(semi, d, chars);
        i += chars / 2;
        return std::string(d);
    };
    const int smscLen = b[i++];
    if (smscLen) {
        ++i;  // type
        // This length counts octets with the type among them, so 8 means 7 octets, up to 14
        // digits; the F filler is dropped by the decoder. The destination's length below counts
        // digits instead.
        u.smsc = number(2 * (smscLen - 1));
    }
    u.first = b[i++];
    ++i;  // reference
    const int digits = b[i++];
    ++i;  // type
    u.dest = number(digits);
    ++i;  // pid
    u.dcs = b[i++];
    u.vp = b[i++];
    int udl = b[i++];
    // Bit 0x40 of the first octet says that the user data begins with a header. 05 is the length
    // of what follows, 00 the kind (parts with an 8-bit reference), 03 its size; then come
    // reference, total and index.
    if (u.first & 0x40) {
        EXPECT_EQ("05 00 03", HexOf(b + i, 3));
        u.ref = b[i + 3];
        u.total = b[i + 4];
        u.index = b[i + 5];
        i += 6;
        // The length octet includes the header, so a full part of 140 leaves 134 bytes of text.
        udl -= 6;
    }
    char text[SM_UCS2_CAP];
    if (u.dcs == 8) {
        gsmDecodeUcs2(b + i, text, udl);
        EXPECT_EQ(n, i + udl);
    } else {
        // For 7-bit text udl counts characters, while the decoder takes bytes. Fifteen characters
        // fill 14 bytes, which unpack to 16, so the text is cut back to udl.
        gsmDecode7bit(b + i, text, n - i);
        text[udl] = 0;
    }
    u.text = text;
    return u;
}

// 135 bytes of UCS-2 go in two parts of 134 and 1, 268 in two of 134,
// every part with the same reference and its number; the texts of the
// parts make the text.
TEST(GsmCodec, LongTextsInParts) {
    const std::string alarm = std::string("告警");
    // A part carries 134 bytes, 67 characters, beside its 6 header bytes. 68 characters leave 2
    // bytes for the second part, hence 8. 511 characters are 1022 bytes: seven full parts take 938
    // and the eighth holds 84 + 6 = 90. The second row puts a Chinese character last in the first
    // part, where a cut by source bytes would go wrong.
    const struct {
        std::string text;
        int total;
        std::vector<int> udl;  // user data of each part, header included
    } cases[] = {
        {std::string(67, 'a') + "b", 2, {140, 8}},  // 136 bytes
        {std::string(67, 'a').substr(0, 66) + alarm.substr(0, 2) + "z", 2, {140, 8}},
        {std::string(134, 'x'), 2, {140, 140}},
        {std::string(511, 'q'), 8, {140, 140, 140, 140, 140, 140, 140, 90}},
    };
    for (const auto& c : cases) {
        SM_PARAM p = Param("8613800000500", "8613912345678", 8, c.text);
        std::string joined;
        for (int i = 1; i <= c.total; ++i) {
            // The reference has its top bit set and must still come back as 0x9F, not as a
            // negative number.
            const std::string hex = Part(p, c.total, i, 0x9F);
            ASSERT_FALSE(hex.empty()) << i;
            const Unit u = Decode(hex);
            // 0x51 is the 0x11 of a single unit with the header bit 0x40 added.
            EXPECT_EQ(0x51, u.first);
            EXPECT_EQ(1, u.vp);
            EXPECT_EQ(0x9F, u.ref);
            EXPECT_EQ(c.total, u.total);
            EXPECT_EQ(i, u.index);
            EXPECT_EQ("8613800000500", u.smsc);
            EXPECT_EQ("8613912345678", u.dest);
            // The length octet is number 23 counted from 0: 9 octets of service centre, 4 up to
            // the destination's type, 7 of number and 3 for protocol, coding and validity.
            EXPECT_EQ(c.udl[static_cast<size_t>(i - 1)],
                      CBufHelper::HexVal(hex.c_str() + 2 * 23, 2))
                << "part " << i;
            joined += u.text;
        }
        EXPECT_EQ(c.text, joined);
        char out[SM_PDU_TEXT_CAP];
        EXPECT_EQ(0, gsmEncodePdul(&p, out, c.total, c.total + 1, 1)) << "no such part";
    }
    // A part the text does not reach, or a count beyond eight.
    SM_PARAM p = Param("", "8613912345678", 8, "short");
    char out[SM_PDU_TEXT_CAP];
    // "short" is 10 bytes and ends within part 1, so there is nothing for part 2.
    EXPECT_EQ(0, gsmEncodePdul(&p, out, 3, 2, 1));
    // Eight parts are enough for the longest text of 1022 bytes; index 0 below is refused because
    // parts count from 1, while a single part 1 of 1 is allowed.
    EXPECT_EQ(0, gsmEncodePdul(&p, out, 9, 1, 1));
    EXPECT_EQ(0, gsmEncodePdul(&p, out, 1, 0, 1));
    EXPECT_GT(gsmEncodePdul(&p, out, 1, 1, 1), 0);
}

TEST(GsmCodec, UnitsDecodeToWhatWasEncoded) {
    const std::string text = std::string("机房A 温度告警 35.2℃");
    const Unit u = Decode(Pdu(Param("8613800000500", "8613912345678", 8, text)));
    EXPECT_EQ(text, u.text);
    // Without a header the first octet is 0x11 and the validity 0; the parts of a long text carry
    // 0x51 and 1.
    EXPECT_EQ(0x11, u.first);
    EXPECT_EQ(0, u.vp);
    const Unit seven = Decode(Pdu(Param("", "8613912345678", 0, "Room 1 alarm 35")));
    EXPECT_EQ("Room 1 alarm 35", seven.text);
}

// ---------------------------------------------------------------- gammu

// gammu (python3-gammu, Debian's own interpreter) reads every unit: the
// number, the text and the parts.
TEST(GsmCodec, AnIndependentDecoderReadsEveryUnit) {
    const char* python = "/usr/bin/python3";
    // Without the interpreter or its gammu module the test is skipped, not failed.
    if (access(python, X_OK) != 0 ||
        system("/usr/bin/python3 -c 'import gammu' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-gammu is not installed (scripts/setup.sh installs it)";
    // What gammu should print for one unit. part is -1 for a single unit, and then all and ref are
    // not compared; a part has an empty text, because the parts are checked joined together.
    struct Expect {
        std::string hex, number, text;
        int part, all, ref;
    };
    std::vector<Expect> units;
    const std::string room = "机房A 温度告警 35.2℃";
    units.push_back(
        {Pdu(Param("8613800000500", "8613912345678", 8, room)), "+8613912345678", room, -1, 0, 0});
    units.push_back({Pdu(Param("", "447785016005", 8, "abc")), "+447785016005", "abc", -1, 0, 0});
    units.push_back({Pdu(Param("", "8613912345678", 0, "Room 1 alarm 35")), "+8613912345678",
                     "Room 1 alarm 35", -1, 0, 0});
    std::string longText;
    // Ten rounds of 4 characters and fifteen of 5 make 115 characters, 230 bytes of UCS-2, which
    // is more than one part and less than two full ones.
    for (int i = 0; i < 25; ++i) longText += "告警" + std::to_string(i) + ";";
    const std::string longGbk = longText;
    unsigned char ucs[SM_UCS2_CAP];
    const int u = gsmEncodeUcs2(longGbk.c_str(), ucs, 0);
    // Division rounded up: (230 + 133) / 134 = 2.
    const int total = (u + 133) / 134;
    ASSERT_EQ(2, total);
    SM_PARAM lp = Param("8613800000500", "8613912345678", 8, longGbk);
    for (int i = 1; i <= total; ++i)
        units.push_back({Part(lp, total, i, 200), "+8613912345678", "", i, total, 200});

    TempDir dir;
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the script reads it. The same holds for read.py below.
    std::ofstream(dir.File("units.txt")) << [&] {
        std::string s;
        for (const Expect& e : units) s += e.hex + "\n";
        return s;
    }();
    // One line for each unit with five fields between '|'. The text is printed as the hex of its
    // UTF-8 bytes, so no character in it can be mistaken for a separator or a line end.
    std::ofstream(dir.File("read.py"))
        << "import gammu, sys\n"
           "for line in open(sys.argv[1]):\n"
           "    m = gammu.DecodePDU(bytes.fromhex(line.strip()))\n"
           "    u = m['UDH']\n"
           "    print(m['Number'] + '|' + m['Text'].encode('utf-8').hex() + '|' +\n"
           "          str(u['PartNumber']) + '|' + str(u['AllParts']) + '|' + str(u['ID8bit']))\n";
    // Error output goes to the same file, so a failing script shows its message in the assertion.
    const std::string cmd = std::string(python) + " " + dir.File("read.py") + " " +
                            dir.File("units.txt") + " >" + dir.File("out.txt") + " 2>&1";
    ASSERT_EQ(0, system(cmd.c_str())) << ReadFile(dir.File("out.txt"));
    std::vector<std::string> lines;
    std::string all = ReadFile(dir.File("out.txt")), cur;
    for (char c : all) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Must stop the test when it fails, since the loop below takes lines[i] for each unit.
    ASSERT_EQ(units.size(), lines.size()) << all;
    std::string joined;
    for (size_t i = 0; i < units.size(); ++i) {
        const Expect& e = units[i];
        const std::vector<std::string> f = Split(lines[i], '|');
        ASSERT_EQ(5u, f.size()) << lines[i];
        EXPECT_EQ(e.number, f[0]) << e.hex;
        std::string text;
        for (size_t k = 0; k + 1 < f[1].size(); k += 2)
            text += static_cast<char>(std::stoi(f[1].substr(k, 2), nullptr, 16));
        if (e.part < 0) {
            EXPECT_EQ(Utf8(e.text), text) << e.hex;
            EXPECT_EQ("-1", f[2]);
        } else {
            // The parts were queued in order, so adding them up in order rebuilds the long text.
            joined += text;
            EXPECT_EQ(std::to_string(e.part), f[2]);
            EXPECT_EQ(std::to_string(e.all), f[3]);
            EXPECT_EQ(std::to_string(e.ref), f[4]);
        }
    }
    EXPECT_EQ(Utf8(longText), joined);
}

// ---------------------------------------------------------------- the send dialogue

class GsmSend : public ::testing::Test {
protected:
    std::vector<std::string> Sent() { return Texts(ser.writes); }
    LogFolder log;
    EventLog events;
    // Takes the address of events, which is why events is declared above it.
    ScriptedSer ser{&events};
    WaitRecorder waits;
};

const char kPrompt[] = "\r\n> ";
const char kDone[] = "\r\n+CMGS: 12\r\n\r\nOK\r\n";

TEST_F(GsmSend, OneUnitPromptThenItsCheck) {
    SM_PARAM p = Param("8613900000000", "8613912345678", 8, "abc");
    // The channel hands out its replies in the order they were queued: first the prompt, then the
    // answer to the unit.
    ser.Reply(B(kPrompt)).Reply(B(kDone));
    EXPECT_EQ(1, gsmSendSms(&ser, &p, 0));
    // The command gives the length without the service centre: 4 octets up to the type, 7 of
    // number, 4 up to the text length and 6 of text are 21.
    EXPECT_EQ(
        (std::vector<std::string>{
            "AT+CMGS=21\r", "0891683109000000F011000D91683119325476F800080006006100620063\x1A"}),
        Sent());
    // The first 500 ms belong to the prompt; the other two pauses come once the prompt has been
    // accepted, as the failing cases below show.
    EXPECT_EQ((std::vector<unsigned>{500, 1500, 5000}), waits.waits);
    EXPECT_EQ((std::vector<int>{0, 10000}), ser.readWaits);
    EXPECT_EQ((std::vector<int>{128, 128}), ser.readCaps);
    for (const std::string& e : events)
        EXPECT_NE("write", e.substr(0, 5)) << "both go out with WriteText";
    EXPECT_TRUE(log.Has("[CSMAlmGsm::endSendSms] iread: 19, read=\r\n+CMGS: 12"));

    // Without a service centre the command counts every octet; with the CR
    // LF flag each unit ends Ctrl-Z CR LF.
    ser.writes.clear();
    p = Param("", "8613912345678", 8, "abc");
    ser.Reply(B(kPrompt)).Reply(B(kDone));
    EXPECT_EQ(1, gsmSendSms(&ser, &p, 1));
    // Still 21: the unit now has 22 octets, and the leading 00 is not counted.
    EXPECT_EQ("AT+CMGS=21\r", Sent()[0]);
    EXPECT_EQ("0011000D91683119325476F800080006006100620063\x1A\r\n", Sent()[1]);
}

TEST_F(GsmSend, EachFailingStep) {
    SM_PARAM p = Param("", "8613912345678", 8, "abc");
    // No prompt (and a prompt without its CR LF): "AT+CMEE=?" without CR, 0.
    for (const char* answer : {"", "> ", "\r\n>", "ERROR\r\n"}) {
        SCOPED_TRACE(answer);
        // Writes and pauses pile up in the fixture, so both are emptied before each answer.
        ser.writes.clear();
        waits.waits.clear();
        ser.Reply(B(answer));
        EXPECT_EQ(0, gsmSendSms(&ser, &p, 0));
        EXPECT_EQ((std::vector<std::string>{"AT+CMGS=21\r", "AT+CMEE=?"}), Sent());
        EXPECT_EQ((std::vector<unsigned>{500, 500}), waits.waits);
    }
    EXPECT_TRUE(log.Has("[CSMAlmGsm::gsmSendSms] Read PDU Error\r\n"));
    // The prompt with more after it counts.
    ser.writes.clear();
    ser.Reply(B("\r\n> junk")).Reply(B(kDone));
    EXPECT_EQ(1, gsmSendSms(&ser, &p, 0));
    // An answer without "OK": "AT+CMEE?\r", 2.5 s, 2.
    ser.writes.clear();
    waits.waits.clear();
    ser.Reply(B(kPrompt)).Reply(B("\r\n+CMS ERROR: 500\r\n"));
    // 2 means the modem answered but without "OK"; 0 stands for no prompt, no answer or a unit
    // that could not be written.
    EXPECT_EQ(2, gsmSendSms(&ser, &p, 0));
    EXPECT_EQ("AT+CMEE?\r", Sent().back());
    EXPECT_EQ((std::vector<unsigned>{500, 1500, 5000, 2500}), waits.waits);
    EXPECT_TRUE(log.Has("[CSMAlmGsm::endSendSms] Check Data Error: \r\n+CMS ERROR: 500"));
    // No answer at all: 0.
    ser.writes.clear();
    ser.Reply(B(kPrompt)).Silence();
    EXPECT_EQ(0, gsmSendSms(&ser, &p, 0));
    EXPECT_TRUE(log.Has("[CSMAlmGsm::endSendSms] Read Data Error\r\n"));
    // A unit that does not go out.
    ser.writes.clear();
    ser.Reply(B(kPrompt));
    // The first write reports its full length and the second reports 0, so the command goes out
    // and the unit fails. No error query follows: two writes are recorded.
    ser.counts = {ScriptedSer::kAsAsked, 0};
    EXPECT_EQ(0, gsmSendSms(&ser, &p, 0));
    EXPECT_EQ(2u, ser.writes.size());
    // No channel, no record.
    EXPECT_EQ(0, gsmSendSms(nullptr, &p, 0));
    EXPECT_EQ(0, gsmSendSms(&ser, nullptr, 0));
}

TEST_F(GsmSend, ALongTextPartByPart) {
    // 360 bytes of UCS-2: parts of 134, 134 and 92.
    SM_PARAM p = Param("8613800000500", "8613912345678", 8, std::string(180, 'z'));
    // Each part has a dialogue of its own, with a prompt and an answer.
    for (int i = 0; i < 3; ++i) ser.Reply(B(kPrompt)).Reply(B(kDone));
    EXPECT_EQ(1, gsmSendSms(&ser, &p, 0));
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(6u, sent.size());
    EXPECT_EQ("AT+CMGS=155\r", sent[0]);  // 15 octets of head and 140 of user data
    EXPECT_EQ("AT+CMGS=113\r", sent[4]);  // 92 bytes of text and the header
    int ref = -1;
    for (int i = 0; i < 3; ++i) {
        // Commands sit at the even places and units at the odd ones. The closing Ctrl-Z is cut off
        // before decoding.
        const std::string unit = sent[static_cast<size_t>(2 * i + 1)];
        ASSERT_EQ('\x1A', unit.back());
        const Unit u = Decode(unit.substr(0, unit.size() - 1));
        EXPECT_EQ(i + 1, u.index);
        EXPECT_EQ(3, u.total);
        if (ref < 0) ref = u.ref;
        EXPECT_EQ(ref, u.ref) << "one reference";
    }
    // 2500 ms lie between two parts; none follows the last one.
    EXPECT_EQ(
        (std::vector<unsigned>{500, 1500, 5000, 2500, 500, 1500, 5000, 2500, 500, 1500, 5000}),
        waits.waits);
    EXPECT_TRUE(log.Text().find("Read TPDU Error") == std::string::npos);

    // A part that fails stops the message: later parts are not sent.
    ser.writes.clear();
    ser.Reply(B(kPrompt)).Reply(B(kDone)).Reply(B(kPrompt)).Reply(B("\r\nERROR\r\n"));
    EXPECT_EQ(2, gsmSendSms(&ser, &p, 0));
    EXPECT_EQ(5u, ser.writes.size()) << "two parts and AT+CMEE?";
    ser.writes.clear();
    ser.Reply(B(kPrompt)).Reply(B(kDone)).Reply(B("ERROR"));
    // The second part gets no prompt, so the message ends with 0, the same code as for a single
    // unit.
    EXPECT_EQ(0, gsmSendSms(&ser, &p, 0));
    EXPECT_TRUE(log.Has("[CSMAlmGsm::gsmSendSms] Read TPDU Error\r\n"));
}

// The results stay below the bound, so with 256 they fit the one octet a reference has. A bound of
// 0 gives 0.
TEST(GsmCodec, RandomReferences) {
    for (int i = 0; i < 20; ++i) {
        const int r = getRandom(256);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 256);
    }
    EXPECT_EQ(0, getRandom(0));
}

}  // namespace
