// Every environment module against replies a field bus can produce: random
// bytes, truncated frames, frames with a valid CRC but nonsense inside.  No
// poll may read past what arrived (the sanitizer build watches), every
// result is stored, and a poll that fails keeps what the module had.
#include <gtest/gtest.h>

#include <random>

#include "bench/Bench.h"
#include "modules/env/SMEnvir.h"
#include "modules/env/SMEnvirO3.h"
#include "modules/env/SMEnvirSF6.h"
#include "modules/env/SMLeak.h"
#include "modules/env/SMLeakPv.h"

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

struct Target {
    const char* name;
    CSMBase* (*make)();
    int type;
    int options;  // nOption 0 .. options-1 (plus one unknown option)
};

template <class T>
CSMBase* Make() {
    return new T();
}

const Target kTargets[] = {
    {"temperature/humidity", Make<CSMEnvir>, 0x0500, 5},
    {"water leak", Make<CSMLeak>, 0x0600, 4},
    {"water level", Make<CSMLeakPv>, 0x0602, 3},
    {"SF6/O2", Make<CSMEnvirSF6>, 0x0506, 3},
    {"ozone", Make<CSMEnvirO3>, 0x050B, 2},
};

TEST(EnvBadInput, RandomRepliesAreNeverReadPastAndAlwaysStored) {
    WaitRecorder waits;
    std::mt19937 rng(20261222);
    testing::internal::CaptureStdout();  // some modules print a line per poll
    for (const Target& t : kTargets) {
        SCOPED_TRACE(t.name);
        std::unique_ptr<CSMBase> m(t.make());
        TestDb live, second;
        m->SetDb(&live, 0);
        m->SetDb(&second, 1);
        m->RegDb(&live, 0);
        for (int option = 0; option <= t.options; ++option) {
            tagSMItem item = MakeItem(5, t.type, 7, option, nullptr);
            m->DoItem(&item, 0);
            ASSERT_EQ(1, m->ChkDb(&item));
            for (int round = 0; round < 400; ++round) {
                ScriptedSer ser;
                item.pSer = &ser;
                item.nParam = round % 7 == 0 ? 300 : 0;  // the leak detector's set-point
                for (int i = 0; i < 7; ++i) ser.Reply(RandomReply(rng, 7));
                int got = m->DataGet(&ser, 7, 0);
                ASSERT_TRUE(got == 0 || got == 1);
                int alarms[2] = {round & 3, 0};
                ASSERT_TRUE(m->DataUpd(round & 1, got ? alarms : nullptr, nullptr, -1, &second));
            }
        }
    }
    testing::internal::GetCapturedStdout();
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
