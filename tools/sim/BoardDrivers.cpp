// Stand-ins for the monitoring unit's own drivers, so that its on-board
// inputs and its alarm relays run on a desk:
//
// kind "relays": the relay driver behind the alarm outputs' channel, on a
// TCP bus that a host's driver channel connects to.  It speaks the frames of
// the library's relay driver stand-in (every number little-endian):
//   'i', request (4 bytes), argument (4 bytes)  ->  'i', result (4 bytes)
//        request 1 switches on, 0 off; the argument 1 is output 1, 15 + K
//        output K (2 .. 8); the result 0, or -22 for another request or
//        argument (nothing switched)
//   'r', N, N bytes  ->  'r', bytes read (1), N bytes: the status byte
//        (bit K-1: output K on) and zeros; the driver's read
// Keys "out:K = on|off" (1 .. 8) and "status" (the byte, 0 .. 255).
//
// kind "gpio": the GPIO driver's record file (key "file", relative to the
// INI's folder), written whole at every change: the record of command 18
// with the first input word, then the record of command 17 with the
// second, each 16-bit field in the machine's byte order, so that a reader's
// two reads get them in turn.  Inputs are active low: an active input is a
// cleared bit; the second word's high byte carries no input and is 0.  Keys
// "in:N = active|idle" (1 .. 24).  It answers nothing on its bus (it stands
// beside the relays on the unit's board).
#include "sim/SimBus.h"
#include "textkit/TextKit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

namespace qxsim {

namespace {

using qxtext::Lower;
using qxtext::ParseLong;
using qxtext::Trim;

uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutLe32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// "out:3" -> 3 when the key is `prefix` and a number within 1..most.
bool Numbered(const std::string& key, const char* prefix, long most, long* n) {
    const std::string k = Lower(Trim(key)), p = prefix;
    return k.compare(0, p.size(), p) == 0 && ParseLong(k.substr(p.size()), n) && *n >= 1 &&
           *n <= most;
}

// Takes the keys of a section through SetText, each error at its line.
bool TakeKeys(Device& dev, const DeviceConf& conf, const char* skip, std::string* err) {
    for (const ConfKey& kv : conf.keys) {
        if (Lower(Trim(kv.key)) == skip) continue;
        std::string e;
        if (!dev.SetText(kv.key, kv.value, &e)) {
            if (err) *err = conf.Where(kv.line) + e;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- relays

class RelayDriver : public Device {
public:
    enum { kOutputs = 8, kFailed = -22 };

    FrameCut Cut(const uint8_t* data, size_t len) const override {
        if (len < 1) return FrameCut::AtGap();
        if (data[0] == 'i') return len >= 9 ? FrameCut::At(9) : FrameCut::WaitMore();
        if (data[0] == 'r') {
            if (len < 2) return FrameCut::WaitMore();
            const size_t whole = 2u + data[1];
            return len >= whole ? FrameCut::At(whole) : FrameCut::WaitMore();
        }
        return FrameCut::AtGap();
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        std::lock_guard<std::mutex> lock(m_mu);
        if (req.size() == 9 && req[0] == 'i') {
            const int output = OutputOf(Le32(req, 5));
            const uint32_t request = Le32(req, 1);
            int32_t result = kFailed;
            if (output > 0 && request <= 1) {
                const uint8_t bit = static_cast<uint8_t>(1u << (output - 1));
                m_status = static_cast<uint8_t>(request ? m_status | bit : m_status & ~bit);
                result = 0;
            }
            reply.push_back('i');
            PutLe32(reply, static_cast<uint32_t>(result));
            return true;
        }
        if (req.size() >= 2 && req[0] == 'r' && req.size() == 2u + req[1]) {
            reply = {'r', static_cast<uint8_t>(req[1] ? 1 : 0)};
            reply.resize(2u + req[1], 0);
            if (req[1]) reply[2] = m_status;
            return true;
        }
        return false;
    }

    const char* Kind() const override { return "relays"; }
    int Unit() const override { return -1; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " relays";
        for (int k = 1; k <= kOutputs; ++k)
            os << ' ' << k << '=' << ((m_status >> (k - 1)) & 1 ? "on" : "off");
        return os.str();
    }

    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        long n = 0, v = 0;
        const std::string word = Lower(Trim(value));
        std::lock_guard<std::mutex> lock(m_mu);
        if (Numbered(key, "out:", kOutputs, &n)) {
            if (word != "on" && word != "off" && word != "1" && word != "0")
                return Fail(err, key + ": bad value '" + value + "' (on or off)");
            const uint8_t bit = static_cast<uint8_t>(1u << (n - 1));
            const bool on = word == "on" || word == "1";
            m_status = static_cast<uint8_t>(on ? m_status | bit : m_status & ~bit);
            return true;
        }
        if (Lower(Trim(key)) == "status") {
            if (!ParseLong(word, &v) || v < 0 || v > 255)
                return Fail(err, "status: bad value '" + value + "' (0 .. 255)");
            m_status = static_cast<uint8_t>(v);
            return true;
        }
        return Fail(err, "unknown key '" + key + "' (out:1 .. out:8, status)");
    }

    bool GetText(const std::string& key, std::string* value) const override {
        long n = 0;
        std::lock_guard<std::mutex> lock(m_mu);
        if (Numbered(key, "out:", kOutputs, &n))
            *value = (m_status >> (n - 1)) & 1 ? "on" : "off";
        else if (Lower(Trim(key)) == "status")
            *value = std::to_string(m_status);
        else
            return false;
        return true;
    }

private:
    static bool Fail(std::string* err, const std::string& why) {
        if (err) *err = why;
        return false;
    }
    // The driver's relay numbers: 1, then 15 + K for output K.
    static int OutputOf(uint32_t arg) {
        if (arg == 1) return 1;
        if (arg >= 17 && arg <= 15u + kOutputs) return static_cast<int>(arg - 15);
        return 0;
    }

    mutable std::mutex m_mu;
    uint8_t m_status = 0;
};

std::unique_ptr<Device> MakeRelays(const DeviceConf& conf, std::string* err) {
    std::unique_ptr<RelayDriver> dev(new RelayDriver);
    if (!TakeKeys(*dev, conf, "", err)) return nullptr;
    return dev;
}

// ---------------------------------------------------------------- gpio

class GpioInputs : public Device {
public:
    enum { kInputs = 24 };
    enum : uint16_t { kReadLow = 18, kReadHigh = 17 };

    explicit GpioInputs(std::string path) : m_path(std::move(path)) {}

    // The file as the inputs are now.
    bool Write(std::string* err) const {
        const std::string tmp = m_path + ".new";
        FILE* f = fopen(tmp.c_str(), "wb");
        bool ok = f != nullptr;
        if (ok) {
            const uint16_t words[4] = {kReadLow, static_cast<uint16_t>(~m_active & 0xFFFFu),
                                       kReadHigh, static_cast<uint16_t>(~m_active >> 16 & 0xFFu)};
            ok = fwrite(words, sizeof words, 1, f) == 1;
            ok = fclose(f) == 0 && ok;
        }
        if (ok) ok = rename(tmp.c_str(), m_path.c_str()) == 0;
        if (!ok && err) *err = "file " + m_path + ": " + strerror(errno);
        return ok;
    }

    FrameCut Cut(const uint8_t*, size_t) const override { return FrameCut::AtGap(); }
    bool Handle(const Bytes&, Bytes& reply) override {
        reply.clear();
        return false;
    }
    bool CanShow(FaultKind kind, std::string* why) const override {
        return CannotShow(kind, "it answers nothing on its bus; it is a file", why);
    }

    const char* Kind() const override { return "gpio"; }
    int Unit() const override { return -1; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " gpio " << m_path << " active:";
        bool any = false;
        for (int n = 1; n <= kInputs; ++n)
            if ((m_active >> (n - 1)) & 1) {
                os << ' ' << n;
                any = true;
            }
        if (!any) os << " none";
        return os.str();
    }

    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        long n = 0;
        if (!Numbered(key, "in:", kInputs, &n)) {
            if (err) *err = "unknown key '" + key + "' (in:1 .. in:24)";
            return false;
        }
        const std::string v = Lower(Trim(value));
        if (v != "active" && v != "idle" && v != "1" && v != "0") {
            if (err) *err = key + ": bad value '" + value + "' (active or idle)";
            return false;
        }
        std::lock_guard<std::mutex> lock(m_mu);
        const uint32_t bit = 1u << (n - 1);
        m_active = v == "active" || v == "1" ? m_active | bit : m_active & ~bit;
        return Write(err);
    }

    bool GetText(const std::string& key, std::string* value) const override {
        long n = 0;
        if (!Numbered(key, "in:", kInputs, &n)) return false;
        std::lock_guard<std::mutex> lock(m_mu);
        *value = (m_active >> (n - 1)) & 1 ? "active" : "idle";
        return true;
    }

private:
    const std::string m_path;
    mutable std::mutex m_mu;
    uint32_t m_active = 0;  // bit N-1: input N active
};

std::unique_ptr<Device> MakeGpio(const DeviceConf& conf, std::string* err) {
    const ConfKey* file = conf.Find("file");
    if (!file || Trim(file->value).empty()) {
        if (err) *err = conf.Where() + "file: missing (the record file the host reads)";
        return nullptr;
    }
    std::unique_ptr<GpioInputs> dev(new GpioInputs(JoinPath(conf.baseDir, Trim(file->value))));
    if (!TakeKeys(*dev, conf, "file", err)) return nullptr;
    std::string e;
    if (!dev->Write(&e)) {
        if (err) *err = conf.Where(file->line) + e;
        return nullptr;
    }
    return dev;
}

}  // namespace

std::unique_ptr<Device> CreateRelayDriver(const DeviceConf& conf, std::string* err) {
    return MakeRelays(conf, err);
}

std::unique_ptr<Device> CreateGpioInputs(const DeviceConf& conf, std::string* err) {
    return MakeGpio(conf, err);
}

}  // namespace qxsim
