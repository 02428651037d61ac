// The field line of a simulated bus as its devices share it.  Every reply
// is a transmission of its own, scheduled when its device has answered: its
// bytes are due one character time apart (plus a Slow fault's pause) from
// its start, each when its last bit would have arrived.  Devices answer
// independently, each on its own schedule: a late or slow device holds
// nothing but its own line driver, so a neighbour's reply goes out at its
// own time.  One device sends its replies one after another.
//
// Transmissions of two devices that overlap on the line collide as on a
// real RS-485 pair: where bytes of both are on the wire at once, a 0 bit of
// either wins (the receiver sees the AND of the bytes), and the receiver
// stays framed on the transmission that started first, so a later one's
// bytes that fall on it add no characters of their own.  A collision thus
// shows as a reply with bytes changed (a failed checksum), never as a value
// of one device under the other's frame.  Host requests are not part of
// this: the host waits for answers before it asks again, and a line
// without character times (an unpaced bus, TCP) has nothing to overlap.
#ifndef QXSM_TOOLS_SIM_SIMLINE_H
#define QXSM_TOOLS_SIM_SIMLINE_H

#include <chrono>
#include <cstdint>
#include <vector>

namespace qxsim {

class SimLine {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<uint8_t>;

    // A transmission whose last byte has gone out: who sent it and what the
    // line carried of it (garbled bytes as they went, absorbed ones left
    // out).
    struct Done {
        const void* owner;
        int unit;
        Bytes wire;
        bool collided;
    };

    // Schedules `bytes` of `owner` (a device) from `start`, but not before
    // the owner's previous transmission has ended.
    void Add(const void* owner, int unit, Bytes bytes, Clock::time_point start,
             std::chrono::nanoseconds charTime, std::chrono::nanoseconds pause);
    // What is due by `now`, in the order the line carries it; transmissions
    // finished with it are appended to *done.
    Bytes TakeDue(Clock::time_point now, std::vector<Done>* done);
    // When the next byte is due (Clock::time_point::max() when none).
    Clock::time_point NextDue() const;
    bool Busy() const;
    // Drops every transmission not finished yet; how many.
    size_t Clear();

private:
    struct Tx {
        const void* owner = nullptr;
        int unit = -1;
        Bytes bytes;
        Clock::time_point start;
        std::chrono::nanoseconds charTime{0}, pause{0};
        uint64_t seq = 0;
        size_t next = 0;  // the first byte not taken yet
        Bytes wire;
        bool collided = false;

        Clock::time_point Due(size_t i) const;
        Clock::time_point Begin(size_t i) const { return Due(i) - charTime; }
        Clock::time_point End() const { return Due(bytes.size() - 1); }
        bool Finished() const { return next >= bytes.size(); }
    };
    // Byte `i` of `t` as the line carries it: false when it falls on a
    // transmission that started earlier (absorbed), else *out is the byte
    // with every other byte on the wire at the same time.
    bool OnTheWire(const Tx& t, size_t i, uint8_t* out) const;

    std::vector<Tx> m_tx;  // in order of scheduling; finished ones kept a while
    uint64_t m_seq = 0;
};

}  // namespace qxsim

#endif
