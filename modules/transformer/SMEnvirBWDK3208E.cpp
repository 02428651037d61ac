#include "modules/transformer/SMEnvirBWDK3208E.h"

#include <cstdio>
#include <cstring>

namespace {

using V = CSMEnvirBWDK3208E::Values;

// Points in the order of their definitions; the readings of phases B and C
// and TemH carry the humidity texts their definitions have always had.
// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, TemA), .column = "TemA", .stateColumn = "iTemA",
     .def = {.var = "TemA", .group = 1, .note = "A相温度值", .scale = 10, .rule = 10,
             .low = "300", .lowNote = "最小值|允许最低温度,低于此值告警",
             .high = "380", .highNote = "最大值|允许最高温度,超过此值告警"},
     .names = {".温度A", ".TemA"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 2, .val = SM_VAL(V, TemB), .column = "TemB", .stateColumn = "iTemB",
     .def = {.var = "TemB", .group = 1, .note = "B相湿度值", .scale = 10, .rule = 10,
             .low = "350", .lowNote = "最小值|允许最低湿度,低于此值告警",
             .high = "780", .highNote = "最大值|允许最高湿度,超过此值告警"},
     .names = {".湿度B", ".TemB"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 3, .val = SM_VAL(V, TemC), .column = "TemC", .stateColumn = "iTemC",
     .def = {.var = "TemC", .group = 1, .note = "C相湿度值", .scale = 10, .rule = 10,
             .low = "350", .lowNote = "最小值|允许最低湿度,低于此值告警",
             .high = "780", .highNote = "最大值|允许最高湿度,超过此值告警"},
     .names = {".湿度C", ".TemC"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 4, .val = SM_VAL(V, iSw), .column = "iSw",
     .def = {.var = "iSw", .group = 1, .note = "下位机已经跳闸", .scale = 1, .rule = 0,
             .low = "0", .lowNote = "0-否, 1-是"}},
    {.fld = 5, .val = SM_VAL(V, iErr), .column = "iErr",
     .def = {.var = "iErr", .group = 1, .note = "下位机发生故障", .scale = 1, .rule = 0,
             .low = "0", .lowNote = "0-否, 1-是"}},
    {.fld = 6, .val = SM_VAL(V, iTh), .column = "iTh",
     .def = {.var = "iTh", .group = 1, .note = "下位机已经超温", .scale = 1, .rule = 0,
             .low = "0", .lowNote = "0-否, 1-是"}},
    {.fld = 7, .val = SM_VAL(V, iFan), .column = "iFan",
     .def = {.var = "iFan", .group = 1, .note = "下位机已经启动风机", .scale = 1, .rule = 0,
             .low = "0", .lowNote = "0-否, 1-是"}},
    {.fld = 8, .val = SM_VAL(V, TemH), .column = "TemH", .stateColumn = "iTemH",
     .def = {.var = "TemH", .group = 1, .note = "历史最大湿度值", .scale = 10, .rule = 10,
             .low = "350", .lowNote = "最小值|允许最低湿度,低于此值告警",
             .high = "780", .highNote = "最大值|允许最高湿度,超过此值告警"}},
};

const SMModel kModel = {
    .category = 0x0500,
    .typeWord = "干式变压器电子温湿度",
    .typeNote = "485接口,量程...",
    .table = "tbEnvirBWDK3208E",
    .needsLive = true,
    .points = kPoints,
    .nPoints = SMCount(kPoints),
    .forceAlarmFlags = 1,
    .snapshots = false,
    .briefSetsSt = true,
    .briefJoin = ", ",
};
// clang-format on

const char kCreate[] =
    "create table tbEnvirBWDK3208E(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port "
    "INTEGER,Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,TemA INTEGER,TemB "
    "INTEGER,TemC INTEGER,TemH INTEGER,iTemA INTEGER,iTemB INTEGER,iTemC INTEGER,iTemH "
    "INTEGER,iSw INTEGER,iErr INTEGER,iTh INTEGER,iFan INTEGER)";

// The readings and their states (the four points with a state column, in
// the table's order), by point number.
const int kReadings[] = {1, 2, 3, 8};
const int kNReadings = 4;

// ---- the layouts: one table, the device's nOption picks a row

// One read: function, first register, count; `need` the registers (or the
// bits) its decoding reads, `minLen` the controller's shortest answer.
struct Read {
    unsigned char func = 3;
    unsigned short start = 0;
    unsigned short count = 0;
    int need = 0;  // 0: all `count`
    int minLen = 0;
};
// How the readings are scaled.
enum Scale : unsigned char {
    kAsRead,          // tenths of a degree as they come
    kFrom40,          // whole degrees + 40; outside 40..240: 0
    kNonZeroInOrder,  // every register a channel: above 32760 none; the
                      // non-zero ones fill A, B, C, H in turn
};
// Where the flags are: the first data byte (a coil read's byte, or the high
// byte of the first register) or the first register.
enum FlagsAt : unsigned char { kNoFlags, kFirstByte, kFirstWord };

struct Layout {
    Read reads[2];
    int nReads;
    int readingsIn;      // the read that holds the readings
    signed char reg[4];  // register of A, B, C, H in it; -1: the reading is 0
    Scale scale;
    int flagsIn;  // the read that holds the flags
    FlagsAt flagsAt;
    // Flag bits; -1: none.  iTh is bit `th` plus twice bit `th2`.
    signed char sw, err, th, th2, fan;
};

// clang-format off
const Layout kDefault = {
    .reads = {{.func = 3, .start = 0, .count = 5, .minLen = 12}}, .nReads = 1,
    .readingsIn = 0, .reg = {1, 2, 3, 4}, .scale = kAsRead,
    .flagsIn = 0, .flagsAt = kFirstWord, .sw = 6, .err = 4, .th = 2, .th2 = -1, .fan = 0,
};
const Layout kLayouts[] = {
    kDefault,  // 0
    kDefault,  // 1
    {   // 2: the flags as coils, the readings in whole degrees from 40
        .reads = {{.func = 1, .start = 0, .count = 4, .minLen = 3},
                  {.func = 4, .start = 0, .count = 4, .minLen = 10}}, .nReads = 2,
        .readingsIn = 1, .reg = {0, 1, 2, 3}, .scale = kFrom40,
        .flagsIn = 0, .flagsAt = kFirstByte, .sw = 3, .err = 0, .th = 2, .th2 = -1, .fan = 1,
    },
    {   // 3: three readings, the flags in an input register
        .reads = {{.func = 3, .start = 0, .count = 3, .minLen = 8},
                  {.func = 4, .start = 0, .count = 1, .minLen = 4}}, .nReads = 2,
        .readingsIn = 0, .reg = {0, 1, 2, -1}, .scale = kAsRead,
        .flagsIn = 1, .flagsAt = kFirstWord, .sw = 1, .err = 3, .th = 2, .th2 = -1, .fan = 0,
    },
    {   // 4: four readings, over-temperature in two bits
        .reads = {{.func = 3, .start = 0, .count = 4, .minLen = 10},
                  {.func = 4, .start = 0, .count = 1, .minLen = 4}}, .nReads = 2,
        .readingsIn = 0, .reg = {0, 1, 2, 3}, .scale = kAsRead,
        .flagsIn = 1, .flagsAt = kFirstWord, .sw = 1, .err = 4, .th = 2, .th2 = 3, .fan = 0,
    },
    {   // 5: eight coils, the readings in input registers
        .reads = {{.func = 1, .start = 0, .count = 8, .minLen = 3},
                  {.func = 4, .start = 0, .count = 4, .minLen = 10}}, .nReads = 2,
        .readingsIn = 1, .reg = {0, 1, 2, 3}, .scale = kAsRead,
        .flagsIn = 0, .flagsAt = kFirstByte, .sw = 5, .err = 1, .th = 4, .th2 = -1, .fan = 0,
    },
    {   // 6: TemH before the windings, the flags in the first byte
        .reads = {{.func = 3, .start = 0, .count = 6, .need = 5, .minLen = 12}}, .nReads = 1,
        .readingsIn = 0, .reg = {2, 3, 4, 1}, .scale = kAsRead,
        .flagsIn = 0, .flagsAt = kFirstByte, .sw = 3, .err = 2, .th = 1, .th2 = -1, .fan = 0,
    },
    {   // 7: six channels from register 1133, no flags
        .reads = {{.func = 3, .start = 1133, .count = 6, .minLen = 12}}, .nReads = 1,
        .readingsIn = 0, .reg = {-1, -1, -1, -1}, .scale = kNonZeroInOrder,
        .flagsIn = -1, .flagsAt = kNoFlags, .sw = -1, .err = -1, .th = -1, .th2 = -1, .fan = -1,
    },
};
// clang-format on
const int kOptionWithoutC = 7;  // its brief has no phase C

const Layout& LayoutOf(int option) {
    if (option >= 0 && option < static_cast<int>(sizeof kLayouts / sizeof kLayouts[0]))
        return kLayouts[option];
    return kDefault;
}

// Every read: the exchange's own 50 ms unless the caller gives more (kept
// in full then); at most count x 2 + 5 bytes; this unit's answer to its
// function with its CRC, carrying what the decoding reads (an answer shorter
// than that, even with a good CRC, is refused rather than decoded past its
// end).  The first read purges the line.
SMAsk AskOf(const Read& rd, bool first) {
    return SMAsk{.func = rd.func,
                 .count = rd.count,
                 .purge = first,
                 .wait = SMWait::ArgAbove(50, 50),
                 .cap = rd.count * 2 + 5,
                 .minLen = rd.minLen,
                 .crc = kCrcTail,
                 .shape = kShapeRead,
                 .need = rd.need};
}

int16_t Scaled(Scale s, unsigned w) {
    if (s == kFrom40) return static_cast<int16_t>(w < 40 || w > 240 ? 0 : (w - 40) * 10);
    return static_cast<int16_t>(w);
}

int FlagBit(unsigned v, signed char bit) {
    return bit < 0 ? 0 : static_cast<int>((v >> bit) & 1u);
}

void DecodeReadings(const Layout& lay, const SMReply& r, V* v) {
    int16_t* to[kNReadings] = {&v->TemA, &v->TemB, &v->TemC, &v->TemH};
    if (lay.scale == kNonZeroInOrder) {
        int next = 0;
        for (int i = 0; i < r.regs && next < kNReadings; ++i) {
            const unsigned w = r.Reg(i);
            if (w != 0 && w <= 32760) *to[next++] = static_cast<int16_t>(w);
        }
        return;
    }
    for (int k = 0; k < kNReadings; ++k)
        *to[k] = lay.reg[k] < 0 ? 0 : Scaled(lay.scale, r.Reg(lay.reg[k]));
}

void DecodeFlags(const Layout& lay, const SMReply& r, V* v) {
    const unsigned f = lay.flagsAt == kFirstByte ? r.data[0] : r.Reg(0);
    v->iSw = static_cast<int16_t>(FlagBit(f, lay.sw));
    v->iErr = static_cast<int16_t>(FlagBit(f, lay.err));
    v->iTh = static_cast<int16_t>(FlagBit(f, lay.th) + 2 * FlagBit(f, lay.th2));
    v->iFan = static_cast<int16_t>(FlagBit(f, lay.fan));
}

}  // namespace

CSMEnvirBWDK3208E::CSMEnvirBWDK3208E() : CSMBase(0x050C), m_val{} {
    SetModel("QX-BWDK3208E", 8, &m_val, sizeof m_val);
}

CSMEnvirBWDK3208E::~CSMEnvirBWDK3208E() {}

void CSMEnvirBWDK3208E::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMEnvirBWDK3208E::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kModel.table, kCreate, kModel.needsLive);
}

int CSMEnvirBWDK3208E::DataVal(int point) {
    return DataValModel(kModel, &m_val, point);
}

int CSMEnvirBWDK3208E::DataGet(ISerBase* ser, int addr, int wait) {
    const Layout& lay = LayoutOf(CurrentOption());
    SMReply r;
    // What each read decodes is stored at once: a later read that fails
    // leaves it.
    for (int i = 0; i < lay.nReads; ++i) {
        const Read& rd = lay.reads[i];
        if (ReadRegs(ser, addr, rd.start, AskOf(rd, i == 0), wait, &r) < 0) return 0;
        if (i == lay.readingsIn) DecodeReadings(lay, r, &m_val);
        if (i == lay.flagsIn) DecodeFlags(lay, r, &m_val);
    }
    return 1;
}

int CSMEnvirBWDK3208E::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    // A reading is in alarm by its own bit; TemH's does not raise the state.
    int mark[kNReadings];
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    for (int k = 0; k < kNReadings; ++k) {
        mark[k] = alarms ? SMAlarmBit(alarms, kReadings[k]) : SM_STATE_FAULT;
        if (alarms && mark[k] && kReadings[k] != 8) state = SM_STATE_ALARM;
    }
    if (!alarms) memset(&m_val, 0, sizeof m_val);
    if (flags & kModel.forceAlarmFlags) state = SM_STATE_ALARM;
    (void)snap;  // SnapID is always 0

    // The stored row: the readings, their states, then the flags.
    SMColumnValue cols[kNReadings * 2 + 4];
    int n = 0;
    for (int k = 0; k < kNReadings; ++k) {
        const SMPoint& p = kPoints[kReadings[k] - 1];
        cols[n++] = SMColumnValue{p.column, SMPointValue(p, &m_val)};
    }
    for (int k = 0; k < kNReadings; ++k)
        cols[n++] = SMColumnValue{kPoints[kReadings[k] - 1].stateColumn, mark[k]};
    for (int fld = 4; fld <= 7; ++fld)
        cols[n++] = SMColumnValue{kPoints[fld - 1].column, SMPointValue(kPoints[fld - 1], &m_val)};

    // The brief: phases A and B, and C where the controller has it.
    const char* const labels[3] = {"温度A:", "温度B:", "温度C:"};
    const int phases = CurrentOption() == kOptionWithoutC ? 2 : 3;
    char brief[160];
    size_t used = 0;
    brief[0] = 0;
    for (int k = 0; k < phases; ++k) {
        const int w =
            snprintf(brief + used, sizeof brief - used, "%s%s%.1f %s", k ? kModel.briefJoin : "",
                     labels[k], cols[k].value * 0.1, StateText(mark[k]));
        if (w < 0 || static_cast<size_t>(w) >= sizeof brief - used) break;
        used += static_cast<size_t>(w);
    }
    return StoreColumns(kModel.table, cols, n, state, 0, sid, hist, brief, kModel.briefSetsSt);
}

int CSMEnvirBWDK3208E::VarEval(char* buf) {
    return VarEvalModel(kModel, &m_val, buf);
}
