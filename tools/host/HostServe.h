// `qxsm-host serve`: the unit as a service.  It polls like `poll`, runs
// until SIGTERM (between devices: nothing half-stored), reads its unit file
// again on SIGHUP (a bad file keeps the running configuration, and the log
// says why), logs one line per event to standard error, serves the live
// page, the JSON API and the metrics over HTTP, and publishes each device's
// state to an MQTT broker.
#ifndef QXSM_TOOLS_HOST_HOSTSERVE_H
#define QXSM_TOOLS_HOST_HOSTSERVE_H

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostConfig.h"
#include "host/HostListen.h"
#include "host/HostUnit.h"

namespace qxhost {

// The service's log: one line per event on standard error.  Under systemd
// (its JOURNAL_STREAM names standard error) a line starts with its syslog
// priority ("<4>"), which the journal keeps as the line's priority;
// elsewhere with "qxsm-host: ".  Any thread may write.
class ServiceLog {
public:
    explicit ServiceLog(FILE* err);
    void Info(const std::string& text) { Line(6, text); }
    void Warn(const std::string& text) { Line(4, text); }
    void Error(const std::string& text) { Line(3, text); }

private:
    void Line(int priority, const std::string& text);
    FILE* m_err;
    bool m_journal;
    std::mutex m_mutex;
};

// A device's state as the log tells it: a line when it changes ("rack-th:
// normal -> alarm: 温度:39.5 (告警)..."); in the first cycle a line for a
// device that is not normal, then the cycle's summary.
class StateLog : public PollListener {
public:
    explicit StateLog(ServiceLog& log) : m_log(log) {}
    void DevicePolled(const CycleInfo& c, const UnitDevice& dev) override;
    void CycleEnds(const CycleInfo& c, const CycleSummary& s) override;

private:
    ServiceLog& m_log;
    std::map<int, int> m_state;  // by SID
    bool m_saidFirst = false;
};

// A control request of the web API, handed to the polling thread, which
// carries it out between devices and answers it.
struct ControlRequest {
    int sid = 0;
    int func = 0;
    DoArgument value;
    std::string arg;   // as given, for the log
    std::string from;  // the client's address, for the log
    // The answer.
    bool done = false;
    int status = 0;      // HTTP status
    std::string device;  // its name
    int result = 0;      // what DoFunc returned
    std::string what;    // what went over the line
    std::string error;   // why it was refused or failed
};

class ControlQueue {
public:
    // Hands the request over and waits for its answer, at most `seconds`
    // (false: not answered in time, or the service is stopping).
    bool Submit(const std::shared_ptr<ControlRequest>& req, double seconds);
    // On the polling thread: carries out every waiting request.
    void RunPending(CHostUnit& unit, ServiceLog& log);
    // No more requests: those waiting are answered "stopping" (503).
    void Close();
    void Open();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<ControlRequest>> m_waiting;
    bool m_closed = false;
};

class WebState;
class HttpServer;
class MqttPublisher;

class CHostService {
public:
    CHostService(const std::string& configPath, const RunOptions& opt);
    ~CHostService();
    CHostService(const CHostService&) = delete;
    CHostService& operator=(const CHostService&) = delete;

    // Loads the unit file and starts the unit, the web server and the
    // publisher.  HOST_EXIT_USAGE for a bad file, HOST_EXIT_FAIL when
    // the unit cannot start; `err` says why.
    int Start(std::string* err);
    // Polls until stopped (or the cycles asked for are done), reloading on
    // request.  HOST_EXIT_FAIL with `err` when the unit must stop.
    int Run(std::string* err);

    // The web server's port (0 when it does not run).
    int HttpPort() const;
    // An output for the unit the service runs, and for every unit after a
    // reload (not owned).
    void AddListener(PollListener* l) { m_extra.push_back(l); }
    ServiceLog& Log() { return m_log; }
    // The unit running now (null between a reload's stop and start).
    CHostUnit* Unit();

private:
    struct Running;
    int Open(const HostConfig& cfg, std::unique_ptr<Running>* out, std::string* err);
    void Close(std::unique_ptr<Running>& run);
    bool WantsReload();

    std::string m_path;
    RunOptions m_opt;
    ServiceLog m_log;
    ControlQueue m_control;
    std::vector<PollListener*> m_extra;
    std::unique_ptr<Running> m_run;
    HostConfig m_pending;  // the file a reload read, good
    bool m_reload = false;
    // What the notifier of the unit a reload stopped hands to the next.
    CHostNotifier::Carry m_carry;
};

// `qxsm-host serve CONFIG.ini`.
int ServeUnit(const std::string& configPath, const RunOptions& opt, FILE* err);

}  // namespace qxhost

#endif
