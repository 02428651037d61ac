// `qxsm-host serve` in-process: the JSON API and /metrics against a unit
// polling the simulator (what they say is what is stored), control
// requests (the token, POST only, checked parameters, bounded requests),
// SIGHUP with a good and a bad file, and a stop between devices.
#include <httplib.h>

#include <fmt/format.h>

#include "bench/Bench.h"
#include "bench/ServeHost.h"
#include "textkit/TextKit.h"

namespace e2e {
namespace {

// Texts of this file are GBK (as the library's); the service answers UTF-8.
std::string U(const char* gbk) {
    return qxtext::GbkToUtf8(gbk);
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ServeApi : public ServeHost {
protected:
    httplib::Result Get(const std::string& path) {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(10, 0);
        return c.Get(path.c_str());
    }
    httplib::Result Post(const std::string& path, const std::string& body, bool token = true,
                         const std::string& which = kToken) {
        httplib::Client c("127.0.0.1", m_port);
        c.set_read_timeout(30, 0);
        httplib::Headers h;
        if (token) h.emplace("Authorization", "Bearer " + which);
        return c.Post(path.c_str(), h, body, "application/x-www-form-urlencoded");
    }
};

TEST_F(ServeApi, TheApiShowsWhatIsStored) {
    ASSERT_TRUE(Start(Ini()));
    ASSERT_TRUE(m_watch.WaitFor(3));

    auto unit = Get("/api/unit");
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->status, 200);
    EXPECT_NE(unit->body.find("\"unit\":\"svc\""), std::string::npos) << unit->body;
    EXPECT_NE(unit->body.find("\"devices\":3"), std::string::npos) << unit->body;
    EXPECT_NE(unit->body.find("\"control\":false"), std::string::npos) << unit->body;

    auto all = Get("/api/devices");
    ASSERT_TRUE(all);
    EXPECT_EQ(Count(all->body, "\"name\":"), 3) << all->body;
    EXPECT_NE(all->body.find("\"name\":\"th2\",\"sid\":2,\"type\":\"0x0500\",\"answered\":true,"
                             "\"stored\":true,\"state\":\"alarm\""),
              std::string::npos)
        << all->body;

    // Each device: its current row as stored, its points with the same raw
    // values, scaled, with their limits and alarm flags.
    for (int sid : {1, 2}) {
        auto one = Get("/api/devices/" + std::to_string(sid));
        ASSERT_TRUE(one);
        ASSERT_EQ(one->status, 200) << one->body;
        const int tem = Int("live.db", fmt::format("select Tem from tbEnvir where SID={}", sid));
        const int hum = Int("live.db", fmt::format("select Hum from tbEnvir where SID={}", sid));
        const int state =
            Int("live.db", fmt::format("select State from tbEnvir where SID={}", sid));
        EXPECT_NE(one->body.find(fmt::format("\"Tem\":{},\"Hum\":{}", tem, hum)), std::string::npos)
            << one->body;
        EXPECT_NE(one->body.find(fmt::format("\"State\":{}", state)), std::string::npos)
            << one->body;
        EXPECT_NE(one->body.find(fmt::format("\"point\":\"Tem\",\"note\":\"{}\",\"value\":{}.{},"
                                             "\"raw\":{},\"scale\":10,\"unit\":\"{}\",\"alarm\":{},"
                                             "\"rule\":6,\"low\":30.0,\"high\":38.0",
                                             U("温度值"), tem / 10, tem % 10, tem, U("°C"),
                                             sid == 2 ? "true" : "false")),
                  std::string::npos)
            << one->body;
    }
    EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=2"), 395);

    // The history: the newest rows, oldest first, bounded.
    const int rows = Int("second.db", "select count(*) from tbEnvir where SID=1");
    ASSERT_GE(rows, 3);
    auto hist = Get("/api/devices/1/history?limit=2");
    ASSERT_TRUE(hist);
    EXPECT_EQ(hist->status, 200) << hist->body;
    EXPECT_NE(hist->body.find("\"columns\":[\"DateUpd\",\"State\",\"Tem\",\"Hum\""),
              std::string::npos)
        << hist->body;
    EXPECT_NE(hist->body.find("\"more\":true"), std::string::npos) << hist->body;
    EXPECT_EQ(Count(hist->body, ",0,325,540,"), 2) << hist->body;
    auto later = Get("/api/devices/1/history?from=2999-01-01");
    ASSERT_TRUE(later);
    EXPECT_NE(later->body.find("\"rows\":[]"), std::string::npos) << later->body;
    auto day = Get("/api/devices/1/history?to=" +
                   Text("second.db", "select date(max(DateUpd)) from tbEnvir") + "&limit=5000");
    ASSERT_TRUE(day);
    EXPECT_GE(Count(day->body, ",325,540,"), rows) << day->body;

    // Requests the API does not take: a 4xx, and nothing is stored for them.
    const struct {
        const char* path;
        int status;
    } bad[] = {
        {"/api/devices/99", 404},
        {"/api/devices/99999999999", 400},
        {"/api/devices/1/history?limit=0", 400},
        {"/api/devices/1/history?limit=5001", 400},
        {"/api/devices/1/history?limit=1x", 400},
        {"/api/devices/1/history?from=2026-13", 400},
        {"/api/devices/1/history?from=2026-01-01%27%20or%201=1", 400},
        {"/api/devices/1/history?to=1&to=2", 400},
        {"/api/devices/1/history?sid=2", 400},
        {"/api/devices/1/picture", 404},
        {"/api/devices/abc", 404},
        {"/nothing", 404},
    };
    for (const auto& b : bad) {
        auto r = Get(b.path);
        ASSERT_TRUE(r) << b.path;
        EXPECT_EQ(r->status, b.status) << b.path << ": " << r->body;
        EXPECT_NE(r->body.find("\"error\":"), std::string::npos) << b.path;
    }
    // A request line past the server's bound.
    auto huge = Get("/api/devices?" + std::string(9000, 'a'));
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 414);

    // Without a token the API is read-only, and the log says who asked.
    const std::string before = Sim("get leak hr:8");
    auto refused = Post("/api/devices/3/do", "func=0x060008&arg=77");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << refused->body;
    EXPECT_EQ(Sim("get leak hr:8"), before);
    EXPECT_NE(Log().find("control request from 127.0.0.1: POST /api/devices/3/do: refused (403)"),
              std::string::npos)
        << Log();
}

// /metrics in the Prometheus text format: each point's value with its
// labels, each device's state, its polls and failures; promtool (Debian's
// prometheus) accepts it where it is installed.
TEST_F(ServeApi, MetricsCarryTheValuesAndCounts) {
    ASSERT_TRUE(Start(Ini(), nullptr));
    ASSERT_TRUE(m_watch.WaitFor(2));
    auto m = Get("/metrics");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->status, 200);
    EXPECT_EQ(m->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    const std::string& t = m->body;
    const std::string th1 = "unit=\"svc\",device=\"th1\",sid=\"1\",type=\"0x0500\"";
    EXPECT_NE(t.find("qxsm_point_value{" + th1 + ",point=\"Tem\"} 32.5\n"), std::string::npos) << t;
    EXPECT_NE(t.find("qxsm_point_alarm{unit=\"svc\",device=\"th2\",sid=\"2\",type=\"0x0500\","
                     "point=\"Tem\"} 1\n"),
              std::string::npos)
        << t;
    EXPECT_NE(
        t.find("qxsm_device_state{unit=\"svc\",device=\"th2\",sid=\"2\",type=\"0x0500\"} 1\n"),
        std::string::npos)
        << t;
    EXPECT_NE(t.find("qxsm_poll_failures_total{" + th1 + "} 0\n"), std::string::npos) << t;
    EXPECT_NE(t.find("# TYPE qxsm_polls_total counter\n"), std::string::npos) << t;
    EXPECT_NE(t.find("qxsm_poll_duration_seconds{" + th1 + "} 0."), std::string::npos) << t;

    // A device that stops answering: its failures are counted.
    ASSERT_EQ(Sim("fault th1 silence").compare(0, 2, "ok"), 0);
    const int at = m_watch.Cycles();
    ASSERT_TRUE(m_watch.WaitFor(at + 2));
    auto f = Get("/metrics");
    ASSERT_TRUE(f);
    EXPECT_NE(f->body.find("qxsm_device_answered{" + th1 + "} 0\n"), std::string::npos) << f->body;
    EXPECT_EQ(f->body.find("qxsm_poll_failures_total{" + th1 + "} 0\n"), std::string::npos)
        << f->body;

    if (bench::RunShell("command -v promtool").empty()) {
        GTEST_SKIP() << "promtool (Debian's prometheus) is not installed: the format is not "
                        "checked by it";
    }
    WriteFile(m_dir + "/metrics.txt", f->body);
    int status = -1;
    const std::string out =
        bench::RunShell("promtool check metrics < '" + m_dir + "/metrics.txt'", &status);
    EXPECT_EQ(status, 0) << out;
}

// A control request: refused without the token or with another, by GET,
// with parameters it does not take or a body past its bound (nothing is
// carried out); with the token, carried out by the polling thread between
// devices and logged.
TEST_F(ServeApi, ControlRequestsNeedTheToken) {
    ASSERT_TRUE(Start(Ini(std::string("token=") + kToken + "\n")));
    ASSERT_TRUE(m_watch.WaitFor(1));
    ASSERT_EQ(Sim("set leak hr:8 5").compare(0, 2, "ok"), 0);
    const std::string path = "/api/devices/3/do";
    const struct {
        const char* body;
        bool token;
        const char* which;
        int status;
    } refused[] = {
        {"func=0x060008&arg=77", false, kToken, 401},
        {"func=0x060008&arg=77", true, "test-token-0123456789abcdeX", 401},
        {"func=0x060008&arg=77", true, "test-token", 401},
        {"func=six&arg=77", true, kToken, 400},
        {"func=0x060008&arg=77x", true, kToken, 400},
        {"func=0x060008&arg=77&text=2", true, kToken, 400},
        {"func=0x060008&arg=77&mode=1", true, kToken, 400},
        {"func=0x060008&arg=77&arg=78", true, kToken, 400},
        {"arg=77", true, kToken, 400},
    };
    for (const auto& r : refused) {
        auto res = Post(path, r.body, r.token, r.which);
        ASSERT_TRUE(res) << r.body;
        EXPECT_EQ(res->status, r.status) << r.body << ": " << res->body;
    }
    auto big = Post(path, "func=0x060008&arg=77&x=" + std::string(5000, 'a'));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    auto get = Get(path + "?func=0x060008&arg=77");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
    EXPECT_EQ(Sim("get leak hr:8"), "ok leak hr:8=5");

    auto done = Post(path, "func=0x060008&arg=77");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200) << done->body;
    EXPECT_NE(done->body.find("\"device\":\"leak\",\"sid\":3,\"func\":393224,\"result\":1,"
                              "\"done\":true,\"what\":\"sent 03 06 00 08 00 4D"),
              std::string::npos)
        << done->body;
    EXPECT_EQ(Sim("get leak hr:8"), "ok leak hr:8=77");
    EXPECT_NE(Log().find("control request from 127.0.0.1: leak: DoFunc(0x60008, 77) = 1: sent 03 "
                         "06 00 08 00 4D"),
              std::string::npos)
        << Log();

    // A code the module does not act on: said as such (nothing was sent).
    auto none = Post("/api/devices/1/do", "func=5");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 422) << none->body;
    auto nobody = Post("/api/devices/42/do", "func=5");
    ASSERT_TRUE(nobody);
    EXPECT_EQ(nobody->status, 404) << nobody->body;
    // Polling went on throughout.
    const int at = m_watch.Cycles();
    EXPECT_TRUE(m_watch.WaitFor(at + 1));
}

// SIGHUP: a bad file is refused with its line, and the unit goes on with
// the configuration it runs; a file that parses but cannot run (a type
// code the library does not serve) too; a good one runs.
TEST_F(ServeApi, ReloadKeepsTheRunningConfigurationOnABadFile) {
    const std::string one = UnitSection("svc", "interval=0\ncommit=0\n") +
                            "[http]\nlisten=127.0.0.1:" + std::to_string(m_port) + "\n" +
                            SimChannel("bus", "rs485", 200) + Dev("th1", 1, 0x0500, 1);
    ASSERT_TRUE(Start(one));
    ASSERT_TRUE(m_watch.WaitFor(1));

    WriteFile(m_dir + "/unit.ini", one + "bogus=1\n");
    RequestReload();
    ASSERT_TRUE(WaitForLog("reload refused: " + m_dir + "/unit.ini:"));
    EXPECT_NE(Log().find("unknown key 'bogus' in [device:th1]; the unit goes on with the "
                         "configuration it runs"),
              std::string::npos)
        << Log();
    int at = m_watch.Cycles();
    ASSERT_TRUE(m_watch.WaitFor(at + 2));
    auto still = httplib::Client("127.0.0.1", m_port).Get("/api/unit");
    ASSERT_TRUE(still);
    EXPECT_NE(still->body.find("\"devices\":1"), std::string::npos) << still->body;

    WriteFile(m_dir + "/unit.ini", one + Dev("panel", 9, 0x0401, 9));
    RequestReload();
    ASSERT_TRUE(WaitForLog("unknown type code 0x0401 for device panel; the unit goes on"));
    at = m_watch.Cycles();
    ASSERT_TRUE(m_watch.WaitFor(at + 1));

    WriteFile(m_dir + "/unit.ini", one + Dev("th2", 2, 0x0500, 2));
    RequestReload();
    ASSERT_TRUE(WaitForLog("reloaded " + m_dir + "/unit.ini"));
    at = m_watch.Cycles();
    ASSERT_TRUE(m_watch.WaitFor(at + 1));
    auto now = httplib::Client("127.0.0.1", m_port).Get("/api/unit");
    ASSERT_TRUE(now);
    EXPECT_NE(now->body.find("\"devices\":2"), std::string::npos) << now->body;
    EXPECT_GT(Int("second.db", "select count(*) from tbEnvir where SID=2"), 0);
    EXPECT_EQ(Stop(), HOST_EXIT_OK);
}

// A stop asked for while a cycle runs (what SIGTERM's handler does) ends
// the service after the device being polled: that one is stored whole,
// the rest of the cycle is not polled.
TEST_F(ServeApi, AStopEndsTheCycleBetweenDevices) {
    m_watch.onDevice = [](const CycleInfo& c, const UnitDevice& dev) {
        if (c.cycle == 3 && dev.conf.sid == 1) RequestStop();
    };
    ASSERT_TRUE(Start(Ini()));
    m_thread.join();
    EXPECT_EQ(m_rc, HOST_EXIT_OK) << m_runErr;
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where SID=1"), 3);
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where SID=2"), 2);
    EXPECT_EQ(Int("second.db", "select count(*) from tbLeak where SID=3"), 2);
    // The live row of the last device stored is its last history row.
    EXPECT_EQ(Text("live.db", "select DateUpd from tbEnvir where SID=1"),
              Text("second.db", "select max(DateUpd) from tbEnvir where SID=1"));
    const std::string log = Log();
    EXPECT_NE(log.find("stopping on request in cycle 3"), std::string::npos) << log;
    EXPECT_NE(log.find("qxsm-host: stopped\n"), std::string::npos) << log;
    EXPECT_NE(log.find(U("qxsm-host: th2: alarm: 温度:39.5 (告警)")), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
