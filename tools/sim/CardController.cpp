// A door access controller (kind "card"): 34-byte frames both ways,
//   '~'  address (2)  command (2)  26 data bytes  sum (2)  CR
// with address, command and sum least significant byte first, the sum that
// of bytes 1 to 30.  Command 0x1081 answers the latest card event:
//   data 0-6 status bytes, 7-9 record number, 10-11 a word, 12-13 the card
//   number mod 100000, 14 the card number / 100000, 15 the event status,
//   16-17 the date (year - 2000, month, day in 7/4/5 bits), 18-19 the time
//   (hour, minute, second / 2 in 5/6/5 bits), 21 the door
// (the frame's bytes 5 on); command 0x109D answers success (data byte 0 =
// 0); any other command is acknowledged with zero data.  Frames with
// another address or a wrong sum get no answer.
//
// Keys (INI, and `set` at run time):
//   unit = N     the address (1..255)
//   event = CARD DOOR [STATUS [YYYY-MM-DD HH:MM:SS [RECORD]]]
//                a card event: the next record number and the local time
//                unless given; the same record and time again is the same
//                event reported twice
// `get DEV event|rec|card|door|events`: the latest event (as `event` takes
// it), its fields, the events so far.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sstream>

#include "sim/SimBus.h"
#include "textkit/TextKit.h"

namespace qxsim {

namespace {

const int kLen = 34;

struct CardEvent {
    long rec = 0, card = 0;
    int door = 0, st = 0;
    int y = 2000, mo = 1, d = 1, h = 0, mi = 0, s = 0;
};

uint16_t Sum(const Bytes& f) {
    unsigned s = 0;
    for (int i = 1; i <= 30; ++i) s += f[static_cast<size_t>(i)];
    return static_cast<uint16_t>(s);
}

Bytes Frame(int addr, int cmd, const uint8_t data[26]) {
    Bytes f(kLen, 0);
    f[0] = '~';
    f[1] = static_cast<uint8_t>(addr), f[2] = static_cast<uint8_t>(addr >> 8);
    f[3] = static_cast<uint8_t>(cmd), f[4] = static_cast<uint8_t>(cmd >> 8);
    for (int i = 0; i < 26; ++i) f[static_cast<size_t>(5 + i)] = data[i];
    const uint16_t s = Sum(f);
    f[31] = static_cast<uint8_t>(s), f[32] = static_cast<uint8_t>(s >> 8);
    f[33] = '\r';
    return f;
}

class CardController : public Device {
public:
    explicit CardController(int unit) : m_unit(unit) {}

    FrameCut Cut(const uint8_t* d, size_t len) const override {
        if (len < 1) return FrameCut::WaitMore();
        if (d[0] != '~') return FrameCut::AtGap();
        return len >= static_cast<size_t>(kLen) ? FrameCut::At(kLen) : FrameCut::WaitMore();
    }

    bool Handle(const Bytes& req, Bytes& reply) override {
        reply.clear();
        if (req.size() != static_cast<size_t>(kLen) || (req[31] | (req[32] << 8)) != Sum(req))
            return false;
        if ((req[1] | (req[2] << 8)) != m_unit) return false;
        const int cmd = req[3] | (req[4] << 8);
        uint8_t data[26] = {0};
        if (cmd == 0x1081) {
            std::lock_guard<std::mutex> lock(m_mu);
            const CardEvent& e = m_last;
            data[7] = static_cast<uint8_t>(e.rec), data[8] = static_cast<uint8_t>(e.rec >> 8);
            data[9] = static_cast<uint8_t>(e.rec >> 16);
            const long low = e.card % 100000;
            data[12] = static_cast<uint8_t>(low), data[13] = static_cast<uint8_t>(low >> 8);
            data[14] = static_cast<uint8_t>(e.card / 100000);
            data[15] = static_cast<uint8_t>(e.st);
            const int date = ((e.y - 2000) << 9) | (e.mo << 5) | e.d;
            const int time = (e.h << 11) | (e.mi << 5) | (e.s / 2);
            data[16] = static_cast<uint8_t>(date), data[17] = static_cast<uint8_t>(date >> 8);
            data[18] = static_cast<uint8_t>(time), data[19] = static_cast<uint8_t>(time >> 8);
            data[21] = static_cast<uint8_t>(e.door);
        }
        reply = Frame(m_unit, cmd, data);
        return true;
    }

    int UnitOf(const Bytes& frame) const override {
        return frame.size() > 2 ? frame[1] | (frame[2] << 8) : -1;
    }
    const char* Kind() const override { return "card"; }
    int Unit() const override { return m_unit; }

    std::string Describe() const override {
        std::lock_guard<std::mutex> lock(m_mu);
        std::ostringstream os;
        os << Name() << " card controller unit " << m_unit << ", " << m_events << " events";
        if (m_events)
            os << ", latest record " << m_last.rec << " card " << m_last.card << " door "
               << m_last.door;
        return os.str();
    }

    bool SetText(const std::string& key, const std::string& value, std::string* err) override {
        if (qxtext::Lower(qxtext::Trim(key)) != "event") {
            if (err) *err = "unknown key '" + key + "' (event = CARD DOOR ...)";
            return false;
        }
        const std::vector<std::string> w = qxtext::Words(value);
        CardEvent e;
        int door = 0, st = 0;
        bool ok = (w.size() == 2 || w.size() == 3 || w.size() == 5 || w.size() == 6) &&
                  qxtext::ParseLong(w[0], &e.card) && e.card >= 0 && e.card <= 25565535 &&
                  e.card % 100000 <= 65535 && qxtext::ParseInt(w[1], &door) && door >= 0 &&
                  door <= 255;
        if (ok && w.size() >= 3) ok = qxtext::ParseInt(w[2], &st) && st >= 0 && st <= 255;
        if (ok && w.size() >= 5) {
            ok = sscanf(w[3].c_str(), "%d-%d-%d", &e.y, &e.mo, &e.d) == 3 &&
                 sscanf(w[4].c_str(), "%d:%d:%d", &e.h, &e.mi, &e.s) == 3 && e.y >= 2000 &&
                 e.y <= 2127 && e.mo >= 1 && e.mo <= 12 && e.d >= 1 && e.d <= 31 && e.h >= 0 &&
                 e.h <= 23 && e.mi >= 0 && e.mi <= 59 && e.s >= 0 && e.s <= 59;
        } else if (ok) {
            const time_t now = time(nullptr);
            struct tm t;
            localtime_r(&now, &t);
            e.y = t.tm_year + 1900, e.mo = t.tm_mon + 1, e.d = t.tm_mday;
            e.h = t.tm_hour, e.mi = t.tm_min, e.s = t.tm_sec;
        }
        if (ok && w.size() == 6)
            ok = qxtext::ParseLong(w[5], &e.rec) && e.rec >= 0 && e.rec <= 0xFFFFFF;
        if (!ok) {
            if (err)
                *err =
                    "event: expected CARD DOOR [STATUS [YYYY-MM-DD HH:MM:SS [RECORD]]] "
                    "(a card of up to 255 x 100000 + 65535, door and status 0-255, a year from "
                    "2000, a "
                    "record up to 16777215)";
            return false;
        }
        e.door = door;
        e.st = st;
        std::lock_guard<std::mutex> lock(m_mu);
        if (w.size() < 6) e.rec = (m_last.rec + 1) & 0xFFFFFF;
        m_last = e;
        ++m_events;
        return true;
    }

    // `event`: the latest event as `set` takes it, record last.
    bool GetText(const std::string& key, std::string* value) const override {
        if (qxtext::Lower(qxtext::Trim(key)) != "event") return Device::GetText(key, value);
        std::lock_guard<std::mutex> lock(m_mu);
        const CardEvent& e = m_last;
        char text[96];
        snprintf(text, sizeof text, "%ld %d %d %04d-%02d-%02d %02d:%02d:%02d %ld", e.card, e.door,
                 e.st, e.y, e.mo, e.d, e.h, e.mi, e.s, e.rec);
        *value = text;
        return true;
    }

    bool Get(const std::string& key, long* value) const override {
        const std::string k = qxtext::Lower(qxtext::Trim(key));
        std::lock_guard<std::mutex> lock(m_mu);
        if (k == "rec")
            *value = m_last.rec;
        else if (k == "card")
            *value = m_last.card;
        else if (k == "door")
            *value = m_last.door;
        else if (k == "events")
            *value = static_cast<long>(m_events);
        else
            return false;
        return true;
    }

private:
    int m_unit;
    mutable std::mutex m_mu;
    CardEvent m_last;
    unsigned m_events = 0;
};

}  // namespace

std::unique_ptr<Device> CreateCardController(const DeviceConf& conf, std::string* err) {
    int unit = 0;
    if (!conf.Unit(&unit, err)) return nullptr;
    auto dev = std::make_unique<CardController>(unit);
    for (const ConfKey& kv : conf.keys) {
        if (qxtext::Lower(kv.key) == "unit") continue;
        std::string e;
        if (!dev->SetText(kv.key, kv.value, &e)) {
            if (err) *err = conf.Where(kv.line) + e;
            return nullptr;
        }
    }
    return dev;
}

}  // namespace qxsim
