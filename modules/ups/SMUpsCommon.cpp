#include "modules/ups/SMUpsCommon.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/SMTextBuilder.h"
#include "core/Seams.h"

namespace {

using B = SMUpsBlock;

// Wider than kQ1Cols: Pout, Mbatt, VAed and v2 to v16 are not in that list. An insert made from it
// names its columns, and the table sets no defaults, so these stay NULL in such a row.
const char kTbUps[] =
    "create table tbUps(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Vin1 INTEGER,Vin2 INTEGER,Vin3 "
    "INTEGER,Fin INTEGER,Vout INTEGER,Aout INTEGER,Fout INTEGER,Pout INTEGER,Tem INTEGER,status "
    "INTEGER,b7 INTEGER,b6 INTEGER,b5 INTEGER,b4 INTEGER,b3 INTEGER,b2 INTEGER,b1 INTEGER,b0 "
    "INTEGER,Vbatt INTEGER,Pbatt INTEGER,Mbatt INTEGER,Ved INTEGER,Aed INTEGER,VAed INTEGER,Vdc "
    "INTEGER,Fed INTEGER,v1 INTEGER,v2 INTEGER,v3 INTEGER,v4 INTEGER,v5 INTEGER,v6 INTEGER,v7 "
    "INTEGER,v8 INTEGER,v9 INTEGER,v10 INTEGER,v11 INTEGER,v12 INTEGER,v13 INTEGER,v14 INTEGER,v15 "
    "INTEGER,v16 INTEGER,company VARCHAR(16),mode VARCHAR(16),version VARCHAR(16))";

// Points 1 to 30 of the block and the variables that name them ("%.1f" of
// tenths for the measured values, the stored integer for the others; the
// texts are answered beside this table).
// clang-format off
const SMPoint kValues[] = {
    {.fld = 1, .val = SM_VAL(B, Vin1), .names = {".Vin"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 2, .val = SM_VAL(B, Vin2)},
    {.fld = 3, .val = SM_VAL(B, Vin3)},
    {.fld = 4, .val = SM_VAL(B, Fin), .names = {".Fin"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 5, .val = SM_VAL(B, Vout), .names = {".Vout"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 6, .val = SM_VAL(B, Aout), .names = {".Aout"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 7, .val = SM_VAL(B, Fout), .names = {".Fout"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 8, .val = SM_VAL(B, Pout), .names = {".Pout"}, .var = SM_DIVIDED(1, 10.0)},
    {.fld = 9, .val = SM_VAL(B, Tem), .names = {".Tem"}},
    {.fld = 10, .val = SM_VAL(B, status), .names = {".status"}},
    {.fld = 11, .val = SM_VAL(B, b7), .names = {".B7"}},
    {.fld = 12, .val = SM_VAL(B, b6), .names = {".B6"}},
    {.fld = 13, .val = SM_VAL(B, b5), .names = {".B5"}},
    {.fld = 14, .val = SM_VAL(B, b4), .names = {".B4"}},
    {.fld = 15, .val = SM_VAL(B, b3), .names = {".B3"}},
    {.fld = 16, .val = SM_VAL(B, b2), .names = {".B2"}},
    {.fld = 17, .val = SM_VAL(B, b1), .names = {".B1"}},
    {.fld = 18, .val = SM_VAL(B, b0), .names = {".B0"}},
    {.fld = 19, .val = SM_VAL(B, Vbatt), .names = {".Vbatt"}},
    {.fld = 20, .val = SM_VAL(B, Pbatt), .names = {".Pbatt"}},
    {.fld = 21, .val = SM_VAL(B, Mbatt)},
    {.fld = 22, .val = SM_VAL(B, Ved), .names = {".Ved"}},
    {.fld = 23, .val = SM_VAL(B, Aed), .names = {".Aed"}},
    {.fld = 24, .val = SM_VAL(B, VAed), .names = {".VAed"}},
    {.fld = 25, .val = SM_VAL(B, Vdc), .names = {".Vdc"}},
    {.fld = 26, .val = SM_VAL(B, Fed), .names = {".Fed"}},
    {.fld = 27, .val = SM_VAL(B, v1), .names = {".Vfault"}},
    {.fld = 28, .val = SM_VAL(B, v2)},
    {.fld = 29, .val = SM_VAL(B, v3)},
    {.fld = 30, .val = SM_VAL(B, v4)},
};
// clang-format on

// clang-format off
const SMModel kValueModel = {.category = 0x0300, .typeWord = "UPS", .typeNote = "",
                             .table = "tbUps", .needsLive = true,
                             .points = kValues, .nPoints = SMCount(kValues),
                             .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};
// clang-format on

// The texts, the points that give them and the variables that name them.
const SMUpsText kTexts[] = {
    {.point = 31, .name = ".company", .at = offsetof(B, company), .size = sizeof(B::company)},
    {.point = 32, .name = ".mode", .at = offsetof(B, mode), .size = sizeof(B::mode)},
    {.point = 33, .name = ".version", .at = offsetof(B, version), .size = sizeof(B::version)},
};

// The columns of the Q1-style UPS's current row and history row.
// clang-format off
const SMUpsCol kQ1Cols[] = {
    SM_UPS_NUM(B, Vin1), SM_UPS_NUM(B, Vin2), SM_UPS_NUM(B, Vin3), SM_UPS_NUM(B, Fin),
    SM_UPS_NUM(B, Vout), SM_UPS_NUM(B, Aout), SM_UPS_NUM(B, Fout), SM_UPS_NUM(B, Vbatt),
    SM_UPS_NUM(B, Pbatt), SM_UPS_NUM(B, Tem), SM_UPS_NUM(B, status),
    SM_UPS_NUM(B, b7), SM_UPS_NUM(B, b6), SM_UPS_NUM(B, b5), SM_UPS_NUM(B, b4),
    SM_UPS_NUM(B, b3), SM_UPS_NUM(B, b2), SM_UPS_NUM(B, b1), SM_UPS_NUM(B, b0),
    SM_UPS_NUM(B, Ved), SM_UPS_NUM(B, Aed), SM_UPS_NUM(B, Vdc), SM_UPS_NUM(B, Fed),
    SM_UPS_NUM(B, v1),
    SM_UPS_TEXT(B, company), SM_UPS_TEXT(B, mode), SM_UPS_TEXT(B, version),
};
// clang-format on
const SMUpsColumns kQ1Columns = {"tbUps", kQ1Cols, static_cast<int>(std::size(kQ1Cols))};

// Reads the member through its SMValRef, so columns backed by narrower members, such as the status
// bits, also arrive as a 32-bit integer.
int32_t NumberOf(const SMUpsCol& c, const void* block) {
    return SMValueAt(c.val, block);
}

// A text member as an SQL literal's contents: at most its size, apostrophes doubled.
void TextOf(const SMUpsCol& c, const void* block, char* out, size_t cap) {
    // Caps a text at 63 characters whatever the member's size. The caller's buffer of 128 follows
    // from it: 63 apostrophes doubled make 126 characters, plus the terminator.
    char text[64];
    const char* at = static_cast<const char*>(block) + c.textAt;
    // strnlen, because a member filled to its last byte has no terminator.
    size_t n = strnlen(at, c.textSize);
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, at, n);
    text[n] = 0;
    // Doubling the apostrophes keeps a device or item name such as O'Neil from ending the SQL
    // literal early.
    SqlEscape(out, cap, text);
}

// Appends one column with a leading comma, so it must follow text that already has a first entry.
// A value of 2205 gives ",Vin1=2205" in an update and ",2205" in an insert.
void AddValue(SMTextBuilder& sql, const SMUpsCol& c, const void* block, bool named) {
    // A column without a numeric reference is a text column; only then are textAt and textSize
    // used.
    if (c.val.kind == SMValRef::kNone) {
        char text[128];
        TextOf(c, block, text, sizeof text);
        if (named)
            sql.Add(",%s='%s'", c.name, text);
        else
            sql.Add(",'%s'", text);
    } else if (named) {
        sql.Add(",%s=%d", c.name, NumberOf(c, block));
    } else {
        sql.Add(",%d", NumberOf(c, block));
    }
}

// Spelled out instead of calling isspace, so the result does not depend on the locale. Callers
// cast to unsigned char first.
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---------------------------------------------------------------- statements

bool SMUpsUpdateSql(const SMUpsColumns& c, const void* block, int state, int snapId, int sid,
                    char* out, size_t cap) {
    // Builds the update of the current row. The single adds are not checked; the builder's Ok at
    // the end is the one verdict, so callers must look at the result before they use `out`.
    SMTextBuilder sql(out, cap);
    sql.Add("update %s set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=%d,SnapID=%d",
            c.table, state, snapId);
    for (int i = 0; i < c.n; ++i) AddValue(sql, c.cols[i], block, true);
    // The row is found by sid alone. An update changes existing rows only, so a sid without a row
    // leaves the table as it was.
    sql.Add(" where sid=%d", sid);
    return sql.Ok();
}

bool SMUpsInsertSql(const SMUpsColumns& c, const void* block, int state, int snapId, int sid,
                    char* out, size_t cap) {
    SMTextBuilder sql(out, cap);
    sql.Add("insert into %s(SID,DateUpd,State,SnapID", c.table);
    // Names here and values below are paired by position, so both loops must walk c.cols in the
    // same order, and the fixed names before them must match the order of sid, time, state and
    // snapId.
    for (int i = 0; i < c.n; ++i) sql.Add(",%s", c.cols[i].name);
    sql.Add(") values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d", sid, state, snapId);
    for (int i = 0; i < c.n; ++i) AddValue(sql, c.cols[i], block, false);
    sql.Add(")");
    return sql.Ok();
}

int SMUpsState(int flags, const int* alarms) {
    // Bit 0 of flags wins over a missing alarm array: flags 1 with null alarms is still the alarm
    // state, while flags 0 with null alarms is the fault state.
    if (flags & 1) return SM_STATE_ALARM;
    return alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
}

int SMUpsSnapId(int flags, const int* snap) {
    // The snapshot id counts only when bit 4 of flags is set and a pointer is given; otherwise the
    // row stores 0.
    return ((flags & 16) && snap) ? *snap : 0;
}

void SMUpsAppendAlarms(CSMBase& module, char* brief, size_t cap, const int* alarms, int limit) {
    char text[512];
    // Without alarm text the brief stays exactly as the caller composed it.
    if (module.GetAlmDetail(text, alarms, limit, sizeof text) <= 0) return;
    const size_t used = strnlen(brief, cap);
    // Needs room for at least one character and the terminator: with cap 1024, 1022 used bytes
    // still take one character and 1023 take none. Longer text is cut by snprintf.
    if (used + 1 >= cap) return;
    snprintf(brief + used, cap - used, "%s", text);
}

// A point's answer is an int. Where a pointer fits in one, the text's address is returned;
// elsewhere its offset from the start of the block, which the receiver has to add to the block's
// address.
int SMUpsTextPoint(const void* block, const char* text) {
    if (sizeof(void*) <= sizeof(int)) return static_cast<int>(reinterpret_cast<intptr_t>(text));
    return static_cast<int>(text - static_cast<const char*>(block));
}

// buf brings the name and is overwritten by the text once a name matches exactly, case included.
// No capacity is passed, so the caller's buffer must hold t.size bytes. On false, buf and len are
// untouched, and the caller can go on to look up the same name among the numeric variables.
bool SMUpsEvalText(const SMUpsText* texts, size_t n, const void* block, char* buf, int* len) {
    for (size_t i = 0; i < n; ++i) {
        const SMUpsText& t = texts[i];
        if (strcmp(buf, t.name) != 0) continue;
        const char* text = static_cast<const char*>(block) + t.at;
        // Stops one short of the member's size, so the terminator stays within t.size bytes even
        // when the member is full.
        const int k = static_cast<int>(strnlen(text, t.size - 1));
        memcpy(buf, text, static_cast<size_t>(k));
        buf[k] = 0;
        *len = k;
        return true;
    }
    return false;
}

// The match is reported apart from the value, since an offset or address leaves no int free to
// mean "not found".
bool SMUpsTextVal(const SMUpsText* texts, size_t n, const void* block, int point, int* out) {
    for (size_t i = 0; i < n; ++i) {
        if (texts[i].point != point) continue;
        *out = SMUpsTextPoint(block, static_cast<const char*>(block) + texts[i].at);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- conversions

int SMUpsTrunc(double v) {
    // Only NaN differs from itself. It has to go first: it would pass both range tests below, and
    // converting it to int is undefined.
    if (!(v == v)) return 0;
    // Values beyond the int range are held at its ends, as converting them would be undefined too.
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    // Cuts toward zero and never rounds: 2.99 gives 2 and -2.99 gives -2. The same holds for
    // products: 2.05 * 100 is slightly below 205 in binary and gives 204.
    return static_cast<int>(v);
}

// Takes leading blanks, one sign, digits and one decimal point, and stops at the first other
// character: "12.5V" gives 12.5 and ".5" gives 0.5. Exponents, hex and words such as "nan", which
// strtod alone would accept, are not read as such. The text need not be terminated, as only `len`
// characters are looked at.
double SMUpsDecimal(const char* text, int len) {
    if (!text || len <= 0) return 0.0;
    // The number's own characters, converted by the C library as they
    // stand (so that "2.05" is the double nearest 2.05, as everywhere).
    char num[SMReply::kCap + 4];
    // k reads from the text and t writes to num. Every copy but the sign's requires t < kCap, so t
    // ends at kCap at most and the terminator still fits.
    int k = 0, t = 0;
    while (k < len && IsBlank(static_cast<unsigned char>(text[k]))) ++k;
    if (k < len && (text[k] == '+' || text[k] == '-')) num[t++] = text[k++];
    bool digits = false;
    while (k < len && IsDigit(text[k]) && t < SMReply::kCap) {
        num[t++] = text[k++];
        digits = true;
    }
    if (k < len && text[k] == '.' && t < SMReply::kCap) {
        num[t++] = text[k++];
        while (k < len && IsDigit(text[k]) && t < SMReply::kCap) {
            num[t++] = text[k++];
            digits = true;
        }
    }
    // A lone sign or point, or a field without a leading number, is 0.0 and never reaches strtod.
    if (!digits) return 0.0;
    num[t] = 0;
    return strtod(num, nullptr);
}

// Whole numbers only: blanks, one sign, then digits up to the first other character, so "12.7"
// gives 12. Null, empty or digitless text gives 0.
int SMUpsInteger(const char* text, int len) {
    if (!text || len <= 0) return 0;
    int k = 0;
    while (k < len && IsBlank(static_cast<unsigned char>(text[k]))) ++k;
    bool negative = false;
    if (k < len && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    long long v = 0;
    for (; k < len && IsDigit(text[k]); ++k) {
        v = v * 10 + (text[k] - '0');
        // Held at 2147483648, one above INT_MAX, so that the same magnitude with a minus sign
        // still gives INT_MIN. Capping at each digit also keeps v far from overflowing, however
        // many digits follow.
        if (v > 1LL + INT_MAX) v = 1LL + INT_MAX;
    }
    if (negative) v = -v;
    // A positive number held at 2147483648 becomes INT_MAX here; the negative side fits as it is.
    if (v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

// Reads digits of either case from the first character on, with no blanks, sign or prefix skipped:
// "1F" gives 31, while "0x1F" stops at the x and gives 0.
uint32_t SMUpsHex(const char* text, int len) {
    if (!text || len <= 0) return 0;
    uint64_t v = 0;
    for (int k = 0; k < len; ++k) {
        const char c = text[k];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * 16 + static_cast<unsigned>(d);
        // Once held, the value stays held, since another digit only makes it larger: "1FFFFFFFF"
        // gives 0xFFFFFFFF and not its low 32 bits.
        if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;  // as the C library holds an unsigned long
    }
    return static_cast<uint32_t>(v);
}

// ---------------------------------------------------------------- CSMUpsCommon

CSMUpsCommon::CSMUpsCommon(int type, const char* note, int points, const SMModel& model)
    : CSMBase(type), m_model(model), m_bInfoRead(false), m_bRatingRead(false) {
    // Hands the base class the block that the methods below fill. Both read flags start false, as
    // neither the ratings nor the identification has been read yet.
    SetModel(note, points, &m_val, sizeof m_val);
}

CSMUpsCommon::~CSMUpsCommon() {}

// Registers the driver's own model. kValueModel is used only to answer DataVal and VarEval, so
// changing its names or notes does not change what is registered.
void CSMUpsCommon::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, m_model);
}

int CSMUpsCommon::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, "tbUps", kTbUps, true);
}

// Strips spaces, and only spaces, from both ends and returns the length left. `out` needs len + 1
// bytes. "  AB " with len 5 gives first 2, last 3 and the text "AB".
int CSMUpsCommon::IvalTrim(char* out, const char* field, int len) {
    if (!out) return 0;
    out[0] = 0;
    if (!field || len <= 0) return 0;
    int first = 0, last = len - 1;
    while (first < len && field[first] == ' ') ++first;
    while (last >= first && field[last] == ' ') --last;
    // For a field of spaces, first runs to len while last stays at len - 1, so n is 0 and `out`
    // remains the empty string set above.
    const int n = last - first + 1;
    if (n <= 0) return 0;
    memcpy(out, field + first, static_cast<size_t>(n));
    out[n] = 0;
    return n;
}

// Stores each number once a separator closes it and returns how many were stored. With separators
// " " and "\r" and scale 10, "220.5 50.0\r" gives 2205 and 500. A number still open at the end of
// the text is not counted. pos moves past each stored number, so a further call can resume there.
int CSMUpsCommon::SplitNumbers(int* vals, const char* reply, int& pos, int len, int count,
                               const char* seps, double scale) {
    if (!vals || !reply || !seps) return 0;
    int i = 0;
    int open = -1;  // where the open number starts
    for (int j = pos < 0 ? 0 : pos; j < len; ++j) {
        const char c = reply[j];
        // strchr also finds the terminator of seps, so a zero byte in the answer would pass for a
        // separator without the first test. Runs of separators are skipped, as no number is open.
        if (c != 0 && strchr(seps, c)) {
            if (open >= 0) {
                vals[i++] = SMUpsTrunc(SMUpsDecimal(reply + open, j - open) * scale);
                pos = j + 1;
                open = -1;
            }
        } else if (open < 0) {
            // Checked when a number opens and not when it closes, so vals never gets more than
            // count entries and pos is left on the first character of the number not taken.
            if (i >= count) {
                pos = j;
                return i;
            }
            open = j;
        }
    }
    return i;
}

// Reads eight characters from `at`, the first being b7; any character but '0' counts as 1.
// "00001001" gives 9, which sets b3 and b0.
void CSMUpsCommon::StatusDigits(const char* text, int at, int end) {
    unsigned status = 0;
    for (int k = 0; k < 8; ++k) {
        const int j = at + k;
        // A missing digit (the answer ended before it) reads 0; so does the
        // terminator itself, which is no status digit.
        status = status * 2 + ((j >= 0 && j < end && text[j] != '0') ? 1 : 0);
    }
    SetStatus(static_cast<uint8_t>(status));
}

// Sets the status value and its eight single bits together, so the two agree in the stored row.
// The array runs from b7 down, which is why entry k takes bit 7 - k.
void CSMUpsCommon::SetStatus(uint8_t status) {
    uint8_t* bits[8] = {&m_val.b7, &m_val.b6, &m_val.b5, &m_val.b4,
                        &m_val.b3, &m_val.b2, &m_val.b1, &m_val.b0};
    m_val.status = status;
    for (int k = 0; k < 8; ++k) *bits[k] = (status >> (7 - k)) & 1;
}

void CSMUpsCommon::PutFields(const SMUpsField* fields, int n, const int* nums, float multiplier) {
    for (int i = 0; i < n; ++i) {
        const SMUpsField& f = fields[i];
        // f.number counts from 1. Nothing here checks it against the length of nums, so the caller
        // must make sure that the answer held as many numbers as the field table names.
        const int v = nums[f.number - 1];
        switch (f.conv) {
            case SMUpsField::kAsIs: m_val.*f.member = v; break;
            // Brings numbers split at scale 100 to the block's tenths: 22050 becomes 2205. The
            // integer division drops the last digit, so 5999 becomes 599.
            case SMUpsField::kTenths: m_val.*f.member = v / 10; break;
            case SMUpsField::kBattery:
                // single precision, as the unit's firmware computes it
                m_val.*f.member = SMUpsTrunc(static_cast<float>(v) * multiplier);
                break;
        }
    }
}

// Cuts the answer at fixed places: company at 1 to 15, mode at 17 to 26, version at 28 to 37. The
// caller must supply at least 38 readable bytes, as no length is passed. The characters at 0, 16
// and 27 are skipped.
void CSMUpsCommon::ReadIdent(const char* answer) {
    // A field of control characters or bytes that are no text is no name:
    // such characters read as spaces, so that a maker field without a
    // printable character falls back to the device's name.
    auto field = [answer](int from, int len, char* out) {
        // Large enough for the longest field of 15. It is not terminated, which is fine as
        // IvalTrim goes by length.
        char clean[16];
        for (int k = 0; k < len; ++k) {
            const unsigned char c = static_cast<unsigned char>(answer[from + k]);
            clean[k] = (c < 0x20 || c == 0x7F || c == 0xFF) ? ' ' : static_cast<char>(c);
        }
        return IvalTrim(out, clean, len);
    };
    if (field(1, 15, m_val.company) == 0) {
        if (m_pItem) {
            // At most 15 characters of the item's name, leaving the sixteenth byte for the
            // terminator.
            const size_t n = strnlen(m_pItem->szName, 15);
            memcpy(m_val.company, m_pItem->szName, n);
            m_val.company[n] = 0;
        } else {
            snprintf(m_val.company, sizeof m_val.company, "%s", " ");
        }
    }
    field(17, 10, m_val.mode);
    field(28, 10, m_val.version);
}

// Sends one more request in the order pause, send, settle, await. True means that the request went
// out and an answer came; only then should the caller use r.
bool CSMUpsCommon::FollowUp(ISerBase* ser, const SMLineAsk& ask, int wait, unsigned settleMs,
                            SMReply* r) {
    // The test also keeps a negative wait from turning into a huge unsigned pause.
    if (wait > 0) qxsm::SleepMs(static_cast<unsigned>(wait));
    const int sent = SMLineRequest(ser, ask, r);
    if (settleMs) qxsm::SleepMs(settleMs);
    // After a failed send no answer is awaited, though the settling pause has already been kept.
    return sent > 0 && SMLineAwait(ser, ask, wait, m_pItem, r) > 0;
}

// Points 31 to 33 are the texts, 34 and 35 tell whether identification and ratings have been read,
// and the rest goes to the table of points 1 to 30.
int CSMUpsCommon::DataVal(int point) {
    int text = 0;
    if (SMUpsTextVal(kTexts, std::size(kTexts), &m_val, point, &text)) return text;
    switch (point) {
        case 0: return 0;
        case 34: return m_bInfoRead ? 1 : 0;
        case 35: return m_bRatingRead ? 1 : 0;
        default: break;
    }
    return DataValModel(kValueModel, &m_val, point);
}

int CSMUpsCommon::VarEval(char* buf) {
    if (!buf) return -1;
    int n = 0;
    // Text names are tried first because kValues does not list them; buf still holds the name when
    // the table is searched next.
    if (SMUpsEvalText(kTexts, std::size(kTexts), &m_val, buf, &n)) return n;
    return VarEvalModel(kValueModel, &m_val, buf);
}

// Call it before composing the brief or storing rows, so that a fault stores zeros instead of the
// last readings.
int CSMUpsCommon::UpsState(int flags, const int* alarms) {
    if (!alarms) {
        // The fault row holds zeros, ratings and texts included.  The read
        // flags go with them: otherwise the ratings and the identification
        // would stay empty until the library is loaded anew, as nothing
        // asks for them again.
        memset(&m_val, 0, sizeof m_val);
        m_bInfoRead = m_bRatingRead = false;
    }
    return SMUpsState(flags, alarms);
}

// Takes separate column lists for the current row and the history row, so a driver may keep fewer
// columns in one of them. Both are read from m_val as it stands at the call.
int CSMUpsCommon::StoreRows(const SMUpsColumns& update, const SMUpsColumns& insert, int state,
                            int flags, const int* snap, int sid, IDbBase* hist, const char* brief,
                            bool briefSetsSt) {
    return StoreRowsBy(state, SMUpsSnapId(flags, snap), sid, hist, m_pItem != nullptr, brief,
                       briefSetsSt, SMUpsRows{update, insert, &m_val});
}

// Gives drivers access to a list that is local to this source file. It has static storage, so the
// reference stays valid.
const SMUpsColumns& CSMUpsCommon::Q1Columns() {
    return kQ1Columns;
}

// Multiplies in 64 bits before dividing, which keeps the fraction: 2205 * 3 / 10 gives 661, while
// dividing first would give 660. The result is cut toward zero, a zero divisor gives 0, and
// results beyond 32 bits are held at the limits.
int32_t CSMUpsCommon::MulDiv(int32_t a, int32_t b, int32_t div) {
    if (div == 0) return 0;
    const long long v = static_cast<long long>(a) * b / div;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(v);
}
