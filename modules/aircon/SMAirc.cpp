#include "modules/aircon/SMAirc.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "proto/BufHelper.h"

namespace {

using V = CSMAirc::Values;

// Points 1 to 26, the block in its order.  Temperatures and currents read
// in hundredths, limits as they are; the states and contacts read as words
// (kWordVars below).  Only the units' states and exception codes are
// defined.
// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_VAL(V, Sfkwd), .column = "Sfkwd",
     .names = {".送风口温度1", ".sfkwd1"}, .var = SM_DIVIDED(2, 100.0)},
    {.fld = 2, .val = SM_VAL(V, Hfkwd), .column = "Hfkwd",
     .names = {".回风口温度1", ".hfkwd1"}, .var = SM_DIVIDED(2, 100.0)},
    {.fld = 3, .val = SM_VAL(V, Ct), .column = "Ct", .names = {".设置温度1", ".ct1"}},
    {.fld = 4, .val = SM_VAL(V, Ht), .column = "Ht", .names = {".上限温度1", ".ht1"}},
    {.fld = 5, .val = SM_VAL(V, Lt), .column = "Lt", .names = {".下限温度1", ".lt1"}},
    {.fld = 6, .val = SM_VAL(V, Ot), .column = "Ot"},
    {.fld = 7, .val = SM_VAL(V, Dl), .column = "Dl",
     .names = {".当前电流1", ".dl1"}, .var = SM_DIVIDED(2, 100.0)},
    {.fld = 8, .val = SM_VAL(V, Hdl), .column = "Hdl", .names = {".电流上限1", ".hdl1"}},
    {.fld = 9, .val = SM_VAL(V, Ldl), .column = "Ldl", .names = {".电流下限1", ".ldl1"}},
    {.fld = 10, .val = SM_VAL(V, StatusV), .column = "StatusV",
     .def = {.var = "StatusV", .group = 1, .note = "空调状态", .scale = 1, .rule = 4,
             .low = "1", .lowNote = "0关机 1制冷 2制热", .high = "0", .highNote = ""}},
    {.fld = 11, .val = SM_VAL(V, ExceptV), .column = "ExceptV",
     .def = {.var = "ExceptV", .group = 1, .note = "异常状态", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0无异常", .high = "0", .highNote = ""}},
    {.fld = 12, .val = SM_VAL(V, Sfkwd2), .column = "Sfkwd2",
     .names = {".送风口温度2", ".sfkwd2"}, .var = SM_DIVIDED(2, 100.0)},
    {.fld = 13, .val = SM_VAL(V, Hfkwd2), .column = "Hfkwd2",
     .names = {".回风口温度2", ".hfkwd2"}, .var = SM_DIVIDED(2, 100.0)},
    {.fld = 14, .val = SM_VAL(V, Ct2), .column = "Ct2", .names = {".设置温度2", ".ct2"}},
    {.fld = 15, .val = SM_VAL(V, Ht2), .column = "Ht2", .names = {".上限温度2", ".ht2"}},
    {.fld = 16, .val = SM_VAL(V, Lt2), .column = "Lt2", .names = {".下限温度2", ".lt2"}},
    {.fld = 17, .val = SM_VAL(V, Ot2), .column = "Ot2"},
    {.fld = 18, .val = SM_VAL(V, Dl2), .column = "Dl2",
     .names = {".当前电流2", ".dl2"}, .var = SM_DIVIDED(2, 100.0)},
    {.fld = 19, .val = SM_VAL(V, Hdl2), .column = "Hdl2", .names = {".电流上限2", ".hdl2"}},
    {.fld = 20, .val = SM_VAL(V, Ldl2), .column = "Ldl2", .names = {".电流下限2", ".ldl2"}},
    {.fld = 21, .val = SM_VAL(V, StatusV2), .column = "StatusV2",
     .def = {.var = "StatusV2", .group = 1, .note = "空调状态2", .scale = 1, .rule = 4,
             .low = "1", .lowNote = "0关机 1制冷 2制热", .high = "0", .highNote = ""}},
    {.fld = 22, .val = SM_VAL(V, ExceptV2), .column = "ExceptV2",
     .def = {.var = "ExceptV2", .group = 1, .note = "异常状态2", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "0无异常", .high = "0", .highNote = ""}},
    {.fld = 23, .val = SM_VAL(V, Di1), .column = "Di1"},
    {.fld = 24, .val = SM_VAL(V, Di2), .column = "Di2"},
    {.fld = 25, .val = SM_VAL(V, Do1), .column = "Do1"},
    {.fld = 26, .val = SM_VAL(V, Do2), .column = "Do2"},
};

const SMModel kModel = {
    .category = 0x0700,
    .typeWord = "空调控制",
    .typeNote = "485接口...",
    .table = "tbAirc",
    .needsLive = true,
    .points = kPoints,
    .nPoints = SMCount(kPoints),
    .forceAlarmFlags = 1,
    .snapshots = true,
    .briefSetsSt = true,
    .briefJoin = ",",
};
// clang-format on

// The table lists its columns in an order of its own; the stored rows list
// them in another: per unit the temperatures and limits, the exception code
// and state, then the current and its limits; the contacts last.
const char kCreate[] =
    "create table tbAirc(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Hfkwd INTEGER,Sfkwd INTEGER,Ht "
    "INTEGER,Lt INTEGER,Ot INTEGER,Ct INTEGER,Dl INTEGER,Hdl INTEGER,Ldl INTEGER,ExceptV "
    "INTEGER,StatusV INTEGER,Hfkwd2 INTEGER,Sfkwd2 INTEGER,Ht2 INTEGER,Lt2 INTEGER,Ot2 "
    "INTEGER,Ct2 INTEGER,Dl2 INTEGER,Hdl2 INTEGER,Ldl2 INTEGER,ExceptV2 INTEGER,StatusV2 "
    "INTEGER,Di1 INTEGER,Di2 INTEGER,Do1 INTEGER,Do2 INTEGER)";
const int kStoreOrder[] = {
    2,  1,  4,  5,  6,  3,  11, 10, 7,  8,  9,   // unit 1: Hfkwd .. Ldl
    13, 12, 15, 16, 17, 14, 22, 21, 18, 19, 20,  // unit 2
    23, 24, 25, 26,                              // Di1 .. Do2
};
const int kColumns = static_cast<int>(sizeof kStoreOrder / sizeof kStoreOrder[0]);

// Where the block read puts each value: the reply's byte offset (16-bit
// fields least significant byte first, the controller's byte order).
struct Field {
    int at;
    SMValRef val;
};
// clang-format off
const Field kFields[] = {
    {.at = 3, .val = SM_VAL(V, Sfkwd)},     {.at = 27, .val = SM_VAL(V, Sfkwd2)},
    {.at = 5, .val = SM_VAL(V, Hfkwd)},     {.at = 29, .val = SM_VAL(V, Hfkwd2)},
    {.at = 7, .val = SM_VAL(V, Ct)},        {.at = 31, .val = SM_VAL(V, Ct2)},
    {.at = 8, .val = SM_VAL(V, Ht)},        {.at = 32, .val = SM_VAL(V, Ht2)},
    {.at = 9, .val = SM_VAL(V, Lt)},        {.at = 33, .val = SM_VAL(V, Lt2)},
    {.at = 11, .val = SM_VAL(V, Dl)},       {.at = 35, .val = SM_VAL(V, Dl2)},
    {.at = 14, .val = SM_VAL(V, Hdl)},      {.at = 38, .val = SM_VAL(V, Hdl2)},
    {.at = 15, .val = SM_VAL(V, Ldl)},      {.at = 39, .val = SM_VAL(V, Ldl2)},
    {.at = 17, .val = SM_VAL(V, StatusV)},  {.at = 41, .val = SM_VAL(V, StatusV2)},
    {.at = 18, .val = SM_VAL(V, ExceptV)},  {.at = 42, .val = SM_VAL(V, ExceptV2)},
    {.at = 51, .val = SM_VAL(V, Di1)},      {.at = 52, .val = SM_VAL(V, Di2)},
    {.at = 53, .val = SM_VAL(V, Do1)},      {.at = 54, .val = SM_VAL(V, Do2)},
};
// clang-format on
const int kLastByte = 54;

void Put(V* block, const SMValRef& v, const unsigned char* reply, int at) {
    unsigned char* to = reinterpret_cast<unsigned char*>(block) + v.offset;
    if (v.kind == SMValRef::kU16) {
        const uint16_t w = CBufHelper::wdFromBufLH(reply + at);
        memcpy(to, &w, sizeof w);
    } else {
        *to = reply[at];
    }
}

// The block read: 60 registers asked for, read at once, without a pause, in
// at most 100 bytes.  The controller answers a read of input registers whose
// byte count covers at least the 52 bytes decoded (through byte 54): a
// shorter answer, even with a good CRC, is refused rather than decoded
// past its end.
const SMAsk kBlock = {.func = 4,
                      .count = 60,
                      .wait = SMWait::None(),
                      .cap = 100,
                      .minLen = kLastByte + 3,
                      .crc = kCrcTail,
                      .shape = kShapeRead,
                      .need = (kLastByte - 2) / 2,
                      .countCoversNeed = true};
// The controller's status byte: its function 9, register 64, one register;
// this unit's answer to function 9 with byte 3 before its CRC, read at
// once in at most 100 bytes.  The controller counts the bytes it sends
// after byte 2 (01 09 01 <status> CRC): the answer ends there when its CRC
// checks there, else at the line's gap.
const unsigned short kExtraReg = 64;
const SMAsk kExtra = {.func = 9,
                      .count = 1,
                      .wait = SMWait::None(),
                      .cap = 100,
                      .expect = 100,
                      .minLen = 6,
                      .crc = kCrcTail,
                      .shape = kShapeEcho,
                      .echoCounted = true};

// Registers of the commands: 42 takes a 24-bit value, 64 and above one byte;
// the others take nothing.
const int kValueReg = 42, kFirstByteReg = 64;
const unsigned char kValueFunc = 11, kByteFunc = 8;

// The texts of the brief and the variables.
const char* DeviceStateText(int state) {
    switch (state) {
        case SM_STATE_NORMAL: return "(正常)";
        case SM_STATE_ALARM: return "(报警)";
        case SM_STATE_FAULT: return "(故障)";
        default: return "(未知参数)";
    }
}
const char* UnitStateText(int st) {
    switch (st) {
        case 0: return "(关机)";
        case 1: return "(制冷)";
        case 2: return "(制热)";
        default: return "(未知参数)";
    }
}
const char* ExceptionText(int code) {
    switch (code) {
        case 0: return "(正常)";
        case 1: return "(温度异常)";
        case 2: return "(温度上限异常)";
        case 4: return "(温度下限异常)";
        case 16: return "(红外发送错误)";
        case 32: return "电流异常";
        default: return "(未知参数)";
    }
}

// Variables that read as a word: the unit states and the contacts.
const char* const kStateWords[] = {"关机", "制冷", "制热"};
const char* const kContactWords[] = {"断开"};
struct WordVar {
    const char* names[2];
    SMValRef val;
    const char* const* words;  // the word of value 0, 1, ...
    int nWords;
    const char* other;  // the word of any other value
};
// clang-format off
const WordVar kWordVars[] = {
    {.names = {".空调状态1", ".status1"}, .val = SM_VAL(V, StatusV), .words = kStateWords, .nWords = 3, .other = "未知"},
    {.names = {".空调状态2", ".status2"}, .val = SM_VAL(V, StatusV2), .words = kStateWords, .nWords = 3, .other = "未知"},
    {.names = {".DI1", nullptr}, .val = SM_VAL(V, Di1), .words = kContactWords, .nWords = 1, .other = "闭合"},
    {.names = {".DI2", nullptr}, .val = SM_VAL(V, Di2), .words = kContactWords, .nWords = 1, .other = "闭合"},
    {.names = {".DO1", nullptr}, .val = SM_VAL(V, Do1), .words = kContactWords, .nWords = 1, .other = "闭合"},
    {.names = {".DO2", nullptr}, .val = SM_VAL(V, Do2), .words = kContactWords, .nWords = 1, .other = "闭合"},
};
// clang-format on

}  // namespace

CSMAirc::CSMAirc() : CSMBase(0x0700), m_val{}, m_nExtra(0) {
    static_assert(
        sizeof(Values) == 32 && offsetof(Values, Sfkwd2) == 14 && offsetof(Values, Di1) == 28,
        "the value block as the host reads it");
    SetModel("QX-AIRC", 26, &m_val, sizeof m_val);
}

CSMAirc::~CSMAirc() {}

void CSMAirc::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMAirc::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kModel.table, kCreate, kModel.needsLive);
}

int CSMAirc::DataVal(int point) {
    if (point == m_nDataSize + 1) return m_nExtra;  // the status byte, beyond the count
    return DataValModel(kModel, &m_val, point);
}

int CSMAirc::ModBusCmdN(unsigned char addr, unsigned char fn, unsigned short reg,
                        unsigned short len, const unsigned char* data) {
    if (len > 4 || (len && !data)) return 0;
    m_bufCmd[0] = addr;
    m_bufCmd[1] = fn;
    CBufHelper::wdToBuf(m_bufCmd + 2, reg);
    CBufHelper::wdToBuf(m_bufCmd + 4, len);
    if (len) memcpy(m_bufCmd + 6, data, len);
    const int n = 6 + len;
    CBufHelper::wdToBufLH(m_bufCmd + n, CBufHelper::crc16(m_bufCmd, static_cast<unsigned char>(n)));
    return n + 2;
}

int CSMAirc::DataGet(ISerBase* ser, int addr, int) {
    SMReply r;
    if (ReadRegs(ser, addr, 0, kBlock, 0, &r) < 0) return 0;
    for (const Field& f : kFields) Put(&m_val, f.val, r.buf, f.at);
    m_val.Ot = m_val.Ot2 = 0;

    if (ReadRegs(ser, addr, kExtraReg, kExtra, 0, &r) < 0) return 0;
    m_nExtra = r.buf[3];
    // This controller model reports a unit without current as off.
    if (CurrentOption() == 1 && m_val.Dl == 0) m_val.StatusV = 0;
    return 1;
}

int CSMAirc::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    // The units' states and codes are shown, not judged: the alarm bits
    // never raise the state.
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    if (!alarms) memset(&m_val, 0, sizeof m_val);
    if (flags & kModel.forceAlarmFlags) state = SM_STATE_ALARM;
    const int snapId = ((flags & 16) && snap) ? *snap : 0;
    // A state the units do not have is stored as off.
    if (m_val.StatusV > 2) m_val.StatusV = 0;
    if (m_val.StatusV2 > 2) m_val.StatusV2 = 0;

    SMColumnValue cols[kColumns];
    for (int i = 0; i < kColumns; ++i) {
        const SMPoint& p = kPoints[kStoreOrder[i] - 1];
        cols[i] = SMColumnValue{p.column, SMPointValue(p, &m_val)};
    }
    char brief[256];
    snprintf(brief, sizeof brief, "空调%s,送风口温度:%.2f℃,空调状态:%d%s,异常状态:%d%s",
             DeviceStateText(state), m_val.Sfkwd / 100.0, m_val.StatusV,
             UnitStateText(m_val.StatusV), m_val.ExceptV, ExceptionText(m_val.ExceptV));
    return StoreColumns(kModel.table, cols, kColumns, state, snapId, sid, hist, brief,
                        kModel.briefSetsSt);
}

int CSMAirc::DoFunc(ISerBase* ser, int addr, int func, void* data, int) {
    const int reg = func & 0xFFFF;
    if (reg != kValueReg && reg < kFirstByteReg) return 1;  // nothing to send
    if (!data) return 0;
    int v;
    memcpy(&v, data, sizeof v);
    const unsigned char unit = static_cast<unsigned char>(addr);
    int len;
    unsigned char fn;
    if (reg == kValueReg) {
        fn = static_cast<unsigned char>((func >> 16) & 0xFF);
        if (fn == 0) fn = kValueFunc;
        const unsigned char bytes[3] = {static_cast<unsigned char>((v >> 16) & 0xFF),
                                        static_cast<unsigned char>((v >> 8) & 0xFF),
                                        static_cast<unsigned char>(v & 0xFF)};
        len = ModBusCmdN(unit, fn, kValueReg, 3, bytes);
    } else {
        fn = kByteFunc;
        const unsigned char byte = static_cast<unsigned char>(v & 0xFF);
        len = ModBusCmdN(unit, fn, static_cast<unsigned short>(reg), 1, &byte);
    }
    // The controller answers at once, in at most the request's length: this
    // unit's answer to the function, with its CRC (an exception answer is a
    // refusal).
    const SMAsk ack = {.func = fn,
                       .wait = SMWait::None(),
                       .cap = len,
                       .expect = len,
                       .minLen = 3,
                       .crc = kCrcTail,
                       .shape = kShapeEcho};
    SMReply r;
    return Exchange(ser, len, ack, 0, &r) > 0 ? 1 : 0;
}

int CSMAirc::VarEval(char* buf) {
    if (!buf) return -1;
    for (const WordVar& w : kWordVars) {
        for (const char* name : w.names) {
            if (!name || strcmp(buf, name) != 0) continue;
            const int32_t v = SMValueAt(w.val, &m_val);
            const char* text = v >= 0 && v < w.nWords ? w.words[v] : w.other;
            const size_t n = strlen(text);
            memcpy(buf, text, n + 1);
            return static_cast<int>(n);
        }
    }
    return VarEvalModel(kModel, &m_val, buf);
}
