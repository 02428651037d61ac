#include "modules/ups/SMUpsSmart.h"

#include <cstdio>
#include <cstring>

#include "core/Seams.h"

namespace {

using B = SMUpsBlock;

// clang-format off
const SMPoint kDefs[] = {
    ups_def::kVin1, ups_def::kFin, ups_def::kVout, ups_def::kAout, ups_def::kFout, ups_def::kPout,
    SMUpsDef(12, {.var = "B6", .group = 1, .note = "电池低电压", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示电池低电压",
                  .high = "0", .highNote = ""}),
    SMUpsDef(13, {.var = "B5", .group = 1, .note = "输出过载", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示旁路模式",
                  .high = "0", .highNote = ""}),
    SMUpsDef(14, {.var = "B4", .group = 1, .note = "电池逆变模式", .scale = 1, .rule = 1,
                  .low = "0", .lowNote = "1表示电池逆变输出",
                  .high = "0", .highNote = ""}),
    SMUpsDef(15, {.var = "B3", .group = 1, .note = "在线模式", .scale = 1, .rule = 0,
                  .low = "0", .lowNote = "1表示在线模式,通常为1",
                  .high = "0", .highNote = ""}),
    ups_def::kVbatt, ups_def::kPbatt,
    SMUpsDef(21, {.var = "Mbatt", .group = 1, .note = "电池时间", .scale = 1, .rule = 0,
                  .low = "5", .lowNote = "最小值|允许最低电池时间,低于此值告警",
                  .high = "0", .highNote = ""}),
};

const SMModel kModel = {.category = 0x0300, .typeWord = "UPS", .typeNote = "APC UPS Smart...",
                        .table = "tbUps", .needsLive = true,
                        .points = kDefs, .nPoints = SMCount(kDefs),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};

// The current row and the history row name their columns in two orders.
const SMUpsCol kUpdateCols[] = {
    SM_UPS_NUM(B, Vin1), SM_UPS_NUM(B, Vin2), SM_UPS_NUM(B, Vin3), SM_UPS_NUM(B, Vout),
    SM_UPS_NUM(B, Aout), SM_UPS_NUM(B, Fin), SM_UPS_NUM(B, Fout), SM_UPS_NUM(B, Vbatt),
    SM_UPS_NUM(B, Pbatt), SM_UPS_NUM(B, Tem), SM_UPS_NUM(B, status),
    SM_UPS_NUM(B, b7), SM_UPS_NUM(B, b6), SM_UPS_NUM(B, b5), SM_UPS_NUM(B, b4),
    SM_UPS_NUM(B, b3), SM_UPS_NUM(B, b2), SM_UPS_NUM(B, b1), SM_UPS_NUM(B, b0),
    SM_UPS_NUM(B, Ved), SM_UPS_NUM(B, Aed), SM_UPS_NUM(B, VAed), SM_UPS_NUM(B, Vdc),
    SM_UPS_NUM(B, v1), SM_UPS_NUM(B, v2), SM_UPS_NUM(B, v3), SM_UPS_NUM(B, Pout),
    SM_UPS_NUM(B, Mbatt),
    SM_UPS_TEXT(B, company), SM_UPS_TEXT(B, mode), SM_UPS_TEXT(B, version),
};
const SMUpsCol kInsertCols[] = {
    SM_UPS_NUM(B, Vin1), SM_UPS_NUM(B, Vin2), SM_UPS_NUM(B, Vin3), SM_UPS_NUM(B, Vout),
    SM_UPS_NUM(B, Aout), SM_UPS_NUM(B, Fin), SM_UPS_NUM(B, Fout), SM_UPS_NUM(B, Vbatt),
    SM_UPS_NUM(B, Pbatt), SM_UPS_NUM(B, Tem), SM_UPS_NUM(B, status),
    SM_UPS_NUM(B, b7), SM_UPS_NUM(B, b6), SM_UPS_NUM(B, b5), SM_UPS_NUM(B, b4),
    SM_UPS_NUM(B, b3), SM_UPS_NUM(B, b2), SM_UPS_NUM(B, b1), SM_UPS_NUM(B, b0),
    SM_UPS_NUM(B, Ved), SM_UPS_NUM(B, Aed), SM_UPS_NUM(B, VAed), SM_UPS_NUM(B, Vdc),
    SM_UPS_NUM(B, v1), SM_UPS_NUM(B, v2), SM_UPS_NUM(B, v3),
    SM_UPS_TEXT(B, company), SM_UPS_TEXT(B, mode), SM_UPS_TEXT(B, version),
    SM_UPS_NUM(B, Pout), SM_UPS_NUM(B, Mbatt),
};
// clang-format on
const SMUpsColumns kUpdate = {"tbUps", kUpdateCols, sizeof kUpdateCols / sizeof kUpdateCols[0]};
const SMUpsColumns kInsert = {"tbUps", kInsertCols, sizeof kInsertCols / sizeof kInsertCols[0]};

// How an answer becomes a value.
enum Conv : unsigned char {
    kTimes10,  // the decimal number times 10, truncated ("036.4" 364)
    kInteger,  // the leading decimal digits ("0045:" 45)
    kStatus,   // hexadecimal: the status byte and its bits ("08")
};

// One question.  `also` is set with the member: to the same value (copy)
// or to 0.  Each answer but that to "/" is read 100 ms after its question.
struct Question {
    const char* letter;
    Conv conv;
    int32_t B::*member = nullptr;
    int expect = 7;  // the longest answer, CR LF included
    int32_t B::*also = nullptr;
    bool copy = false;
    bool pause = true;
};

// The answers of a Smart-UPS on mains, in question order:
//   "036.4" "08" "024" "27.43" "100.0" "012.3" "229.0" "232.0" "227.0"
//   "229.0" "50.00" "025.0" "0045:", each followed by CR LF
// clang-format off
const Question kQuestions[] = {
    {.letter = "C", .conv = kTimes10, .member = &B::Tem},                  // internal temperature
    {.letter = "Q", .conv = kStatus, .expect = 4},                         // status flags
    {.letter = "g", .conv = kInteger, .member = &B::Vdc, .expect = 5},     // nominal battery voltage
    {.letter = "B", .conv = kTimes10, .member = &B::Vbatt},                // battery voltage
    {.letter = "f", .conv = kTimes10, .member = &B::Pbatt},                // battery capacity
    {.letter = "/", .conv = kTimes10, .member = &B::Aed, .also = &B::VAed,
     .pause = false},                                                      // load current
    {.letter = "L", .conv = kTimes10, .member = &B::Vin1},                 // input line voltage
    {.letter = "M", .conv = kTimes10, .member = &B::v1},                   // highest line voltage
    {.letter = "N", .conv = kTimes10, .member = &B::v2, .also = &B::v3},   // lowest line voltage
    {.letter = "O", .conv = kTimes10, .member = &B::Vout},                 // output voltage
    {.letter = "F", .conv = kTimes10, .member = &B::Fout},                 // line frequency
    {.letter = "P", .conv = kTimes10, .member = &B::Pout, .also = &B::Aout,
     .copy = true},                                                        // load power
    {.letter = "j", .conv = kInteger, .member = &B::Mbatt},                // estimated run time
};
// clang-format on

constexpr unsigned kPauseMs = 100;

// Each letter must go out as one character; the answer is all that was
// read, and ends in CR LF.
// "SM" CR LF: the UPS is in its smart mode.
const SMLineAsk kSmartMode = {.query = "Y",
                              .wait = SMWait::Default(kPauseMs),
                              .cap = 50,
                              .expect = 4,
                              .prefix = "SM",
                              .minLen = 4,
                              .termBefore = '\r',
                              .term = '\n'};

}  // namespace

CSMUpsSmart::CSMUpsSmart() : CSMUpsCommon(0x0303, "QX-UPSSMART", 36, kModel) {}

CSMUpsSmart::~CSMUpsSmart() {}

int CSMUpsSmart::DataVal(int point) {
    return point == 36 ? 0 : CSMUpsCommon::DataVal(point);
}

// A poll that fails part-way keeps what its answered questions brought (each
// a reading of this poll) and the earlier values of the others, and reports
// the failure; the host then stores the fault, which clears the block.
int CSMUpsSmart::DataGet(ISerBase* ser, int, int) {
    SMReply r;
    if (LineExchange(ser, kSmartMode, 0, &r) < 0) return 0;
    m_val.Fin = m_val.Vin1 = m_val.Vin2 = m_val.Vin3 = 0;
    m_val.Ved = 2200;
    m_val.v1 = m_val.v2 = m_val.v3 = m_val.v4 = 0;
    for (const Question& q : kQuestions) {
        const SMLineAsk ask = {.query = q.letter,
                               .wait = q.pause ? SMWait::Default(kPauseMs) : SMWait::None(),
                               .cap = 50,
                               .expect = q.expect,
                               .minLen = 2,
                               .termBefore = '\r',
                               .term = '\n'};
        if (LineExchange(ser, ask, 0, &r) < 0) return 0;
        const char* a = reinterpret_cast<const char*>(r.buf);
        switch (q.conv) {
            case kTimes10: m_val.*q.member = SMUpsTrunc(SMUpsDecimal(a, r.n) * 10.0); break;
            case kInteger: m_val.*q.member = SMUpsInteger(a, r.n); break;
            case kStatus: SetStatus(static_cast<uint8_t>(SMUpsHex(a, r.n) & 0xFF)); break;
        }
        if (q.also) m_val.*q.also = q.copy ? m_val.*q.member : 0;
    }
    m_val.Fin = 500;
    if (!m_bInfoRead) {
        snprintf(m_val.company, sizeof m_val.company, "%s", "APC");
        snprintf(m_val.mode, sizeof m_val.mode, "%s", "UPS Smart");
        snprintf(m_val.version, sizeof m_val.version, "%s", "v");
        m_bInfoRead = true;
    }
    return 1;
}

int CSMUpsSmart::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    const int state = UpsState(flags, alarms);
    char brief[1024];
    snprintf(brief, sizeof brief, "输入电压:%1.1fV, 输出电压:%1.1fV, 输出负载:%1.1f%%",
             m_val.Vin1 * 0.1, m_val.Vout * 0.1, m_val.Aout * 0.1);
    AppendAlarms(brief, sizeof brief, alarms, 3);
    return StoreRows(kUpdate, kInsert, state, flags, snap, sid, hist, brief, false);
}

int CSMUpsSmart::DoFunc(ISerBase* ser, int, int func, void*, int) {
    if (!ChannelReady(ser)) return 0;
    if (func == 1) {
        // A self-test; the UPS answers nothing the module reads.
        static const SMLineAsk kTest = {.query = "W", .written = kWrittenIgnored};
        SMReply r;
        SMLineRequest(ser, kTest, &r);
        qxsm::SleepMs(kPauseMs);
    }
    return 1;
}
