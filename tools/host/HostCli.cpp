/*
 * Turns one command line into one run of the host and its exit code. RunHostCli parses the
 * arguments with CLI11, gathers the general options in a RunOptions and hands over to the function
 * of the one subcommand given. The commands that drive devices follow one path: check what the
 * user wrote against the HostConfig, build a CHostUnit from it, Open it, then poll, call or print.
 * Nothing may be asked of a unit before its Open has succeeded. Errors go to `err` through Fail,
 * results to `out`, and the exit codes of the lower layers are passed up as they come.
 */
#include "host/HostCli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/HostCatalog.h"
#include "host/HostConfig.h"
#include "host/HostExchange.h"
#include "host/HostServe.h"
#include "host/HostUnit.h"
#include "textkit/TextKit.h"

#ifndef QXSM_VERSION
// The version that --version prints when the build defines none.
#define QXSM_VERSION "0"
#endif

namespace qxhost {

using namespace qxtext;

namespace {

// Returns `code` so that a caller can report and leave in one statement. An empty message prints
// nothing, but the code still counts.
int Fail(FILE* err, const std::string& msg, int code) {
    if (!msg.empty()) fprintf(err, "qxsm-host: %s\n", msg.c_str());
    return code;
}

// What a command printed could not be written: an error, unless the reader
// of a pipe went away (`| head` has what it wanted), which ends it quietly.
bool OutputFailed(const Printer& out) {
    // A Printer whose reader has gone is failed as well, so both have to be asked: `qxsm-host
    // show-like output | head` must not end as an error just because head closed the pipe.
    return out.Failed() && !out.ReaderGone();
}

// For callers that found OutputFailed true. Lost output counts as a failure at run time (1), not
// as a usage error.
int OutputFail(const Printer& out, FILE* err) {
    return Fail(err, "cannot write the output: " + out.Error(), HOST_EXIT_FAIL);
}

// Reports the error itself, so a caller only picks the exit code: RunHostCli returns the usage
// code, CmdDemo the run-time one, since there the user did not name the file.
bool LoadUnit(const std::string& path, HostConfig* cfg, FILE* err) {
    std::string e;
    if (LoadConfigFile(path, cfg, &e)) return true;
    Fail(err, e, HOST_EXIT_USAGE);
    return false;
}

// RunPoll is reached only after a successful Open. The code either one returns is passed on
// unchanged, so the command ends with the unit's own verdict.
int CmdPoll(const HostConfig& cfg, const RunOptions& opt, FILE* err) {
    CHostUnit unit(cfg, opt);
    std::string e;
    int rc = unit.Open(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    rc = unit.RunPoll(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e + " (stopped; rows stored so far are kept)", rc);
    return HOST_EXIT_OK;
}

// A call: FUNC and its ARG, as the user wrote them.
struct DoCall {
    // The texts are kept beside the parsed values because the result line shows the argument as it
    // was typed. hasArg tells an empty ARG from none at all: "5=" has one, "5" has not.
    int func = 0;
    std::string funcText, argText;
    bool hasArg = false;
    DoArgument arg;
};

// `do CONFIG alarm:NAME [TEXT]`: the rule's test message.
int CmdTestAlarm(const HostConfig& cfg, const RunOptions& opt, const std::string& alarm,
                 const std::string& text, const std::vector<std::string>& rest, FILE* err) {
    // The rule's name and the number of arguments are checked before the unit is opened, so a
    // typing error does not touch the library, the databases or a port.
    if (!cfg.FindAlarm(alarm))
        return Fail(err, cfg.file + ": no [alarm:" + alarm + "] section", HOST_EXIT_USAGE);
    if (!rest.empty()) return Fail(err, "do alarm:NAME takes one TEXT (quote it)", 2);
    // `opt` is const and shared by the commands, so the command's name goes into a copy.
    RunOptions o = opt;
    o.command = "do";
    CHostUnit unit(cfg, o);
    std::string e;
    int rc = unit.Open(&e);
    if (rc == HOST_EXIT_OK) rc = unit.TestAlarm(alarm, text, &e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    if (OutputFailed(unit.Out())) return OutputFail(unit.Out(), err);
    return HOST_EXIT_OK;
}

int CmdDo(const HostConfig& cfg, const RunOptions& opt, const std::string& device,
          const std::string& funcText, const std::vector<std::string>& args,
          const std::vector<std::string>& before, bool asText, FILE* out, FILE* err) {
    // With alarm:NAME the positionals shift their meaning: in `do unit.ini alarm:Night "pump
    // test"` the text arrives as funcText. This branch must therefore stand before the checks of
    // FUNC, which would refuse the text as a number. The prefix is matched in any case, while NAME
    // keeps its spelling.
    if (Lower(device).compare(0, 6, "alarm:") == 0)
        return CmdTestAlarm(cfg, opt, Trim(device.substr(6)), funcText, args, err);
    int func;
    if (funcText.empty()) return Fail(err, "do DEVICE needs FUNC (the module's function code)", 2);
    if (!ParseInt(funcText, &func)) return Fail(err, "bad function code '" + funcText + "'", 2);
    if (!cfg.FindDevice(device)) return Fail(err, cfg.file + ": no device '" + device + "'", 2);
    if (args.size() > 1) return Fail(err, "do takes one ARG (quote a text with blanks)", 2);
    // The --before calls (FUNC[=ARG]) in order, then FUNC [ARG]; ARG is a
    // 32-bit integer (decimal or 0x hex) unless --text says it is a text;
    // what the module makes of the integer is the module's.
    std::vector<DoCall> calls;
    // Only the first '=' splits, so a text may contain more of them: "7=a=b" gives FUNC 7 and ARG
    // "a=b". Without '=' the position is npos and substr takes the whole string as FUNC.
    for (const std::string& b : before) {
        const size_t eq = b.find('=');
        const bool hasArg = eq != std::string::npos;
        calls.push_back(DoCall{0, b.substr(0, eq), hasArg ? b.substr(eq + 1) : "", hasArg, {}});
    }
    // The main call goes last: the loops below treat calls.back() as the one whose FUNC is already
    // parsed, and its outcome decides the exit code.
    calls.push_back(DoCall{func, funcText, args.empty() ? "" : args[0], !args.empty(), {}});
    // Every call is parsed before the unit is opened. A mistake in the last one thus ends the
    // command before the first has been sent, rather than leaving a sequence half done on a
    // device.
    for (DoCall& c : calls) {
        if (&c != &calls.back() && !ParseInt(c.funcText, &c.func))
            return Fail(err, "bad function code '" + c.funcText + "' in --before", 2);
        std::string why;
        if (!c.arg.Parse(c.argText, c.hasArg, asText, &why)) return Fail(err, why, HOST_EXIT_USAGE);
    }
    RunOptions o = opt;
    o.command = "do";
    CHostUnit unit(cfg, o);
    std::string e;
    int rc = unit.Open(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    // Each call's result is shown with what went over the line; the last
    // one's decides.
    Printer printer(out);
    int result = 0;
    DoOutcome did;
    // Runs in the order given, on one CHostUnit. A DoFunc that cannot be carried out stops the
    // sequence at once. A call that ran but whose DescribeDo names a failure does not, because
    // `did` is overwritten by the next call and only the last one is looked at.
    for (DoCall& c : calls) {
        rc = unit.DoFunc(device, c.func, c.arg.Data(), c.arg.Len(), &result, &e);
        if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
        did = unit.DescribeDo(device, c.func, result);
        if (!opt.quiet)
            printer.Put(fmt::format("{}: DoFunc(0x{:X}{}{}) = {}: {}\n", device,
                                    static_cast<unsigned>(c.func), c.hasArg ? ", " : "", c.argText,
                                    result, did.what));
    }
    // The device's failure comes before a failed output, so that a command which did not work is
    // never reported as a mere printing problem.
    if (!did.failure.empty()) return Fail(err, did.failure, HOST_EXIT_FAIL);
    if (OutputFailed(printer)) return OutputFail(printer, err);
    return HOST_EXIT_OK;
}

int CmdVars(const HostConfig& cfg, const RunOptions& opt, const std::string& device, FILE* err) {
    if (!cfg.FindDevice(device)) return Fail(err, cfg.file + ": no device '" + device + "'", 2);
    RunOptions o = opt;
    o.command = "vars";
    // The table and the JSON of a cycle are switched off, as this command's output is the list of
    // variables and not the poll's report.
    o.table = false;
    o.json = false;
    CHostUnit unit(cfg, o);
    std::string e;
    int rc = unit.Open(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    rc = unit.Vars(device, &e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    if (OutputFailed(unit.Out())) return OutputFail(unit.Out(), err);
    return HOST_EXIT_OK;
}

// A file's text; "" when it cannot be read.
std::string ReadText(const std::string& path) {
    // Binary mode keeps the bytes and the size as they are on disk; CmdDemo relies on that when it
    // cuts a record at a size measured earlier.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    if (in) s << in.rdbuf();
    return s.str();
}

// The stream is opened here as well because ReadText gives "" both for an empty file and for one
// that cannot be read. An unreadable file counts as different.
bool SameContent(const std::string& path, const char* text) {
    std::ifstream in(path, std::ios::binary);
    return in && ReadText(path) == text;
}

// Runs the whole demo in order: write the files, load the unit just written, note how long the
// simulators' records are, poll, then show what was added to them. The records must be measured
// before the poll, or this run's messages could not be told from those of earlier runs in the same
// folder.
int CmdDemo(const RunOptions& opt, std::string dir, bool force, FILE* out, FILE* err) {
    if (dir.empty()) dir = "qxsm-demo";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string e;
    std::vector<std::string> kept;
    if (!WriteDemoFiles(dir, force, &kept, &e)) return Fail(err, e, HOST_EXIT_FAIL);
    for (const std::string& k : kept)
        fprintf(err,
                "qxsm-host: %s differs from the demo's: keeping your edits (--force rewrites it)\n",
                k.c_str());
    HostConfig cfg;
    if (!LoadUnit(dir + "/demo.ini", &cfg, err)) return HOST_EXIT_FAIL;
    RunOptions o = opt;
    // A negative number means that --cycles was not given. The demo then stops after 3 cycles,
    // whatever its unit file says; an explicit 0 still runs until interrupted.
    if (o.cycles < 0) o.cycles = 3;
    Printer printer(out);
    if (!o.quiet && !o.json)
        printer.Put(fmt::format(
            "demo unit in {0}/ (unit file {0}/demo.ini, simulated devices {0}/demo-sim.ini)\n",
            dir));
    // Checked before the poll, so that a run whose output nobody can read does not start. A reader
    // that went away is no error.
    if (printer.Failed()) return printer.ReaderGone() ? HOST_EXIT_OK : OutputFail(printer, err);
    // The simulated notifiers' records: what this run adds to them is shown
    // at its end.
    const char* const records[] = {"sent-alarm.log", "sent-sms.log", "sent-smt.log",
                                   "sent-cdma.log"};
    std::vector<size_t> before;
    // A record that does not exist yet reads as "" and counts as size 0, so all of it is shown
    // later.
    for (const char* r : records) before.push_back(ReadText(dir + "/" + r).size());
    int rc = CmdPoll(cfg, o, err);
    // With --json nothing may follow the cycles' objects, or a program reading the output would
    // meet plain text.
    if (rc != HOST_EXIT_OK || o.quiet || o.json) return rc;
    std::string sent;
    for (size_t i = 0; i < before.size(); ++i) {
        const std::string text = ReadText(dir + "/" + records[i]);
        // Takes only the bytes past the old size. If a record was 120 bytes long and is now 200,
        // the last 80 are split into lines. A record that did not grow gives none, and the
        // comparison also keeps substr from starting beyond the end of one that shrank.
        std::istringstream lines(text.size() > before[i] ? text.substr(before[i]) : "");
        for (std::string line; std::getline(lines, line);)
            sent += fmt::format("  {}/{}: {}\n", dir, records[i], line);
    }
    printer.Put(sent.empty() ? "\nno alarm message this run (tbAlmSend in the live database lists "
                               "every attempt)\n"
                             : "\nthe alarm messages of this run, as the simulated devices "
                               "recorded them:\n" +
                                   sent);
    // The command as the user started it ("./build/qxsm-host"), so that the
    // line can be pasted as it stands.
    std::string self = program_invocation_name ? program_invocation_name : "";
    // 9 is the length of "qxsm-host". The size is tested first because size() - 9 is unsigned and
    // would wrap on a shorter name. When another program calls this function, its own name would
    // make a useless command, so the plain name is printed instead.
    if (self.size() < 9 || self.compare(self.size() - 9, 9, "qxsm-host") != 0) self = "qxsm-host";
    printer.Put(fmt::format(
        "\nstored in {0} (history rows in {1}). Look at it with:\n"
        "  sqlite3 -header -column {0} 'select * from tbSMBrief; select * from tbEnvir;'\n"
        "  (briefs are GBK: sqlite3 {0} 'select Brief from tbSMBrief' | iconv -f GBK -t UTF-8)\n"
        "  {2} show {3}/demo.ini\n",
        cfg.unit.live, cfg.unit.history, self, dir));
    if (OutputFailed(printer)) return OutputFail(printer, err);
    return HOST_EXIT_OK;
}

}  // namespace

// Three steps: declare the options, parse, dispatch. The option variables are bound by reference,
// so they hold the user's values only after app.parse has returned.
int RunHostCli(int argc, const char* const* argv, FILE* out, FILE* err) {
    if (!out) out = stdout;
    if (!err) err = stderr;
    ClearStop();

    CLI::App app{"qxsm-host: runs a monitoring unit with libqxsm from an INI unit file.",
                 "qxsm-host"};
    app.set_version_flag("--version", std::string("qxsm-host ") + QXSM_VERSION);
    // Exactly one subcommand. The dispatch at the end depends on it: whatever is none of the
    // commands tested there must be `vars`.
    app.require_subcommand(1);
    RunOptions opt;
    std::string lib;
    bool once = false, quiet = false;
    // -1 stands for "not given" here and in the interval, because 0 is a value the user may
    // choose.
    int cycles = -1;
    double interval = -1;
    // Options may stand before or after the command.
    app.add_option("--lib", lib,
                   "the libqxsm.so to load (else $QXSM_LIB, next to qxsm-host, the build)");
    app.add_flag("--once", once, "one cycle (same as --cycles 1)");
    // The numbers are checked as the unit file's are, each error saying what
    // is wanted.
    const CLI::Validator cyclesRule(
        [](std::string& v) {
            int n = 0;
            return ParseInt(v, &n) && n >= 0 && n <= 100000000
                       ? std::string()
                       : "'" + v +
                             "' is not a number of cycles (a whole number, 0 or more; 0: "
                             "until interrupted)";
        },
        "N");
    const CLI::Validator secondsRule(
        [](std::string& v) {
            // The number parsed here is dropped: the rule only judges the text, and CLI11 converts
            // it for the option afterwards.
            double d = 0;
            return ParseSeconds(v, &d) ? std::string()
                                       : "'" + v +
                                             "' is not an interval (seconds, 0 or more, "
                                             "e.g. 5 or 0.5)";
        },
        "SECONDS");
    app.add_option("--cycles", cycles,
                   "number of cycles, 0 = until interrupted (default: the unit file's)")
        ->check(cyclesRule);
    app.add_option("--interval", interval,
                   "seconds from the start of one cycle to the next (default: the unit file's)")
        ->check(secondsRule);
    app.add_flag("--trace", opt.trace, "print every byte sent and received, with its device");
    app.add_flag("--quiet", quiet, "print nothing but errors");
    app.add_flag("--verbose", opt.verbose,
                 "also show the lines the library writes itself, per device");
    app.add_flag(
        "--json", opt.json,
        "machine-readable output: one JSON object per cycle (poll), or the unit's (show, types)");

    // One set of variables serves all subcommands. That works because a single command line can
    // only run one of them.
    std::string config, device, func, dir;
    std::vector<std::string> doArgs, doBefore;
    bool asText = false, force = false;
    CLI::App* poll = app.add_subcommand("poll", "poll the unit's devices and store the results");
    poll->add_option("CONFIG", config, "the unit file")->required();
    CLI::App* serve = app.add_subcommand(
        "serve",
        "run the unit as a service: poll until SIGTERM, reload on SIGHUP, the live page, the API, "
        "/metrics and MQTT");
    serve->add_option("CONFIG", config, "the unit file")->required();
    CLI::App* show =
        app.add_subcommand("show", "states, briefs and current rows from the live database");
    show->add_option("CONFIG", config, "the unit file")->required();
    CLI::App* doCmd = app.add_subcommand(
        "do",
        "control request: DoFunc with a 32-bit integer or, with --text, a text; or alarm:NAME "
        "[TEXT]: the alarm rule's test message");
    doCmd->add_option("CONFIG", config, "the unit file")->required();
    doCmd->add_option("DEVICE", device, "the device's name, or alarm:NAME")->required();
    doCmd->add_option("FUNC", func,
                      "the module's function code (decimal or 0x hex); for alarm:NAME the text");
    doCmd->add_option("ARG", doArgs, "a 32-bit integer (decimal or 0x hex), or a text with --text");
    doCmd->add_flag("--text", asText, "ARG is a text (converted to GBK)");
    // expected(1) makes each --before take a single value; a vector option would otherwise also
    // swallow the CONFIG and DEVICE that follow it. TakeAll then collects the repeated options
    // instead of refusing them.
    doCmd
        ->add_option("--before", doBefore,
                     "FUNC[=ARG]: a DoFunc call made first, in the same process (a module keeps "
                     "a number or a text between calls); repeatable, in order; ARG as ARG is")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    CLI::App* vars = app.add_subcommand("vars", "poll the device once and print its variables");
    vars->add_option("CONFIG", config, "the unit file")->required();
    vars->add_option("DEVICE", device, "the device's name")->required();
    CLI::App* demo =
        app.add_subcommand("demo", "run a simulated unit in DIR (default ./qxsm-demo)");
    demo->add_option("DIR", dir, "the demo's folder");
    demo->add_flag("--force", force, "rewrite demo files that were edited");
    CLI::App* types = app.add_subcommand(
        "types", "the type codes the library serves, with their module and data table");
    // Without fallthrough a subcommand would refuse options that belong to the app, so `poll
    // unit.ini --once` would fail while `--once poll unit.ini` worked.
    for (CLI::App* sub : {poll, serve, show, doCmd, vars, demo, types}) sub->fallthrough();

    std::vector<std::string> args;
    // CLI11's parse of a vector takes the arguments from the back, hence the reversed order. The
    // program's name, argv[0], is left out.
    for (int i = argc - 1; i > 0; --i) args.push_back(argv[i] ? argv[i] : "");
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp& e) {
        fputs(app.help().c_str(), out);
        return HOST_EXIT_OK;
    } catch (const CLI::CallForAllHelp& e) {
        fputs(app.help("", CLI::AppFormatMode::All).c_str(), out);
        return HOST_EXIT_OK;
    } catch (const CLI::CallForVersion& e) {
        fprintf(out, "%s\n", e.what());
        return HOST_EXIT_OK;
    } catch (const CLI::ParseError& e) {
        fprintf(err, "qxsm-host: %s\nRun with --help for the commands and options.\n", e.what());
        return HOST_EXIT_USAGE;
    }
    opt.lib = lib;
    // --once wins over --cycles: with both given, one cycle is run.
    opt.cycles = once ? 1 : cycles;
    opt.interval = interval;
    opt.quiet = quiet;
    opt.table = !quiet && !opt.json;
    opt.out = out;
    opt.err = err;

    // demo and types take no CONFIG, so they have to be served before a unit file is loaded.
    if (demo->parsed()) return CmdDemo(opt, dir, force, out, err);
    if (types->parsed()) {
        std::string e;
        int rc = ListTypes(lib, opt.json, out, &e);
        return rc == HOST_EXIT_OK ? rc : Fail(err, e, rc);
    }
    // Gets the path and not a loaded HostConfig, since a service that reloads on SIGHUP has to
    // read the file again.
    if (serve->parsed()) return ServeUnit(config, opt, err);
    HostConfig cfg;
    if (!LoadUnit(config, &cfg, err)) return HOST_EXIT_USAGE;
    if (poll->parsed()) return CmdPoll(cfg, opt, err);
    if (show->parsed()) {
        std::string e;
        int rc = ShowUnit(cfg, opt.json, out, &e);
        return rc == HOST_EXIT_OK ? rc : Fail(err, e, rc);
    }
    if (doCmd->parsed()) return CmdDo(cfg, opt, device, func, doArgs, doBefore, asText, out, err);
    return CmdVars(cfg, opt, device, err);
}

// Both files are handled one after the other and the first failure ends the work, so demo.ini may
// already be written when demo-sim.ini fails.
bool WriteDemoFiles(const std::string& dir, bool force, std::vector<std::string>* kept,
                    std::string* err) {
    // A folder that is already there is fine. mkdir makes only the last part of the path, so a
    // missing parent folder is an error.
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *err = "cannot create " + dir + ": " + strerror(errno);
        return false;
    }
    const struct {
        const char* name;
        const char* text;
    } files[] = {{"demo.ini", DemoUnitIni()}, {"demo-sim.ini", DemoSimIni()}};
    for (const auto& f : files) {
        std::string path = dir + "/" + f.name;
        struct stat st;
        // A file that exists is left alone without `force`, whether edited or not; only one that
        // differs is named in *kept, and `kept` may be null.
        if (!force && stat(path.c_str(), &st) == 0) {
            if (!SameContent(path, f.text) && kept) kept->push_back(path);
            continue;
        }
        std::ofstream o(path, std::ios::binary | std::ios::trunc);
        o << f.text;
        // Closed before the test, because buffered bytes may reach the disk only now and a full
        // disk would show no earlier.
        o.close();
        if (!o) {
            *err = "cannot write " + path;
            return false;
        }
    }
    return true;
}

}  // namespace qxhost
