// The service's web server (cpp-httplib): the live page, the JSON API, the
// metrics and control requests.  Its handlers run on the server's own
// threads: they read a copy of the unit's state and the databases on their
// own connections, and hand control requests to the polling thread.
#ifndef QXSM_TOOLS_HOST_HOSTHTTP_H
#define QXSM_TOOLS_HOST_HOSTHTTP_H

#include <memory>
#include <string>
#include <thread>

#include "host/HostConfig.h"

namespace httplib {
class Server;
}

namespace qxhost {

class WebState;
class ControlQueue;
class ServiceLog;

// The page's files, embedded from tools/host/web/.
const char* PageHtml();
const char* PageScript();
const char* PageStyle();

// What a request may be: its body (a control request's form), its target.
enum { kHttpBodyMost = 4096, kHttpThreads = 4 };

class HttpServer {
public:
    HttpServer(const HttpConf& conf, WebState& state, ControlQueue& control, ServiceLog& log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts serving; false with *err ("cannot listen on
    // 127.0.0.1:8480: Address already in use").
    bool Start(std::string* err);
    void Stop();
    int Port() const { return m_port; }

private:
    void Routes();
    HttpConf m_conf;
    WebState& m_state;
    ControlQueue& m_control;
    ServiceLog& m_log;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace qxhost

#endif
