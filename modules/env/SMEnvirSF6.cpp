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
    {1, SM_VAL(V, sf6), "SF6", nullptr,
     {"SF6", 1, "SF6值", 100, 6, "300", "最小值|允许最低SF6,低于此值告警",
      "380", "最大值|允许最高SF6,超过此值告警"},
     {".SF6", nullptr}, SM_RAW, nullptr, SM_RAW, nullptr},
    {2, SM_VAL(V, o2), "O2", nullptr,
     {"O2", 1, "O2值", 100, 6, "300", "最小值|允许最低O2,低于此值告警",
      "380", "最大值|允许最高O2,超过此值告警"},
     {".O2", nullptr}, SM_RAW, nullptr, SM_RAW, nullptr},
    {3, SM_VAL(V, o3), "O3", nullptr,
     {"O3", 1, "O3值", 100, 6, "300", "最小值|允许最低O3,低于此值告警",
      "380", "最大值|允许最高O3,超过此值告警"},
     {".O3", nullptr}, SM_RAW, nullptr, SM_RAW, nullptr},
    {4, SM_VAL(V, st), "ST", nullptr,
     {"ST", 1, "状态", 1, 0, "0", "状态值,非0有告警", "0", ""},
     {".St", nullptr}, SM_RAW, nullptr, SM_RAW, nullptr},
};

const SMModel kModel = {
    0x0500, "SF6", "485接口,量程...",  // tbSMType: category, name, description
    "tbEnvirSF6", false,               // table; a second database alone will do
    kPoints, SMCount(kPoints),
    7, false, true, "",                // flags 1, 2 and 4 force the alarm; brief with St
};
// clang-format on

// Every reply is this unit's answer to its function with the byte count
// asked for; where the two bytes after the registers arrived they must be
// its CRC.  `minLen` is the monitor's own shortest answer; the reply waits
// are the caller's, slept only above a threshold.
constexpr SMAsk Ask(unsigned char func, unsigned short count, int cap, int minLen, int sleepAbove,
                    bool purge, int need) {
    return SMAsk{
        func,  count, cap, minLen, kCrcIfPresent, kShapeRead, SMWait::ArgAbove(sleepAbove, 0),
        purge, need};
}

// Layout 0: three 32-bit values at 0x220, then the status word at 0x2A0.
const unsigned short kValuesStart = 0x220, kStatusStart = 0x2A0;
const SMAsk kValues = Ask(3, 6, 22, 17, 9, true, 0);
const SMAsk kStatus = Ask(3, 1, 12, 7, 100, false, 0);
// Layouts 1 (holding registers 6, then 0-1) and 2 (input registers 0, then 6):
// SF6 first (required), then O2 and O3 from a second reply that may be
// missing (shorter than its least length, 6: the values stay 0).
struct RegLayout {
    SMAsk sf6;
    unsigned short sf6Start;
    SMAsk more;
    unsigned short moreStart;
};
const RegLayout kHolding = {Ask(3, 1, 100, 5, 9, true, 1), 6, Ask(3, 2, 100, 6, 9, false, 1), 0};
const RegLayout kInput = {Ask(4, 1, 100, 5, 9, true, 1), 0, Ask(4, 1, 100, 6, 9, false, 1), 6};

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
