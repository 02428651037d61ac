// What the reference host knows of the library's modules beyond the binary
// contract, for the people who commission a unit: the options each module
// serves (and what they select), its function codes for `do`, the names
// its VarEval answers, whether points in alarm raise the device's state,
// and the points whose definition scale is not the unit of the stored
// value.  Keyed by the module's own type code (GetType).
//
// The README's module reference is this table rendered (ModulesMarkdown);
// the tests poll each module with every option, code and name listed here,
// so that the table, the README and the library cannot drift apart.
#ifndef QXSM_TOOLS_HOST_HOSTCATALOG_H
#define QXSM_TOOLS_HOST_HOSTCATALOG_H

#include <string>
#include <vector>

namespace qxhost {

// The first bytes a module writes, as the tests compare them and the
// README shows them: "'Q1\r\n'" (a text, C escapes), or hex of the frame
// up to its checksum ("01 03 00 00 00 14": unit 1, function 3, registers
// 0-19; "** ** 00 00 00 06 01 03 00 64 00 6E": Modbus TCP, any transaction
// id); empty: nothing is written.
using Sends = const char*;

struct OptionFact {
    int option;        // kOtherOptions: every option not listed
    const char* what;  // the model, layout or query it selects
    Sends first;       // the poll's first request (at address 1)
};
enum { kOtherOptions = -1000 };

struct FunctionFact {
    int code;          // the function code (FUNC of `do`; the sample's with anyCode)
    const char* what;  // what it does
    const char* arg;   // what ARG is, and its limits; null: not used
    // A sample the tests run: the device's option, ARG, the first bytes sent.
    int option;  // -1: any option
    int sampleArg;
    Sends sends;
    bool anyCode = false;              // every FUNC does it (the module does not read it)
    const char* options = nullptr;     // the options it acts for, in words; null: `option`
    bool local = false;                // it only keeps ARG in the module and sends nothing
    const char* sampleText = nullptr;  // the sample's ARG as a text (its bytes) instead
    int lastCode = 0;                  // not 0: every FUNC from `code` to this one does it
    bool offLine = false;  // it acts through the channel's driver (ioctl), writing nothing
};

struct ScaleFact {
    const char* var;     // the point's variable name
    int defScale;        // the scale of its shared definition
    int scale;           // the scale that fits what the module stores
    const char* stored;  // what is stored
};

struct ModuleFacts {
    int own;             // the module's own type code
    const char* device;  // the device, in words
    std::vector<OptionFact> options;
    std::vector<FunctionFact> functions;
    const char* otherCodes;          // what every code not listed does
    std::vector<const char*> names;  // what VarEval answers (UTF-8)
    bool alarmsRaiseState;           // a point in alarm makes the state 1
    std::vector<ScaleFact> scales;
    // Where the module keeps its state when it writes none to tbSubSysDetail
    // (the table then shows the device as new); null: it writes it there.
    const char* stateIn = nullptr;
    // A poll that asks the device nothing and succeeds: what it stores.
    const char* quietPoll = nullptr;
    // How the state is made when it is neither of alarmsRaiseState's two.
    const char* stateNote = nullptr;
    // What else the names answer to ("n also with leading zeros").
    const char* namesNote = nullptr;
};

// The facts of the module whose own type code is `own`; null when the host
// knows none.
const ModuleFacts* FindModuleFacts(int own);
const std::vector<ModuleFacts>& AllModuleFacts();

// The option's row, or the row for every other option, or null.
const OptionFact* FindOption(const ModuleFacts& m, int option);
// "0-36", "0-4 (any other: as 2)" for messages.
std::string OptionRange(const ModuleFacts& m);

// Why a poll of a device of option `option` sent nothing, where the module
// serves no such option: "option 40 is not one of the module's options
// (0-36)"; "" otherwise.
std::string NothingPolledWhy(int own, int option);
// Why a command sent nothing: "8000 is not a function code of the module
// (its codes: 1)", "function 128 acts on devices of option 0, 1, 2 (this
// one has option 13)", "the module has no function codes".
std::string NothingSentWhy(int own, int option, int func);

// The function that acts on a device of `option` through the channel's
// driver rather than the line (a relay's ioctl), or null.
const FunctionFact* OffLineFunction(int own, int option, int func);

// A request as the README shows it: "function 3, registers 0-19", "Modbus
// TCP, function 3, registers 100-209", "`Q1\r\n`", "frame 0x81".
std::string RequestText(Sends sends);

// The README's module reference (Markdown).
std::string ModulesMarkdown();

}  // namespace qxhost

#endif
