#include "modules/env/SMEnvirO3.h"

#include <cstring>

#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

using V = CSMEnvirO3::Values;

// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, o3), .column = "O3", .stateColumn = "iO3",
     .def = {.var = "O3", .group = 1, .note = "气体浓度", .scale = 100, .rule = 10,
             .low = "00", .lowNote = "最小值,低于此值告警", .high = "800", .highNote = "最大值,超过此值告警"},
     .names = {".O3"}, .label = "气体浓度:", .brief = SM_DIVIDED(2, 100.0), .unit = " ppm"},
};

const SMModel kModel = {.category = 0x0500, .typeWord = "臭氧O3", .typeNote = "485接口,量程...",
                        .table = "tbEnvirO3", .needsLive = false,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1, .snapshots = false, .briefSetsSt = true, .briefJoin = ""};
// clang-format on

// Register by nOption: start, count, factor to hundredths of a ppm.
struct Layout {
    unsigned short start;
    unsigned short count;
    int factor;
};
const Layout kLayoutZero = {.start = 0x224, .count = 1, .factor = 1};
// 1: the register counts tenths of a ppm
const Layout kLayoutTenths = {.start = 5, .count = 2, .factor = 10};
const Layout kLayoutOther = {.start = 5, .count = 2, .factor = 1};

const Layout& LayoutOf(int option) {
    if (option == 0) return kLayoutZero;
    return option == 1 ? kLayoutTenths : kLayoutOther;
}

// Function 3; 500 ms unless the caller gives more than 100; up to 120 bytes,
// at least 6; a 6-byte answer has no byte count, a longer one's byte count
// need only cover the register decoded.
SMAsk AskOf(const Layout& lay) {
    return SMAsk{.func = 3,
                 .count = lay.count,
                 .purge = true,
                 .wait = SMWait::ArgAbove(100, 500),
                 .cap = 120,
                 .minLen = 6,
                 .crc = kCrcTail,
                 .shape = kShapeReadOrBare,
                 .need = 1,
                 .countCoversNeed = true};
}

}  // namespace

CSMEnvirO3::CSMEnvirO3() : CSMBase(0x050B), m_val{0} {
    SetModel("QX-O3", 1, m_raw, sizeof m_raw);
}

CSMEnvirO3::~CSMEnvirO3() {}

void CSMEnvirO3::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMEnvirO3::ChkDb(tagSMItem* item) {
    return ChkDbModel(item, kModel);
}

int CSMEnvirO3::DataVal(int point) {
    return DataValModel(kModel, &m_val, point);
}

int CSMEnvirO3::DataGet(ISerBase* ser, int addr, int wait) {
    const Layout& lay = LayoutOf(CurrentOption());
    const SMAsk ask = AskOf(lay);
    SMReply r;
    if (Request(ser, ModBusCmd(static_cast<unsigned char>(addr), ask.func, lay.start, lay.count),
                ask, &r) < 0)
        return 0;
    // The sensor's own two console lines frame the reply wait.
    qxsm::ConsolePrintf("DataGet CO2 \n\r");
    if (Await(ser, ask, wait, &r) < 0) return 0;
    memcpy(m_raw, r.data, 2);
    m_val.o3 = static_cast<unsigned short>(r.Reg(0) * lay.factor);
    qxsm::ConsolePrintf("DataGet CO2 33\n\r");
    return 1;
}

int CSMEnvirO3::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    return StoreModel(kModel, &m_val, flags, alarms, snap, sid, hist, nullptr);
}

int CSMEnvirO3::VarEval(char* buf) {
    return VarEvalModel(kModel, &m_val, buf);
}
