// A DWIN serial touch display (kind "dwin"): frames
//   H1 H2  length (of what follows)  instruction  data
// with the header the display is configured for (`header`, A5 5A by
// default).  Instructions:
//   82 address(2) words...     write variables (each word high byte first)
//   80 register bytes...       write registers: 03-04 the page shown, 1F =
//                              5A followed by 20-26 sets the clock (BCD:
//                              year, month, day, weekday, hour, minute,
//                              second)
//   83 address(2) count        read variables: answered with the frame of
//                              the same instruction, address, count, words
//   81 register count          read registers: answered likewise
// Writes get no answer.  A frame with another header, or an instruction the
// display does not know, is ignored (noted).
//
// What it is told shows: `get DEV page`, `get DEV var:ADDR` (0x1000 or
// decimal; 0 for a variable never written), `get DEV vars` (every variable
// written, "0x1000=100 ..."), `get DEV clock` ("2026-12-24 21:30:05 day 4",
// or the seven bytes when they are not BCD), `get DEV events` and `event:N`
// (one line a frame: "page 2", "variable 0x1000 = 100"), the `list` line,
// and `log = FILE` (each line appended).
//
// Keys (INI, and `set` at run time):
//   header = A5 5A | 5A A5    the frame header (default A5 5A)
//   page = N                  the page shown at start
//   log = FILE                the record (relative to the INI's folder)
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

#include "sim/SimBus.h"
#include "sim/SimOutbox.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

using qxtext::Lower;

constexpr uint8_t kWriteReg = 0x80, kReadReg = 0x81, kWriteVar = 0x82, kReadVar = 0x83;
constexpr uint8_t kRegPage = 0x03, kRegClockSet = 0x1F, kClockMark = 0x5A, kRegClock = 0x20;

std::string Hex4(unsigned v) {
    char b[8];
    snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}

bool Bcd(uint8_t b, int* v) {
    if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
    *v = (b >> 4) * 10 + (b & 0x0F);
    return true;
}

// The clock's seven bytes as a date, or as they are.
std::string ClockText(const uint8_t* r) {
    int v[7];
    bool bcd = true;
    for (int i = 0; i < 7; ++i) bcd = Bcd(r[i], &v[i]) && bcd;
    char t[64];
    if (bcd)
        snprintf(t, sizeof t, "20%02d-%02d-%02d %02d:%02d:%02d day %d", v[0], v[1], v[2], v[4],
                 v[5], v[6], v[3]);
    else
        snprintf(t, sizeof t, "%02X %02X %02X %02X %02X %02X %02X", r[0], r[1], r[2], r[3], r[4],
                 r[5], r[6]);
    return t;
}

class DwinDisplay : public SimNotifier {
public:
    FrameCut Cut(const uint8_t* d, size_t len) const override {
        const uint8_t h1 = m_h1, h2 = m_h2;
        if (len < 1) return FrameCut::WaitMore();
        if (d[0] != h1) return FrameCut::AtGap();
        if (len < 2) return FrameCut::WaitMore();
        if (d[1] != h2) return FrameCut::AtGap();
        if (len < 3) return FrameCut::WaitMore();
        return len >= 3u + d[2] ? FrameCut::At(3u + d[2]) : FrameCut::WaitMore();
    }

    bool Handle(const Bytes& f, Bytes& reply) override {
        reply.clear();
        std::lock_guard<std::mutex> lock(m_mu);
        if (f.size() < 4 || f[0] != m_h1 || f[1] != m_h2 || f.size() != 3u + f[2])
            return Ignore("a frame of another header or length: " +
                          qxtext::HexBytes(f.data(), f.size() < 16 ? f.size() : 16));
        const uint8_t op = f[3];
        const Bytes d(f.begin() + 4, f.end());
        if (op == kWriteVar && d.size() >= 4 && d.size() % 2 == 0) {
            const unsigned at = (d[0] << 8) | d[1];
            for (size_t i = 2; i + 1 < d.size(); i += 2) {
                const unsigned a = (at + static_cast<unsigned>(i / 2 - 1)) & 0xFFFF;
                const unsigned v = (d[i] << 8) | d[i + 1];
                m_vars[a] = v;
                m_out.Note("variable " + Hex4(a) + " = " + std::to_string(v));
            }
            return false;
        }
        if (op == kWriteReg && d.size() >= 2) return WriteRegs(d[0], d.data() + 1, d.size() - 1);
        if (op == kReadVar && d.size() == 3 && d[2] >= 1 && d[2] <= 120) {
            reply = {m_h1, m_h2, static_cast<uint8_t>(4 + 2 * d[2]), kReadVar, d[0], d[1], d[2]};
            const unsigned at = (d[0] << 8) | d[1];
            for (unsigned i = 0; i < d[2]; ++i) {
                const unsigned v = Var((at + i) & 0xFFFF);
                reply.push_back(static_cast<uint8_t>(v >> 8));
                reply.push_back(static_cast<uint8_t>(v));
            }
            return true;
        }
        if (op == kReadReg && d.size() == 2 && d[1] >= 1 && d[1] <= 240) {
            reply = {m_h1, m_h2, static_cast<uint8_t>(3 + d[1]), kReadReg, d[0], d[1]};
            for (unsigned i = 0; i < d[1]; ++i) reply.push_back(m_regs[(d[0] + i) & 0xFF]);
            return true;
        }
        char what[48];
        snprintf(what, sizeof what, "the instruction 0x%02X of %u bytes", op,
                 static_cast<unsigned>(d.size()));
        return Ignore(what);
    }

    const char* Kind() const override { return "dwin"; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " dwin page " << Page() << ", " << m_vars.size() << " variables written";
        if (m_clockSet) os << ", clock " << ClockText(&m_regs[kRegClock]);
        return os.str();
    }

private:
    bool SetKey(const std::string& k, const std::string& value) override {
        const std::string v = Lower(value);
        long n = 0;
        if (k == "header" && (v == "a5 5a" || v == "5a a5")) {
            m_h1 = v == "a5 5a" ? 0xA5 : 0x5A;
            m_h2 = v == "a5 5a" ? 0x5A : 0xA5;
        } else if (k == "page" && qxtext::ParseLong(v, &n) && n >= 0 && n <= 0xFFFF) {
            m_regs[kRegPage] = static_cast<uint8_t>(n >> 8);
            m_regs[kRegPage + 1] = static_cast<uint8_t>(n);
        } else {
            return false;
        }
        return true;
    }
    const char* Keys() const override { return "header=A5 5A|5A A5 page=0..65535"; }
    bool GetKey(const std::string& k, std::string* value) const override {
        if (k == "page") return *value = std::to_string(Page()), true;
        if (k == "clock") return *value = m_clockSet ? ClockText(&m_regs[kRegClock]) : "-", true;
        if (k == "vars") {
            value->clear();
            for (const auto& kv : m_vars)
                *value +=
                    (value->empty() ? "" : " ") + Hex4(kv.first) + "=" + std::to_string(kv.second);
            return true;
        }
        long a = -1;
        if (k.compare(0, 4, "var:") == 0 && qxtext::ParseLong(k.substr(4), &a) && a >= 0 &&
            a <= 0xFFFF)
            return *value = std::to_string(Var(static_cast<unsigned>(a))), true;
        return false;
    }

    bool Ignore(const std::string& what) {
        m_out.Note("ignored " + what);
        return false;
    }
    unsigned Page() const { return (m_regs[kRegPage] << 8) | m_regs[kRegPage + 1]; }
    unsigned Var(unsigned a) const {
        auto it = m_vars.find(a);
        return it == m_vars.end() ? 0 : it->second;
    }

    // Registers from `reg` on; false (writes are not answered).
    bool WriteRegs(uint8_t reg, const uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) m_regs[(reg + i) & 0xFF] = b[i];
        const size_t end = reg + n;
        if (reg <= kRegPage + 1 && end > kRegPage) m_out.Note("page " + std::to_string(Page()));
        if (reg == kRegClockSet && n == 8 && b[0] == kClockMark) {
            m_clockSet = true;
            m_out.Note("clock " + ClockText(&m_regs[kRegClock]));
        } else if (reg > kRegPage + 1 || end <= kRegPage) {
            char r[16];
            snprintf(r, sizeof r, "0x%02X", reg);
            m_out.Note(std::string("registers from ") + r + " = " + qxtext::HexBytes(b, n));
        }
        return false;
    }

    std::atomic<uint8_t> m_h1{0xA5}, m_h2{0x5A};  // Cut reads them without the lock
    uint8_t m_regs[256] = {};
    bool m_clockSet = false;
    std::map<unsigned, unsigned> m_vars;
};

}  // namespace

std::unique_ptr<Device> CreateDwinDisplay(const DeviceConf& conf, std::string* err) {
    return CreateNotifier<DwinDisplay>(conf, err);
}

}  // namespace qxsim
