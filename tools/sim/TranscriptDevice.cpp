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
#include "sim/SimText.h"

#include <fstream>
#include <map>
#include <sstream>

namespace qxsim {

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
        if (!Unescape(r.substr(0, end + 1), out, err)) return false;
        if (out->empty()) return *err = "empty text", false;
        return true;
    }
    out->clear();
    for (const std::string& w : Words(r)) {
        long v;
        if (w.size() > 2 || !ParseLong("0x" + w, &v)) return *err = "bad byte '" + w + "'", false;
        out->push_back(static_cast<char>(v));
    }
    if (out->empty()) return *err = "no bytes", false;
    return true;
}

bool ParseTranscript(const std::string& text, const std::string& only, Sends* sends,
                     std::string* err) {
    std::istringstream lines(text);
    std::string line, caseName, lastSend;
    bool inCase = false, chosen = false, haveSend = false, settled = false;
    for (int no = 1; std::getline(lines, line); ++no) {
        auto fail = [&](const std::string& e) {
            *err = "line " + std::to_string(no) + ": " + e;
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
        return *err = only.empty() ? "no case in it" : "no case '" + only + "' in it", false;
    if (sends->turns.empty()) return *err = "no send in the chosen cases", false;
    return true;
}

std::string JoinPath(const std::string& dir, const std::string& file) {
    if (file.empty() || file[0] == '/' || dir.empty()) return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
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
    std::string file, only;
    for (const auto& kv : conf.keys) {
        const std::string k = Lower(kv.first);
        if (k == "file") {
            file = kv.second;
        } else if (k == "case") {
            only = kv.second;
        } else {
            *err = "unknown key '" + kv.first + "' (file, case)";
            return nullptr;
        }
    }
    if (file.empty()) return *err = "file: missing", nullptr;
    const std::string path = JoinPath(conf.baseDir, file);
    std::ifstream in(path, std::ios::binary);
    if (!in) return *err = "file " + path + ": cannot open", nullptr;
    std::string text;
    text.resize(MAX_TRANSCRIPT_BYTES + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_TRANSCRIPT_BYTES) return *err = "file " + path + ": too large", nullptr;
    Sends sends;
    std::string e;
    if (!ParseTranscript(text, only, &sends, &e)) return *err = "file " + path + ": " + e, nullptr;
    auto dev = std::make_unique<TranscriptDevice>(file, only, std::move(sends));
    dev->SetName(conf.name);
    return dev;
}

}  // namespace qxsim
