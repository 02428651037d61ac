#include "modules/ups/SMUpsIII.h"

#include <cstdio>
#include <cstring>

#include "proto/BufHelper.h"

namespace {

using B = SMUpsBlock;

// clang-format off
const SMPoint kDefs[] = {
    ups_def::kVin1,
    ups_def::kVout,
    ups_def::kFout,
    ups_def::kB7,
    ups_def::kVbatt,
    ups_def::kPbatt,
};

const SMModel kModel = {.category = 0x0806, .typeWord = "行间空调GI系列", .typeNote = "485接口...",
                        .table = "tbUps", .needsLive = true,
                        .points = kDefs, .nPoints = SMCount(kDefs),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};

const SMUpsCol kUpdateCols[] = {
    SM_UPS_NUM(B, Vin1), SM_UPS_NUM(B, Vin2), SM_UPS_NUM(B, Vin3), SM_UPS_NUM(B, Fin),
    SM_UPS_NUM(B, Vout), SM_UPS_NUM(B, Aout), SM_UPS_NUM(B, Fout), SM_UPS_NUM(B, Vbatt),
    SM_UPS_NUM(B, Pbatt), SM_UPS_NUM(B, Tem), SM_UPS_NUM(B, status),
    SM_UPS_NUM(B, b7), SM_UPS_NUM(B, b6), SM_UPS_NUM(B, b5), SM_UPS_NUM(B, b4),
    SM_UPS_NUM(B, b3), SM_UPS_NUM(B, b2), SM_UPS_NUM(B, b1), SM_UPS_NUM(B, b0),
    SM_UPS_NUM(B, Ved), SM_UPS_NUM(B, Aed), SM_UPS_NUM(B, Vdc), SM_UPS_NUM(B, Fed),
    SM_UPS_NUM(B, v1),
    SM_UPS_TEXT(B, company), SM_UPS_TEXT(B, mode), SM_UPS_TEXT(B, version),
    SM_UPS_NUM(B, v2), SM_UPS_NUM(B, v3), SM_UPS_NUM(B, v4), SM_UPS_NUM(B, Mbatt),
};
const SMUpsCol kInsertCols[] = {
    SM_UPS_NUM(B, Vin1), SM_UPS_NUM(B, Vin2), SM_UPS_NUM(B, Vin3), SM_UPS_NUM(B, Fin),
    SM_UPS_NUM(B, Vout), SM_UPS_NUM(B, Aout), SM_UPS_NUM(B, Fout), SM_UPS_NUM(B, Vbatt),
    SM_UPS_NUM(B, Pbatt), SM_UPS_NUM(B, Tem), SM_UPS_NUM(B, status),
    SM_UPS_NUM(B, b7), SM_UPS_NUM(B, b6), SM_UPS_NUM(B, b5), SM_UPS_NUM(B, b4),
    SM_UPS_NUM(B, b3), SM_UPS_NUM(B, b2), SM_UPS_NUM(B, b1), SM_UPS_NUM(B, b0),
    SM_UPS_NUM(B, Ved), SM_UPS_NUM(B, Aed), SM_UPS_NUM(B, Vdc), SM_UPS_NUM(B, Fed),
    SM_UPS_NUM(B, v1), SM_UPS_NUM(B, v2), SM_UPS_NUM(B, v3), SM_UPS_NUM(B, v4),
    SM_UPS_NUM(B, Mbatt),
    SM_UPS_TEXT(B, company), SM_UPS_TEXT(B, mode), SM_UPS_TEXT(B, version),
};
// clang-format on
const SMUpsColumns kUpdate = {"tbUps", kUpdateCols, sizeof kUpdateCols / sizeof kUpdateCols[0]};
const SMUpsColumns kInsert = {"tbUps", kInsertCols, sizeof kInsertCols / sizeof kInsertCols[0]};

// The answer to 0x81: 16-bit words, least significant byte first, at these
// frame offsets, and the mains flag in the low six bits of byte 50.
struct Word {
    int at;
    int32_t B::*member;
};
// clang-format off
const Word kWords[] = {
    {.at = 6, .member = &B::Vin1},   {.at = 8, .member = &B::Vin2},  {.at = 10, .member = &B::Vin3},
    {.at = 12, .member = &B::Vout},  {.at = 14, .member = &B::v2},   {.at = 16, .member = &B::v3},
    {.at = 24, .member = &B::Aout},  {.at = 26, .member = &B::Aed},  {.at = 28, .member = &B::v4},
    {.at = 36, .member = &B::Vbatt}, {.at = 38, .member = &B::Vdc},  {.at = 44, .member = &B::Fout},
};
// clang-format on
const int kMainsAt = 50;
// The answer to 0x86: the battery capacity in byte 22.
const int kCapacityAt = 22;

// EA L L EA, unit, command, payload, sum, 16: the data are the unit, the
// command and the payload (L bytes from byte 4).  An answer must reach the
// last byte decoded: L of 47 (to byte 50) and of 19 (to byte 22); a shorter
// answer fails the poll.  The sum byte is not compared.
constexpr SMWait kReplyWait = SMWait::ArgAbove(100, 100);
// clang-format off
const SMFrameAsk kStatusFrame = {
    .wait = kReplyWait, .cap = 80,
    .lead = 0xEA, .lenAt = 1, .lenTwice = true, .dataAt = 4, .tail = 2, .end = 0x16,
    .need = kMainsAt - 3,
};
const SMFrameAsk kBatteryFrame = {
    .wait = kReplyWait, .cap = 80,
    .lead = 0xEA, .lenAt = 1, .lenTwice = true, .dataAt = 4, .tail = 2, .end = 0x16,
    .need = kCapacityAt - 3,
};
// clang-format on

}  // namespace

CSMUpsIII::CSMUpsIII() : CSMUpsCommon(0x0309, "UPS-III", 38, kModel) {}

CSMUpsIII::~CSMUpsIII() {}

int CSMUpsIII::FrameCmd(unsigned char addr, unsigned char command) {
    static const unsigned char kHead[] = {0xEA, 0x02, 0x02, 0xEA};
    memcpy(m_bufCmd, kHead, sizeof kHead);
    m_bufCmd[4] = addr;
    m_bufCmd[5] = command;
    m_bufCmd[6] = static_cast<unsigned char>((addr + command) & 0xFF);
    m_bufCmd[7] = 0x16;
    return 8;
}

int CSMUpsIII::DataGet(ISerBase* ser, int addr, int wait) {
    if (!ChannelReady(ser)) return 0;
    const unsigned char unit = static_cast<unsigned char>(addr & 0xFF);
    SMReply r;
    int len = FrameCmd(unit, 0x81);
    if (SMFrameExchange(ser, m_bufCmd, len, kStatusFrame, wait, m_pItem, &r) < 0) return 0;
    for (const Word& w : kWords) m_val.*w.member = CBufHelper::wdFromBufLH(r.buf + w.at);
    // The mains flag is the only status bit, b7; b6 to b0 stay 0.
    SetStatus((r.buf[kMainsAt] & 0x3F) ? 0x80 : 0);

    // A failure here keeps the first answer's values.
    len = FrameCmd(unit, 0x86);
    if (SMFrameExchange(ser, m_bufCmd, len, kBatteryFrame, wait, m_pItem, &r) < 0) return 0;
    m_val.Pbatt = r.buf[kCapacityAt];
    m_val.Fin = m_val.Pout = m_val.Tem = 0;
    m_val.Mbatt = m_val.Ved = m_val.VAed = m_val.Fed = m_val.v1 = 0;
    m_val.company[0] = m_val.mode[0] = m_val.version[0] = 0;
    return 1;
}

int CSMUpsIII::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    const int state = UpsState(flags, alarms);
    char brief[1024];
    snprintf(brief, sizeof brief, "输入电压1:%dV,输入电压2:%dV,输入电压3:%dV", m_val.Vin1,
             m_val.Vin2, m_val.Vin3);
    AppendAlarms(brief, sizeof brief, alarms, 3);
    return StoreRows(kUpdate, kInsert, state, flags, snap, sid, hist, brief, false);
}

int CSMUpsIII::VarEval(char* buf) {
    return CSMBase::VarEval(buf);
}

int CSMUpsIII::DoFunc(ISerBase*, int, int, void*, int) {
    return 1;
}
