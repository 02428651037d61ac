#include "modules/env/SMLeak.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/SMLog.h"
#include "proto/BufHelper.h"

namespace {

using Values = CSMLeak::Values;

// The block's values; point 8 is not stored.  Status and the two wire pairs
// are defined (scale 1); the position prints in tenths in VarEval but in
// thirteenths (metres) in the brief, which the module writes itself.
// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(Values, kind), .column = "Kind"},
    {.fld = 2, .val = SM_VAL(Values, status), .column = "Status",
     .def = {.var = "status", .group = 1, .note = "泄漏状态值", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "1泄漏状态", .high = "0", .highNote = ""}},
    {.fld = 3, .val = SM_VAL(Values, lineRB), .column = "LineRB",
     .def = {.var = "LineRB", .group = 1, .note = "红黑线断线值", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "1红黑线断", .high = "0", .highNote = ""}},
    {.fld = 4, .val = SM_VAL(Values, lineYG), .column = "LineYG",
     .def = {.var = "LineYG", .group = 1, .note = "黄绿线断线值", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "1黄绿线断", .high = "0", .highNote = ""}},
    {.fld = 5, .val = SM_VAL(Values, locate), .column = "Locate", .names = {".位置", ".Locate"},
     .var = SM_DIVIDED(1, 10.0)},
    {.fld = 6, .val = SM_VAL(Values, lmd), .column = "Lmd"},
    {.fld = 7, .val = SM_VAL(Values, cable), .column = "Cable"},
    {.fld = 8, .val = SM_VAL(Values, extra)},
};

const SMModel kModel = {.category = 0x0600, .typeWord = "漏水检测", .typeNote = "485接口...",
                        .table = "tbLeak", .needsLive = true,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};
// clang-format on

// These cable detectors count position and length in steps of 1.3 units.
int32_t Scaled13(unsigned short reg) {
    return static_cast<int32_t>(reg) * 13 / 10;
}

// ---- decoders, one per read; regs are the registers of the reply in order

void P0Leak(Values& v, const unsigned short* r) {
    int a = r[0], b = r[1], c = r[2], d = r[3];
    bool leak = (b <= 1000 || c >= 5) && a < d;
    if (!leak) a = 0;
    v.kind = 1;
    v.status = leak ? 1 : 0;
    v.locate = (a < 1000 && a < d) ? a : 0;
    v.cable = d < 1000 ? d : 0;
}
void P0Sense(Values& v, const unsigned short* r) {
    v.lmd = r[0];
    v.extra = 0;
}
void P0Lines(Values& v, const unsigned short* r) {
    v.lineRB = r[0] > 4095 ? 1 : 0;
    v.lineYG = r[1] > 4095 ? 1 : 0;
}
void P1State(Values& v, const unsigned short* r) {
    v.kind = 1;
    v.status = r[0] & 1;
    v.lineRB = v.lineYG = (r[0] >> 1) & 1;
    v.locate = Scaled13(r[1]);
}
void P1Cable(Values& v, const unsigned short* r) {
    v.cable = Scaled13(r[0]);
    v.lmd = r[2];
    v.extra = r[3];
}
void P2State(Values& v, const unsigned short* r) {
    v.kind = 0;
    v.status = (r[0] & 0xFF) == 1 ? 1 : 0;
    v.lineRB = v.lineYG = 0;
    v.locate = 0;
}
void P2Sense(Values& v, const unsigned short* r) {
    v.lmd = r[0] > 24 ? r[0] / 50 : r[0];
    v.cable = 0;
    v.extra = 0;
}
void P3State(Values& v, const unsigned short* r) {
    unsigned hi = r[0] >> 8;  // reply byte 3
    v.kind = 1;
    v.status = (hi >> 1) & 1;
    v.lineRB = v.lineYG = hi & 1;
}
void P3Locate(Values& v, const unsigned short* r) {
    v.locate = Scaled13(r[0]);
}
void P3Cable(Values& v, const unsigned short* r) {
    v.cable = Scaled13(r[0]);
    v.lmd = 0;
    v.extra = 0;
}

struct Step {
    unsigned char func;
    unsigned short start;
    unsigned short count;  // at most 4
    int cap;               // most bytes read
    void (*decode)(Values&, const unsigned short*);
};
struct Protocol {
    const Step* steps;
    int nSteps;
    SMCrc crc;             // protocol 0 locates its CRC by the byte count
    unsigned defaultWait;  // reply wait when the device's nParam2 sets none
    bool writesSetPoint;   // nParam written once before the reads
};

// clang-format off
const Step kSteps0[] = {
    {.func = 4, .start = 1, .count = 4, .cap = 20, .decode = P0Leak},
    {.func = 3, .start = 1, .count = 1, .cap = 10, .decode = P0Sense},
    {.func = 4, .start = 4, .count = 2, .cap = 10, .decode = P0Lines},
};
const Step kSteps1[] = {
    {.func = 3, .start = 0, .count = 2, .cap = 50, .decode = P1State},
    {.func = 3, .start = 8, .count = 4, .cap = 50, .decode = P1Cable},
};
const Step kSteps2[] = {
    {.func = 4, .start = 0, .count = 1, .cap = 20, .decode = P2State},
    {.func = 3, .start = 0x1000, .count = 1, .cap = 20, .decode = P2Sense},
};
const Step kSteps3[] = {
    {.func = 4, .start = 2, .count = 1, .cap = 10, .decode = P3State},
    {.func = 4, .start = 4, .count = 1, .cap = 10, .decode = P3Locate},
    {.func = 4, .start = 38, .count = 1, .cap = 10, .decode = P3Cable},
};

const Protocol kProtocols[] = {
    // 0: locating detector, input registers
    {.steps = kSteps0, .nSteps = 3, .crc = kCrcByteCount, .defaultWait = 0, .writesSetPoint = false},
    // 1: locating detector with a set-point
    {.steps = kSteps1, .nSteps = 2, .crc = kCrcTail, .defaultWait = 0, .writesSetPoint = true},
    // 2: spot detector
    {.steps = kSteps2, .nSteps = 2, .crc = kCrcTail, .defaultWait = 200, .writesSetPoint = false},
    // 3: locating detector, status bits
    {.steps = kSteps3, .nSteps = 3, .crc = kCrcTail, .defaultWait = 0, .writesSetPoint = false},
};
// clang-format on

const Protocol* ProtocolOf(int option) {
    if (option >= 0 && option < static_cast<int>(sizeof kProtocols / sizeof kProtocols[0]))
        return &kProtocols[option];
    return nullptr;
}

SMAsk ReadAsk(const Protocol& p, const Step& s) {
    return SMAsk{.func = s.func,
                 .count = s.count,
                 .wait = SMWait::Param2(p.defaultWait),
                 .cap = s.cap,
                 .minLen = 1,
                 .crc = p.crc,
                 .shape = kShapeRead,
                 .countCoversNeed = true};
}

// The answer to a write: this unit's echo with a valid CRC.  The set-point
// answer is read like every reply of its protocol (50 bytes), a write on
// request with 20 and no wait.
const SMAsk kSetPointEcho = {.func = 6,
                             .wait = SMWait::Param2(0),
                             .cap = 50,
                             .minLen = 1,
                             .crc = kCrcTail,
                             .shape = kShapeEcho};
const SMAsk kWriteEcho = {.func = 6,
                          .wait = SMWait::None(),
                          .cap = 20,
                          .minLen = 1,
                          .crc = kCrcTail,
                          .shape = kShapeEcho};

const int kSetPointReg = 8;

}  // namespace

CSMLeak::CSMLeak() : CSMBase(0x0600) {
    static_assert(sizeof(Values) == 20 && offsetof(Values, locate) == 4, "value block layout");
    SetModel("QX-LEAK", 8, &m_val, sizeof m_val);
}

CSMLeak::~CSMLeak() {}

void CSMLeak::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMLeak::ChkDb(tagSMItem* item) {
    return ChkDbModel(item, kModel);
}

int CSMLeak::DataVal(int point) {
    return DataValModel(kModel, &m_val, point);
}

void CSMLeak::ClearValues() {
    // Kind to Cable; extra belongs to the reads that set it.
    m_val.kind = m_val.status = m_val.lineRB = m_val.lineYG = 0;
    m_val.locate = m_val.lmd = m_val.cable = 0;
}

int CSMLeak::ModBusCmdN(unsigned char addr, unsigned char func, unsigned short start,
                        unsigned short count, const unsigned char* data) {
    return ModBusWriteCmd(addr, func, start, count, data, false);
}

int CSMLeak::DataGet(ISerBase* ser, int addr, int wait) {
    ClearValues();
    if (!ChannelReady(ser)) return 0;
    const Protocol* p = ProtocolOf(CurrentOption());
    // An option without a protocol asks the detector nothing: a failed poll,
    // never a "no leak" that nothing was read for.
    if (!p) {
        m_val.extra = 0;
        return 0;
    }
    SMReply r;
    if (p->writesSetPoint && m_pItem && m_pItem->nParam > 0) {
        // The set-point goes out once: the record keeps it negated after a good
        // echo, until the host sets a new positive value.
        unsigned char value[2];
        CBufHelper::wdToBuf(value, static_cast<unsigned short>(m_pItem->nParam));
        int len = ModBusCmdN(static_cast<unsigned char>(addr), 6, kSetPointReg, 1, value);
        if (len > 0 && Exchange(ser, len, kSetPointEcho, wait, &r) > 0) {
            trace_log("RtLog", "SMLeak len:%d 0x%02x %02x\r\n", m_pItem->nParam, value[0],
                      value[1]);
            m_pItem->nParam = -m_pItem->nParam;
        }
    }
    for (int i = 0; i < p->nSteps; ++i) {
        const Step& s = p->steps[i];
        if (ReadRegs(ser, addr, s.start, ReadAsk(*p, s), wait, &r) < 0) return 0;
        unsigned short regs[4];
        for (int k = 0; k < s.count; ++k) regs[k] = r.Reg(k);
        s.decode(m_val, regs);
    }
    return 1;
}

int CSMLeak::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    if (!alarms) ClearValues();
    // A position beyond the cable (or beyond 1000) is no position; the spot
    // detector reports none.
    if (CurrentOption() != 2 && (m_val.locate > 1000 || m_val.locate > m_val.cable))
        m_val.locate = 0;
    const char* word = m_val.status ? "泄漏" : "未泄漏";
    // A failed poll is shown as a fault: with the values cleared the text
    // would otherwise read "not leaking (normal)" for a silent detector.
    const char* tail = !alarms ? "(故障)" : m_val.status ? "(报警)" : "(正常)";
    char brief[128];
    if (m_val.locate == 0)
        snprintf(brief, sizeof brief, "漏水状态:%s %s", word, tail);
    else
        snprintf(brief, sizeof brief, "漏水状态:%s 泄漏位置:%.1f米 %s", word, m_val.locate / 13.0,
                 tail);
    return StoreModel(kModel, &m_val, flags, alarms, snap, sid, hist, brief);
}

int CSMLeak::DoFunc(ISerBase* ser, int addr, int func, void* data, int) {
    if (!ser || !data) return 0;
    const int reg = func & 0xFFFF;
    const int mbFunc = (func >> 16) & 0xFF;
    if (mbFunc != 6) return 1;
    int arg;
    memcpy(&arg, data, sizeof arg);
    const unsigned short value = static_cast<unsigned short>(arg & 0xFFFF);

    int len;
    switch (CurrentOption()) {
        case 0:
        case 2:
            len = ModBusCmd(static_cast<unsigned char>(addr), 6, static_cast<unsigned short>(reg),
                            value);
            break;
        case 1: {
            unsigned char bytes[2];
            CBufHelper::wdToBuf(bytes, value);
            len = ModBusCmdN(static_cast<unsigned char>(addr), 6, static_cast<unsigned short>(reg),
                             1, bytes);
            break;
        }
        default: return 0;
    }
    SMReply r;
    return Exchange(ser, len, kWriteEcho, 0, &r) > 0 ? 1 : 0;
}

int CSMLeak::VarEval(char* buf) {
    return VarEvalModel(kModel, &m_val, buf);
}
