// What every personality shares: fault names, the faults any byte stream
// can show, the fault state, values as text, framing by known requests.
#include "sim/SimBus.h"

#include "textkit/TextKit.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace qxsim {

using qxtext::Lower;

// ------------------------------------------------------------------ names

namespace {

// Every fault kind with its parameter: the `fault` command's parsing, its
// help and the messages all come from this table.
struct FaultName {
    FaultKind kind;
    const char* name;
    // A null name in it marks a fault without a parameter; FaultText and FaultKindUsage go by that
    // alone.
    FaultParam param;
    const char* only;  // the protocol that alone has the field (listed apart in the help)
};

// Names here must be lower case without '-' or '_', since FaultKindFromName strips both from its
// input before comparing. The order is the order of the help and of the name lists.
const FaultName kFaultNames[] = {
    {FaultKind::None, "none", {nullptr, 0, 0, 0}, nullptr},
    {FaultKind::Silence, "silence", {nullptr, 0, 0, 0}, nullptr},
    {FaultKind::Late, "late", {"MS", 200, 0, 60000}, nullptr},
    {FaultKind::Slow, "slow", {"MS", 20, 0, 60000}, nullptr},
    // 0: the unit + 1
    {FaultKind::WrongAddr, "wrongaddr", {"UNIT", 0, 0, 255}, nullptr},
    {FaultKind::WrongByteCount, "wrongbytecount", {nullptr, 0, 0, 0}, nullptr},
    // 4: slave device failure
    {FaultKind::Exception, "exception", {"CODE", 4, 1, 255}, nullptr},
    {FaultKind::BadCrc, "badcrc", {nullptr, 0, 0, 0}, nullptr},
    {FaultKind::Short, "short", {nullptr, 0, 0, 0}, nullptr},
    {FaultKind::Garbage, "garbage", {nullptr, 0, 0, 0}, nullptr},
    // 0: the middle byte; past the end: the last one
    {FaultKind::Flip, "flip", {"BYTE", 0, 0, 256}, nullptr},
    // Modbus TCP alone; 0: the request's id + 1
    {FaultKind::WrongTid, "wrongtid", {"ID", 0, 0, 65535}, "Modbus TCP"},
    // the alarm unit's packets alone
    {FaultKind::WrongEcho, "wrongecho", {nullptr, 0, 0, 0}, "the alarm unit"},
    {FaultKind::BadEnd, "badend", {nullptr, 0, 0, 0}, "the alarm unit"},
};

// The faults that change no protocol field: any device shows them.
bool AnyStream(FaultKind k) {
    // A new kind falls to the default and is refused by Device::CanShow until it is listed here.
    switch (k) {
        case FaultKind::None:
        case FaultKind::Silence:
        case FaultKind::Late:
        case FaultKind::Slow:
        case FaultKind::Short:
        case FaultKind::Garbage:
        case FaultKind::Flip: return true;
        default: return false;
    }
}

}  // namespace

// Case, '-' and '_' do not count: "Wrong-Addr" becomes "wrongaddr" and matches. An unknown name
// leaves *kind untouched, and a null kind just asks whether the name exists.
bool FaultKindFromName(const std::string& name, FaultKind* kind) {
    std::string n;
    for (char c : Lower(name))
        if (c != '-' && c != '_') n += c;
    for (const FaultName& f : kFaultNames) {
        if (n == f.name) {
            if (kind) *kind = f.kind;
            return true;
        }
    }
    return false;
}

const char* FaultKindName(FaultKind kind) {
    for (const FaultName& f : kFaultNames)
        if (f.kind == kind) return f.name;
    return "?";
}

std::string FaultKindNames() {
    std::string out;
    for (const FaultName& f : kFaultNames) out += (out.empty() ? "" : " ") + std::string(f.name);
    return out;
}

// A kind that is not in the table gets a null name, so callers treat it as having no parameter.
FaultParam FaultParamOf(FaultKind kind) {
    for (const FaultName& f : kFaultNames)
        if (f.kind == kind) return f.param;
    return FaultParam{nullptr, 0, 0, 0};
}

// With a null argument this lists the faults bound to no protocol, otherwise those of the protocol
// named, as in "late [MS], slow [MS]".
std::string FaultKindUsage(const char* only) {
    std::string out;
    for (const FaultName& f : kFaultNames) {
        // Passes only rows where both pointers are null or both are set, so the strcmp below never
        // sees a null f.only.
        if (f.kind == FaultKind::None || (f.only == nullptr) != (only == nullptr)) continue;
        if (only && strcmp(only, f.only) != 0) continue;
        out += (out.empty() ? "" : ", ") + std::string(f.name);
        if (f.param.name) out += std::string(" [") + f.param.name + "]";
    }
    return out;
}

std::string FaultText(const Fault& f) {
    std::string out = FaultKindName(f.kind);
    if (FaultParamOf(f.kind).name) out += " " + std::to_string(f.param);
    return out;
}

// ------------------------------------------------------------------ faults

bool Device::CannotShow(FaultKind kind, const std::string& reason, std::string* why) const {
    if (why)
        *why = Name() + ": fault " + FaultKindName(kind) + " makes no sense for a " + Kind() +
               " device (" + reason + ")";
    // The result is false in every case, so that a CanShow can return this call directly as its
    // refusal.
    return false;
}

// A parameter of 1 to 255 is the unit itself; otherwise it is the next one, so unit 5 gives 6, and
// 255 wraps to 0 in the cast.
uint8_t Device::FaultUnit(const Fault& f, uint8_t unit) {
    return (f.param >= 1 && f.param <= 255) ? static_cast<uint8_t>(f.param)
                                            : static_cast<uint8_t>(unit + 1);
}

bool Device::CanShow(FaultKind kind, std::string* why) const {
    if (AnyStream(kind)) return true;
    std::string can;
    for (const FaultName& f : kFaultNames)
        if (AnyStream(f.kind) && f.kind != FaultKind::None) can += std::string(" ") + f.name;
    return CannotShow(kind, "it can show:" + can, why);
}

void Device::ApplyFault(const Fault& f, const Bytes& request, Bytes& reply, uint32_t seed) const {
    (void)request;
    // An empty reply has no byte to change, and the flip below would index past its end.
    if (reply.empty()) return;
    switch (f.kind) {
        case FaultKind::Silence: reply.clear(); break;
        // A reply of three bytes or fewer ends up empty, as with silence.
        case FaultKind::Short: reply.resize(reply.size() > 3 ? reply.size() - 3 : 0); break;
        case FaultKind::Garbage: {
            // The same seed gives the same bytes, so a garbled reply can be repeated; its length
            // stays.
            std::mt19937 rng(seed);
            for (uint8_t& b : reply) b = static_cast<uint8_t>(rng() & 0xFF);
            break;
        }
        case FaultKind::Flip: {
            size_t at = reply.size() / 2;
            // The parameter counts bytes from 1. For a 34-byte reply, 1 gives index 0, 40 is held
            // to 34 and gives index 33, and 0 keeps the middle, index 17.
            if (f.param > 0) at = std::min(static_cast<size_t>(f.param), reply.size()) - 1;
            reply[at] = static_cast<uint8_t>(reply[at] ^ 0x01);
            break;
        }
        default: break;  // timing only, or a protocol field the base does not know
    }
}

bool Device::SetFault(const Fault& f, std::string* why) {
    // A refused fault leaves the one already set in force.
    if (!CanShow(f.kind, why)) return false;
    std::lock_guard<std::mutex> lock(m_faultMu);
    // A count of zero clears the fault just as "none" does.
    m_fault = (f.kind == FaultKind::None || f.remaining == 0) ? Fault{} : f;
    return true;
}

Fault Device::GetFault() const {
    std::lock_guard<std::mutex> lock(m_faultMu);
    return m_fault;
}

// Uses up one turn of the fault, where GetFault only looks. With remaining at 2, two calls return
// the fault and the third a default one; only a count above zero runs down.
Fault Device::TakeFault() {
    std::lock_guard<std::mutex> lock(m_faultMu);
    // Copied before the countdown, so the last turn still returns the fault and not the cleared
    // state.
    const Fault f = m_fault;
    if (m_fault.remaining > 0 && --m_fault.remaining == 0) m_fault = Fault{};
    return f;
}

// ------------------------------------------------------------------ values

bool Device::Set(const std::string& key, long value) {
    (void)key;
    (void)value;
    return false;
}

bool Device::Get(const std::string& key, long* value) const {
    (void)key;
    (void)value;
    return false;
}

// The base takes whole numbers only and hands them to Set; a personality with textual keys
// overrides this, as CardController does for its events.
bool Device::SetText(const std::string& key, const std::string& value, std::string* err) {
    long v;
    if (!qxtext::ParseLong(value, &v)) {
        if (err) *err = key + ": bad value '" + value + "'";
        return false;
    }
    if (!Set(key, v)) {
        if (err) *err = "no settable '" + key + "' for " + value;
        return false;
    }
    return true;
}

// Turns the number from Get into text, which is how CardController answers its keys other than
// "event".
bool Device::GetText(const std::string& key, std::string* value) const {
    long v;
    if (!value || !Get(key, &v)) return false;
    *value = std::to_string(v);
    return true;
}

// ------------------------------------------------------------------ configuration

std::string DeviceConf::Where(int at) const {
    // Without a line of its own (at 0) the message names the conf's line. The result ends in a
    // space, ready for the reason, as in "sim.ini:12: [dev:gate] ".
    return file + ":" + std::to_string(at > 0 ? at : line) + ": [dev:" + name + "] ";
}

// With a duplicate key the first one wins. The pointer leads into keys, so it holds only while
// that list is unchanged.
const ConfKey* DeviceConf::Find(const std::string& key) const {
    for (const ConfKey& k : keys)
        if (qxtext::SameText(k.key, key)) return &k;
    return nullptr;
}

// Writes *unit only on success; 0 and 256 are both refused.
bool DeviceConf::Unit(int* unit, std::string* err) const {
    const ConfKey* unitKey = Find("unit");
    if (!unitKey) {
        if (err) *err = Where(0) + "unit: missing";
        return false;
    }
    long u = -1;
    if (!qxtext::ParseLong(unitKey->value, &u) || u < 1 || u > 255) {
        if (err)
            *err =
                Where(unitKey->line) + "unit: bad unit address '" + unitKey->value + "' (1..255)";
        return false;
    }
    *unit = static_cast<int>(u);
    return true;
}

std::string JoinPath(const std::string& dir, const std::string& file) {
    // An empty name stays empty instead of turning into the folder itself, and an absolute one
    // ignores dir.
    if (file.empty() || file[0] == '/' || dir.empty()) return file;
    return dir.back() == '/' ? dir + file : dir + "/" + file;
}

// ------------------------------------------------------------------ framing

FrameCut Device::CutKnown(const std::vector<std::string>& known, const uint8_t* data, size_t len) {
    // The longest known request that data starts with. With "AT" and "AT+CSQ" known, "AT+X" is cut
    // after 2 bytes, but "AT+" may still grow into the longer one, so it returns AtGap even though
    // "AT" already matched.
    size_t best = 0;
    for (const std::string& k : known) {
        if (k.empty()) continue;
        // Comparing sizes first keeps memcmp within the len bytes received.
        if (k.size() <= len) {
            if (std::memcmp(k.data(), data, k.size()) == 0) best = std::max(best, k.size());
        } else if (std::memcmp(k.data(), data, len) == 0) {
            return FrameCut::AtGap();  // all of data is the start of a longer one
        }
    }
    return best > 0 ? FrameCut::At(best) : FrameCut::AtGap();
}

}  // namespace qxsim
