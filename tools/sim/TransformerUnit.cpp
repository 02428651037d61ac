// A transformer's temperature controller (kind "transformer"): three
// windings (A, B, C) and a fourth reading (the iron core), each with its
// sensor, and the controller's own logic: the fan starts at `fan.at`, the
// over-temperature alarm at `alarm.at`, and at `trip.at` the controller
// trips and stays tripped until it is reset.  It answers Modbus RTU reads
// in the register layout of its model:
//
//   layout = module   the transformer temperature module: coils 0..3 read
//                     as one 16-bit word (01 01 02 hi lo CRC: bit 0 sensor
//                     fault, 1 fan, 2 alarm, 3 trip), input registers 0..3
//                     the readings in whole degrees + 40 (a broken sensor
//                     reads 255)
//   layout = 0        the dry-type controller's default (also 1 and 8):
//                     holding register 0 the flags (bit 0 fan, 2
//                     over-temperature, 4 fault, 6 trip), 1..4 A, B, C and
//                     the fourth reading in tenths of a degree
//   layout = 2        coils 0..3 (bit 0 fault, 1 fan, 2 over-temperature, 3
//                     trip); input registers 0..3 in whole degrees + 40
//   layout = 3        holding registers 0..2 A, B, C in tenths; input
//                     register 0 the flags (0 fan, 1 trip, 2 over-temperature,
//                     3 fault)
//   layout = 4        holding registers 0..3 in tenths; input register 0 the
//                     flags (0 fan, 1 trip, 2-3 the over-temperature level:
//                     1 alarm, 3 tripped, 4 fault)
//   layout = 5        coils 0..7 (0 fan, 1 fault, 4 over-temperature, 5
//                     trip); input registers 0..3 in tenths
//   layout = 6        holding register 0 the flags in its high byte (0 fan,
//                     1 over-temperature, 2 fault, 3 trip), 1 the fourth
//                     reading, 2..4 A, B, C in tenths, 5 spare
//   layout = 7        holding registers 1133..1138: six channels in tenths,
//                     A, B, C, the fourth, then two not connected (0x8000)
//
// Other reads get exception 02 (a register the model does not have) or 01
// (a function it does not have); a broken sensor reads 0 in tenths
// (0x8000 in layout 7) and sets the fault flag.
//
// Keys (INI, and `set`/`get` at run time):
//   unit = N; layout = module | 0..8 (once, in the device's section)
//   winding:A, winding:B, winding:C, core   degrees ("65.0", one decimal)
//   sensor:A, sensor:B, sensor:C, sensor:core   ok | broken
//   fan.at, alarm.at, trip.at               the thresholds in degrees
//   tripped                                 0 resets a trip; 1 trips
//   fan, alarm (get only)                   what the controller does now
#include "sim/ModbusSlave.h"
#include "textkit/TextKit.h"

#include <map>
#include <sstream>

namespace qxsim {

namespace {

using qxtext::FixedText;
using qxtext::Lower;
using qxtext::ParseFixed;
using qxtext::ParseLong;
using qxtext::Trim;

enum { kModule = -1 };
const int kPlaces = 4;  // A, B, C, the fourth reading
const char* const kPlaceNames[kPlaces] = {"winding:a", "winding:b", "winding:c", "core"};
const char* const kSensorNames[kPlaces] = {"sensor:a", "sensor:b", "sensor:c", "sensor:core"};
const uint16_t kAbsent = 0x8000;
const uint16_t kLayout7 = 1133;

// What the controller reads from one table for one request.
using Image = std::map<uint16_t, uint16_t>;

class TransformerUnit : public ModbusSlave {
public:
    explicit TransformerUnit(int unit) : ModbusSlave(unit) {}

    static std::unique_ptr<Device> Create(const DeviceConf& conf, std::string* err) {
        return CreateAs<TransformerUnit>(conf, err);
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        if (req.size() != 8 || req[0] != Unit() || !CrcOk(req.data(), req.size())) return false;
        const uint8_t fn = req[1];
        const unsigned start = static_cast<unsigned>((req[2] << 8) | req[3]);
        const unsigned count = static_cast<unsigned>((req[4] << 8) | req[5]);
        std::lock_guard<std::mutex> lock(m_mu);
        Latch();
        Image hr, ir, coils;
        Images(&hr, &ir, &coils);
        const Image* t = fn == 1 ? &coils : fn == 3 ? &hr : fn == 4 ? &ir : nullptr;
        if (!t || t->empty()) return Refuse(req, EX_FUNCTION, reply);
        if (count < 1 || count > 125) return Refuse(req, EX_ADDRESS, reply);
        for (unsigned a = start; a < start + count; ++a)
            if (!t->count(static_cast<uint16_t>(a))) return Refuse(req, EX_ADDRESS, reply);
        reply = {req[0], fn, 0};
        if (fn == 1 && m_layout == kModule) {
            // the module's status coils as one 16-bit word
            const uint16_t w = Flags();
            reply.insert(reply.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
        } else if (fn == 1) {
            reply.resize(3 + (count + 7) / 8, 0);
            for (unsigned i = 0; i < count; ++i)
                if (t->at(static_cast<uint16_t>(start + i)))
                    reply[3 + i / 8] = static_cast<uint8_t>(reply[3 + i / 8] | (1u << (i % 8)));
        } else {
            for (unsigned i = 0; i < count; ++i) {
                const uint16_t v = t->at(static_cast<uint16_t>(start + i));
                reply.insert(reply.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
            }
        }
        reply[2] = static_cast<uint8_t>(reply.size() - 3);
        AppendCrc(reply);
        return true;
    }

    const char* Kind() const override { return "transformer"; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " transformer unit " << Unit() << " layout "
           << (m_layout == kModule ? std::string("module") : std::to_string(m_layout));
        const char* const shown[kPlaces] = {"A", "B", "C", "core"};
        for (int i = 0; i < kPlaces; ++i)
            os << ' ' << shown[i] << '=' << (m_broken[i] ? "broken" : FixedText(m_temp[i], 1));
        os << (Fan() ? " fan" : "") << (Alarm() ? " alarm" : "") << (m_tripped ? " tripped" : "");
        return os.str();
    }

    bool Set(const std::string& key, long value) override {
        return SetText(key, std::to_string(value), nullptr);
    }

    bool Get(const std::string& key, long* value) const override {
        std::string t;
        if (!value || !GetText(key, &t)) return false;
        long tenths = 0;
        if (ParseFixed(t, 1, &tenths)) {
            *value = tenths / 10;
            return true;
        }
        *value = t == "ok" || t == "off" || t == "0" ? 0 : 1;
        return true;
    }

    bool SetText(const std::string& keyText, const std::string& text, std::string* err) override {
        const std::string key = Lower(Trim(keyText)), t = Lower(Trim(text));
        auto bad = [&](const std::string& why) {
            if (err) *err = keyText + ": bad value '" + text + "' (" + why + ")";
            return false;
        };
        std::lock_guard<std::mutex> lock(m_mu);
        long n = 0;
        if (key == "layout") {
            if (m_layoutSet) {
                if (err) *err = "layout: the controller's model is set once, in its section";
                return false;
            }
            if (t == "module") {
                m_layout = kModule;
            } else if (ParseLong(t, &n) && n >= 0 && n <= 8) {
                m_layout = static_cast<int>(n);
            } else {
                return bad("module or 0..8");
            }
            m_layoutSet = true;
            return true;
        }
        if (key == "tripped") {
            if (!ParseLong(t, &n) || (n != 0 && n != 1)) return bad("0 resets, 1 trips");
            m_tripped = n != 0;
            Latch();  // a winding still that hot trips it again
            return true;
        }
        long* threshold = key == "fan.at"     ? &m_fanAt
                          : key == "alarm.at" ? &m_alarmAt
                          : key == "trip.at"  ? &m_tripAt
                                              : nullptr;
        for (int i = 0; i < kPlaces; ++i) {
            if (key == kPlaceNames[i]) threshold = &m_temp[i];
            if (key == kSensorNames[i]) {
                if (t != "ok" && t != "broken") return bad("ok or broken");
                m_broken[i] = t == "broken";
                return true;
            }
        }
        if (!threshold) {
            if (err) *err = "unknown key '" + keyText + "'";
            return false;
        }
        if (!ParseFixed(t, 1, &n) || n < -400 || n > 3000) return bad("degrees, -40.0 .. 300.0");
        *threshold =
            threshold == &m_fanAt || threshold == &m_alarmAt || threshold == &m_tripAt ? n / 10 : n;
        Latch();
        return true;
    }

    bool GetText(const std::string& keyText, std::string* value) const override {
        if (!value) return false;
        const std::string key = Lower(Trim(keyText));
        std::lock_guard<std::mutex> lock(m_mu);
        for (int i = 0; i < kPlaces; ++i) {
            if (key == kPlaceNames[i]) {
                *value = FixedText(m_temp[i], 1);
                return true;
            }
            if (key == kSensorNames[i]) {
                *value = m_broken[i] ? "broken" : "ok";
                return true;
            }
        }
        if (key == "layout")
            *value = m_layout == kModule ? "module" : std::to_string(m_layout);
        else if (key == "tripped")
            *value = m_tripped ? "1" : "0";
        else if (key == "fan")
            *value = Fan() ? "on" : "off";
        else if (key == "alarm")
            *value = Alarm() ? "on" : "off";
        else if (key == "fan.at")
            *value = std::to_string(m_fanAt);
        else if (key == "alarm.at")
            *value = std::to_string(m_alarmAt);
        else if (key == "trip.at")
            *value = std::to_string(m_tripAt);
        else
            return false;
        return true;
    }

private:
    // A reading of a working sensor at or above `deg` degrees.
    bool Reaches(long deg) const {
        for (int i = 0; i < kPlaces; ++i)
            if (!m_broken[i] && m_temp[i] >= deg * 10) return true;
        return false;
    }
    bool Fan() const { return Reaches(m_fanAt) || m_tripped; }
    bool Alarm() const { return Reaches(m_alarmAt); }
    bool Fault() const { return m_broken[0] || m_broken[1] || m_broken[2] || m_broken[3]; }
    // A winding at the trip temperature trips the controller; it stays
    // tripped until it is reset.
    void Latch() {
        for (int i = 0; i < 3; ++i)
            if (!m_broken[i] && m_temp[i] >= m_tripAt * 10) m_tripped = true;
    }
    // The module's status word.
    uint16_t Flags() const {
        return static_cast<uint16_t>((Fault() ? 1 : 0) | (Fan() ? 2 : 0) | (Alarm() ? 4 : 0) |
                                     (m_tripped ? 8 : 0));
    }
    uint16_t Tenths(int i) const { return m_broken[i] ? 0 : static_cast<uint16_t>(m_temp[i]); }
    uint16_t From40(int i) const {
        if (m_broken[i]) return 255;
        long deg = (m_temp[i] >= 0 ? m_temp[i] + 5 : m_temp[i] - 5) / 10 + 40;
        return static_cast<uint16_t>(deg < 0 ? 0 : deg > 240 ? 240 : deg);
    }
    // The flags with the bits of a layout: fan, over-temperature, fault, trip.
    uint16_t Bits(int fan, int th, int err, int sw) const {
        return static_cast<uint16_t>(((Fan() ? 1 : 0) << fan) | ((Alarm() ? 1 : 0) << th) |
                                     ((Fault() ? 1 : 0) << err) | ((m_tripped ? 1 : 0) << sw));
    }

    void Images(Image* hr, Image* ir, Image* coils) const {
        auto put = [](Image* t, uint16_t from, std::initializer_list<uint16_t> v) {
            for (uint16_t x : v) (*t)[from++] = x;
        };
        auto bits = [&](uint16_t flags, unsigned n) {
            for (unsigned i = 0; i < n; ++i) (*coils)[static_cast<uint16_t>(i)] = (flags >> i) & 1;
        };
        switch (m_layout) {
            case kModule:
                bits(Flags(), 4);
                put(ir, 0, {From40(0), From40(1), From40(2), From40(3)});
                break;
            case 2:
                bits(Bits(1, 2, 0, 3), 4);
                put(ir, 0, {From40(0), From40(1), From40(2), From40(3)});
                break;
            case 3:
                put(hr, 0, {Tenths(0), Tenths(1), Tenths(2)});
                put(ir, 0, {Bits(0, 2, 3, 1)});
                break;
            case 4: {
                const uint16_t level =
                    static_cast<uint16_t>((Alarm() ? 1 : 0) + (m_tripped ? 2 : 0));
                put(hr, 0, {Tenths(0), Tenths(1), Tenths(2), Tenths(3)});
                put(ir, 0,
                    {static_cast<uint16_t>((Fan() ? 1 : 0) | (m_tripped ? 2 : 0) | level << 2 |
                                           (Fault() ? 16 : 0))});
                break;
            }
            case 5:
                bits(Bits(0, 4, 1, 5), 8);
                put(ir, 0, {Tenths(0), Tenths(1), Tenths(2), Tenths(3)});
                break;
            case 6:
                put(hr, 0,
                    {static_cast<uint16_t>(Bits(0, 1, 2, 3) << 8), Tenths(3), Tenths(0), Tenths(1),
                     Tenths(2), 0});
                break;
            case 7: {
                uint16_t ch[kPlaces];
                for (int i = 0; i < kPlaces; ++i) ch[i] = m_broken[i] ? kAbsent : Tenths(i);
                put(hr, kLayout7, {ch[0], ch[1], ch[2], ch[3], kAbsent, kAbsent});
                break;
            }
            default:
                put(hr, 0, {Bits(0, 2, 4, 6), Tenths(0), Tenths(1), Tenths(2), Tenths(3)});
                break;
        }
    }

    mutable std::mutex m_mu;
    int m_layout = kModule;
    bool m_layoutSet = false;
    long m_temp[kPlaces] = {650, 660, 640, 550};  // tenths of a degree
    bool m_broken[kPlaces] = {false, false, false, false};
    long m_fanAt = 90, m_alarmAt = 130, m_tripAt = 150;  // degrees
    bool m_tripped = false;
};

}  // namespace

std::unique_ptr<Device> CreateTransformerUnit(const DeviceConf& conf, std::string* err) {
    return TransformerUnit::Create(conf, err);
}

}  // namespace qxsim
