#include "modules/env/SMLeakPv.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/Seams.h"

namespace {

using V = CSMLeakPv::Values;

// The table has columns for the transmitter's other settings (PDH ... PUH);
// they are created but never written.
constexpr SMPoint Unwritten(const char* col) {
    return SMPoint{.fld = 0, .val = SM_NOVAL, .column = col};
}
// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, pv), .column = "PV",
     .def = {.var = "PV", .group = 1, .note = "水位测量值PV", .scale = 10, .rule = 1,
             .low = "0", .lowNote = "测量值", .high = "0", .highNote = ""},
     .names = {".水位", ".PV"}, .var = SM_TIMES(1, 0.1)},
    {.fld = 2, .val = SM_VAL(V, ah), .column = "PAH",
     .def = {.var = "AH", .group = 1, .note = "水位上限值AH", .scale = 10, .rule = 1,
             .low = "0", .lowNote = "上限值", .high = "0", .highNote = ""}},
    Unwritten("PDH"),
    {.fld = 3, .val = SM_VAL(V, al), .column = "PAL",
     .def = {.var = "AL", .group = 1, .note = "水位下限值AL", .scale = 10, .rule = 1,
             .low = "0", .lowNote = "下限值", .high = "0", .highNote = ""}},
    Unwritten("PDL"),
    {.fld = 4, .val = SM_VAL(V, ahh), .column = "PAHH",
     .def = {.var = "AHH", .group = 1, .note = "水位上上限值AHH", .scale = 10, .rule = 1,
             .low = "0", .lowNote = "上上限值", .high = "0", .highNote = ""}},
    Unwritten("PDHH"),
    {.fld = 5, .val = SM_VAL(V, all), .column = "PALL",
     .def = {.var = "ALL", .group = 1, .note = "水位下下限值ALL", .scale = 10, .rule = 1,
             .low = "0", .lowNote = "下下限值", .high = "0", .highNote = ""}},
    Unwritten("PDLL"),
    Unwritten("PSN"),
    Unwritten("PDOT"),
    Unwritten("PUL"),
    Unwritten("PUH"),
};

const SMModel kModel = {.category = 0x0600, .typeWord = "水位检测", .typeNote = "485接口...",
                        .table = "tbLeakPv", .needsLive = true,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};
// clang-format on

// Start registers of PV, AH, AL, AHH, ALL on the transmitter (two each).
const unsigned short kLevelRegs[5] = {0, 256, 264, 272, 280};
const int kContactOption = 2;
const unsigned short kCheckCrc = 0xFFFF;

}  // namespace

CSMLeakPv::CSMLeakPv() : CSMBase(0x0602), m_bExchOk(0), m_nFunc(3) {
    SetModel("WY-LEAKPV", 5, &m_val, sizeof m_val);
    qxsm::ConsolePrintf("SMLeakPv new: %x\r\n",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

CSMLeakPv::~CSMLeakPv() {}

void CSMLeakPv::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMLeakPv::ChkDb(tagSMItem* item) {
    return ChkDbModel(item, kModel);
}

int CSMLeakPv::DataVal(int point) {
    return DataValModel(kModel, &m_val, point);
}

int CSMLeakPv::ModbusDat(ISerBase* ser, int addr, int wait, unsigned short start,
                         unsigned short count, unsigned short check) {
    m_bExchOk = 0;
    if (count == 0 || count > 125) return 0;  // no Modbus read holds more
    // The caller's wait, slept only above 50 ms; (count + 5) * 2 bytes read,
    // count * 2 + 5 needed; the CRC located by the byte count, which need only
    // cover the one register decoded.
    const SMAsk ask = {.func = static_cast<unsigned char>(m_nFunc),
                       .count = count,
                       .wait = SMWait::ArgAbove(50, 0),
                       .cap = (count + 5) * 2,
                       .minLen = count * 2 + 5,
                       .crc = (check & 1) ? kCrcByteCount : kCrcNone,
                       .shape = kShapeRead,
                       .need = 1,
                       .countCoversNeed = true};
    SMReply r;
    if (ReadRegs(ser, addr, start, ask, wait, &r) < 0) return 0;
    m_bExchOk = 1;
    return r.Reg(0);
}

int CSMLeakPv::DataGet(ISerBase* ser, int addr, int wait) {
    m_val = Values{0, 0, 0, 0, 0};
    if (!ChannelReady(ser)) return 0;
    if (CurrentOption() == kContactOption) {
        m_nFunc = 4;
        m_val.pv = static_cast<unsigned short>(ModbusDat(ser, addr, wait, 0, 1, kCheckCrc));
        return m_bExchOk ? 1 : 0;
    }
    m_nFunc = 3;
    unsigned short* fields[5] = {&m_val.pv, &m_val.ah, &m_val.al, &m_val.ahh, &m_val.all};
    for (int i = 0; i < 5; ++i) {
        *fields[i] =
            static_cast<unsigned short>(ModbusDat(ser, addr, wait, kLevelRegs[i], 2, kCheckCrc));
        if (!m_bExchOk) return 0;
    }
    return 1;
}

int CSMLeakPv::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    if (!alarms) m_val = Values{0, 0, 0, 0, 0};
    char brief[64];
    if (CurrentOption() == kContactOption)
        snprintf(brief, sizeof brief, "%s", m_val.pv ? "漏水: 漏水" : "漏水: 正常");
    else
        snprintf(brief, sizeof brief, "水位:%.1f ", m_val.pv * 0.1);
    return StoreModel(kModel, &m_val, flags, alarms, snap, sid, hist, brief);
}

int CSMLeakPv::VarEval(char* buf) {
    return VarEvalModel(kModel, &m_val, buf);
}
