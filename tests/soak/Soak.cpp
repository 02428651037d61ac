/*
 * Polls and stores every fuzz target that has a module type, over and over, and records how memory
 * and row counts move. Run sets up all devices first, then plays one seed's replies to each device
 * per cycle and takes samples between cycles. The log files are checked only after the modules and
 * databases are gone. Result and HeapAllowance judge growth from the samples alone, and Table
 * prints both.
 */
#include "soak/Soak.h"

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMLog.h"
#include "core/SMManager.h"
#include "core/Seams.h"
#include "fuzz/FuzzKit.h"
#include "modules/SMRegistry.h"

namespace qxsoak {

namespace {

struct Device {
    std::unique_ptr<CSMBase> module;
    const char* table;
    tagSMItem item;
    std::vector<qxfuzz::Input> replies;  // the module's seeds, taken in turn
};

// The first two fields of statm count pages, so the resident one is scaled by the page size; if
// the file cannot be read the result is 0.
long Rss() {
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Blocks in use in the arenas plus those mapped directly with mmap; large allocations appear only
// in the second figure.
long Heap() {
    const struct mallinfo2 mi = mallinfo2();
    return static_cast<long>(mi.uordblks + mi.hblkhd);
}

// Sorted because readdir promises no order, and the seed order decides which reply each cycle
// gets. A folder that cannot be opened gives an empty list, which Run reports as an error.
std::vector<std::string> Seeds(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::string(e->d_name).find("crash") == std::string::npos)
                out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Lines of a file, and the number the first of them carries ("N=[...").
int Lines(const std::string& path, long* first) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // An empty or absent file leaves *first untouched, so the caller's -1 survives. atol stops
        // at the first non-digit: "0=[" gives 0.
        if (n++ == 0) *first = atol(line.c_str());
    }
    return n;
}

}  // namespace

// The first sample of the last two thirds: the warm-up (the statement
// caches filling, the first rows of every table) lies before it.
const Sample* Result::Warm() const {
    if (samples.size() < 3) return nullptr;
    // With 100000 cycles and 20 samples, from is 33333 and the samples lie at 1, 5001, 10001 and
    // so on, so the one at 35001 is chosen.
    const long from = samples.back().cycle / 3;
    for (const Sample& s : samples)
        if (s.cycle >= from) return &s;
    return nullptr;
}

long Result::HeapGrowth() const {
    const Sample* a = Warm();
    if (!a) return 0;
    const Sample& b = samples.back();
    // SQLite's share is taken off at each end: heap 900 to 1000 and SQLite 700 to 780 leave a
    // growth of 20.
    return (b.heap - b.sqlite) - (a->heap - a->sqlite);
}

long Result::RowsAdded() const {
    const Sample* a = Warm();
    return a ? samples.back().history - a->history : 0;
}

long HeapAllowance(const Result& r) {
    return 16 * 1024 + r.RowsAdded();
}

Result Run(long cycles, int samples, const std::string& flash, bool history) {
    Result res;
    bench::QuietConsole quiet;
    qxsm::SetSleepHook([](unsigned, void*) {}, nullptr);
    qxsm::SetSleepUsHook([](uint64_t, void*) {}, nullptr);
    qxsm::SetFlashRoot(flash.c_str());
    // The folders the host makes: the log's and the pictures'.
    for (const char* sub : {"/tmp", "/www", "/www/wwwpub", "/www/wwwpub/images"})
        mkdir((flash + sub).c_str(), 0755);
    {
        // Declared before the devices so that they outlive the modules, which are given pointers
        // to both.
        bench::TestDb live, second;
        std::vector<Device> devices;
        int n = 0;
        const qxfuzz::Target* targets = qxfuzz::Targets(&n);
        for (int i = 0; i < n; ++i) {
            const qxfuzz::Target& t = targets[i];
            if (!t.type) continue;
            Device d;
            d.module.reset(SMCreateModule(t.type));
            d.table = SMFindRegistryRow(t.type)->table;
            for (const std::string& f :
                 Seeds(std::string(QXSM_SOURCE_DIR) + "/tests/fuzz/corpus/" + t.name)) {
                const std::string s = bench::ReadFile(f);
                d.replies.push_back(qxfuzz::Input::Decode(qxfuzz::Bytes(s.begin(), s.end())));
            }
            const int sid = 100 + static_cast<int>(devices.size());
            d.item = bench::MakeItem(sid, t.type, 1);
            ISMBase* sm = d.module.get();
            sm->SetDb(&live, 0);
            sm->SetDb(&second, 1);
            sm->RegDb(&live, 0);
            live.AddDetail(sid, t.type);
            sm->DoItem(&d.item, 0);
            // The seed check also protects the polling loop, which takes the cycle number modulo
            // the number of seeds.
            if (sm->ChkDb(&d.item) != 1 || d.replies.empty()) {
                res.error = std::string(t.name) + ": no device to soak";
                return res;
            }
            devices.push_back(std::move(d));
        }
        // Both limits matter: a sample count of 0 would divide by zero, and 5 cycles with 20
        // samples would give a step of 0 for the modulo below.
        const long every = std::max(1L, cycles / std::max(1, samples));
        for (long c = 0; c < cycles; ++c) {
            for (Device& d : devices) {
                const qxfuzz::Input& in = d.replies[static_cast<size_t>(c) % d.replies.size()];
                // A new channel for each poll, so replies left unread cannot reach the next one.
                // The item points to it only until the end of this pass, where pSer is cleared.
                bench::ScriptedSer ser;
                for (const qxfuzz::Bytes& b : in.chunks) ser.Reply(b);
                d.item.nOption = in.option;
                d.item.nAddr = in.addr;
                d.item.nParam = in.param;
                d.item.nParam2 = in.param2;
                d.item.pSer = &ser;
                ISMBase* sm = d.module.get();
                sm->DoItem(&d.item, 0);
                const int got = sm->DataGet(&ser, d.item.nAddr, in.wait);
                ++res.polls;
                res.polled += got == 1;
                for (int p = 1; p <= sm->DataSize(); ++p) (void)sm->DataVal(p);
                int alarms[4] = {in.alarms, 0, 0, 0};
                // A failed poll is stored too, with null in place of the alarms.
                if (sm->DataUpd(0, got == 1 ? alarms : nullptr, nullptr, -1,
                                history ? &second : nullptr) != 1) {
                    res.error =
                        std::string("a store failed: ") + d.table + ": " + second.GetLastError();
                    return res;
                }
                char var[64] = ".Vin";
                (void)sm->VarEval(var);
                trace_sm_log("RtLog", "soak %ld %s %d\r\n", c, d.table, got);
                d.item.pSer = nullptr;
            }
            // The last cycle is sampled even off the step, so there may be one sample more than
            // asked: 10 cycles with 3 samples give a step of 3 and samples at 1, 4, 7 and 10.
            if (c % every == 0 || c == cycles - 1) {
                long rows = 0;
                std::vector<std::string> tables;
                // Modules may share a table, so each name is kept once; otherwise its rows would
                // be counted twice.
                for (const Device& d : devices)
                    if (*d.table &&
                        std::find(tables.begin(), tables.end(), d.table) == tables.end())
                        tables.push_back(d.table);
                for (const std::string& t : tables)
                    if (second.TableExists(t.c_str()))
                        rows += second.QueryInt(("select count(*) from " + t).c_str());
                res.samples.push_back(
                    Sample{c + 1, Heap(), static_cast<long>(sqlite3_memory_used()), Rss(), rows});
            }
        }
    }
    // The runtime log rotated: at most 2048 lines, numbered from 0, and the
    // generation before it whole in the backup.
    const std::string log = qxsm::LogPath();
    long first = -1, bakFirst = -1;
    const int lines = Lines(log, &first);
    const int bak = Lines(log + ".bak", &bakFirst);
    // With a line logged per poll, more than 4096 polls fill the 2048-line log at least twice;
    // shorter runs skip the backup check.
    if (lines < 1 || lines > 2048 || first != 0)
        res.error = "the log has " + std::to_string(lines) + " lines from " + std::to_string(first);
    else if (res.polls > 4096 && (bak != 2048 || bakFirst != 0))
        res.error = "the log's backup has " + std::to_string(bak) + " lines from " +
                    std::to_string(bakFirst);
    qxsm::SetFlashRoot(nullptr);
    qxsm::SetSleepHook(nullptr, nullptr);
    qxsm::SetSleepUsHook(nullptr, nullptr);
    return res;
}

std::string Table(const Result& r) {
    std::ostringstream o;
    char line[160];
    snprintf(line, sizeof line, "%10s %14s %14s %14s %12s %12s\n", "cycle", "heap KiB",
             "SQLite KiB", "heap-SQL KiB", "RSS KiB", "history");
    o << line;
    for (const Sample& s : r.samples) {
        // The difference is taken in bytes before dividing, so it can be one off from the columns:
        // 2048 and 1025 bytes print as 2 and 1, their difference as 0.
        snprintf(line, sizeof line, "%10ld %14ld %14ld %14ld %12ld %12ld\n", s.cycle, s.heap / 1024,
                 s.sqlite / 1024, (s.heap - s.sqlite) / 1024, s.rss / 1024, s.history);
        o << line;
    }
    // With fewer than three samples there is no warm sample, so growth and rows both print as 0.
    snprintf(line, sizeof line,
             "polls %ld, successful %ld; after the warm-up the heap beyond SQLite grew %ld bytes "
             "(allowed %ld) over %ld history rows\n",
             r.polls, r.polled, r.HeapGrowth(), HeapAllowance(r), r.RowsAdded());
    o << line;
    return o.str();
}

}  // namespace qxsoak
