// qxsm-sim: field devices on pseudo-terminals.
//
//   qxsm-sim [--trace] [--no-stdin] CONFIG.ini
//
// Prints "bus NAME PATH" for every bus and then "ready".  Then reads control
// commands from standard input, one per line, and answers each with one line
// (see "help"), until end of input or "quit".  With --no-stdin it ignores
// standard input and runs until SIGTERM or SIGINT.  --trace prints every
// request and reply with its bus and unit: in hex, followed by the text when
// all of it is printable (line protocols).
#include "sim/SimBus.h"
#include "sim/SimText.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <poll.h>
#include <unistd.h>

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

void PrintTrace(const std::string& bus, int unit, qxsim::TraceDir dir,
                const std::vector<uint8_t>& bytes) {
    std::string line = bus + (unit >= 0 ? " u" + std::to_string(unit) : std::string()) +
                       (dir == qxsim::TraceDir::Request ? " > " : " < ");
    char hex[4];
    bool text = !bytes.empty();
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
        line += hex;
        const uint8_t c = bytes[i];
        if ((c < 0x20 || c >= 0x7F) && c != '\r' && c != '\n' && c != '\t') text = false;
    }
    if (text) line += "  \"" + qxsim::Escape(std::string(bytes.begin(), bytes.end())) + "\"";
    Say(line);
}

int Usage() {
    std::fputs(
        "usage: qxsm-sim [--trace] [--no-stdin] CONFIG.ini\n"
        "  CONFIG.ini: [sim] drift=on|off\n"
        "              [bus:NAME] gap_ms=N pace=on|off   (pace: at the line's speed, default on)\n"
        "              [dev:NAME] bus=NAME kind=KIND delay_ms=N, then the keys of the kind:\n"
        "                modbus      unit=N hr:A=V ir:A=V coil:A=V di:A=V hr32:A=V ir32:A=V\n"
        "                            hr.range=A-B ... image=FILE\n"
        "                line        ask.NAME=TEXT answer.NAME=TEXT terminator=TEXT|none\n"
        "                            default=TEXT   (TEXT with C escapes: \\r \\n \\xHH)\n"
        "                transcript  file=FILE case=NAME\n"
        "  commands on standard input: type \"help\"\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool trace = false, noStdin = false;
    const char* config = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--trace")
            trace = true;
        else if (a == "--no-stdin")
            noStdin = true;
        else if (a == "-h" || a == "--help")
            return Usage();
        else if (!a.empty() && a[0] == '-')
            return Usage();
        else if (config)
            return Usage();
        else
            config = argv[i];
    }
    if (!config) return Usage();

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    qxsim::Simulator sim;
    std::string err;
    if (!sim.LoadFile(config, &err)) {
        std::fprintf(stderr, "qxsm-sim: %s\n", err.c_str());
        return 1;
    }
    if (trace) sim.SetTrace(PrintTrace);
    if (!sim.StartAll(&err)) {
        std::fprintf(stderr, "qxsm-sim: %s\n", err.c_str());
        return 1;
    }
    for (qxsim::SimBus* b : sim.Buses()) Say("bus " + b->Name() + " " + b->SlavePath());
    Say("ready");

    if (noStdin) {
        while (!g_quit) poll(nullptr, 0, 200);
    } else {
        std::string pending;
        char chunk[512];
        bool done = false;
        while (!g_quit && !done) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            const int r = poll(&p, 1, 200);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;  // end of input
            pending.append(chunk, static_cast<size_t>(n));
            if (pending.size() > 64 * 1024) {
                Say("error: line too long");
                pending.clear();
            }
            for (size_t nl; !done && (nl = pending.find('\n')) != std::string::npos;) {
                const std::string line = qxsim::Trim(pending.substr(0, nl));
                pending.erase(0, nl + 1);
                if (line.empty() || line[0] == '#') continue;
                if (line == "quit" || line == "exit") {
                    done = true;
                    break;
                }
                Say(sim.Command(line));
            }
        }
    }
    sim.StopAll();
    return 0;
}
