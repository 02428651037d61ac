// qxsm_perf: the measurements of scripts/bench.sh, printed as Markdown.
//
//   qxsm_perf --source DIR --lib LIB --host EXE --sim EXE --floor EXE [--section NAME]...
//
// Sections: poll (poll time against its physical limit), cpu (CPU per poll
// as a host makes it), peer (Debian's mbpoll on the same device), storage
// (a store as the history grows), host (syncs and the time of a cycle of 50
// devices), memory (the library's size, the host's peak resident memory),
// helpers (frame helpers in frames per second).  Every figure is the median
// of repeated runs; a measurement that cannot be made says why.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PerfKit.h"
#include <sqlite3.h>
#include "bench/SyncCount.h"
#include "core/SMBase.h"
#include "core/SMExchange.h"
#include "core/Seams.h"
#include "host/HostCli.h"
#include "host/HostConfig.h"
#include "host/HostLimits.h"
#include "host/HostStore.h"
#include "host/HostUnit.h"
#include "hostkit/SerPort.h"
#include "proto/BufHelper.h"
#include "proto/GsmPdu.h"
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

using namespace perf;

namespace {

// The command line as parsed by main. Both lists follow one rule: an empty list selects
// everything, so a run with no --section and no --module measures all there is.
struct Options {
    std::string source, lib, host, sim, floor;
    std::vector<std::string> sections;
    std::vector<std::string> modules;  // --module: names containing one of these
    // Substring match, so one --module value can select several modules. It is consulted only by
    // the sections that walk LandedModules() (poll, cpu and storage); the others run the same
    // whatever modules are named.
    bool WantsModule(const std::string& name) const {
        if (modules.empty()) return true;
        for (const std::string& m : modules)
            if (name.find(m) != std::string::npos) return true;
        return false;
    }
    // Section names are compared whole, unlike the module names above.
    bool Wants(const char* s) const {
        return sections.empty() || std::find(sections.begin(), sections.end(), s) != sections.end();
    }
};

// What the sections found for the targets (the README's "Benchmarks"),
// gathered for the table at the end.
struct Target {
    // All three texts are already formatted by the section that measured them. `met` is kept apart
    // because the sections decide it from unrounded figures: 1.104 may print like 1.1 and still
    // miss a goal of 1.1.
    std::string what, goal, measured;
    bool met;
};
// Filled by Goal in the order the sections run and printed once by main after the last of them.
// Children made by InChild have their own copy, so a Goal called in one would be lost; only the
// parent process calls it.
std::vector<Target> g_targets;
// Records a verdict the caller has already reached; it compares nothing itself. A target that is
// missed ends up as "no" in the table and does not change the exit status of the program.
void Goal(const std::string& what, const std::string& goal, const std::string& measured, bool met) {
    g_targets.push_back({what, goal, measured, met});
}

// The report goes to stdout and is flushed piece by piece. A section can run for minutes, so what
// is finished is out before the next measurement starts, and it stays there if a later one dies.
void Say(const std::string& text) {
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

// Progress goes to stderr so that stdout holds nothing but the Markdown and can be redirected into
// a file.
void Progress(const std::string& text) {
    fprintf(stderr, "qxsm_perf: %s\n", text.c_str());
}

// Times are carried in microseconds everywhere in the code and turned into milliseconds only here,
// when a cell is written: 21354 us becomes 21.354 before Num rounds it.
std::string Ms(double us) {
    return Num(us / 1000.0);
}

// ---------------------------------------------------------------- seams

// The library's waits during a timed run: slept for real through the seam,
// and the millisecond ones (the waits kept in full, a pause a protocol
// prescribes) noted with the bytes on the line.
struct LineEvent {
    // The kind decides the unit of `n`: bytes for kSend and kRecv, microseconds for kSleep.
    // LimitOf relies on the order of the events, because a sleep means something different before
    // a reply than after it.
    enum Kind { kSend, kRecv, kSleep } kind;
    long n;  // bytes, or us slept
};
// Events of one poll in the order they happened. There is no lock, unlike g_answered, so only the
// polling thread may append. MeasurePoll clears the list just before it sets g_noteEvents.
std::vector<LineEvent> g_events;
// True only during the single classifying poll of MeasurePoll. The timed polls run with it off, so
// that they neither grow g_events nor pay for it.
bool g_noteEvents = false;

// Sleeps the whole time even when signals arrive: nanosleep writes what is left back into `ts`,
// and the loop goes on with that after EINTR. Any other error ends the loop. 1,500,000 us is split
// into 1 s and 500,000,000 ns, which keeps tv_nsec below the one second nanosleep accepts.
void RealSleepUs(uint64_t us) {
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The wait is stored in microseconds to match LineEvent: 5 ms is noted as 5000. It is noted before
// it is slept, so its place in g_events is where the wait began.
void NotedMs(unsigned ms, void*) {
    if (g_noteEvents) g_events.push_back({LineEvent::kSleep, static_cast<long>(ms) * 1000});
    RealSleepUs(static_cast<uint64_t>(ms) * 1000);
}

#ifndef QXSM_PERF_NO_US_SEAM
// Slept but deliberately not noted. LimitOf therefore never counts a microsecond wait as one kept
// in full; the time it takes shows up only as time above the limit.
void RealUs(uint64_t us, void*) {
    RealSleepUs(us);
}
void NoUs(uint64_t, void*) {}
#endif
void NoMs(unsigned, void*) {}

// Waits slept for real, the kept ones noted.
void RealWaits() {
    // The hooks are global to the library in this process. Whoever calls RealWaits or NoWaits has
    // to call PlainWaits on every way out, or the next section would be timed with the wrong
    // waits.
    qxsm::SetSleepHook(&NotedMs, nullptr);
#ifndef QXSM_PERF_NO_US_SEAM
    qxsm::SetSleepUsHook(&RealUs, nullptr);
#endif
}
// Waits through the seam, not slept (a scripted channel has no line).
void NoWaits() {
    qxsm::SetSleepHook(&NoMs, nullptr);
#ifndef QXSM_PERF_NO_US_SEAM
    qxsm::SetSleepUsHook(&NoUs, nullptr);
#endif
}
// Null hooks take the seam out again, so the library waits in its own way. The timed polls of
// MeasurePoll need this: with RealWaits still in place they would measure the hooks' full sleeps.
void PlainWaits() {
    qxsm::SetSleepHook(nullptr, nullptr);
#ifndef QXSM_PERF_NO_US_SEAM
    qxsm::SetSleepUsHook(nullptr, nullptr);
#endif
}

// When each request was written (the library's side) and when the
// simulated device had written the last byte of each reply (its side),
// with their lengths: what a poll's exchanges took on the line.
struct Stamp {
    // Taken from NowUs on both sides of the line, which is what allows AnswerDelays to subtract a
    // stamp of one thread from a stamp of the other.
    double us;
    long n;
};
// Written by Traced for every request, whether g_noteEvents is on or not, so it has to be cleared
// before each poll whose stamps are to be paired.
std::vector<Stamp> g_sent;
// Guards g_answered, which the simulator's trace callback fills while the polling thread clears
// and copies it.
std::mutex g_answeredMu;
std::vector<Stamp> g_answered;

// Only requests get a time stamp here. When a reply is complete is taken from the simulated device
// instead, since the time of reading it would already include what the library adds. Any direction
// other than SEND is noted as received bytes.
void Traced(void*, int dir, const unsigned char*, int len) {
    if (dir == SERPORT_TRACE_SEND) g_sent.push_back({NowUs(), len});
    if (g_noteEvents)
        g_events.push_back({dir == SERPORT_TRACE_SEND ? LineEvent::kSend : LineEvent::kRecv, len});
}

// ---------------------------------------------------------------- the physical limit

double CharUs(long baud) {
    // At 9600 baud this is 1041.7 us a byte, at 115200 baud 86.8 us.
    return 10.0 * 1e6 / static_cast<double>(baud);  // 8N1: 10 bits a byte
}
double SilenceUs(long baud) {
    // The comparison is strict: 19200 baud itself still gets 3.5 characters, 1822.9 us. At 9600
    // baud the silence is 3645.8 us, and above 19200 it no longer depends on the rate.
    return baud > 19200 ? 1750.0 : 3.5 * CharUs(baud);
}

// What a poll costs at least. `us` is the total without the delay measured on the device; the
// per-exchange vectors are kept so that With can work the total out again with that delay put in.
// `wire` and `kept` have one entry per exchange and must stay the same length.
struct Limit {
    double us = 0;
    int exchanges = 0;
    long bytes = 0;
    // Every wait kept in full, pauses included. It is a column of the report and no part of `us`:
    // a kept wait shorter than the bytes it covers counts here but costs nothing there.
    double keptUs = 0;
    // per exchange: the wire time with the silence (0 without a reply),
    // the wait kept after the request; the pauses between exchanges
    std::vector<double> wire, kept;
    double pauses = 0;
    // The limit with the device's answer delay of each exchange (`late`,
    // one per exchange) on top of its wire time.
    double With(const std::vector<double>& late) const {
        // AnswerDelays returns an empty vector when the stamps do not pair up. The poll is then
        // judged against the plain wire limit rather than against delays assigned to the wrong
        // exchanges.
        if (late.size() != wire.size()) return us;
        double t = pauses;
        // The larger of the two is taken per exchange, because a kept wait runs at the same time
        // as the bytes. With 10 ms on the wire, 2 ms late and 15 ms kept, the exchange needs 15 ms
        // and the lateness is absorbed; without the kept wait it needs 12 ms.
        for (size_t i = 0; i < wire.size(); ++i) t += std::max(wire[i] + late[i], kept[i]);
        return t;
    }
};

// The limit of the poll whose line events are `ev`: per exchange the
// request's and the reply's bytes, the inter-frame silence before the reply
// and the device's answer delay, or the wait the library keeps after the
// request when it is longer; a pause kept between exchanges on top.
Limit LimitOf(const std::vector<LineEvent>& ev, long baud, double delayUs) {
    // One exchange being gathered: request bytes, reply bytes, and the waits between the two in
    // microseconds.
    struct Ex {
        long req = 0, rep = 0;
        double kept = 0;
    };
    std::vector<Ex> ex;
    Limit l;
    double pauses = 0;
    // The events are read as a small state machine whose state is the last exchange: a send opens
    // a new one, received bytes belong to it, and a sleep is judged by whether that exchange has a
    // reply yet.
    for (const LineEvent& e : ev) {
        if (e.kind == LineEvent::kSend) {
            ex.push_back(Ex{e.n, 0, 0});
        } else if (e.kind == LineEvent::kRecv) {
            // A reply may arrive in several reads, so its pieces are added up. Bytes received
            // before the first request belong to no exchange and are dropped.
            if (!ex.empty()) ex.back().rep += e.n;
        } else if (!ex.empty() && ex.back().rep == 0) {
            // No reply byte has come yet, so this wait runs while the request and the reply are on
            // the wire. Several such waits add up.
            ex.back().kept += static_cast<double>(e.n);
        } else {
            // A sleep before the first request or after a reply has begun overlaps no bytes that
            // are counted, so it is added to the limit in full.
            pauses += static_cast<double>(e.n);
        }
    }
    for (const Ex& x : ex) {
        // Worked through at 9600 baud with 8 bytes out, 9 back and no configured delay: 17 *
        // 1041.7 + 3645.8 = 21354 us. An exchange without a reply, such as a broadcast, is charged
        // for its request only, with neither silence nor delay.
        const double wire = x.rep > 0 ? static_cast<double>(x.req + x.rep) * CharUs(baud) +
                                            SilenceUs(baud) + delayUs
                                      : static_cast<double>(x.req) * CharUs(baud);
        // A kept wait replaces the wire time only when it is the longer one. Against 21354 us on
        // the wire a wait of 10 ms changes nothing, while one of 30 ms makes the exchange cost
        // 30000 us.
        l.us += std::max(wire, x.kept);
        l.bytes += x.req + x.rep;
        l.keptUs += x.kept;
        l.wire.push_back(wire);
        l.kept.push_back(x.kept);
    }
    l.pauses = pauses;
    // Added once, after the loop, because the pauses belong to no single exchange. `Limit::pauses`
    // carries the same sum for With.
    l.us += pauses;
    l.keptUs += pauses;
    l.exchanges = static_cast<int>(ex.size());
    return l;
}

// How much later than its wire time each exchange of the poll whose stamps
// are `sent` and `answered` ended on the device's side: the simulated
// device's answer delay (what it took to notice the request and to write
// its reply on a loaded machine; it is configured to answer at once).  An
// exchange without an answer adds nothing; empty when the stamps do not
// pair with the exchanges of `l`.
std::vector<double> AnswerDelays(const Limit& l, const std::vector<Stamp>& sent,
                                 const std::vector<Stamp>& answered, long baud) {
    std::vector<double> late;
    // Requests are matched to exchanges by position, so a poll that sent more or fewer requests
    // than the classifying poll cannot be paired at all. The empty result tells With to leave the
    // delay out.
    if (sent.size() != l.wire.size()) return late;
    size_t j = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        // A reply belongs to exchange i when it was finished between request i and the next
        // request. The last exchange has no next request, so its window is left open with a value
        // no clock reaches.
        const double next = i + 1 < sent.size() ? sent[i + 1].us : 1e300;
        double d = 0;
        while (j < answered.size() && answered[j].us < sent[i].us) ++j;
        // Replies stamped before this request have been skipped as leftovers. If the first one
        // left already lies beyond the next request, this exchange had no answer; `j` stays where
        // it is so that the following exchange can claim it.
        if (j < answered.size() && answered[j].us < next) {
            // When the last reply byte could have been out at the earliest. At 9600 baud, 8 bytes
            // sent and 9 answered, that is 21354 us after the request's stamp; a reply finished
            // after 23000 us is 1646 us late.
            const double ideal = sent[i].us +
                                 static_cast<double>(sent[i].n + answered[j].n) * CharUs(baud) +
                                 SilenceUs(baud);
            // Clamped at zero, since a device that finished a little early must not earn time that
            // hides lateness in another exchange.
            d = std::max(0.0, answered[j].us - ideal);
            ++j;
        }
        late.push_back(d);
    }
    return late;
}

// Reads the recorded exchange of one module from the source tree, which is why --source is needed.
// On failure *err says why, and the callers turn it into a "not measured" row.
bool LoadModuleCase(const Options& o, const Case& c, CaseData* d, std::string* err) {
    return LoadCase(o.source + "/tests/transcripts/" + c.transcript, c.caseName, d, err);
}

// ---------------------------------------------------------------- poll time

struct PollResult {
    // Non-empty means the other fields are not to be used. SectionPoll prints it in place of the
    // figures.
    std::string err;
    // Both times leave out Rig::Check, the host's limit check that runs between reading and
    // storing.
    double pollUs = 0, prescribedUs = 0;
    int failed = 0;      // timed polls that failed
    double delayUs = 0;  // the device's answer delay (median of the polls)
    double ratio = 0;    // poll / (limit + the device's delay), median of the polls
    Limit limit;
};

// Measures one module at one baud rate in four steps on the same rig: warm-up polls, one
// classifying poll that yields the limit, `polls` timed polls, and `prescribed` polls on a channel
// without a terminal. The order matters, because the timed polls need the limit of the classifying
// poll to compute their ratios. Failures come back in PollResult::err.
PollResult MeasurePoll(const Options& o, const Case& c, long baud, int polls, int prescribed) {
    PollResult res;
    CaseData d;
    if (!LoadModuleCase(o, c, &d, &res.err)) return res;
    Scratch dir;
    // The recorded case is written out as a file because the simulator takes its device from a
    // configuration that names one. It sits in the scratch directory, which has to outlive the
    // simulator.
    const std::string transcript = dir.path() + "/case.txt";
    WriteText(transcript, TranscriptText(d));
    qxsim::Simulator sim;
    std::string e;
    const std::string ini =
        "[sim]\ndrift = off\n[bus:b]\n[dev:d]\nbus = b\nkind = transcript\nfile = " + transcript +
        "\n";
    if (!sim.LoadText(ini, &e) || !sim.StartAll(&e)) {
        res.err = "simulator: " + e;
        return res;
    }
    // The callback stamps the end of each reply from the simulator's side while this thread polls,
    // hence the mutex. It uses only globals and captures nothing.
    sim.Bus("b")->SetTrace(
        [](const std::string&, int, qxsim::TraceDir dir, const qxsim::Bytes& bytes) {
            if (dir != qxsim::TraceDir::Reply) return;
            // The time is taken before the lock. Waiting for the mutex would otherwise be counted
            // as the device answering late.
            const double now = NowUs();
            std::lock_guard<std::mutex> lock(g_answeredMu);
            g_answered.push_back({now, static_cast<long>(bytes.size())});
        });
    CSerPort port;
    port.Configure(sim.Bus("b")->SlavePath().c_str(), static_cast<int>(baud), 8, 'N', 1);
    port.SetTimeouts(0, 1000);
    if (!port.Open(0)) {
        res.err = port.LastError();
        return res;
    }
    // From here on each request lands in g_sent, and also in g_events while g_noteEvents is set.
    port.SetTrace(&Traced, nullptr);
    Rig rig;
    // The rig needs its case before Setup, which prepares the unit from it; the other sections
    // keep the same order.
    rig.data = d;
    if (!rig.Setup(dir.path(), &port, &res.err)) return res;
    for (int i = 0; i < 3; ++i) rig.Store(rig.Get(&port));  // warm-up: first reads, caches
    // One poll with the waits through the seam (slept for real) tells the
    // bytes on the line and the waits the library keeps in full.
    RealWaits();
    // Cleared immediately before noting starts, so that LimitOf sees the events of this one poll
    // and nothing from the warm-up.
    g_events.clear();
    g_noteEvents = true;
    const bool classified = rig.Get(&port);
    g_noteEvents = false;
    // Taken out before the result is looked at, so that the error return below leaves the library
    // with its own waits as well.
    PlainWaits();
    rig.Store(classified);
    if (!classified) {
        res.err = "the device did not answer a poll";
        return res;
    }
    // DelayMs is the answer delay configured in the simulator, in milliseconds. What the device
    // needs on top of it in practice is measured per poll by AnswerDelays.
    res.limit = LimitOf(g_events, baud, sim.Dev("d") ? sim.Dev("d")->DelayMs() * 1000.0 : 0);
    // The timed polls: the library's own waits, no seam.
    std::vector<double> wall, delays, ratios;
    for (int i = 0; i < polls; ++i) {
        // Both stamp lists start empty for every timed poll. AnswerDelays pairs by position, so a
        // single stamp left from the previous poll would shift all pairs.
        g_sent.clear();
        {
            std::lock_guard<std::mutex> lock(g_answeredMu);
            g_answered.clear();
        }
        // Four stamps split the poll: t0 to tg is the reading, ts to t1 the storing, and the limit
        // check between tg and ts is left out of the poll time.
        const double t0 = NowUs();
        const bool got = rig.Get(&port);
        const double tg = NowUs();
        std::vector<int> words = rig.Check(got);  // the host's, not DataUpd's
        const double ts = NowUs();
        // A failed poll is saved too, since a host stores that state as well. It is only kept out
        // of the statistics below.
        rig.Save(got, words);
        const double t1 = NowUs();
        if (!got) {
            // A poll that failed (a reply cut by a stall of the machine) is
            // counted and left out; many of them fail the measurement.
            ++res.failed;
            // as the reference host does after a poll without its whole answer
            port.WaitIdle(port.GetInterByteMs(), port.GetTotalMs());
            continue;
        }
        // Copied under the lock and evaluated afterwards, so the simulator's callback is held up
        // only for the copy.
        std::vector<Stamp> answered;
        {
            std::lock_guard<std::mutex> lock(g_answeredMu);
            answered = g_answered;
        }
        const std::vector<double> late = AnswerDelays(res.limit, g_sent, answered, baud);
        double delay = 0;
        for (double d : late) delay += d;
        // For example 24 ms of reading and 1 ms of storing give 25 ms, even if the check in
        // between took another 2 ms.
        wall.push_back((tg - t0) + (t1 - ts));
        delays.push_back(delay);
        // Each poll is divided by its own limit before the median is taken. Dividing the median
        // time by the median limit could set a poll with a slow device against the limit of one
        // with a quick device.
        ratios.push_back(wall.back() / res.limit.With(late));
    }
    // The timed part is over; the prescribed polls need no stamps.
    sim.Bus("b")->SetTrace(nullptr);
    // Wraps the same open port but offers no terminal descriptor, so the library falls back to
    // sleeping each wait as prescribed. The rig's item has to point at the wrapper too, because
    // the channel is passed both as an argument and through the item.
    NoTerminal plain(&port);
    rig.item.pSer = &plain;
    std::vector<double> slept;
    for (int i = 0; i < prescribed && res.err.empty(); ++i) {
        const double t0 = NowUs();
        const bool got = rig.Get(&plain);
        const double tg = NowUs();
        std::vector<int> words = rig.Check(got);
        const double ts = NowUs();
        rig.Save(got, words);
        // Failed polls are simply left out here; they do not count towards `failed`, which judges
        // the timed polls only.
        if (got) slept.push_back((tg - t0) + (NowUs() - ts));
    }
    port.Close();
    sim.StopAll();
    if (!res.err.empty()) return res;
    // More than one in ten fails the measurement: of 100 polls 10 may fail and 11 may not, of 25
    // polls 2 may and 3 may not. The test also ensures that the medians below have values, since a
    // run in which every poll failed returns here.
    if (res.failed * 10 > polls) {
        res.err = std::to_string(res.failed) + " of " + std::to_string(polls) + " polls failed";
        return res;
    }
    res.pollUs = Median(wall);
    res.delayUs = Median(delays);
    res.ratio = Median(ratios);
    // NAN rather than 0 when none of the prescribed polls succeeded, so that the column cannot be
    // mistaken for a poll that took no time.
    res.prescribedUs = slept.empty() ? NAN : Median(slept);
    return res;
}

// Runs MeasurePoll for each wanted module at both rates, prints one row per pair, and turns the
// worst Modbus ratio of each rate into a target.
void SectionPoll(const Options& o) {
    Say("## Poll time against its physical limit\n\n"
        "One DataGet + DataUpd (stored as the reference host stores it) of each module, polling "
        "its simulated device (a replay of its protocol transcript, paced at the baud rate) "
        "through a pseudo-terminal and the termios channel.  The limit: the bytes of every "
        "request and reply on the wire (10 bits a byte, 8N1), the inter-frame silence before "
        "each reply (3.5 characters, 1.75 ms above 19200 baud) and the device's answer delay; "
        "where the library keeps a prescribed wait in full, that wait in place of the bytes it "
        "covers.  The simulated device is set to answer at once, but on a busy or virtual "
        "machine its thread notices a request and writes its reply late: its answer delay is "
        "measured in every poll (when it had written the last byte of each reply, from its "
        "trace, against the request's write plus the wire time and the silence) and shown "
        "beside the wire's limit.  poll / limit divides each poll by its own limit, the "
        "device's delay included (the target); poll / wire limit leaves the delay out.  "
        "Prescribed sleeps: the same poll on a channel without a terminal descriptor, which "
        "sleeps every wait as prescribed.  Medians of the polls.\n\n");
    Table t({"module", "baud", "exchanges", "bytes", "kept waits (ms)", "wire limit (ms)",
             "device's delay (ms)", "poll (ms)", "poll / limit", "poll / wire limit",
             "prescribed sleeps (ms)", "prescribed / poll"});
    // Starts at ratio 0 for a rate on first use, so the first measured Modbus module always
    // replaces it.
    std::map<long, std::pair<double, std::string>> worst;  // baud: ratio, module
    bool allMeasured = true;
    std::string failures;
    for (const Case& c : LandedModules()) {
        if (!o.WantsModule(c.name)) continue;
        // One rate on either side of the 19200 baud step in SilenceUs, so both ways of computing
        // the silence are exercised.
        for (long baud : {9600L, 115200L}) {
            Progress("poll " + c.name + " at " + std::to_string(baud));
            // A poll at 9600 baud takes many times longer on the wire, so 25 polls are made there
            // against 100 at 115200. Three polls are enough for the prescribed sleeps, which are
            // long and vary little.
            const PollResult r = MeasurePoll(o, c, baud, baud > 19200 ? 100 : 25, 3);
            if (!r.err.empty()) {
                t.Row({c.name, std::to_string(baud), "not measured: " + r.err, "", "", "", "", "",
                       "", "", "", ""});
                // Only a Modbus module that could not be measured spoils the target, since the
                // target speaks of Modbus modules alone. Once false it stays false for both rates.
                allMeasured = allMeasured && !c.modbus;
                continue;
            }
            // Other protocols are shown in the table but do not compete for the worst ratio.
            if (c.modbus && r.ratio > worst[baud].first) worst[baud] = {r.ratio, c.name};
            if (r.failed)
                failures += (failures.empty() ? "" : ", ") + c.name + " at " +
                            std::to_string(baud) + ": " + std::to_string(r.failed);
            t.Row({c.name + (c.modbus ? "" : " (not Modbus)"), std::to_string(baud),
                   std::to_string(r.limit.exchanges), std::to_string(r.limit.bytes),
                   Ms(r.limit.keptUs), Ms(r.limit.us), Ms(r.delayUs), Ms(r.pollUs), Num(r.ratio),
                   Num(r.pollUs / r.limit.us), Ms(r.prescribedUs), Num(r.prescribedUs / r.pollUs)});
        }
    }
    Say(t.Text() + "\n");
    if (!failures.empty())
        Say("Timed polls that failed and were left out (at most one in ten is allowed): " +
            failures + ".\n\n");
    for (long baud : {9600L, 115200L}) {
        const auto& w = worst[baud];
        // With a Modbus module missing the target counts as not met, however good the remaining
        // ratios are, because the missing one might have been the worst.
        Goal("poll time / limit, Modbus modules, " + std::to_string(baud) + " baud", "<= 1.1",
             allMeasured ? "worst " + Num(w.first) + " (" + w.second + ")" : "not all measured",
             allMeasured && w.first <= 1.1);
    }
}

// ---------------------------------------------------------------- CPU per poll

struct CpuResult {
    std::string err;
    // Milliseconds per 1,000 polls, which is the same number as microseconds per poll.
    double per1000Ms = 0;
    // Fractions of the wall time of the split run, adding up to 1.
    double libShare = 0, sqlShare = 0, hostShare = 0;
};

// Measures the computing cost of a poll without a line: scripted answers, waits that return at
// once, real databases. It makes 50 warm-up polls, five runs of 1,000 polls for the CPU figure,
// and one more run of 1,000 with the host's poll taken apart call by call to see where the time
// goes.
CpuResult MeasureCpu(const Options& o, const Case& c) {
    CpuResult res;
    CaseData d;
    if (!LoadModuleCase(o, c, &d, &res.err)) return res;
    Scratch dir;
    AnswerSer ser(d);
    Rig rig;
    rig.data = d;
    if (!rig.Setup(dir.path(), &ser, &res.err)) return res;
    // From here on every way out has to go through PlainWaits, the early return of the warm-up
    // included.
    NoWaits();
    // Runs on through all three phases and is never reset. The scripted channel varies its answers
    // with it, so no phase polls with the value of the poll before and each store has something
    // new to write.
    int n = 0;
    // The warm-up doubles as a test that the script satisfies the module. The timed loop below
    // does not look at the result of HostPoll, so a failure has to be caught here.
    for (int i = 0; i < 50; ++i) {
        ser.poll = n++;
        if (!rig.HostPoll(&ser)) {
            res.err = "a poll failed on the scripted answers";
            PlainWaits();
            return res;
        }
    }
    std::vector<double> runs;
    for (int r = 0; r < 5; ++r) {
        // CPU time of this thread only, so work of other threads in the process is not charged to
        // the poll.
        const double c0 = ThreadCpuUs();
        for (int i = 0; i < 1000; ++i) {
            ser.poll = n++;
            rig.HostPoll(&ser);
        }
        // A run of 1,000 polls that used 250,000 us is noted as 250 ms, and that is also 250 us
        // per poll.
        runs.push_back((ThreadCpuUs() - c0) / 1000.0);
    }
    res.per1000Ms = Median(runs);

    // Where the time goes: the library's calls, SQLite's (every database
    // call, the library's and the host's), the host's own work.
    double lib = 0, sqlInLib = 0, sqlOther = 0, total = 0;
    // Points both connections at one counter, so the time of each database call is added to
    // whichever account is active. It is switched to sqlInLib just before the library runs and to
    // sqlOther right after it; a call added on the wrong side would be booked as the host's SQLite
    // time or the other way round.
    auto dbsTo = [&](double* to) { rig.dbs.live.spent = rig.dbs.second.spent = to; };
    for (int i = 0; i < 1000; ++i) {
        ser.poll = n++;
        const double t0 = NowUs();
        dbsTo(&sqlInLib);
        double a = NowUs();
        const bool got = rig.Get(&ser);
        int points = rig.sm->DataSize();
        // `lib` includes the database time spent inside the call. That part is also in sqlInLib
        // and is subtracted once at the end.
        lib += NowUs() - a;
        dbsTo(&sqlOther);
        // A negative size is treated as no points, since it would otherwise go into the conversion
        // to size_t below by way of AlarmWordCount.
        if (points < 0) points = 0;
        std::vector<int> alarmed;
        if (got) {
            const std::vector<qxhost::PointDef> defs = qxhost::LoadPointDefs(
                &rig.dbs.live, rig.sm->GetType(), rig.item.nType, rig.item.nSID);
            for (const qxhost::PointDef& def : defs) {
                // Point numbers run from 1 to `points`. Field 0 is not a measured point: the state
                // query further down reads the unit's own row with Fld=0.
                if (def.fld < 1 || def.fld > points) continue;
                a = NowUs();
                const int v = rig.sm->DataVal(def.fld);
                lib += NowUs() - a;
                if (qxhost::PointAlarm(def, v)) alarmed.push_back(def.fld);
            }
        }
        std::vector<int> words(static_cast<size_t>(qxhost::AlarmWordCount(points)), 0);
        qxhost::BuildAlarmWords(alarmed, words.data(), static_cast<int>(words.size()));
        {
            std::string cause;
            bool lockOnly = true;
            // Begin and Finish are the host's own statements, so they are booked to sqlOther; only
            // DataUpd in between is booked to the library. If Begin fails, the store is skipped
            // for this poll.
            if (rig.store->Begin(NowUs() / 1e6, &cause)) {
                dbsTo(&sqlInLib);
                a = NowUs();
                // A null pointer in place of the alarm words tells DataUpd that the poll brought
                // no answer.
                rig.sm->DataUpd(0, got ? words.data() : nullptr, nullptr, rig.item.nSID,
                                &rig.dbs.second);
                lib += NowUs() - a;
                dbsTo(&sqlOther);
                rig.store->Finish(&cause, &lockOnly);
            }
        }
        char sql[200];
        // The two queries read back what the store has just written, as a host does to show it.
        // Their results are dropped; only their cost matters here.
        snprintf(sql, sizeof sql,
                 "select State from tbSubSysDetail where SID=%d and Type=%d and Fld=0 order by "
                 "ID limit 1",
                 rig.item.nSID, rig.item.nType);
        rig.dbs.live.QueryInt(sql);
        snprintf(sql, sizeof sql, "select Brief from tbSMBrief where SID=%d", rig.item.nSID);
        rig.dbs.live.QueryText(sql);
        total += NowUs() - t0;
    }
    // The counters are locals that go out of scope before `rig` does. Without this, a database
    // call made while the rig is torn down would write through a dangling pointer.
    dbsTo(nullptr);
    PlainWaits();
    if (total > 0) {
        // Example: of 100 ms in total 60 were spent in library calls, 40 of them in SQLite, and 20
        // more in the host's own queries. That gives the library 20 %, SQLite 60 % and the host
        // the remaining 20 %.
        res.libShare = (lib - sqlInLib) / total;
        res.sqlShare = (sqlInLib + sqlOther) / total;
        res.hostShare = 1.0 - res.libShare - res.sqlShare;
    }
    return res;
}

std::string Pct(double share) {
    return Num(share * 100.0, 2) + " %";
}

void SectionCpu(const Options& o) {
    Say("## CPU per poll\n\n"
        "User + system time of the polling thread per 1,000 polls of each module as a host "
        "makes them: a scripted channel (the module's transcript answers, one value changed "
        "every poll), waits through the seam (not slept), SQLite on temporary files opened as "
        "the reference host opens them (WAL, synchronous=NORMAL, its indexes), the limit check "
        "on the definitions, one transaction per database around DataUpd, the state and brief "
        "read back.  Median of 5 runs.  The split times the calls of one more run: the "
        "library's own code (DataGet, DataVal, DataUpd without their database calls), SQLite "
        "(every database call) and the host's own work.\n\n");
    Table t(
        {"module", "CPU per 1,000 polls (ms)", "CPU per poll (us)", "library", "SQLite", "host"});
    for (const Case& c : LandedModules()) {
        if (!o.WantsModule(c.name)) continue;
        Progress("cpu " + c.name);
        const CpuResult r = MeasureCpu(o, c);
        if (!r.err.empty()) {
            t.Row({c.name, "not measured: " + r.err, "", "", "", ""});
            continue;
        }
        // The same figure fills two columns on purpose: milliseconds per 1,000 polls equal
        // microseconds per poll.
        t.Row({c.name, Num(r.per1000Ms), Num(r.per1000Ms), Pct(r.libShare), Pct(r.sqlShare),
               Pct(r.hostShare)});
    }
    Say(t.Text() + "\n");
}

// ---------------------------------------------------------------- instructions per poll

bool HaveProgram(const std::string& name) {
    // The shell's `command -v` prints a path only when the program is found, so empty output means
    // it is missing. The name goes into the command line unquoted; it has to be a plain word.
    return !CommandLine("command -v " + name + " 2>/dev/null").empty();
}

// Starts qxsm-sim on `config` (its output to `said`) and waits until it is
// ready; where each bus is: "PATH" or "tcp ADDRESS".  Its pid, or -1 with
// *err.
int StartSim(const Options& o, const std::string& config, const std::string& said,
             std::map<std::string, std::string>* where, std::string* err) {
    // On success the caller owns the process and has to stop it with kill and WaitChild. On
    // failure it has already been stopped and reaped here.
    const int sim = StartChild({o.sim, "--no-stdin", config}, said);
    // Up to 200 looks at 10 ms each, so about two seconds before it gives up.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The whole output is read again on every look and `where` is built afresh, so a line that
        // was only half written the last time does no harm.
        std::istringstream lines(bench::ReadFile(said));
        std::string l;
        bool ready = false;
        where->clear();
        while (std::getline(lines, l)) {
            // "bus b PATH" gives where["b"] = "PATH"; "bus c tcp ADDRESS" gives where["c"] = "tcp
            // ADDRESS". AloneUnit later tells the two kinds apart by the "tcp " in front.
            const std::vector<std::string> w = qxtext::Words(l);
            if (w.size() >= 3 && w[0] == "bus")
                (*where)[w[1]] = w[2] == "tcp" && w.size() >= 4 ? "tcp " + w[3] : w[2];
            ready = ready || l == "ready";
        }
        if (ready) return sim;
    }
    *err = "qxsm-sim did not get ready: " + bench::ReadFile(said);
    kill(sim, SIGTERM);
    WaitChild(sim, NowUs());
    return -1;
}

// Instructions a run counted by callgrind in the calls of `fn` (a pattern
// of callgrind's --toggle-collect); -1 with *err.
long long Instructions(const std::vector<std::string>& argv, const std::string& fn,
                       const std::string& out, std::string* err) {
    // Collection is off at the start and toggled on entering and leaving `fn`, so start-up, set-up
    // and shutdown of the program are not counted at all.
    std::vector<std::string> cmd = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                                    "--collect-atstart=no", "--toggle-collect=" + fn};
    cmd.insert(cmd.end(), argv.begin(), argv.end());
    // The program's own output goes to a log beside the profile, where the error text below takes
    // its first 200 characters from.
    const ChildUse u = RunChild(cmd, out + ".log");
    if (u.status != 0) {
        *err = argv[0] + " under callgrind exited with " + std::to_string(u.status) + ": " +
               qxtext::Trim(bench::ReadFile(out + ".log")).substr(0, 200);
        return -1;
    }
    std::istringstream in(bench::ReadFile(out));
    // The profile carries its total on a line that starts with "summary:"; atoll skips the blank
    // after the colon and stops at the end of the number.
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, 8, "summary:") == 0) return atoll(l.c_str() + 8);
    *err = "no summary in " + out;
    return -1;
}

// The functions that took most of a callgrind run (callgrind_annotate).
std::vector<std::pair<std::string, std::string>> TopFunctions(const std::string& out, int n) {
    // Reads the text that callgrind_annotate prints, most expensive function first, and stops
    // after `n` rows. An empty list means that the tool could not be run or printed no rows.
    std::vector<std::pair<std::string, std::string>> top;
    FILE* p = popen(("callgrind_annotate '" + out + "' 2>/dev/null").c_str(), "r");
    if (!p) return top;
    char buf[4096];
    bool body = false;
    while (fgets(buf, sizeof buf, p) && static_cast<int>(top.size()) < n) {
        std::string l = buf;
        // What comes before this heading describes the run and its totals, so rows are taken only
        // after it.
        if (l.find("file:function") != std::string::npos) {
            body = true;
            continue;
        }
        if (!body || l.find('(') == std::string::npos || l.find("%)") == std::string::npos)
            continue;
        // A row such as "1,234 (12.34%)  a.cpp:f(int) [/usr/lib/libx.so]" is cut at the first "("
        // and at "%)": the share is "12.34" and the rest starts at the file name.
        const size_t open = l.find('('), close = l.find("%)");
        const std::string share = qxtext::Trim(l.substr(open + 1, close - open - 1));
        std::string fn = qxtext::Trim(l.substr(close + 2));
        // The file name in front of the function is dropped at the first colon; the later colons
        // belong to C++ scopes and stay.
        const size_t colon = fn.find(':');
        if (colon != std::string::npos && fn.compare(0, 3, "???") != 0)
            fn = fn.substr(colon + 1);
        else if (colon != std::string::npos)
            fn = fn.substr(colon + 1);
        // The object in brackets becomes a short suffix: " [/usr/lib/libx.so]" loses its closing
        // bracket and its directory and is shown as "(libx.so)". Rows without an object get no
        // suffix.
        const size_t lib = fn.rfind(" [");
        std::string where = lib == std::string::npos ? "" : fn.substr(lib + 2);
        if (!where.empty()) where.pop_back();
        where = where.substr(where.find_last_of('/') + 1);
        fn = fn.substr(0, lib);
        // A long signature is cut at its parameter list, which keeps the whole name; only a name
        // without parentheses is cut at 70 characters.
        if (fn.size() > 70)
            fn = fn.substr(0, fn.find('(') == std::string::npos ? 70 : fn.find('('));
        top.push_back({fn + (where.empty() ? "" : " (" + where + ")"), share});
    }
    pclose(p);
    return top;
}

// The inclusive instructions of every function of a callgrind run
// (callgrind_annotate --inclusive=yes), by the name callgrind_annotate
// gives it ("file:function [object]").
std::map<std::string, long long> InclusiveOf(const std::string& out) {
    // The threshold of 100 in the command makes the tool list every function rather than only the
    // expensive ones, so that PerPollIn also finds the small parts.
    std::map<std::string, long long> fns;
    FILE* p = popen(
        ("callgrind_annotate --inclusive=yes --auto=no --threshold=100 '" + out + "' 2>/dev/null")
            .c_str(),
        "r");
    if (!p) return fns;
    char buf[8192];
    while (fgets(buf, sizeof buf, p)) {
        std::string l = buf;
        const size_t close = l.find("%)");
        if (close == std::string::npos) continue;
        // The count is written with thousands separators: "1,234,567 (5.00%)" gives 1234567. Any
        // character other than digits, commas and blanks before the parenthesis marks a line that
        // is no row, and it is skipped.
        long long n = 0;
        bool digits = false;
        for (char c : l.substr(0, l.find('('))) {
            if (c >= '0' && c <= '9') {
                n = n * 10 + (c - '0');
                digits = true;
            } else if (c != ',' && c != ' ') {
                digits = false;
                break;
            }
        }
        // Added rather than assigned, so rows that carry the same name are summed up instead of
        // the last one winning.
        if (digits) fns[qxtext::Trim(l.substr(close + 2))] += n;
    }
    pclose(p);
    return fns;
}

// The instructions per poll of the function whose name contains `name`:
// its inclusive count, the longer run's less the shorter's, over `polls`.
// callgrind_annotate lists a function once for each file its code comes
// from (what was inlined from a header apart): its own file's entry, the
// largest, is taken.
double PerPollIn(const std::map<std::string, long long>& longer,
                 const std::map<std::string, long long>& shorter, const std::string& name,
                 double polls) {
    // The largest match is picked in each run separately. A name that occurs in neither run gives
    // 0, which the table shows as a part that costs nothing, so the names in `parts` have to
    // follow any renaming of the functions.
    auto most = [&](const std::map<std::string, long long>& fns) {
        long long n = 0;
        for (const auto& f : fns)
            if (f.first.find(name) != std::string::npos) n = std::max(n, f.second);
        return n;
    };
    return static_cast<double>(most(longer) - most(shorter)) / polls;
}

constexpr int kBusDevices = 50;  // the full bus of the instructions and the host's cycle

// Compares the host with a minimal program by counted instructions. Everything is measured as the
// difference between a long and a short run, which cancels set-up and first cycles. One simulator
// process serves all runs and is stopped after the last of them; the tables are put together
// afterwards from the profiles left in the scratch directory.
void SectionInstructions(const Options& o) {
    Say("## CPU per poll, counted in instructions\n\n"
        "valgrind's callgrind counts the instructions a program runs, the same in every run "
        "whatever else the machine does.  `qxsm-host poll` of one temperature/humidity sensor "
        "(a `qxsm-sim` device in another process, unpaced, through a pseudo-terminal at 115200 "
        "baud) runs 120 and 20 cycles, counted inside its cycles (CHostUnit::PollCycle); the "
        "difference over 100 is a poll with what the host does around it (the limit check, "
        "the store in its transactions, the state and brief read back), without the set-up "
        "and the first cycles.  The floor (`bench/perf_floor.cpp`, the same way, counted "
        "inside FloorPoll): libmodbus reads the same two registers and three prepared "
        "statements store the current row, the brief and a history row (WAL, "
        "synchronous=NORMAL, one transaction per database).  Beside them the clock: the "
        "user + system time of each program over 1,000 polls less 20 (median of 3).\n\n");
    if (!HaveProgram("valgrind")) {
        Say("Not measured: valgrind is not installed (scripts/setup.sh bench installs it).\n\n");
        return;
    }
    Scratch dir;
    const std::string simIni = dir.path() + "/sim.ini";
    // Bus b: the lone sensor; bus c: a full bus of 50.
    std::string simText =
        "[sim]\ndrift = on\n[bus:b]\npace = off\n[dev:th]\nbus = b\nkind = modbus\nunit = "
        "1\nhr:0 = 540~20\nhr:1 = 253~10\n[bus:c]\npace = off\n";
    // Units 1 to 50 on bus c match the addresses unitText gives to the host's devices. A unit
    // missing here would make the host wait for its time-out in every cycle.
    for (int i = 1; i <= kBusDevices; ++i)
        simText += "[dev:c" + std::to_string(i) +
                   "]\nbus = c\nkind = modbus\nunit = " + std::to_string(i) +
                   "\nhr:0 = 540~20\nhr:1 = 253~10\n";
    WriteText(simIni, simText);
    std::map<std::string, std::string> where;
    std::string err;
    const int sim = StartSim(o, simIni, dir.path() + "/sim.out", &where, &err);
    if (sim < 0) {
        Say("Not measured: " + err + "\n\n");
        return;
    }
    // Both programs open the same terminal of bus b, one after the other, never at once.
    const std::string pty = where["b"];
    mkdir((dir.path() + "/flash").c_str(), 0755);
    // A unit on one line: `devices` sensors, the history committed by the
    // default period or, with `commit`, as given.
    auto unitText = [&](const std::string& line, int devices, const char* commit) {
        std::string u = "[unit]\nlive = live.db\nsecond = second.db\nflash = flash\n";
        // With a null `commit` the line is left out altogether, so the host's own default applies.
        if (commit) u += std::string("commit = ") + commit + "\n";
        u += "[channel:b]\ntype = serial\ndevice = " + line + "\nbaud = 115200\ntimeout = 300\n";
        for (int i = 1; i <= devices; ++i)
            u += "[device:th" + std::to_string(i) + "]\nsid = " + std::to_string(i) +
                 "\ntype = 0x0500\naddr = " + std::to_string(i) + "\nchannel = b\n";
        return u;
    };
    // The three units share one directory and the same database names, which is why hostOn removes
    // the databases before each run.
    WriteText(dir.path() + "/unit.ini", unitText(pty, 1, nullptr));
    WriteText(dir.path() + "/alone0.ini", unitText(pty, 1, "0"));
    WriteText(dir.path() + "/bus0.ini", unitText(where["c"], kBusDevices, "0"));
    // Returns a function that builds the command line for a number of cycles. The unit's name is
    // captured by value, because the returned function outlives the parameter; `o` and `dir` are
    // captured by reference and outlive both.
    auto hostOn = [&](const std::string& unit) {
        return [&o, &dir, unit](int cycles) {
            // Building the arguments has a side effect: the databases of the last run are deleted,
            // so that each run starts from empty ones. The function therefore has to be called
            // right before its program starts and never while another is still running.
            for (const char* f : {"/live.db", "/live.db-wal", "/second.db", "/second.db-wal"})
                unlink((dir.path() + f).c_str());
            return std::vector<std::string>{o.host,
                                            "--lib",
                                            o.lib,
                                            "poll",
                                            dir.path() + "/" + unit,
                                            "--cycles",
                                            std::to_string(cycles),
                                            "--interval",
                                            "0",
                                            "--quiet"};
        };
    };
    const auto host = hostOn("unit.ini");
    auto floor = [&](int cycles) {
        for (const char* f :
             {"/floor-live.db", "/floor-live.db-wal", "/floor-hist.db", "/floor-hist.db-wal"})
            unlink((dir.path() + f).c_str());
        return std::vector<std::string>{o.floor, "poll", pty, dir.path(), std::to_string(cycles)};
    };
    // One program to be measured: how to start it, which function callgrind counts in, and the
    // results. A non-empty `why` stands for a failure and makes all later steps for this program
    // fall away.
    struct Prog {
        const char* what;
        std::function<std::vector<std::string>(int)> argv;
        const char* fn;
        long long per = -1;
        double cpuUs = -1;
        std::string why;
    };
    Prog progs[2] = {
        {"qxsm-host, one sensor", host, "qxhost::CHostUnit::PollCycle*", -1, -1, ""},
        {"floor: libmodbus and three prepared statements", floor, "*FloorPoll*", -1, -1, ""}};
    // These names have to agree with the ones the loop below makes from `base` and ".120.cg"; the
    // breakdown reads the same files again.
    const std::string hostOut = dir.path() + "/host.120.cg";
    const std::string floorOut = dir.path() + "/floor.120.cg";
    for (Prog& p : progs) {
        Progress(std::string("instructions: ") + p.what);
        const std::string base = dir.path() + "/" + (&p == &progs[0] ? "host" : "floor");
        const long long i20 = Instructions(p.argv(20), p.fn, base + ".20.cg", &p.why);
        const long long i120 =
            p.why.empty() ? Instructions(p.argv(120), p.fn, base + ".120.cg", &p.why) : -1;
        // With 3,000,000 instructions for 20 cycles and 13,000,000 for 120, a poll costs 100,000.
        // What happens once per run is in both numbers and drops out.
        if (p.why.empty()) p.per = (i120 - i20) / 100;
        std::vector<double> cpu;
        for (int r = 0; r < 3 && p.why.empty(); ++r) {
            // The two runs follow each other, since the first declarator is complete before the
            // second begins; the second call of argv deletes the databases only after the first
            // program has ended.
            const ChildUse a = RunChild(p.argv(20)), b = RunChild(p.argv(1020));
            if (a.status != 0 || b.status != 0) p.why = std::string(p.what) + " failed";
            // 1,020 polls less 20 leave 1,000, so dividing by 1000 gives microseconds per poll.
            cpu.push_back((b.cpuUs - a.cpuUs) / 1000.0);
        }
        if (p.why.empty()) p.cpuUs = Median(cpu);
    }
    // A full bus against a lone sensor, each store committed (commit = 0)
    // in both: no commit falls by the clock into one run and not the other.
    // Per device poll: 12 cycles less 2 of the bus, 120 less 20 alone.
    Progress("instructions: a full bus and a sensor alone");
    std::string busWhy;
    const auto bus = hostOn("bus0.ini"), alone = hostOn("alone0.ini");
    const std::string cg = dir.path() + "/";
    // Each run is made only if the ones before it succeeded. The first failure leaves its reason
    // in busWhy and -1 in the remaining counts, which are then not used.
    long long b2 = Instructions(bus(2), "qxhost::CHostUnit::PollCycle*", cg + "bus.2.cg", &busWhy);
    long long b12 = busWhy.empty() ? Instructions(bus(12), "qxhost::CHostUnit::PollCycle*",
                                                  cg + "bus.12.cg", &busWhy)
                                   : -1;
    long long a20 = busWhy.empty() ? Instructions(alone(20), "qxhost::CHostUnit::PollCycle*",
                                                  cg + "alone.20.cg", &busWhy)
                                   : -1;
    long long a120 = busWhy.empty() ? Instructions(alone(120), "qxhost::CHostUnit::PollCycle*",
                                                   cg + "alone.120.cg", &busWhy)
                                    : -1;
    // The last user of the simulator has finished. Everything below only reads files.
    kill(sim, SIGTERM);
    WaitChild(sim, NowUs());
    Table t({"program", "instructions per poll", "/ floor", "CPU per poll, clock (us)",
             "/ floor, clock"});
    for (const Prog& p : progs) {
        if (!p.why.empty()) {
            t.Row({p.what, "not measured: " + p.why, "", "", ""});
            continue;
        }
        // The ratios need the floor as divisor, so they stay empty when the floor failed. The
        // floor's own row shows 1.
        const bool both = progs[1].why.empty();
        t.Row({p.what, std::to_string(p.per),
               both ? Num(static_cast<double>(p.per) / static_cast<double>(progs[1].per)) : "",
               Num(p.cpuUs), both ? Num(p.cpuUs / progs[1].cpuUs) : ""});
    }
    Say(t.Text() + "\n");
    // Without both figures there is no ratio, and then the target does not appear in the final
    // table at all.
    if (progs[0].why.empty() && progs[1].why.empty()) {
        const double ratio = static_cast<double>(progs[0].per) / static_cast<double>(progs[1].per);
        Goal("CPU per poll in instructions / the floor's (callgrind)", "<= 1.5",
             Num(ratio) + " (" + std::to_string(progs[0].per) + " / " +
                 std::to_string(progs[1].per) + ")",
             ratio <= 1.5);
        Say("Where the instructions of a poll go, part by part (callgrind_annotate's inclusive "
            "counts, the 120 cycles' less the 20's, over 100; a part holds what it calls, so "
            "that the parts overlap: the statements' texts are formatted by the library and "
            "shaped back into parameters by the host's statement cache, SQLite runs them):\n\n");
        const auto h120 = InclusiveOf(hostOut), h20 = InclusiveOf(dir.path() + "/host.20.cg");
        const auto f120 = InclusiveOf(floorOut), f20 = InclusiveOf(dir.path() + "/floor.20.cg");
        // One line of the breakdown with the function names to look up on either side. The parts
        // contain one another, so the column does not add up to the whole poll.
        struct Part {
            const char* what;
            std::vector<const char*> host, floor;
        };
        // The names are looked up as substrings. The "(" or the blank at the end of a name keeps
        // longer names that merely begin the same way from matching.
        const Part parts[] = {
            {"the whole poll", {"CHostUnit::PollDevice("}, {"FloorPoll("}},
            {"the exchange (DataGet; libmodbus)", {"::DataGet("}, {"modbus_read_registers"}},
            {"the module's store (DataUpd)", {"::DataUpd("}, {}},
            {"formatting texts (vsnprintf: the statements' values, the brief)",
             {"__vsnprintf_internal"},
             {"__vsnprintf_internal"}},
            {"the statement cache: shaping a text, binding its values",
             {"StatementCache::Take("},
             {}},
            {"of which the shaper", {"ShapeOf("}, {}},
            {"SQLite running the statements (step, reset)",
             {"sqlite3_step ", "sqlite3_reset "},
             {"sqlite3_step ", "sqlite3_reset "}},
            {"SQLite parsing statements (begin and commit, the floor's)",
             {"sqlite3_prepare"},
             {"sqlite3_prepare"}},
            {"the store's transactions (UnitStore::Begin, Finish)",
             {"UnitStore::Begin(", "UnitStore::Finish("},
             {}},
            {"the state and brief read back (one query), the brief made UTF-8",
             {"CSqliteDb::OpenQuery(", "GbkToUtf8("},
             {}},
            {"the definitions (their data version)", {"CHostUnit::Definitions("}, {}},
        };
        Table pt({"part", "qxsm-host", "floor"});
        auto sum = [](const std::map<std::string, long long>& a,
                      const std::map<std::string, long long>& b,
                      const std::vector<const char*>& names) {
            // An empty list means that the program has no such part and prints "-", as distinct
            // from a part that was looked up and came to 0.
            if (names.empty()) return std::string("-");
            double n = 0;
            // Several names in one part are separate functions, such as Begin and Finish, and
            // their costs are added.
            for (const char* name : names) n += PerPollIn(a, b, name, 100);
            return Num(n);
        };
        for (const Part& p : parts)
            pt.Row({p.what, sum(h120, h20, p.host), sum(f120, f20, p.floor)});
        Say(pt.Text() + "\n");
        Say("Where qxsm-host's instructions go (callgrind_annotate of the 120 cycles, the "
            "functions' own instructions):\n\n");
        Table top({"function", "share"});
        for (const auto& f : TopFunctions(hostOut, 12)) top.Row({f.first, f.second + " %"});
        Say(top.Text() + "\n");
    }
    Say("A full bus: instructions per device poll of qxsm-host polling " +
        std::to_string(kBusDevices) +
        " sensors on one line (a qxsm-sim bus in another process, unpaced, 115200 baud; 12 "
        "cycles less 2) against one sensor alone (120 cycles less 20), both with `commit = 0` "
        "(each store committed: no commit falls by the clock into one run and not the "
        "other).  The clock's figures are in the host's table below.\n\n");
    Table bt({"unit", "device polls counted", "instructions per device poll", "/ alone"});
    if (!busWhy.empty()) {
        bt.Row({"not measured: " + busWhy, "", "", ""});
    } else {
        // Twelve cycles less two are ten, each polling 50 devices: the difference is divided by
        // 500 device polls. The lone sensor has 120 less 20, thus 100 polls.
        const double perBus = static_cast<double>(b12 - b2) / (10.0 * kBusDevices);
        const double perAlone = static_cast<double>(a120 - a20) / 100.0;
        bt.Row({std::to_string(kBusDevices) + " sensors on one bus",
                std::to_string(10 * kBusDevices), Num(perBus), Num(perBus / perAlone)});
        bt.Row({"one sensor alone", "100", Num(perAlone), "1.00"});
        Goal("instructions per device of " + std::to_string(kBusDevices) +
                 " on a bus / one sensor's poll alone (callgrind)",
             "<= 1", Num(perBus / perAlone) + " (" + Num(perBus) + " / " + Num(perAlone) + ")",
             perBus <= perAlone);
    }
    Say(bt.Text() + "\n");
}

// ---------------------------------------------------------------- the peer: mbpoll

constexpr int kPeerRounds = 3;

// Sets the library against another Modbus master on one simulated line. The options are not used,
// so --module has no effect here. The library's port is closed whenever mbpoll runs, because two
// readers on one terminal would take bytes from each other.
void SectionPeer(const Options&) {
    Say("## A peer on the same work: mbpoll\n\n"
        "Debian's `mbpoll` reads the same two holding registers (function 3, registers 0-1) "
        "from the same simulated temperature sensor through the same pseudo-terminal as the "
        "library's CSMEnvir poll.  The library: one DataGet + DataUpd (in the host's "
        "transactions), CPU of the polling thread (user + system) averaged over 40 polls, "
        "wall time the median poll.  "
        "mbpoll: CPU per request of a long run (polling every 11 ms for 2 s; its user + "
        "system time over the requests the device saw).  The two take turns on the line, "
        "3 rounds; the CPU figures and their ratio are the medians of the rounds.  Wall time "
        "per run of `mbpoll -1` (one request; its process start and port set-up included), "
        "median of 7 runs.\n\n");
    if (!HaveProgram("mbpoll")) {
        Say("Not measured: mbpoll is not installed (scripts/setup.sh installs it).\n\n");
        return;
    }
    Table t({"baud", "library CPU per poll (us)", "mbpoll CPU per request (us)",
             "library / mbpoll CPU", "library poll (ms)", "mbpoll -1 run (ms)",
             "library / mbpoll wall"});
    for (long baud : {9600L, 115200L}) {
        Progress("peer at " + std::to_string(baud));
        Scratch dir;
        qxsim::Simulator sim;
        std::string e;
        // A path of our own choosing for the bus's terminal. The library's port and mbpoll's
        // command line both use it.
        const std::string link = dir.path() + "/th.tty";
        if (!sim.LoadText("[sim]\ndrift = on\n[bus:b]\n[dev:th]\nbus = b\nkind = modbus\nunit = "
                          "1\nhr:0 = 540~20\nhr:1 = 253~10\n",
                          &e) ||
            !sim.SetLink("b", link, &e) || !sim.StartAll(&e)) {
            t.Row({std::to_string(baud), "not measured: simulator: " + e, "", "", "", "", ""});
            continue;
        }
        // Filled in by hand rather than loaded from a transcript, because the device here is a
        // live simulated sensor. The address has to equal the `unit` of the simulator text above.
        CaseData d;
        d.type = 0x0500;
        d.addr = 1;
        d.sid = 1;
        CSerPort port;
        port.Configure(link.c_str(), static_cast<int>(baud), 8, 'N', 1);
        if (!port.Open(0)) {
            t.Row({std::to_string(baud), std::string("not measured: ") + port.LastError(), "", "",
                   "", "", ""});
            continue;
        }
        Rig rig;
        rig.data = d;
        std::string err;
        if (!rig.Setup(dir.path(), &port, &err)) {
            t.Row({std::to_string(baud), "not measured: " + err, "", "", "", "", ""});
            continue;
        }
        for (int i = 0; i < 3; ++i) rig.Store(rig.Get(&port));
        const std::string b = std::to_string(baud);
        // mbpoll numbers registers from 1, so "-r 1 -c 2" asks for the registers the simulator
        // calls hr:0 and hr:1. "-t 4" selects holding registers.
        std::vector<std::string> mb = {"mbpoll", "-m", "rtu", "-a", "1",    "-r", "1",
                                       "-c",     "2",  "-t",  "4",  "-b",   b,    "-d",
                                       "8",      "-s", "1",   "-P", "none", "-o", "1"};
        std::vector<std::string> longRun = mb;
        for (const char* a : {"-l", "11"}) longRun.push_back(a);
        longRun.push_back(link);
        // Owned by the simulator. It is used only for its request counter.
        qxsim::SimBus* bus = sim.Bus("b");
        // Rounds of the two side by side (the library's polls, then mbpoll's
        // long run on the same line), so that a machine whose speed wanders
        // weighs on both alike; the medians of the rounds.
        std::vector<double> wall, libCpus, mbCpus, ratios;
        std::string why;
        for (int round = 0; round < kPeerRounds && why.empty(); ++round) {
            // The first round uses the port opened for Setup; the later ones open it again,
            // because each round closes it before mbpoll takes the line.
            if (round > 0 && !port.Open(0)) {
                why = port.LastError();
                break;
            }
            double cpu = 0;
            int ok = 0;
            for (int i = 0; i < 40; ++i) {
                // DataGet and DataUpd in the host's transactions; the host's
                // limit check between them is not the library's.
                const double t0 = NowUs(), c0 = ThreadCpuUs();
                const bool got = rig.Get(&port);
                const double tg = NowUs(), cg = ThreadCpuUs();
                ok += got ? 1 : 0;
                // The result is needed by Save, but the check itself is kept out of both clocks:
                // wall and CPU time are each summed from the part before it and the part after it.
                std::vector<int> words = rig.Check(got);
                const double ts = NowUs(), cs = ThreadCpuUs();
                rig.Save(got, words);
                wall.push_back((tg - t0) + (NowUs() - ts));
                cpu += (cg - c0) + (ThreadCpuUs() - cs);
            }
            port.Close();
            // All 40 have to succeed. The sum is divided by 40 afterwards, and polls that ended in
            // a time-out would make that average meaningless.
            if (ok != 40) {
                why = "the library's polls failed";
                break;
            }
            // The counter has been running since the simulator started, so only its increase
            // during mbpoll's run says how many requests mbpoll sent.
            const uint64_t before = bus->requests();
            const double t0 = NowUs();
            const int pid = StartChild(longRun, "");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            // SIGINT ends the endless polling of mbpoll the way Ctrl-C does. WaitChild then
            // supplies the CPU time of the whole process, start-up included, spread over some
            // hundred requests.
            kill(pid, SIGINT);
            const ChildUse use = WaitChild(pid, t0);
            const uint64_t requests = bus->requests() - before;
            // Also keeps the division below from dividing by zero.
            if (requests == 0) {
                why = "mbpoll sent no request";
                break;
            }
            libCpus.push_back(cpu / 40.0);
            mbCpus.push_back(use.cpuUs / static_cast<double>(requests));
            // The ratio is formed within a round, between two measurements made close together,
            // and the median is taken over the ratios.
            ratios.push_back(libCpus.back() / mbCpus.back());
        }
        // Runs of one request.
        std::vector<std::string> once = mb;
        once.push_back("-1");
        once.push_back(link);
        std::vector<double> runs;
        for (int i = 0; i < 7 && why.empty(); ++i) {
            const ChildUse u = RunChild(once);
            // After a failure the loop stops and `why` replaces the whole row, so the time still
            // pushed here is never shown.
            if (u.status != 0) why = "mbpoll -1 did not succeed";
            runs.push_back(u.wallUs);
        }
        sim.StopAll();
        if (!why.empty()) {
            t.Row({b, "not measured: " + why, "", "", "", "", ""});
            continue;
        }
        const double libCpu = Median(libCpus), mbCpu = Median(mbCpus), ratio = Median(ratios);
        t.Row({b, Num(libCpu), Num(mbCpu), Num(ratio), Ms(Median(wall)), Ms(Median(runs)),
               Num(Median(wall) / Median(runs))});
    }
    Say(t.Text() + "\n");
}

// ---------------------------------------------------------------- storage as history grows

// Adds rows [from, to) to `table` of `db`: devices 1..16 taking turns, one
// row every 4 s (the newest 4 s ago), values that differ from row to row,
// normal state.
bool GrowHistory(CSqliteDb* db, const std::string& table, long from, long to, long total,
                 std::string* err) {
    // The columns are asked from the table itself, so one function can fill the history table of
    // any module without knowing its layout.
    const std::string info = "pragma table_info(" + table + ")";
    int h = db->OpenQuery(info.c_str(), 0);
    if (h < 0) {
        *err = db->GetLastError();
        return false;
    }
    std::string cols, vals;
    int k = 0;
    for (; db->IsEof(h) != 1; db->MoveNext(h)) {
        const std::string name = db->GetTextAt(h, 1), type = db->GetTextAt(h, 2);
        // Left out of the column list, so the database assigns it.
        if (name == "DID") continue;
        std::string v;
        // The branches go by column name first and by declared type after that. Row i belongs to
        // device 1 + i % 16, thus 1 to 16 in turn, and a State of 0 is the normal state the
        // comment above promises.
        if (name == "SID")
            v = "1+i%16";
        else if (name == "Type" || name == "Port" || name == "SnapID" || name == "State")
            v = "0";
        else if (name == "Addr")
            v = "1+i%16";
        else if (type == "DATETIME" || name == "DateUpd")
            v = "datetime('now','localtime','-'||((" + std::to_string(total) +
                "-i)*4)||' seconds')";
        else if (type == "TEXT")
            v = "'bench'";
        else
            v = "(i*" + std::to_string(k + 3) + ")%1000";
        // `k` counts the columns taken and gives each number column its own multiplier, so that
        // neighbouring columns and neighbouring rows hold different values below 1000.
        cols += (cols.empty() ? "" : ",") + name;
        vals += (vals.empty() ? "" : ",") + v;
        ++k;
    }
    db->CloseQuery(h);
    // The recursion yields `from` up to `to` - 1: 1000 and 100000 add 99,000 rows. The first row
    // is produced before any test, so `from` has to be less than `to`.
    const std::string sql = "with recursive n(i) as (select " + std::to_string(from) +
                            " union all select i+1 from n where i<" + std::to_string(to - 1) +
                            ") insert into " + table + "(" + cols + ") select " + vals + " from n";
    if (db->Exec(sql.c_str()) != 0) {
        *err = db->GetLastError();
        return false;
    }
    // Moves the new rows out of the WAL into the database file and empties the WAL. Otherwise the
    // first stores timed afterwards would carry the cost of writing the bulk back.
    db->Exec("pragma wal_checkpoint(truncate)");
    return true;
}

// For each module with a history table, the table is grown in three steps and the store is timed
// at each size. Reading from the scripted channel is kept out of the time, so the figure is that
// of Rig::Store alone.
void SectionStorage(const Options& o) {
    Say("## Storage cost as history grows\n\n"
        "The time of one store (DataUpd in the host's transactions) of a device whose history "
        "table already holds 1,000, 100,000 and 1,000,000 rows (16 devices taking turns, one "
        "row every 4 s; committed before the stores, as years of commits leave it), with the "
        "indexes the reference host creates, values that change from poll to poll and time "
        "stamps that move.  Median of 5 runs of 200 stores.  The card controller's log keeps "
        "its newest 1,000 rows once past 1,500: the first store at each size trims it (once, "
        "left out by the median), the others store beside what is left.\n\n");
    Table t({"module", "history table", "store at 1,000 rows (us)", "at 100,000 (us)",
             "at 1,000,000 (us)", "1,000,000 / 1,000"});
    // Has to rise, since each step only adds the rows between the last size and the next. The last
    // entry is also handed to GrowHistory as the total.
    const long sizes[] = {1000, 100000, 1000000};
    for (const Case& c : LandedModules()) {
        if (!o.WantsModule(c.name)) continue;
        // Modules without a history table have nothing that could grow.
        if (!c.history) continue;
        Progress("storage " + c.name);
        CaseData d;
        std::string err;
        if (!LoadModuleCase(o, c, &d, &err)) {
            t.Row({c.name, c.history, "not measured: " + err, "", "", ""});
            continue;
        }
        Scratch dir;
        AnswerSer ser(d);
        Rig rig;
        rig.data = d;
        if (!rig.Setup(dir.path(), &ser, &err)) {
            t.Row({c.name, c.history, "not measured: " + err, "", "", ""});
            continue;
        }
        NoWaits();
        std::vector<std::string> cells = {c.name, rig.table};
        std::vector<double> figures;
        // The rows added by GrowHistory only. The 1,000 timed stores at each size add their own,
        // which this does not count.
        long have = 0;
        int n = 0;
        for (long size : sizes) {
            // The history grows outside the stores' transaction (which
            // gathers a commit period), checkpointed, as years of commits leave it.
            if (!rig.store->Flush(&err)) break;
            if (!GrowHistory(&rig.dbs.second, rig.table, have, size, sizes[2], &err)) break;
            have = size;
            std::vector<double> runs;
            for (int r = 0; r < 5; ++r) {
                std::vector<double> one;
                for (int i = 0; i < 200; ++i) {
                    ser.poll = n++;
                    const bool got = rig.Get(&ser);
                    // The clock starts after the poll, so the scripted answer and its decoding are
                    // not in the figure.
                    const double t0 = NowUs();
                    rig.Store(got);
                    one.push_back(NowUs() - t0);
                }
                // A median of 200 stores, of which five are then reduced to one again. A single
                // expensive store, such as one that trims a log or triggers a checkpoint, moves
                // neither.
                runs.push_back(Median(one));
            }
            figures.push_back(Median(runs));
        }
        PlainWaits();
        // Either break above leaves fewer than three figures, and `err` then says why. A ratio is
        // never formed from an incomplete row.
        if (figures.size() != 3) {
            t.Row({c.name, rig.table, "not measured: " + err, "", "", ""});
            continue;
        }
        for (double f : figures) cells.push_back(Num(f));
        cells.push_back(Num(figures[2] / figures[0]));
        t.Row(cells);
        Goal("store at 1,000,000 history rows / at 1,000, " + c.name, "<= 1.5",
             Num(figures[2] / figures[0]), figures[2] / figures[0] <= 1.5);
    }
    Say(t.Text() + "\n");
}

// ---------------------------------------------------------------- the host: syncs, 50 devices

// The unit file with `commit = SECONDS` in its [unit] section.
std::string WithCommit(std::string ini, const std::string& seconds) {
    // The line goes directly after the section's heading, 7 being the length of "[unit]" and its
    // newline. A text without that heading comes back unchanged.
    const size_t at = ini.find("[unit]\n");
    if (at != std::string::npos) ini.insert(at + 7, "commit = " + seconds + "\n");
    return ini;
}

// The [device:NAME] sections of a unit file.
int DeviceSections(const std::string& ini) {
    int n = 0;
    // The newline is part of the pattern, so a heading counts only at the start of a line and one
    // commented out does not.
    for (size_t at = ini.find("\n[device:"); at != std::string::npos;
         at = ini.find("\n[device:", at + 1))
        ++n;
    return n;
}

// The host's options for a unit polled in this process: the library under
// test, nothing printed (to `sink`).
qxhost::RunOptions QuietRun(const Options& o, FILE* sink) {
    // The options keep the stream pointer but do not own it: the caller closes `sink`, and only
    // after the host using these options is gone.
    qxhost::RunOptions opt;
    opt.lib = o.lib;
    opt.quiet = true;
    opt.table = false;
    opt.out = sink;
    opt.err = sink;
    return opt;
}

// Cycles of `devices` temperature/humidity sensors on one simulated bus
// polled by CHostUnit in this process: the cycles' wall and CPU time and the
// syncs of each database.
struct BusRun {
    // `wall` and `cpu` hold one entry per measured cycle in microseconds. The two maxima are per
    // cycle, while `all` is the sum over every cycle and both databases.
    std::string err;
    std::vector<double> wall, cpu;
    int mostLive = 0, mostSecond = 0, all = 0;
};

// The simulator and the host's unit are both written from the same loop, so that device n has
// address n on either side. Unlike in the instruction runs the bus keeps its pace here, because
// the result is compared with the time the bytes need on the line.
BusRun RunBus(const Options& o, long baud, int devices, int cycles) {
    BusRun r;
    Scratch dir;
    std::string sim = "[sim]\ndrift = on\n[bus:b]\n";
    std::string unit =
        "[unit]\nname = bench\nlive = live.db\nsecond = second.db\nflash = "
        "flash\ncycles = 0\ninterval = 0\n[channel:b]\ntype = sim\nconfig = "
        "sim.ini\nbus = b\nbaud = " +
        std::to_string(baud) + "\ntimeout = 300\n";
    for (int i = 1; i <= devices; ++i) {
        const std::string n = std::to_string(i);
        sim += "[dev:th" + n + "]\nbus = b\nkind = modbus\nunit = " + n +
               "\nhr:0 = 540~20\nhr:1 = 253~10\n";
        unit +=
            "[device:th" + n + "]\nsid = " + n + "\ntype = 0x0500\naddr = " + n + "\nchannel = b\n";
    }
    WriteText(dir.path() + "/sim.ini", sim);
    WriteText(dir.path() + "/unit.ini", unit);
    mkdir((dir.path() + "/flash").c_str(), 0755);
    qxhost::HostConfig cfg;
    if (!qxhost::LoadConfigFile(dir.path() + "/unit.ini", &cfg, &r.err)) return r;
    FILE* sink = fopen("/dev/null", "w");
    const qxhost::RunOptions opt = QuietRun(o, sink);
    {
        // Declared before the host, so it is there before the databases are opened and still there
        // when they are closed.
        bench::SyncCount syncs;
        qxhost::CHostUnit host(cfg, opt);
        if (host.Open(&r.err) == qxhost::HOST_EXIT_OK) {
            qxhost::CycleSummary s;
            // The first cycle creates rows and reads definitions. It has number 1, which is why
            // the measured cycles start at c + 2.
            host.PollCycle(1, 0, &s, &r.err);  // warm-up
            for (int c = 0; c < cycles; ++c) {
                syncs.Reset();
                const double c0 = ThreadCpuUs(), t0 = NowUs();
                // A cycle in which any device failed ends the run. It would contain a time-out,
                // and its time and CPU would say nothing about a healthy bus.
                if (!host.PollCycle(c + 2, 0, &s, &r.err) || s.ok != devices) {
                    r.err = "a cycle did not poll all " + std::to_string(devices) +
                            " devices: " + r.err;
                    break;
                }
                r.wall.push_back(NowUs() - t0);
                r.cpu.push_back(ThreadCpuUs() - c0);
                r.mostLive = std::max(r.mostLive, syncs.Of("/live.db"));
                r.mostSecond = std::max(r.mostSecond, syncs.Of("/second.db"));
                r.all += syncs.Total();
            }
        }
    }
    fclose(sink);
    // Catches a host that did not open or a loop that stopped early without leaving a reason.
    if (r.err.empty() && static_cast<int>(r.wall.size()) != cycles) r.err = "cycles missing";
    return r;
}

void SectionHost(const Options& o) {
    Say("## The reference host: syncs and a cycle of 50 devices\n\n"
        "qxsm-host's polling (CHostUnit, in this process) over a simulated bus with 50 "
        "temperature/humidity sensors (values drifting), its databases in temporary files.  "
        "Syncs are counted by a layer under SQLite (every xSync of a database's files, its WAL "
        "included) in every cycle.  The cycle's limit: 50 times one sensor's (8 + 9 bytes and "
        "the silence before the reply).  Beside it the same host with one sensor alone on the "
        "bus: its CPU per cycle is one device's poll, against which the full bus's CPU per "
        "device is set.  Median of the cycles.\n\n");
    Table t({"baud", "cycles", "cycle (ms)", "limit (ms)", "cycle / limit", "CPU per cycle (ms)",
             "CPU per device (us)", "one sensor alone (us)", "per device / alone",
             "syncs live.db (most in a cycle)", "syncs second.db (most in a cycle)",
             "syncs per database per cycle"});
    for (long baud : {9600L, 115200L}) {
        Progress("host cycle at " + std::to_string(baud));
        // A full cycle takes over a second at 9600 baud and under a fifth of one at 115200, hence
        // 12 cycles against 40. A single sensor is quick enough for 200 at either rate.
        const int cycles = baud > 19200 ? 40 : 12;
        const BusRun r = RunBus(o, baud, 50, cycles);
        const BusRun one = RunBus(o, baud, 1, 200);
        const std::string b = std::to_string(baud);
        if (!r.err.empty() || !one.err.empty()) {
            t.Row({b, "not measured: " + (r.err.empty() ? one.err : r.err), "", "", "", "", "", "",
                   "", "", "", ""});
            continue;
        }
        // One sensor costs 21354 us at 9600 baud and 3226 us at 115200, so the limits for 50 are
        // about 1068 ms and 161 ms.
        const double limit = 50 * (17 * CharUs(baud) + SilenceUs(baud));
        // Divided by two databases and by the cycles: 40 syncs in 40 cycles give 0.5 per database
        // and cycle.
        const double mean = static_cast<double>(r.all) / (2.0 * cycles);
        // CPU of a full cycle divided by its 50 devices, set against a cycle that holds one
        // device. What a cycle costs once is shared by 50 in the first figure and borne by one in
        // the second.
        const double perDevice = Median(r.cpu) / 50, alone = Median(one.cpu);
        t.Row({b, std::to_string(cycles), Ms(Median(r.wall)), Ms(limit),
               Num(Median(r.wall) / limit), Ms(Median(r.cpu)), Num(perDevice), Num(alone),
               Num(perDevice / alone), std::to_string(r.mostLive), std::to_string(r.mostSecond),
               Num(mean)});
        const int most = std::max(r.mostLive, r.mostSecond);
        Goal("syncs per database per cycle, 50 devices, " + b + " baud",
             "<= 0.5 on average, <= 3 in a cycle",
             Num(mean) + " on average, " + std::to_string(most) + " in the worst cycle",
             mean <= 0.5 && most <= 3);
        Goal("a cycle of 50 sensors / its limit, " + b + " baud", "<= 1.1",
             Num(Median(r.wall) / limit), Median(r.wall) / limit <= 1.1);
        Goal("CPU per device of 50 on a bus / one sensor's poll alone, " + b + " baud", "<= 1",
             Num(perDevice / alone) + " (" + Num(perDevice) + " us / " + Num(alone) + " us)",
             perDevice <= alone);
    }
    Say(t.Text() + "\n");
}

// ---------------------------------------------------------------- flash: what a poll writes

// One run of the demo unit for the flash table: its settings and what the
// counting layer under SQLite saw.
struct FlashVariant {
    // Used as the label of the table row.
    const char* what;
    int pageSize;   // of the databases when the host first opens them
    double commit;  // the unit file's commit period (s)
    // The (DateUpd) and alarm indexes on every history table, as the first
    // round's host made them.
    bool allIndexes = false;
};

// What one setting wrote. This is what passes from the measuring child to the parent, as text, so
// a new field has to be added to FlashText and FlashFromText alike.
struct FlashRun {
    std::string err;
    int cycles = 0, polls = 0;  // device polls stored
    long long live = 0, hist = 0;
    int liveSyncs = 0, histSyncs = 0, mostLive = 0, mostHist = 0;
    double liveRows = 0;   // bytes of the rows one store rewrites in the live database
    double histRows = 0;   // bytes of history rows added (payload)
    double histGrown = 0;  // bytes the history database file grew by (checkpointed)
    // per cycle: live bytes, history bytes, live syncs, history syncs
    std::vector<std::array<long long, 4>> perCycle;
};

constexpr double kFlashCycleS = 10;  // the host's clock between two cycles
// The time the host sees while FlashClock is hooked in, in seconds. MeasureFlash advances it by
// hand, so a commit period of 60 s passes without anyone waiting. Each setting runs in its own
// process and thus has its own clock.
double g_flashClock = 0;
double FlashClock(void*) {
    return g_flashClock;
}

// Payload bytes of the tables of `db` (dbstat), the host's definition
// tables left out.
double TablePayload(CSqliteDb* db) {
    // dbstat is SQLite's own table of page use. Its payload column counts the bytes of the records
    // without page overhead, and the filter on type='table' leaves the indexes out.
    return db->QueryInt(
        "select coalesce(sum(payload),0) from dbstat where name in (select name from "
        "sqlite_master where type='table' and name not in ('tbSMType','tbSMDef','tbSMDefVal'))");
}

// The demo unit (its simulator unpaced: what is stored does not depend on
// the line's speed) polled `cycles` times in this process, the host's clock
// moved kFlashCycleS a cycle, every write of SQLite counted.
FlashRun MeasureFlash(const Options& o, const FlashVariant& v, int cycles) {
    // Prepares the demo unit in a scratch directory, creates the databases with the wanted page
    // size, and polls with a moved clock while every write is counted. Baselines are taken after
    // the warm-up and a checkpoint, totals before the closing checkpoint, so neither checkpoint is
    // charged to the polls.
    FlashRun r;
    Scratch dir;
    std::vector<std::string> kept;
    if (!qxhost::WriteDemoFiles(dir.path(), true, &kept, &r.err)) return r;
    std::string sim = bench::ReadFile(dir.path() + "/demo-sim.ini"), paced;
    std::istringstream lines(sim);
    for (std::string l; std::getline(lines, l);) {
        // The demo's simulator file is copied line by line, with "pace = off" put under each bus
        // heading, where it belongs to that bus.
        paced += l + "\n";
        if (l.compare(0, 5, "[bus:") == 0) paced += "pace = off\n";
    }
    WriteText(dir.path() + "/demo-sim.ini", paced);
    std::string ini = bench::ReadFile(dir.path() + "/demo.ini");
    // Needs a line "[unit]" in the demo file: find would otherwise return npos, and replace throws
    // on a position past the end.
    ini.replace(ini.find("[unit]\n"), 7, "[unit]\ncommit = " + Num(v.commit) + "\n");
    WriteText(dir.path() + "/demo.ini", ini);
    for (const char* f : {"/live.db", "/second.db"}) {
        CSqliteDb db;
        // The page size has to be set before the database has any page and before WAL is switched
        // on; afterwards SQLite would keep the old one. Creating and dropping a table makes it
        // write the file with that size, which the host then finds and keeps.
        const std::string pre =
            "pragma page_size=" + std::to_string(v.pageSize) +
            ";pragma journal_mode=WAL;create table tbBench(a);drop table tbBench";
        if (!db.Open((dir.path() + f).c_str()) || db.Exec(pre.c_str()) != 0) {
            r.err = std::string("cannot make ") + f + ": " + db.GetLastError();
            return r;
        }
    }
    qxhost::HostConfig cfg;
    if (!qxhost::LoadConfigFile(dir.path() + "/demo.ini", &cfg, &r.err)) return r;
    FILE* sink = fopen("/dev/null", "w");
    const qxhost::RunOptions opt = QuietRun(o, sink);
    // An arbitrary start for the moved clock; only its steps matter.
    g_flashClock = 1e6;
    qxhost::SetHostClock(&FlashClock, nullptr);
    {
        bench::SyncCount io;
        qxhost::CHostUnit host(cfg, opt);
        if (host.Open(&r.err) == qxhost::HOST_EXIT_OK) {
            for (const auto& d : host.Devices()) {
                // Devices without a history table have nothing to index. Several devices may share
                // one table, which the "if not exists" below allows for.
                if (!v.allIndexes || d->table.empty()) continue;
                const std::string& t = d->table;
                const std::string more = "create index if not exists ix" + t + "Date on " + t +
                                         "(DateUpd);create index if not exists ix" + t +
                                         "Alarm on " + t + "(DateUpd) where State=1";
                host.History()->Exec(more.c_str());
            }
            qxhost::CycleSummary s;
            host.PollCycle(1, 0, &s, &r.err);  // warm-up: first rows, definitions read
            // Commits what the warm-up gathered and empties the WAL, so that neither is counted as
            // written by the measured cycles.
            host.FlushHistory();
            host.History()->Exec("pragma wal_checkpoint(TRUNCATE)");
            const double rows0 = TablePayload(host.History());
            // The size as pages times page size; multiplying by 1.0 first keeps the product out of
            // integer range limits.
            const double size0 = host.History()->QueryInt("pragma page_count") * 1.0 * v.pageSize;
            io.Reset();
            for (int c = 0; c < cycles; ++c) {
                // Moved before the cycle, so that each cycle runs 10 s after the last. With a
                // commit period of 60 s the history is then due about every sixth cycle.
                g_flashClock += kFlashCycleS;
                const long long l0 = io.Written("/live.db"), h0 = io.Written("/second.db");
                const int sl = io.Of("/live.db"), sh = io.Of("/second.db");
                if (!host.PollCycle(c + 2, 0, &s, &r.err)) break;
                // Without this the rows gathered since the last commit would be stored but never
                // counted as written. It comes before the counters are read, so those bytes belong
                // to the last cycle.
                if (c + 1 == cycles) host.FlushHistory();  // what the last period gathered
                // Divides the bytes later, so only polls that really reached the database count.
                r.polls += s.devices - s.notStored;
                r.perCycle.push_back({io.Written("/live.db") - l0, io.Written("/second.db") - h0,
                                      io.Of("/live.db") - sl, io.Of("/second.db") - sh});
                ++r.cycles;
            }
            // Read before the checkpoint below, which writes to the same file and exists only to
            // measure how far it has grown.
            r.live = io.Written("/live.db");
            r.hist = io.Written("/second.db");
            for (const auto& c : r.perCycle) {
                r.liveSyncs += static_cast<int>(c[2]);
                r.histSyncs += static_cast<int>(c[3]);
                r.mostLive = std::max(r.mostLive, static_cast<int>(c[2]));
                r.mostHist = std::max(r.mostHist, static_cast<int>(c[3]));
            }
            host.History()->Exec("pragma wal_checkpoint(TRUNCATE)");
            r.histRows = TablePayload(host.History()) - rows0;
            r.histGrown = host.History()->QueryInt("pragma page_count") * 1.0 * v.pageSize - size0;
            // The live tables hold the current rows of all devices, and a store rewrites those of
            // one device; their payload divided by the devices is what an average store has to
            // write.
            r.liveRows = TablePayload(host.Live()) / static_cast<double>(host.Devices().size());
        }
    }
    // Only after the host is gone, so that nothing it does while closing sees the clock jump.
    qxhost::SetHostClock(nullptr, nullptr);
    fclose(sink);
    if (r.err.empty() && r.cycles != cycles) r.err = "a cycle failed";
    return r;
}

// Runs `fn` in a child process (a fresh library, its own SQLite) and
// returns what it wrote to its pipe.
template <class F>
int InChild(F&& fn, int* fd) {
    // Returns the child's pid and hands the reading end of the pipe out through *fd; the text
    // itself is fetched later with ReadAll, which closes the descriptor. On -1 there is no child
    // to wait for.
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        const std::string out = fn();
        size_t done = 0;
        // write may take only part of the text, so the loop goes on from where it stopped. If the
        // pipe breaks, the text ends early and FlashFromText reports a process without a result or
        // reads what there is.
        while (done < out.size()) {
            const ssize_t n = write(p[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        // _exit skips the exit handlers and static destructors. The child is a copy of the parent,
        // and a normal exit would also remove the parent's static scratch directory.
        _exit(0);
    }
    // The parent has to close its copy of the writing end, or ReadAll would never see the end of
    // the pipe.
    close(p[1]);
    *fd = p[0];
    return pid;
}

std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

std::string FlashText(const FlashRun& r) {
    std::ostringstream o;
    // The order is the format: FlashFromText reads the same fields in the same order, then the
    // number of cycles and four numbers for each. The sync totals are not sent, because the reader
    // derives them from the cycles.
    o << r.cycles << ' ' << r.polls << ' ' << r.live << ' ' << r.hist << ' ' << r.liveRows << ' '
      << r.histRows << ' ' << r.histGrown << ' ' << r.perCycle.size();
    for (const auto& c : r.perCycle) o << ' ' << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3];
    // The error goes last on a line of its own, as it may contain blanks and may be empty.
    o << '\n' << r.err;
    return o.str();
}

FlashRun FlashFromText(const std::string& t) {
    FlashRun r;
    std::istringstream i(t);
    size_t n = 0;
    // Fails on an empty or broken text, which is what a child that died leaves behind.
    if (!(i >> r.cycles >> r.polls >> r.live >> r.hist >> r.liveRows >> r.histRows >> r.histGrown >>
          n)) {
        r.err = "the measuring process ended without a result";
        return r;
    }
    for (size_t k = 0; k < n; ++k) {
        std::array<long long, 4> c{};
        i >> c[0] >> c[1] >> c[2] >> c[3];
        r.perCycle.push_back(c);
        r.liveSyncs += static_cast<int>(c[2]);
        r.histSyncs += static_cast<int>(c[3]);
        r.mostLive = std::max(r.mostLive, static_cast<int>(c[2]));
        r.mostHist = std::max(r.mostHist, static_cast<int>(c[3]));
    }
    std::string rest;
    // Takes the rest of the line of numbers, so that the next getline starts at the error. Only
    // the first line of an error text survives the trip.
    std::getline(i, rest);
    std::getline(i, r.err);
    return r;
}

std::string Kib(double bytes) {
    return Num(bytes / 1024.0);
}

// Starts one child for every setting, all at the same time. That is sound here because bytes and
// syncs are counted and no time is measured. The parent gathers the results in the order of
// `variants`, and the index into `runs` is what ties a result to its label.
void SectionFlash(const Options& o) {
    const int cycles = 100;
    const int devices = DeviceSections(bench::ReadFile(o.source + "/tools/demo/demo.ini"));
    Say("## What a poll writes to the flash\n\n"
        "The demo unit (" +
        std::to_string(devices) + " devices" +
        ", its simulator unpaced) polled by qxsm-host's CHostUnit for " + std::to_string(cycles) +
        " cycles after a warm-up cycle, the host's clock moved " + Num(kFlashCycleS) +
        " s a cycle (a unit polling every 10 s).  Every write SQLite makes (xWrite, a pwrite of "
        "a database file or its WAL) and every sync are counted by a layer under SQLite.  "
        "Beside the bytes written, the bytes the rows hold: in the live database the payload "
        "of the rows one store rewrites (the device's current row, its brief and detail rows; "
        "an average device), in the history the payload of the rows added and what the file "
        "grew by (after a checkpoint).  Per day: at one poll per device every 10 s.  Each "
        "setting runs in a process of its own, side by side.\n\n");
    // The first entry has to stay the host's own setting: the cycle table and the three targets
    // below are taken from runs[0].
    const FlashVariant variants[] = {
        {"the host: 1 KiB pages, commit = 60", qxhost::kUnitPageSize, 60},
        {"1 KiB pages, commit = 0 (every store committed)", qxhost::kUnitPageSize, 0},
        {"1 KiB pages, commit = 60, (DateUpd) and alarm indexes on every history table",
         qxhost::kUnitPageSize, 60, true},
        {"4 KiB pages, commit = 60", 4096, 60},
        {"4 KiB pages, commit = 0, the indexes on every table (the first round's host)", 4096, 0,
         true},
    };
    std::vector<std::pair<int, int>> children;
    for (const FlashVariant& v : variants) {
        Progress(std::string("flash: ") + v.what);
        int fd = -1;
        // The lambda captures by reference, which is fine because it runs in the forked child,
        // whose copy of these variables no longer changes.
        const int pid = InChild([&] { return FlashText(MeasureFlash(o, v, cycles)); }, &fd);
        children.push_back({pid, fd});
    }
    std::vector<FlashRun> runs;
    for (auto& c : children) {
        // The pipe is read to its end before waitpid. The other way round, a child with more text
        // than the pipe holds would block in write and never exit.
        runs.push_back(c.first < 0 ? FlashRun{} : FlashFromText(ReadAll(c.second)));
        if (c.first < 0)
            runs.back().err = "cannot start a process";
        else
            waitpid(c.first, nullptr, 0);
    }
    Table t({"setting", "cycles", "device polls", "live.db per poll (KiB)", "its rows (KiB)",
             "history per poll (KiB)", "its rows (KiB)", "history grew per poll (KiB)",
             "syncs per database per cycle, live / history (most)",
             "per day, " + std::to_string(devices) + " devices (MiB)",
             "per day, 50 devices (MiB)"});
    for (size_t i = 0; i < runs.size(); ++i) {
        const FlashRun& r = runs[i];
        if (!r.err.empty() || r.polls == 0) {
            t.Row({variants[i].what, "not measured: " + (r.err.empty() ? "no poll" : r.err), "", "",
                   "", "", "", "", "", "", ""});
            continue;
        }
        const double polls = r.polls, perPoll = (r.live + r.hist) / polls;
        // One poll every 10 s makes 8640 a day for each device. At 4 KiB a poll, 50 devices write
        // 1687.5 MiB a day.
        const double perDay = 86400.0 / kFlashCycleS;
        t.Row({variants[i].what, std::to_string(r.cycles), std::to_string(r.polls),
               Kib(r.live / polls), Kib(r.liveRows), Kib(r.hist / polls), Kib(r.histRows / polls),
               Kib(r.histGrown / polls),
               Num(r.liveSyncs / static_cast<double>(r.cycles)) + " / " +
                   Num(r.histSyncs / static_cast<double>(r.cycles)) + " (" +
                   std::to_string(r.mostLive) + " / " + std::to_string(r.mostHist) + ")",
               Num(perPoll * devices * perDay / 1048576.0),
               Num(perPoll * 50 * perDay / 1048576.0)});
    }
    Say(t.Text() + "\n");
    const FlashRun& host = runs[0];
    if (host.err.empty() && host.polls > 0) {
        Say("The host's setting cycle by cycle (the first 14; bytes written, syncs): "
            "the history is committed and synced once every 60 s of the host's clock.\n\n");
        Table c({"cycle", "live.db (bytes)", "history (bytes)", "live.db syncs", "history syncs"});
        // At 10 s a cycle, 14 cycles cover 140 s, enough to show a commit period of 60 s come
        // round twice.
        for (size_t k = 0; k < host.perCycle.size() && k < 14; ++k)
            c.Row({std::to_string(k + 1), std::to_string(host.perCycle[k][0]),
                   std::to_string(host.perCycle[k][1]), std::to_string(host.perCycle[k][2]),
                   std::to_string(host.perCycle[k][3])});
        Say(c.Text() + "\n");
        const double polls = host.polls;
        Goal("bytes written to the history database per device poll, demo unit", "<= 1 KiB",
             Kib(host.hist / polls) + " KiB (rows " + Kib(host.histRows / polls) + " KiB)",
             host.hist / polls <= 1024);
        Goal("bytes written to the live database per device poll, demo unit", "<= 4 KiB",
             Kib(host.live / polls) + " KiB (rows " + Kib(host.liveRows) + " KiB)",
             host.live / polls <= 4096);
        // Syncs of both databases together, divided by two databases and the number of cycles.
        const double syncs = (host.liveSyncs + host.histSyncs) / (2.0 * host.cycles);
        const int most = std::max(host.mostLive, host.mostHist);
        Goal("syncs per database per cycle, demo unit", "<= 0.5 on average, <= 3 in a cycle",
             Num(syncs) + " on average, " + std::to_string(most) + " in the worst cycle",
             syncs <= 0.5 && most <= 3);
    }
}

// ---------------------------------------------------------------- memory

struct Mapping {
    std::string name;
    long rssKb, privateKb;  // resident; private and dirty
};

// Resident and private dirty KiB of a process by what is mapped (from
// /proc/PID/smaps).
std::vector<Mapping> MappingsOf(int pid) {
    // A map by name adds up the several mappings one file has (code, constants, data). All
    // anonymous mappings without a name share the empty string.
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> by, priv;
    std::string line, name;
    while (std::getline(in, line)) {
        const std::string first = line.substr(0, line.find(' '));
        // Two kinds of line are told apart by their first word: a mapping starts with an address
        // range, which has a dash, while the lines of figures after it start with a word ending in
        // a colon. The name stays in force for the figures until the next mapping.
        if (first.find('-') != std::string::npos && first.back() != ':') {
            // "55d4c8a00000-55d4c8a2a000 r--p 00000000 08:01 1234   /path"
            std::istringstream w(line);
            std::string range, perms, off, dev, inode;
            w >> range >> perms >> off >> dev >> inode;
            std::getline(w, name);
            // Five fields are read off, and the rest of the line is the name with its leading
            // blanks removed. It may contain blanks itself, which is why it is not read as a word.
            const size_t b = name.find_first_not_of(' ');
            name = b == std::string::npos ? "" : name.substr(b);
            continue;
        }
        if (line.compare(0, 4, "Rss:") == 0) by[name] += atol(line.c_str() + 4);
        if (line.compare(0, 14, "Private_Dirty:") == 0) priv[name] += atol(line.c_str() + 14);
    }
    std::vector<Mapping> out;
    for (const auto& kv : by) out.push_back({kv.first, kv.second, priv[kv.first]});
    return out;
}

// Private_Dirty of a process (KiB, /proc/PID/smaps_rollup); -1 when gone.
long PrivateDirtyKb(int pid) {
    // For a process that has gone the file cannot be opened or read, the loop ends at once, and -1
    // tells the sampler to take no sample.
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 14, "Private_Dirty:") == 0) return atol(line.c_str() + 14);
    return -1;
}

// The last cycle a `qxsm-host --json` run has written to `file` (its tail).
int LastJsonCycle(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0) return 0;
    // Reads at most the last 256 KiB. The sampler calls this every 200 ms on a file that keeps
    // growing, and reading all of it each time would disturb what is measured.
    const std::streamoff from = size > 262144 ? size - 262144 : 0;
    in.seekg(from);
    std::string tail(static_cast<size_t>(size - from), '\0');
    in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
    // The last occurrence is the newest cycle. 8 is the length of the key with its quotes and
    // colon, and atoi stops after the digits. 0 means that no cycle has been written yet.
    const size_t at = tail.rfind("\"cycle\":");
    return at == std::string::npos ? 0 : atoi(tail.c_str() + at + 8);
}

// The unit file with only the [device:NAME] sections of `names`.
std::string OnlyDevices(const std::string& ini, const std::vector<std::string>& names) {
    std::istringstream in(ini);
    std::string out, line;
    // Set at each heading and valid until the next one, so a section is dropped or kept as a
    // whole.
    bool skip = false;
    while (std::getline(in, line)) {
        const std::string t = qxtext::Trim(line);
        if (!t.empty() && t[0] == '[') {
            skip = t.compare(0, 8, "[device:") == 0;
            // A device section stays to be skipped only as long as none of the wanted names equals
            // it.
            for (const std::string& n : names) skip = skip && t != "[device:" + n + "]";
            // An alarm rule names its notifier and devices, which may be gone.
            skip = skip || t.compare(0, 7, "[alarm:") == 0;
        }
        if (!skip) out += line + "\n";
    }
    return out;
}

std::string Group(const std::string& path) {
    // Goes by the start of the file name without its directory. The tests run in order and the
    // first hit wins, so a new prefix has to stand before any more general one.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    auto has = [&](const char* s) { return name.compare(0, strlen(s), s) == 0; };
    if (has("libstdc++")) return "C++ runtime (libstdc++)";
    if (has("libc.so") || has("libm.so") || has("ld-linux") || has("libgcc_s") || has("ld-"))
        return "C runtime (libc, libm, libgcc_s, ld.so)";
    if (has("libsqlite3")) return "SQLite";
    if (has("libqxsm")) return "the library (libqxsm)";
    // The service's HTTP and MQTT libraries, and the OpenSSL that Debian
    // builds both with: loaded by every qxsm-host, serving or not.
    if (has("libcrypto") || has("libssl") || has("libcpp-httplib") || has("libmosquitto") ||
        has("libbrotli") || has("libz.so"))
        return "the service's libraries (cpp-httplib, mosquitto, OpenSSL, zlib, brotli)";
    if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0)
        return "the databases' WAL index (-shm, shared memory)";
    if (has("qxsm-host")) return "the host program";
    if (path.empty() || path[0] == '[') return "heap, stacks, anonymous memory";
    return "other files (iconv modules, locale)";
}

// The simulator configurations the sim channels of a unit file name.
std::vector<std::string> SimConfigs(const std::string& ini) {
    std::vector<std::string> out;
    std::istringstream in(ini);
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = qxtext::Trim(line);
        // Takes every "config" key, whichever section it is in. A blank followed by a semicolon
        // starts a remark at the end of the line and is cut off.
        if (t.compare(0, 6, "config") != 0 || t.find('=') == std::string::npos) continue;
        std::string v = qxtext::Trim(t.substr(t.find('=') + 1));
        const size_t c = v.find(" ;");
        v = qxtext::Trim(c == std::string::npos ? v : v.substr(0, c));
        // Several channels may name the same file. It is listed once, because the callers ask
        // whether there is exactly one simulator to start.
        if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
    return out;
}

// The unit file with every sim channel turned into the channel a host opens
// for a simulator in another process: its bus's terminal as a serial port,
// or its TCP address.  `where` maps a bus to "PATH" or "tcp ADDRESS".
std::string AloneUnit(const std::string& ini, const std::map<std::string, std::string>& where) {
    std::istringstream in(ini);
    std::string line, out;
    // The lines of the current section are held back, since the "type" line usually has to be
    // rewritten before the "bus" line that decides how has been seen.
    std::vector<std::string> section;
    auto value = [](const std::string& t) {
        std::string v = qxtext::Trim(t.substr(t.find('=') + 1));
        const size_t c = v.find(" ;");
        return qxtext::Trim(c == std::string::npos ? v : v.substr(0, c));
    };
    // A TCP channel has no line settings.
    auto Tcp = [&](const std::string& bus) {
        auto it = where.find(bus);
        return it != where.end() && it->second.compare(0, 4, "tcp ") == 0;
    };
    // Goes over a finished section twice: first to learn whether it is a simulated channel and on
    // which bus, then to write it out. Sections that are not simulated channels pass through line
    // by line unchanged.
    auto flush = [&]() {
        bool sim = false;
        std::string bus;
        for (const std::string& l : section) {
            const std::string t = qxtext::Trim(l);
            if (t.find('=') == std::string::npos) continue;
            if (t.compare(0, 4, "type") == 0 && value(t) == "sim") sim = true;
            if (t.compare(0, 3, "bus") == 0) bus = value(t);
        }
        for (const std::string& l : section) {
            const std::string t = qxtext::Trim(l);
            const bool key = t.find('=') != std::string::npos;
            if (sim && key && t.compare(0, 4, "type") == 0) {
                auto it = where.find(bus);
                const std::string w = it == where.end() ? "" : it->second;
                if (w.compare(0, 4, "tcp ") == 0)
                    out += "type = tcp\naddress = " + w.substr(4) + "\n";
                else
                    out += "type = serial\ndevice = " + w + "\n";
            } else if (!(sim && key &&
                         (t.compare(0, 6, "config") == 0 || t.compare(0, 3, "bus") == 0 ||
                          t.compare(0, 3, "at.") == 0 ||  // events: only for an own simulator
                          (t.compare(0, 4, "baud") == 0 && Tcp(bus))))) {
                out += l + "\n";
            }
        }
        section.clear();
    };
    while (std::getline(in, line)) {
        const std::string t = qxtext::Trim(line);
        // A heading closes the section before it and is itself the first line of the next. The
        // last section has no heading after it and is flushed after the loop.
        if (!t.empty() && t[0] == '[') flush();
        section.push_back(line);
    }
    flush();
    return out;
}

void SectionPrivate(const Options& o, const Scratch& dir, const std::string& demoDir,
                    const std::string& demoIni, const std::vector<std::string>& configs);

void SectionSqliteMemory(const Options& o, const std::string& demoDir);

// Collects three things: the size and needs of the library file, the peak memory of whole
// processes, and, through the two sections called at the end, the host's private pages and
// SQLite's share. The demo directory written by the first host run here is used by all that
// follow, so that run has to come first.
void SectionMemory(const Options& o) {
    Say("## Memory\n\n");
    // The library's size and what it needs.
    Table lib({"what", "figure"});
    Scratch dir;
    const std::string stripped = dir.path() + "/libqxsm.stripped";
    // Strips into a copy; the library under test stays as it is, since later sections still load
    // it.
    const ChildUse s = RunChild({"strip", "-o", stripped, o.lib});
    struct stat st;
    if (s.status == 0 && stat(stripped.c_str(), &st) == 0)
        lib.Row({"libqxsm.so, stripped (bytes)", std::to_string(st.st_size)});
    else
        lib.Row({"libqxsm.so, stripped", "not measured: strip failed"});
    const std::string needed =
        CommandLine("readelf -d '" + o.lib +
                    "' 2>/dev/null | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p' | tr '\\n' ' '");
    lib.Row({"libqxsm.so needs", needed.empty() ? "not measured: readelf failed" : needed});
    // An empty list means that readelf gave nothing, which must not pass as needing nothing else.
    bool onlyRuntimes = !needed.empty();
    for (const std::string& w : qxtext::Words(needed))
        onlyRuntimes =
            onlyRuntimes && (w.compare(0, 6, "libc.s") == 0 || w.compare(0, 6, "libm.s") == 0 ||
                             w.compare(0, 9, "libstdc++") == 0 ||
                             w.compare(0, 8, "libgcc_s") == 0 || w.compare(0, 3, "ld-") == 0);
    lib.Row({"only the C and C++ runtimes", onlyRuntimes ? "yes" : "no"});
    Goal("the library needs only the C and C++ runtimes", "yes", onlyRuntimes ? "yes" : "no",
         onlyRuntimes);
    Say(lib.Text() + "\n");

    // The host's peak resident memory, three runs each.
    Say("Peak resident memory (ru_maxrss of the process, median of 3 runs): `qxsm-host demo "
        "DIR --interval 0` (three cycles, the simulator in-process), the same unit polled by "
        "the host alone with the simulator in another process (`qxsm-sim`, its bus as a "
        "serial port), and a floor: a program that only loads the library (dlopen, "
        "GetSMManager) and opens an SQLite database in WAL mode.\n\n");
    Table rss({"process", "peak resident (KiB)", "MiB"});
    std::vector<double> demo, alone, floor;
    std::string why;
    const std::string demoDir = dir.path() + "/demo";
    for (int r = 0; r < 3; ++r) {
        const ChildUse u =
            RunChild({o.host, "--lib", o.lib, "demo", demoDir, "--interval", "0", "--quiet"});
        if (u.status != 0) why = "qxsm-host demo exited with " + std::to_string(u.status);
        demo.push_back(static_cast<double>(u.maxRssKb));
    }
    std::string aloneWhy;
    const std::string demoIni = bench::ReadFile(demoDir + "/demo.ini");
    const std::vector<std::string> configs = SimConfigs(demoIni);
    // StartSim runs one simulator on one file. A unit spread over several files could not be moved
    // out of the process this way.
    if (configs.size() != 1) {
        aloneWhy = "the demo unit does not have its devices in one simulator file";
    } else {
        std::map<std::string, std::string> where;
        const int sim =
            StartSim(o, demoDir + "/" + configs[0], dir.path() + "/sim.out", &where, &aloneWhy);
        if (sim > 0) {
            WriteText(demoDir + "/alone.ini", AloneUnit(demoIni, where));
            for (int r = 0; r < 3 && aloneWhy.empty(); ++r) {
                const ChildUse u = RunChild({o.host, "--lib", o.lib, "poll", demoDir + "/alone.ini",
                                             "--cycles", "3", "--interval", "0", "--quiet"},
                                            dir.path() + "/alone.out");
                if (u.status != 0)
                    aloneWhy = "qxsm-host poll exited with " + std::to_string(u.status) + ": " +
                               qxtext::Trim(bench::ReadFile(dir.path() + "/alone.out"));
                alone.push_back(static_cast<double>(u.maxRssKb));
            }
        }
        if (sim > 0) {
            kill(sim, SIGTERM);
            WaitChild(sim, NowUs());
        }
    }
    for (int r = 0; r < 3; ++r) {
        const ChildUse u = RunChild({o.floor, o.lib, dir.path() + "/floor.db"});
        // NAN marks a failed run. If it reaches the median, the isfinite test below turns the row
        // into "not measured".
        floor.push_back(u.status == 0 ? static_cast<double>(u.maxRssKb) : NAN);
    }
    auto row = [&](const char* what, const std::vector<double>& v, const std::string& err) {
        if (!err.empty() || v.empty() || !std::isfinite(Median(v)))
            rss.Row({what, "not measured: " + (err.empty() ? std::string("no run") : err), ""});
        else
            rss.Row({what, Num(Median(v), 4), Num(Median(v) / 1024.0)});
    };
    row("qxsm-host demo (simulator in-process)", demo, why);
    row("qxsm-host poll, simulator in another process", alone, aloneWhy);
    row("floor: the library loaded and SQLite open", floor, "");
    Say(rss.Text() + "\n");

    SectionPrivate(o, dir, demoDir, demoIni, configs);
    SectionSqliteMemory(o, demoDir);
}

// The table a statement writes or reads: the word after its first
// "update", "into" or "from"; empty when it names none.
std::string TableOfStatement(const std::string& sql) {
    // "insert into tbX(a,b) values..." gives "tbX", because the text is split at blanks and the
    // column list is cut at its parenthesis. The keyword is compared in lower case, while the
    // table keeps its spelling.
    const std::vector<std::string> w = qxtext::Words(sql);
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        std::string l = w[i];
        for (char& c : l) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (l == "update" || l == "into" || l == "from") {
            std::string t = w[i + 1];
            const size_t paren = t.find('(');
            return paren == std::string::npos ? t : t.substr(0, paren);
        }
    }
    return std::string();
}

// What the host keeps for SQLite on each connection (the demo unit polled in
// this process): the prepared statements its cache holds, by the table they
// write or read, the page caches and the schemas.
void SectionSqliteMemory(const Options& o, const std::string& demoDir) {
    Say("What the host keeps for SQLite: the demo unit polled by CHostUnit in this process "
        "(3 cycles, the simulator in-process), then, on each of its connections, SQLite's own "
        "figures (sqlite3_db_status: the prepared statements, the page cache, the schema) "
        "and each statement's memory (sqlite3_stmt_status) by the table it writes or "
        "reads.\n\n");
    qxhost::HostConfig cfg;
    std::string err;
    if (!qxhost::LoadConfigFile(demoDir + "/demo.ini", &cfg, &err)) {
        Say("Not measured: " + err + "\n\n");
        return;
    }
    // The host's output goes nowhere; closed after the host has gone.
    const std::unique_ptr<FILE, int (*)(FILE*)> sink(fopen("/dev/null", "w"), fclose);
    const qxhost::RunOptions opt = QuietRun(o, sink.get());
    Table conns({"connection", "statements kept", "their memory (KiB)", "page cache (KiB)",
                 "schema (KiB)"});
    // Summed over all connections, so a table that statements of two connections touch appears
    // once.
    std::map<std::string, std::pair<int, double>> byTable;  // statements, KiB
    {
        qxhost::CHostUnit host(cfg, opt);
        if (host.Open(&err) != qxhost::HOST_EXIT_OK) {
            Say("Not measured: " + err + "\n\n");
            return;
        }
        qxhost::CycleSummary sum;
        for (int c = 1; c <= 3; ++c) {
            if (host.PollCycle(c, 3, &sum, &err)) continue;
            Say("Not measured: cycle " + std::to_string(c) + " failed: " + err + "\n\n");
            return;
        }
        std::vector<std::pair<const char*, CSqliteDb*>> dbs = {{"live.db", host.Live()},
                                                               {"second.db", host.Second()}};
        // The history may live on the same connection as second.db. Listing it again would count
        // its statements twice.
        if (host.History() != host.Second()) dbs.push_back({"history", host.History()});
        for (const auto& d : dbs) {
            sqlite3* db = d.second->Handle();
            int stmts = 0;
            double kib = 0;
            // sqlite3_next_stmt walks every statement still prepared on the connection, which
            // after three cycles are those the host keeps. They belong to the host and are only
            // looked at, not finalised.
            for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st;
                 st = sqlite3_next_stmt(db, st)) {
                const double k = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_MEMUSED, 0) / 1024.0;
                ++stmts;
                kib += k;
                std::string t = TableOfStatement(sqlite3_sql(st));
                if (t.empty()) t = "(none: transactions, pragmas)";
                byTable[t].first += 1;
                byTable[t].second += k;
            }
            int cache = 0, schema = 0, hi = 0;
            // The peak value these calls also return is not used, and the final 0 leaves SQLite's
            // own counters as they are.
            sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &cache, &hi, 0);
            sqlite3_db_status(db, SQLITE_DBSTATUS_SCHEMA_USED, &schema, &hi, 0);
            conns.Row({d.first, std::to_string(stmts), Num(kib), Num(cache / 1024.0),
                       Num(schema / 1024.0)});
        }
    }
    Say(conns.Text() + "\n");
    Table tables({"table", "statements", "KiB"});
    for (const auto& t : byTable)
        tables.Row({t.first, std::to_string(t.second.first), Num(t.second.second)});
    Say(tables.Text() + "\n");
}

// The host's own memory: Private_Dirty of qxsm-host polling with the
// simulator in another process (unpaced), sampled every 200 ms while it
// polls.  The demo unit for a minute; the demo's field-bus devices that
// answer at once for 10,000 cycles (the demo's own cycle takes over a
// second: the missing sensor's time-out, the Q1 UPS's pause, the ozone
// sensor's wait).
void SectionPrivate(const Options& o, const Scratch& dir, const std::string& demoDir,
                    const std::string& demoIni, const std::vector<std::string>& configs) {
    Say("The host's own memory: the private dirty pages of `qxsm-host poll` (Private_Dirty of "
        "/proc/PID/smaps_rollup: the heap, its stacks, what it and the libraries it loaded "
        "wrote of their data, the databases' WAL index), the simulator in another process "
        "(`qxsm-sim`, unpaced), sampled every 200 ms.  The demo unit polled for 60 s, its "
        "first 14 devices (the demo the first round measured) for 60 s beside it, and, "
        "since a demo cycle takes over a second (the missing attic sensor's time-out, the Q1 "
        "UPS's pause, the ozone sensor's wait), its six field-bus devices that answer at once "
        "for 10,000 cycles, with `commit = 0.5`: at some hundred cycles a second as many "
        "cycles a period as a unit polling every second gathers in the default minute (a "
        "minute of such cycles would hold more changed pages than the cache).  The host's "
        "executable and libraries are synced to disk first: a "
        "page of a file just written is dirty in the page cache and would count.\n\n");
    // Has to come before the hosts start, for the reason given in the text above: pages of freshly
    // written files would otherwise be counted as the process's own.
    sync();
    if (configs.size() != 1) {
        Say("Not measured: the demo unit does not have its devices in one simulator file.\n\n");
        return;
    }
    std::string sim = bench::ReadFile(demoDir + "/" + configs[0]), unpaced;
    std::istringstream lines(sim);
    for (std::string l; std::getline(lines, l);) {
        unpaced += l + "\n";
        if (l.compare(0, 5, "[bus:") == 0) unpaced += "pace = off\n";
    }
    const std::string demoName =
        "the demo unit (" + std::to_string(DeviceSections(demoIni)) + " devices), 60 s";
    // One host process with its own simulator, and what was sampled of it. `host` doubles as the
    // state of the run: a pid while it is being sampled, -1 before it starts and after it ends.
    // `why` is filled only when the run failed.
    struct Run {
        const char* what;
        std::string ini;
        int cycles;  // 0: for `seconds`
        double seconds;
        int host = -1, sim = -1;
        std::string out, why;
        std::vector<std::pair<int, long>> samples;  // cycle, KiB
        std::vector<Mapping> last;
    };
    // The demo as it was when the first round measured it: its first 14
    // devices (the sensors, the meters, the breaker monitor and the UPSs).
    const std::vector<std::string> first14 = {
        "rack-th",  "floor-leak",  "pit-level",   "switchgear-sf6", "ozone",
        "door-th",  "attic-th",    "mains-meter", "it-feed-meter",  "pdu-breakers",
        "room-ups", "battery-ups", "network-ups", "security-ups"};
    const std::string firstName = "the demo's first 14 devices (the first round's demo), 60 s";
    // `what` points into demoName and firstName, so those strings have to live as long as the
    // array.
    Run runs[3] = {
        {demoName.c_str(), demoIni, 0, 60, -1, -1, "", "", {}, {}},
        {firstName.c_str(), OnlyDevices(demoIni, first14), 0, 60, -1, -1, "", "", {}, {}},
        {"the demo's field bus devices that answer at once (6), 10,000 cycles",
         WithCommit(OnlyDevices(demoIni, {"rack-th", "floor-leak", "pit-level", "switchgear-sf6",
                                          "mains-meter", "pdu-breakers"}),
                    "0.5"),
         10000,
         0,
         -1,
         -1,
         "",
         "",
         {},
         {}},
    };
    for (int i = 0; i < 3; ++i) {
        Run& r = runs[i];
        const std::string d = dir.path() + "/private" + std::to_string(i);
        mkdir(d.c_str(), 0755);
        WriteText(d + "/" + configs[0], unpaced);
        std::map<std::string, std::string> where;
        r.sim = StartSim(o, d + "/" + configs[0], d + "/sim.out", &where, &r.why);
        // The run keeps its -1 and its reason. The sampler passes over it, and the table shows the
        // reason.
        if (r.sim < 0) continue;
        std::string ini = AloneUnit(r.ini, where);
        WriteText(d + "/unit.ini", ini);
        r.out = d + "/host.json";
        // For the runs measured by time the number of cycles is 0 and the host polls on until it
        // is stopped. --json makes it write its cycle numbers, from which LastJsonCycle reads how
        // far it has got.
        r.host = StartChild({o.host, "--lib", o.lib, "poll", d + "/unit.ini", "--cycles",
                             std::to_string(r.cycles), "--interval", "0", "--json"},
                            r.out);
    }
    Progress(
        "private memory: the demo and its first 14 devices for 60 s, 10,000 cycles of its quick "
        "devices");
    const double t0 = NowUs();
    // Goes round every 200 ms until no host is left. `any` is set again in each round by the runs
    // that are still going.
    for (bool any = true; any;) {
        any = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (Run& r : runs) {
            if (r.host < 0) continue;
            // Read before asking whether the process has ended. A figure taken from a process that
            // turns out to be finished is thrown away, since its memory may already have been
            // partly released.
            const long kb = PrivateDirtyKb(r.host);
            int status = 0;
            const bool ended = waitpid(r.host, &status, WNOHANG) == r.host;
            if (kb >= 0 && !ended) {
                r.samples.push_back({LastJsonCycle(r.out), kb});
                r.last = MappingsOf(r.host);
            }
            if (ended) {
                if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0))
                    r.why = "qxsm-host exited with " + std::to_string(WEXITSTATUS(status));
                r.host = -1;
            } else if (r.seconds > 0 && NowUs() - t0 > r.seconds * 1e6) {
                kill(r.host, SIGTERM);
                WaitChild(r.host, NowUs());
                r.host = -1;
            } else if (NowUs() - t0 > 900e6) {
                kill(r.host, SIGTERM);
                WaitChild(r.host, NowUs());
                r.host = -1;
                r.why = "not done in 15 minutes";
            }
            any = any || r.host >= 0;
        }
    }
    // The simulators are stopped only after all hosts have ended, as a host would otherwise spend
    // its last cycles waiting for time-outs.
    for (Run& r : runs) {
        if (r.sim > 0) {
            kill(r.sim, SIGTERM);
            WaitChild(r.sim, NowUs());
        }
    }
    Table t({"unit", "cycles", "after cycle 1 (KiB)", "after 100", "after 1,000", "after 10,000",
             "most (KiB)", "most (MiB)"});
    for (Run& r : runs) {
        if (r.samples.empty() && r.why.empty()) r.why = "no sample";
        if (!r.why.empty()) {
            t.Row({r.what, "not measured: " + r.why, "", "", "", "", "", ""});
            continue;
        }
        // The first sample at or after the given cycle. With samples every 200 ms and some hundred
        // cycles a second, the figure "after 100" may come from somewhat later. Blank when the run
        // never got that far.
        auto at = [&](int cycle) -> std::string {
            for (const auto& x : r.samples)
                if (x.first >= cycle) return std::to_string(x.second);
            return "";
        };
        long most = 0;
        for (const auto& x : r.samples) most = std::max(most, x.second);
        // The host may have written more cycles between the last sample and its end, so the end of
        // its output is consulted as well.
        const int ran = std::max(r.samples.back().first, LastJsonCycle(r.out));
        t.Row({r.what, std::to_string(ran), at(1), at(100), at(1000), at(10000),
               std::to_string(most), Num(most / 1024.0)});
        if (&r == &runs[0])
            Goal("qxsm-host polling the demo, private dirty memory", "<= 1 MiB",
                 Num(most / 1024.0) + " MiB (" + std::to_string(most) + " KiB)", most <= 1024);
        else if (&r == &runs[1])
            Goal("qxsm-host polling the demo's first 14 devices, private dirty memory", "<= 1 MiB",
                 Num(most / 1024.0) + " MiB (" + std::to_string(most) + " KiB)", most <= 1024);
        else {
            // The most of cycles 1,000 to 2,000 against the most of the last
            // thousand (the free pages the heap gives back once a second
            // make single samples wander).
            long early = -1, late = -1;
            for (const auto& x : r.samples) {
                if (x.first >= 1000 && x.first < 2000) early = std::max(early, x.second);
                // For a run of 10,000 cycles these are the samples from cycle 9,000 on.
                if (x.first >= ran - 1000) late = std::max(late, x.second);
            }
            // For example 800 KiB early and 812 KiB late are a growth of 12 KiB, which still
            // passes as flat; the bound is 16 KiB. A run that shrinks passes too, but one that
            // ended before 10,000 cycles does not.
            const long growth = late - early;
            Goal("qxsm-host private dirty memory, cycles 1,000-2,000 against the last 1,000",
                 "flat",
                 early < 0 || late < 0
                     ? "not reached"
                     : (growth >= 0 ? "+" : "") + std::to_string(growth) + " KiB (" +
                           std::to_string(early) + " -> " + std::to_string(late) + " KiB, " +
                           std::to_string(ran) + " cycles)",
                 early >= 0 && late >= 0 && ran >= 10000 && growth <= 16);
        }
    }
    Say(t.Text() + "\n");
    if (runs[0].why.empty() && !runs[0].last.empty()) {
        Say("What the demo's private dirty memory is made of (its last sample):\n\n");
        std::map<std::string, long> groups;
        long all = 0;
        // Mappings are put together by Group, so the many files of a runtime appear as one line.
        // Their sum may differ a little from the sampled total, as the two are read one after the
        // other from a running process.
        for (const Mapping& m : runs[0].last) {
            groups[Group(m.name)] += m.privateKb;
            all += m.privateKb;
        }
        Table parts({"part", "private dirty (KiB)"});
        for (const auto& g : groups) parts.Row({g.first, std::to_string(g.second)});
        parts.Row({"all", std::to_string(all)});
        Say(parts.Text() + "\n");
    }
}

// ---------------------------------------------------------------- helpers

template <class F>
double FramesPerSecond(F&& f) {
    // Calls are made in blocks of 1,000 so that reading the clock costs next to nothing per frame.
    // The block that passes 0.1 s is completed and counted, and the division uses the time really
    // taken: 250,000 calls in 0.1 s give 2,500,000 a second.
    std::vector<double> runs;
    for (int r = 0; r < 5; ++r) {
        long n = 0;
        const double t0 = NowUs();
        double t1 = t0;
        while (t1 - t0 < 100000) {
            for (int i = 0; i < 1000; ++i) f();
            n += 1000;
            t1 = NowUs();
        }
        runs.push_back(static_cast<double>(n) / ((t1 - t0) / 1e6));
    }
    return Median(runs);
}

// Being volatile, it has to be read and written on each call, which obliges the compiler to
// compute the value stored.
volatile unsigned g_sink;
// Keeps a result from being optimised away.
void Sink(unsigned v) {
    g_sink = g_sink + v;
}

void SectionHelpers(const Options&) {
    Say("## Helpers\n\n"
        "Frames per second of one thread (median of 5 runs of 0.1 s).\n\n");
    Table t({"helper", "frame", "frames per second"});
    unsigned char req[8];
    // Builds the request used below both as input for the checksum and as the question that the
    // reply is checked against.
    CBufHelper::ModBusCmd(req, 1, 3, 0, 2);
    unsigned char big[256];
    for (int i = 0; i < 256; ++i) big[i] = static_cast<unsigned char>(i * 7);
    // The checksum covers the first six of the eight bytes; the last two are the checksum itself.
    t.Row({"crc16 (Modbus CRC)", "8-byte request",
           Num(FramesPerSecond([&] { Sink(CBufHelper::crc16(req, 6)); }))});
    t.Row({"crc16 (Modbus CRC)", "255 bytes",
           Num(FramesPerSecond([&] { Sink(CBufHelper::crc16(big, 255)); }))});
    unsigned char out[64];
    // The start register is taken from g_sink, so it changes from call to call and the frame
    // cannot be worked out once in advance.
    t.Row({"ModBusCmd (Modbus builder)", "read request, 8 bytes", Num(FramesPerSecond([&] {
               Sink(static_cast<unsigned>(CBufHelper::ModBusCmd(out, 1, 3, g_sink & 0xFF, 2)));
           }))});
    SMReply r;
    const unsigned char reply[] = {0x01, 0x03, 0x04, 0x02, 0x1C, 0x00, 0xFD, 0xFB, 0xCC};
    const SMAsk ask = {
        .func = 3, .count = 2, .cap = 9, .minLen = 9, .crc = kCrcTail, .shape = kShapeRead};
    t.Row({"SMConfirm (Modbus checker)", "read reply, 9 bytes", Num(FramesPerSecond([&] {
               // The reply is put back before each check, so every call starts from the same bytes
               // whatever the checker did to the buffer. The copy is part of the figure.
               memcpy(r.buf, reply, sizeof reply);
               r.n = sizeof reply;
               SMConfirm(ask, req, &r);
               Sink(r.status);
           }))});
    unsigned char info[16], yd[128];
    for (int i = 0; i < 16; ++i) info[i] = static_cast<unsigned char>(i);
    int ydLen = CBufHelper::YdCmd(yd, 1, 0x2A, 0x42, 0x21, info, 16);
    t.Row({"YdCmd (YD/T 1363 builder)", "16 info bytes, " + std::to_string(ydLen) + " bytes",
           Num(FramesPerSecond([&] {
               Sink(static_cast<unsigned>(CBufHelper::YdCmd(yd, 1, 0x2A, 0x42, 0x21, info, 16)));
           }))});
    // Builds the frame once more, so that the checker below gets a complete one of known length.
    ydLen = CBufHelper::YdCmd(yd, 1, 0x2A, 0x42, 0x21, info, 16);
    t.Row({"YdChk (YD/T 1363 checker)", std::to_string(ydLen) + " bytes", Num(FramesPerSecond([&] {
               Sink(static_cast<unsigned>(CBufHelper::YdChk(yd, ydLen)));
           }))});
    SM_PARAM sms;
    memset(&sms, 0, sizeof sms);
    snprintf(sms.szSmsc, sizeof sms.szSmsc, "%s", "8613800100500");
    snprintf(sms.szDest, sizeof sms.szDest, "%s", "8613912345678");
    sms.nDcs = 8;
    // A unit's worth of GBK text: 67 characters of 2 bytes, 134 of UCS-2.
    for (int i = 0; i < 67; ++i) memcpy(sms.szText + 2 * i, "\xB8\xE6", 2);
    char pdu[SM_PDU_TEXT_CAP];
    const int pduLen = gsmEncodePdu(&sms, pdu);
    // The encoder writes hexadecimal text, two characters to a byte, so half its length is the
    // size of the frame.
    t.Row({"gsmEncodePdu (SMS PDU encoder)",
           "67 characters, UCS-2, " + std::to_string(pduLen / 2) + " bytes",
           Num(FramesPerSecond([&] { Sink(static_cast<unsigned>(gsmEncodePdu(&sms, pdu))); }))});
    Say(t.Text() + "\n");
}

int Usage() {
    fprintf(stderr,
            "usage: qxsm_perf --source DIR --lib LIB --host EXE --sim EXE --floor EXE "
            "[--section poll|cpu|peer|instructions|storage|flash|host|memory|helpers]... [--module "
            "NAME]...\n");
    return 2;
}

}  // namespace

// Reads the options, sets up what the library needs in this process, runs the wanted sections in a
// fixed order whatever the order on the command line, and prints the targets they gathered. It
// returns 2 for a bad command line and 0 otherwise, whether or not targets were met.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so arguments are read in pairs. One left over at the end,
        // even a known option, leads to the usage text.
        if (i + 1 >= argc) return Usage();
        const std::string v = argv[++i];
        if (a == "--source")
            o.source = v;
        else if (a == "--lib")
            o.lib = v;
        else if (a == "--host")
            o.host = v;
        else if (a == "--sim")
            o.sim = v;
        else if (a == "--floor")
            o.floor = v;
        else if (a == "--section")
            o.sections.push_back(v);
        else if (a == "--module")
            o.modules.push_back(v);
        else
            return Usage();
    }
    // All five paths are required even when only a section that needs none of them is asked for.
    if (o.source.empty() || o.lib.empty() || o.host.empty() || o.sim.empty() || o.floor.empty())
        return Usage();
    // Writing to a pipe whose reader has gone then fails with an error instead of ending the whole
    // program; InChild's write loop handles that error.
    signal(SIGPIPE, SIG_IGN);
    // The library's runtime log and console lines stay out of the way.
    static Scratch flash;
    qxsm::SetFlashRoot(flash.path().c_str());
    qxsm::SetConsoleFd(-1);
    // The camera keeps its pictures in the unit's picture folder.
    std::error_code madeDir;
    // The overload with an error code does not throw. A folder that cannot be made is not fatal
    // here.
    std::filesystem::create_directories(qxsm::PictureDir(), madeDir);
    if (o.Wants("poll")) SectionPoll(o);
    if (o.Wants("cpu")) SectionCpu(o);
    if (o.Wants("peer")) SectionPeer(o);
    if (o.Wants("instructions")) SectionInstructions(o);
    if (o.Wants("storage")) SectionStorage(o);
    if (o.Wants("flash")) SectionFlash(o);
    if (o.Wants("host")) SectionHost(o);
    if (o.Wants("memory")) SectionMemory(o);
    if (o.Wants("helpers")) SectionHelpers(o);
    // Empty when none of the sections run has a target, as with --section helpers; the heading is
    // then left out too.
    if (!g_targets.empty()) {
        Say("## The targets\n\n");
        Table t({"target", "goal", "measured", "met"});
        for (const Target& x : g_targets) t.Row({x.what, x.goal, x.measured, x.met ? "yes" : "no"});
        Say(t.Text() + "\n");
    }
    return 0;
}
