// The service's MQTT publisher (libmosquitto): after each poll a device's
// state and values as JSON on `qxsm/UNIT/DEVICE` (retained), the unit's
// availability on `qxsm/UNIT` ("online", and "offline" as the last will
// and on a clean stop).  Its own thread talks to the broker: connects,
// reconnects with back-off (1, 2, 4 ... 30 s) and publishes the newest
// state of every device it has not yet delivered, so that the polling
// thread never waits for the broker and the retained state is current
// again right after a reconnect.  What waits is one message per device.
#ifndef QXSM_TOOLS_HOST_HOSTMQTT_H
#define QXSM_TOOLS_HOST_HOSTMQTT_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/HostConfig.h"
#include "host/HostListen.h"

struct mosquitto;

namespace qxhost {

class ServiceLog;

// A name as one level of a topic: '/', '+', '#' and control characters
// become '_'.
std::string TopicLevel(const std::string& name);

// The first and the longest wait before the publisher tries the broker
// again (seconds); tests make them short.
void SetMqttBackoff(double first, double most);

class MqttPublisher : public PollListener {
public:
    MqttPublisher(const MqttConf& conf, const std::string& unit, ServiceLog& log);
    ~MqttPublisher() override;
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Starts the publisher's thread (the broker may be away: it is tried
    // until it is there).  False with *err when the client cannot be made.
    bool Start(std::string* err);
    // Says "offline" (retained) when connected, and disconnects.
    void Stop();

    void DevicePolled(const CycleInfo& c, const UnitDevice& dev) override;

    std::string AvailabilityTopic() const { return m_base; }
    std::string DeviceTopic(const std::string& device) const;

private:
    void Run();
    bool PublishWaiting();  // on the publisher's thread
    static void OnConnect(struct mosquitto*, void* obj, int rc);
    static void OnDisconnect(struct mosquitto*, void* obj, int rc);

    MqttConf m_conf;
    std::string m_unit, m_base, m_where;
    ServiceLog& m_log;
    struct mosquitto* m_mosq = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_connected = false;  // the broker accepted the connection
    bool m_saidAway = false;
    std::map<std::string, std::string> m_latest;  // topic: newest payload
    std::map<std::string, bool> m_waiting;        // topic: not yet delivered
};

}  // namespace qxhost

#endif
