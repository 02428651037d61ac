// The fuzz targets' refusal rules (tests/fuzz/FuzzRules.cpp) on calls made
// by hand: each rule refuses the replies its device's protocol refuses
// (the transcripts' must-fail answers among them) and lets the good ones
// pass.  A fuzz target only ever shows a rule the replies its module
// accepted; here the rules meet the others.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/Bench.h"
#include "fuzz/FuzzKit.h"
#include "fuzz/FuzzRules.h"

namespace {

using qxfuzz::Bytes;
using qxfuzz::Call;

// Reads hex text into bytes. Frames are spelled out here with their CRC bytes instead of being
// computed, so a case can hold a wrong one: the ktc case with a bad CRC turns 00 FD into 00 FE and
// keeps FB CC.
Bytes H(const std::string& hex) {
    return bench::Hex(hex);
}
// Copies the characters without the ending zero, so T("> ") is the two bytes 3E 20. A literal goes
// through std::string, which stops at the first zero byte, so a frame that holds a zero has to be
// written with H.
Bytes T(const std::string& text) {
    return Bytes(text.begin(), text.end());
}
// A device exchange as the harness records it: a tag, then the bytes.
Bytes Tag(const char* tag, const Bytes& b) {
    // Tag and bytes are joined with nothing between them, so the space belongs to the caller's
    // tag. Tag("read ", H("12 00 00 00")) gives nine bytes: 72 65 61 64 20 12 00 00 00.
    Bytes out = T(tag);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// One step of a call. The cases fill it by position, request first. A line of {} means that
// nothing came back, as for the dwin frames; a request of {} goes with bytes that have no sent
// frame, as in the dio status cases.
struct Ex {
    Bytes request, line;
    Bytes reply = {};  // a device call's own answer (the channel's: its line)
};

// Builds the part that polls and function calls share. Each Ex adds one entry to exchanges and one
// to lines, even when the line is empty, so an index means the same step in both lists.
Call Make(int option, const std::vector<Ex>& exchanges) {
    Call c;
    c.option = option;
    for (const Ex& e : exchanges) {
        // An empty reply falls back to the line's bytes, so a step whose two answers agree writes
        // them once. A reply left out and one given as {} look the same here: with bytes in the
        // line, an empty device answer cannot be expressed.
        c.exchanges.push_back({e.request, e.reply.empty() ? e.line : e.reply});
        c.lines.push_back(e.line);
    }
    return c;
}
// Leaves doFunc, func, result, arg and len as Call declares them; setting them is what makes a
// call from Do a function call.
Call Poll(int option, const std::vector<Ex>& exchanges) {
    return Make(option, exchanges);
}
// The result defaults to 1, so a case names it only when the value matters: the alarm unit's line
// status expects 2 for a busy line, and the same exchange with 1 must be refused.
Call Do(int option, int func, const std::vector<Ex>& exchanges, int result = 1,
        const Bytes& arg = {}, int len = 0) {
    Call c = Make(option, exchanges);
    c.doFunc = true;
    c.func = func;
    c.result = result;
    c.arg = arg;
    // The length is not derived from arg. The dwin page cases pass an empty arg with len 2,
    // matching the 00 02 that ends their frame, while the fd220 cases pass four bytes and leave
    // len at 0.
    c.len = len;
    return c;
}
// Takes and returns the call by value, so it can wrap a Do inside the table. The almdo cases use
// it for the relay: with param 3 the request that passes carries 12 hex, and the one that carries
// 03 is refused.
Call WithParam(Call c, int param) {
    c.param = param;
    return c;
}
// A null argument is not the same as an empty one: Do without an arg leaves nullArg alone.
// Clearing arg here keeps the two fields from contradicting each other.
Call Null(Call c) {
    c.nullArg = true;
    c.arg.clear();
    return c;
}
// Lays the value out low byte first, whatever the host's byte order. Int(0xFF00) is 00 FF 00 00,
// whereas the fd220 frame for the same value carries FF 00, high byte first.
Bytes Int(int v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// One row of the table: a recorded call, the rule to run on it and the verdict expected.
struct RuleCase {
    const char* what;
    // A rule answers with the reason for its refusal, or with nullptr when it lets the call pass.
    const char* (*rule)(const Call&);
    Call call;
    bool refused;
};

// The air conditioner's block (57 bytes) and status byte, from its transcript.
const char* kAircBlock =
    "01 04 34 2E 09 32 0A 18 1E 10 00 78 00 00 C8 32 00 01 00 00 00 00 00 00 00 00 00 92 09 8C 0A "
    "19 1E 10 00 00 00 00 C8 32 00 00 00 00 00 00 00 00 00 00 00 01 00 01 00 30 84";
// The two requests of an air conditioner poll, shared by its cases so that these differ only in
// the answers. Leaving out the second one is enough for a refusal.
const char* kAircQuery = "01 04 00 00 00 3C F0 1B";
const char* kAircStatus = "01 09 00 40 00 01 1D DF";
// A signal of 15, which the gsm test accepts. The cases that end on 9 or on 5 put another number
// in the same place, and a 5 followed by a new try with this answer passes, so the last try
// decides.
const char* kGsmSignal = "\r\n+CSQ: 15,99\r\n\r\nOK\r\n";
// The last answer in variant 0's test, after the SIM card's. The weak-signal case keeps it, so the
// signal of 9 is the only thing wrong there.
const char* kGsmOperator = "\r\n+COPS: 0,0,\"China Mobile\"\r\n\r\nOK\r\n";

// Many devices have a good call next to one that breaks a single point, which shows what the rule
// looks at. The two pd2206 output cases send the same frame and differ only in the argument,
// Int(1) against Int(0); the dio case with swapped words holds both records but asks for 11 before
// 12. A new must-fail case should be right in all other points, since the test does not look at
// which reason came back.
std::vector<RuleCase> Cases() {
    using namespace qxfuzz;
    // Some numbers, worked through. The short aircon block has a count byte of 28 hex, so 3 + 40 +
    // 2 = 45 bytes: its CRC holds, yet it ends before byte 54. The fd220 frame names coil 01F4,
    // which is 500, accepted for option 0 and refused for option 1. The pd2206 function 0x080040
    // shows up in its frame as 08 and then 00 40.
    return {
        // Air conditioning.
        {"aircon: block and status", AircRefuses,
         Poll(0, {{H(kAircQuery), H(kAircBlock)}, {H(kAircStatus), H("01 09 01 5A 50 71")}}),
         false},
        {"aircon: a block with a good CRC that ends before byte 54", AircRefuses,
         Poll(0,
              {{H(kAircQuery), H("01 04 28 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
                                 "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
                                 "11 3B 2F")},
               {H(kAircStatus), H("01 09 01 5A 50 71")}}),
         true},
        {"aircon: a status answer without its byte", AircRefuses,
         Poll(0, {{H(kAircQuery), H(kAircBlock)}, {H(kAircStatus), H("01 09 01 E7 90")}}), true},
        {"aircon: the status byte never asked", AircRefuses,
         Poll(0, {{H(kAircQuery), H(kAircBlock)}}), true},
        {"aircon: register 64 written and answered", AircRefuses,
         Do(0, 64, {{H("01 08 00 40 00 01 01 DF 18"), H("01 08 00 40 00 01 01 DF 18")}}), false},
        {"aircon: register 64 without an answer", AircRefuses, Do(0, 64, {}), true},
        {"aircon: register 10 acknowledged unsent", AircRefuses, Do(0, 10, {}), false},
        {"ktc: nine bytes", AircKtcRefuses,
         Poll(0, {{H("01 03 00 00 00 02 C4 0B"), H("01 03 04 02 1C 00 FD FB CC")}}), false},
        {"ktc: a bad CRC", AircKtcRefuses,
         Poll(0, {{H("01 03 00 00 00 02 C4 0B"), H("01 03 04 02 1C 00 FE FB CC")}}), true},
        {"ktc: a command sent", AircKtcRefuses, Do(0, 42, {{H("01 06 00 2A 00 01 00 00"), {}}}),
         true},
        // Transformers.
        {"transformer: coil word and temperatures", TransfRefuses,
         Poll(0, {{H("01 01 00 00 00 04 3D C9"), H("01 01 02 00 05 79 FF")},
                  {H("01 04 00 00 00 04 F1 C9"), H("01 04 08 00 41 00 42 00 43 00 FF BC 92")}}),
         false},
        {"transformer: a coil answer of one byte", TransfRefuses,
         Poll(0, {{H("01 01 00 00 00 04 3D C9"), H("01 01 01 0A D1 8F")},
                  {H("01 04 00 00 00 04 F1 C9"), H("01 04 08 00 41 00 42 00 43 00 FF BC 92")}}),
         true},
        {"bwdk: layout 6", BwdkRefuses,
         Poll(6, {{H("01 03 00 00 00 06 C5 C8"),
                   H("01 03 0C 05 00 01 36 00 FA 01 04 01 0E 00 00 7B 39")}}),
         false},
        {"bwdk: the default layout cut before its readings", BwdkRefuses,
         Poll(0, {{H("01 03 00 00 00 05 85 C9"), H("01 03 0A 00 00 00 11 00 11 00 11 E0 BD")}}),
         true},
        {"bwdk: layout 2 without its register read", BwdkRefuses,
         Poll(2, {{H("01 01 00 00 00 04 3D C9"), H("01 01 01 0B 10 4F")}}), true},
        // Digital I/O.
        {"dio: two status bytes", DioRefuses, Poll(0, {{{}, H("FE 0F")}}), false},
        {"dio: one status byte", DioRefuses, Poll(0, {{{}, H("00")}}), true},
        {"dio: an option without a source", DioRefuses, Poll(2, {}), true},
        {"dio: both GPIO records", DioRefuses,
         Poll(1, {{Tag("read ", H("12 00 00 00")), H("12 00 FE FF")},
                  {Tag("read ", H("11 00 00 00")), H("11 00 FE 00")}}),
         false},
        {"dio: a GPIO record read short", DioRefuses,
         Poll(1, {{Tag("read ", H("12 00 00 00")), H("12 00 FE FF")},
                  {Tag("read ", H("11 00 00 00")), H("11 00 FE")}}),
         true},
        {"dio: the words asked the other way round", DioRefuses,
         Poll(1, {{Tag("read ", H("11 00 00 00")), H("11 00 FE FF")},
                  {Tag("read ", H("12 00 00 00")), H("12 00 FE 00")}}),
         true},
        {"fd220: the echo", Fd220Refuses,
         Do(0, 5, {{H("01 05 01 F4 FF 00 CC 34"), H("01 05 01 F4 FF 00 CC 34")}}, 1, Int(0xFF00)),
         false},
        {"fd220: an echo of another value", Fd220Refuses,
         Do(0, 5, {{H("01 05 01 F4 FF 00 CC 34"), H("01 05 01 F4 00 00 8D C4")}}, 1, Int(0xFF00)),
         true},
        {"fd220: coil 500 for option 1", Fd220Refuses,
         Do(1, 5, {{H("01 05 01 F4 FF 00 CC 34"), H("01 05 01 F4 FF 00 CC 34")}}, 1, Int(0xFF00)),
         true},
        {"fd220: the coil's status byte missing", Fd220Refuses,
         Poll(0, {{H("01 01 00 00 00 01 FD CA"), H("01 01 00 51 88")}}), true},
        {"pd2206: twelve points", Pd2206Refuses,
         Poll(0, {{H("01 04 00 00 00 0C F0 0F"),
                   H("01 04 0C 01 01 01 01 01 00 00 00 01 00 00 01 31 2D")}}),
         false},
        {"pd2206: six points with a good CRC", Pd2206Refuses,
         Poll(0, {{H("01 04 00 00 00 0C F0 0F"), H("01 04 06 01 01 01 01 01 01 69 CD")}}), true},
        {"pd2206: output 1 on", Pd2206Refuses,
         Do(0, 0x080040, {{H("01 08 00 40 00 01 00 01 99 C8"), H("01 08 00 40 00 01 00 01 99 C8")}},
            1, Int(1)),
         false},
        {"pd2206: output 1 sent with another value", Pd2206Refuses,
         Do(0, 0x080040, {{H("01 08 00 40 00 01 00 01 99 C8"), H("01 08 00 40 00 01 00 01 99 C8")}},
            1, Int(0)),
         true},
        {"almdo: the status byte", AlmDoRefuses, Poll(0, {{{}, H("05")}}), false},
        {"almdo: relay 3 on", AlmDoRefuses,
         WithParam(Do(0, 11, {{Tag("ioctl ", H("01 00 00 00 12 00 00 00")), H("00 00 00 00")}}), 3),
         false},
        {"almdo: a relay the driver refused", AlmDoRefuses,
         WithParam(Do(0, 11, {{Tag("ioctl ", H("01 00 00 00 12 00 00 00")), H("FF FF FF FF")}}), 3),
         true},
        {"almdo: another relay number", AlmDoRefuses,
         WithParam(Do(0, 11, {{Tag("ioctl ", H("01 00 00 00 03 00 00 00")), H("00 00 00 00")}}), 3),
         true},
        // Alarm notification.
        {"alarm unit: a message accepted", AlarmUnitRefuses,
         Do(0, 35, {{H("AA 00 03 11 41 00 52 55"), H("AA 00 01 11 00 11 55")}}), false},
        {"alarm unit: a message the result byte refuses", AlarmUnitRefuses,
         Do(0, 35, {{H("AA 00 03 11 41 00 52 55"), H("AA 00 01 11 02 13 55")}}), true},
        {"alarm unit: a reply that echoes another command", AlarmUnitRefuses,
         Do(0, 35, {{H("AA 00 03 11 41 00 52 55"), H("AA 00 01 12 00 12 55")}}), true},
        {"alarm unit: a line status of 1 is busy (2)", AlarmUnitRefuses,
         Null(Do(0, 50, {{H("AA 00 00 02 02 55"), H("AA 00 04 02 00 00 01 00 03 55")}}, 2)), false},
        {"alarm unit: a busy line reported idle", AlarmUnitRefuses,
         Null(Do(0, 50, {{H("AA 00 00 02 02 55"), H("AA 00 04 02 00 00 01 00 03 55")}}, 1)), true},
        {"alarm unit: a GSM part not ready", AlarmUnitRefuses,
         Null(Do(0, 30, {{H("AA 00 00 02 02 55"), H("AA 00 04 02 00 0F 00 00 0D 55")}})), true},
        {"alarm unit: a relay gives no result", AlarmUnitRefuses,
         Do(0, 11, {{H("AA 00 02 32 00 01 33 55"), H("AA 00 00 32 32 55")}}), true},
        {"gsm: a weak try, then a good one", GsmRefuses,
         Do(0, 0,
            {{T("AT\r"), T("\r\nOK\r\n")},
             {T("AT+CSQ\r"), T("\r\n+CSQ: 5,99\r\n\r\nOK\r\n")},
             {T("AT\r"), T("\r\nOK\r\n")},
             {T("AT+CSQ\r"), T(kGsmSignal)},
             {T("AT+CPIN?\r"), T("\r\n+CPIN: READY\r\n\r\nOK\r\n")},
             {T("AT+COPS?\r"), T(kGsmOperator)}}),
         false},
        {"gsm: a weak signal in the last try", GsmRefuses,
         Do(0, 0,
            {{T("AT\r"), T("\r\nOK\r\n")},
             {T("AT+CSQ\r"), T("\r\n+CSQ: 9,99\r\n\r\nOK\r\n")},
             {T("AT+CPIN?\r"), T("\r\n+CPIN: READY\r\n\r\nOK\r\n")},
             {T("AT+COPS?\r"), T(kGsmOperator)}}),
         true},
        {"gsm: a test of variant 0 without the SIM card's", GsmRefuses,
         Do(0, 0, {{T("AT\r"), T("\r\nOK\r\n")}, {T("AT+CSQ\r"), T(kGsmSignal)}}), true},
        {"gsm: variant 2's test is AT alone", GsmRefuses, Do(2, 0, {{T("AT\r"), T("\r\nOK\r\n")}}),
         false},
        {"gsm: an initialisation signal without its comma", GsmRefuses,
         Do(2, 1,
            {{T("AT\r"), T("\r\nOK\r\n")},
             {T("ATZ\r"), T("\r\nOK\r\n")},
             {T("AT+CSQ\r"), T("\r\n+CSQ: 15\r\n\r\nOK\r\n")}}),
         true},
        {"gsm: a service centre of 12 digits after its +", GsmRefuses,
         Do(3, 2,
            {{T("AT\r"), T("\r\nOK\r\n")},
             {T("AT+CSCS=?\r\n"), T("\r\nOK\r\n")},
             {T("AT+CSCA?\r\n"), T("\r\n+CSCA: \"+861380000050\",145\r\n\r\nOK\r\n")}},
            12),
         true},
        {"gsm: a message without the prompt", GsmRefuses,
         Do(2, 34,
            {{T("AT\r"), T("\r\nOK\r\n")},
             {T("AT+CMGS=21\r"), T("> ")},
             {T("0011000D91683119325476F800080006006100620063\x1A\r\n"), T("\r\nOK\r\n")}}),
         true},
        {"cdma: a message answered at all", CdmaRefuses,
         Do(0, 34, {{T("AT+CMGF=0\r\n"), T("\r\nOK\r\n")}, {T("AT+CMGS=,\"00\"\r\n"), T("x")}}),
         false},
        {"cdma: a message the modem refused", CdmaRefuses,
         Do(0, 34,
            {{T("AT+CMGF=0\r\n"), T("\r\nOK\r\n")},
             {T("AT+CMGS=,\"00\"\r\n"), T("\r\n+CMS ERROR: 331\r\n")}}),
         true},
        {"cdma: a signal of 5", CdmaRefuses,
         Do(0, 1,
            {{T("AT\r\n"), T("\r\nOK\r\n")},
             {T("ATZ\r\n"), T("\r\nOK\r\n")},
             {T("ATE0\r\n"), T("\r\nOK\r\n")},
             {T("AT+CSQ?\r\n"), T("\r\n+CSQ: 5,99\r\n\r\nOK\r\n")}}),
         true},
        {"smt120: OK after the doubled CR", Smt120Refuses,
         Do(0, 59, {{T("device_reset()\r\n"), T("\r\r\n9\r\r\nOK\r\r\nrest")}}), false},
        {"smt120: OK without the doubled CR", Smt120Refuses,
         Do(0, 59, {{T("device_reset()\r\n"), T("OK\r\n")}}), true},
        {"smt120: a call that never went", Smt120Refuses,
         Do(0, 53, {{T("echo(0)\r\n"), T("OK\r\r\n")}, {T("echo(0)\r\n"), T("OK\r\r\n")}}), true},
        {"dwin: page 2", DwinRefuses, Do(0, 3, {{H("A5 5A 04 80 03 00 02"), {}}}, 1, {}, 2), false},
        {"dwin: the header of option 1", DwinRefuses,
         Do(1, 3, {{H("A5 5A 04 80 03 00 02"), {}}}, 1, {}, 2), true},
        {"dwin: a clock of four bytes", DwinRefuses,
         Do(0, 2, {{H("A5 5A 0A 80 1F 5A 26 12 24 04 00 00 00"), {}}}, 1, H("26 12 24 04"), 4),
         true},
    };
}

// Uses EXPECT and not ASSERT, so one wrong verdict does not hide the rows after it.
TEST(FuzzRules, RefuseWhatTheirProtocolsRefuse) {
    for (const RuleCase& c : Cases()) {
        // The pointer itself is the verdict: both checks below compare it with nullptr and leave
        // the text unread.
        const char* why = c.rule(c.call);
        // The reason is printed only when a good call was refused. In the other branch a failure
        // means that why is null, so there is no text to stream.
        if (c.refused)
            EXPECT_NE(nullptr, why) << c.what << ": passed";
        else
            EXPECT_EQ(nullptr, why) << c.what << ": " << why;
    }
}

}  // namespace
