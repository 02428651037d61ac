#include "host/HostCli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/HostConfig.h"
#include "textkit/TextKit.h"
#include "host/HostUnit.h"

namespace qxhost {

using namespace qxtext;
namespace {

const char kUsage[] =
    "usage: qxsm-host [options] COMMAND ...\n"
    "commands:\n"
    "  poll CONFIG.ini                     poll the unit's devices and store the results\n"
    "  show CONFIG.ini                     states, briefs and current rows from the live db\n"
    "  do CONFIG.ini DEVICE FUNC [ARG]     control request: DoFunc with a number or a text\n"
    "  vars CONFIG.ini DEVICE              poll the device once and print its variables\n"
    "  demo [DIR]                          run a simulated unit in DIR (default ./qxsm-demo)\n"
    "options:\n"
    "  --lib PATH       the libqxsm.so to load (else $QXSM_LIB, next to qxsm-host, the build)\n"
    "  --once           one cycle (same as --cycles 1)\n"
    "  --cycles N       number of cycles, 0 = until interrupted (default: the unit file's)\n"
    "  --interval S     seconds between cycles (default: the unit file's)\n"
    "  --trace          print every byte sent and received, with the device it belongs to\n"
    "  --quiet          no device table, only the progress lines\n"
    "  --verbose        also show the lines the library prints itself, per device\n"
    "  -h, --help       this text\n";

struct Args {
    RunOptions opt;
    std::vector<std::string> words;
    bool help = false;
};

bool ParseArgs(int argc, const char* const* argv, Args* a, std::string* err) {
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i] ? argv[i] : "";
        if (optionsDone || s.size() < 2 || s[0] != '-' || (s[1] != '-' && s != "-h")) {
            a->words.push_back(s);
            continue;
        }
        auto value = [&](std::string* v) {
            if (i + 1 >= argc || !argv[i + 1]) {
                *err = s + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (s == "--") {
            optionsDone = true;
        } else if (s == "-h" || s == "--help") {
            a->help = true;
        } else if (s == "--lib") {
            if (!value(&a->opt.lib)) return false;
        } else if (s == "--once") {
            a->opt.cycles = 1;
        } else if (s == "--cycles") {
            if (!value(&v)) return false;
            if (!ParseInt(v, &a->opt.cycles) || a->opt.cycles < 0) {
                *err = "bad --cycles '" + v + "' (a number, 0 = until interrupted)";
                return false;
            }
        } else if (s == "--interval") {
            if (!value(&v)) return false;
            if (!ParseSeconds(v, &a->opt.interval)) {
                *err = "bad --interval '" + v + "' (seconds)";
                return false;
            }
        } else if (s == "--trace") {
            a->opt.trace = true;
        } else if (s == "--quiet") {
            a->opt.table = false;
        } else if (s == "--verbose") {
            a->opt.verbose = true;
        } else {
            *err = "unknown option " + s;
            return false;
        }
    }
    return true;
}

int Fail(FILE* err, const std::string& msg, int code) {
    fprintf(err, "qxsm-host: %s\n", msg.c_str());
    return code;
}

bool LoadUnit(const std::string& path, HostConfig* cfg, FILE* err) {
    std::string e;
    if (LoadConfigFile(path, cfg, &e)) return true;
    Fail(err, e, HOST_EXIT_USAGE);
    return false;
}

int CmdPoll(const HostConfig& cfg, const RunOptions& opt, FILE* err) {
    CHostUnit unit(cfg, opt);
    std::string e;
    int rc = unit.Open(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    rc = unit.RunPoll(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e + " (stopped; rows stored so far are kept)", rc);
    return HOST_EXIT_OK;
}

int CmdDo(const HostConfig& cfg, const RunOptions& opt, const std::vector<std::string>& w,
          FILE* out, FILE* err) {
    if (w.size() < 4 || w.size() > 5) return Fail(err, "usage: do CONFIG.ini DEVICE FUNC [ARG]", 2);
    int func;
    if (!ParseInt(w[3], &func)) return Fail(err, "bad function code '" + w[3] + "'", 2);
    if (!cfg.FindDevice(w[2])) return Fail(err, cfg.file + ": no device '" + w[2] + "'", 2);
    CHostUnit unit(cfg, opt);
    std::string e;
    int rc = unit.Open(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    int result = 0;
    std::string arg = w.size() == 5 ? w[4] : std::string();
    rc = unit.DoFunc(w[2], func, arg, &result, &e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    fprintf(out, "%s: DoFunc(0x%X%s%s) = %d%s\n", w[2].c_str(), static_cast<unsigned>(func),
            arg.empty() ? "" : ", ", arg.c_str(), result,
            result ? "" : " (failed or not supported)");
    return HOST_EXIT_OK;
}

int CmdVars(const HostConfig& cfg, const RunOptions& opt, const std::vector<std::string>& w,
            FILE* err) {
    if (w.size() != 3) return Fail(err, "usage: vars CONFIG.ini DEVICE", 2);
    if (!cfg.FindDevice(w[2])) return Fail(err, cfg.file + ": no device '" + w[2] + "'", 2);
    RunOptions o = opt;
    o.table = false;
    CHostUnit unit(cfg, o);
    std::string e;
    int rc = unit.Open(&e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    rc = unit.Vars(w[2], &e);
    if (rc != HOST_EXIT_OK) return Fail(err, e, rc);
    return HOST_EXIT_OK;
}

int CmdDemo(const RunOptions& opt, const std::vector<std::string>& w, FILE* out, FILE* err) {
    if (w.size() > 2) return Fail(err, "usage: demo [DIR]", 2);
    std::string dir = w.size() == 2 ? w[1] : "qxsm-demo";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string e;
    if (!WriteDemoFiles(dir, &e)) return Fail(err, e, HOST_EXIT_FAIL);
    HostConfig cfg;
    if (!LoadUnit(dir + "/demo.ini", &cfg, err)) return HOST_EXIT_FAIL;
    RunOptions o = opt;
    if (o.cycles < 0) o.cycles = 3;
    fprintf(out, "demo unit in %s/ (unit file %s/demo.ini, simulated devices %s/demo-sim.ini)\n",
            dir.c_str(), dir.c_str(), dir.c_str());
    int rc = CmdPoll(cfg, o, err);
    if (rc != HOST_EXIT_OK) return rc;
    fprintf(out, "\nstored in %s (history rows in %s). Look at it with:\n", cfg.unit.live.c_str(),
            cfg.unit.history.c_str());
    fprintf(out, "  sqlite3 -header -column %s 'select * from tbSMBrief; select * from tbEnvir;'\n",
            cfg.unit.live.c_str());
    fprintf(
        out,
        "  (briefs are GBK: sqlite3 %s 'select Brief from tbSMBrief' | iconv -f GBK -t UTF-8)\n",
        cfg.unit.live.c_str());
    // The command as the user started it ("./build/qxsm-host"), so that the
    // line can be pasted as it stands.
    std::string self = program_invocation_name ? program_invocation_name : "";
    if (self.size() < 9 || self.compare(self.size() - 9, 9, "qxsm-host") != 0) self = "qxsm-host";
    fprintf(out, "  %s show %s/demo.ini\n", self.c_str(), dir.c_str());
    return HOST_EXIT_OK;
}

}  // namespace

int RunHostCli(int argc, const char* const* argv, FILE* out, FILE* err) {
    if (!out) out = stdout;
    if (!err) err = stderr;
    Args a;
    std::string e;
    if (!ParseArgs(argc, argv, &a, &e)) {
        fprintf(err, "qxsm-host: %s\n%s", e.c_str(), kUsage);
        return HOST_EXIT_USAGE;
    }
    if (a.help) {
        fputs(kUsage, out);
        return HOST_EXIT_OK;
    }
    if (a.words.empty()) {
        fputs(kUsage, err);
        return HOST_EXIT_USAGE;
    }
    a.opt.out = out;
    a.opt.err = err;
    ClearStop();
    const std::string& cmd = a.words[0];
    if (cmd == "demo") return CmdDemo(a.opt, a.words, out, err);
    if (cmd != "poll" && cmd != "show" && cmd != "do" && cmd != "vars") {
        fprintf(err, "qxsm-host: unknown command '%s'\n%s", cmd.c_str(), kUsage);
        return HOST_EXIT_USAGE;
    }
    if (a.words.size() < 2) return Fail(err, "usage: " + cmd + " CONFIG.ini ...", HOST_EXIT_USAGE);
    HostConfig cfg;
    if (!LoadUnit(a.words[1], &cfg, err)) return HOST_EXIT_USAGE;
    if (cmd == "poll") {
        if (a.words.size() != 2) return Fail(err, "usage: poll CONFIG.ini", HOST_EXIT_USAGE);
        return CmdPoll(cfg, a.opt, err);
    }
    if (cmd == "show") {
        if (a.words.size() != 2) return Fail(err, "usage: show CONFIG.ini", HOST_EXIT_USAGE);
        int rc = ShowUnit(cfg, out, &e);
        return rc == HOST_EXIT_OK ? rc : Fail(err, e, rc);
    }
    if (cmd == "do") return CmdDo(cfg, a.opt, a.words, out, err);
    return CmdVars(cfg, a.opt, a.words, err);
}

bool WriteDemoFiles(const std::string& dir, std::string* err) {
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
        std::ofstream o(path, std::ios::binary | std::ios::trunc);
        o << f.text;
        o.close();
        if (!o) {
            *err = "cannot write " + path;
            return false;
        }
    }
    return true;
}

}  // namespace qxhost
