#include "sim/ModbusSlave.h"

#include "textkit/TextKit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qxsim {

using qxtext::Lower;
using qxtext::ParseLong;
using qxtext::Trim;

namespace {

// Indexed by Table, so the order must follow that enum. Code below also relies on the registers
// coming before COIL, and finds bit tables at `table - COIL`.
const char* const kTableNames[] = {"hr", "ir", "coil", "di"};

enum { MAX_READ_BITS = 2000, MAX_READ_REGS = 125, MAX_WRITE_BITS = 1968, MAX_WRITE_REGS = 123 };
const size_t MAX_IMAGE_BYTES = 1 << 20;

// High byte first, as Modbus sends its fields; the caller makes sure that at + 1 is inside the
// frame.
uint16_t Word(const std::vector<uint8_t>& f, size_t at) {
    return static_cast<uint16_t>((f[at] << 8) | f[at + 1]);
}

void PutWord(std::vector<uint8_t>& f, unsigned v) {
    f.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    f.push_back(static_cast<uint8_t>(v & 0xFF));
}

// One line of a register image: "hr 0x221 1234" as the key "hr:0x221".
struct ImageLine {
    std::string key;
    std::string value;
    int line;
};

// The lines of a register image; false with *err = "PATH:LINE: what" (or
// "PATH: what" for the file as a whole).
bool ReadImage(const std::string& path, std::vector<ImageLine>* out, std::string* err) {
    // `err` must not be null here, unlike in most functions of the class. Lines read before a bad
    // one stay in *out, so the caller drops it on failure.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *err = path + ": cannot open";
        return false;
    }
    std::string text;
    // One byte more than allowed is asked for, so that a file over the limit shows itself without
    // being read whole.
    text.resize(MAX_IMAGE_BYTES + 1);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > MAX_IMAGE_BYTES) {
        *err = path + ": larger than 1 MiB";
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    for (int no = 1; std::getline(lines, line); ++no) {
        // A comment may follow a value on its line; a line left blank by the cut is skipped but
        // still counted, so that messages give the true line number.
        const size_t c = line.find_first_of("#;");
        if (c != std::string::npos) line.resize(c);
        const std::vector<std::string> w = qxtext::Words(line);
        if (w.empty()) continue;
        if (w.size() != 3) {
            *err = path + ":" + std::to_string(no) + ": expected 'TABLE ADDR VALUE'";
            return false;
        }
        // The third word goes on as text, so an image value can be whatever SetText takes for that
        // key, a drift such as "230~5" included.
        out->push_back(ImageLine{w[0] + ":" + w[1], w[2], no});
    }
    return true;
}

// A single from its text ("230.5", "-0.875", "1e3"): all of it a finite
// number that a single holds.
bool ParseFloat(const std::string& text, float* out) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // refuse a good number. The FLT_MAX test then catches what a double holds and a single does
    // not, such as 1e39.
    errno = 0;
    const double d = std::strtod(t.c_str(), &end);
    if (errno != 0 || !end || *end != '\0' || !std::isfinite(d) || std::fabs(d) > FLT_MAX)
        return false;
    // strtod also reads hex floats, "inf" and "nan": only plain decimals here
    if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    *out = static_cast<float>(d);
    return true;
}

uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

float BitsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The shortest text that reads back as the same single.
std::string FloatText(float f) {
    char buf[48];
    // Six digits do for 230.5, but 16777216 reads back right only with eight. Nine digits are
    // enough for any finite single. A NaN equals nothing, so it runs through to the last pass and
    // keeps that text.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(f));
        if (std::strtof(buf, nullptr) == f) break;
    }
    return buf;
}

}  // namespace

// ------------------------------------------------------------------ CRC

// The simulator computes its own checksums: a device is not the library,
// and a shared routine would let one fault hide on both sides of the wire.
uint16_t Crc16(const uint8_t* data, size_t len) {
    // Null or too long data gives the same value as no data at all. The longest frame built from
    // the limits above has 253 bytes before its CRC.
    if (!data || len > 255) return 0xFFFF;
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < len; ++i) {
        crc ^= data[i];
        // Bits go in lowest first, which is why the register shifts right and the polynomial
        // stands in its reversed form, 0xA001. The bytes 01 03 00 00 00 0A give 0xCDC5, sent as C5
        // CD.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

bool CrcOk(const uint8_t* data, size_t len) {
    // Four bytes are the least a frame can have: unit, function and two for the CRC. The upper
    // bound matches the 255 bytes Crc16 accepts.
    if (!data || len < 4 || len > 257) return false;
    const uint16_t want = static_cast<uint16_t>(data[len - 2] | (data[len - 1] << 8));
    return Crc16(data, len - 2) == want;
}

void AppendCrc(std::vector<uint8_t>& frame) {
    const uint16_t crc = Crc16(frame.data(), frame.size());
    // The CRC goes low byte first, opposite to every other word in the frame.
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
}

// The seed depends on the unit alone, so a device repeats its drift from run to run when its rules
// and ticks are the same.
ModbusSlave::ModbusSlave(int unit)
    : m_unit(unit), m_rng(static_cast<uint32_t>(unit) * 7919u + 17u) {}

// ------------------------------------------------------------------ keys

bool ModbusSlave::ParseKey(const std::string& text, Key* key) {
    // "hr32:10" gives table HR, address 10, width 2. The suffix is cut off before the names are
    // compared, so it works for the two register tables and "coil32" stays unknown. *key is
    // written on success alone.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string t = Lower(Trim(text.substr(0, colon)));
    Key k{HR, 0, 1, INT};
    if (t == "hr32" || t == "ir32") {
        k.width = 2;
        t.resize(2);
    } else if (t == "hrf" || t == "irf" || t == "hrfw" || t == "irfw") {
        k.width = 2;
        k.form = t.size() == 4 ? FLOAT_LOW : FLOAT;
        t.resize(2);
    }
    bool found = false;
    for (int i = 0; i < TABLE_COUNT; ++i) {
        if (t == kTableNames[i]) {
            k.table = static_cast<Table>(i);
            found = true;
        }
    }
    long addr;
    // A two-register value must fit whole: 65534 is its last address, 65535 is refused. Store and
    // Load count on this when they use addr + 1.
    if (!found || !ParseLong(text.substr(colon + 1), &addr) || addr < 0 || addr + k.width > 0x10000)
        return false;
    k.addr = static_cast<uint16_t>(addr);
    *key = k;
    return true;
}

// Needs m_mu held. A table without declared ranges takes every address up to 65535.
bool ModbusSlave::InRange(Table t, unsigned start, unsigned count) const {
    if (start + count > 0x10000) return false;
    const auto& ranges = m_ranges[t];
    if (ranges.empty()) return true;
    // Each address is looked up by itself, so a request may run across neighbouring ranges: with
    // 0-9 and 10-19 declared, 8 to 12 is accepted.
    for (unsigned a = start; a < start + count; ++a) {
        bool in = false;
        for (const auto& r : ranges) {
            if (a >= r.first && a <= r.second) {
                in = true;
                break;
            }
        }
        if (!in) return false;
    }
    return true;
}

// Needs m_mu held and checks no range; callers ask InRange first where it matters.
void ModbusSlave::Store(const Key& k, long value) {
    if (k.table == COIL || k.table == DI) {
        m_bits[k.table - COIL][k.addr] = value != 0;
    } else if (k.width == 2) {
        // a 32-bit pattern (an integer, or a single's bits)
        const uint32_t v = static_cast<uint32_t>(value);
        const uint16_t hi = static_cast<uint16_t>(v >> 16), lo = static_cast<uint16_t>(v & 0xFFFF);
        const bool lowFirst = k.form == FLOAT_LOW;
        // 0x00010002 stored at "hr32:10" puts 1 in register 10 and 2 in register 11; the
        // low-word-first form swaps the two.
        m_regs[k.table][k.addr] = lowFirst ? lo : hi;
        m_regs[k.table][static_cast<uint16_t>(k.addr + 1)] = lowFirst ? hi : lo;
    } else {
        // Negative values keep their low 16 bits: -1 is stored as 0xFFFF and Load gives it back as
        // 65535.
        m_regs[k.table][k.addr] = static_cast<uint16_t>(value & 0xFFFF);
    }
}

// Needs m_mu held. It reverses Store: a missing entry counts as 0, a single register comes back
// unsigned, and a pair comes back as a signed 32-bit number, or as the bits of a single for
// AsFloat.
long ModbusSlave::Load(const Key& k) const {
    auto reg = [this](Table t, unsigned a) -> uint32_t {
        auto it = m_regs[t].find(static_cast<uint16_t>(a));
        return it == m_regs[t].end() ? 0u : it->second;
    };
    if (k.table == COIL || k.table == DI) {
        auto it = m_bits[k.table - COIL].find(k.addr);
        return it != m_bits[k.table - COIL].end() && it->second ? 1 : 0;
    }
    if (k.width == 2 && k.form == FLOAT_LOW)
        return static_cast<int32_t>((reg(k.table, k.addr + 1u) << 16) | reg(k.table, k.addr));
    if (k.width == 2)
        return static_cast<int32_t>((reg(k.table, k.addr) << 16) | reg(k.table, k.addr + 1u));
    return static_cast<long>(reg(k.table, k.addr));
}

// A single's value as Load gives its bits.
static float AsFloat(long bits) {
    // The cast drops the sign extension that Load's result has where long is wider than 32 bits.
    return BitsFloat(static_cast<uint32_t>(bits));
}

static bool ValueFits(int width, bool bit, long v) {
    if (bit) return v == 0 || v == 1;
    // Both the signed and the unsigned reading of 16 bits are accepted, so -1 and 65535 set the
    // same register.
    if (width == 1) return v >= -32768 && v <= 65535;
    return true;  // ParseLong already bounds to 32 bits
}

// A number as its text: one path for both, drift rules included.
bool ModbusSlave::Set(const std::string& key, long value) {
    // No lock here, as SetText takes it and std::mutex cannot be locked twice by one thread. For a
    // single's key the text "230" is stored as 230.0.
    return SetText(key, std::to_string(value), nullptr);
}

bool ModbusSlave::Get(const std::string& key, long* value) const {
    Key k;
    if (!value || !ParseKey(key, &k)) return false;
    std::lock_guard<std::mutex> lock(m_mu);
    if (k.form != INT) {
        // a single, truncated: what fits a long of it
        const float f = AsFloat(Load(k));
        if (!std::isfinite(f) || std::fabs(f) > 2147483647.0f) return false;
        *value = static_cast<long>(f);
        return true;
    }
    *value = Load(k);
    return true;
}

bool ModbusSlave::GetText(const std::string& key, std::string* value) const {
    Key k;
    if (!value || !ParseKey(key, &k)) return false;
    std::lock_guard<std::mutex> lock(m_mu);
    // An undeclared address still returns true, with the error as its text, the way a master would
    // meet it on the wire.
    if (!InRange(k.table, k.addr, static_cast<unsigned>(k.width)))
        *value = "exception 02 (illegal data address)";
    else if (k.form != INT)
        *value = FloatText(AsFloat(Load(k)));
    else
        *value = std::to_string(Load(k));
    return true;
}

bool ModbusSlave::SetText(const std::string& keyText, const std::string& valueText,
                          std::string* err) {
    std::string key = keyText, value = valueText;
    // MapKey comes first and may change both texts; everything after it works on the result, while
    // the unknown-key message quotes the key as given.
    if (!MapKey(&key, &value, err)) return false;
    Key k;
    if (!ParseKey(key, &k)) {
        if (err) *err = "unknown key '" + keyText + "'";
        return false;
    }
    std::string v = value;
    // -1 stands for no drift given, which differs from 0: "230" keeps an existing rule, "230~0"
    // removes it, "230~5" sets a new one.
    long amplitude = -1;
    size_t tilde = v.find('~');
    if (k.form != INT) {
        float f = 0;
        if (tilde != std::string::npos) {
            if (err) *err = key + ": a single takes no drift ('" + value + "')";
            return false;
        }
        if (!ParseFloat(v, &f)) {
            if (err) *err = key + ": bad value '" + value + "' (a number a single holds)";
            return false;
        }
        // The text is fully parsed before the lock is taken, and the range is checked before
        // Store, so a refused value changes nothing.
        std::lock_guard<std::mutex> lock(m_mu);
        if (!InRange(k.table, k.addr, static_cast<unsigned>(k.width))) {
            if (err) *err = key + ": outside the declared ranges";
            return false;
        }
        Store(k, static_cast<int32_t>(FloatBits(f)));
        // a drift rule on these registers as integers ends with the new value
        m_drift.erase(std::remove_if(m_drift.begin(), m_drift.end(),
                                     [&](const Drift& d) {
                                         // Any overlap counts: storing a single at 10 and 11 ends
                                         // a rule on "hr:11" as well as one on "hr32:9". Otherwise
                                         // the next Tick would overwrite half of the single.
                                         return d.key.table == k.table &&
                                                d.key.addr + d.key.width > k.addr &&
                                                d.key.addr < k.addr + k.width;
                                     }),
                      m_drift.end());
        return true;
    }
    if (tilde != std::string::npos) {
        if (!ParseLong(v.substr(tilde + 1), &amplitude) || amplitude < 0) {
            if (err) *err = key + ": bad drift '" + value + "'";
            return false;
        }
        v.resize(tilde);
    }
    long n;
    bool bit = k.table == COIL || k.table == DI;
    // The test on `n` relies on ParseLong having succeeded first. A bit takes 0 or 1 and no drift
    // at all, not even "~0".
    if (!ParseLong(v, &n) || !ValueFits(k.width, bit, n) || (bit && k.width != 1) ||
        (bit && amplitude >= 0)) {
        if (err) *err = key + ": bad value '" + value + "'";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mu);
    if (!InRange(k.table, k.addr, static_cast<unsigned>(k.width))) {
        if (err) *err = key + ": outside the declared ranges";
        return false;
    }
    Store(k, n);
    auto same = [&](const Drift& d) { return d.key.table == k.table && d.key.addr == k.addr; };
    if (amplitude < 0) {  // no rule given: the register keeps its own
        // Moving the centre as well as the value keeps the next Tick from clamping the register
        // back to its old neighbourhood.
        for (auto& d : m_drift)
            if (same(d)) d.center = d.value = Load(d.key);
        return true;
    }
    // The old rule goes first, so a register key does not collect two rules; amplitude 0 stops
    // after the removal.
    m_drift.erase(std::remove_if(m_drift.begin(), m_drift.end(), same), m_drift.end());
    if (amplitude > 0) m_drift.push_back(Drift{k, n, amplitude, n});
    return true;
}

bool ModbusSlave::SetRanges(Table t, const std::string& text, std::string* err) {
    // "0-99, 200" gives the pairs 0..99 and 200..200. They are collected aside, and the table's
    // ranges are replaced as a whole once every piece is good, so a bad piece leaves the old
    // ranges in place.
    std::vector<std::pair<unsigned, unsigned>> ranges;
    for (const std::string& piece : qxtext::SplitAny(text, ", \t")) {
        // The search starts at the second character so that "-5" is read as a negative number and
        // refused, not split at its sign.
        size_t dash = piece.find('-', 1);
        long a, b;
        bool ok;
        if (dash == std::string::npos) {
            ok = ParseLong(piece, &a);
            b = a;
        } else {
            ok = ParseLong(piece.substr(0, dash), &a) && ParseLong(piece.substr(dash + 1), &b);
        }
        if (!ok || a < 0 || b < a || b > 0xFFFF) {
            if (err) *err = std::string(kTableNames[t]) + ".range: bad range '" + piece + "'";
            return false;
        }
        ranges.emplace_back(static_cast<unsigned>(a), static_cast<unsigned>(b));
    }
    if (ranges.empty()) {
        if (err) *err = std::string(kTableNames[t]) + ".range: empty";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mu);
    m_ranges[t] = ranges;
    return true;
}

// ------------------------------------------------------------------ drift

void ModbusSlave::Tick(double seconds) {
    std::lock_guard<std::mutex> lock(m_mu);
    // Written as !(seconds > 0) so that a NaN is turned away too. While no rule exists, time is
    // not saved up.
    if (m_drift.empty() || !(seconds > 0)) return;
    // Part seconds carry over to the next call, and the cap limits a long pause to ten steps:
    // after 60 seconds the values move ten times, not sixty.
    m_tickLeft = std::min(m_tickLeft + seconds, 10.0);
    while (m_tickLeft >= 1.0) {
        m_tickLeft -= 1.0;
        for (auto& d : m_drift) {
            // Amplitude 20 gives steps of -4 to 4 within 20 of the centre; amplitudes below 10
            // still move by up to 1.
            long step = std::max(1L, d.amplitude / 5);
            std::uniform_int_distribution<long> dist(-step, step);
            d.value =
                std::clamp(d.value + dist(m_rng), d.center - d.amplitude, d.center + d.amplitude);
            Store(d.key, d.value);
        }
    }
}

// ------------------------------------------------------------------ framing

// RTU frames end at a silence: a request that is not whole yet is left to
// the bus's gap, never waited for.
FrameCut ModbusSlave::Cut(const uint8_t* data, size_t len) const {
    // Bytes after a complete request do not disturb the cut: with ten bytes whose first eight form
    // a valid read, the request ends at eight.
    const size_t n = Length(data, len);
    return n > 0 ? FrameCut::At(n) : FrameCut::AtGap();
}

// Returns 0 unless a whole request with a good CRC starts the data; the function code alone is not
// enough to cut.
size_t ModbusSlave::Length(const uint8_t* data, size_t len) {
    if (!data || len < 2) return 0;
    const uint8_t fn = data[1];
    size_t want = 0;
    if (fn >= 1 && fn <= 6) {
        want = 8;
    } else if (fn == 15 || fn == 16) {
        if (len < 7) return 0;
        // Nine bytes surround the data: unit, function, start, count, byte count and CRC. Two
        // registers make 9 + 4 = 13.
        want = 9u + data[6];
    } else {
        return 0;
    }
    // The ordinary length is tried first, so a plain single write is cut at eight even when more
    // bytes follow it.
    if (len >= want && CrcOk(data, want)) return want;
    if (fn == 6 && len >= 10) {
        // start, count, data and no byte count (a leak detector's write)
        const size_t alt = 8u + 2u * static_cast<size_t>((data[4] << 8) | data[5]);
        if (alt >= 10 && len >= alt && alt <= 256 && CrcOk(data, alt)) return alt;
    }
    return 0;
}

// ------------------------------------------------------------------ faults

bool ModbusSlave::CanShow(FaultKind kind, std::string* why) const {
    if (kind == FaultKind::WrongEcho || kind == FaultKind::BadEnd)
        return CannotShow(kind, "a Modbus frame has no echo of its command and no end mark", why);
    if (kind != FaultKind::WrongTid) return true;
    return CannotShow(kind, "a Modbus RTU frame has no transaction id", why);
}

void ModbusSlave::ApplyFault(const Fault& f, const Bytes& req, Bytes& reply, uint32_t seed) const {
    auto recomputeCrc = [&reply] {
        if (reply.size() < 2) return;
        reply.resize(reply.size() - 2);
        AppendCrc(reply);
    };
    if (reply.empty()) return;
    switch (f.kind) {
        case FaultKind::WrongAddr:
            if (reply.size() >= 4) {
                reply[0] = FaultUnit(f, reply[0]);
                recomputeCrc();
            }
            break;
        case FaultKind::WrongByteCount:
            if (reply.size() >= 5 && reply[1] >= 1 && reply[1] <= 4) {
                reply[2] = static_cast<uint8_t>(reply[2] + 2);
                recomputeCrc();
            }
            break;
        case FaultKind::Exception: {
            const uint8_t fn = req.size() >= 2 ? req[1] : reply.size() >= 2 ? reply[1] : 0;
            reply = {reply[0], static_cast<uint8_t>(fn | 0x80),
                     static_cast<uint8_t>(f.param & 0xFF)};
            AppendCrc(reply);
            break;
        }
        case FaultKind::BadCrc: reply.back() = static_cast<uint8_t>(reply.back() ^ 0xFF); break;
        default: Device::ApplyFault(f, req, reply, seed); break;
    }
}

// ------------------------------------------------------------------ frames

void ModbusSlave::Exception(const std::vector<uint8_t>& req, uint8_t code,
                            std::vector<uint8_t>& reply) const {
    // Reads req[1], so the caller must have checked the length. The high bit marks the exception:
    // function 3 answers 0x83.
    reply = {static_cast<uint8_t>(m_unit), static_cast<uint8_t>(req[1] | 0x80), code};
    AppendCrc(reply);
}

bool ModbusSlave::ReadBits(Table t, const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) {
    // The comma form fills the reply with the exception and returns true, since an exception is an
    // answer too. The count is checked before the addresses, so a request wrong in both gets code
    // 3.
    if (req.size() != 8) return Exception(req, EX_VALUE, reply), true;
    unsigned start = Word(req, 2), count = Word(req, 4);
    if (count < 1 || count > MAX_READ_BITS) return Exception(req, EX_VALUE, reply), true;
    if (!InRange(t, start, count)) return Exception(req, EX_ADDRESS, reply), true;
    // Ten bits need (10 + 7) / 8 = 2 bytes. Bit 9 lands in the second data byte as 1 << 1, and
    // unused high bits stay 0.
    unsigned bytes = (count + 7) / 8;
    reply = {static_cast<uint8_t>(m_unit), req[1], static_cast<uint8_t>(bytes)};
    reply.resize(3 + bytes, 0);
    const auto& bits = m_bits[t - COIL];
    for (unsigned i = 0; i < count; ++i) {
        auto it = bits.find(static_cast<uint16_t>(start + i));
        if (it != bits.end() && it->second)
            reply[3 + i / 8] = static_cast<uint8_t>(reply[3 + i / 8] | (1u << (i % 8)));
    }
    AppendCrc(reply);
    return true;
}

bool ModbusSlave::ReadRegs(Table t, const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) {
    if (req.size() != 8) return Exception(req, EX_VALUE, reply), true;
    unsigned start = Word(req, 2), count = Word(req, 4);
    if (count < 1 || count > MAX_READ_REGS) return Exception(req, EX_VALUE, reply), true;
    if (!InRange(t, start, count)) return Exception(req, EX_ADDRESS, reply), true;
    // At most 125 registers pass the check above, so the byte count of 250 fits its byte.
    reply = {static_cast<uint8_t>(m_unit), req[1], static_cast<uint8_t>(count * 2)};
    for (unsigned i = 0; i < count; ++i) {
        auto it = m_regs[t].find(static_cast<uint16_t>(start + i));
        PutWord(reply, it == m_regs[t].end() ? 0u : it->second);
    }
    AppendCrc(reply);
    return true;
}

// Holding registers from big-endian data; keeps drift rules on them
// centred on what was written.  Range already checked.
bool ModbusSlave::WriteRegs(uint16_t start, const uint8_t* data, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        m_regs[HR][static_cast<uint16_t>(start + i)] =
            static_cast<uint16_t>((data[2 * i] << 8) | data[2 * i + 1]);
    // The registers are written before this loop, as Load must see the new words. A rule on a pair
    // is recentred on the combined value even when one half was written.
    for (auto& d : m_drift) {
        if (d.key.table == HR && d.key.addr + d.key.width > start && d.key.addr < start + count)
            d.center = d.value = Load(d.key);
    }
    return true;
}

bool ModbusSlave::Handle(const std::vector<uint8_t>& req, std::vector<uint8_t>& reply) {
    reply.clear();
    // A request for another unit or with a bad CRC gets no answer at all, not an exception. Four
    // bytes at least make req[1] and the CRC readable.
    if (req.size() < 4 || (req[0] != m_unit && req[0] != 0) || !CrcOk(req.data(), req.size()))
        return false;
    const bool broadcast = req[0] == 0;
    const size_t n = req.size();
    const uint8_t fn = req[1];
    std::lock_guard<std::mutex> lock(m_mu);
    // Nobody could answer a broadcast read, so unit 0 is heard for the write functions alone.
    if (broadcast && fn != 5 && fn != 6 && fn != 15 && fn != 16) return false;
    switch (fn) {
        case 1: ReadBits(COIL, req, reply); break;
        case 2: ReadBits(DI, req, reply); break;
        case 3: ReadRegs(HR, req, reply); break;
        case 4: ReadRegs(IR, req, reply); break;
        case 5: {
            // A coil is written as 0xFF00 for on and 0 for off; any other value is refused.
            if (n != 8 || (Word(req, 4) != 0xFF00 && Word(req, 4) != 0)) {
                Exception(req, EX_VALUE, reply);
            } else if (!InRange(COIL, Word(req, 2), 1)) {
                Exception(req, EX_ADDRESS, reply);
            } else {
                m_bits[0][Word(req, 2)] = Word(req, 4) == 0xFF00;
                reply = req;
            }
            break;
        }
        case 6: {
            // The length decides which of two layouts a function-6 request has: eight bytes carry
            // one value, ten or more carry a count and its registers.
            const uint16_t start = n >= 6 ? Word(req, 2) : 0;
            if (n == 8) {
                if (!InRange(HR, start, 1)) {
                    Exception(req, EX_ADDRESS, reply);
                } else {
                    WriteRegs(start, &req[4], 1);
                    reply = req;
                }
            } else if (n >= 10 && n == 8u + 2u * Word(req, 4) && Word(req, 4) >= 1 &&
                       Word(req, 4) <= MAX_WRITE_REGS) {
                // start, count, data without a byte count: answered like a
                // function-16 write.
                const unsigned count = Word(req, 4);
                if (!InRange(HR, start, count)) {
                    Exception(req, EX_ADDRESS, reply);
                } else {
                    WriteRegs(start, &req[6], count);
                    reply.assign(req.begin(), req.begin() + 6);
                    AppendCrc(reply);
                }
            } else {
                Exception(req, EX_VALUE, reply);
            }
            break;
        }
        case 15:
        case 16: {
            const bool regs = fn == 16;
            if (n < 9) {
                Exception(req, EX_VALUE, reply);
                break;
            }
            const unsigned start = Word(req, 2), count = Word(req, 4), bytes = req[6];
            const unsigned maxCount = regs ? MAX_WRITE_REGS : MAX_WRITE_BITS;
            const unsigned want = regs ? count * 2 : (count + 7) / 8;
            // All three lengths must agree before the data is touched: two registers need a byte
            // count of 4 and a frame of 13 bytes. This keeps the reads from req[7] on inside the
            // frame.
            if (count < 1 || count > maxCount || bytes != want || n != 9 + bytes) {
                Exception(req, EX_VALUE, reply);
            } else if (!InRange(regs ? HR : COIL, start, count)) {
                Exception(req, EX_ADDRESS, reply);
            } else {
                if (regs) {
                    WriteRegs(static_cast<uint16_t>(start), &req[7], count);
                } else {
                    for (unsigned i = 0; i < count; ++i)
                        m_bits[0][static_cast<uint16_t>(start + i)] =
                            (req[7 + i / 8] >> (i % 8)) & 1;
                }
                // The answer repeats unit, function, start and count without the data, so it is
                // eight bytes with its own CRC.
                reply.assign(req.begin(), req.begin() + 6);
                AppendCrc(reply);
            }
            break;
        }
        default: Exception(req, EX_FUNCTION, reply); break;
    }
    // By now the write has been done; a broadcast drops whatever reply was built, exceptions
    // included.
    if (broadcast) {
        reply.clear();
        return false;
    }
    return !reply.empty();
}

std::string ModbusSlave::Describe() const {
    std::lock_guard<std::mutex> lock(m_mu);
    std::ostringstream os;
    os << Name() << ' ' << Kind() << " unit " << m_unit;
    for (int t = 0; t < TABLE_COUNT; ++t) {
        // Counts the entries stored so far, not the declared addresses, so an untouched table is
        // left out.
        size_t count = t < COIL ? m_regs[t].size() : m_bits[t - COIL].size();
        if (!count) continue;
        os << ' ' << kTableNames[t];
        size_t shown = 0;
        auto show = [&](unsigned addr, unsigned v) {
            // Six values are printed per table and the rest only counted: nine entries end with
            // "(+3)".
            if (shown++ < 6) os << ' ' << addr << '=' << v;
        };
        if (t < COIL) {
            for (const auto& kv : m_regs[t]) show(kv.first, kv.second);
        } else {
            for (const auto& kv : m_bits[t - COIL]) show(kv.first, kv.second ? 1u : 0u);
        }
        if (count > 6) os << " (+" << (count - 6) << ')';
    }
    if (!m_drift.empty()) os << " drift " << m_drift.size();
    return os.str();
}

// ------------------------------------------------------------------ factory

std::unique_ptr<Device> ModbusSlave::Create(const DeviceConf& conf, std::string* err) {
    return CreateAs<ModbusSlave>(conf, err);
}

std::unique_ptr<Device> ModbusSlave::Configure(std::unique_ptr<ModbusSlave> dev,
                                               const DeviceConf& conf, std::string* err) {
    // Returning null from here also drops the half-filled device.
    auto fail = [&](int line, const std::string& e) -> std::unique_ptr<Device> {
        if (err) *err = conf.Where(line) + e;
        return nullptr;
    };

    // Who gave each register its value ("hr32:0x220 (line 12)", "regs.txt:3"),
    // so that a second value for it is refused with both places.
    std::map<std::pair<int, unsigned>, std::string> setBy;
    auto setValue = [&](const std::string& key, const std::string& text, const std::string& who,
                        std::string* e) {
        // Width 0 makes both loops below do nothing when the key does not parse, and SetText then
        // reports it as unknown.
        Key k{HR, 0, 0, INT};
        std::string regKey = key, regText = text;
        // SetText runs MapKey again on the result, so a mapped key has to survive a second pass.
        if (!dev->MapKey(&regKey, &regText, e)) return false;
        if (ParseKey(regKey, &k)) {
            // Every register of the value is checked: after "hr32:0x220", which takes 544 and 545,
            // "hr:0x221" is refused with both places named.
            for (int i = 0; i < k.width; ++i) {
                const unsigned a = k.addr + static_cast<unsigned>(i);
                auto it = setBy.find({k.table, a});
                if (it == setBy.end()) continue;
                char addr[32];
                std::snprintf(addr, sizeof addr, "%u (0x%X)", a, a);
                *e = key + ": register " + kTableNames[k.table] + " " + addr +
                     " is set already by " + it->second;
                return false;
            }
        }
        if (!dev->SetText(regKey, regText, e)) return false;
        // Recorded after SetText has accepted the value, one entry per register covered.
        for (int i = 0; i < k.width; ++i) setBy[{k.table, k.addr + static_cast<unsigned>(i)}] = who;
        return true;
    };

    // Ranges first, so that values are checked against them whatever the
    // order of the keys; then the image, then single values.
    for (int pass = 0; pass < 3; ++pass) {
        // Each key acts in just one of the three passes: ranges in 0, images in 1, everything else
        // in 2. Errors are therefore found in that order, not in the order of the lines.
        for (const ConfKey& kv : conf.keys) {
            const std::string key = Lower(kv.key);
            if (key == "unit") continue;
            std::string e;
            const size_t dot = key.find(".range");
            // The key must end in ".range"; what stands before it has to be one of the four table
            // names.
            if (dot != std::string::npos && dot + 6 == key.size()) {
                if (pass != 0) continue;
                const std::string t = key.substr(0, dot);
                int table = -1;
                for (int i = 0; i < TABLE_COUNT; ++i)
                    if (t == kTableNames[i]) table = i;
                if (table < 0) return fail(kv.line, "unknown key '" + kv.key + "'");
                if (!dev->SetRanges(static_cast<Table>(table), kv.value, &e))
                    return fail(kv.line, e);
            } else if (key == "image") {
                if (pass != 1) continue;
                // A relative image path starts from conf.baseDir.
                const std::string path = JoinPath(conf.baseDir, Trim(kv.value));
                std::vector<ImageLine> lines;
                if (!ReadImage(path, &lines, &e)) return fail(kv.line, "image: " + e);
                for (const ImageLine& l : lines) {
                    const std::string at = path + ":" + std::to_string(l.line);
                    // Image lines take the same path as single keys, so a register set twice
                    // within an image, or in an image and by a key, is refused as well.
                    if (!setValue(l.key, l.value, at, &e))
                        return fail(kv.line, "image: " + at + ": " + e);
                }
            } else {
                if (pass != 2) continue;
                if (!setValue(kv.key, kv.value, kv.key + " (line " + std::to_string(kv.line) + ")",
                              &e))
                    return fail(kv.line, e);
            }
        }
    }
    return dev;
}

}  // namespace qxsim
