// What the UPS modules share.  The single-phase UPSs (the Q1-style serial
// UPS, the APC Smart-UPS, the EAST UPS and the UPS-III) keep one value block
// and one data table, tbUps, answer the same point numbers and variable
// names and store their rows by one sequence; they differ in their protocol,
// in their definitions and in the column order of their statements.  The
// three-phase base keeps its own block and table (tbUpsEx) but writes its
// statements with the same composer.
#ifndef QXSM_MODULES_UPS_SMUPSCOMMON_H
#define QXSM_MODULES_UPS_SMUPSCOMMON_H

#include <cstddef>
#include <cstdint>

#include "core/SMBase.h"

// The value block of the single-phase UPSs (what Data returns); members are
// named after their tbUps columns.
struct SMUpsBlock {
    int32_t Vin1, Vin2, Vin3;  // input voltages, tenths of a volt
    int32_t Fin;               // input frequency, tenths of a hertz
    int32_t Vout;              // output voltage
    int32_t Aout;              // output current or load
    int32_t Fout;              // output frequency
    int32_t Pout;              // output load
    int32_t Tem;               // temperature, tenths of a degree
    uint8_t status;            // the status digits as one byte, b7 the high bit
    uint8_t b7, b6, b5, b4, b3, b2, b1, b0;
    int32_t Vbatt, Pbatt, Mbatt;       // battery voltage, capacity, time
    int32_t Ved, Aed, VAed, Vdc, Fed;  // ratings
    char company[16];                  // identification texts, NUL-terminated
    char mode[12];
    char version[12];
    int32_t v1, v2, v3, v4;  // further values (the input fault voltage in v1)
};

// ---------------------------------------------------------------- statements

// A column of a data-table statement: its name and where its value sits in
// the module's block (a number, or a text written as a quoted literal).
struct SMUpsCol {
    const char* name;
    SMValRef val;             // a number; kind kNone: a text
    unsigned short textAt;    // a text: its offset in the block
    unsigned short textSize;  // and the member's size
};
#define SM_UPS_NUM(Block, m)       \
    SMUpsCol {                     \
#m, SM_VAL(Block, m), 0, 0 \
    }
#define SM_UPS_TEXT(Block, m)                              \
    SMUpsCol {                                             \
#m, SM_NOVAL, offsetof(Block, m), sizeof(Block::m) \
    }

struct SMUpsColumns {
    const char* table;
    const SMUpsCol* cols;
    int n;
};

// "update <table> set DateUpd=<now>,State=..,SnapID=..,<columns> where sid=.."
// and "insert into <table>(SID,DateUpd,State,SnapID,<columns>) values(..)",
// composed into `out` (capacity `cap`) with every text's apostrophes
// doubled; false when the statement does not fit.
bool SMUpsUpdateSql(const SMUpsColumns& c, const void* block, int state, int snapId, int sid,
                    char* out, size_t cap);
bool SMUpsInsertSql(const SMUpsColumns& c, const void* block, int state, int snapId, int sid,
                    char* out, size_t cap);

// The state of a stored UPS row: fault without alarm words, otherwise normal
// (the alarm bits do not raise it); alarm when flags bit 0 is set.
int SMUpsState(int flags, const int* alarms);
// The snapshot of a stored row: *snap when flags bit 4 is set, else 0.
int SMUpsSnapId(int flags, const int* snap);
// Appends to the brief `brief` (capacity `cap`) the alarm texts of the
// module's GetAlmDetail, at most `limit`.
void SMUpsAppendAlarms(CSMBase& module, char* brief, size_t cap, const int* alarms, int limit);
// What CSMBase::StoreRowsBy composes for a UPS: the current row from the
// block by `update`, the history row by `insert`.
struct SMUpsRows {
    const SMUpsColumns& update;
    const SMUpsColumns& insert;
    const void* block;
    bool operator()(bool history, int state, int snapId, int sid, char* out, size_t cap) const {
        return history ? SMUpsInsertSql(insert, block, state, snapId, sid, out, cap)
                       : SMUpsUpdateSql(update, block, state, snapId, sid, out, cap);
    }
};

// What DataVal gives for a text of a value block: on a target whose
// addresses fit an int, the text's address, as the hosts of the unit
// expect; elsewhere the text's offset in the block Data() returns, so that a
// host reaches it as Data() + offset (VarEval gives the same texts).
int SMUpsTextPoint(const void* block, const char* text);

// An identification text of a value block: the point that gives it, the
// variable that names it, where it sits and its size (NUL included).
struct SMUpsText {
    int point;
    const char* name;
    size_t at, size;
};
// When `buf` names one of the `n` texts, copies that text (NUL-terminated,
// at most size - 1 bytes) over the name and sets `*len`; false when it names
// none of them.
bool SMUpsEvalText(const SMUpsText* texts, size_t n, const void* block, char* buf, int* len);
// When `point` is that of one of the `n` texts, sets `*out` to what DataVal
// gives for it (SMUpsTextPoint); false when it is none of theirs.
bool SMUpsTextVal(const SMUpsText* texts, size_t n, const void* block, int point, int* out);

// The conversions of the ASCII protocols; `text` holds `len` characters,
// read no further.  A decimal number (blanks, a sign, digits, a point and
// decimals; no exponent), 0 when there is none; leading decimal digits
// (blanks and a sign first), 0 when none; leading hexadecimal digits.
double SMUpsDecimal(const char* text, int len);
int SMUpsInteger(const char* text, int len);
uint32_t SMUpsHex(const char* text, int len);
// A double truncated toward zero, held within the int range.
int SMUpsTrunc(double v);

// ---------------------------------------------------------------- definitions

// A tbSMDef row of a UPS, in the kit's point form: point `fld` and its
// definition, without a value of its own (the block's points are answered
// by the module's value table).
constexpr SMPoint SMUpsDef(int fld, const SMDefRow& def) {
    return SMPoint{.fld = fld, .val = SM_NOVAL, .def = def};
}

// The sixteen definitions of the Q1-style UPS, which the EAST UPS registers
// as they are and the other UPSs in part.
// clang-format off
namespace ups_def {
inline constexpr SMPoint kVin1 =
    SMUpsDef(1, {.var = "Vin1", .group = 1, .note = "输入电压", .scale = 10, .rule = 6,
                 .low = "2000", .lowNote = "最小值|允许最低输入电压,低于此值告警",
                 .high = "2350", .highNote = "最大值|允许最高输入电压,超过此值告警"});
inline constexpr SMPoint kFin =
    SMUpsDef(4, {.var = "Fin", .group = 1, .note = "输入频率", .scale = 10, .rule = 0,
                 .low = "490", .lowNote = "最小值|允许最低输入频率,低于此值告警",
                 .high = "510", .highNote = "最大值|允许最高输入频率,超过此值告警"});
inline constexpr SMPoint kVout =
    SMUpsDef(5, {.var = "Vout", .group = 1, .note = "输出电压", .scale = 10, .rule = 0,
                 .low = "0", .lowNote = "最小值|允许最低输出电压,低于此值告警",
                 .high = "2350", .highNote = "最大值|允许最高输出电压,超过此值告警"});
inline constexpr SMPoint kAout =
    SMUpsDef(6, {.var = "Aout", .group = 1, .note = "输出电流", .scale = 10, .rule = 0,
                 .low = "0", .lowNote = "最小值|允许最低输出电流,低于此值告警",
                 .high = "1500", .highNote = "最大值|允许最高输出电流,超过此值告警"});
inline constexpr SMPoint kFout =
    SMUpsDef(7, {.var = "Fout", .group = 1, .note = "输出频率", .scale = 10, .rule = 0,
                 .low = "490", .lowNote = "最小值|允许最低输出频率,低于此值告警",
                 .high = "2350", .highNote = "最大值|允许最高输出频率,超过此值告警"});
inline constexpr SMPoint kPout =
    SMUpsDef(8, {.var = "Pout", .group = 1, .note = "输出负载", .scale = 10, .rule = 0,
                 .low = "2000", .lowNote = "最小值|允许最低输出负载,低于此值告警",
                 .high = "2350", .highNote = "最大值|允许最高输出负载,超过此值告警"});
inline constexpr SMPoint kB7 =
    SMUpsDef(11, {.var = "b7", .group = 1, .note = "b7市电异常", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示异常",
                  .high = "0", .highNote = ""});
inline constexpr SMPoint kB6 =
    SMUpsDef(12, {.var = "b6", .group = 1, .note = "b6电池低电压", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示低电压",
                  .high = "0", .highNote = ""});
inline constexpr SMPoint kB5 =
    SMUpsDef(13, {.var = "b5", .group = 1, .note = "b5旁路模式", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示旁路模式",
                  .high = "0", .highNote = ""});
inline constexpr SMPoint kB4 =
    SMUpsDef(14, {.var = "b4", .group = 1, .note = "b4 UPS故障", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示UPS故障",
                  .high = "0", .highNote = ""});
inline constexpr SMPoint kB3 =
    SMUpsDef(15, {.var = "b3", .group = 1, .note = "b3 UPS在线式", .scale = 1, .rule = 0,
                  .low = "0", .lowNote = "1表示后备式,常为0",
                  .high = "0", .highNote = ""});
inline constexpr SMPoint kB2 =
    SMUpsDef(16, {.var = "b2", .group = 1, .note = "b2 UPS测试中", .scale = 1, .rule = 0,
                  .low = "0", .lowNote = "1表示测试中",
                  .high = "0", .highNote = "0"});
inline constexpr SMPoint kB1 =
    SMUpsDef(17, {.var = "b1", .group = 1, .note = "b1关机有效", .scale = 1, .rule = 0,
                  .low = "0", .lowNote = "1表示配置关机后有效",
                  .high = "0", .highNote = ""});
inline constexpr SMPoint kB0 =
    SMUpsDef(18, {.var = "b0", .group = 1, .note = "b0蜂鸣", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示蜂鸣响起",
                  .high = "0", .highNote = "0"});
inline constexpr SMPoint kVbatt =
    SMUpsDef(19, {.var = "Vbatt", .group = 1, .note = "电池电压", .scale = 10, .rule = 0,
                  .low = "2000", .lowNote = "最小值|允许最低电池电压,低于此值告警",
                  .high = "2350", .highNote = "最大值|允许最高电池电压,超过此值告警"});
inline constexpr SMPoint kPbatt =
    SMUpsDef(20, {.var = "Pbatt", .group = 1, .note = "电池容量", .scale = 10, .rule = 0,
                  .low = "300", .lowNote = "最小值|允许最低容量,低于此值告警",
                  .high = "0", .highNote = ""});

inline constexpr SMPoint kQ1[] = {kVin1, kFin, kVout, kAout, kFout, kPout, kB7, kB6,
                                  kB5, kB4, kB3, kB2, kB1, kB0, kVbatt, kPbatt};
}  // namespace ups_def
// clang-format on

// A field of an ASCII answer: the block member that takes number `number`
// (from 1) of the answer, as split into numbers: as it is, in tenths of
// the split value (hundredths / 10), or as a battery voltage (the split
// value times the device's multiplier, in single precision).
struct SMUpsField {
    int32_t SMUpsBlock::*member;
    int number;
    enum Conv : unsigned char { kAsIs, kTenths, kBattery } conv;
};

// ---------------------------------------------------------------- the modules' part

class CSMUpsCommon : public CSMBase {
public:
    ~CSMUpsCommon() override;

    // The type row and the definitions of the module's model.
    void RegDb(IDbBase* db, int force) override;
    // tbUps in the live and the second database where missing, then the
    // device's rows; 0 without a live database.
    int ChkDb(tagSMItem* item) override;
    // Points 0 to 35 (0 for point 0, the texts as SMUpsTextPoint says, the
    // read flags as 34 and 35); -1 for any other number.
    int DataVal(int point) override;
    // The variable names of the block; -1 (and `buf` kept) for others.
    int VarEval(char* buf) override;

    // One fixed-width text field of `len` characters: `out` (at least len + 1
    // bytes) receives the characters from the first to the last one that is
    // not a space, and a NUL; their number.
    static int IvalTrim(char* out, const char* field, int len);

protected:
    // `model` names the module's type row and definitions (tbUps).
    CSMUpsCommon(int type, const char* note, int points, const SMModel& model);

    // ---- the text protocols
    // Splits an answer into numbers from `pos` (GetVals): a character of
    // `seps` ends the open number, which is stored as its value times
    // `scale`, truncated; at most `count` numbers, after which `pos` is the
    // first character of the next field (else the character after the last
    // separator).  The count of numbers.
    static int SplitNumbers(int* vals, const char* reply, int& pos, int len, int count,
                            const char* seps, double scale);
    // The eight status digits from `at` (b7 first): "0" reads 0, any other
    // character 1.  The digits are the answer's text before its terminator
    // at `end`: a digit at or past it reads 0.
    void StatusDigits(const char* text, int at, int end);
    // The status byte and its bits, b7 the high bit.
    void SetStatus(uint8_t status);
    // Puts the numbers `nums` (number k at nums[k - 1]) into the fields.
    void PutFields(const SMUpsField* fields, int n, const int* nums, float multiplier);
    template <size_t N>
    void PutFields(const SMUpsField (&fields)[N], const int* nums, float multiplier) {
        PutFields(fields, static_cast<int>(N), nums, multiplier);
    }
    // The identification texts from an answer of at least 39 characters:
    // maker (characters 1-15, the device's name when empty), model (17-26)
    // and version (28-37).  Characters without a glyph read as spaces.
    void ReadIdent(const char* answer);
    // A follow-up query: `wait` ms first when it is above 0, the query, a
    // pause of `settleMs`, and the answer when the query went out.
    bool FollowUp(ISerBase* ser, const SMLineAsk& ask, int wait, unsigned settleMs, SMReply* r);

    // ---- storage
    // The UPS state (SMUpsState).  A fault clears the block, and the read
    // flags with it (see the .cpp).
    int UpsState(int flags, const int* alarms);
    // The brief `brief` (capacity `cap`) followed by the alarm texts of
    // GetAlmDetail, at most `limit`.
    void AppendAlarms(char* brief, size_t cap, const int* alarms, int limit) {
        SMUpsAppendAlarms(*this, brief, cap, alarms, limit);
    }
    // The detail row (with a current device), the current row, the brief
    // (with St when briefSetsSt) and the history row.  1 when the last
    // tracked statement (current row, history row) succeeded or none ran.
    int StoreRows(const SMUpsColumns& update, const SMUpsColumns& insert, int state, int flags,
                  const int* snap, int sid, IDbBase* hist, const char* brief, bool briefSetsSt);
    // The columns of the Q1-style and the EAST UPS, the current row's and
    // the history row's alike.
    static const SMUpsColumns& Q1Columns();

    // Clamped products of the rating arithmetic: a * b / div.
    static int32_t MulDiv(int32_t a, int32_t b, int32_t div);

    const SMModel& m_model;
    SMUpsBlock m_val;
    bool m_bInfoRead;    // the identification texts have been read
    bool m_bRatingRead;  // the rating values have been read
};

#endif
