// The fuzz targets of the library and the tools, shared by the libFuzzer
// build (tests/fuzz/CMakeLists.txt, clang) and the test suite, which replays
// every input of the seed corpora (tests/fuzz/corpus/TARGET/) so that a crash
// once found stays fixed in the plain and the sanitizer builds.
//
// A module target drives one device module the way a host does: the device
// record, one or two polls whose replies the input gives exchange by exchange over
// the scripted channel, a store after each on real SQLite, a control request
// and the text variables.  Besides what the sanitizers catch, an input fails
// when
//   - a statement the library runs does not parse on SQLite, is more than one
//     statement, or fails on the healthy database;
//   - DataGet or DoFunc reports success on a reply that the device's protocol
//     refuses (each row's `refuses`);
//   - DataUpd does not store, or a result is not one of the operation's.
//
// Layout of a module target's input (every field optional: a short input
// reads zeros):
//   byte 0   nOption (modulo the row's options + 1: one beyond the known)
//   byte 1   bit 0 DataUpd flag 1 (alarm), bit 1 a failed poll is stored as
//            such only (no alarm words on success either), bit 2 no history
//            database, bit 3 a control request after the polls, bit 4 the
//            snapshot flag, bit 5 the next chunk is already on the line
//            before each poll, bit 6 the first chunk (after that one) is the
//            device's name, bit 7 a second poll (and store)
//   bytes 2-3  nParam (signed, low byte first); 4-5 nParam2; 6 DataGet's wait
//   byte 7   the alarm word's low byte; 8 the control request (an index into
//            the row's codes; beyond them the argument is the code too);
//            9-12 its int argument; 13 the device's bus address
//   then chunks: a length (2 bytes, low first, at most 2048) and that many
//   bytes, taken in order: the answer to the next write of the library, or
//   the answer of one of the unit's own devices (below).
// A row whose DoFunc takes a text (`textArg`): with a control request the
// last chunk is that text (in a buffer of at least 2048 bytes, `len` its
// length), no answer; an int argument of -1 makes it a null pointer.
// The unit's own devices answer from the chunks too: an open succeeds, a
// read takes the next chunk (at most the bytes asked; none left: -1), an
// ioctl the next chunk's first four bytes as the driver's result (little
// endian; fewer: -1).  The channel's descriptor is one of /dev/null.
#ifndef QXSM_TESTS_FUZZ_FUZZKIT_H
#define QXSM_TESTS_FUZZ_FUZZKIT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxfuzz {

using Bytes = std::vector<uint8_t>;

// One request of the library and the bytes it read after it.
struct Exchange {
    Bytes request;
    Bytes reply;
};

// What a refusal rule sees of one call of DataGet or DoFunc that succeeded.
// An exchange with one of the unit's devices is recorded as one of the
// channel's: its request "read " and the bytes the buffer held before
// (the record a driver fills), or "ioctl " with the request code and the
// argument (4 bytes each, little endian); its reply what the call gave.
struct Call {
    int option = 0;
    bool doFunc = false;
    std::vector<Exchange> exchanges;
    // What lay on the line at the library's first read after each request:
    // a rule judges what a read of the protocol's capacity gets of it.
    std::vector<Bytes> lines;
    int param = 0;  // the device record's nParam
    // DoFunc's code, its len, what it gave, and the first bytes of what its
    // data points to (null: `nullArg`).
    int func = 0, len = 0, result = 0;
    bool nullArg = false;
    Bytes arg;
};

// One fuzz target.
struct Target {
    const char* name;
    // A module target: the type code (0 for a parser target).
    int type;
    int options;  // nOption 0 .. options-1 are the device's protocols
    // Control codes worth asking (a -1 after the last).
    const int* funcs;
    // DoFunc's argument is the last chunk in a buffer of at least 2048 bytes
    // (a text, a clock's bytes), not an int.
    bool textArg;
    // Why the device's protocol refuses a reply of a call that succeeded (a
    // static text), or null when it accepts every one of them.
    const char* (*refuses)(const Call& call);
    // A parser target: the whole input; an empty text, or what was wrong.
    std::string (*parse)(const uint8_t* data, size_t size);
};

// Every target, in order; `count` gets their number.
const Target* Targets(int* count);
const Target* FindTarget(const std::string& name);
// The module target of a registered type code's class (by its own code).
const Target* TargetOfType(int ownType);

// Runs one input; "" when it passed, else what failed.
std::string Run(const Target& t, const uint8_t* data, size_t size);

// Calls that succeeded, counted by every Run of a module target (the
// seeds show that the refusal rules meet replies that are accepted).
struct Counts {
    long polls = 0, polled = 0;  // DataGet calls, and those that gave 1
};
Counts& RunCounts();

// Builds a module target's input (the layout above).
struct Input {
    int option = 0;
    int flags = 0;
    int param = 0, param2 = 0, wait = 0, alarms = 0, func = 0, funcArg = 0, addr = 1;
    std::vector<Bytes> chunks;
    Bytes Encode() const;
    // The fields of an input (as a module target reads them; the option
    // as it stands, before the target's modulo).
    static Input Decode(const Bytes& b);
};

// Where the library writes its runtime log and pictures during fuzzing (a
// private temporary folder, made once).
const char* FlashDir();

}  // namespace qxfuzz

#endif
