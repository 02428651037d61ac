// Point tables: what the project knows about each point of a module, in one
// row: where its value sits, its data-table column and state column, its
// tbSMDef row, its VarEval names and text, its part of the brief.  The
// module's registration, table, current-row and history statements, DataVal
// and VarEval follow from the rows (CSMBase::RegDbModel and the others in
// SMBase.h); nothing is derived where a device's description gives it
// separately: every row says each of its numbers.
#ifndef QXSM_CORE_SMPOINTS_H
#define QXSM_CORE_SMPOINTS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Where a point's value sits in the module's value block.
struct SMValRef {
    enum Kind : unsigned char { kNone, kU8, kU16, kI16, kI32, kU32 };
    unsigned short offset;
    Kind kind;
};

template <class T>
constexpr SMValRef::Kind SMValKindOf() {
    static_assert(std::is_integral<T>::value && sizeof(T) <= 4, "a point value is an integer");
    return sizeof(T) == 1   ? SMValRef::kU8
           : sizeof(T) == 2 ? (std::is_signed<T>::value ? SMValRef::kI16 : SMValRef::kU16)
                            : (std::is_signed<T>::value ? SMValRef::kI32 : SMValRef::kU32);
}

// The value of member `m` of the value block type `Block`.
#define SM_VAL(Block, m)                                      \
    SMValRef {                                                \
        offsetof(Block, m), SMValKindOf<decltype(Block::m)>() \
    }
#define SM_NOVAL           \
    SMValRef {             \
        0, SMValRef::kNone \
    }

// A tbSMDef row, positions 4 to 13 as the device's description writes them
// (type code, SID 0, point number and the fixed positions come from the
// module and the row).  Limits are texts: they are written as given; a
// limit not given is written 0 with an empty note.
//   {.var = "Tem", .group = 1, .note = "温度值", .scale = 10, .rule = 6,
//    .low = "300", .lowNote = "最小值|...", .high = "380", .highNote = "最大值|..."}
struct SMDefRow {
    const char* var;  // variable name, null: the point has no definition
    int group;
    const char* note;
    int scale;
    int rule = 0;
    const char* low = nullptr;
    const char* lowNote = nullptr;
    const char* high = nullptr;
    const char* highNote = nullptr;
};
#define SM_NODEF                                                      \
    SMDefRow {                                                        \
        nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr \
    }

// A point's value as text: the integer as it is (decimals < 0), or the value
// multiplied by `factor` (or divided by it) with `decimals` decimals.
struct SMNumText {
    int decimals;
    double factor;
    bool divide;
};
#define SM_RAW         \
    SMNumText {        \
        -1, 1.0, false \
    }
#define SM_TIMES(decimals, factor) \
    SMNumText {                    \
        decimals, factor, false    \
    }
#define SM_DIVIDED(decimals, divisor) \
    SMNumText {                       \
        decimals, divisor, true       \
    }

// One point, its fields named; what a row leaves out it does not have:
//   {.fld = 1, .val = SM_VAL(V, tem), .column = "Tem", .stateColumn = "iTem",
//    .def = {...}, .names = {".温度", ".Tem"}, .var = SM_DIVIDED(1, 10.0),
//    .label = "温度:", .brief = SM_TIMES(1, 0.1), .unit = " "}
struct SMPoint {
    int fld;                            // point number (1..DataSize); 0: a column without a point
    SMValRef val;                       // where DataVal finds it
    const char* column = nullptr;       // data-table column, null: not stored
    const char* stateColumn = nullptr;  // its own state column ("iTem"), null: none
    SMDefRow def = SM_NODEF;
    const char* names[2] = {nullptr, nullptr};  // VarEval names, dot included; null: none
    SMNumText var = SM_RAW;                     // VarEval's text
    const char* label = nullptr;  // brief: the label before the value, null: not in the brief
    SMNumText brief = SM_RAW;     // brief: the value's text
    const char* unit = nullptr;   // brief: the text after the value
};

// A module's storage as a whole; every field named:
//   {.category = 0x0500, .typeWord = "温湿度", .typeNote = "485接口,量程...",
//    .table = "tbEnvir", .needsLive = false, .points = kPoints,
//    .nPoints = SMCount(kPoints), .forceAlarmFlags = 1, .snapshots = false,
//    .briefSetsSt = true, .briefJoin = ","}
struct SMModel {
    // tbSMType: category, "<typeWord> <note>", description.
    int category;
    const char* typeWord;
    const char* typeNote;
    // The data table and how ChkDb treats a missing live database.
    const char* table;
    bool needsLive;  // false: a second database alone is enough
    const SMPoint* points;
    int nPoints;
    // DataUpd: the flags that force the alarm state; whether SnapID comes
    // from `snap` (with flags bit 4) or is always 0; whether the brief sets St.
    int forceAlarmFlags;
    bool snapshots;
    bool briefSetsSt;
    const char* briefJoin;  // between the points of a table-made brief
};

template <size_t N>
constexpr int SMCount(const SMPoint (&)[N]) {
    return static_cast<int>(N);
}

// Bit k of the alarm words (bit k % 32 of word k / 32) belongs to point
// k + 1: whether point `fld`'s is set (0 without alarm words).
int SMAlarmBit(const int* alarms, int fld);
// The value `v` refers to in the block at `block` (0 without a block or a value).
int32_t SMValueAt(const SMValRef& v, const void* block);
// The value of `p` in the block at `block`.
inline int32_t SMPointValue(const SMPoint& p, const void* block) {
    return SMValueAt(p.val, block);
}
// The row of point `fld`, null when the table has none.
const SMPoint* SMFindPoint(const SMModel& m, int fld);
// Formats `v` as `t` says into `out` (capacity `cap`); the text length.
int SMFormatNum(char* out, size_t cap, const SMNumText& t, int32_t v);

#endif
