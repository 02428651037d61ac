#include "modules/env/SMEnvirSF6.h"

#include <cstdio>
#include <cstring>

#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

using V = CSMEnvirSF6::Values;

// The definitions carry scale 100, yet the variables give the raw values.
// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, sf6), .column = "SF6",
     .def = {.var = "SF6", .group = 1, .note = "SF6值", .scale = 100, .rule = 6,
             .low = "300", .lowNote = "最小值|允许最低SF6,低于此值告警",
             .high = "380", .highNote = "最大值|允许最高SF6,超过此值告警"},
     .names = {".SF6"}},
    {.fld = 2, .val = SM_VAL(V, o2), .column = "O2",
     .def = {.var = "O2", .group = 1, .note = "O2值", .scale = 100, .rule = 6,
             .low = "300", .lowNote = "最小值|允许最低O2,低于此值告警",
             .high = "380", .highNote = "最大值|允许最高O2,超过此值告警"},
     .names = {".O2"}},
    {.fld = 3, .val = SM_VAL(V, o3), .column = "O3",
     .def = {.var = "O3", .group = 1, .note = "O3值", .scale = 100, .rule = 6,
             .low = "300", .lowNote = "最小值|允许最低O3,低于此值告警",
             .high = "380", .highNote = "最大值|允许最高O3,超过此值告警"},
     .names = {".O3"}},
    {.fld = 4, .val = SM_VAL(V, st), .column = "ST",
     .def = {.var = "ST", .group = 1, .note = "状态", .scale = 1, .rule = 0,
             .low = "0", .lowNote = "状态值,非0有告警", .high = "0", .highNote = ""},
     .names = {".St"}},
};

const SMModel kModel = {.category = 0x0500, .typeWord = "SF6", .typeNote = "485接口,量程...",
                        .table = "tbEnvirSF6", .needsLive = false,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 7, .snapshots = false, .briefSetsSt = true, .briefJoin = ""};
// clang-format on

// Every reply is this unit's answer to its function with the byte count
// asked for; where the two bytes after the registers arrived they must be
// its CRC.  `minLen` is the monitor's own shortest answer; the reply waits
// are the caller's, slept only above a threshold.
struct AskRow {
    unsigned char func;
    unsigned short count;
    bool purge = false;
    int sleepAbove;  // the caller's wait is slept only above this
    int cap;
    int minLen;
    int need = 0;
};
constexpr SMAsk Ask(const AskRow& a) {
    return SMAsk{.func = a.func,
                 .count = a.count,
                 .purge = a.purge,
                 .wait = SMWait::ArgAbove(a.sleepAbove, 0),
                 .cap = a.cap,
                 .minLen = a.minLen,
                 .crc = kCrcIfPresent,
                 .shape = kShapeRead,
                 .need = a.need};
}

// Layout 0: three 32-bit values at 0x220, then the status word at 0x2A0.
const unsigned short kValuesStart = 0x220, kStatusStart = 0x2A0;
// clang-format off
const SMAsk kValues = Ask({.func = 3, .count = 6, .purge = true, .sleepAbove = 9, .cap = 22, .minLen = 17});
const SMAsk kStatus = Ask({.func = 3, .count = 1, .sleepAbove = 100, .cap = 12, .minLen = 7});
// clang-format on
// Layouts 1 (holding registers 6, then 0-1) and 2 (input registers 0, then 6):
// SF6 first (required), then O2 and O3 from a second reply that may be
// missing (shorter than its least length, 6: the values stay 0).
struct RegLayout {
    SMAsk sf6;
    unsigned short sf6Start;
    SMAsk more;
    unsigned short moreStart;
};
// clang-format off
const RegLayout kHolding = {
    .sf6 = Ask({.func = 3, .count = 1, .purge = true, .sleepAbove = 9, .cap = 100, .minLen = 5, .need = 1}),
    .sf6Start = 6,
    .more = Ask({.func = 3, .count = 2, .sleepAbove = 9, .cap = 100, .minLen = 6, .need = 1}),
    .moreStart = 0,
};
const RegLayout kInput = {
    .sf6 = Ask({.func = 4, .count = 1, .purge = true, .sleepAbove = 9, .cap = 100, .minLen = 5, .need = 1}),
    .sf6Start = 0,
    .more = Ask({.func = 4, .count = 1, .sleepAbove = 9, .cap = 100, .minLen = 6, .need = 1}),
    .moreStart = 6,
};
// clang-format on

}  // namespace

CSMEnvirSF6::CSMEnvirSF6() : CSMBase(0x0506), m_val{0, 0, 0, 0} {
    SetModel("WY-SF6A", 4, m_raw, sizeof m_raw);
}

CSMEnvirSF6::~CSMEnvirSF6() {}

void CSMEnvirSF6::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMEnvirSF6::ChkDb(tagSMItem* item) {
    return ChkDbModel(item, kModel);
}

int CSMEnvirSF6::DataVal(int point) {
    return DataValModel(kModel, &m_val, point);
}

int CSMEnvirSF6::PollValuesAndStatus(ISerBase* ser, int addr, int wait) {
    m_nDataSize = 4;
    SMReply r;
    if (ReadRegs(ser, addr, kValuesStart, kValues, wait, &r) < 0) return 0;
    // 40 80 80 in the leading bytes is the monitor's "no reading" mark.
    unsigned char* d = r.buf + 3;
    if (d[0] == 0x40 && d[1] == 0x80 && d[2] == 0x80) d[0] = d[1] = d[2] = 0;
    m_val.sf6 = static_cast<int32_t>(r.Reg32(0));
    m_val.o2 = static_cast<int32_t>(r.Reg32(2));
    m_val.o3 = static_cast<int32_t>(r.Reg32(4));
    memcpy(m_raw, d, 12);

    // The caller's wait is also the pause between the two requests.
    if (wait > kValues.wait.above) qxsm::SleepMs(static_cast<unsigned>(wait));
    if (ReadRegs(ser, addr, kStatusStart, kStatus, wait, &r) < 0) return 0;
    d = r.buf + 3;
    if (d[0] == 0x40 && d[1] == 0x40) d[0] = d[1] = 0;
    m_val.st = r.Reg(0);
    CBufHelper::wdToBuf(m_raw + 12, m_val.st);
    return 1;
}

int CSMEnvirSF6::PollRegisters(ISerBase* ser, int addr, int wait, bool holding) {
    const RegLayout& lay = holding ? kHolding : kInput;
    m_nDataSize = 3;
    SMReply r;
    if (ReadRegs(ser, addr, lay.sf6Start, lay.sf6, wait, &r) < 0) return 0;
    m_val.sf6 = r.Reg(0);
    if (ReadRegs(ser, addr, lay.moreStart, lay.more, wait, &r) < 0)
        return r.status == kReplyWriteFailed ? 0 : (r.n < lay.more.minLen ? 1 : 0);
    m_val.o2 = r.Reg(0);
    // a reply cut after O2 leaves O3 at 0 rather than reading past it
    if (holding && r.regs >= 2) m_val.o3 = r.Reg(1);
    return 1;
}

int CSMEnvirSF6::DataGet(ISerBase* ser, int addr, int wait) {
    if (!ChannelReady(ser)) return 0;
    m_val.o2 = m_val.o3 = 0;
    m_val.st = 0;
    int ok;
    switch (CurrentOption()) {
        case 1: ok = PollRegisters(ser, addr, wait, true); break;
        case 2: ok = PollRegisters(ser, addr, wait, false); break;
        default: ok = PollValuesAndStatus(ser, addr, wait); break;
    }
    if (!ok) return 0;
    if (m_pItem)
        qxsm::ConsolePrintf("[A%02d] SMEnvirSF6 SF6=%d St=%d\r\n", m_pItem->nAddr, m_val.sf6,
                            m_val.st);
    return 1;
}

int CSMEnvirSF6::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    const bool got = alarms != nullptr;
    char brief[128];
    if (CurrentOption() == 1)
        snprintf(brief, sizeof brief, "SF6:%.2f ppm", got ? m_val.sf6 * 0.01 : 0.0);
    else
        snprintf(brief, sizeof brief, "SF6:%.2f ppm O2:%.2f %%", got ? m_val.sf6 * 0.01 : 0.0,
                 got ? m_val.o2 * 0.1 : 0.0);
    return StoreModel(kModel, &m_val, flags, alarms, snap, sid, hist, brief);
}

int CSMEnvirSF6::VarEval(char* buf) {
    return VarEvalModel(kModel, &m_val, buf);
}
