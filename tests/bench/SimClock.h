// The simulator's clock of the devices' physics (a UPS's battery, a unit's
// busy window), moved by hand while alive (the real one again at the end).
#ifndef QXSM_TESTS_BENCH_SIMCLOCK_H
#define QXSM_TESTS_BENCH_SIMCLOCK_H

#include "sim/UpsModel.h"

namespace bench {

class SimHandClock {
public:
    SimHandClock() { qxsim::SetSimClock(&SimHandClock::Read, this); }
    ~SimHandClock() { qxsim::SetSimClock(nullptr, nullptr); }
    SimHandClock(const SimHandClock&) = delete;
    SimHandClock& operator=(const SimHandClock&) = delete;
    double now = 1000;

private:
    static double Read(void* ctx) { return static_cast<SimHandClock*>(ctx)->now; }
};

}  // namespace bench

#endif
