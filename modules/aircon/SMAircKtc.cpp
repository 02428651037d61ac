#include "modules/aircon/SMAircKtc.h"

#include <cstring>

#include "proto/BufHelper.h"

namespace {

using V = CSMEnvir::Values;

// The controller's own registration: its type under air conditioning and
// two definitions, humidity first.  Its rows, variables and brief are the
// temperature/humidity sensors' (CSMEnvir::Storage()).
// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, hum),
     .def = {.var = "StatusV", .group = 1, .note = "湿度", .scale = 10, .rule = 1,
             .low = "0", .lowNote = "环境湿度值", .high = "0", .highNote = ""}},
    {.fld = 2, .val = SM_VAL(V, tem),
     .def = {.var = "ExceptV", .group = 1, .note = "温度", .scale = 10, .rule = 1,
             .low = "0", .lowNote = "环境温度值", .high = "0", .highNote = ""}},
};

const SMModel kRegistration = {
    .category = 0x0704,
    .typeWord = "空调控制",
    .typeNote = "485接口...",
    .table = nullptr,  // it stores in the sensors' table
    .needsLive = true,
    .points = kPoints,
    .nPoints = SMCount(kPoints),
    .forceAlarmFlags = 1,
    .snapshots = true,
    .briefSetsSt = true,
    .briefJoin = ",",
};
// clang-format on

// Humidity and temperature from register 0, without a purge; the caller's
// wait is slept only above 50 ms, else the reply is read at once; 9 bytes
// exactly.
const SMAsk kAsk = {.func = 3,
                    .count = 2,
                    .wait = SMWait::ArgAbove(50, 0),
                    .cap = 9,
                    .minLen = 9,
                    .crc = kCrcTail,
                    .shape = kShapeRead};

}  // namespace

CSMAircKtc::CSMAircKtc() : CSMBase(0x0704), m_val{0, 0} {
    SetModel("WY-AIRCKTC", 2, m_raw, sizeof m_raw);
}

CSMAircKtc::~CSMAircKtc() {}

void CSMAircKtc::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kRegistration);
}

int CSMAircKtc::ChkDb(tagSMItem* item) {
    // The sensors' table, but a live database is needed.
    const SMModel& env = CSMEnvir::Storage();
    char create[512];
    if (!ModelCreateSql(env, create, sizeof create)) return 0;
    return ChkDbTable(item, env.table, create, kRegistration.needsLive);
}

int CSMAircKtc::DataVal(int point) {
    return DataValModel(kRegistration, &m_val, point);
}

int CSMAircKtc::DataGet(ISerBase* ser, int addr, int wait) {
    SMReply r;
    if (ReadRegs(ser, addr, 0, kAsk, wait, &r) < 0) return 0;
    m_val.hum = r.Reg(0);
    m_val.tem = r.Reg(1);
    CBufHelper::wdToBuf(m_raw, m_val.tem);
    CBufHelper::wdToBuf(m_raw + 2, m_val.hum);
    return 1;
}

int CSMAircKtc::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    // A failed poll is a fault, but the rows keep the last good values (only
    // the raw block is cleared); the alarm bits never raise the state, and
    // the point states of the table are the sensors' own, not written here.
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    if (!alarms) memset(m_raw, 0, sizeof m_raw);
    if (flags & kRegistration.forceAlarmFlags) state = SM_STATE_ALARM;
    const int snapId = ((flags & 16) && snap) ? *snap : 0;
    const SMModel& env = CSMEnvir::Storage();
    enum { kMost = 4 };
    if (env.nPoints > kMost) return 0;
    int values[kMost];
    for (int i = 0; i < env.nPoints; ++i) values[i] = SMPointValue(env.points[i], &m_val);
    char brief[128];
    ModelBrief(env, values, nullptr, brief, sizeof brief);
    return StoreValues(env, values, nullptr, state, snapId, sid, hist, brief);
}

int CSMAircKtc::DoFunc(ISerBase* ser, int, int, void*, int) {
    return ChannelReady(ser) ? 1 : 0;
}

int CSMAircKtc::VarEval(char* buf) {
    return VarEvalModel(CSMEnvir::Storage(), &m_val, buf);
}
