// The simulated UPSs the UPS tests share: the demo's Q1 UPS, EAST UPS, APC
// Smart-UPS and UPS-III as simulator sections (the values of
// tools/demo/demo-sim.ini) on the buses q1, east, smart and iii, so that the
// simulator's own tests, the NUT drivers and the host read the same devices.
#ifndef QXSM_TESTS_BENCH_SIMUPS_H
#define QXSM_TESTS_BENCH_SIMUPS_H

namespace bench {

inline const char kSimQ1Ups[] = R"(
[dev:q1]
bus = q1
kind = ups-q1
input = 221.3
output = 219.8
load = 18
frequency = 50.1
temperature = 30.5
battery = 24
float = 2.27
runtime = 30
rating.voltage = 220.0
rating.current = 20
rating.frequency = 50.0
company = QXDEMO
model = UPS-1K
version = V1.02
)";

inline const char kSimEastUps[] = R"(
[dev:east]
bus = east
kind = ups-east
input = 221.3
output = 219.8
load = 18
frequency = 50.1
temperature = 30.5
phases = 220.1 219.8 221.2
runtime = 30
)";

inline const char kSimSmartUps[] = R"(
[dev:smart]
bus = smart
kind = ups-smart
input = 229.0
output = 229.0
load = 25
frequency = 50.0
temperature = 36.4
battery = 24
float = 2.286
current = 12.3
runtime = 45
)";

// Inputs 220.0, 221.0 and 222.0 V, output 220.0 V, a 240 V battery at
// 273.0 V, 90 % charged; no alarm bit (byte 44 is 0x40).
inline const char kSimUpsIII[] = R"(
[dev:iii]
bus = iii
kind = ups-iii
unit = 1
cmd.81 = 98 08 A2 08 AC 08 98 08 01 00 02 00 00 00 00 00 00 00 69 00 2C 01 03 00 00 00 00 00 00 00 AA 0A F0 00 00 00 00 00 F4 01 00 00 00 00 40
cmd.86 = 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 5A
)";

}  // namespace bench

#endif
