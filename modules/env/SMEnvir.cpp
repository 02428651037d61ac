#include "modules/env/SMEnvir.h"

#include "core/SMLog.h"
#include "proto/BufHelper.h"

namespace {

using V = CSMEnvir::Values;

// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, tem), .column = "Tem", .stateColumn = "iTem",
     .def = {.var = "Tem", .group = 1, .note = "温度值", .scale = 10, .rule = 6,
             .low = "300", .lowNote = "最小值|允许最低温度,低于此值告警",
             .high = "380", .highNote = "最大值|允许最高温度,超过此值告警"},
     .names = {".温度", ".Tem"}, .var = SM_DIVIDED(1, 10.0), .label = "温度:",
     .brief = SM_TIMES(1, 0.1), .unit = " "},
    {.fld = 2, .val = SM_VAL(V, hum), .column = "Hum", .stateColumn = "iHum",
     .def = {.var = "Hum", .group = 1, .note = "湿度值", .scale = 10, .rule = 6,
             .low = "350", .lowNote = "最小值|允许最低湿度,低于此值告警",
             .high = "780", .highNote = "最大值|允许最高湿度,超过此值告警"},
     .names = {".湿度", ".Hum"}, .var = SM_DIVIDED(1, 10.0), .label = "湿度:",
     .brief = SM_TIMES(1, 0.1), .unit = " "},
};
// clang-format on

// clang-format off
const SMModel kModel = {.category = 0x0500, .typeWord = "温湿度", .typeNote = "485接口,量程...",
                        .table = "tbEnvir", .needsLive = false,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1, .snapshots = false, .briefSetsSt = true, .briefJoin = ","};
// clang-format on

// Register layouts by nOption: function, start register, humidity first.
struct Layout {
    unsigned char func;
    unsigned short start;
    bool humFirst;
};
const Layout kLayouts[] = {
    {.func = 3, .start = 0, .humFirst = true},   // 0: holding registers, humidity then temperature
    {.func = 4, .start = 0, .humFirst = false},  // 1: input registers
    {.func = 3, .start = 0, .humFirst = false},  // 2
    {.func = 4, .start = 0, .humFirst = true},   // 3
    {.func = 3, .start = 1, .humFirst = false},  // 4: from register 1
};
const Layout kOtherLayout = {.func = 3, .start = 0, .humFirst = false};

const Layout& LayoutOf(int option) {
    if (option >= 0 && option < static_cast<int>(sizeof kLayouts / sizeof kLayouts[0]))
        return kLayouts[option];
    return kOtherLayout;
}

// Two registers; 100 ms unless the caller gives 5 or more; 9 bytes exactly.
SMAsk AskOf(const Layout& lay) {
    return SMAsk{.func = lay.func,
                 .count = 2,
                 .purge = true,
                 .wait = SMWait::ArgAbove(4, 100),
                 .cap = 9,
                 .minLen = 9,
                 .crc = kCrcTail,
                 .shape = kShapeRead};
}

}  // namespace

CSMEnvir::CSMEnvir() : CSMBase(0x0500), m_val{0, 0} {
    SetModel("QX-TH485", 4, m_raw, sizeof m_raw);
}

CSMEnvir::~CSMEnvir() {}

const SMModel& CSMEnvir::Storage() {
    return kModel;
}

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
