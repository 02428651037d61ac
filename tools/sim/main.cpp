// qxsm-sim: field devices on pseudo-terminals (and on TCP).
//
//   qxsm-sim [--trace] [--no-stdin] [--link [BUS=]PATH]... [--exit-on-eof] CONFIG.ini
//
// Prints "bus NAME PATH" (with " link LINK" when the bus has one; "bus NAME
// tcp ADDRESS" for a bus on TCP) for every bus and then "ready".  Then reads control commands from
// standard input, one per line, and answers each with one line (see "help"); "quit" answers "ok
// bye" and stops.  At the end of standard input it goes on serving until SIGTERM or SIGINT (or
// stops, with --exit-on-eof); with --no-stdin it does not read standard input at all.  --trace
// prints every request and reply with its bus and unit: in hex, followed by the text when all of it
// is printable (line protocols).  --link makes PATH a symbolic link to the bus's terminal, moved
// when the bus gets a new one and removed at the end.
//
// Exit status: 0 after quit, a signal or the end of input; 1 when the
// configuration cannot be loaded or a bus cannot be started; 2 for a usage
// error.
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#ifndef QXSM_VERSION
#define QXSM_VERSION "unknown"
#endif

namespace {

volatile sig_atomic_t g_quit = 0;

void OnSignal(int) {
    g_quit = 1;
}

std::mutex g_out;

void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Complain(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fprintf(stderr, "qxsm-sim: %s\n", line.c_str());
}

void PrintTrace(const std::string& bus, int unit, qxsim::TraceDir dir,
                const std::vector<uint8_t>& bytes) {
    std::string line = bus + (unit >= 0 ? " u" + std::to_string(unit) : std::string()) +
                       (dir == qxsim::TraceDir::Request ? " > " : " < ") +
                       qxtext::HexBytes(bytes.data(), bytes.size());
    bool text = !bytes.empty();
    for (uint8_t c : bytes)
        if ((c < 0x20 || c >= 0x7F) && c != '\r' && c != '\n' && c != '\t') text = false;
    if (text) line += "  \"" + qxtext::Escape(std::string(bytes.begin(), bytes.end())) + "\"";
    Say(line);
}

const char kFooterHead[] =
    "CONFIG.ini: [sim] drift=on|off\n"
    "            [bus:NAME] gap_ms=N pace=on|off link=PATH   (pace: at the line's speed,\n"
    "                       default on; link: relative to the file's folder)\n"
    "            [bus:NAME] tcp=HOST:PORT baud=N   (a TCP bus, PORT 0 for any; not paced\n"
    "                       unless pace=on, then at baud, default 9600)\n"
    "            [dev:NAME] bus=NAME kind=KIND delay_ms=N, then the keys of the kind:\n";
const char kFooterTail[] =
    "            the UPS keys: state=normal|on-battery|low-battery|fault|test input=V\n"
    "                       frequency=HZ output=V load=PCT temperature=C battery=V\n"
    "                       float=V charge=PCT runtime=MIN low_battery=PCT\n"
    "                       rating.voltage=V rating.current=A rating.frequency=HZ\n"
    "                       (set DEV state on-battery: the mains fails while it runs)\n"
    "Commands on standard input, one answer line each: list, stats, set, get, fault,\n"
    "clear, drift, unplug BUS, plug BUS, quit; \"help\" lists them.\n"
    "Exit status: 0 when done, 1 when CONFIG.ini cannot be loaded or a bus cannot\n"
    "start, 2 for a usage error.";

// "BUS=PATH" (BUS: no '/' before the '='), or PATH for the only bus.
bool LinkArg(qxsim::Simulator& sim, const std::string& arg, std::string* bus, std::string* path,
             std::string* err) {
    const size_t eq = arg.find('=');
    if (eq != std::string::npos && arg.substr(0, eq).find('/') == std::string::npos) {
        *bus = arg.substr(0, eq);
        *path = arg.substr(eq + 1);
        if (!sim.Bus(*bus)) {
            std::string names;
            for (qxsim::SimBus* b : sim.Buses()) names += (names.empty() ? "" : " ") + b->Name();
            *err = "--link " + arg + ": no bus '" + *bus + "' (buses: " + names + ")";
            return false;
        }
    } else {
        const std::vector<qxsim::SimBus*> buses = sim.Buses();
        if (buses.size() != 1) {
            *err = "--link " + arg + ": the configuration has " + std::to_string(buses.size()) +
                   " buses: name one, --link BUS=PATH";
            return false;
        }
        *bus = buses[0]->Name();
        *path = arg;
    }
    if (path->empty()) {
        *err = "--link " + arg + ": no path";
        return false;
    }
    return true;
}

std::string BusLine(qxsim::SimBus& b) {
    std::string line = "bus " + b.Name() + " " + b.Where();
    if (!b.Link().empty()) line += " link " + b.Link();
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    bool trace = false, noStdin = false, exitOnEof = false;
    std::vector<std::string> links;
    std::string config;

    CLI::App app{"qxsm-sim: simulated field devices on pseudo-terminals", "qxsm-sim"};
    app.add_flag("--trace", trace, "Print every request and reply");
    app.add_flag("--no-stdin", noStdin, "Do not read commands; run until SIGTERM or SIGINT");
    app.add_flag("--exit-on-eof", exitOnEof,
                 "Stop at the end of standard input (default: go on serving)");
    app.add_option("--link", links,
                   "A symbolic link PATH to the bus's terminal (BUS= when there are several)")
        ->type_name("[BUS=]PATH")
        ->allow_extra_args(false);
    app.add_option("CONFIG.ini", config, "The buses and devices")->required()->type_name("");
    app.set_version_flag("--version", std::string("qxsm-sim ") + QXSM_VERSION);
    app.footer(kFooterHead + qxsim::DeviceKindHelp() + kFooterTail);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        Complain(std::string(e.what()) + " (qxsm-sim --help for the usage)");
        return 2;
    }

    // SIGTERM, SIGINT and SIGHUP are blocked but while the main thread waits
    // for input, so that they end the wait at once (the bus threads, started
    // later, inherit the mask and never take them).
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGHUP);

    qxsim::Simulator sim;
    std::string err;
    if (!sim.LoadFile(config, &err)) {
        Complain(err);
        return 1;
    }
    std::vector<std::string> linked;
    for (const std::string& arg : links) {
        std::string bus, path;
        if (!LinkArg(sim, arg, &bus, &path, &err)) {
            Complain(err + " (qxsm-sim --help for the usage)");
            return 2;
        }
        for (const std::string& b : linked) {
            if (b == bus) {
                Complain("--link " + arg + ": bus " + bus +
                         " has a --link already (qxsm-sim --help for the usage)");
                return 2;
            }
        }
        linked.push_back(bus);
        if (!sim.SetLink(bus, path, &err)) {
            Complain(err);
            return 1;
        }
    }
    if (trace) sim.SetTrace(PrintTrace);
    if (!sim.StartAll(&err)) {
        Complain(err);
        return 1;
    }
    for (qxsim::SimBus* b : sim.Buses()) Say(BusLine(*b));
    Say("ready");

    bool reading = !noStdin;
    bool skipping = false;  // the rest of a line that was too long
    std::string pending;
    char chunk[512];
    while (!g_quit && !sim.QuitAsked()) {
        // fd -1 when not reading: then only a signal ends the wait
        struct pollfd p = {reading ? STDIN_FILENO : -1, POLLIN, 0};
        const int r = ppoll(&p, 1, nullptr, &waitMask);
        if (r < 0) {
            if (errno == EINTR) continue;
            Complain(std::string("poll: ") + std::strerror(errno));
            break;
        }
        if (r == 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) Complain(std::string("standard input: ") + std::strerror(errno));
        if (n > 0)
            pending.append(chunk, static_cast<size_t>(n));
        else if (!pending.empty())
            pending += '\n';  // the last line, without its end
        for (size_t nl; !sim.QuitAsked() && (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = qxtext::Trim(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            if (skipping) {
                skipping = false;
                continue;
            }
            if (line.empty() || line[0] == '#') continue;
            Say(sim.Command(line));
        }
        if (pending.size() > 64 * 1024) {
            Say("error: line too long (64 KiB at most)");
            pending.clear();
            skipping = true;
        }
        if (n <= 0) {  // the end of standard input
            if (exitOnEof || sim.QuitAsked()) break;
            Complain("end of standard input: serving until SIGTERM or SIGINT");
            reading = false;
        }
    }
    sim.StopAll();
    return 0;
}
