// The temperature/humidity sensor against replies a field bus can produce:
// random bytes, truncated frames, frames with a valid CRC but nonsense
// inside; a poll that fails keeps what the module had.  (Every module's
// random replies: the convention suite.)
#include <gtest/gtest.h>

#include <random>

#include "bench/Bench.h"
#include "modules/env/SMEnvir.h"

using namespace bench;

namespace {

// A reply of one of the shapes that bad buses give.
Bytes RandomReply(std::mt19937& rng, int addr) {
    std::uniform_int_distribution<int> byte(0, 255), len(0, 40), shape(0, 5);
    Bytes b;
    switch (shape(rng)) {
        case 0: break;  // silence
        case 1:         // noise
            for (int i = len(rng); i > 0; --i) b.push_back(static_cast<uint8_t>(byte(rng)));
            break;
        default: {  // a frame of this unit with a valid CRC and random contents
            b.push_back(static_cast<uint8_t>(addr));
            b.push_back(static_cast<uint8_t>(shape(rng) < 3 ? 3 : byte(rng)));
            b.push_back(static_cast<uint8_t>(byte(rng)));  // byte count, often a lie
            for (int i = len(rng) % 12; i > 0; --i) b.push_back(static_cast<uint8_t>(byte(rng)));
            b = WithCrc(b);
            if (shape(rng) == 0 && !b.empty()) b.pop_back();  // cut
            break;
        }
    }
    return b;
}

// The temperature/humidity sensor: whatever fails, the members keep the last
// good poll.
TEST(EnvBadInput, TemperatureSensorKeepsItsLastGoodPollThroughNoise) {
    WaitRecorder waits;
    std::mt19937 rng(7);
    CSMEnvir m;
    ScriptedSer ser;
    ser.Reply(ModbusReply(7, 3, {540, 253}));
    ASSERT_EQ(1, m.DataGet(&ser, 7, 0));
    for (int round = 0; round < 2000; ++round) {
        Bytes r = RandomReply(rng, 7);
        ser.Reply(r);
        if (m.DataGet(&ser, 7, 0) == 1) {
            // only a well-formed answer of unit 7 with two registers gets here
            ASSERT_EQ(9u, r.size());
            ASSERT_EQ(7, r[0]);
            ASSERT_EQ(4, r[2]);
            ser.Reply(ModbusReply(7, 3, {540, 253}));
            ASSERT_EQ(1, m.DataGet(&ser, 7, 0));
        }
        ASSERT_EQ(253, m.DataVal(1));
        ASSERT_EQ(540, m.DataVal(2));
    }
}

}  // namespace
