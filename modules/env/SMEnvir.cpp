#include "modules/env/SMEnvir.h"

#include "core/SMLog.h"
#include "proto/BufHelper.h"

namespace {

using V = CSMEnvir::Values;

// clang-format off
const SMPoint kPoints[] = {
    {1, SM_VAL(V, tem), "Tem", "iTem",
     {"Tem", 1, "温度值", 10, 6, "300", "最小值|允许最低温度,低于此值告警",
      "380", "最大值|允许最高温度,超过此值告警"},
     {".温度", ".Tem"}, SM_DIVIDED(1, 10.0), "温度:", SM_TIMES(1, 0.1), " "},
    {2, SM_VAL(V, hum), "Hum", "iHum",
     {"Hum", 1, "湿度值", 10, 6, "350", "最小值|允许最低湿度,低于此值告警",
      "780", "最大值|允许最高湿度,超过此值告警"},
     {".湿度", ".Hum"}, SM_DIVIDED(1, 10.0), "湿度:", SM_TIMES(1, 0.1), " "},
};
// clang-format on

// clang-format off
const SMModel kModel = {
    0x0500, "温湿度", "485接口,量程...",  // tbSMType: category, name, description
    "tbEnvir", false,                     // table; a second database alone will do
    kPoints, SMCount(kPoints),
    1, false, true, ",",                  // forcing flags, no snapshots, brief with St, ","
};
// clang-format on

// Register layouts by nOption: function, start register, humidity first.
struct Layout {
    unsigned char func;
    unsigned short start;
    bool humFirst;
};
const Layout kLayouts[] = {
    {3, 0, true},   // 0: holding registers, humidity then temperature
    {4, 0, false},  // 1: input registers
    {3, 0, false},  // 2
    {4, 0, true},   // 3
    {3, 1, false},  // 4: from register 1
};
const Layout kOtherLayout = {3, 0, false};

const Layout& LayoutOf(int option) {
    if (option >= 0 && option < static_cast<int>(sizeof kLayouts / sizeof kLayouts[0]))
        return kLayouts[option];
    return kOtherLayout;
}

// Two registers; 100 ms unless the caller gives 5 or more; 9 bytes exactly.
SMAsk AskOf(const Layout& lay) {
    return SMAsk{lay.func, 2, 9, 9, kCrcTail, kShapeRead, SMWait::ArgAbove(4, 100), true, 0};
}

}  // namespace

CSMEnvir::CSMEnvir() : CSMBase(0x0500), m_val{0, 0} {
    SetModel("QX-TH485", 4, m_raw, sizeof m_raw);
}

CSMEnvir::~CSMEnvir() {}

void CSMEnvir::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMEnvir::ChkDb(tagSMItem* item) {
    return ChkDbModel(item, kModel);
}

int CSMEnvir::DataVal(int point) {
    return DataValModel(kModel, &m_val, point);
}

int CSMEnvir::DataGet(ISerBase* ser, int addr, int wait) {
    const Layout& lay = LayoutOf(CurrentOption());
    SMReply r;
    if (ReadRegs(ser, addr, lay.start, AskOf(lay), wait, &r) < 0) return 0;
    m_val.tem = r.Reg(lay.humFirst ? 1 : 0);
    m_val.hum = r.Reg(lay.humFirst ? 0 : 1);
    CBufHelper::wdToBuf(m_raw, m_val.tem);
    CBufHelper::wdToBuf(m_raw + 2, m_val.hum);
    if (m_pItem)
        trace_log("RtLog", "[A%02d] SMEnvir: t=%d  h=%d \r\n", m_pItem->nAddr, m_val.tem,
                  m_val.hum);
    return 1;
}

int CSMEnvir::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    return StoreModel(kModel, &m_val, flags, alarms, snap, sid, hist, nullptr);
}

int CSMEnvir::VarEval(char* buf) {
    return VarEvalModel(kModel, &m_val, buf);
}
