// The demo's unit file and simulator file.  tools/demo/ holds the same two
// texts as files (a test keeps them equal).
#include "host/HostCli.h"

namespace qxhost {

// The result points to a string literal, so it lives as long as the program and must not be freed.
// The text begins right after the opening parenthesis, with no blank first line, and ends only at
// the closing INI delimiter, so parentheses inside it are harmless. Each device reaches the
// simulator through the channel "field", whose config and bus entries must match the other file's
// name and its bus section.
const char* DemoUnitIni() {
    return R"INI(; qxsm-host demo unit: seven devices on one simulated RS-485 bus.
; Run it with "qxsm-host demo"; it writes this file and demo-sim.ini into
; ./qxsm-demo/ and polls three times.  Paths are relative to this file.

[unit]
name = demo-room
live = live.db
second = second.db
; history rows go to the second database (the default)
flash = flash
cycles = 3
interval = 1

[channel:field]
type = sim
config = demo-sim.ini
bus = field
baud = 9600
timeout = 300

[device:rack-th]
sid = 1
type = 0x0500
addr = 1
channel = field
wait = 20

[device:floor-leak]
sid = 2
type = 0x0600
addr = 2
channel = field

[device:pit-level]
sid = 3
type = 0x0602
addr = 3
channel = field

[device:switchgear-sf6]
sid = 4
type = 0x0506
addr = 4
channel = field

[device:ozone]
sid = 5
type = 0x050B
addr = 5
channel = field
wait = 120

[device:door-th]
; runs hot: above the 38.0 degree limit, so it is stored in alarm
sid = 6
type = 0x0501
addr = 6
channel = field
wait = 20

[device:attic-th]
; no such unit on the bus: stored as a fault
sid = 7
type = 0x0500
addr = 7
channel = field
wait = 20
)INI";
}

const char* DemoSimIni() {
    return R"INI(; Simulated field bus of the qxsm-host demo.  Register values in the units
; the devices report (tenths, hundredths); "253~5" drifts around 253 by 5.

[sim]
drift = on

[bus:field]

; temperature/humidity sensor, default layout: hr 0 humidity, hr 1 temperature
; (the module's default limits are 30.0..38.0 degrees and 35.0..78.0 %RH)
[dev:rack-th]
bus = field
kind = modbus
unit = 1
hr:0 = 540~20
hr:1 = 325~15

; leak detector, protocol 0: ir 1..4 = position, resistance, level, cable length
[dev:floor-leak]
bus = field
kind = modbus
unit = 2
ir:1 = 0
ir:2 = 2000
ir:3 = 0
ir:4 = 500
ir:5 = 0
hr:1 = 12

; water level transmitter: PV and its four thresholds
[dev:pit-level]
bus = field
kind = modbus
unit = 3
hr:0 = 1234~30
hr:256 = 3000
hr:264 = 200
hr:272 = 4000
hr:280 = 100

; SF6/O2 sensor: three 32-bit values from 0x220, status at 0x2A0
[dev:switchgear-sf6]
bus = field
kind = modbus
unit = 4
hr32:0x220 = 1234~50
hr32:0x222 = 209
hr32:0x224 = 0
hr:0x2A0 = 0

; ozone sensor: concentration in hundredths of a ppm at 0x224
[dev:ozone]
bus = field
kind = modbus
unit = 5
hr:0x224 = 500~40

; a second temperature/humidity sensor that runs hot
[dev:door-th]
bus = field
kind = modbus
unit = 6
hr:0 = 610
hr:1 = 395
)INI";
}

}  // namespace qxhost
