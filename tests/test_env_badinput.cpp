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
