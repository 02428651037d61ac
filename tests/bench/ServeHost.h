// The service end to end: a `qxsm-host serve` unit polling the simulator
// on a thread of the test, its log in a file, its web server on a free
// loopback port, and the peers the tests start (an MQTT broker, a browser).
#ifndef QXSM_TESTS_BENCH_SERVEHOST_H
#define QXSM_TESTS_BENCH_SERVEHOST_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "bench/HostE2e.h"
#include "host/HostServe.h"

namespace e2e {

// A port of 127.0.0.1 free when asked.
int FreePort();

// Counts the cycles a service polls; a test waits for a number of them,
// and may act on a device's result (from the polling thread).
class CycleWatch : public PollListener {
public:
    void DevicePolled(const CycleInfo& c, const UnitDevice& dev) override;
    void CycleEnds(const CycleInfo& c, const CycleSummary& s) override;
    // True once `n` cycles ended, false after `seconds`.
    bool WaitFor(int n, double seconds = 20);
    int Cycles();
    std::function<void(const CycleInfo&, const UnitDevice&)> onDevice;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_cycles = 0;
};

class ServeHost : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A unit of the simulator's th1 (SID 1, 32.5 degrees), th2 (SID 2, 39.5:
    // above its limit) and the leak detector (SID 3), polled without a
    // pause, each store committed at once, its page on m_port; `http` and `extra` lines after
    // [http].
    std::string Ini(const std::string& http = "", const std::string& extra = "");
    // Starts the service on `ini` and runs it on a thread; false with the
    // message.
    bool Start(const std::string& ini, std::string* err = nullptr);
    // Asks it to stop and waits for it; its exit code.
    int Stop();
    // What the service logged so far.
    std::string Log();
    // True once the log holds `text`, false after `seconds` of cycles.
    bool WaitForLog(const std::string& text, double seconds = 20);
    std::string Sim(const std::string& line);
    // A value from one of the unit's databases, read on a connection of the
    // test's own.
    int Int(const char* file, const std::string& sql);
    std::string Text(const char* file, const std::string& sql);

    std::string m_dir;
    int m_port = 0;
    std::string m_logPath;
    FILE* m_log = nullptr;
    CycleWatch m_watch;
    std::unique_ptr<CHostService> m_service;
    std::thread m_thread;
    int m_rc = -1;
    std::string m_runErr;
};

// The token the tests' units carry.
inline const char kToken[] = "test-token-0123456789abcdef";

}  // namespace e2e

#endif
