// What a simulated UPS is doing, whatever protocol it speaks: its state
// (on line, on battery after a mains failure, battery low, failed, in a
// battery test), its measurements, and a battery that discharges while the
// inverter runs from it and recharges on line.  The protocol devices
// (ups-q1, ups-east, ups-smart, ups-iii) read one Reading per answer, so
// every query of a protocol tells the same story.
//
// States, set by `set DEV state NAME` or the INI key `state`:
//   normal       on line: input and output as configured, battery charging
//   on-battery   mains failure: input 0 V and 0 Hz, the utility-fail flag,
//                the inverter runs from the battery: the charge falls and the
//                runtime counts down; at the low-battery mark the state
//                becomes low-battery, at 0 % the UPS switches itself off
//   low-battery  on battery with the battery at (or below) the low mark
//   fault        the UPS has failed: the load is on the bypass (output =
//                input), the fault flag (what it is called depends on the
//                protocol), battery charging
//   test         a battery test: mains present, the inverter runs from the
//                battery, the test flag; it ends at the low-battery mark, at
//                the end of a test the protocol started, or by `set`
// and, reported only:
//   off          switched off at an empty battery: the UPS answers nothing
//                until the mains comes back (`set DEV state normal`)
//
// Keys (INI and `set`; numbers in the units named):
//   state = NAME          (normal)
//   input = V             input voltage on line (230.0)
//   frequency = HZ        input frequency (50.0); the inverter's is
//                         rating.frequency
//   output = V            output voltage (230.0)
//   load = PCT            output load in percent (20)
//   temperature = C       (25.0)
//   battery = V           nominal battery voltage, 2 V a lead-acid cell (24)
//   float = V             a cell's voltage while the charger holds it (2.27)
//   charge = PCT          battery charge now (100)
//   runtime = MIN         minutes a full battery lasts at this load (30)
//   low_battery = PCT     the low-battery mark (20)
//   rating.voltage = V, rating.current = A, rating.frequency = HZ
//                         the ratings (230.0, 5, 50.0)
// Under load a cell gives 2.17 V full and 1.73 V empty, in proportion to
// its charge; on line the charger holds it at `float`.  A full recharge
// takes 4 hours.
#ifndef QXSM_TOOLS_SIM_UPSMODEL_H
#define QXSM_TOOLS_SIM_UPSMODEL_H

#include <memory>
#include <mutex>
#include <string>

#include "sim/SimBus.h"

namespace qxsim {

// The clock of the devices' physics (seconds, monotonic): the real one by
// default; tests move it by hand.  A null function restores the real one.
using SimClockFn = double (*)(void* ctx);
void SetSimClock(SimClockFn fn, void* ctx);
double SimNow();

enum class UpsState { Normal, OnBattery, LowBattery, Fault, Test, Off };
const char* UpsStateName(UpsState s);
// The states `set` takes (every one but off); false for another name.
bool UpsStateFromName(const std::string& name, UpsState* s);

// One look at the UPS, as its answers report it.
struct UpsReading {
    UpsState state = UpsState::Normal;
    bool mainsFailed = false;  // utility fail: on battery, battery low, off
    bool onBattery = false;    // the inverter runs from the battery (also in a test)
    bool batteryLow = false;
    bool failed = false;
    bool testing = false;
    bool off = false;
    double input = 0, inputFrequency = 0;
    double output = 0, outputFrequency = 0;
    double load = 0;  // percent
    double temperature = 0;
    double charge = 0;   // percent
    double runtime = 0;  // minutes left
    double cellVolts = 0;
    double batteryVolts = 0;
    double nominalBattery = 0;
    int cells = 0;
    double ratedVoltage = 0, ratedCurrent = 0, ratedFrequency = 0;
};

class UpsModel {
public:
    UpsModel();

    // A key of the list above: 1 taken, 0 not one of them (the device's
    // own), -1 refused with *err.
    int SetKey(const std::string& key, const std::string& value, std::string* err);
    // The key's value now ("state", "charge" ..., and what the UPS measures:
    // "runtime_left" the minutes the battery has left, "cell_volts" and
    // "battery_volts"); false for another key.
    bool GetKey(const std::string& key, std::string* value);

    // The UPS now, its battery brought up to date.
    UpsReading Read();
    UpsState State();
    // A battery test the UPS was asked for: `seconds` long, or until the
    // battery is low (seconds < 0); refused (false) off line or off.
    bool StartTest(double seconds);
    void CancelTest();
    // "normal 100 % 30 min" for `list`.
    std::string Describe();

private:
    void Advance(double now);  // with m_mu held
    UpsReading Look() const;   // with m_mu held

    mutable std::mutex m_mu;
    UpsState m_state = UpsState::Normal;
    double m_input = 230.0, m_frequency = 50.0, m_output = 230.0, m_load = 20, m_temperature = 25.0;
    double m_battery = 24, m_float = 2.27, m_charge = 100, m_runtime = 30, m_low = 20;
    double m_ratedVoltage = 230.0, m_ratedCurrent = 5, m_ratedFrequency = 50.0;
    double m_testEnd = -1;  // clock time a test ends; -1: at the low mark or by `set`
    double m_last = 0;      // clock time of the last Advance
};

// The texts of the answers: printf into a string (256 bytes at most), a
// value in tenths as the UPS prints it (0 never "-0.0").
std::string UpsFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
double UpsTenths(double v);
// Whole minutes left, as a UPS counts them down.
int UpsMinutes(double minutes);

// A simulated UPS: the model's keys, then the protocol's own (SetOwn,
// GetOwn), and its state in `list`.
class UpsDevice : public Device {
public:
    bool SetText(const std::string& key, const std::string& value, std::string* err) override;
    bool GetText(const std::string& key, std::string* value) const override;

protected:
    // A key of the protocol's own; false with *err for an unknown one.
    virtual bool SetOwn(const std::string& key, const std::string& value, std::string* err) = 0;
    virtual bool GetOwn(const std::string& key, std::string* value) const = 0;
    // The keys a message lists ("company, model, version").
    virtual const char* OwnKeys() const = 0;

    mutable UpsModel m_ups;
};

// Gives `dev` every key of the section (the unit too, where the protocol
// has one); null with *err naming the key's line when one is refused.
std::unique_ptr<Device> LoadUps(std::unique_ptr<UpsDevice> dev, const DeviceConf& conf,
                                std::string* err);

}  // namespace qxsim

#endif
