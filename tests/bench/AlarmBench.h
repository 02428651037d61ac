// What the alarm-notification tests share: the runtime log in a folder of
// the test's own (the modem dialogues write their diagnosis there), and the
// SMS units a modem was handed, taken apart.
#ifndef QXSM_TESTS_BENCH_ALARMBENCH_H
#define QXSM_TESTS_BENCH_ALARMBENCH_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "bench/Bench.h"
#include "core/SMLog.h"
#include "core/Seams.h"

namespace bench {

// The runtime log in a fresh folder while alive.
class LogFolder {
public:
    LogFolder() {
        mkdir(m_dir.File("tmp").c_str(), 0755);
        qxsm::SetFlashRoot(m_dir.path().c_str());
        qxsm::LogResetCount();
    }
    ~LogFolder() {
        qxsm::SetFlashRoot(nullptr);
        qxsm::LogResetCount();
    }
    std::string Text() const { return ReadFile(qxsm::LogPath()); }
    bool Has(const std::string& line) const { return Text().find(line) != std::string::npos; }

private:
    TempDir m_dir;
};

// The writes of a channel as texts.
inline std::vector<std::string> Texts(const std::vector<Bytes>& writes) {
    std::vector<std::string> out;
    for (const Bytes& w : writes) out.emplace_back(w.begin(), w.end());
    return out;
}

// UTF-8, as a user types it or the simulator records it (the tests' own
// literals are GB18030, the library's texts GBK).
inline std::string U8(const char8_t* s) {
    return reinterpret_cast<const char*>(s);
}

// A packet of the alarm unit: AA L L cmd data xor 55 (`check` other than
// -1: that check byte instead).
inline Bytes AlarmPacket(int cmd, const Bytes& data, int check = -1) {
    Bytes p{0xAA, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size()),
            static_cast<uint8_t>(cmd)};
    uint8_t x = static_cast<uint8_t>(cmd);
    for (uint8_t b : data) {
        p.push_back(b);
        x ^= b;
    }
    p.push_back(check < 0 ? x : static_cast<uint8_t>(check));
    p.push_back(0x55);
    return p;
}

}  // namespace bench

#endif
