// A transcript replay (kind "transcript"): answers the requests of protocol
// transcript files (tests/transcripts/*.txt) as the device in them did.
//
// Keys:
//   file = PATH   the transcript (relative to the INI file's folder)
//   case = NAME   only this case (default: every case of the file)
//
// Of the file it reads the lines "case NAME", "send BYTES", "reply BYTES" and
// "silence" (BYTES: hex bytes "01 03 00 00", or a quoted text with C
// escapes); every other line is skipped.  A reply or silence belongs to the
// send before it in the same case; a send without either gets no answer.
// A request equal to a send gets that send's reply; when several sends are
// equal, their replies come in turn, in file order, and over again.  Other
// requests get no answer.  Requests end where a send ends, or at the gap.
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <fstream>
#include <map>
#include <sstream>

namespace qxsim {

using qxtext::Trim;

namespace {

const size_t MAX_TRANSCRIPT_BYTES = 4 << 20;

struct Turn {
    bool answer = false;
    std::string reply;
};

struct Sends {
    std::map<std::string, std::vector<Turn>> turns;  // by request bytes
    size_t cases = 0;
};

// Hex bytes ("01 03 C4 0B") or one quoted text ("\"Q1\\r\"").
bool ParseBytes(const std::string& rest, std::string* out, std::string* err) {
    const std::string r = Trim(rest);
    if (!r.empty() && r[0] == '"') {
        size_t end = 1;
        while (end < r.size() && r[end] != '"') end += r[end] == '\\' ? 2 : 1;
        if (end >= r.size()) return *err = "text without its closing quote", false;
        if (!Trim(r.substr(end + 1)).empty()) return *err = "more after the text", false;
        if (!qxtext::Unescape(r.substr(0, end + 1), out, err)) return false;
        if (out->empty()) return *err = "empty text", false;
        return true;
    }
    out->clear();
    for (const std::string& w : qxtext::Words(r)) {
        long v;
        if (w.size() > 2 || !qxtext::ParseLong("0x" + w, &v))
            return *err = "bad byte '" + w + "'", false;
        out->push_back(static_cast<char>(v));
    }
    if (out->empty()) return *err = "no bytes", false;
    return true;
}

// The sends of `text` (the file `path`); false with *err = "PATH:LINE: what"
// or "PATH: what".
bool ParseTranscript(const std::string& text, const std::string& path, const std::string& only,
                     Sends* sends, std::string* err) {
    std::istringstream lines(text);
    std::string line, caseName, lastSend;
    bool inCase = false, chosen = false, haveSend = false, settled = false;
    for (int no = 1; std::getline(lines, line); ++no) {
        auto fail = [&](const std::string& e) {
            *err = path + ":" + std::to_string(no) + ": " + e;
            return false;
        };
        const std::string l = Trim(line);
        if (l.empty() || l[0] == '#') continue;
        const size_t sp = l.find_first_of(" \t");
        const std::string word = l.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : Trim(l.substr(sp));
        if (word == "case") {
            if (rest.empty()) return fail("case without a name");
            caseName = rest;
            inCase = true;
            chosen = only.empty() || rest == only;
            if (chosen) ++sends->cases;
            haveSend = false;
        } else if (word == "send") {
            if (!inCase) return fail("send before the first case");
            std::string bytes, e;
            if (!ParseBytes(rest, &bytes, &e)) return fail("send: " + e);
            lastSend = bytes;
            haveSend = true;
            settled = false;
            if (chosen) sends->turns[bytes].push_back(Turn{});
        } else if (word == "reply" || word == "silence") {
            if (!haveSend)
                return fail(word + " without a send before it in case '" + caseName + "'");
            if (settled) return fail("the send before has its answer already");
            settled = true;
            if (word == "silence") {
                if (!rest.empty()) return fail("silence takes nothing after it");
                continue;
            }
            std::string bytes, e;
            if (!ParseBytes(rest, &bytes, &e)) return fail("reply: " + e);
            if (chosen) sends->turns[lastSend].back() = Turn{true, bytes};
        }
    }
    if (sends->cases == 0)
        return *err =
                   path + ": " + (only.empty() ? "no case in it" : "no case '" + only + "' in it"),
               false;
    if (sends->turns.empty()) return *err = path + ": no send in the chosen cases", false;
    return true;
}

class TranscriptDevice : public Device {
public:
    TranscriptDevice(std::string file, std::string only, Sends sends)
        : m_file(std::move(file)), m_case(std::move(only)), m_sends(std::move(sends)) {
        for (const auto& kv : m_sends.turns) {
            m_known.push_back(kv.first);
            m_next[kv.first] = 0;
        }
    }

    FrameCut Cut(const uint8_t* data, size_t len) const override {
        return CutKnown(m_known, data, len);
    }

    bool Handle(const Bytes& request, Bytes& reply) override {
        reply.clear();
        const std::string req(request.begin(), request.end());
        auto it = m_sends.turns.find(req);
        if (it == m_sends.turns.end()) return false;
        std::lock_guard<std::mutex> lock(m_mu);
        size_t& next = m_next[req];
        const Turn& t = it->second[next];
        next = (next + 1) % it->second.size();
        if (!t.answer) return false;
        reply.assign(t.reply.begin(), t.reply.end());
        return true;
    }

    const char* Kind() const override { return "transcript"; }
    int Unit() const override { return -1; }

    std::string Describe() const override {
        std::ostringstream os;
        os << Name() << " transcript " << m_file;
        if (!m_case.empty()) os << " case '" << m_case << '\'';
        os << ": " << m_sends.cases << (m_sends.cases == 1 ? " case, " : " cases, ")
           << m_sends.turns.size() << " requests";
        return os.str();
    }

private:
    const std::string m_file;
    const std::string m_case;
    const Sends m_sends;
    std::vector<std::string> m_known;
    std::mutex m_mu;  // m_next
    std::map<std::string, size_t> m_next;
};

}  // namespace

std::unique_ptr<Device> CreateTranscriptDevice(const DeviceConf& conf, std::string* err) {
    auto fail = [&](int line, const std::string& e) -> std::unique_ptr<Device> {
        if (err) *err = conf.Where(line) + e;
        return nullptr;
    };
    const ConfKey* file = nullptr;
    const ConfKey* only = nullptr;
    for (const ConfKey& kv : conf.keys) {
        const std::string k = qxtext::Lower(kv.key);
        if (k == "file")
            file = &kv;
        else if (k == "case")
            only = &kv;
        else
            return fail(kv.line, "unknown key '" + kv.key + "' (file, case)");
    }
    if (!file || file->value.empty()) return fail(file ? file->line : 0, "file: missing");
    const std::string path = JoinPath(conf.baseDir, file->value);
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(file->line, "file " + path + ": cannot open");
    std::string text;
    text.resize(MAX_TRANSCRIPT_BYTES + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_TRANSCRIPT_BYTES) return fail(file->line, "file " + path + ": too large");
    Sends sends;
    std::string e;
    const std::string chosen = only ? only->value : std::string();
    if (!ParseTranscript(text, path, chosen, &sends, &e))
        return fail(only && e.find("no case '") != std::string::npos ? only->line : file->line,
                    "file " + e);
    auto dev = std::make_unique<TranscriptDevice>(file->value, chosen, std::move(sends));
    return dev;
}

}  // namespace qxsim
