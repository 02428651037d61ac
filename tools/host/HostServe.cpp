/*
 * Runs a polled unit as a long-lived service. The polling thread drives everything: between
 * devices it calls back into the service to carry out queued control requests and to ask whether a
 * reload is due, while listeners pass each poll's results to the log, the web page and the MQTT
 * publisher. HTTP handlers run on other threads and reach the unit by way of the control queue,
 * which makes them wait for the polling thread's answer. A reload closes the whole running set
 * before it builds the next one, and falls back to the former configuration when the new one
 * cannot start.
 */
#include "host/HostServe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "host/HostHttp.h"
#include "host/HostMqtt.h"
#include "host/HostTextOut.h"
#include "host/HostWeb.h"
#include "textkit/TextKit.h"

namespace qxhost {

using namespace qxtext;

namespace {

// Standard error is the journal's stream when JOURNAL_STREAM names its
// device and inode.
bool IsJournal(FILE* f) {
    // The variable is inherited by child processes, so its presence alone proves nothing: a stream
    // redirected to a file has another device and inode, the texts differ, and lines get the plain
    // prefix.
    const char* js = getenv("JOURNAL_STREAM");
    const int fd = f ? fileno(f) : -1;
    struct stat st;
    if (!js || fd < 0 || fstat(fd, &st) != 0) return false;
    return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino)) == js;
}

// Reading a file or writing the log is not async-signal-safe, so neither happens here; WantsReload
// does both later, on the polling thread.
void OnHangUp(int) {
    RequestReload();
}

}  // namespace

// m_err must stay declared before m_journal, because members are initialised in declaration order
// and the journal test reads m_err. A null stream falls back to standard error.
ServiceLog::ServiceLog(FILE* err) : m_err(err ? err : stderr), m_journal(IsJournal(m_err)) {}

void ServiceLog::Line(int priority, const std::string& text) {
    // One event, one line: a line break inside the text would split it.
    std::string line = m_journal ? fmt::format("<{}>", priority) : std::string("qxsm-host: ");
    // The conditional takes the whole comparison as its test, so CR LF becomes two spaces and any
    // other byte passes unchanged.
    for (char c : text) line += c == '\n' || c == '\r' ? ' ' : c;
    line += '\n';
    // The line is complete before the lock is taken, so threads wait for each other only during
    // the write, and one fwrite keeps their lines from mixing.
    std::lock_guard<std::mutex> lock(m_mutex);
    fwrite(line.data(), 1, line.size(), m_err);
    fflush(m_err);
}

// Compares the state just polled with the one remembered for the SID. The first sight of a device
// has nothing to compare with, so it is logged only for a state other than 0 and -1; afterwards an
// unchanged state logs nothing.
void StateLog::DevicePolled(const CycleInfo&, const UnitDevice& dev) {
    const int now = dev.last.state;
    auto it = m_state.find(dev.conf.sid);
    const bool first = it == m_state.end();
    const int before = first ? -1 : it->second;
    m_state[dev.conf.sid] = now;
    // A poll that got data is explained by its brief, one that failed by the cause found in the
    // reply.
    const std::string why = dev.last.got ? dev.last.brief : dev.last.reply;
    if (first) {
        if (now != 0 && now != -1)
            m_log.Warn(fmt::format("{}: {}{}", dev.conf.name, StateName(now),
                                   why.empty() ? "" : ": " + why));
        return;
    }
    if (now == before) return;
    const std::string line = fmt::format("{}: {} -> {}{}", dev.conf.name, StateName(before),
                                         StateName(now), why.empty() ? "" : ": " + why);
    // Changes into state 1 or 2 are warnings; a change into any other state, such as back to 0, is
    // information.
    if (now == 1 || now == 2)
        m_log.Warn(line);
    else
        m_log.Info(line);
}

// Speaks once for each StateLog. CHostService::Open makes a new one, so the summary appears again
// after a reload. The last three counts are left out when zero.
void StateLog::CycleEnds(const CycleInfo& c, const CycleSummary& s) {
    if (m_saidFirst) return;
    m_saidFirst = true;
    std::string line =
        fmt::format("cycle {}: {} devices, {} ok, {} fault", c.cycle, s.devices, s.ok, s.fault);
    if (s.alarm) line += fmt::format(", {} in alarm", s.alarm);
    if (s.pointAlarms) line += fmt::format(", {} with points in alarm", s.pointAlarms);
    if (s.notStored) line += fmt::format(", {} not stored", s.notStored);
    m_log.Info(line);
}

// Called on a web handler's thread, and blocks it. True means the request was carried out or
// refused with a status; false means it never ran and never will.
bool ControlQueue::Submit(const std::shared_ptr<ControlRequest>& req, double seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed) {
        req->error = "the unit is stopping";
        return false;
    }
    m_waiting.push_back(req);
    // The polling thread needs this mutex to take the request, so it is released before the
    // wake-up. If the answer arrives before the lock is held again, the wait below sees done at
    // once.
    lock.unlock();
    WakePollLoop();
    lock.lock();
    // The wait also ends on Close, so done is tested again to tell an answer from a stopping
    // service.
    if (m_cv.wait_for(lock, std::chrono::duration<double>(seconds),
                      [&] { return req->done || m_closed; }) &&
        req->done)
        return true;
    // Not carried out: taken back, unless the polling thread has it now.
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        if (*it == req) {
            // Removing it under the lock guarantees that a request reported as unanswered is not
            // carried out afterwards.
            m_waiting.erase(it);
            if (m_closed) req->error = "the unit is stopping";
            return false;
        }
    // No longer in the queue, so RunPending is working on it. This wait has no time limit and may
    // exceed `seconds`: returning false now would deny a command that may already have gone out.
    m_cv.wait(lock, [&] { return req->done; });
    return true;
}

// Takes one request at a time and holds the mutex only to pop it and to mark it done, so other
// threads can queue or withdraw requests while a slow DoFunc runs.
void ControlQueue::RunPending(CHostUnit& unit, ServiceLog& log) {
    for (;;) {
        std::shared_ptr<ControlRequest> r;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_waiting.empty()) return;
            r = m_waiting.front();
            m_waiting.pop_front();
        }
        const UnitDevice* dev = nullptr;
        for (const auto& d : unit.Devices())
            if (d->conf.sid == r->sid) dev = d.get();
        const std::string head = fmt::format("control request from {}: ", r->from);
        // For the log only: func 26 with the argument "5" reads DoFunc(0x1A, 5).
        const std::string call = fmt::format("DoFunc(0x{:X}{}{})", static_cast<unsigned>(r->func),
                                             r->arg.empty() ? "" : ", ", r->arg);
        if (!dev) {
            r->status = 404;
            r->error = fmt::format("no device with SID {}", r->sid);
            log.Warn(head + call + ": refused: " + r->error);
        } else {
            r->device = dev->conf.name;
            std::string err;
            const int rc = unit.DoFunc(dev->conf.name, r->func, r->value.Data(), r->value.Len(),
                                       &r->result, &err);
            // A call that could not be made gives 503. One that was made but whose result
            // DescribeDo reads as a failure gives 422, otherwise 200.
            if (rc != HOST_EXIT_OK) {
                r->status = 503;
                r->error = err;
            } else {
                const DoOutcome did = unit.DescribeDo(dev->conf.name, r->func, r->result);
                r->what = did.what;
                r->error = did.failure;
                r->status = did.failure.empty() ? 200 : 422;
            }
            const std::string line =
                fmt::format("{}{}: {} = {}: {}{}", head, r->device, call, r->result,
                            r->what.empty() ? r->error : r->what,
                            r->what.empty() || r->error.empty() ? "" : " (" + r->error + ")");
            if (r->status == 200)
                log.Info(line);
            else
                log.Warn(line);
        }
        {
            // The answer's fields are written without the lock; setting done under it publishes
            // them to the waiting thread and keeps the wake-up from being missed.
            std::lock_guard<std::mutex> lock(m_mutex);
            r->done = true;
        }
        // All waiting handlers share one condition variable, so waking a single one could pick a
        // thread whose request is not the finished one.
        m_cv.notify_all();
    }
}

// Wakes every Submit; each one takes its own request back out of the queue.
void ControlQueue::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_cv.notify_all();
}

// The queue outlives the unit, so after a reload's Close it must be opened again or every later
// request would be refused.
void ControlQueue::Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
}

// ---- the service

struct CHostService::Running {
    // Kept so that Run can start the unit again on it when a reload fails.
    HostConfig cfg;
    // Members are destroyed in reverse order, so the server goes before the WebState it was given,
    // and that before the unit it refers to. Keep this order.
    std::unique_ptr<CHostUnit> unit;
    std::unique_ptr<WebState> web;
    std::unique_ptr<StateLog> states;
    std::unique_ptr<MqttPublisher> mqtt;
    std::unique_ptr<HttpServer> http;
};

CHostService::CHostService(const std::string& configPath, const RunOptions& opt)
    : m_path(configPath), m_opt(opt), m_log(opt.err) {
    m_opt.command = "serve";
    // The service's output is its log; --json still writes the cycles'
    // lines on standard output.
    m_opt.table = false;
    if (!m_opt.json) m_opt.quiet = true;
    // Both callbacks hold `this`, which is one reason the service must not be copied.
    m_opt.warn = [this](const std::string& text) { m_log.Warn(text); };
    m_opt.info = [this](const std::string& text) { m_log.Info(text); };
}

// Does nothing when Run has already closed the unit.
CHostService::~CHostService() {
    Close(m_run);
}

CHostUnit* CHostService::Unit() {
    return m_run ? m_run->unit.get() : nullptr;
}

int CHostService::HttpPort() const {
    return m_run && m_run->http ? m_run->http->Port() : 0;
}

// Builds the set in a local and moves it to `out` only when everything has started, so on failure
// `out` is untouched.
int CHostService::Open(const HostConfig& cfg, std::unique_ptr<Running>* out, std::string* err) {
    std::unique_ptr<Running> run(new Running);
    run->cfg = cfg;
    run->unit.reset(new CHostUnit(cfg, m_opt));
    // The alarm messages the unit that ran before had not sent yet go on.
    run->unit->CarryNotifications(&m_carry);
    int rc = run->unit->Open(err);
    if (rc != HOST_EXIT_OK) return rc;
    const std::string broker =
        cfg.mqtt.host.empty() ? std::string() : cfg.mqtt.host + ":" + std::to_string(cfg.mqtt.port);
    run->web.reset(new WebState(*run->unit, !cfg.http.token.empty(), broker));
    run->states.reset(new StateLog(m_log));
    // Before the server starts, so that a control request arriving at once is not turned away as
    // "stopping".
    m_control.Open();
    if (cfg.http.enabled) {
        run->http.reset(new HttpServer(cfg.http, *run->web, m_control, m_log));
        if (!run->http->Start(err)) {
            *err = cfg.file + ":" + std::to_string(cfg.http.line) + ": [http] " + *err;
            return HOST_EXIT_FAIL;
        }
    }
    if (!broker.empty()) {
        run->mqtt.reset(new MqttPublisher(cfg.mqtt, cfg.unit.name, m_log));
        if (!run->mqtt->Start(err)) return HOST_EXIT_FAIL;
    }
    CHostUnit& unit = *run->unit;
    unit.AddListener(run->web.get());
    unit.AddListener(run->states.get());
    if (run->mqtt) unit.AddListener(run->mqtt.get());
    // Attached anew for each unit, which is how outside listeners survive a reload.
    for (PollListener* l : m_extra) unit.AddListener(l);
    // The callbacks keep a reference to the unit itself; moving `run` out below moves only the
    // pointer, so the reference stays good.
    unit.SetService([this, &unit] { m_control.RunPending(unit, m_log); },
                    [this] { return WantsReload(); });
    m_log.Info(fmt::format(
        "unit {} started from {}: {} devices, a cycle every {:g} s; {}{}", cfg.unit.name, cfg.file,
        unit.Devices().size(), unit.Interval(),
        run->http ? fmt::format("the page on http://{}:{}/ ({})", cfg.http.host, run->http->Port(),
                                cfg.http.token.empty() ? "read-only: no token"
                                                       : "control requests with the token")
                  : std::string("no web server"),
        broker.empty() ? std::string() : "; MQTT to " + broker));
    *out = std::move(run);
    return HOST_EXIT_OK;
}

void CHostService::Close(std::unique_ptr<Running>& run) {
    if (!run) return;
    // Requests still waiting are answered first, then the server stops
    // (its handlers may wait for them), the publisher says it is offline,
    // and the unit closes its lines and databases.
    m_control.Close();
    if (run->http) run->http->Stop();
    if (run->mqtt) run->mqtt->Stop();
    run.reset();
}

// Parses the file while the old unit still runs, so a file that does not load costs no polling.
// Whether a unit can start on it shows only in Run.
bool CHostService::WantsReload() {
    if (!TakeReload()) return false;
    m_log.Info("SIGHUP: reading " + m_path + " again");
    HostConfig cfg;
    std::string e;
    if (!LoadConfigFile(m_path, &cfg, &e)) {
        m_log.Error("reload refused: " + e + "; the unit goes on with the configuration it runs");
        return false;
    }
    m_pending = cfg;
    m_reload = true;
    return true;
}

int CHostService::Start(std::string* err) {
    HostConfig cfg;
    if (!LoadConfigFile(m_path, &cfg, err)) return HOST_EXIT_USAGE;
    return Open(cfg, &m_run, err);
}

// Needs a successful Start first, since m_run is used without a test.
int CHostService::Run(std::string* err) {
    for (;;) {
        // Cleared before each poll run, so that afterwards it tells a reload from a stop or from
        // the last cycle asked for.
        m_reload = false;
        const int rc = m_run->unit->RunPoll(err);
        if (rc != HOST_EXIT_OK) {
            m_log.Error(*err + " (stopped; rows stored so far are kept)");
            Close(m_run);
            return rc;
        }
        if (!m_reload) break;
        // A good file: the unit starts again on it.  One that cannot run
        // (a type code the library does not serve, a port taken) gives way
        // to the configuration that ran.
        const HostConfig old = m_run->cfg;
        // Its notifier's queue, hold-offs and counts go to the next unit's.
        if (CHostNotifier* n = m_run->unit->Notifier()) m_carry = n->HandOver();
        // The old unit closes first because the new one may want the same port, lines and
        // databases. The configuration and the carry were copied out above, as this destroys them.
        Close(m_run);
        std::string e;
        if (Open(m_pending, &m_run, &e) == HOST_EXIT_OK) {
            m_log.Info("reloaded " + m_path);
            continue;
        }
        m_log.Error("reload refused: " + e + "; the unit goes on with the configuration it ran");
        m_run.reset();
        if (Open(old, &m_run, err) != HOST_EXIT_OK) {
            m_log.Error("cannot start the unit again: " + *err);
            if (m_carry.Messages() > 0)
                m_log.Error(
                    fmt::format("{} alarm messages not sent, nor recorded in tbAlmSend: no "
                                "unit is left to send them",
                                m_carry.Messages()));
            return HOST_EXIT_FAIL;
        }
    }
    CHostUnit& unit = *m_run->unit;
    // Separates a requested stop from cycles that simply ran out. The cycle number has to be read
    // before Close destroys the unit.
    if (StopRequested())
        m_log.Info(
            fmt::format("stopping on request in cycle {}: every device polled so far is "
                        "stored",
                        unit.CycleNow()));
    Close(m_run);
    m_log.Info("stopped");
    return HOST_EXIT_OK;
}

int ServeUnit(const std::string& configPath, const RunOptions& opt, FILE* err) {
    struct sigaction sa = {};
    sa.sa_handler = OnHangUp;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Installed before Start, because the default action of SIGHUP would end the process.
    // SA_RESTART lets interrupted reads and writes resume where the system supports it.
    sigaction(SIGHUP, &sa, nullptr);
    CHostService service(configPath, opt);
    std::string e;
    int rc = service.Start(&e);
    if (rc != HOST_EXIT_OK) {
        service.Log().Error(e);
        return rc;
    }
    rc = service.Run(&e);
    (void)err;
    return rc;
}

}  // namespace qxhost
