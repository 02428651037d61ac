/*
 * Holds one constant table of facts about the device modules and answers from it: which row fits
 * an option, why a poll or a command sent nothing, and how a request reads in words. The lookups
 * hand out pointers into the table and give null for a module code it does not hold. The messages
 * and the Markdown reference are built from the same rows, so an edit to a row changes both.
 * RequestText turns the short notation for requests into words, with HexOf as its parser. Nothing
 * here talks to a device or alters the table.
 */
#include "host/HostCatalog.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "textkit/TextKit.h"

namespace qxhost {

namespace {

// Marks the row that stands for the options without a row of their own. FindOption falls back to
// it, OptionRange leaves it out and OptionName prints it as words. The objects below are
// initialised in the order they stand in, so kUpsNames has to stay above kFacts, which takes its
// names from it.
const int kOther = kOtherOptions;

// The UPSs' VarEval names (the Q1 protocol's module, the APC and the EAST
// UPS answer the same).
const std::vector<const char*> kUpsNames = {
    ".Vin", ".Fin", ".Vout", ".Aout", ".Fout", ".Pout",    ".B7",   ".B6",      ".B5",
    ".B4",  ".B3",  ".B2",   ".B1",   ".B0",   ".status",  ".Tem",  ".Vbatt",   ".Pbatt",
    ".Ved", ".Aed", ".VAed", ".Fed",  ".Vdc",  ".company", ".mode", ".version", ".Vfault",
};

// Like the other texts of the table this is a piece of a sentence: ModulesMarkdown puts a label
// and a colon before it and a full stop after it, so it has no capital and no stop of its own.
// Texts that land in table cells must also be free of vertical bars and line breaks, or the row
// falls apart.
const char kUpsOther[] = "any other code sends nothing (DoFunc returns 1)";

// A code that sends nothing: it keeps ARG in the module (a phone number, a
// text) for a later code that sends it, or acts on the module alone.
FunctionFact Keeps(int code, const char* what, const char* arg) {
    // The local flag has two effects: NothingSentWhy explains the code with this row's own text,
    // and ModulesMarkdown prints "nothing" as what is sent and leaves the sample argument out. The
    // text follows the words "function 31" in that message, so it has to start with a verb, as in
    // "keeps ARG as the phone number". A null arg is shown as "not used". Option -1 makes the row
    // hold for every option.
    return FunctionFact{.code = code,
                        .what = what,
                        .arg = arg,
                        .option = -1,
                        .sampleArg = 5,
                        .sends = "",
                        .local = true};
}
// The alarm modules' texts: the message (32) and the second text (33).
FunctionFact KeepsText(const char* what = "keeps ARG as the message text") {
    // A module passes its own wording where a second code does the same, as with "(52 the same)";
    // that code then has no row and is named in this text alone.
    return Keeps(32, what, "a text");
}
FunctionFact KeepsAux() {
    // The code and the wording are fixed, because the modules that list it need no variation.
    return Keeps(33, "keeps ARG as the second text", "a text");
}

// clang-format off
const std::vector<ModuleFacts> kFacts = {
    {.own = 0x0100, .device = "power meter",
     .options = {
         {0, "HCxxx (voltage and current ratios from param)", "01 03 00 00 00 14"},
         {1, "KINGWEB (param2: the energy multiplier)", "01 03 00 21 00 20"},
         {2, "WBxxx", "01 03 00 00 00 39"},
         {3, "AYNX (no checksum)", "01 03 01 00 00 1C"},
         {4, "WYG (param2: the energy multiplier)", "01 03 00 07 00 13"},
         {5, "DTSD1352", "01 03 00 61 00 17"},
         {6, "XJJC", "01 04 00 00 00 39"},
         {7, "NKL194E (floating point)", "01 03 00 06 00 37"},
         {8, "DAM3503A", "01 03 01 00 00 02"},
         {9, "ELECLED (floating point)", "01 03 00 00 00 40"},
         {10, "JPMCWB (param 1, 2: registers from 210, 320)", "01 03 00 64 00 6E"},
         {11, "ELECZQ (floating point; a failed poll keeps the values)", "01 03 00 00 00 60"},
         {12, "DDSD1352, single-phase", "01 03 00 00 00 12"},
         {13, "JPMCWB over Modbus TCP", "** ** 00 00 00 06 01 03 00 64 00 6E"},
         {14, "SPM33", "01 03 00 00 00 32"},
         {15, "ELCLXD", "01 03 00 28 00 01"},
         {16, "ENT500M, floating point, holding registers", "01 03 00 0A 00 12"},
         {17, "ENT500M, integers, holding registers", "01 03 00 46 00 1E"},
         {18, "ENTPD1150E (ratios from param)", "01 03 00 46 00 1E"},
         {19, "YD2037 (param: the current factor)", "01 03 00 00 00 29"},
         {20, "ENT500M, floating point, input registers (a failed poll keeps the values)",
          "01 04 00 0A 00 12"},
         {21, "ENT500M, integers, input registers (a failed poll keeps the values)",
          "01 04 00 46 00 1E"},
         {22, "ELCLCD (floating point)", "01 03 00 09 00 18"},
         {23, "ELCATS (floating point)", "01 03 00 00 00 12"},
         {24, "ELCTJYD (floating point)", "01 03 00 39 00 12"},
         {25, "ELC194E (floating point)", "01 03 00 00 00 10"},
         {26, "ElcComb, single-phase", "01 03 00 10 00 03"},
         {27, "ElcHczy (param: voltage and current factors)", "01 03 00 00 00 46"},
         {28, "HC33B1", "01 03 00 02 00 02"},
         {29, "SDXXE (floating point)", "01 03 00 06 00 2A"},
         {30, "TW13011, single-phase", "01 03 00 48 00 0A"},
         {31, "ElcX (floating point)", "01 03 00 17 00 3C"},
         {32, "DTSD3366 (param: voltage and current factors)", "01 03 01 6E 00 35"},
         {33, "YD2010 (param: voltage and current factors)", "01 03 00 00 00 29"},
         {34, "XSY (param: voltage and current factors)", "01 03 00 32 00 29"},
         {35, "HC311A, single-phase", "01 03 00 00 00 14"},
         {36, "TQS (param: voltage and current factors)", "01 03 00 2C 00 3C"},
         {kOther, "none: the meter is asked nothing and the poll fails", ""},
     },
     .functions = {
         {128, "the meter's control command: the low byte of ARG into register 11",
          "an integer (its low byte)", 0, 5, "01 06 00 0B 00 05"},
         {128, "the control command of KINGWEB meters: register 1 read, then written back "
               "with the low byte of ARG as its high byte", "an integer (its low byte)", 1, 5,
          "01 03 00 01 00 01"},
         {128, "the control command of WBxxx meters: the low byte of ARG into register 256",
          "an integer (its low byte)", 2, 5, "01 06 01 00 00 05"},
     },
     .otherCodes = "any other code, and 128 for a meter of another option, sends nothing "
                   "(DoFunc returns 1)",
     .names = {".Ady", ".Bdy", ".Cdy", ".Adl", ".Bdl", ".Cdl", ".ygzdn", ".zyggl", ".ayggl",
               ".byggl", ".cyggl", ".zwggl", ".awggl", ".bwggl", ".cwggl", ".zszgl", ".aszgl",
               ".bszgl", ".cszgl", ".zglys", ".aglys", ".bglys", ".cglys", ".pl"},
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0200, .device = "breaker state monitor",
     .options = {},
     .functions = {},
     .otherCodes = "the monitor has no controls: every code sends nothing (DoFunc returns 1)",
     .names = {".sd1", ".sd2", ".sd3", ".sd4", ".sd5", ".sd6"},
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0300, .device = "serial UPS, Q1-style protocol",
     .options = {
         {0, "the status query Q1, then Q2 (inputs 2 and 3), the ratings (F) and the "
             "identification (I) until each has been answered once", "'Q1\\r\\n'"},
         {1, "Q6, then the follow-ups of 0", "'Q6\\r\\n'"},
         {2, "QGS (its own layout), then the follow-ups of 0", "'QGS\\r'"},
         {3, "Q1 ending in CR alone, then the follow-ups of 0", "'Q1\\r'"},
         {4, "QS, then the follow-ups of 0", "'QS\\r\\n'"},
         {5, "Q2, then the follow-ups of 0", "'Q2\\r'"},
         {6, "Q1 ending in CR alone, no follow-ups", "'Q1\\r'"},
         {kOther, "as 0", "'Q1\\r\\n'"},
     },
     .functions = {
         {1, "the Q command (on Q1-protocol UPSs: the beeper on or off)", nullptr, -1, 0,
          "'Q\\r'"},
         {8000, "a 10-second battery test", nullptr, -1, 0, "'T\\r'"},
         {8001, "a battery test of ARG minutes",
          "an integer: above 99 sent as 99, below 0 as it is (`T-5`); a text is read as the "
          "integer its first four bytes make (`8001 hello --text` sends a 99-minute test)",
          -1, 7, "'T07\\r'"},
         {8002, "a battery test until the battery is low", nullptr, -1, 0, "'TL\\r'"},
         {8003, "cancels a battery test", nullptr, -1, 0, "'CT\\r'"},
     },
     .otherCodes = kUpsOther,
     .names = kUpsNames,
     .alarmsRaiseState = false,
     .scales = {
         {"Vbatt", 10, 100, "hundredths of a volt (the battery field, times param2 / 10 when "
                            "param2 is set)"},
         {"Pbatt", 10, 0, "nothing: the protocol does not report it (0 after the first poll)"},
         {"Pout", 10, 0, "nothing: the protocol does not report it (always 0)"},
     }},
    {.own = 0x0303, .device = "APC Smart UPS",
     .options = {},
     .functions = {{1, "a self-test", nullptr, -1, 0, "'W'"}},
     .otherCodes = kUpsOther,
     .names = kUpsNames,
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0306, .device = "EAST UPS",
     .options = {},
     .functions = {{1, "the Q command (as the Q1 protocol's)", nullptr, -1, 0, "'Q\\r'"}},
     .otherCodes = kUpsOther,
     .names = kUpsNames,
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0309, .device = "UPS-III",
     .options = {},
     .functions = {},
     .otherCodes = "every code sends nothing (DoFunc returns 1)",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {{"Pbatt", 10, 1, "whole percent (byte 22 of the battery answer)"}}},
    {.own = 0x0C00, .device = "serial camera",
     .options = {
         {0, "a snapshot every poll; `do` sends nothing", "56 00 36 01 00"},
         {kOther, "a snapshot every poll; `do` sets the camera up", "56 00 36 01 00"},
     },
     .functions = {
         {.code = 1, .what = "sets the camera up: reset (26), the frame resumed (36), "
                             "compression and image size (31)",
          .arg = nullptr, .option = 1, .sampleArg = 0, .sends = "56 00 26 00", .anyCode = true,
          .options = "any but 0"},
     },
     .otherCodes = "FUNC is not read; for a device of option 0 nothing is sent (DoFunc "
                   "returns 1)",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0D00, .device = "card access controller",
     .options = {},
     .functions = {
         {.code = 0x1081, .what = "the controller command FUNC (16 bits) with ARG as its "
                                  "argument; 0x1081 is the latest event, what a poll asks; "
                                  "the other codes are the controller's own",
          .arg = "an integer (its four bytes, least significant first) or a text of at most "
                 "26 bytes",
          .option = -1, .sampleArg = 0, .sends = "7E 01 00 81 10 00 00 00 00", .anyCode = true},
     },
     .otherCodes = "every code is sent as a controller command",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0900, .device = "on-board digital inputs",
     .options = {
         {0, "two status bytes read from the channel (nothing is sent): 8 inputs and 4", ""},
         {1, "the GPIO driver (/dev/gpio, or QXSM_GPIO_DEVICE): 24 inputs", ""},
         {kOther, "none: the poll fails", ""},
     },
     .functions = {},
     .otherCodes = "none (DoFunc returns 0 and sends nothing)",
     .names = {".D1", ".D2", ".D3", ".D4", ".D5", ".D6", ".D7", ".D8", ".D9", ".D10", ".D11", ".N1", ".N2", ".N3", ".N4", ".N5", ".N6", ".N7", ".N8", ".N9", ".N10", ".N11"},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "the per-point rows (the device's own row with detaildev = 1)",
     .stateNote = "stays normal (0) with points in alarm by the module alone; qxsm-host raises DataUpd's flag for these modules when a point breaks its limit, so a point in alarm makes the state 1 and the point's row in tbSubSysDetail too",
     .namesNote = "n also with leading zeros (`.D01`, as the definitions write it)"},
    {.own = 0x0902, .device = "FD220 switch output",
     .options = {
         {0, "`do` switches coil 500", "01 01 00 00 00 01"},
         {1, "`do` switches coil 0", "01 01 00 00 00 01"},
         {kOther, "`do` sends nothing (DoFunc returns 0)", "01 01 00 00 00 01"},
     },
     .functions = {
         {5, "switches the output: the coil value in ARG's two low bytes, low byte first", "an "
             "integer: 65280 (0xFF00) on, 0 off", 0, 0xFF00, "01 05 01 F4 FF 00"},
     },
     .otherCodes = "any other code sends nothing (DoFunc returns 0)",
     .names = {".D1", ".D2", ".N1", ".N2"},
     .alarmsRaiseState = false,
     .scales = {},
     .stateNote = "stays normal (0) with points in alarm by the module alone; qxsm-host raises DataUpd's flag for these modules when a point breaks its limit, so a point in alarm makes the state 1 and the point's row in tbSubSysDetail too",
     .namesNote = "n also with leading zeros (`.D01`, as the definitions write it)"},
    {.own = 0x0903, .device = "PD220-6 I/O module",
     .options = {},
     .functions = {
         {0x080040, "output 1 := ARG (0 off, else on), sent high byte first (function 8, "
                    "register 64)", "an integer", -1, 1, "01 08 00 40 00 01 00 01"},
         {0x080041, "output 2 the same (register 65)", "an integer", -1, 1,
          "01 08 00 41 00 01 00 01"},
     },
     .otherCodes = "any other code sends nothing (DoFunc returns 1)",
     .names = {".D1", ".D2", ".D3", ".D4", ".D5", ".D6", ".D7", ".D8", ".D9", ".D10", ".D11", ".D12", ".D13", ".N1", ".N2", ".N3", ".N4", ".N5", ".N6", ".N7", ".N8", ".N9", ".N10", ".N11", ".N12", ".N13"},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "the per-point rows (the device's own row with detaildev = 1)",
     .stateNote = "stays normal (0) with points in alarm by the module alone; qxsm-host raises DataUpd's flag for these modules when a point breaks its limit, so a point in alarm makes the state 1 and the point's row in tbSubSysDetail too",
     .namesNote = "n also with leading zeros (`.D01`, as the definitions write it)"},
    {.own = 0x0A02, .device = "alarm relay outputs",
     .options = {},
     .functions = {
         {.code = 11, .what = "relay param on, through the relay driver (an ioctl on the "
                              "channel, nothing written on it)", .arg = nullptr, .option = -1,
          .sampleArg = 0, .sends = "", .offLine = true},
         {.code = 10, .what = "relay param off, the same way", .arg = nullptr, .option = -1,
          .sampleArg = 0, .sends = "", .offLine = true},
     },
     .otherCodes = "any other code does nothing (DoFunc returns 0)",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "kept in its current row (the table shows that row's state)"},
    {.own = 0x0A00, .device = "alarm unit (QX3000)",
     .options = {},
     .functions = {
         {10, "the relay (param: 0 or 1) off; DoFunc returns 0 (the unit's answer is not "
              "looked at)", nullptr, -1, 0, "AA 00 02 32 00 00"},
         {11, "the relay on; DoFunc returns 0", nullptr, -1, 0, "AA 00 02 32 00 01"},
         {20, "speaks ARG's text at the unit; DoFunc returns 0", "a text (at most 511 bytes)",
          -1, 5, "AA 00 ** 04"},
         {30, "with an ARG: resets the unit's GSM part; without one: asks its status",
          "anything (only whether there is one counts)", -1, 5, "AA 00 00 10 10"},
         Keeps(31, "keeps ARG as the phone number (86 put in front) for 34 and 53",
               "a phone number"),
         Keeps(51, "keeps ARG as the phone number as it is", "a phone number"),
         KeepsText("keeps ARG as the message text (52 the same)"),
         KeepsAux(),
         {34, "sends the kept text to the kept number (a short message)", nullptr, -1, 0,
          "AA 00 ** 11"},
         {35, "sends ARG's text to the kept number", "a text", -1, 5, "AA 00 ** 11"},
         Keeps(36, "sets the channel's time-outs to 10 and 1000 ms; DoFunc returns 0", nullptr),
         {50, "with an ARG: resets the unit's telephone part; without one: asks the line's "
              "status", "anything (only whether there is one counts)", -1, 5, "AA 00 00 20 20"},
         {53, "dials the kept number and speaks the kept text", nullptr, -1, 0, "AA 00 ** 04"},
     },
     .otherCodes = "any other code sends nothing (DoFunc returns 0)",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "not stored (the module's store writes nothing)",
     .quietPoll = "asks the unit nothing and succeeds"},
    {.own = 0x0A01, .device = "GSM modem",
     .options = {},
     .functions = {
         {30, "with an ARG: the modem's initialisation (ATZ first); without one: nothing",
          "anything (only whether there is one counts)", -1, 5, "'ATZ\\r'"},
         Keeps(31, "keeps ARG as the phone number for 34 and 35", "a phone number"),
         KeepsText(),
         KeepsAux(),
         {.code = 0, .what = "every other code: the modem test (AT, up to five times) first, "
                             "then 0 nothing more, 1 the initialisation, 2 the service "
                             "centre's number, 3 ARG `NUMBER;TEXT` sent as a short message, 34 "
                             "the kept text to the kept number, 35 ARG's text to the kept "
                             "number; any other code fails",
          .arg = "3: `NUMBER;TEXT`, 35: a text", .option = -1, .sampleArg = 0, .sends = "'AT\\r'",
          .anyCode = true},
     },
     .otherCodes = "as the row above",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "kept in tbAlmGsm",
     .quietPoll = "asks the modem nothing and succeeds: the signal it stores is the one the "
                  "last initialisation read"},
    {.own = 0x0A08, .device = "SMT-120 alarm unit",
     .options = {},
     .functions = {
         Keeps(31, "keeps ARG as the phone number for 34, 35 and 53 (51 the same)",
               "a phone number (+ allowed first)"),
         KeepsText("keeps ARG as the message text (52 the same)"),
         KeepsAux(),
         {90, "reads the unread messages into ARG's bytes, as they come",
          "a text whose length is the room for the answer", -1, 5,
          "'get_sms_unread()\\r\\n'"},
         {.code = 10, .what = "every other code: echo(0) twice the first time, then 10 and 11 the "
                              "buzzer off and on, 20 ARG spoken (tts_play), 34 the kept text by "
                              "short message, 35 ARG's text, 53 a call (param set: by the line, "
                              "else by radio), 59 a reset; 30, 36, 40, 50 whether the unit is "
                              "free again; any other code fails",
          .arg = "20 and 35: a text", .option = -1, .sampleArg = 0, .sends = "'echo(0)\\r\\n'",
          .anyCode = true},
     },
     .otherCodes = "as the row above",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "kept in tbAlmGsm"},
    {.own = 0x0A09, .device = "CDMA modem",
     .options = {},
     .functions = {
         Keeps(0, "nothing (2 the same); DoFunc returns 1", nullptr),
         {1, "the modem's initialisation (AT first)", nullptr, -1, 0, "'AT\\r\\n'"},
         {3, "ARG `NUMBER;TEXT` sent as a short message", "`NUMBER;TEXT`", -1, 5,
          "'AT\\r\\n'"},
         {30, "with an ARG: the initialisation; without one: nothing",
          "anything (only whether there is one counts)", -1, 5, "'AT\\r\\n'"},
         Keeps(31, "keeps ARG as the phone number for 34 and 35", "a phone number"),
         KeepsText(),
         KeepsAux(),
         {34, "sends the kept text to the kept number", nullptr, -1, 0, "'AT\\r\\n'"},
         {35, "sends ARG's text to the kept number", "a text", -1, 5, "'AT\\r\\n'"},
     },
     .otherCodes = "any other code sends nothing (DoFunc returns 0)",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "kept in tbAlmGsm",
     .quietPoll = "asks the modem nothing and succeeds: the signal it stores is the one the "
                  "module keeps"},
    {.own = 0x0B01, .device = "DWIN display",
     .options = {
         {0, "frames that start A5 5A", ""},
         {kOther, "1: frames that start 5A A5; any other: as 0", ""},
     },
     .functions = {
         {1, "writes len (ARG's length: 4 for an integer) into the display variable at "
             "address ARG", "an integer: the variable's address", 0, 5,
          "A5 5A 05 82 00 05 00 04"},
         {1, "the same in the frame of option 1", "an integer: the variable's address", 1, 5,
          "5A A5 05 82 00 05 00 04"},
         {.code = 2, .what = "sets the display's clock from ARG (its clock record)",
          .arg = "the clock record's seven bytes (a --text; fewer are refused)", .option = 0,
          .sampleArg = 0, .sends = "A5 5A 0A 80 1F 5A 32 36 30 31 30 31 31",
          .sampleText = "2601011"},
         {3, "switches to page len (ARG's length)", "anything: its length is the page", 0, 5,
          "A5 5A 04 80 03 00 04"},
     },
     .otherCodes = "any other code sends nothing (DoFunc returns 0)",
     .names = {},
     .alarmsRaiseState = false,
     .scales = {},
     .stateIn = "not stored (the module's store writes nothing)",
     .quietPoll = "asks the display nothing and succeeds"},
    {.own = 0x0103, .device = "transformer temperature module",
     .options = {},
     .functions = {},
     .otherCodes = "none (DoFunc returns 0 and sends nothing)",
     .names = {},
     .alarmsRaiseState = true,
     .scales = {}},
    {.own = 0x050C, .device = "dry-type transformer temperature controller",
     .options = {
         {0, "holding registers 0-4: the flags, then A, B, C and the highest in tenths (1 the "
             "same)", "01 03 00 00 00 05"},
         {2, "the flags as coils 0-3, the readings in input registers 0-3 in whole degrees "
             "from 40", "01 01 00 00 00 04"},
         {3, "three readings in holding registers 0-2, the flags in input register 0",
          "01 03 00 00 00 03"},
         {4, "four readings in holding registers 0-3, the flags in input register 0 (the "
             "over-temperature in two bits)", "01 03 00 00 00 04"},
         {5, "the flags as coils 0-7, the readings in input registers 0-3", "01 01 00 00 00 08"},
         {6, "holding registers 0-5: the flags, the highest, then A, B and C",
          "01 03 00 00 00 06"},
         {7, "six channels from register 1133, the non-zero ones taken in turn, no flags (a "
             "brief without phase C)", "01 03 04 6D 00 06"},
         {kOther, "as 0", "01 03 00 00 00 05"},
     },
     .functions = {},
     .otherCodes = "none (DoFunc returns 0 and sends nothing)",
     .names = {".温度A", ".TemA", ".湿度B", ".TemB", ".湿度C", ".TemC"},
     .alarmsRaiseState = true,
     .scales = {}},
    {.own = 0x0700, .device = "air-conditioner controller (two units)",
     .options = {
         {1, "a unit that draws no current is taken as off", "01 04 00 00 00 3C"},
         {kOther, "the units' states as the controller reports them", "01 04 00 00 00 3C"},
     },
     .functions = {
         {42, "register 42 := the three low bytes of ARG (unit, set temperature, mode; function "
              "11, or the one in bits 16-23 of FUNC)",
          "an integer: 0x00UUTTMM (unit 1 or 2, degrees, 0 off 1 cooling 2 heating)", -1,
          0x012345, "01 0B 00 2A 00 03 01 23 45"},
         {.code = 64, .what = "register FUNC := the low byte of ARG (function 8): 64 and 65 a "
                              "unit off or on, 66 and 67 an output",
          .arg = "an integer (its low byte)", .option = -1, .sampleArg = 1,
          .sends = "01 08 00 40 00 01 01", .lastCode = 0xFFFF},
     },
     .otherCodes = "any other register (below 64, not 42) sends nothing (DoFunc returns 1)",
     .names = {".送风口温度1", ".sfkwd1", ".回风口温度1", ".hfkwd1", ".设置温度1", ".ct1",
               ".上限温度1", ".ht1", ".下限温度1", ".lt1", ".当前电流1", ".dl1", ".电流上限1",
               ".hdl1", ".电流下限1", ".ldl1", ".送风口温度2", ".sfkwd2", ".回风口温度2",
               ".hfkwd2", ".设置温度2", ".ct2", ".上限温度2", ".ht2", ".下限温度2", ".lt2",
               ".当前电流2", ".dl2", ".电流上限2", ".hdl2", ".电流下限2", ".ldl2", ".空调状态1",
               ".status1", ".空调状态2", ".status2", ".DI1", ".DI2", ".DO1", ".DO2"},
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0704, .device = "KTC air conditioner",
     .options = {},
     .functions = {},
     .otherCodes = "the controller has no commands: every code sends nothing (DoFunc returns 1)",
     .names = {".Tem", ".温度", ".Hum", ".湿度"},
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0500, .device = "temperature/humidity sensor",
     .options = {
         {0, "holding registers 0-1, humidity first", "01 03 00 00 00 02"},
         {1, "input registers 0-1, temperature first", "01 04 00 00 00 02"},
         {2, "holding registers 0-1, temperature first", "01 03 00 00 00 02"},
         {3, "input registers 0-1, humidity first", "01 04 00 00 00 02"},
         {4, "holding registers 1-2, temperature first", "01 03 00 01 00 02"},
         {kOther, "as 2", "01 03 00 00 00 02"},
     },
     .functions = {},
     .otherCodes = "none (DoFunc returns 0 and sends nothing)",
     .names = {".Tem", ".温度", ".Hum", ".湿度"},
     .alarmsRaiseState = true,
     .scales = {}},
    {.own = 0x0506, .device = "SF6/O2 gas sensor",
     .options = {
         {0, "SF6, O2 and a third gas as 32-bit values from 0x220, the status word at 0x2A0",
          "01 03 02 20 00 06"},
         {1, "SF6 in holding register 6, O2 and O3 in 0-1", "01 03 00 06 00 01"},
         {2, "SF6 in input register 0, O2 in input register 6", "01 04 00 00 00 01"},
         {kOther, "as 0", "01 03 02 20 00 06"},
     },
     .functions = {},
     .otherCodes = "none (DoFunc returns 0 and sends nothing)",
     .names = {".SF6", ".O2", ".O3", ".St"},
     .alarmsRaiseState = false,
     .scales = {{"O2", 100, 10, "tenths of a percent"}}},
    {.own = 0x050B, .device = "ozone / gas concentration sensor",
     .options = {
         {0, "holding register 0x224, hundredths of a ppm", "01 03 02 24 00 01"},
         {1, "holding registers 5-6, the first in tenths of a ppm", "01 03 00 05 00 02"},
         {kOther, "holding registers 5-6, the first in hundredths of a ppm",
          "01 03 00 05 00 02"},
     },
     .functions = {},
     .otherCodes = "none (DoFunc returns 0 and sends nothing)",
     .names = {".O3"},
     .alarmsRaiseState = true,
     .scales = {}},
    {.own = 0x0600, .device = "water leak detector",
     .options = {
         {0, "locating cable: state, position, resistance, cable length in input registers "
             "1-4, sensitivity, the wire pairs", "01 04 00 01 00 04"},
         {1, "locating cable: state and position in holding registers 0-1, the cable from "
             "8 (param: a set-point written once)", "01 03 00 00 00 02"},
         {2, "spot detector: state in input register 0, sensitivity", "01 04 00 00 00 01"},
         {3, "locating cable: input registers 2, 4 and 38", "01 04 00 02 00 01"},
         {kOther, "none: the detector is asked nothing and the poll fails", ""},
     },
     .functions = {
         {0x060008, "FUNC 0x06RRRR: the low 16 bits of ARG into holding register RRRR "
                    "(function 6); the sample writes register 8",
          "an integer (its low 16 bits)", 0, 77, "01 06 00 08 00 4D"},
         {0x060008, "FUNC 0x06RRRR as for protocol 0 (also protocol 2), in the detector's "
                    "10-byte frame", "an integer (its low 16 bits)", 1, 77,
          "01 06 00 08 00 01 00 4D"},
     },
     .otherCodes = "a FUNC whose bits 16-23 are not 6 sends nothing (DoFunc returns 1); "
                   "protocol 3 and unknown protocols send nothing (DoFunc returns 0)",
     .names = {".Locate", ".位置"},
     .alarmsRaiseState = false,
     .scales = {}},
    {.own = 0x0602, .device = "water level transmitter",
     .options = {
         {2, "a leak contact in input register 0 (not 0: leak)", "01 04 00 00 00 01"},
         {kOther, "water level: PV in holding register 0, the thresholds from 256",
          "01 03 00 00 00 02"},
     },
     .functions = {},
     .otherCodes = "none (DoFunc returns 0 and sends nothing)",
     .names = {".PV", ".水位"},
     .alarmsRaiseState = false,
     .scales = {}},
};
// clang-format on

std::vector<unsigned> HexOf(Sends s) {
    // Gives one entry per word, so that an index into the result is the byte's position in the
    // request. A null or empty notation gives an empty vector, and callers have to check the size
    // before they index.
    std::vector<unsigned> b;
    for (const std::string& w : qxtext::Words(s ? s : "")) {
        int v = 0;
        // A "**" marks a byte that varies from request to request. It becomes 0x100, which no real
        // byte can equal, so a test for a given byte value never matches it by accident. A word
        // that is not a hex number becomes 0 and still holds its place.
        b.push_back(w == "**"                        ? 0x100u
                    : qxtext::ParseInt("0x" + w, &v) ? static_cast<unsigned>(v)
                                                     : 0u);
    }
    return b;
}

// The last register is start + count - 1, so count has to be at least 1. Start 70 with count 30
// gives "registers 70-99", and a count of 1 gets the singular form.
std::string Registers(unsigned start, unsigned count) {
    if (count == 1) return fmt::format("register {}", start);
    return fmt::format("registers {}-{}", start, start + count - 1);
}

// For the option column of the reference, where the fallback row must not show the number that
// marks it.
std::string OptionName(int option) {
    return option == kOther ? std::string("any other") : std::to_string(option);
}

}  // namespace

// The rows come in the order they are written in, not sorted by code. The table is built during
// the program's start-up, so code that runs in another file's static initialisers must not rely on
// it yet.
const std::vector<ModuleFacts>& AllModuleFacts() {
    return kFacts;
}

// Searches from the top and takes the first row with the code, so a second row for the same code
// would never be found. The pointer stays good for the life of the program, since the table is
// constant. The callers below each handle the null of an unknown code.
const ModuleFacts* FindModuleFacts(int own) {
    for (const ModuleFacts& m : kFacts)
        if (m.own == own) return &m;
    return nullptr;
}

// An exact row wins over the fallback wherever the two stand in the list. For module 0x050C option
// 2 finds its own row, while option 1 has none and gets the fallback "as 0". The result is null
// when there is neither, as for a module with an empty option list.
const OptionFact* FindOption(const ModuleFacts& m, int option) {
    const OptionFact* other = nullptr;
    for (const OptionFact& o : m.options) {
        if (o.option == option) return &o;
        // Only remembered, not returned: the exact row may still follow.
        if (o.option == kOther) other = &o;
    }
    return other;
}

// Writes the options as runs, leaving out the fallback. For module 0x050C the rows 0 and 2 to 7
// give "0, 2-7": option 2 does not follow 0, so the run "0" is written and a new one starts, which
// then grows to 7. The rows must stand in ascending order and the options must not be negative,
// otherwise the runs come out split or wrong.
std::string OptionRange(const ModuleFacts& m) {
    std::string s;
    // Last below first means that there is no run yet. With -2 the first option, 0 included,
    // differs from last + 1 and so opens a run properly.
    int first = 0, last = -2;
    auto flush = [&] {
        // Skips the call made before the first run, and the final one when there were no options
        // to list.
        if (last < first) return;
        s += (s.empty() ? "" : ", ") +
             (first == last ? std::to_string(first) : fmt::format("{}-{}", first, last));
    };
    for (const OptionFact& o : m.options) {
        if (o.option == kOther) continue;
        if (o.option != last + 1) {
            flush();
            first = o.option;
        }
        last = o.option;
    }
    // The loop writes a run only when the next one begins, so the last run is still open here.
    flush();
    return s;
}

// Gives the reason for a poll that asked nothing, or an empty string when the option cannot be the
// reason. It does not check that nothing was asked: a module such as 0x0500 polls with unknown
// options too, as its fallback row says, and would get the same text. Call it only once the poll
// is known to have sent nothing. Option 9 of module 0x0600 gives "option 9 is not one of the
// module's options (0-3)".
std::string NothingPolledWhy(int own, int option) {
    const ModuleFacts* m = FindModuleFacts(own);
    // An empty option list means that the module does not read the option, so no value of it can
    // be wrong.
    if (!m || m->options.empty()) return std::string();
    for (const OptionFact& o : m->options)
        if (o.option == option) return std::string();
    return fmt::format("option {} is not one of the module's options ({})", option,
                       OptionRange(*m));
}

// Goes from the broadest reason to the narrowest: a module not in the table, one without
// functions, a code that only keeps its argument, a code for devices of another option, and last
// an unknown code. Some text is returned in each case, and whether something was sent is not
// checked, so the caller has to know that nothing was.
std::string NothingSentWhy(int own, int option, int func) {
    const ModuleFacts* m = FindModuleFacts(own);
    if (!m) return fmt::format("the module does not act on function {} for this device", func);
    if (m->functions.empty()) return "the module has no function codes";
    // This pass comes before the one below because the alarm modules may also have a row for any
    // code, which would match as well. The row for the exact code gives the better answer.
    for (const FunctionFact& f : m->functions)
        if (f.local && f.code == func)
            return fmt::format(
                "function {} {}: it sends nothing, and what it keeps ends with "
                "this command",
                func, f.what);
    std::string codes, options;
    std::vector<int> seen;
    for (const FunctionFact& f : m->functions) {
        // A code can have one row per option, as 128 has three for the power meter, and should be
        // listed once.
        if (std::find(seen.begin(), seen.end(), f.code) == seen.end()) {
            seen.push_back(f.code);
            codes += (codes.empty() ? "" : ", ") + std::to_string(f.code);
        }
        // A row fits by its own code, by taking any code, or by a range from code to lastCode,
        // where a lastCode of 0 means that there is no range.
        const bool matches =
            f.code == func || f.anyCode || (f.lastCode && func >= f.code && func <= f.lastCode);
        // Rows for every option (-1) exclude no device and add nothing here. The wording in
        // options goes before the number: the camera's row has option 1 but reads "any but 0".
        if (matches && f.option >= 0)
            options += (options.empty() ? "" : ", ") +
                       (f.options ? std::string(f.options) : std::to_string(f.option));
    }
    // Options were collected only from rows that fit the code, so the code is known and the
    // device's option is what stands in the way. Function 128 on a power meter of option 5 gives
    // "acts on devices of option 0, 1, 2 (this one has option 5)".
    if (!options.empty())
        return fmt::format("function {} acts on devices of option {} (this one has option {})",
                           func, options, option);
    // The codes appear in decimal here, unlike in the reference: 0x080040 is listed as 524352.
    return fmt::format("{} is not a function code of the module (its codes: {})", func, codes);
}

// Finds the row of a function that acts through a driver and puts nothing on the line, so that an
// empty line need not be taken for a command without effect. In the table these are codes 10 and
// 11 of module 0x0A02. The code must match exactly; anyCode and lastCode are not looked at. Null
// means that there is no such row for this module, code and option.
const FunctionFact* OffLineFunction(int own, int option, int func) {
    const ModuleFacts* m = FindModuleFacts(own);
    if (!m) return nullptr;
    for (const FunctionFact& f : m->functions)
        if (f.offLine && f.code == func && (f.option < 0 || f.option == option)) return &f;
    return nullptr;
}

// Understands three notations: null or empty for no request, a text in single quotes, and hex
// bytes separated by spaces. The order of the tests matters, because each takes the more special
// form out before a more general one could misread it.
std::string RequestText(Sends sends) {
    if (!sends || !*sends) return "nothing";
    // The quotes are exchanged for backticks. Control characters are written in the table as a
    // backslash and a letter, so 'Q1\r' comes out readable and puts no real line break into a
    // table row.
    if (sends[0] == '\'') {
        std::string t(sends + 1);
        if (!t.empty() && t.back() == '\'') t.pop_back();
        return "`" + t + "`";
    }
    const std::vector<unsigned> b = HexOf(sends);
    // The two leading bytes vary, which tells this form from a serial frame that starts with an
    // address. The function is then byte 7 and the registers start at byte 8: 00 64 00 6E means
    // 110 registers from 100, printed as "registers 100-209". The size check covers the highest
    // index used, 11.
    if (b.size() >= 12 && b[0] == 0x100u)  // Modbus TCP: the MBAP header first
        return fmt::format("Modbus TCP, function {}, {}", b[7],
                           Registers((b[8] << 8) | b[9], (b[10] << 8) | b[11]));
    // Has to come before the next test. In such a frame the second byte is a length, as in EA 03
    // 03 EA of the exchange tests, and a length of 3 or 4 would be read as a Modbus function.
    if (b.size() >= 6 && b[0] == 0xEA) return fmt::format("frame, command 0x{:02X}", b[5]);
    // Functions 3 and 4 read registers, so start and count can be put in words: 01 04 00 46 00 1E
    // is "function 4, registers 70-99". Coil reads and writes do not fit that wording and go out
    // as bytes below.
    if (b.size() >= 6 && (b[1] == 3 || b[1] == 4))
        return fmt::format("function {}, {}", b[1],
                           Registers((b[2] << 8) | b[3], (b[4] << 8) | b[5]));
    // The dots show that more may follow the bytes given; the Modbus requests, for one, stand in
    // the table without their checksum.
    return "`" + std::string(sends) + " ...`";
}

// Writes one section per module in a fixed order: poll, options, functions, other codes, names,
// state, scales. Parts without data are left out or replaced by a sentence that says so. The text
// depends on the table alone, so the same table gives the same document each time.
std::string ModulesMarkdown() {
    std::string md;
    std::vector<const ModuleFacts*> byCode;
    for (const ModuleFacts& m : kFacts) byCode.push_back(&m);
    // Pointers are sorted because the table is constant and keeps its own order. The sort is not
    // stable, which does not matter as long as no two modules share a code.
    std::sort(byCode.begin(), byCode.end(),
              [](const ModuleFacts* a, const ModuleFacts* b) { return a->own < b->own; });
    for (const ModuleFacts* each : byCode) {
        const ModuleFacts& m = *each;
        md += fmt::format("#### 0x{:04X}: {}\n\n", m.own, m.device);
        if (m.quietPoll) md += fmt::format("Poll: {}.\n\n", m.quietPoll);
        if (m.options.empty()) {
            md += "Options: none (`option` is not read).\n\n";
        } else {
            md += "| option | selects | first request |\n|---|---|---|\n";
            for (const OptionFact& o : m.options)
                md += fmt::format("| {} | {} | {} |\n", OptionName(o.option), o.what,
                                  RequestText(o.first));
            // The empty line ends the Markdown table; without it the next paragraph would be taken
            // as one more row.
            md += "\n";
        }
        if (!m.functions.empty()) {
            md += "| FUNC | option | does | ARG | sends (the sample) |\n|---|---|---|---|---|\n";
            for (const FunctionFact& f : m.functions) {
                // Codes above 0xFFFF are made of parts and get six hex digits, as 0x080040 with
                // register 0x40 at its end. A large code in a row for any code gets four, as
                // 0x1081. The others stay decimal, so the UPS code 8000 is not turned into hex.
                const std::string code = f.code > 0xFFFF ? fmt::format("0x{:06X}", f.code)
                                         : f.anyCode && f.code > 999
                                             ? fmt::format("0x{:04X}", f.code)
                                             : std::to_string(f.code);
                // Each part brings its own leading space, and the first one is cut off when the
                // cell is written. The card controller's row becomes "(FUNC 0x1081 ARG 0)". The
                // code is repeated here for rows that take any code, since their first column does
                // not say which one the sample used.
                std::string sample;
                if (f.anyCode) sample += " FUNC " + code;
                // A text sample goes before the number: the display's clock row shows "ARG
                // 2601011", whose seven characters are the bytes 32 36 30 31 30 31 31 at the end
                // of its request. Rows without an argument, and local ones, show none.
                if (f.sampleText)
                    sample += fmt::format(" ARG {}", f.sampleText);
                else if (f.arg && !f.local)
                    sample += fmt::format(" ARG {}", f.sampleArg);
                // A lastCode of 0xFFFF reads as an open end, so the air conditioner's row becomes
                // "64 and up"; another end would be written as a range.
                const std::string codes =
                    f.anyCode    ? std::string("any")
                    : f.lastCode ? code + (f.lastCode == 0xFFFF ? std::string(" and up")
                                                                : "-" + std::to_string(f.lastCode))
                                 : code;
                // offLine is asked first because such a row has an empty request too, yet the
                // device does act: "nothing on the line" says more than "nothing".
                md += fmt::format("| {} | {} | {} | {} | {}{} |\n", codes,
                                  f.options      ? std::string(f.options)
                                  : f.option < 0 ? std::string("any")
                                                 : std::to_string(f.option),
                                  f.what, f.arg ? f.arg : "not used",
                                  f.offLine ? std::string("nothing on the line")
                                  : f.local ? std::string("nothing")
                                            : RequestText(f.sends),
                                  sample.empty() ? std::string() : " (" + sample.substr(1) + ")");
            }
            md += "\n";
        }
        // The label depends on whether a function table stands above: "Other codes" would refer to
        // nothing if there were none.
        md += fmt::format("{}: {}.\n\n", m.functions.empty() ? "Function codes" : "Other codes",
                          m.otherCodes);
        if (m.names.empty()) {
            md += "`VarEval` names: none (every name gives -1).\n\n";
        } else {
            md += "`VarEval` names:";
            for (const char* n : m.names) md += fmt::format(" `{}`", n);
            md += m.namesNote ? fmt::format(" ({})", m.namesNote) : std::string();
            md += ".\n\n";
        }
        // One statement is chosen, with stateNote first, then stateIn, then the flag. Module
        // 0x0900 has both texts, and only its stateNote is printed. A module with either of them
        // does not show what alarmsRaiseState says, so a change of that flag alone would not be
        // seen in the reference.
        if (m.stateNote)
            md += fmt::format("State: {}.\n\n", m.stateNote);
        else if (m.stateIn)
            md += fmt::format(
                "State: {}, not in tbSubSysDetail: the table shows the device as new.\n\n",
                m.stateIn);
        else
            md += m.alarmsRaiseState
                      ? "State: alarm (1) when a point is in alarm.\n\n"
                      : "State: stays normal (0) with points in alarm; the table marks them "
                        "with `!`.\n\n";
        if (!m.scales.empty()) {
            md += "| point | definition scale | stored | scale to set |\n|---|---|---|---|\n";
            // A scale of 0 means that there is none to set, as for the Q1 protocol's Pbatt, and is
            // printed as a dash. Vbatt of the same module shows 10 as the definition's scale and
            // 100 as the one to set.
            for (const ScaleFact& s : m.scales)
                md += fmt::format("| {} | {} | {} | {} |\n", s.var, s.defScale, s.stored,
                                  s.scale > 0 ? std::to_string(s.scale) : std::string("-"));
            md += "\n";
        }
    }
    return md;
}

}  // namespace qxhost
