#include "modules/dio/SMDioPd2206.h"

#include <cstring>

#include "core/SMLog.h"

namespace {

// A group header: point 0, no name.
constexpr SMPoint Group(int group, const char* note) {
    return DioDefRow(0, "", group, note, 0, "1", "");
}
// A point of group `group`: its rule and legend, reference 1.
constexpr SMPoint Point(int n, const char* var, int group, const char* note, int rule,
                        const char* legend) {
    return DioDefRow(n, var, group, note, rule, "1", legend);
}
const char kVoltage[] = "1有输入,0断开,一般0报警";
const char kContact[] = "1有输入,0无输入";
const char kOutput[] = "1有输出,0无输出";
// clang-format off
const SMPoint kDefs[] = {
    Group(1, "6路220v输入"),
    Point(1, "D01", 1, "220v输入1", 1, kVoltage),
    Point(2, "D02", 1, "220v输入2", 1, kVoltage),
    Point(3, "D03", 1, "220v输入3", 1, kVoltage),
    Point(4, "D04", 1, "220v输入4", 1, kVoltage),
    Point(5, "D05", 1, "220v输入5", 1, kVoltage),
    Point(6, "D06", 1, "220v输入6", 1, kVoltage),
    Group(2, "4路干接点输入"),
    Point(7, "D07", 2, "干接点输入7", 0, kContact),
    Point(8, "D08", 2, "干接点输入8", 0, kContact),
    Point(9, "D09", 2, "干接点输入9", 0, kContact),
    Point(10, "D10", 2, "干接点输入10", 0, kContact),
    Group(3, "2路输出"),
    Point(11, "D11", 3, "输出11", 0, kOutput),
    Point(12, "D12", 3, "输出12", 0, kOutput),
};
// clang-format on

const int kPoints = 12;
const int kInputs = 10;

// Twelve registers from 0, answered one byte each: twelve data bytes after
// the byte count, the size of six registers' data; read at once.  The whole
// answer of this unit to function 4 (17 bytes with its CRC) or nothing.
const SMAsk kReadPoints = {
    .func = 4, .count = kPoints / 2, .cap = 20, .minLen = 17, .crc = kCrcTail, .shape = kShapeRead};
// The answer to an output write, read at once: any frame whose CRC checks.
const SMAsk kWriteAnswer = {.func = CSMDioPd2206::kWriteOutput,
                            .cap = 20,
                            .minLen = 1,
                            .crc = kCrcTail,
                            .shape = kShapeAny};

}  // namespace

CSMDioPd2206::CSMDioPd2206() : CSMDioBase(0x0903) {
    SetModel("QX-PD220-6", 13, m_val, sizeof m_val);
    m_nPoints = kPoints;
    m_nInputs = kInputs;
}

CSMDioPd2206::~CSMDioPd2206() {}

int CSMDioPd2206::GetMask() {
    return 42;
}

void CSMDioPd2206::ChkDef(IDbBase* db, int force) {
    WriteDefs(db, force, kDefs, SMCount(kDefs));
}

int CSMDioPd2206::ModBusCmdN(unsigned char addr, unsigned char fn, unsigned short start,
                             unsigned short count, unsigned char* data) {
    return ModBusWriteCmd(addr, fn, start, count, data, false);
}

int CSMDioPd2206::DataGet(ISerBase* ser, int addr, int) {
    if (!ChannelReady(ser)) return 0;
    const int len = ModBusCmd(static_cast<unsigned char>(addr), 4, 0, kPoints);
    SMReply r;
    if (Exchange(ser, len, kReadPoints, 0, &r) < 0) return 0;
    int dio = 0;
    for (int j = 0; j < kPoints; ++j) {
        m_val[j + 1] = r.data[j];
        if (r.data[j]) dio |= 1 << j;
    }
    m_val[0] = dio;
    trace_log("RtLog", "[A%02d] SMDioPd2206: 0x%02x(%d %d %d %d %d %d)\r\n",
              m_pItem ? m_pItem->nAddr : addr, dio, m_val[1], m_val[2], m_val[3], m_val[4],
              m_val[5], m_val[6]);
    return 1;
}

int CSMDioPd2206::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    return StoreDio(flags, alarms, snap, sid, hist, true, kPoints);
}

int CSMDioPd2206::DoFunc(ISerBase* ser, int addr, int func, void* data, int) {
    if (!ChannelReady(ser) || !data) return 0;
    const int kind = (func >> 16) & 0xFF;
    const int reg = func & 0xFFFF;
    if (kind != kWriteOutput || (reg != kOutput1 && reg != kOutput2)) return 1;
    int value;
    memcpy(&value, data, sizeof value);
    unsigned char bytes[2] = {static_cast<unsigned char>((value >> 8) & 0xFF),
                              static_cast<unsigned char>(value & 0xFF)};
    // Through the table, so that a derived unit's own frame goes out.
    const int len = ModBusCmdN(static_cast<unsigned char>(addr), kWriteOutput,
                               static_cast<unsigned short>(reg), 1, bytes);
    SMReply r;
    return Exchange(ser, len, kWriteAnswer, 0, &r) < 0 ? 0 : 1;
}
