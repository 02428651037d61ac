// A shared RS-485 bus with a misbehaving device, measured on the simulator:
// the reference host polls a sensor that answers late or slowly and its
// healthy neighbour on the same line.  The simulated devices answer
// independently, as on a real bus, so the neighbour's values stay its own
// and it stays normal in most cycles.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>

#include <string>

#include "bench/HostE2e.h"

using namespace qxhost;
using namespace e2e;

namespace {

struct Misbehaviour {
    const char* name;
    const char* fault;  // the simulator's command for th2
};
void PrintTo(const Misbehaviour& m, std::ostream* os) {
    *os << m.name;
}

class E2eSharedBus : public E2eHost, public ::testing::WithParamInterface<Misbehaviour> {};

// th2 (unit 2: 39.5 degrees, 50.0 %) misbehaves; th1 (unit 1: 32.5 degrees,
// 54.0 %) is polled right after it on the same line.
TEST_P(E2eSharedBus, TheNeighbourKeepsItsOwnValuesAndStaysNormal) {
    const int cycles = 5;
    ASSERT_TRUE(Start(UnitHead() + Dev("th2", 2, 0x0500, 2) + Dev("th1", 1, 0x0500, 1)));
    ASSERT_EQ(Sim(GetParam().fault).compare(0, 2, "ok"), 0) << Sim(GetParam().fault);
    for (int c = 0; c < cycles; ++c) Cycle();

    // Every row of the neighbour is its own reading or a fault, never th2's.
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where SID=1"), cycles);
    EXPECT_EQ(Int("second.db",
                  "select count(*) from tbEnvir where SID=1 and not ((State=0 and Tem=325 and "
                  "Hum=540) or (State=2 and Tem=0 and Hum=0))"),
              0)
        << m_out.Text();
    const int normal = Int("second.db", "select count(*) from tbEnvir where SID=1 and State=0");
    EXPECT_GT(normal, cycles / 2) << "normal in " << normal << " of " << cycles << " cycles\n"
                                  << m_out.Text();
    // The misbehaving sensor itself never answers in time.
    EXPECT_EQ(Int("second.db", "select count(*) from tbEnvir where SID=2 and State=0"), 0);
}

INSTANTIATE_TEST_SUITE_P(Misbehaving, E2eSharedBus,
                         ::testing::Values(Misbehaviour{"Late", "fault th2 late 500"},
                                           Misbehaviour{"Slow", "fault th2 slow 60"}),
                         [](const ::testing::TestParamInfo<Misbehaviour>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace

#endif  // __has_include("host/HostCli.h")
