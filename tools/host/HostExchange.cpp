/*
 * Keeps a bounded record of what a module writes to and reads from a channel, and turns it into
 * readable text. Sent opens a turn and Received adds to the newest one, so the order of the calls
 * alone pairs an answer with its request. DescribeTurns walks the kept turns and leaves the form
 * of each side to BytesText.
 */
#include "host/HostExchange.h"

#include <fmt/format.h>

#include "textkit/TextKit.h"

namespace qxhost {

namespace {

// A command is a few requests; a poll at most a dozen (the APC UPS's
// questions).  What a chatty line sends beyond these is not kept.
const size_t kMostTurns = 64, kMostBytes = 1024;

bool IsText(const std::vector<unsigned char>& b) {
    if (b.empty()) return false;
    for (unsigned char c : b)
        if ((c < 0x20 || c > 0x7E) && c != '\r' && c != '\n' && c != '\t') return false;
    return true;
}

// With 1000 bytes held and 100 arriving, room is 24 and the other 76 are dropped.
void Append(std::vector<unsigned char>* to, const unsigned char* data, int len) {
    if (!data || len <= 0 || to->size() >= kMostBytes) return;
    const size_t room = kMostBytes - to->size();
    const size_t n = static_cast<size_t>(len) < room ? static_cast<size_t>(len) : room;
    to->insert(to->end(), data, data + n);
}

}  // namespace

void ExchangeLog::Clear() {
    m_turns.clear();
    m_unasked.clear();
    m_writes = 0;
}

void ExchangeLog::Sent(const unsigned char* data, int len) {
    ++m_writes;
    // The oldest turn makes room, but m_writes counts on: after 70 writes Writes() gives 70 and
    // Turns() holds the last 64.
    if (m_turns.size() >= kMostTurns) m_turns.erase(m_turns.begin());
    m_turns.emplace_back();
    Append(&m_turns.back().sent, data, len);
}

void ExchangeLog::Received(const unsigned char* data, int len) {
    Append(m_turns.empty() ? &m_unasked : &m_turns.back().answer, data, len);
}

std::string BytesText(const std::vector<unsigned char>& bytes, size_t most) {
    const size_t n = bytes.size() < most ? bytes.size() : most;
    const std::vector<unsigned char> head(bytes.begin(), bytes.begin() + static_cast<long>(n));
    // The form is chosen from all the bytes, not from the cut head, so one binary byte beyond
    // `most` still gives hex.
    std::string s = IsText(bytes)
                        ? "'" + qxtext::Escape(std::string(head.begin(), head.end())) + "'"
                        : qxtext::HexBytes(head.data(), head.size());
    if (n < bytes.size()) s += fmt::format(" ... ({} bytes)", bytes.size());
    return s;
}

std::string DescribeTurns(const ExchangeLog& log) {
    if (log.Writes() == 0) return "the module sent nothing";
    std::string s;
    for (const ExchangeLog::Turn& t : log.Turns()) {
        if (!s.empty()) s += "; ";
        s += t.sent.empty() ? std::string("a write that put nothing on the line")
                            : "sent " + BytesText(t.sent);
        s += t.answer.empty() ? ", no answer" : ", answer " + BytesText(t.answer);
    }
    return s;
}

}  // namespace qxhost
