/*
 * Polls an electricity meter with the reader its option selects, then stores the decoded block of
 * integers as current row, brief text, history row and daily energy. One block, m_val, serves
 * every meter, so DataGet and DataUpd must run as a pair for one meter before the next is polled;
 * DataVal and VarEval read whatever the last poll left there. The point table kPoints ties each
 * block entry to its column, and table creation and the value writes are built from it. Daily
 * energy also relies on a baseline row in tbElecM and on m_mapDay, which remembers the day already
 * recorded for each device.
 */
#include "modules/power/SMElec.h"

#include <cstdio>
#include <cstring>

#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

using E = CSMElec;

// The value of field f of the block.
constexpr SMValRef ElecVal(int f) {
    // A byte offset into m_val, not an index: Ady is entry 18 of the enum, so its value lies at 18
    // * 4 = 72.
    return SMValRef{static_cast<unsigned short>(f * sizeof(int32_t)), SMValRef::kI32};
}

// Field f of the block as point f + 1, stored in its column; with its
// definition row.
constexpr SMPoint ElecPoint(int f, const char* col) {
    // Points count from 1 and fields from 0, so Ady, entry 18, is point 19; DataVal undoes the
    // same shift.
    return SMPoint{.fld = f + 1, .val = ElecVal(f), .column = col};
}
constexpr SMPoint ElecDef(int f, const char* col, const SMDefRow& def) {
    return SMPoint{.fld = f + 1, .val = ElecVal(f), .column = col, .def = def};
}
// The "i" columns are created for the host and never written.
constexpr SMPoint HostColumn(const char* col) {
    // Point number 0 keeps these columns outside the 1 to 24 range that DataVal accepts.
    return SMPoint{.fld = 0, .val = SM_NOVAL, .column = col};
}

// Only the voltages (0.1 V) and currents (0.01 A) have definitions.
// clang-format off
const SMPoint kPoints[] = {
    ElecPoint(E::Ygzdn, "Ygzdn"), ElecPoint(E::Zyggl, "Zyggl"), ElecPoint(E::Ayggl, "Ayggl"),
    ElecPoint(E::Byggl, "Byggl"), ElecPoint(E::Cyggl, "Cyggl"), ElecPoint(E::Zwggl, "Zwggl"),
    ElecPoint(E::Awggl, "Awggl"), ElecPoint(E::Bwggl, "Bwggl"), ElecPoint(E::Cwggl, "Cwggl"),
    ElecPoint(E::Zszgl, "Zszgl"), ElecPoint(E::Aszgl, "Aszgl"), ElecPoint(E::Bszgl, "Bszgl"),
    ElecPoint(E::Cszgl, "Cszgl"), ElecPoint(E::Zglys, "Zglys"), ElecPoint(E::Aglys, "Aglys"),
    ElecPoint(E::Bglys, "Bglys"), ElecPoint(E::Cglys, "Cglys"), ElecPoint(E::Pl, "Pl"),
    ElecDef(E::Ady, "Ady", {.var = "Ady", .group = 1, .note = "A相电压", .scale = 10, .rule = 7,
                           .low = "100", .lowNote = "A相电压低于Vmin告警",
                           .high = "3900", .highNote = "A相电压高于Vmax告警"}),
    ElecDef(E::Bdy, "Bdy", {.var = "Bdy", .group = 1, .note = "B相电压", .scale = 10, .rule = 7,
                           .low = "100", .lowNote = "B相电压低于Vmin告警",
                           .high = "3900", .highNote = "B相电压高于Vmax告警"}),
    ElecDef(E::Cdy, "Cdy", {.var = "Cdy", .group = 1, .note = "C相电压", .scale = 10, .rule = 7,
                           .low = "100", .lowNote = "C相电压低于Vmin告警",
                           .high = "3900", .highNote = "C相电压高于Vmax告警"}),
    ElecDef(E::Adl, "Adl", {.var = "Adl", .group = 1, .note = "A相电流", .scale = 100, .rule = 7,
                           .low = "100", .lowNote = "A相电流低于Vmin告警",
                           .high = "25000", .highNote = "A相电流高于Vmax告警"}),
    ElecDef(E::Bdl, "Bdl", {.var = "Bdl", .group = 1, .note = "B相电流", .scale = 100, .rule = 7,
                           .low = "100", .lowNote = "B相电流低于Vmin告警",
                           .high = "25000", .highNote = "B相电流高于Vmax告警"}),
    ElecDef(E::Cdl, "Cdl", {.var = "Cdl", .group = 1, .note = "C相电流", .scale = 100, .rule = 7,
                           .low = "100", .lowNote = "C相电流低于Vmin告警",
                           .high = "25000", .highNote = "C相电流高于Vmax告警"}),
    HostColumn("iYgzdn"), HostColumn("iZyggl"), HostColumn("iAyggl"), HostColumn("iByggl"),
    HostColumn("iCyggl"), HostColumn("iZwggl"), HostColumn("iAwggl"), HostColumn("iBwggl"),
    HostColumn("iCwggl"), HostColumn("iZszgl"), HostColumn("iAszgl"), HostColumn("iBszgl"),
    HostColumn("iCszgl"), HostColumn("iZglys"), HostColumn("iAglys"), HostColumn("iBglys"),
    HostColumn("iCglys"), HostColumn("iPl"),    HostColumn("iAdy"),   HostColumn("iBdy"),
    HostColumn("iCdy"),   HostColumn("iAdl"),   HostColumn("iBdl"),   HostColumn("iCdl"),
};

// The create, update and history statements are all built from this one description, so a change
// to kPoints changes them together. nPoints covers the 24 measured fields and the 24 host columns,
// 48 rows.
const SMModel kModel = {.category = 0x0100, .typeWord = "电力检测", .typeNote = "485接口...",
                        .table = "tbElec", .needsLive = true,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};
// clang-format on

const char kCreateElecM[] =
    "create table tbElecM(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,DateUpd DATETIME,"
    "Day INTEGER,Val INTEGER)";

// VarEval: key, field, divisor, decimals, unit; compared in this order.
struct ElecVar {
    // Matched by strcmp, so the leading dot and the case count: ".Ady" is found, ".ady" is not.
    const char* key;
    int field;
    // A double, so that the division keeps the fraction: 2305 / 10 gives 230.5.
    double div;
    int decimals;
    const char* unit;
};
// clang-format off
const ElecVar kVars[] = {
    {".Ady", E::Ady, 10, 1, "V"},  {".Bdy", E::Bdy, 10, 1, "V"},  {".Cdy", E::Cdy, 10, 1, "V"},
    {".Adl", E::Adl, 100, 2, "A"}, {".Bdl", E::Bdl, 100, 2, "A"}, {".Cdl", E::Cdl, 100, 2, "A"},
    {".ygzdn", E::Ygzdn, 1000, 3, "KWH"},
    {".zyggl", E::Zyggl, 1000, 3, "KW"},   {".ayggl", E::Ayggl, 1000, 3, "KW"},
    {".byggl", E::Byggl, 1000, 3, "KW"},   {".cyggl", E::Cyggl, 1000, 3, "KW"},
    {".zwggl", E::Zwggl, 1000, 3, "KVar"}, {".awggl", E::Awggl, 1000, 3, "KVar"},
    {".bwggl", E::Bwggl, 1000, 3, "KVar"}, {".cwggl", E::Cwggl, 1000, 3, "KVar"},
    {".zszgl", E::Zszgl, 1000, 3, "KVA"},  {".aszgl", E::Aszgl, 1000, 3, "KVA"},
    {".bszgl", E::Bszgl, 1000, 3, "KVA"},  {".cszgl", E::Cszgl, 1000, 3, "KVA"},
    {".zglys", E::Zglys, 1000, 3, ""},     {".aglys", E::Aglys, 1000, 3, ""},
    {".bglys", E::Bglys, 1000, 3, ""},     {".cglys", E::Cglys, 1000, 3, ""},
    {".pl", E::Pl, 100, 3, "Hz"},
};
// clang-format on

// Options whose values a failed poll keeps (their current row then only
// gets its time and state).
bool KeepsValues(int option) {
    return option == 11 || option == 20 || option == 21;
}
// Single-phase models: the brief shows phase A only.
bool SinglePhase(int option) {
    // Affects the brief text only; the phase B and C columns are still written for these models.
    return option == 26 || option == 30 || option == 35;
}

// Day of the year counted from 0, from the date itself (a clock that fills
// only the date gives the same key as the system's tm_yday).
int YearDay(const struct tm& t) {
    // Days before the first of each month in a common year; the leap day is added separately.
    static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // A month outside 0 to 11 is taken as January, so the index stays inside kBefore.
    const int mon = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    const int year = t.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The leap day counts from March on: 29 February 2024 is 31 + 29 - 1 = 59, and 1 March 2024 is
    // 59 + 1 + 1 - 1 = 60.
    return kBefore[mon] + (leap && mon > 1 ? 1 : 0) + t.tm_mday - 1;
}

const int kControlFunc = 128;

// The answers to the control command: this unit's echo with a valid CRC;
// the read of the read-modify-write with the register asked for.
const SMAsk kEcho120 = {.func = 6, .cap = 120, .minLen = 1, .crc = kCrcTail, .shape = kShapeEcho};
const SMAsk kReadReg1 = {
    .func = 3, .count = 1, .cap = 100, .minLen = 1, .crc = kCrcTail, .shape = kShapeRead};
// The answer to function 16 repeats the start and count but not the data bytes, so a match
// confirms the request and not the value written.
const SMAsk kEcho16 = {.func = 16, .cap = 100, .minLen = 1, .crc = kCrcTail, .shape = kShapeEcho};

}  // namespace

CSMElec::CSMElec() : CSMBase(0x0100) {
    // The base gets the block's address and its size in bytes, 24 * 4 = 96. The offsets made by
    // ElecVal hold only while m_val stays one flat int32_t array.
    SetModel("QX-ELEC", kFields, m_val, sizeof m_val);
}

CSMElec::~CSMElec() {}

// DataUpd calls this after a failed poll, so that the reading of the meter polled before is not
// stored under this one.
void CSMElec::ClearValues() {
    memset(m_val, 0, sizeof m_val);
}

void CSMElec::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

// Creates the tables that are absent and leaves existing ones as they are. With a null item that
// is the whole job, and 1 also means that nothing had to be created; with an item the result is
// that of ChkDbDatInit.
int CSMElec::ChkDb(tagSMItem* item) {
    if (!m_pDb) return 0;
    char create[2048];
    // A statement that cannot be built into the buffer ends the check before either database is
    // touched.
    if (!ModelCreateSql(kModel, create, sizeof create)) return 0;
    int last = 0;
    if (m_pDb->TableExists("tbElec") == 0) last = m_pDb->Exec(create);
    if (m_pDb2) {
        if (m_pDb2->TableExists("tbElec") == 0) last = m_pDb2->Exec(create);
        // Only the second database gets tbElecM; DayEnergy keeps its baseline and day rows in that
        // table.
        if (m_pDb2->TableExists("tbElecM") == 0) last = m_pDb2->Exec(kCreateElecM);
    }
    if (!item) return last == 0 ? 1 : 0;
    return ChkDbDatInit("tbElec", item);
}

int CSMElec::DataVal(int point) {
    if (point < 1 || point > kFields) return -1;
    return m_val[point - 1];
}

int CSMElec::DataGet(ISerBase* ser, int addr, int wait) {
    // Must come before Purge, which already uses the channel.
    if (!ChannelReady(ser)) return 0;
    ser->Purge();
    using Reader = int (CSMElec::*)(ISerBase*, int, int);
    // The position in this table is the option number, so a new reader goes at the end and an
    // entry must not be moved. Options 10 and 13, 16 and 20, and 17 and 21 share a reader;
    // DataGet_ENT500M_FLOAT, for one, asks CurrentOption again to choose function 3 or 4.
    static const Reader kReaders[] = {
        &CSMElec::DataGet_HCxxx,         &CSMElec::DataGet_KINGWEB,
        &CSMElec::DataGet_WBxxx,         &CSMElec::DataGet_AYNX,
        &CSMElec::DataGet_WYG,           &CSMElec::DataGet_DTSD1352,
        &CSMElec::DataGet_XJJC,          &CSMElec::DataGet_NKL194E,
        &CSMElec::DataGet_DAM3503A,      &CSMElec::DataGet_ELECLED,
        &CSMElec::DataGet_JPMCWB,        &CSMElec::DataGet_ELECZQ,
        &CSMElec::DataGet_DDSD1352,      &CSMElec::DataGet_JPMCWB,
        &CSMElec::DataGet_SPM33,         &CSMElec::DataGet_ELCLXD,
        &CSMElec::DataGet_ENT500M_FLOAT, &CSMElec::DataGet_ENT500M_INT,
        &CSMElec::DataGet_ENTPD1150E,    &CSMElec::DataGet_YD2037,
        &CSMElec::DataGet_ENT500M_FLOAT, &CSMElec::DataGet_ENT500M_INT,
        &CSMElec::DataGet_ELCLCD,        &CSMElec::DataGet_ELCATS,
        &CSMElec::DataGet_ELCTJYD,       &CSMElec::DataGet_ELC194E,
        &CSMElec::DataGet_ElcComb,       &CSMElec::DataGet_ElcHczy,
        &CSMElec::DataGet_HC33B1,        &CSMElec::DataGet_SDXXE,
        &CSMElec::DataGet_TW13011,       &CSMElec::DataGet_ElcX,
        &CSMElec::DataGet_DTSD3366,      &CSMElec::DataGet_YD2010,
        &CSMElec::DataGet_XSY,           &CSMElec::DataGet_HC311A,
        &CSMElec::DataGet_TQS,
    };
    const int option = CurrentOption();
    // An option without a reader asks the meter nothing: a failed poll.  The
    // block holds the last meter's values (one module object serves every
    // meter), which must never be stored as this one's.
    if (option < 0 || option >= static_cast<int>(sizeof kReaders / sizeof kReaders[0])) return 0;
    return (this->*kReaders[option])(ser, addr, wait);
}

// Month and day of year overlap in the digits, yet the key stays unique: both grow through the
// year, and their sum is at most 1200 + 365, below the 10000 step of a year. 1 March 2024 gives
// 125 * 10000 + 300 + 60 = 1250360. The key is never 0, which leaves 0 free for the baseline row
// and for "no day known" in m_mapDay.
int CSMElec::DayKey() {
    struct tm now;
    // Cleared first, so that fields the clock does not fill are zero.
    memset(&now, 0, sizeof now);
    qxsm::LocalNow(&now);
    return (now.tm_year + 1) * 10000 + (now.tm_mon + 1) * 100 + YearDay(now);
}

// Stores the energy used since the previous baseline, once per device and day, at the first good
// poll of that day. With a baseline of 120000 Wh and a reading of 150000 Wh, the day row gets
// 30000 and the baseline becomes 150000.
void CSMElec::DayEnergy(IDbBase* db, int sid, int32_t e) {
    const int type = CurrentType();
    // The row with Day=0 holds the baseline, a meter reading and not a consumption. A device seen
    // for the first time starts from its present reading, so its first day row is 0.
    if (QueryIntSql(db, "select count(*) from tbElecM where SID=%d and Day=0", sid) == 0)
        ExecSql(db,
                "insert into tbElecM(SID,Type,DateUpd,Day,Val) "
                "values(%d,%d,datetime(CURRENT_TIMESTAMP,'localtime'),0,%ld)",
                sid, type, static_cast<long>(e));
    const int key = DayKey();
    auto it = m_mapDay.find(sid);
    if (it == m_mapDay.end()) it = m_mapDay.emplace(sid, 0).first;
    const int last = it->second;
    // Later polls of a recorded day stop here, so the baseline stays at the day's first reading.
    if (last == key) return;
    if (QueryIntSql(db, "select count(*) from tbElecM where SID=%d and Day=%d", sid, key) == 0) {
        // The old baseline has to be read before the update below replaces it.
        const int base = QueryIntSql(db, "select Val from tbElecM where SID=%d and Day=0", sid);
        // Taken in 64 bits, because the difference of two 32-bit values can exceed the range of
        // int.
        const long long used = static_cast<long long>(e) - base;
        // The day counts as recorded only once its row and the new baseline
        // are written: a store that failed (and that the host rolled back) is
        // tried again at the next poll.
        if (ExecSql(db,
                    "insert into tbElecM(SID,Type,DateUpd,Day,Val) "
                    "values(%d,%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%lld)",
                    sid, type, key, used) == 0 &&
            ExecSql(db, "update tbElecM set Val=%ld where SID=%d and Day=0", static_cast<long>(e),
                    sid) == 0)
            it->second = key;
    } else if (last == 0) {
        it->second = key;  // a restart on a day already recorded
    }
}

// A null alarms pointer means that the poll failed: the state becomes a fault and, unless the
// model keeps its values, the block is zeroed before it is copied for storing.
int CSMElec::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    const int option = CurrentOption();
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    if (!alarms && !KeepsValues(option)) ClearValues();
    // Comes after the fault test, so an alarm from the host overrides both the normal and the
    // fault state.
    if (flags & 1) state = SM_STATE_ALARM;
    // The snapshot number counts only when bit 0x10 is set and a pointer is given; otherwise 0 is
    // stored.
    const int snapId = ((flags & 0x10) && snap) ? *snap : 0;
    sid = ResolveSid(sid);
    // When this holds, the value columns of tbElec and the brief text stay at the last stored
    // reading.
    const bool keptOnly = state == SM_STATE_FAULT && KeepsValues(option);

    // One value per row of the point table (the host's columns take none).
    int values[sizeof kPoints / sizeof kPoints[0]] = {};
    // Copied by position, so the first 24 rows of kPoints must follow the order of the Field enum
    // and the host columns must come after them; their entries stay 0.
    for (int i = 0; i < kFields; ++i) values[i] = m_val[i];
    int last = 0;
    if (m_pDb) {
        UpdSubSysState(state, sid);
        if (keptOnly)
            last = ExecSql(m_pDb,
                           "update tbElec set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
                           "State=%d,SnapID=%d where sid=%d",
                           state, snapId, sid);
        else
            last = ModelUpdateSql(kModel, state, snapId, values, nullptr, sid, m_buffer,
                                  sizeof m_buffer)
                       ? m_pDb->Exec(m_buffer)
                       : -1;

        char brief[1024];
        int n = snprintf(brief, sizeof brief, "电压: %.1fV ,电流:%.2fA", m_val[Ady] / 10.0,
                         m_val[Adl] / 100.0);
        // snprintf returns the length the full text would need, so n is checked before each
        // append. Without that, brief + n could pass the end and the remaining size would wrap to
        // a huge number.
        if (!SinglePhase(option) && n >= 0 && n < static_cast<int>(sizeof brief))
            n += snprintf(brief + n, sizeof brief - n, ",B相: %.1fV %.2fA,C相: %.1fV %.2fA",
                          m_val[Bdy] / 10.0, m_val[Bdl] / 100.0, m_val[Cdy] / 10.0,
                          m_val[Cdl] / 100.0);
        char alarmText[512];
        if (GetAlmDetail(alarmText, alarms, 3, sizeof alarmText) > 0 && n >= 0 &&
            n < static_cast<int>(sizeof brief))
            snprintf(brief + n, sizeof brief - n, "%s", alarmText);
        if (keptOnly)
            ExecSql(m_pDb,
                    "update tbSMBrief set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime') "
                    "where sid=%d",
                    sid);
        else
            UpdBriefNoSt(brief, sid);
    }
    if (hist) {
        // Only a reading is counted: a failed poll (even one the host forces
        // to alarm) neither writes a day row nor moves the baseline.
        if (alarms && state != SM_STATE_FAULT) DayEnergy(hist, sid, m_val[Ygzdn]);
        last =
            ModelHistorySql(kModel, state, snapId, values, nullptr, sid, m_buffer, sizeof m_buffer)
                ? hist->Exec(m_buffer)
                : -1;
    }
    // Reports the last value write: the history row when hist is given, else the current row. A
    // statement that could not be built counts as failed, and with neither database the result is
    // 1.
    return last == 0 ? 1 : 0;
}

// count is in registers, so data must hold 2 * count bytes, high byte of each register first.
int CSMElec::ModBusCmdN(unsigned char addr, unsigned char fn, unsigned short start,
                        unsigned short count, const unsigned char* data) {
    return ModBusWriteCmd(addr, fn, start, count, data, true);
}

// A result of 1 does not prove that a command was sent: other function codes and models without a
// control command also return 1. Null arguments, a failed exchange or a failed read give 0.
int CSMElec::DoFunc(ISerBase* ser, int addr, int func, void* data, int) {
    if (!ser || !data) return 0;
    if (func != kControlFunc) return 1;
    int arg;
    // data must point to a whole int; copying it makes no demand on its alignment.
    memcpy(&arg, data, sizeof arg);
    // Only the low byte is sent on, so 300 becomes 44.
    const unsigned char v = static_cast<unsigned char>(arg & 0xFF);
    const unsigned char unit = static_cast<unsigned char>(addr);
    SMReply r;
    switch (CurrentOption()) {
        case 0:  // HCxxx meters: register 11
            return Exchange(ser, ModBusCmd(unit, 6, 11, v), kEcho120, 0, &r) > 0 ? 1 : 0;
        case 2:  // WBxxx meters: register 256
            return Exchange(ser, ModBusCmd(unit, 6, 256, v), kEcho120, 0, &r) > 0 ? 1 : 0;
        case 1: {  // KINGWEB meters: V over the high byte of register 1
            // The read comes first because it supplies the low byte to be preserved; if it fails,
            // nothing is written.
            if (ReadRegs(ser, addr, 1, kReadReg1, 0, &r) < 0) return 0;
            // With register 1 at 0x0105 and a command value of 2, the bytes are 02 05 and the
            // register becomes 0x0205.
            const unsigned char bytes[2] = {v, r.data[1]};
            const int len = ModBusCmdN(unit, 16, 1, 1, bytes);
            return Exchange(ser, len, kEcho16, 0, &r) > 0 ? 1 : 0;
        }
        default: return 1;
    }
}

// buf carries the key in and the text out. No size is passed, so the caller must leave room for
// the result and its terminator. An unknown key returns -1 with buf unchanged.
int CSMElec::VarEval(char* buf) {
    if (!buf) return -1;
    for (const ElecVar& var : kVars) {
        if (strcmp(buf, var.key) != 0) continue;
        char text[48];
        // The longest result, a large negative value in KVar, has 16 characters, so text is never
        // cut and n is its true length. An energy of 1234567 Wh gives "1234.567KWH" and a result
        // of 11.
        int n = snprintf(text, sizeof text, "%.*f%s", var.decimals, m_val[var.field] / var.div,
                         var.unit);
        if (n < 0) return -1;
        // The extra byte is the terminator, which the returned length leaves out.
        memcpy(buf, text, static_cast<size_t>(n) + 1);
        return n;
    }
    return -1;
}
