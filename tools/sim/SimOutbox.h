// What a simulated notifier was asked to send, decoded: messages (the parts
// of a long one put together), calls and spoken texts, one line each, kept
// in order and, with a log file, appended to it.  `get DEV sent` counts the
// messages, `get DEV message:N` and `get DEV last` give one ("to NUMBER:
// TEXT"), `get DEV events` counts every line (calls and speech too) and
// `get DEV event:N` gives one.  Not thread-safe: its device guards it
// (SimNotifier, below).
#ifndef QXSM_TOOLS_SIM_SIMOUTBOX_H
#define QXSM_TOOLS_SIM_SIMOUTBOX_H

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimBus.h"
#include "textkit/TextKit.h"

namespace qxsim {

// A Unicode character as UTF-8.
inline std::string Utf8Of(unsigned u) {
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (u >> 18));
        s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
    return s;
}

// Hexadecimal text (either case) as bytes; false for an odd count or a
// character that is no hexadecimal digit.
inline bool BytesOfHex(const std::string& hex, Bytes* out) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    out->clear();
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int h = digit(hex[i]), l = digit(hex[i + 1]);
        if (h < 0 || l < 0) return false;
        out->push_back(static_cast<uint8_t>(h * 16 + l));
    }
    return true;
}

class SimOutbox {
public:
    void SetBaseDir(const std::string& dir) { m_dir = dir; }
    void SetLog(const std::string& file) { m_log = file.empty() ? file : JoinPath(m_dir, file); }

    // A message to `to`: one part `index` of `total` with reference `ref`
    // (-1: not a part); recorded once every part is in.
    void AddPart(const std::string& to, const std::string& text, int ref, int total, int index) {
        if (total <= 1 || total > 16) return Message(to, text, 1);
        auto& parts = m_parts[std::make_pair(to, ref)];
        parts.resize(static_cast<size_t>(total));
        parts[static_cast<size_t>(index - 1)] = text;
        m_have[std::make_pair(to, ref)] |= 1u << (index - 1);
        if (m_have[std::make_pair(to, ref)] != (1u << total) - 1) return;
        std::string all;
        for (const std::string& p : parts) all += p;
        m_parts.erase(std::make_pair(to, ref));
        m_have.erase(std::make_pair(to, ref));
        Message(to, all, total);
    }
    void Message(const std::string& to, const std::string& text, int parts) {
        std::string line = "to " + to + ": " + text;
        if (parts > 1) line += " (" + std::to_string(parts) + " parts)";
        m_messages.push_back(line);
        Note(line);
    }
    // Any other line (a call, a spoken text, a refused unit).
    void Note(const std::string& line) {
        m_events.push_back(line);
        if (m_log.empty()) return;
        if (FILE* f = fopen(m_log.c_str(), "a")) {
            time_t now = time(nullptr);
            struct tm t;
            localtime_r(&now, &t);
            fprintf(f, "%02d:%02d:%02d %s\n", t.tm_hour, t.tm_min, t.tm_sec, line.c_str());
            fclose(f);
        }
    }

    bool Get(const std::string& key, std::string* value) const {
        if (key == "sent") return *value = std::to_string(m_messages.size()), true;
        if (key == "events") return *value = std::to_string(m_events.size()), true;
        if (key == "last") return !m_messages.empty() && (*value = m_messages.back(), true);
        const std::vector<std::string>* list = key.compare(0, 8, "message:") == 0 ? &m_messages
                                               : key.compare(0, 6, "event:") == 0 ? &m_events
                                                                                  : nullptr;
        if (!list) return false;
        const size_t at = key.find(':') + 1;
        long n = 0;
        for (size_t i = at; i < key.size(); ++i) {
            if (key[i] < '0' || key[i] > '9' || i - at > 6) return false;
            n = n * 10 + (key[i] - '0');
        }
        if (at == key.size() || n < 1 || static_cast<size_t>(n) > list->size()) return false;
        *value = (*list)[static_cast<size_t>(n - 1)];
        return true;
    }

    std::string Summary() const {
        std::string s = std::to_string(m_messages.size()) + " sent";
        if (!m_messages.empty()) s += ", last " + m_messages.back();
        return s;
    }

private:
    std::string m_dir, m_log;
    std::vector<std::string> m_messages, m_events;
    std::map<std::pair<std::string, int>, std::vector<std::string>> m_parts;
    std::map<std::pair<std::string, int>, unsigned> m_have;
};

// What the simulated notifiers share: the lock that guards them, their
// record, the key every one takes (`log = FILE`), those of the ones that
// speak AT or command lines (`signal`; `echo = on|off`: the echo at start
// and after a reset; `errors = none|send|all`), keys set and read under the lock, and
// how such a line arrives.  Cut and Handle take m_mu themselves.
class SimNotifier : public Device {
public:
    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        const std::string v = qxtext::Trim(value);
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "log") {
            m_out.SetLog(v);
            return true;
        }
        if (SetKey(k, v)) return true;
        if (err) *err = "bad key or value '" + key + " = " + value + "' (" + Keys() + " log=FILE)";
        return false;
    }
    bool GetText(const std::string& key, std::string* value) const override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        std::lock_guard<std::mutex> lock(m_mu);
        return GetKey(k, value) || m_out.Get(k, value);
    }
    int Unit() const override { return -1; }
    void SetBaseDir(const std::string& dir) { m_out.SetBaseDir(dir); }

protected:
    // A key of the device's own (`k` lower case, `v` trimmed), m_mu held;
    // false for a key it does not have or a value that does not fit.
    virtual bool SetKey(const std::string& k, const std::string& v) = 0;
    virtual bool GetKey(const std::string& k, std::string* value) const {
        (void)k;
        (void)value;
        return false;
    }
    // Its keys for a message ("signal=0..99 ...").
    virtual const char* Keys() const = 0;

    // `signal` (0..99), `echo` and `errors`, for a device that speaks lines.
    bool LineKey(const std::string& k, const std::string& v) {
        const std::string l = qxtext::Lower(v);
        long n = 0;
        if (k == "signal" && qxtext::ParseLong(v, &n) && n >= 0 && n <= 99) {
            m_signal = static_cast<int>(n);
        } else if (k == "echo" && (l == "on" || l == "off")) {
            m_echoStored = m_echo = l == "on";
        } else if (k == "errors" && (l == "none" || l == "send" || l == "all")) {
            m_errors = l == "none" ? "" : l;
        } else {
            return false;
        }
        return true;
    }
    // ATE0, ATE1 (the echo off, on) and ATZ (the echo as stored): whether
    // `up` (upper case) was one of them.
    bool EchoCommand(const std::string& up) {
        if (up == "ATE0" || up == "ATE1")
            m_echo = up == "ATE1";
        else if (up == "ATZ")
            m_echo = m_echoStored;
        else
            return false;
        return true;
    }
    // A request line ends at CR (a LF after it taken along).
    static FrameCut CutAtCr(const uint8_t* d, size_t len) {
        for (size_t i = 0; i < len; ++i) {
            if (d[i] != '\r') continue;
            return FrameCut::At(i + 1 < len && d[i + 1] == '\n' ? i + 2 : i + 1);
        }
        return FrameCut::WaitMore();
    }
    // The reply to a request line (m_mu held): the echo, then Answer's text
    // for the command without the line ends and blanks before it and the
    // line ends after it (in upper case with `upper`); false, no reply, for
    // an empty line or an empty answer.
    bool LineReply(const Bytes& request, Bytes& reply, bool upper) {
        const std::string req(request.begin(), request.end());
        const size_t a = req.find_first_not_of("\r\n ");
        if (a == std::string::npos) return false;
        std::string cmd = req.substr(a);
        while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == '\n')) cmd.pop_back();
        const bool echo = m_echo;  // as the command came, before it runs
        std::string out = Answer(upper ? qxtext::Upper(cmd) : cmd);
        if (out.empty()) return false;
        if (echo) out = req + out;
        reply.assign(out.begin(), out.end());
        return true;
    }
    // A line device's answer to a command (m_mu held); empty: none.
    virtual std::string Answer(const std::string& cmd) {
        (void)cmd;
        return std::string();
    }
    std::string ErrorsSuffix() const { return m_errors.empty() ? "" : " errors " + m_errors; }

    // A modem's answers: OK, ERROR, the signal ("+CSQ: N,99"), a message
    // taken ("+CMGS: N", the next reference).
    static constexpr const char* kOk = "\r\nOK\r\n";
    static constexpr const char* kError = "\r\nERROR\r\n";
    static std::string CsqAnswer(int signal) {
        return "\r\n+CSQ: " + std::to_string(signal) + ",99\r\n" + kOk;
    }
    std::string Taken() {
        return "\r\n+CMGS: " + std::to_string(++m_reference % 256) + "\r\n" + kOk;
    }

    mutable std::mutex m_mu;
    SimOutbox m_out;
    std::string m_errors;  // "", "send" or "all"
    bool m_echo = false, m_echoStored = false;
    int m_reference = 0;  // of the last message taken
    int m_signal = 20;    // the signal quality a line device reports
};

// A notifier of kind D made from its section: the record's folder, then
// every key through SetText.
template <class D>
std::unique_ptr<Device> CreateNotifier(const DeviceConf& conf, std::string* err) {
    auto dev = std::make_unique<D>();
    dev->SetBaseDir(conf.baseDir);
    for (const ConfKey& kv : conf.keys) {
        std::string e;
        if (!dev->SetText(kv.key, kv.value, &e)) {
            if (err) *err = conf.Where(kv.line) + e;
            return nullptr;
        }
    }
    return dev;
}

}  // namespace qxsim

#endif
