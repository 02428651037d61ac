/*
 * Serves the page, the JSON answers, the metrics and the control requests over HTTP. Start
 * registers the routes, binds the port and runs the listener on a thread of its own, and Stop ends
 * that thread. The GET handlers for unit data check their parameters and build the answer from a
 * snapshot of the shared WebState. The control handler checks the token and every parameter first,
 * then hands a ControlRequest to the queue and waits for its outcome.
 */
#include "host/HostHttp.h"

#include <httplib.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/HostOutput.h"
#include "host/HostServe.h"
#include "host/HostWeb.h"
#include "textkit/TextKit.h"

namespace qxhost {

using namespace qxtext;

namespace {

// A GBK text argument goes no further than this (the modules' records hold
// 511 bytes).
const size_t kTextMost = 511;
// A control request waits this long for the polling thread (a message of
// eight parts takes a GSM modem about 80 s).
const double kControlWait = 120.0;

void Send(httplib::Response& res, const WebAnswer& a) {
    res.status = a.status;
    res.set_content(a.body, a.type.c_str());
}

void Error(httplib::Response& res, int status, const std::string& message) {
    Send(res, WebError(status, message));
}

// The SID of the path's first number; false (400 sent) when it is none.
bool Sid(const httplib::Request& req, httplib::Response& res, int* sid) {
    const std::string t = req.matches[1];
    // The longest 32-bit SID, -2147483648, has 11 characters. Longer text becomes LLONG_MAX
    // without being converted, so atoll cannot overflow and the range check below refuses it.
    // Leading zeros count too: twelve digits are refused even when their value is small.
    long long v = t.size() <= 11 ? atoll(t.c_str()) : LLONG_MAX;
    if (v < INT_MIN || v > INT_MAX) {
        Error(res, 400, "a SID is a 32-bit number");
        return false;
    }
    *sid = static_cast<int>(v);
    return true;
}

// Only the parameters a request takes: a name it does not know, or one
// given twice, is refused.
bool OnlyParams(const httplib::Request& req, httplib::Response& res,
                std::initializer_list<const char*> known) {
    for (const auto& p : req.params) {
        bool ok = false;
        for (const char* k : known) ok = ok || p.first == k;
        if (!ok) {
            Error(res, 400, "unknown parameter '" + p.first + "'");
            return false;
        }
        if (req.params.count(p.first) > 1) {
            Error(res, 400, "parameter '" + p.first + "' given twice");
            return false;
        }
    }
    return true;
}

// An absent parameter and an empty one both give an empty string; a caller that must tell them
// apart asks has_param itself.
std::string Param(const httplib::Request& req, const char* name) {
    return req.has_param(name) ? req.get_param_value(name) : std::string();
}

// Compares without stopping at the first difference.
bool SameSecret(const std::string& given, const std::string& token) {
    // An empty token matches nothing, not even an empty `given`. Equal sizes also keep the loop
    // within both strings.
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i) diff |= given[i] ^ token[i];
    return diff == 0;
}

}  // namespace

// The configuration is copied, but state, control and log are held by reference and must outlive
// the server.
HttpServer::HttpServer(const HttpConf& conf, WebState& state, ControlQueue& control,
                       ServiceLog& log)
    : m_conf(conf), m_state(state), m_control(control), m_log(log), m_server(new httplib::Server) {}

// Destroying a std::thread that is still joinable ends the process, and the handlers use this
// object, so the listener has to be finished first.
HttpServer::~HttpServer() {
    Stop();
}

void HttpServer::Routes() {
    httplib::Server& s = *m_server;
    auto file = [](const char* text, const char* type) {
        return [text, type](const httplib::Request&, httplib::Response& res) {
            res.set_content(text, type);
        };
    };
    s.Get("/", file(PageHtml(), "text/html; charset=utf-8"));
    s.Get("/app.js", file(PageScript(), "text/javascript; charset=utf-8"));
    s.Get("/style.css", file(PageStyle(), "text/css; charset=utf-8"));
    s.Get("/api/unit", [this](const httplib::Request& req, httplib::Response& res) {
        if (OnlyParams(req, res, {})) Send(res, UnitJson(m_state.Snapshot()));
    });
    s.Get("/api/devices", [this](const httplib::Request& req, httplib::Response& res) {
        if (OnlyParams(req, res, {})) Send(res, DevicesJson(m_state.Snapshot()));
    });
    s.Get(R"(/api/devices/(-?\d+))", [this](const httplib::Request& req, httplib::Response& res) {
        int sid;
        // The checks run left to right and stop at the first that fails, so only one of them
        // writes an error answer.
        if (Sid(req, res, &sid) && OnlyParams(req, res, {}))
            Send(res, DeviceJson(m_state.Snapshot(), sid));
    });
    s.Get(R"(/api/devices/(-?\d+)/history)",
          [this](const httplib::Request& req, httplib::Response& res) {
              int sid;
              if (Sid(req, res, &sid) && OnlyParams(req, res, {"from", "to", "limit"}))
                  Send(res, HistoryJson(m_state.Snapshot(), sid, Param(req, "from"),
                                        Param(req, "to"), Param(req, "limit")));
          });
    s.Get(R"(/api/devices/(-?\d+)/picture)",
          [this](const httplib::Request& req, httplib::Response& res) {
              int sid;
              // `t` is accepted but has no part in the answer, so a page can vary the picture's
              // address with it.
              if (Sid(req, res, &sid) && OnlyParams(req, res, {"t"}))
                  Send(res, PictureFile(m_state.Snapshot(), sid));
          });
    s.Get("/metrics", [this](const httplib::Request& req, httplib::Response& res) {
        if (OnlyParams(req, res, {})) Send(res, MetricsText(m_state.Snapshot()));
    });
    s.Post(R"(/api/devices/(-?\d+)/do)", [this](const httplib::Request& req,
                                                httplib::Response& res) {
        const std::string who = "control request from " + req.remote_addr;
        // Logs the refusal and answers it in one step. Both give void, so `return refuse(...)`
        // also leaves the handler.
        auto refuse = [&](int status, const std::string& why) {
            m_log.Warn(
                fmt::format("{}: {} {}: refused ({}): {}", who, req.method, req.path, status, why));
            Error(res, status, why);
        };
        if (m_conf.token.empty())
            return refuse(403, "the unit's API is read-only (its unit file gives no [http] token)");
        const std::string auth = req.get_header_value("Authorization");
        // compare fails for a header shorter than the seven characters of "Bearer ", so substr(7)
        // runs only where it is in range.
        if (auth.compare(0, 7, "Bearer ") != 0 || !SameSecret(auth.substr(7), m_conf.token)) {
            res.set_header("WWW-Authenticate", "Bearer");
            return refuse(401, "a control request needs the unit's token (Authorization: Bearer)");
        }
        int sid;
        // Sid has already written a 400; refuse writes the same answer again and adds the log
        // line.
        if (!Sid(req, res, &sid)) return refuse(400, "a SID is a 32-bit number");
        // OnlyParams would answer without logging, so the check is made here, where refuse can
        // record it.
        for (const auto& p : req.params)
            if ((p.first != "func" && p.first != "arg" && p.first != "text") ||
                req.params.count(p.first) > 1)
                return refuse(400, "parameters: func, arg and text, each once");
        // Shared ownership keeps the request valid for another holder after this handler has
        // returned.
        auto r = std::make_shared<ControlRequest>();
        r->sid = sid;
        r->from = req.remote_addr;
        const std::string func = Param(req, "func"), text = Param(req, "text");
        if (!ParseInt(func, &r->func))
            return refuse(400, "func is the module's function code (decimal or 0x hex)");
        if (!text.empty() && text != "0" && text != "1") return refuse(400, "text is 0 or 1");
        r->arg = Param(req, "arg");
        std::string why;
        // has_param is passed along because an empty `arg` and a missing one look the same in
        // r->arg.
        if (!r->value.Parse(r->arg, req.has_param("arg"), text == "1", &why))
            return refuse(400, why);
        // The limit applies to the parsed value's length, not to the characters that were sent.
        if (r->value.Len() > static_cast<int>(kTextMost))
            return refuse(400, fmt::format("a text argument holds at most {} bytes", kTextMost));
        // The wait holds one of the kHttpThreads server threads, for up to kControlWait seconds.
        if (!m_control.Submit(r, kControlWait))
            return refuse(503,
                          r->error.empty() ? "the unit did not carry it out in time" : r->error);
        res.status = r->status;
        // A failure without a `what` gets the plain error form. One with a `what` falls through to
        // the full object, with "done":false and the error added at its end.
        if (r->status != 200 && !r->error.empty() && r->what.empty())
            return Error(res, r->status, r->error);
        // Doubled braces are fmt's way to print one. `func` goes back as the parsed number, so a
        // request with 0x10 reads 16 here.
        res.set_content(
            fmt::format("{{\"device\":{},\"sid\":{},\"func\":{},\"result\":{},\"done\":{},"
                        "\"what\":{}{}}}",
                        JsonText(r->device), sid, r->func, r->result,
                        r->status == 200 ? "true" : "false", JsonText(r->what),
                        r->error.empty() ? "" : ",\"error\":" + JsonText(r->error)),
            "application/json; charset=utf-8");
    });
    // The library also calls this for error answers the handlers wrote themselves; the body check
    // keeps their message.
    s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        Error(res, res.status,
              res.status == 404 ? "no such page: " + req.method + " " + req.path
                                : fmt::format("refused ({})", res.status));
    });
    s.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            Error(res, 500, "the request could not be answered");
        });
    // What every answer carries: nothing cached, nothing taken from elsewhere.
    s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        // Under this policy the browser runs no inline script and applies no inline style, so the
        // page's code has to stay in /app.js and /style.css.
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self'; frame-ancestors 'none'");
    });
}

// Binding happens on the caller's thread, so a port in use is reported here; only the accept loop
// moves to the new thread. Routes and limits are set before that loop starts.
bool HttpServer::Start(std::string* err) {
    httplib::Server& s = *m_server;
    Routes();
    s.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    s.set_payload_max_length(kHttpBodyMost);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    s.set_keep_alive_max_count(20);
    s.set_keep_alive_timeout(5);
    // Cleared so that the message below cannot show an error left over from an earlier call.
    errno = 0;
    const std::string where = m_conf.host + ":" + std::to_string(m_conf.port);
    // Port 0 lets the system choose a free port, and Port() then tells which one it was.
    if (m_conf.port == 0) {
        m_port = s.bind_to_any_port(m_conf.host);
    } else {
        m_port = s.bind_to_port(m_conf.host, m_conf.port) ? m_conf.port : -1;
    }
    if (m_port <= 0) {
        *err = "cannot listen on " + where + (errno ? std::string(": ") + strerror(errno) : "");
        // Port() gives 0 rather than -1 after a failed start, and no thread exists for Stop to
        // join.
        m_port = 0;
        return false;
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return true;
}

// stop() makes listen_after_bind return, and the join waits for that. A second call, such as the
// destructor's after an explicit Stop, finds nothing left to join.
void HttpServer::Stop() {
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace qxhost
