/*
 * Runs the host service inside the test process, with a scratch folder, config, log file and
 * loopback port for each test. SetUp prepares these, Start builds the service and runs it on its
 * own thread, and Stop ends that thread before the service is destroyed. The polling thread
 * reports to CycleWatch, whose counter under a mutex lets the test thread wait for progress.
 * Database and log reads go through the files, not through the service object.
 */
#include "bench/ServeHost.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace e2e {

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// result is 0 when either call fails. The socket is closed before returning, so the port is not
// reserved.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

void CycleWatch::DevicePolled(const CycleInfo& c, const UnitDevice& dev) {
    if (onDevice) onDevice(c, dev);
}

void CycleWatch::CycleEnds(const CycleInfo&, const CycleSummary&) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_cycles;
    }
    m_cv.notify_all();
}

// `n` is a total since the watch was made, not a count from this call: after 5 cycles, WaitFor(3)
// returns true at once.
bool CycleWatch::WaitFor(int n, double seconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::duration<double>(seconds),
                         [&] { return m_cycles >= n; });
}

int CycleWatch::Cycles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cycles;
}

void ServeHost::SetUp() {
    ClearStop();
    TakeReload();
    m_dir = NewDir();
    WriteFile(m_dir + "/sim.ini", kSim);
    m_port = FreePort();
    m_logPath = m_dir + "/service.log";
    m_log = fopen(m_logPath.c_str(), "w");
}

void ServeHost::TearDown() {
    Stop();
    if (m_log) fclose(m_log);
    ClearStop();
}

std::string ServeHost::Ini(const std::string& http, const std::string& extra) {
    return UnitSection("svc", "interval=0\ncommit=0\n") +
           "[http]\nlisten=127.0.0.1:" + std::to_string(m_port) + "\n" + http + extra +
           SimChannel("bus", "rs485", 200) + Dev("th1", 1, 0x0500, 1) + Dev("th2", 2, 0x0500, 2) +
           Dev("leak", 3, 0x0600, 3);
}

bool ServeHost::Start(const std::string& ini, std::string* err) {
    WriteFile(m_dir + "/unit.ini", ini);
    RunOptions opt;
    opt.lib = QXSM_BUILD_LIB_PATH;
    opt.err = m_log;
    m_service.reset(new CHostService(m_dir + "/unit.ini", opt));
    // Added before the thread starts, so the first cycle is counted too.
    m_service->AddListener(&m_watch);
    std::string e;
    if (m_service->Start(&e) != HOST_EXIT_OK) {
        if (err) *err = e;
        m_service.reset();
        return false;
    }
    m_thread = std::thread([this] { m_rc = m_service->Run(&m_runErr); });
    return true;
}

int ServeHost::Stop() {
    // Makes a second call harmless: TearDown calls Stop even when the test already did, and gets
    // the same exit code again (-1 if Run never returned one).
    if (m_thread.joinable()) {
        RequestStop();
        WakePollLoop();
        m_thread.join();
    }
    m_service.reset();
    return m_rc;
}

std::string ServeHost::Log() {
    std::ifstream in(m_logPath);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ServeHost::WaitForLog(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The log grows with the cycles: look again after each.
    for (int n = m_watch.Cycles(); std::chrono::steady_clock::now() < end; ++n) {
        if (Log().find(text) != std::string::npos) return true;
        // With 7 cycles seen this waits for the 8th, then the 9th, at most a second each, so the
        // deadline can be passed by about a second.
        m_watch.WaitFor(n + 1, 1.0);
    }
    // A last look, for text logged during the final wait.
    return Log().find(text) != std::string::npos;
}

std::string ServeHost::Sim(const std::string& line) {
    CHostUnit* unit = m_service ? m_service->Unit() : nullptr;
    return unit && unit->Sims() ? unit->Sims()->Command(m_dir + "/sim.ini", line) : "no unit";
}

int ServeHost::Int(const char* file, const std::string& sql) {
    CSqliteDb db;
    EXPECT_EQ(db.Open((m_dir + "/" + file).c_str()), 1);
    return db.QueryInt(sql.c_str());
}

std::string ServeHost::Text(const char* file, const std::string& sql) {
    CSqliteDb db;
    EXPECT_EQ(db.Open((m_dir + "/" + file).c_str()), 1);
    return db.QueryText(sql.c_str());
}

}  // namespace e2e
