// The unit as the web server shows it: a listener of the poll loop keeps
// each device's last result (the polling thread writes it under a lock and
// never waits for a reader), and the API's answers are made from a copy of
// it and from the databases, read on the web server's own connections.
#ifndef QXSM_TOOLS_HOST_HOSTWEB_H
#define QXSM_TOOLS_HOST_HOSTWEB_H

#include <mutex>
#include <string>
#include <vector>

#include "host/HostListen.h"
#include "host/HostNotify.h"

namespace qxhost {

class CHostUnit;

struct WebDevice {
    DeviceConf conf;
    int own = 0;        // the module's own type code
    std::string table;  // the module's data table
    DeviceStatus last;
    std::string polledAt;  // local time of the last poll
    long long polls = 0, failures = 0, notStored = 0;
};

struct WebSnapshot {
    std::string unit;
    std::string started;  // local time the unit started
    int cycle = 0, total = 0;
    long long cycles = 0;  // cycles polled since the start
    std::string time;      // local time the last cycle ended
    double cycleSeconds = 0;
    CycleSummary summary;
    double interval = 0;
    bool control = false;  // control requests allowed (a token is set)
    std::string mqtt;      // the broker, empty: none
    std::string live, history, pictures;
    int busyMs = 2000;
    std::vector<WebDevice> devices;
    std::vector<NotifyStatus> notifiers;  // the [alarm:NAME] rules' sends
};

class WebState : public PollListener {
public:
    WebState(const CHostUnit& unit, bool control, const std::string& mqtt);
    void CycleBegins(const CycleInfo& c) override;
    void DevicePolled(const CycleInfo& c, const UnitDevice& dev) override;
    void CycleEnds(const CycleInfo& c, const CycleSummary& s) override;
    WebSnapshot Snapshot() const;

private:
    mutable std::mutex m_mutex;
    WebSnapshot m_s;
    const CHostNotifier* m_notify;  // the unit's, which keeps its own counts
    double m_cycleStart = 0;
};

// An answer of the API: its HTTP status, its body and the body's type.
struct WebAnswer {
    int status = 200;
    std::string body;
    std::string type = "application/json; charset=utf-8";
};
WebAnswer WebError(int status, const std::string& message);

// GET /api/unit, /api/devices.
WebAnswer UnitJson(const WebSnapshot& s);
WebAnswer DevicesJson(const WebSnapshot& s);
// GET /api/devices/SID: the device, its points with values, limits and
// alarm flags, its current row as stored; a camera's snapshot, a door
// controller's last events.
WebAnswer DeviceJson(const WebSnapshot& s, int sid);
// GET /api/devices/SID/history?from=&to=&limit=: the rows of its data table
// in the history database, newest `limit` (at most kHistoryMost) between
// `from` and `to` ("YYYY-MM-DD HH:MM:SS", a date alone, or empty), oldest
// first.
enum { kHistoryDefault = 500, kHistoryMost = 5000 };
WebAnswer HistoryJson(const WebSnapshot& s, int sid, const std::string& from, const std::string& to,
                      const std::string& limit);
// GET /api/devices/SID/picture: the camera's last snapshot (JPEG).
WebAnswer PictureFile(const WebSnapshot& s, int sid);
// GET /metrics, in the Prometheus text format.
WebAnswer MetricsText(const WebSnapshot& s);

// The unit of a point's value, known by its variable's name ("Tem": "°C");
// empty when the host does not know it.
std::string PointUnit(const std::string& var);

}  // namespace qxhost

#endif
