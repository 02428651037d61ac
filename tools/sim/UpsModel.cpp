/*
 * Simulates a UPS battery without a thread or timer: time passes only when someone asks. A query
 * or change takes the model's lock, and Advance then works out from the clock how much charge was
 * drawn or regained since the last call and which state that leads to. Look turns the stored
 * figures into one consistent UpsReading, which the protocol devices format with the helpers at
 * the end. UpsDevice offers each key to the model first and to the protocol second, and LoadUps
 * feeds a configuration section through that same path. Advance has to come before any change, or
 * the elapsed time would be reckoned with the new values.
 */
#include "sim/UpsModel.h"

#include "textkit/TextKit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qxsim {

// ------------------------------------------------------------------ clock

namespace {

std::atomic<SimClockFn> g_clock{nullptr};
std::atomic<void*> g_clockCtx{nullptr};

}  // namespace

// The context is stored before the function, and SimNow loads them the other way round, so a
// caller that sees a newly set function does not run it with the context from before.
void SetSimClock(SimClockFn fn, void* ctx) {
    g_clockCtx = ctx;
    g_clock = fn;
}

double SimNow() {
    if (SimClockFn fn = g_clock.load()) return fn(g_clockCtx.load());
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ------------------------------------------------------------------ states

namespace {

struct StateName {
    UpsState state;
    const char* name;
};
// Read in both directions, by UpsStateName and UpsStateFromName; a state without a row would print
// as "?" and could not be set by name.
const StateName kStates[] = {
    {UpsState::Normal, "normal"},
    {UpsState::OnBattery, "on-battery"},
    {UpsState::LowBattery, "low-battery"},
    {UpsState::Fault, "fault"},
    {UpsState::Test, "test"},
    {UpsState::Off, "off"},
};

// A lead-acid cell under load: full and empty (the inverter stops there).
const double kCellFull = 2.17, kCellEmpty = 1.73;
// From empty to full, so an hour on line gives back 25 %.
const double kRechargeSeconds = 4 * 3600.0;

// The charge without the last bits of its sums: 9 of 45 minutes take
// exactly 20 %, so the low mark and whole minutes come when they should.
double Settle(double charge) {
    return std::round(charge * 1e9) / 1e9;
}

bool Drawing(UpsState s) {
    return s == UpsState::OnBattery || s == UpsState::LowBattery || s == UpsState::Test;
}

// A decimal number ("221.3", "20"), nothing else.
bool ParseNumber(const std::string& text, double* out) {
    const std::string t = qxtext::Trim(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The end check refuses trailing text such as "20V"; strtod also reads "inf" and "nan", which
    // isfinite refuses, so a NaN cannot slip past the range comparisons in SetKey.
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

std::string Number(double v) {
    char buf[32];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

const char* UpsStateName(UpsState s) {
    for (const StateName& n : kStates)
        if (n.state == s) return n.name;
    return "?";
}

bool UpsStateFromName(const std::string& name, UpsState* s) {
    const std::string n = qxtext::Lower(qxtext::Trim(name));
    for (const StateName& k : kStates) {
        // Off is reached only through an empty battery in Advance, so its name is refused here
        // like an unknown one.
        if (k.state == UpsState::Off || n != k.name) continue;
        *s = k.state;
        return true;
    }
    return false;
}

// ------------------------------------------------------------------ model

UpsModel::UpsModel() : m_last(SimNow()) {}

int UpsModel::SetKey(const std::string& key, const std::string& value, std::string* err) {
    const std::string k = qxtext::Lower(qxtext::Trim(key));
    std::lock_guard<std::mutex> lock(m_mu);
    // Settles the time up to now under the old values. With runtime 30, six minutes on battery
    // cost 20 % even if this call sets the runtime to 60.
    Advance(SimNow());
    if (k == "state") {
        UpsState s;
        if (!UpsStateFromName(value, &s)) {
            if (err)
                *err = "state: expected normal, on-battery, low-battery, fault or test (got '" +
                       qxtext::Trim(value) + "')";
            return -1;
        }
        // Brings the charge down to the low mark so that state and charge agree; a charge already
        // below it stays.
        if (s == UpsState::LowBattery) m_charge = std::min(m_charge, m_low);
        // A test set by key has no end time, and the end of an earlier timed test must not cut it
        // short.
        m_testEnd = -1;
        m_state = s;
        Advance(SimNow());  // a battery already empty switches the UPS off at once
        return 1;
    }
    struct Key {
        const char* name;
        double* member;
        double min, max;
    };
    // Both limits are allowed values. The least runtime of 0.1 also keeps the division in Advance
    // away from zero.
    const Key keys[] = {
        {"input", &m_input, 0, 1000},
        {"frequency", &m_frequency, 0, 100},
        {"output", &m_output, 0, 1000},
        {"load", &m_load, 0, 200},
        {"temperature", &m_temperature, -40, 100},
        {"battery", &m_battery, 2, 600},
        {"float", &m_float, 1.5, 3.0},
        {"charge", &m_charge, 0, 100},
        {"runtime", &m_runtime, 0.1, 6000},
        {"low_battery", &m_low, 0, 100},
        {"rating.voltage", &m_ratedVoltage, 0, 1000},
        {"rating.current", &m_ratedCurrent, 0, 1000},
        {"rating.frequency", &m_ratedFrequency, 0, 100},
    };
    for (const Key& n : keys) {
        if (k != n.name) continue;
        double v;
        if (!ParseNumber(value, &v) || v < n.min || v > n.max) {
            if (err)
                *err = k + ": expected a number from " + Number(n.min) + " to " + Number(n.max) +
                       " (got '" + qxtext::Trim(value) + "')";
            return -1;
        }
        *n.member = v;
        return 1;
    }
    // Not a key of the model: SetText then tries the protocol's own keys.
    return 0;
}

bool UpsModel::GetKey(const std::string& key, std::string* value) {
    const std::string k = qxtext::Lower(qxtext::Trim(key));
    std::lock_guard<std::mutex> lock(m_mu);
    Advance(SimNow());
    const UpsReading r = Look();
    const struct {
        const char* name;
        double v;
    } keys[] = {
        {"input", m_input},
        {"frequency", m_frequency},
        {"output", m_output},
        {"load", m_load},
        {"temperature", m_temperature},
        {"battery", m_battery},
        {"float", m_float},
        {"charge", m_charge},
        {"runtime", m_runtime},
        {"low_battery", m_low},
        {"rating.voltage", m_ratedVoltage},
        {"rating.current", m_ratedCurrent},
        {"rating.frequency", m_ratedFrequency},
        // what the UPS measures now (read only)
        {"runtime_left", r.runtime},
        {"cell_volts", r.cellVolts},
        {"battery_volts", r.batteryVolts},
    };
    if (k == "state") {
        *value = UpsStateName(m_state);
        return true;
    }
    for (const auto& n : keys) {
        if (k != n.name) continue;
        char buf[32];
        snprintf(buf, sizeof buf, "%.*f", k == "cell_volts" || k == "battery_volts" ? 3 : 1, n.v);
        *value = buf;
        return true;
    }
    return false;
}

void UpsModel::Advance(double now) {
    // A clock that went back counts as no time passed, but m_last still follows it, so counting
    // goes on from the new time.
    const double dt = std::max(0.0, now - m_last);
    m_last = now;
    if (dt <= 0) return;
    if (Drawing(m_state)) {
        // a test that was to end meanwhile drew until its end
        const double until = (m_state == UpsState::Test && m_testEnd >= 0)
                                 ? std::min(dt, std::max(0.0, m_testEnd - (now - dt)))
                                 : dt;
        // A full battery lasts m_runtime minutes: at 45, 540 seconds take 540 / 2700 * 100 = 20 %.
        m_charge = Settle(std::max(0.0, m_charge - until / (m_runtime * 60.0) * 100.0));
        if (m_state == UpsState::Test &&
            (m_charge <= m_low || (m_testEnd >= 0 && now >= m_testEnd)))
            m_state = UpsState::Normal;  // the UPS ends its test
        else if (m_state == UpsState::OnBattery && m_charge <= m_low)
            m_state = UpsState::LowBattery;
        // Checked apart from the chain above, so one long step can take on-battery through
        // low-battery to off. A test has already become normal at the low mark, which is never
        // below 0, and so does not switch the UPS off.
        if (m_charge <= 0 && m_state != UpsState::Normal) m_state = UpsState::Off;
    } else if (m_state == UpsState::Normal || m_state == UpsState::Fault) {
        m_charge = Settle(std::min(100.0, m_charge + dt / kRechargeSeconds * 100.0));
    }
}

UpsReading UpsModel::Look() const {
    UpsReading r;
    r.state = m_state;
    r.off = m_state == UpsState::Off;
    r.mainsFailed = m_state == UpsState::OnBattery || m_state == UpsState::LowBattery || r.off;
    r.onBattery = Drawing(m_state);
    // Advance changes the state only once time has passed; the comparison sets the flag at once
    // when, say, the low mark is raised above the charge.
    r.batteryLow = m_state == UpsState::LowBattery || (r.onBattery && m_charge <= m_low);
    r.failed = m_state == UpsState::Fault;
    r.testing = m_state == UpsState::Test;
    r.input = r.mainsFailed ? 0 : m_input;
    r.inputFrequency = r.mainsFailed ? 0 : m_frequency;
    // the inverter holds the output; a failed UPS passes the input through
    // its bypass; one switched off gives nothing
    r.output = r.off ? 0 : r.failed ? m_input : m_output;
    r.outputFrequency = r.off ? 0 : r.onBattery ? m_ratedFrequency : m_frequency;
    r.load = r.off ? 0 : m_load;
    r.temperature = m_temperature;
    r.charge = m_charge;
    r.runtime = m_charge / 100.0 * m_runtime;
    // Two volts a cell: 24 V makes 12 cells.
    r.cells = std::max(1, static_cast<int>(std::lround(m_battery / 2.0)));
    // At 50 % under load a cell gives 1.73 + 0.44 * 0.5 = 1.95 V, and 12 of them 23.4 V.
    r.cellVolts =
        r.onBattery || r.off ? kCellEmpty + (kCellFull - kCellEmpty) * m_charge / 100.0 : m_float;
    r.batteryVolts = r.cellVolts * r.cells;
    r.nominalBattery = m_battery;
    r.ratedVoltage = m_ratedVoltage;
    r.ratedCurrent = m_ratedCurrent;
    r.ratedFrequency = m_ratedFrequency;
    return r;
}

UpsReading UpsModel::Read() {
    std::lock_guard<std::mutex> lock(m_mu);
    Advance(SimNow());
    return Look();
}

UpsState UpsModel::State() {
    std::lock_guard<std::mutex> lock(m_mu);
    Advance(SimNow());
    return m_state;
}

bool UpsModel::StartTest(double seconds) {
    std::lock_guard<std::mutex> lock(m_mu);
    const double now = SimNow();
    Advance(now);
    // A test already running may be started again, which replaces its end time.
    if (m_state != UpsState::Normal && m_state != UpsState::Test) return false;
    m_state = UpsState::Test;
    m_testEnd = seconds < 0 ? -1 : now + seconds;
    return true;
}

void UpsModel::CancelTest() {
    std::lock_guard<std::mutex> lock(m_mu);
    Advance(SimNow());
    if (m_state == UpsState::Test) m_state = UpsState::Normal;
    m_testEnd = -1;
}

std::string UpsModel::Describe() {
    // Read takes the lock itself; holding m_mu here as well would deadlock, as the mutex is not
    // recursive.
    const UpsReading r = Read();
    char buf[96];
    snprintf(buf, sizeof buf, "%s, battery %.1f %% (%.1f min)", UpsStateName(r.state), r.charge,
             r.runtime);
    return buf;
}

// ------------------------------------------------------------------ device

std::string UpsFormat(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

double UpsTenths(double v) {
    // Adding 0.0 turns a negative zero into a plain one: -0.04 rounds to -0.0 and comes out as
    // 0.0.
    return std::round(v * 10.0) / 10.0 + 0.0;
}

int UpsMinutes(double minutes) {
    // The small addition keeps a sum such as 23.9999999 from showing as 23 instead of 24; 23.9
    // still gives 23.
    return static_cast<int>(std::floor(minutes + 1e-6));
}

bool UpsDevice::SetText(const std::string& key, const std::string& value, std::string* err) {
    const int taken = m_ups.SetKey(key, value, err);
    if (taken != 0) return taken > 0;
    std::string e;
    // An e left empty means that the protocol does not know the key either, while a filled one
    // says why it refused the value.
    if (SetOwn(key, value, &e)) return true;
    if (err)
        *err = e.empty() ? "unknown key '" + key +
                               "' (state, input, frequency, output, load, temperature, battery, "
                               "float, charge, runtime, low_battery, rating.voltage, "
                               "rating.current, rating.frequency, " +
                               OwnKeys() + ")"
                         : e;
    return false;
}

bool UpsDevice::GetText(const std::string& key, std::string* value) const {
    return value && (m_ups.GetKey(key, value) || GetOwn(key, value));
}

std::unique_ptr<Device> LoadUps(std::unique_ptr<UpsDevice> dev, const DeviceConf& conf,
                                std::string* err) {
    for (const ConfKey& kv : conf.keys) {
        // The unit is skipped only for a device that has one; for others it goes to SetText like
        // any other key.
        if (dev->Unit() >= 0 && qxtext::SameText(kv.key, "unit")) continue;
        std::string e;
        // Keys apply in the order of conf.keys, which matters: a charge after state = low-battery
        // replaces the one capped at the low mark. The first refusal ends the loading, and the
        // device is destroyed with dev.
        if (!dev->SetText(kv.key, kv.value, &e)) {
            if (err) *err = conf.Where(kv.line) + e;
            return nullptr;
        }
    }
    return dev;
}

}  // namespace qxsim
