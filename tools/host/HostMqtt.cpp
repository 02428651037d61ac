/*
 * Publishes the newest state of each device to an MQTT broker without holding up the polling.
 * DevicePolled leaves a payload in a map and marks its topic; the thread started by Start runs the
 * library's network loop, connects, and hands the marked payloads to the client. The library calls
 * OnConnect and OnDisconnect from inside that loop, and they set the flags by which Run and
 * PublishWaiting decide. m_mutex guards the map, the marks and the flags, and must be free
 * whenever the loop runs, because the callbacks take it. Stop ends the thread before the client is
 * destroyed.
 */
#include "host/HostMqtt.h"

#include <mosquitto.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/HostOutput.h"
#include "host/HostServe.h"
#include "host/HostTextOut.h"

namespace qxhost {

namespace {

// Guards the two waits below, which every publisher of the process shares.
std::mutex g_backoffMutex;
double g_first = 1.0, g_most = 30.0;
std::once_flag g_libInit;

}  // namespace

// A value of zero or less brings back the default, so (0, 0) gives 1 and 30 seconds. A publisher
// already waiting keeps its present wait and reads the new values afterwards.
void SetMqttBackoff(double first, double most) {
    std::lock_guard<std::mutex> lock(g_backoffMutex);
    g_first = first > 0 ? first : 1.0;
    g_most = most > 0 ? most : 30.0;
}

std::string TopicLevel(const std::string& name) {
    std::string out;
    // The loop variable is unsigned so that the bytes of UTF-8 characters, 0x80 and up, do not
    // compare as negative and turn into '_'. "a/b+c" becomes "a_b_c".
    for (unsigned char c : name) out += c == '/' || c == '+' || c == '#' || c < 0x20 ? '_' : c;
    return out.empty() ? "_" : out;
}

MqttPublisher::MqttPublisher(const MqttConf& conf, const std::string& unit, ServiceLog& log)
    : m_conf(conf),
      m_unit(unit),
      m_base("qxsm/" + TopicLevel(unit)),
      m_where(conf.host + ":" + std::to_string(conf.port)),
      m_log(log) {}

MqttPublisher::~MqttPublisher() {
    // Stop joins the thread, so nothing uses the client when it is destroyed. The pointer is still
    // null when Start was not called.
    Stop();
    if (m_mosq) mosquitto_destroy(m_mosq);
}

std::string MqttPublisher::DeviceTopic(const std::string& device) const {
    return m_base + "/" + TopicLevel(device);
}

bool MqttPublisher::Start(std::string* err) {
    std::call_once(g_libInit, [] { mosquitto_lib_init(); });
    // The process id keeps two processes serving the same unit apart: a broker drops the older of
    // two clients with one id.
    const std::string id =
        fmt::format("qxsm-{}-{}", TopicLevel(m_unit).substr(0, 40), static_cast<long>(getpid()));
    m_mosq = mosquitto_new(id.c_str(), true, this);
    if (!m_mosq) {
        *err = std::string("mqtt: cannot make a client: ") + strerror(errno);
        return false;
    }
    // The polling thread never calls the library; this one does, and
    // publishes from its callbacks.
    mosquitto_threaded_set(m_mosq, true);
    mosquitto_connect_callback_set(m_mosq, &MqttPublisher::OnConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttPublisher::OnDisconnect);
    // The will travels in the connect request, so it has to be set before the thread connects. 7
    // is the length of "offline" without its closing zero.
    if (mosquitto_will_set(m_mosq, m_base.c_str(), 7, "offline", 1, true) != MOSQ_ERR_SUCCESS) {
        *err = "mqtt: the unit's topic " + m_base + " cannot carry a last will";
        return false;
    }
    // Started last, because Run uses the client, its callbacks and its will from the first moment.
    m_thread = std::thread([this] { Run(); });
    return true;
}

void MqttPublisher::Stop() {
    {
        // Set under the mutex, so that the back-off wait in Run cannot check the flag, miss the
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void MqttPublisher::DevicePolled(const CycleInfo& c, const UnitDevice& dev) {
    // The payload is built before the lock is taken, which keeps the time the publisher's thread
    // may be held up short.
    const std::string payload =
        fmt::format("{{\"unit\":{},\"time\":{},\"cycle\":{},{}}}", JsonText(m_unit),
                    JsonText(LocalTime()), c.cycle, DeviceJsonFields(dev.conf, dev.last));
    const std::string topic = DeviceTopic(dev.conf.name);
    std::lock_guard<std::mutex> lock(m_mutex);
    // An undelivered payload is overwritten: three polls of a device while the broker is away
    // leave one message, the third.
    m_latest[topic] = payload;
    m_waiting[topic] = true;
}

// Runs on the publisher's thread inside mosquitto_loop. A refusal leaves m_connected false, so
// nothing is published and the back-off is not reset.
void MqttPublisher::OnConnect(struct mosquitto* m, void* obj, int rc) {
    MqttPublisher* self = static_cast<MqttPublisher*>(obj);
    if (rc != 0) {
        self->m_log.Warn("mqtt: broker " + self->m_where +
                         " refused the connection: " + mosquitto_connack_string(rc));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_connected = true;
        self->m_saidAway = false;
        // The broker may have lost what it retained: everything again.
        for (auto& w : self->m_waiting) w.second = true;
    }
    self->m_log.Info("mqtt: connected to " + self->m_where + ", publishing on " + self->m_base +
                     "/DEVICE");
    // Retained, so it replaces the "offline" that an earlier will or clean stop left on the topic.
    mosquitto_publish(m, nullptr, self->m_base.c_str(), 6, "online", 1, true);
}

void MqttPublisher::OnDisconnect(struct mosquitto*, void* obj, int) {
    MqttPublisher* self = static_cast<MqttPublisher*>(obj);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_connected = false;
}

bool MqttPublisher::PublishWaiting() {
    // One message a device at most waits in the client: what was not
    // written yet is sent as its newest state later.
    if (mosquitto_want_write(m_mosq)) return true;
    // The payloads are copied out and published without the lock, so that DevicePolled never waits
    // for a call into the library.
    std::vector<std::pair<std::string, std::string>> todo;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_connected) return true;
        for (auto& w : m_waiting) {
            if (!w.second) continue;
            // Cleared under the same lock that copies the payload: a poll coming in after it sets
            // the mark again, and its newer state goes out in a later round.
            w.second = false;
            todo.emplace_back(w.first, m_latest[w.first]);
        }
    }
    for (const auto& t : todo) {
        const int rc =
            mosquitto_publish(m_mosq, nullptr, t.first.c_str(), static_cast<int>(t.second.size()),
                              t.second.data(), 0, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting[t.first] = true;
            return false;
        }
    }
    return true;
}

void MqttPublisher::Run() {
    double backoff;
    {
        std::lock_guard<std::mutex> lock(g_backoffMutex);
        backoff = g_first;
    }
    // True once the library has taken a connection attempt; m_connected turns true only later,
    // when the broker accepts it.
    bool socket = false;
    // Warns once per outage, since OnConnect clears m_saidAway, then waits. With the defaults the
    // waits are 1, 2, 4, 8, 16, 30, 30 seconds; Stop ends one at once.
    auto away = [&](const std::string& why) {
        bool say;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connected = false;
            say = !m_saidAway;
            m_saidAway = true;
        }
        if (say)
            m_log.Warn("mqtt: broker " + m_where + " " + why +
                       "; polling goes on, publishing resumes when it is back (retrying)");
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::duration<double>(backoff), [this] { return m_stop; });
        // Taken while m_mutex is held. Code that needs both locks must keep this order, or two
        // threads can block each other.
        std::lock_guard<std::mutex> b(g_backoffMutex);
        backoff = std::min(backoff * 2, g_most);
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) break;
        }
        if (!socket) {
            const int rc =
                mosquitto_connect_async(m_mosq, m_conf.host.c_str(), m_conf.port, m_conf.keepalive);
            if (rc != MOSQ_ERR_SUCCESS) {
                away(std::string("away (") +
                     (rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc)) + ")");
                continue;
            }
            socket = true;
        }
        bool wasUp;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read before the loop runs, because OnDisconnect may clear the flag inside it; it
            // decides whether the warning says "lost" or "away".
            wasUp = m_connected;
        }
        // Waits at most 100 ms for the network, which also bounds how late a fresh state or a stop
        // is noticed here.
        const int rc = mosquitto_loop(m_mosq, 100, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            socket = false;
            away(std::string(wasUp ? "lost (" : "away (") +
                 (rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc)) + ")");
            continue;
        }
        bool connected;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connected = m_connected;
        }
        // Only an accepted connection resets the back-off, so a broker that answers but refuses is
        // still tried less and less often.
        if (connected) {
            std::lock_guard<std::mutex> b(g_backoffMutex);
            backoff = g_first;
        }
        PublishWaiting();
    }
    // A clean stop: the unit says it is offline, and what waits goes out
    // (a second at most).
    bool connected;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        connected = m_connected && socket;
    }
    if (connected) {
        // A broker discards the will on a regular disconnect, so "offline" has to be published by
        // hand first.
        mosquitto_publish(m_mosq, nullptr, m_base.c_str(), 7, "offline", 1, true);
        for (int i = 0; i < 10 && mosquitto_want_write(m_mosq); ++i)
            if (mosquitto_loop(m_mosq, 100, 1) != MOSQ_ERR_SUCCESS) break;
        mosquitto_disconnect(m_mosq);
        mosquitto_loop(m_mosq, 100, 1);
    }
}

}  // namespace qxhost
