// A line-protocol device (kind "line"): it answers query texts with
// configured answer texts, as serial UPSes and similar devices do ("Q1\r"
// answered by "(208.4 140.0 208.4 034 59.9 2.05 35.0 00110000\r", or an
// APC Smart "Y" answered by "SM\r\n").
//
// Keys (INI, and `set` at run time); texts take C escapes (\r \n \t \xHH)
// and may be wrapped in double quotes:
//   ask.NAME = TEXT      a question, matched as written (with its terminator)
//   answer.NAME = TEXT   the answer to ask.NAME; empty: the question gets none
//   terminator = TEXT    what ends any other request (default \r; "none":
//                        only a known question or the silent gap ends one)
//   default = TEXT       the answer to a request no question matches
//                        (default: none)
//
// Framing: a request ends at the longest question it starts with, unless it
// could still grow into a longer question; else at the terminator, which a
// pause does not replace (the bus waits up to a second of silence for it);
// without a terminator, at the silent gap.  No unit address: the device
// answers whatever reaches it.
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <map>
#include <sstream>

namespace qxsim {

using qxtext::Escape;
using qxtext::Lower;
using qxtext::Trim;

namespace {

class LineDevice : public Device {
public:
    FrameCut Cut(const uint8_t* data, size_t len) const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::vector<std::string> asks;
        for (const auto& kv : m_asks) asks.push_back(kv.second);
        const FrameCut known = CutKnown(asks, data, len);
        if (known.kind == FrameCut::Whole || m_terminator.empty()) return known;
        const size_t at = std::string(reinterpret_cast<const char*>(data), len).find(m_terminator);
        return at == std::string::npos ? FrameCut::WaitMore()
                                       : FrameCut::At(at + m_terminator.size());
    }

    bool Handle(const Bytes& request, Bytes& reply) override {
        std::lock_guard<std::mutex> lock(m_mu);
        reply.clear();
        const std::string req(request.begin(), request.end());
        for (const auto& kv : m_asks) {
            if (kv.second != req) continue;
            auto it = m_answers.find(kv.first);
            if (it == m_answers.end() || it->second.empty()) return false;
            reply.assign(it->second.begin(), it->second.end());
            return true;
        }
        if (!m_hasDefault || m_default.empty()) return false;
        reply.assign(m_default.begin(), m_default.end());
        return true;
    }

    const char* Kind() const override { return "line"; }
    int Unit() const override { return -1; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " line";
        if (m_asks.empty()) os << " (no questions)";
        size_t shown = 0;
        for (const auto& kv : m_asks)
            if (shown++ < 6) os << ' ' << kv.first << "=\"" << Escape(kv.second) << '"';
        if (m_asks.size() > 6) os << " (+" << (m_asks.size() - 6) << ')';
        if (m_hasDefault) os << " default \"" << Escape(m_default) << '"';
        return os.str();
    }

    // `value` as the INI reader or the command line gives it: trimmed, and
    // blanks at either end kept by quotes (which the INI reader has taken
    // off already, and Unescape takes off here).
    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        const std::string k = Lower(Trim(key));
        std::string text;
        if (k == "terminator" && Lower(Trim(value)) == "none") {
            text.clear();
        } else if (!qxtext::Unescape(value, &text, err)) {
            if (err) *err = key + ": " + *err;
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "terminator") {
            m_terminator = text;
        } else if (k == "default") {
            m_default = text;
            m_hasDefault = true;
        } else if (k.compare(0, 4, "ask.") == 0 && k.size() > 4) {
            if (text.empty()) {
                if (err) *err = key + ": empty question";
                return false;
            }
            m_asks[k.substr(4)] = text;
        } else if (k.compare(0, 7, "answer.") == 0 && k.size() > 7) {
            m_answers[k.substr(7)] = text;
        } else {
            if (err)
                *err = "unknown key '" + key + "' (ask.NAME, answer.NAME, terminator, default)";
            return false;
        }
        return true;
    }

    bool GetText(const std::string& key, std::string* value) const override {
        const std::string k = Lower(Trim(key));
        std::lock_guard<std::mutex> lock(m_mu);
        const std::string* text = nullptr;
        if (k == "terminator") {
            text = &m_terminator;
        } else if (k == "default" && m_hasDefault) {
            text = &m_default;
        } else if (k.compare(0, 4, "ask.") == 0) {
            auto it = m_asks.find(k.substr(4));
            if (it != m_asks.end()) text = &it->second;
        } else if (k.compare(0, 7, "answer.") == 0) {
            auto it = m_answers.find(k.substr(7));
            if (it != m_answers.end()) text = &it->second;
        }
        if (!text || !value) return false;
        *value = Escape(*text);
        return true;
    }

    // The first question without its answer or answer without its
    // question ("ask.NAME" or "answer.NAME"); empty when they pair up.
    std::string Unpaired() const {
        std::lock_guard<std::mutex> lock(m_mu);
        for (const auto& kv : m_answers)
            if (!m_asks.count(kv.first)) return "answer." + kv.first;
        for (const auto& kv : m_asks)
            if (!m_answers.count(kv.first)) return "ask." + kv.first;
        return std::string();
    }

private:
    mutable std::mutex m_mu;
    std::string m_terminator = "\r";
    std::map<std::string, std::string> m_asks;
    std::map<std::string, std::string> m_answers;
    std::string m_default;
    bool m_hasDefault = false;
};

}  // namespace

std::unique_ptr<Device> CreateLineDevice(const DeviceConf& conf, std::string* err) {
    auto dev = std::make_unique<LineDevice>();
    for (const ConfKey& kv : conf.keys) {
        std::string e;
        if (!dev->SetText(kv.key, kv.value, &e)) {
            if (err) *err = conf.Where(kv.line) + e;
            return nullptr;
        }
    }
    const std::string unpaired = Lower(dev->Unpaired());
    if (!unpaired.empty()) {
        const bool ask = unpaired.compare(0, 4, "ask.") == 0;
        const std::string name = unpaired.substr(ask ? 4 : 7);
        const ConfKey* k = conf.Find(unpaired);
        if (err)
            *err = conf.Where(k ? k->line : 0) + unpaired + ": no " + (ask ? "answer." : "ask.") +
                   name;
        return nullptr;
    }
    return dev;
}

}  // namespace qxsim
