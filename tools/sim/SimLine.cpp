#include "sim/SimLine.h"

#include <algorithm>

namespace qxsim {

using std::chrono::nanoseconds;

SimLine::Clock::time_point SimLine::Tx::Due(size_t i) const {
    const long long k = static_cast<long long>(i);
    return start + charTime * (k + 1) + pause * k;
}

void SimLine::Add(const void* owner, int unit, Bytes bytes, Clock::time_point start,
                  nanoseconds charTime, nanoseconds pause) {
    if (bytes.empty()) return;
    // A device's own replies follow one another.
    for (const Tx& t : m_tx)
        if (t.owner == owner) start = std::max(start, t.End());
    Tx t;
    t.owner = owner;
    t.unit = unit;
    t.bytes = std::move(bytes);
    t.start = start;
    t.charTime = charTime;
    t.pause = pause;
    t.seq = m_seq++;
    m_tx.push_back(std::move(t));
}

bool SimLine::OnTheWire(const Tx& t, size_t i, uint8_t* out) const {
    uint8_t b = t.bytes[i];
    if (t.charTime <= nanoseconds(0)) {
        *out = b;  // no character times: nothing shares the wire
        return true;
    }
    const Clock::time_point b0 = t.Begin(i), b1 = t.Due(i);
    for (const Tx& o : m_tx) {
        if (&o == &t || o.charTime <= nanoseconds(0)) continue;
        const nanoseconds period = o.charTime + o.pause;
        // the bytes of `o` near [b0, b1): byte j is on the wire from
        // start + j * period for one character time
        const long long k = (b0 - o.start) / period;
        for (long long j = std::max(0LL, k - 1); j <= k + 1; ++j) {
            if (j >= static_cast<long long>(o.bytes.size())) break;
            const Clock::time_point o0 = o.Begin(static_cast<size_t>(j));
            const Clock::time_point o1 = o.Due(static_cast<size_t>(j));
            if (!(o0 < b1 && b0 < o1)) continue;
            // the receiver is framed on the one that started first
            if (o.start < t.start || (o.start == t.start && o.seq < t.seq)) return false;
            b = static_cast<uint8_t>(b & o.bytes[static_cast<size_t>(j)]);
        }
    }
    *out = b;
    return true;
}

SimLine::Bytes SimLine::TakeDue(Clock::time_point now, std::vector<Done>* done) {
    // every due byte of every transmission, in the order of their times
    struct Due {
        Clock::time_point at;
        size_t tx;
        size_t i;
    };
    std::vector<Due> due;
    for (size_t n = 0; n < m_tx.size(); ++n)
        for (size_t i = m_tx[n].next; i < m_tx[n].bytes.size() && m_tx[n].Due(i) <= now; ++i)
            due.push_back(Due{m_tx[n].Due(i), n, i});
    std::stable_sort(due.begin(), due.end(),
                     [](const Due& a, const Due& b) { return a.at < b.at; });
    Bytes out;
    for (const Due& d : due) {
        Tx& t = m_tx[d.tx];
        uint8_t b = 0;
        if (OnTheWire(t, d.i, &b)) {
            out.push_back(b);
            t.wire.push_back(b);
            if (b != t.bytes[d.i]) t.collided = true;
        } else {
            t.collided = true;
        }
        t.next = d.i + 1;
        if (t.Finished() && done) done->push_back(Done{t.owner, t.unit, t.wire, t.collided});
    }
    // A finished transmission stays while a byte still to come may overlap
    // its last one (one due within a character time of its end).
    m_tx.erase(
        std::remove_if(m_tx.begin(), m_tx.end(),
                       [&](const Tx& t) { return t.Finished() && t.End() + t.charTime * 2 < now; }),
        m_tx.end());
    return out;
}

SimLine::Clock::time_point SimLine::NextDue() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Tx& t : m_tx)
        if (!t.Finished()) next = std::min(next, t.Due(t.next));
    return next;
}

bool SimLine::Busy() const {
    for (const Tx& t : m_tx)
        if (!t.Finished()) return true;
    return false;
}

size_t SimLine::Clear() {
    size_t dropped = 0;
    for (const Tx& t : m_tx)
        if (!t.Finished()) ++dropped;
    m_tx.clear();
    return dropped;
}

}  // namespace qxsim
