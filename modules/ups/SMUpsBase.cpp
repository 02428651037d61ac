#include "modules/ups/SMUpsBase.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "modules/ups/SMUpsCommon.h"

namespace {

using V = CSMUpsBase::Values;

// Prints a stored tenth as a decimal: 2205 comes out as 220.5. Only the variable's text is
// affected; the stored rows keep the integer 2205.
constexpr SMNumText kTenths = SM_DIVIDED(1, 10.0);

// A measured point, printed in tenths, with its definition row (scale 10,
// rule 10); a status bit with its definition; a point without one.
constexpr SMPoint Analog(int fld, SMValRef val, const char* name, const char* var, const char* note,
                         const char* low, const char* lowNote, const char* high,
                         const char* highNote) {
    return SMPoint{.fld = fld,
                   .val = val,
                   .def = {.var = var,
                           .group = 1,
                           .note = note,
                           .scale = 10,
                           .rule = 10,
                           .low = low,
                           .lowNote = lowNote,
                           .high = high,
                           .highNote = highNote},
                   .names = {name, nullptr},
                   .var = kTenths};
}
constexpr SMPoint Bit(int fld, SMValRef val, const char* name, const char* var, const char* note,
                      const char* highNote) {
    return SMPoint{.fld = fld,
                   .val = val,
                   .def = {.var = var,
                           .group = 1,
                           .note = note,
                           .scale = 1,
                           .rule = 0,
                           .low = "0",
                           .lowNote = "0:否，1:是",
                           .high = "0",
                           .highNote = highNote},
                   .names = {name, nullptr}};
}
// The point's variable printed otherwise.
constexpr SMPoint Printed(SMPoint p, SMNumText text) {
    p.var = text;
    return p;
}
constexpr SMPoint Plain(int fld, SMValRef val, const char* name, SMNumText text) {
    return SMPoint{.fld = fld, .val = val, .names = {name, nullptr}, .var = text};
}

#define LIMITS(what, low, high) \
    low, "最小值|允许最低" what ",低于此值告警", high, "最大值|允许最高" what ",超过此值告警"

// The points in DataVal's numbering, the definitions among them in the
// order they are written; the texts (52-54) are answered beside the table.
// Columns: point, value, VarEval name; then the definition's variable, its
// note and its limits (Analog, Bit) or the variable's text (Plain).
// clang-format off
const SMPoint kPoints[] = {
    Analog(1,  SM_VAL(V, Vin1),  ".Vin1",  "Vin1",  "输入电压A", LIMITS("输入电压", "2000", "2350")),
    Analog(2,  SM_VAL(V, Vin2),  ".Vin2",  "Vin2",  "输入电压B", LIMITS("输入电压", "2000", "2350")),
    Analog(3,  SM_VAL(V, Vin3),  ".Vin3",  "Vin3",  "输入电压C", LIMITS("输入电压", "2000", "2350")),
    Analog(4,  SM_VAL(V, Vout1), ".Vout1", "Vout1", "输出电压A", LIMITS("输出电压", "2000", "2350")),
    Analog(5,  SM_VAL(V, Vout2), ".Vout2", "Vout2", "输出电压B", LIMITS("输出电压", "2000", "2350")),
    Analog(6,  SM_VAL(V, Vout3), ".Vout3", "Vout3", "输出电压C", LIMITS("输出电压", "2000", "2350")),
    Analog(7,  SM_VAL(V, Iin1),  ".Iin1",  "Iin1",  "输入电流A", LIMITS("输入电流", "0", "150")),
    Analog(8,  SM_VAL(V, Iin2),  ".Iin2",  "Iin2",  "输入电流B", LIMITS("输入电流", "0", "150")),
    Analog(9,  SM_VAL(V, Iin3),  ".Iin3",  "Iin3",  "输入电流C", LIMITS("输入电流", "0", "150")),
    Analog(10, SM_VAL(V, Iout1), ".Iout1", "Iout1", "输出电流A", LIMITS("输出电流", "0", "150")),
    Analog(11, SM_VAL(V, Iout2), ".Iout2", "Iout2", "输出电流B", LIMITS("输出电流", "0", "150")),
    Analog(12, SM_VAL(V, Iout3), ".Iout3", "Iout3", "输出电流C", LIMITS("输出电流", "0", "150")),
    Analog(13, SM_VAL(V, Fin1),  ".Fin1",  "Fin1",  "输入频率A", LIMITS("输入频率", "490", "510")),
    Analog(14, SM_VAL(V, Fin2),  ".Fin2",  "Fin2",  "输入频率B", LIMITS("输入频率", "490", "510")),
    Analog(15, SM_VAL(V, Fin3),  ".Fin3",  "Fin3",  "输入频率C", LIMITS("输入频率", "490", "510")),
    Analog(16, SM_VAL(V, Fout1), ".Fout1", "Fout1", "输出频率A", LIMITS("输出频率", "490", "510")),
    Analog(17, SM_VAL(V, Fout2), ".Fout2", "Fout2", "输出频率B", LIMITS("输出频率", "490", "510")),
    Analog(18, SM_VAL(V, Fout3), ".Fout3", "Fout3", "输出频率C", LIMITS("输出频率", "490", "510")),
    Plain(19, SM_VAL(V, Pout1), ".Pout1", kTenths),
    Plain(20, SM_VAL(V, Pout2), ".Pout2", kTenths),
    Plain(21, SM_VAL(V, Pout3), ".Pout3", kTenths),
    Analog(22, SM_VAL(V, Tem),   ".Tem",   "Tem",   "环境温度", LIMITS("温度", "200", "650")),
    Plain(23, SM_VAL(V, status), ".status", SM_RAW),
    Bit(24, SM_VAL(V, b15), ".B15", "b15", "b15", ""),
    Bit(25, SM_VAL(V, b14), ".B14", "b14", "b14", ""),
    Bit(26, SM_VAL(V, b13), ".B13", "b13", "b13", ""),
    Bit(27, SM_VAL(V, b12), ".B12", "b12", "b12", ""),
    Bit(28, SM_VAL(V, b11), ".B11", "b11", "b11", ""),
    Bit(29, SM_VAL(V, b10), ".B10", "b10", "b10", "0"),
    Bit(30, SM_VAL(V, b9),  ".B9",  "b9",  "b09", ""),
    Bit(31, SM_VAL(V, b8),  ".B8",  "b8",  "b08", "0"),
    Bit(32, SM_VAL(V, b7),  ".B7",  "b7",  "b07", ""),
    Bit(33, SM_VAL(V, b6),  ".B6",  "b6",  "b06", ""),
    Bit(34, SM_VAL(V, b5),  ".B5",  "b5",  "b05", ""),
    Bit(35, SM_VAL(V, b4),  ".B4",  "b4",  "b04", ""),
    Bit(36, SM_VAL(V, b3),  ".B3",  "b3",  "b03", ""),
    Bit(37, SM_VAL(V, b2),  ".B2",  "b2",  "b02", "0"),
    Bit(38, SM_VAL(V, b1),  ".B1",  "b1",  "b01", ""),
    Bit(39, SM_VAL(V, b0),  ".B0",  "b0",  "b00", "0"),
    Printed(Analog(40, SM_VAL(V, Vbatt), ".Vbatt", "Vbatt", "电池电压", LIMITS("电池电压", "2000", "2350")), SM_RAW),
    Printed(Analog(41, SM_VAL(V, Pbatt), ".Pbatt", "Pbatt", "电池容量", LIMITS("电池容量", "2000", "2350")), SM_RAW),
    Analog(42, SM_VAL(V, Mbatt), nullptr,  "Mbatt", "电池剩于时间", LIMITS("电池剩于时间", "2000", "2350")),
    Plain(43, SM_VAL(V, Ved),  ".Ved",  SM_RAW),
    Plain(44, SM_VAL(V, Aed),  ".Aed",  SM_RAW),
    Plain(45, SM_VAL(V, VAed), ".VAed", SM_RAW),
    Plain(46, SM_VAL(V, Vdc),  ".Vdc",  SM_RAW),
    Plain(47, SM_VAL(V, Fed),  ".Fed",  SM_RAW),
    Plain(48, SM_VAL(V, v1),   ".V1",   SM_RAW),
    Plain(49, SM_VAL(V, v2),   ".V2",   SM_RAW),
    Plain(50, SM_VAL(V, v3),   ".V3",   SM_RAW),
    Plain(51, SM_VAL(V, v4),   ".V4",   SM_RAW),
    Analog(55, SM_VAL(V, VB1), ".VB1", "VB1", "旁路电压A", LIMITS("输出电压", "2000", "2350")),
    Analog(56, SM_VAL(V, VB2), ".VB2", "VB2", "旁路电压B", LIMITS("输出电压", "2000", "2350")),
    Analog(57, SM_VAL(V, VB3), ".VB3", "VB3", "旁路电压C", LIMITS("输出电压", "2000", "2350")),
    Analog(58, SM_VAL(V, IB1), ".IB1", "IB1", "旁路电流A", LIMITS("输出电流", "0", "150")),
    Analog(59, SM_VAL(V, IB2), ".IB2", "IB2", "旁路电流B", LIMITS("输出电流", "0", "150")),
    Analog(60, SM_VAL(V, IB3), ".IB3", "IB3", "旁路电流C", LIMITS("输出电流", "0", "150")),
    Analog(61, SM_VAL(V, FB1), ".FB1", "FB1", "旁路频率A", LIMITS("输出频率", "490", "510")),
    Analog(62, SM_VAL(V, FB2), ".FB2", "FB2", "旁路频率B", LIMITS("输出频率", "490", "510")),
    Analog(63, SM_VAL(V, FB3), ".FB3", "FB3", "旁路频率C", LIMITS("输出频率", "490", "510")),
};
// clang-format on
#undef LIMITS

// Plain points carry no definition.
static_assert(SMCount(kPoints) == 60, "63 points less the three texts");

// clang-format off
const SMModel kModel = {.category = 0x0300, .typeWord = "UPS", .typeNote = "UPS 三相输入输出...",
                        .table = "tbUpsEx", .needsLive = true,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};
// clang-format on

const char kTbUpsEx[] =
    "create table tbUpsEx(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Vin1 INTEGER,Vin2 INTEGER,Vin3 "
    "INTEGER,Vout1 INTEGER,Vout2 INTEGER,Vout3 INTEGER,VB1 INTEGER,VB2 INTEGER,VB3 INTEGER,Iin1 "
    "INTEGER,Iin2 INTEGER,Iin3 INTEGER,Iout1 INTEGER,Iout2 INTEGER,Iout3 INTEGER,IB1 INTEGER,IB2 "
    "INTEGER,IB3 INTEGER,Fin1 INTEGER,Fin2 INTEGER,Fin3 INTEGER,Fout1 INTEGER,Fout2 INTEGER,Fout3 "
    "INTEGER,FB1 INTEGER,FB2 INTEGER,FB3 INTEGER,Pout1 INTEGER,Pout2 INTEGER,Pout3 INTEGER,Tem "
    "INTEGER,status INTEGER,b15 INTEGER,b14 INTEGER,b13 INTEGER,b12 INTEGER,b11 INTEGER,b10 "
    "INTEGER,b9 INTEGER,b8 INTEGER,b7 INTEGER,b6 INTEGER,b5 INTEGER,b4 INTEGER,b3 INTEGER,b2 "
    "INTEGER,b1 INTEGER,b0 INTEGER,Vbatt INTEGER,Pbatt INTEGER,Mbatt INTEGER,Ved INTEGER,Aed "
    "INTEGER,VAed INTEGER,Vdc INTEGER,Fed INTEGER,v1 INTEGER,v2 INTEGER,v3 INTEGER,v4 "
    "INTEGER,company VARCHAR(16),mode VARCHAR(16),version VARCHAR(16))";

// Every value column from Vin1 to version, in the table's order: the
// current row and the history row alike.
// clang-format off
const SMUpsCol kCols[] = {
    SM_UPS_NUM(V, Vin1), SM_UPS_NUM(V, Vin2), SM_UPS_NUM(V, Vin3),
    SM_UPS_NUM(V, Vout1), SM_UPS_NUM(V, Vout2), SM_UPS_NUM(V, Vout3),
    SM_UPS_NUM(V, VB1), SM_UPS_NUM(V, VB2), SM_UPS_NUM(V, VB3),
    SM_UPS_NUM(V, Iin1), SM_UPS_NUM(V, Iin2), SM_UPS_NUM(V, Iin3),
    SM_UPS_NUM(V, Iout1), SM_UPS_NUM(V, Iout2), SM_UPS_NUM(V, Iout3),
    SM_UPS_NUM(V, IB1), SM_UPS_NUM(V, IB2), SM_UPS_NUM(V, IB3),
    SM_UPS_NUM(V, Fin1), SM_UPS_NUM(V, Fin2), SM_UPS_NUM(V, Fin3),
    SM_UPS_NUM(V, Fout1), SM_UPS_NUM(V, Fout2), SM_UPS_NUM(V, Fout3),
    SM_UPS_NUM(V, FB1), SM_UPS_NUM(V, FB2), SM_UPS_NUM(V, FB3),
    SM_UPS_NUM(V, Pout1), SM_UPS_NUM(V, Pout2), SM_UPS_NUM(V, Pout3),
    SM_UPS_NUM(V, Tem), SM_UPS_NUM(V, status),
    SM_UPS_NUM(V, b15), SM_UPS_NUM(V, b14), SM_UPS_NUM(V, b13), SM_UPS_NUM(V, b12),
    SM_UPS_NUM(V, b11), SM_UPS_NUM(V, b10), SM_UPS_NUM(V, b9), SM_UPS_NUM(V, b8),
    SM_UPS_NUM(V, b7), SM_UPS_NUM(V, b6), SM_UPS_NUM(V, b5), SM_UPS_NUM(V, b4),
    SM_UPS_NUM(V, b3), SM_UPS_NUM(V, b2), SM_UPS_NUM(V, b1), SM_UPS_NUM(V, b0),
    SM_UPS_NUM(V, Vbatt), SM_UPS_NUM(V, Pbatt), SM_UPS_NUM(V, Mbatt),
    SM_UPS_NUM(V, Ved), SM_UPS_NUM(V, Aed), SM_UPS_NUM(V, VAed), SM_UPS_NUM(V, Vdc),
    SM_UPS_NUM(V, Fed),
    SM_UPS_NUM(V, v1), SM_UPS_NUM(V, v2), SM_UPS_NUM(V, v3), SM_UPS_NUM(V, v4),
    SM_UPS_TEXT(V, company), SM_UPS_TEXT(V, mode), SM_UPS_TEXT(V, version),
};
// clang-format on
const SMUpsColumns kColumns = {"tbUpsEx", kCols, sizeof kCols / sizeof kCols[0]};

// Point, variable name, place and size of each text. By the layout of Values, 76 integers come
// before company, so the offsets are 304, 320 and 332; moving a member moves them too. mode and
// version hold at most 11 characters and a terminator.
const SMUpsText kTexts[] = {
    {52, ".company", offsetof(V, company), sizeof(V::company)},
    {53, ".mode", offsetof(V, mode), sizeof(V::mode)},
    {54, ".version", offsetof(V, version), sizeof(V::version)},
};

}  // namespace

// Mode 10 is none of the special brief formats, so DataUpd takes its default branch with values in
// tenths. A derived driver whose block holds other units has to set m_nBriefMode itself.
CSMUpsBase::CSMUpsBase(int type) : CSMBase(type), m_nBriefMode(10) {
    // 63 is the highest point number and not the size of kPoints: the 60 table points and the
    // three texts together fill 1 to 63.
    SetModel("QXUPS-Base", 63, &m_val, sizeof m_val);
}

CSMUpsBase::~CSMUpsBase() {}

// The type row is written before the definitions, and ChkDef decides for itself whether they are
// due. Without a database nothing happens.
void CSMUpsBase::RegDb(IDbBase* db, int force) {
    if (!db) return;
    RegTypeRow(db, force, kModel);
    ChkDef(db, force);
}

int CSMUpsBase::ChkDef(IDbBase* db, int force) {
    // Any answer of NeedDef other than 1 leaves the definitions as they are and returns 0, so the
    // return value tells a caller whether rows were written.
    if (!db || NeedDef(db, force) != 1) return 0;
    RegDefRows(db, kModel);
    return 1;
}

// Gives the create statement together with the table's name; the two must agree, and both must
// match kColumns.
int CSMUpsBase::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, "tbUpsEx", kTbUpsEx, true);
}

int CSMUpsBase::DataVal(int point) {
    // Point 0 is no value and is answered before either table is searched.
    if (point == 0) return 0;
    int text = 0;
    // The texts come first because kPoints has no rows for 52 to 54. What they yield is a
    // reference into m_val and not a number to display; see SMUpsTextPoint.
    if (SMUpsTextVal(kTexts, std::size(kTexts), &m_val, point, &text)) return text;
    return DataValModel(kModel, &m_val, point);
}

// buf is input and output at once: it brings the variable's name and takes the printed value. A
// null buffer gives -1, and a text variable gives the length of the text copied.
int CSMUpsBase::VarEval(char* buf) {
    if (!buf) return -1;
    int n = 0;
    if (SMUpsEvalText(kTexts, std::size(kTexts), &m_val, buf, &n)) return n;
    return VarEvalModel(kModel, &m_val, buf);
}

int CSMUpsBase::DataGet(ISerBase*, int, int) {
    return 0;
}

int CSMUpsBase::DoFunc(ISerBase*, int, int, void*, int) {
    return 0;
}

int CSMUpsBase::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    // The state depends on the arguments alone, so it may be taken before the block is cleared.
    const int state = SMUpsState(flags, alarms);
    // No alarm array means there are no valid readings. Clearing here, before the brief and the
    // rows are made, keeps the values of the last good poll from being stored again as current
    // ones.
    if (!alarms) memset(&m_val, 0, sizeof m_val);

    const V& v = m_val;
    char brief[1024];
    switch (m_nBriefMode) {
        // Values in tenths, with no battery voltage at the end: a Vin1 of 2205 prints as 220.5V.
        case 50:
            snprintf(brief, sizeof brief,
                     "输入电压:%1.1fV, %1.1fV, %1.1fV, 输出电压:%1.1fV, %1.1fV, %1.1fV, "
                     "输出电流:%1.1fA,%1.1fA,%1.1fA",
                     v.Vin1 * 0.1, v.Vin2 * 0.1, v.Vin3 * 0.1, v.Vout1 * 0.1, v.Vout2 * 0.1,
                     v.Vout3 * 0.1, v.Iout1 * 0.1, v.Iout2 * 0.1, v.Iout3 * 0.1);
            break;
        // The load per phase, also in tenths, takes the place of the currents: a Pout1 of 355
        // prints as 35.5%.
        case 1000:
            snprintf(brief, sizeof brief,
                     "输入:%1.1fV, %1.1fV, %1.1fV, 输出:%1.1fV, %1.1fV, %1.1fV, "
                     "负载:%1.1f%%,%1.1f%%,%1.1f%%",
                     v.Vin1 * 0.1, v.Vin2 * 0.1, v.Vin3 * 0.1, v.Vout1 * 0.1, v.Vout2 * 0.1,
                     v.Vout3 * 0.1, v.Pout1 * 0.1, v.Pout2 * 0.1, v.Pout3 * 0.1);
            break;
        default: {
            // The factor follows the unit the driver stored: 22050 hundredths in mode 100 and 2205
            // tenths in any other mode both print as 220.5. It applies to voltages, currents and
            // battery voltage alike.
            const double k = m_nBriefMode == 100 ? 0.01 : 0.1;
            snprintf(brief, sizeof brief,
                     "输入电压:%1.1fV, %1.1fV, %1.1fV, 输出电压:%1.1fV, %1.1fV, %1.1fV, "
                     "输出电流:%1.1fA,%1.1fA,%1.1fA, 电池电压:%1.1fV",
                     v.Vin1 * k, v.Vin2 * k, v.Vin3 * k, v.Vout1 * k, v.Vout2 * k, v.Vout3 * k,
                     v.Iout1 * k, v.Iout2 * k, v.Iout3 * k, v.Vbatt * k);
            break;
        }
    }
    // Must follow the switch, as the alarm text goes behind the brief already in the buffer. The
    // limit passed on is 3.
    SMUpsAppendAlarms(*this, brief, sizeof brief, alarms, 3);
    // kColumns is given twice because the current row and the history row hold the same columns,
    // both read from m_val.
    return StoreRowsBy(state, SMUpsSnapId(flags, snap), sid, hist, m_pItem != nullptr, brief, false,
                       SMUpsRows{kColumns, kColumns, &m_val});
}
