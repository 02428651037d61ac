// The service with its peers: Debian's mosquitto broker (the messages
// carry what is stored; the broker stopped and started again: polling goes
// on, publishing resumes, the retained state is current), Debian's headless
// Chromium (the live page as a person sees it), and the real signals on
// the real program (SIGHUP with a bad file, SIGTERM).
#include <mosquitto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "bench/Bench.h"
#include "bench/ServeHost.h"
#include "host/HostMqtt.h"
#include "textkit/TextKit.h"

namespace e2e {
namespace {

bool Have(const char* program) {
    return !bench::RunShell(std::string("command -v ") + program).empty();
}

// A program of the test's with its standard error on a pipe the test
// reads line by line (waiting for what it says, never for a time).
class Child {
public:
    explicit Child(const std::vector<std::string>& words, bool viaTool = false) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::unique_ptr<bench::ToolCommand> tool;
        std::vector<char*> argv;
        std::vector<std::string> w = words;
        if (viaTool)
            tool.reset(
                new bench::ToolCommand(w[0], std::vector<std::string>(w.begin() + 1, w.end())));
        for (std::string& s : w) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 2);
            close(fds[0]);
            close(fds[1]);
            if (tool) tool->Exec();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_err = fdopen(fds[0], "r");
    }
    ~Child() {
        Stop(SIGKILL);
        if (m_err) fclose(m_err);
    }
    // Reads standard error until a line holds `text`; false at its end.
    bool WaitFor(const std::string& text) {
        char line[4096];
        while (m_err && fgets(line, sizeof line, m_err)) {
            m_said += line;
            if (std::string(line).find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Sends `sig` and waits for the end; the exit status.
    int Stop(int sig = SIGTERM) {
        if (m_pid <= 0) return m_status;
        kill(m_pid, sig);
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return m_status;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    int Wait() {
        if (m_pid > 0) waitpid(m_pid, &m_status, 0);
        m_pid = -1;
        return m_status;
    }
    const std::string& Said() const { return m_said; }
    std::string Rest() {
        WaitFor("\x01never\x01");
        return m_said;
    }

private:
    pid_t m_pid = -1;
    FILE* m_err = nullptr;
    std::string m_said;
    int m_status = -1;
};

// Debian's broker on a free loopback port.
class Broker {
public:
    explicit Broker(int port) : m_port(port) {}
    bool Start() {
        m_child.reset(new Child({"mosquitto", "-p", std::to_string(m_port)}));
        return m_child->WaitFor("running");
    }
    void Stop() {
        if (m_child) m_child->Stop(SIGTERM);
        m_child.reset();
    }
    ~Broker() { Stop(); }

private:
    int m_port;
    std::unique_ptr<Child> m_child;
};

// A client that keeps the last message of every topic under qxsm/.
class Subscriber {
public:
    explicit Subscriber(int port) {
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, this);
        mosquitto_connect_callback_set(m_mosq, [](struct mosquitto* m, void*, int rc) {
            if (rc == 0) mosquitto_subscribe(m, nullptr, "qxsm/#", 1);
        });
        mosquitto_message_callback_set(
            m_mosq, [](struct mosquitto*, void* obj, const struct mosquitto_message* msg) {
                Subscriber* self = static_cast<Subscriber*>(obj);
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_last[msg->topic] =
                    std::string(static_cast<const char*>(msg->payload), msg->payloadlen);
                self->m_cv.notify_all();
            });
        mosquitto_connect(m_mosq, "127.0.0.1", port, 30);
        mosquitto_loop_start(m_mosq);
    }
    ~Subscriber() {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, true);
        mosquitto_destroy(m_mosq);
    }
    // The topic's last message once it holds `text`; empty after `seconds`.
    std::string WaitFor(const std::string& topic, const std::string& text, double seconds = 20) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
            auto it = m_last.find(topic);
            return it != m_last.end() && it->second.find(text) != std::string::npos;
        });
        auto it = m_last.find(topic);
        return it != m_last.end() && it->second.find(text) != std::string::npos ? it->second
                                                                                : std::string();
    }
    std::string Last(const std::string& topic) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last[topic];
    }

private:
    struct mosquitto* m_mosq;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, std::string> m_last;
};

class ServePeers : public ServeHost {};

TEST_F(ServePeers, MqttPublishesWhatIsStoredAndResumesAfterTheBroker) {
    if (!Have("mosquitto")) GTEST_SKIP() << "mosquitto (Debian's broker) is not installed";
    const int port = FreePort();
    Broker broker(port);
    ASSERT_TRUE(broker.Start());
    SetMqttBackoff(0.05, 0.2);
    ASSERT_TRUE(Start(Ini("", fmt::format("[mqtt]\nbroker=127.0.0.1:{}\n", port))));
    {
        Subscriber sub(port);
        const std::string th1 = sub.WaitFor("qxsm/svc/th1", "\"Tem\":{\"value\":32.5,\"raw\":325");
        ASSERT_FALSE(th1.empty()) << sub.Last("qxsm/svc/th1");
        EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=1"), 325);
        EXPECT_NE(th1.find("\"unit\":\"svc\""), std::string::npos) << th1;
        EXPECT_NE(th1.find("\"name\":\"th1\",\"sid\":1,\"type\":\"0x0500\",\"answered\":true,"
                           "\"stored\":true,\"state\":\"normal\""),
                  std::string::npos)
            << th1;
        EXPECT_FALSE(sub.WaitFor("qxsm/svc/th2", "\"state\":\"alarm\"").empty());
        EXPECT_EQ(sub.WaitFor("qxsm/svc", "online"), "online");
    }

    // The broker goes away: the unit polls and stores on, and says it once.
    broker.Stop();
    ASSERT_EQ(Sim("set th1 hr:1 300").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(WaitForLog("mqtt: broker 127.0.0.1:" + std::to_string(port) + " lost"));
    const int at = m_watch.Cycles();
    ASSERT_TRUE(m_watch.WaitFor(at + 3));
    EXPECT_EQ(Int("live.db", "select Tem from tbEnvir where SID=1"), 300);

    // Back (without what it retained before): the state is current again.
    ASSERT_TRUE(broker.Start());
    Subscriber again(port);
    EXPECT_FALSE(again.WaitFor("qxsm/svc/th1", "\"Tem\":{\"value\":30.0,\"raw\":300").empty())
        << again.Last("qxsm/svc/th1");
    EXPECT_EQ(again.WaitFor("qxsm/svc", "online"), "online");
    EXPECT_TRUE(WaitForLog("mqtt: connected to 127.0.0.1:" + std::to_string(port)));
    // A clean stop says the unit is offline.
    EXPECT_EQ(Stop(), HOST_EXIT_OK);
    EXPECT_EQ(again.WaitFor("qxsm/svc", "offline"), "offline");
    SetMqttBackoff(0, 0);
}

// The live page in Debian's headless Chromium: the DOM after its scripts
// ran shows the device names, a value with its unit, the alarm colour of
// the device in alarm and the chart drawn; a screenshot is kept.
TEST_F(ServePeers, TheLivePageInABrowser) {
    if (!Have("chromium")) GTEST_SKIP() << "chromium (Debian's browser) is not installed";
    ASSERT_TRUE(Start(Ini()));
    ASSERT_TRUE(m_watch.WaitFor(3));
    const std::string flags = fmt::format(
        "chromium --headless=new --disable-gpu --disable-background-networking "
        "--disable-component-update --disable-sync --no-first-run --user-data-dir='{}/chrome' "
        "--virtual-time-budget=8000 {}",
        m_dir, geteuid() == 0 ? "--no-sandbox" : "");
    const std::string url = fmt::format("'http://127.0.0.1:{}/#sid=1'", m_port);
    FILE* p = popen((flags + " --dump-dom " + url + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string dom;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
    pclose(p);
    for (const char* name : {"th1", "th2", "leak"})
        EXPECT_NE(dom.find(fmt::format("<span class=\"name\">{}<", name)), std::string::npos)
            << name << "\n"
            << dom;
    EXPECT_NE(dom.find(qxtext::GbkToUtf8("<td class=\"value\">32.5 °C</td>")), std::string::npos)
        << dom;
    const size_t card = dom.find("data-sid=\"2\" data-state=\"alarm\"");
    ASSERT_NE(card, std::string::npos) << dom;
    const std::string tag = dom.substr(card, dom.find('>', card) - card);
    EXPECT_NE(tag.find("rgb(198, 40, 40)"), std::string::npos) << tag;
    EXPECT_NE(dom.find("<tr class=\"alarm\" data-point=\"Tem\">"), std::string::npos) << dom;
    const size_t chart = dom.find("<canvas id=\"chart\"");
    ASSERT_NE(chart, std::string::npos) << dom;
    const std::string canvas = dom.substr(chart, dom.find('>', chart) - chart);
    EXPECT_NE(canvas.find("data-drawn=\"yes\""), std::string::npos) << canvas;
    EXPECT_EQ(canvas.find("data-points=\"0\""), std::string::npos) << canvas;

    const std::string dir = std::string(QXSM_BINARY_DIR) + "/artefacts";
    mkdir(dir.c_str(), 0755);
    const std::string shot = dir + "/serve-page.png";
    unlink(shot.c_str());
    bench::RunShell(flags + " --window-size=1280,1000 --screenshot='" + shot + "' " + url);
    std::ifstream png(shot, std::ios::binary);
    char magic[8] = {};
    png.read(magic, 8);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG") << "no screenshot at " << shot;
}

// The real program under the real signals: SIGHUP with a bad file is
// refused and polling goes on, SIGTERM ends it with exit 0.
TEST_F(ServePeers, TheProgramTakesSighupAndSigterm) {
    const std::string ini = Ini();
    WriteFile(m_dir + "/unit.ini", ini);
    Child host({std::string(QXSM_BINARY_DIR) + "/qxsm-host", "--lib", QXSM_BUILD_LIB_PATH, "serve",
                m_dir + "/unit.ini"},
               true);
    ASSERT_TRUE(host.WaitFor("cycle 1: 3 devices")) << host.Said();
    WriteFile(m_dir + "/unit.ini", ini + "[nothing]\n");
    host.Signal(SIGHUP);
    ASSERT_TRUE(host.WaitFor("reload refused")) << host.Said();
    EXPECT_NE(host.Said().find("unknown section [nothing]"), std::string::npos) << host.Said();
    const int rows = Int("second.db", "select count(*) from tbEnvir where SID=1");
    host.Signal(SIGTERM);
    const int status = host.Wait();
    const std::string said = host.Rest();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
    EXPECT_NE(said.find("stopping on request"), std::string::npos) << said;
    EXPECT_NE(said.find("qxsm-host: stopped"), std::string::npos) << said;
    EXPECT_GE(Int("second.db", "select count(*) from tbEnvir where SID=1"), rows);
}

}  // namespace
}  // namespace e2e
