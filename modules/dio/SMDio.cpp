#include "modules/dio/SMDio.h"

#include <fcntl.h>

#include <cstring>

#include "core/Devices.h"

namespace {

// Input n, point n: alarm when it is pulled low (active).
constexpr SMPoint DiPoint(int n, const char* var, const char* note) {
    return DioDefRow(n, var, 1, note, 1, "0", "拉低触发报警");
}
// clang-format off
const SMPoint kDefs[] = {
    DiPoint(1, "D01", "开关量1"),   DiPoint(2, "D02", "开关量2"),   DiPoint(3, "D03", "开关量3"),
    DiPoint(4, "D04", "开关量4"),   DiPoint(5, "D05", "开关量5"),   DiPoint(6, "D06", "开关量6"),
    DiPoint(7, "D07", "开关量7"),   DiPoint(8, "D08", "开关量8"),   DiPoint(9, "D09", "开关量9"),
    DiPoint(10, "D10", "开关量10"), DiPoint(11, "D11", "开关量11"), DiPoint(12, "D12", "开关量12"),
    DiPoint(13, "D13", "开关量13"), DiPoint(14, "D14", "开关量14"), DiPoint(15, "D15", "开关量15"),
    DiPoint(16, "D16", "开关量16"),
};
// clang-format on

// The protocols by nOption.
enum { kFromChannel = 0, kFromGpio = 1 };

// Points of each source: the channel's first byte carries 8 inputs and its
// second 4; the GPIO driver's first word 16 and its second 8.
const int kChannelPoints = 12;
const int kGpioPoints = 24;
// How many of them the states and the brief walk.
const int kChannelWalked = 8;
const int kGpioWalked = 16;

// Inputs are active low: point `first` + k is 1 where bit k is cleared.
void ActiveLow(int* points, int first, unsigned bits, int count) {
    for (int k = 0; k < count; ++k) points[first + k] = ((bits >> k) & 1u) ? 0 : 1;
}

}  // namespace

CSMDio::CSMDio() : CSMDioBase(0x0900) {
    SetModel("DI-2416", 11, m_val, sizeof m_val);
}

CSMDio::~CSMDio() {}

int CSMDio::GetMask() {
    return 36;
}

void CSMDio::ChkDef(IDbBase* db, int force) {
    WriteDefs(db, force, kDefs, SMCount(kDefs));
}

int CSMDio::DataGet(ISerBase* ser, int, int) {
    switch (m_pItem ? m_pItem->nOption : kFromChannel) {
        case kFromChannel: return ReadChannel(ser);
        case kFromGpio: return ReadGpio();
        // An option without a source reads nothing: the values in the block
        // are another device's, never this one's.
        default: return 0;
    }
}

// Two status bytes as the channel delivers them.  Both must arrive: a second
// byte that did not come is no input state.
int CSMDio::ReadChannel(ISerBase* ser) {
    if (!ChannelReady(ser)) return 0;
    unsigned char b[2] = {0, 0};
    const int n = ser->Read(reinterpret_cast<char*>(b), 2, 0);
    if (n < 2) return 0;
    m_val[0] = b[0];
    ActiveLow(m_val, 1, b[0], 8);
    ActiveLow(m_val, 9, b[1], 4);
    // This board has no more inputs: nothing of a GPIO device polled before
    // stays in its points.
    for (int i = kChannelPoints + 1; i <= kMostPoints; ++i) m_val[i] = 0;
    return 1;
}

// The two input words of the GPIO driver.  A read that fails is a failed
// poll: its record would read as every input active, a false alarm on each.
int CSMDio::ReadGpio() {
    m_nDataSize = 25;
    const int fd = qxsm::DevOpen(qxsm::GpioPath(), O_RDONLY);
    if (fd < 0) return 0;
    GpioRecord low = {kReadLow, 0}, high = {kReadHigh, 0};
    const bool ok = qxsm::DevRead(fd, &low, sizeof low) == static_cast<ssize_t>(sizeof low) &&
                    qxsm::DevRead(fd, &high, sizeof high) == static_cast<ssize_t>(sizeof high);
    qxsm::DevClose(fd);
    if (!ok) return 0;
    m_val[0] = static_cast<int>(low.value | (static_cast<uint32_t>(high.value) << 16));
    ActiveLow(m_val, 1, low.value, 16);
    ActiveLow(m_val, 17, high.value, kGpioPoints - 16);
    return 1;
}

int CSMDio::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    m_nPoints = m_nInputs =
        (m_pItem && m_pItem->nOption == kFromGpio) ? kGpioWalked : kChannelWalked;
    // A failed poll keeps the last values, written with the fault state.
    return StoreDio(flags, alarms, snap, sid, hist, false, kMostPoints);
}
