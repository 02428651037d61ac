#include "modules/transformer/SMTransf.h"

#include <cstdio>
#include <cstring>

#include "proto/BufHelper.h"

namespace {

using V = CSMTransf::Values;

// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, TemA), .column = "TemA",
     .def = {.var = "TemA", .group = 1, .note = "A相温度", .scale = 1, .rule = 6,
             .low = "30", .lowNote = "A相温度低于min告警", .high = "150", .highNote = "A相温度高于max告警"}},
    {.fld = 2, .val = SM_VAL(V, TemB), .column = "TemB",
     .def = {.var = "TemB", .group = 1, .note = "B相温度", .scale = 1, .rule = 6,
             .low = "30", .lowNote = "B相温度低于min告警", .high = "150", .highNote = "B相温度高于max告警"}},
    {.fld = 3, .val = SM_VAL(V, TemC), .column = "TemC",
     .def = {.var = "TemC", .group = 1, .note = "C相温度", .scale = 1, .rule = 6,
             .low = "30", .lowNote = "C相温度低于min告警", .high = "150", .highNote = "C相温度高于max告警"}},
    {.fld = 4, .val = SM_VAL(V, TemI), .column = "TemI",
     .def = {.var = "TemI", .group = 1, .note = "铁心温度", .scale = 1, .rule = 6,
             .low = "30", .lowNote = "铁心温度低于min告警", .high = "150", .highNote = "铁心温度高于max告警"}},
    {.fld = 5, .val = SM_VAL(V, StSenA), .column = "StSenA",
     .def = {.var = "StSenA", .group = 1, .note = "A相传感器状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-正常 1-故障", .high = "0", .highNote = ""}},
    {.fld = 6, .val = SM_VAL(V, StSenB), .column = "StSenB",
     .def = {.var = "StSenB", .group = 1, .note = "B相传感器状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-正常 1-故障", .high = "0", .highNote = ""}},
    {.fld = 7, .val = SM_VAL(V, StSenC), .column = "StSenC",
     .def = {.var = "StSenC", .group = 1, .note = "C相传感器状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-正常 1-故障", .high = "0", .highNote = ""}},
    {.fld = 8, .val = SM_VAL(V, StSenI), .column = "StSenI",
     .def = {.var = "StSenI", .group = 1, .note = "铁心传感器状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-正常 1-故障", .high = "0", .highNote = ""}},
    {.fld = 9, .val = SM_VAL(V, StSen), .column = "StSen",
     .def = {.var = "StSen", .group = 1, .note = "传感器状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-正常 1-故障", .high = "0", .highNote = ""}},
    {.fld = 10, .val = SM_VAL(V, StWind), .column = "StWind",
     .def = {.var = "StWind", .group = 1, .note = "风机状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-关机 1-开机", .high = "0", .highNote = ""}},
    {.fld = 11, .val = SM_VAL(V, StAlm), .column = "StAlm",
     .def = {.var = "StAlm", .group = 1, .note = "报警状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-正常 1-报警", .high = "0", .highNote = ""}},
    {.fld = 12, .val = SM_VAL(V, StTrip), .column = "StTrip",
     .def = {.var = "StTrip", .group = 1, .note = "跳闸状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0-正常 1-跳闸", .high = "0", .highNote = ""}},
};

const SMModel kModel = {
    .category = 0x0100,
    .typeWord = "变压器温控模块",
    .typeNote = "485接口...",
    .table = "tbTransf",
    .needsLive = false,
    .points = kPoints,
    .nPoints = SMCount(kPoints),
    .forceAlarmFlags = 1,
    .snapshots = true,
    .briefSetsSt = false,
    .briefJoin = ",",
};
// clang-format on

// The table as the module's installations have always created it, its
// misspelt column types included (SQLite gives them integer affinity all
// the same).
const char kCreate[] =
    "create table tbTransf(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGERm,TemA INTGER,TemB INTEGER,TemC "
    "INTEGER,TemI INTEGER,StSenA INTGER,StSenB INTEGER,StSenC INTEGER,StSenI INTEGER,StSen "
    "INTGER,StWind INTEGER,StAlm INTEGER,StTrip INTEGER)";

// Both reads go out without a purge and are read at once, in at most 50
// bytes.  The module answers its four status coils as one 16-bit word
// (byte count 2: sixteen bits' worth), and the four temperatures as four
// input registers; an answer without them, even with a good CRC, is
// refused rather than decoded past its end.
const unsigned short kStatusCoils = 4;
const SMAsk kStatus = {.func = 1,
                       .count = 16,
                       .wait = SMWait::None(),
                       .cap = 50,
                       .minLen = 7,
                       .crc = kCrcTail,
                       .shape = kShapeRead};
const SMAsk kTemps = {.func = 4,
                      .count = 4,
                      .wait = SMWait::None(),
                      .cap = 50,
                      .minLen = 13,
                      .crc = kCrcTail,
                      .shape = kShapeRead};

// A reading is degrees + 40; above 240 the sensor is broken.
const unsigned kBrokenAbove = 240;
const int kOffset = 40;

// The measuring places: a temperature (point k) and its sensor's state
// (point k + 4).
const int kPlaces = 4;
const char* const kPlaceLabels[kPlaces] = {"A相: ", "B相: ", "C相: ", "铁心: "};

}  // namespace

CSMTransf::CSMTransf() : CSMBase(0x0103), m_val{} {
    SetModel("QX-Transf", 12, &m_val, sizeof m_val);
}

CSMTransf::~CSMTransf() {}

void CSMTransf::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMTransf::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kModel.table, kCreate, kModel.needsLive);
}

int CSMTransf::DataVal(int point) {
    return DataValModel(kModel, &m_val, point);
}

int CSMTransf::DataGet(ISerBase* ser, int addr, int) {
    const unsigned char unit = static_cast<unsigned char>(addr);
    SMReply r;
    if (Exchange(ser, ModBusCmd(unit, kStatus.func, 0, kStatusCoils), kStatus, 0, &r) < 0) return 0;
    const unsigned w = CBufHelper::wdFromBuf(r.data);
    m_val.StSen = w & 1;
    m_val.StWind = (w >> 1) & 1;
    m_val.StAlm = (w >> 2) & 1;
    m_val.StTrip = (w >> 3) & 1;

    // The status bits stay as read when the temperatures fail.
    if (ReadRegs(ser, addr, 0, kTemps, 0, &r) < 0) return 0;
    int32_t* tem[kPlaces] = {&m_val.TemA, &m_val.TemB, &m_val.TemC, &m_val.TemI};
    int32_t* sen[kPlaces] = {&m_val.StSenA, &m_val.StSenB, &m_val.StSenC, &m_val.StSenI};
    for (int i = 0; i < kPlaces; ++i) {
        const unsigned v = r.Reg(i);
        const bool broken = v > kBrokenAbove;
        *tem[i] = broken ? 0 : static_cast<int32_t>(v) - kOffset;
        *sen[i] = broken ? 1 : 0;
    }
    return 1;
}

int CSMTransf::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    // A measuring place is in alarm when its temperature is outside its
    // limits or its sensor is reported broken (a broken sensor's
    // temperature reads 0, so the place is not shown as merely cold).  The
    // fan, alarm and trip points mark no place; they are stored and shown
    // as they are.
    int mark[kPlaces];
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    for (int i = 0; i < kPlaces; ++i) {
        mark[i] = alarms ? (SMAlarmBit(alarms, i + 1) | SMAlarmBit(alarms, i + 1 + kPlaces))
                         : SM_STATE_FAULT;
        if (alarms && mark[i]) state = SM_STATE_ALARM;
    }
    if (!alarms) memset(&m_val, 0, sizeof m_val);
    if (flags & kModel.forceAlarmFlags) state = SM_STATE_ALARM;
    const int snapId = ((flags & 16) && snap) ? *snap : 0;

    int values[SMCount(kPoints)];
    for (int i = 0; i < kModel.nPoints; ++i) values[i] = SMPointValue(kPoints[i], &m_val);
    const int32_t tem[kPlaces] = {m_val.TemA, m_val.TemB, m_val.TemC, m_val.TemI};
    char part[kPlaces][64];
    for (int i = 0; i < kPlaces; ++i)
        snprintf(part[i], sizeof part[i], "%s%d℃%s", kPlaceLabels[i], tem[i], StateText(mark[i]));
    char brief[256];
    snprintf(brief, sizeof brief, "%s,%s,%s,%s", part[0], part[1], part[2], part[3]);
    // History only into a database that has the table.
    if (hist && hist->TableExists(kModel.table) == 0) hist = nullptr;
    return StoreValues(kModel, values, nullptr, state, snapId, sid, hist, brief);
}

int CSMTransf::DoFunc(ISerBase*, int, int, void*, int) {
    return 0;
}
