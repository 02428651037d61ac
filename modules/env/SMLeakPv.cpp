#include "modules/env/SMLeakPv.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/Seams.h"

namespace {

using V = CSMLeakPv::Values;

// The table has columns for the transmitter's other settings (PDH ... PUH);
// they are created but never written.
#define PV_NOPOINT(col) \
    { 0, SM_NOVAL, col, nullptr, SM_NODEF, {}, SM_RAW, nullptr, SM_RAW, nullptr }
// clang-format off
const SMPoint kPoints[] = {
    {1, SM_VAL(V, pv), "PV", nullptr,
     {"PV", 1, "水位测量值PV", 10, 1, "0", "测量值", "0", ""},
     {".水位", ".PV"}, SM_TIMES(1, 0.1), nullptr, SM_RAW, nullptr},
    {2, SM_VAL(V, ah), "PAH", nullptr,
     {"AH", 1, "水位上限值AH", 10, 1, "0", "上限值", "0", ""},
     {}, SM_RAW, nullptr, SM_RAW, nullptr},
    PV_NOPOINT("PDH"),
    {3, SM_VAL(V, al), "PAL", nullptr,
     {"AL", 1, "水位下限值AL", 10, 1, "0", "下限值", "0", ""},
     {}, SM_RAW, nullptr, SM_RAW, nullptr},
    PV_NOPOINT("PDL"),
    {4, SM_VAL(V, ahh), "PAHH", nullptr,
     {"AHH", 1, "水位上上限值AHH", 10, 1, "0", "上上限值", "0", ""},
     {}, SM_RAW, nullptr, SM_RAW, nullptr},
    PV_NOPOINT("PDHH"),
    {5, SM_VAL(V, all), "PALL", nullptr,
     {"ALL", 1, "水位下下限值ALL", 10, 1, "0", "下下限值", "0", ""},
     {}, SM_RAW, nullptr, SM_RAW, nullptr},
    PV_NOPOINT("PDLL"), PV_NOPOINT("PSN"), PV_NOPOINT("PDOT"), PV_NOPOINT("PUL"), PV_NOPOINT("PUH"),
};

const SMModel kModel = {
    0x0600, "水位检测", "485接口...",  // tbSMType: category, name, description
    "tbLeakPv", true,                  // table; nothing without a live database
    kPoints, SMCount(kPoints),
    1, true, false, "",                // flag 1 forces the alarm; snapshots; brief without St
};
// clang-format on
#undef PV_NOPOINT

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
    const SMAsk ask = {static_cast<unsigned char>(m_nFunc),
                       count,
                       (count + 5) * 2,
                       count * 2 + 5,
                       (check & 1) ? kCrcByteCount : kCrcNone,
                       kShapeRead,
                       SMWait::ArgAbove(50, 0),
                       false,
                       1,
                       true};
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
