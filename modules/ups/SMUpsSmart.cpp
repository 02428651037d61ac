#include "modules/ups/SMUpsSmart.h"

#include <cstdio>
#include <cstring>

#include "core/Seams.h"

namespace {

using B = SMUpsBlock;

// clang-format off
const SMPoint kDefs[] = {
    ups_def::kVin1, ups_def::kFin, ups_def::kVout, ups_def::kAout, ups_def::kFout, ups_def::kPout,
    SMUpsDef(12, "B6", "电池低电压", 1, 1, "0", "1表示电池低电压", "0", ""),
    SMUpsDef(13, "B5", "输出过载", 1, 1, "0", "1表示旁路模式", "0", ""),
    SMUpsDef(14, "B4", "电池逆变模式", 1, 1, "0", "1表示电池逆变输出", "0", ""),
    SMUpsDef(15, "B3", "在线模式", 1, 0, "0", "1表示在线模式,通常为1", "0", ""),
    ups_def::kVbatt, ups_def::kPbatt,
    SMUpsDef(21, "Mbatt", "电池时间", 1, 0, "5", "最小值|允许最低电池时间,低于此值告警", "0", ""),
};

const SMModel kModel = {
    0x0300, "UPS", "APC UPS Smart...",  // tbSMType: category, name, description
    "tbUps", true,
    kDefs, SMCount(kDefs),
    1, true, false, "",
};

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
    int32_t B::*member;
    int32_t B::*also;
    bool copy;
    int expect;  // the longest answer, CR LF included
    bool pause;
};

// The answers of a Smart-UPS on mains, in question order:
//   "036.4" "08" "024" "27.43" "100.0" "012.3" "229.0" "232.0" "227.0"
//   "229.0" "50.00" "025.0" "0045:", each followed by CR LF
// clang-format off
const Question kQuestions[] = {
    {"C", kTimes10, &B::Tem,   nullptr,  false, 7, true},   // internal temperature
    {"Q", kStatus,  nullptr,   nullptr,  false, 4, true},   // status flags
    {"g", kInteger, &B::Vdc,   nullptr,  false, 5, true},   // nominal battery voltage
    {"B", kTimes10, &B::Vbatt, nullptr,  false, 7, true},   // battery voltage
    {"f", kTimes10, &B::Pbatt, nullptr,  false, 7, true},   // battery capacity
    {"/", kTimes10, &B::Aed,   &B::VAed, false, 7, false},  // load current
    {"L", kTimes10, &B::Vin1,  nullptr,  false, 7, true},   // input line voltage
    {"M", kTimes10, &B::v1,    nullptr,  false, 7, true},   // highest line voltage
    {"N", kTimes10, &B::v2,    &B::v3,   false, 7, true},   // lowest line voltage
    {"O", kTimes10, &B::Vout,  nullptr,  false, 7, true},   // output voltage
    {"F", kTimes10, &B::Fout,  nullptr,  false, 7, true},   // line frequency
    {"P", kTimes10, &B::Pout,  &B::Aout, true,  7, true},   // load power
    {"j", kInteger, &B::Mbatt, nullptr,  false, 7, true},   // estimated run time
};
// clang-format on

constexpr unsigned kPauseMs = 100;

// "SM" CR LF: the UPS is in its smart mode.
const SMLineAsk kSmartMode = {"Y", 0, '\n', 4, 50, 4, SMWait::Default(kPauseMs), false, "SM", '\r'};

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
        const SMLineAsk ask = {q.letter,
                               0,
                               '\n',
                               2,
                               50,
                               q.expect,
                               q.pause ? SMWait::Default(kPauseMs) : SMWait::None(),
                               false,
                               nullptr,
                               '\r'};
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
        static const SMLineAsk kTest = {"W", 0, 0, 0, 0, 0, SMWait::None(), false};
        SMReply r;
        SMLineRequest(ser, kTest, &r);
        qxsm::SleepMs(kPauseMs);
    }
    return 1;
}
