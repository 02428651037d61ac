// What a simulated notifier was asked to send, decoded: messages (the parts
// of a long one put together), calls and spoken texts, one line each, kept
// in order and, with a log file, appended to it.  `get DEV sent` counts the
// messages, `get DEV message:N` and `get DEV last` give one ("to NUMBER:
// TEXT"), `get DEV events` counts every line (calls and speech too) and
// `get DEV event:N` gives one.  Not thread-safe: its device guards it.
#ifndef QXSM_TOOLS_SIM_SIMOUTBOX_H
#define QXSM_TOOLS_SIM_SIMOUTBOX_H

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/SimBus.h"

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
