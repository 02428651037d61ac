#include "modules/ups/SMUpsEast.h"

#include <cstdio>
#include <cstring>

namespace {

// clang-format off
const SMModel kModel = {.category = 0x0300, .typeWord = "UPS", .typeNote = "易事特 EA86系列及兼容...",
                        .table = "tbUps", .needsLive = true,
                        .points = ups_def::kQ1, .nPoints = SMCount(ups_def::kQ1),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = true, .briefJoin = ""};
// clang-format on

// The answers are read 100 ms after the status query, and after the others
// 100 ms or the caller's wait when it is longer.
constexpr SMWait kFollowUpWait = SMWait::ArgAbove(100, 100);

// Every query must go out whole (the count its length); every answer starts
// with its leading character and its last byte is a carriage return.
// "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000001\r": input, (unused),
// output, load, frequency, battery, temperature, the status digits.
const SMLineAsk kStatus = {.query = "Q1\r",
                           .wait = SMWait::Default(100),
                           .cap = 50,
                           .expect = 47,
                           .lead = '(',
                           .minLen = 2,
                           .term = '\r'};
// "!..." with at least 8 numbers: capacity (2nd), time (3rd), v4 (4th),
// output frequency (8th).
const SMLineAsk kBattery = {
    .query = "G1\r", .wait = kFollowUpWait, .cap = 128, .lead = '!', .minLen = 2, .term = '\r'};
// "!..." with at least 12 numbers: input voltages 2 and 3 (2nd, 3rd), v1 to
// v3 (4th to 6th), load (12th).
const SMLineAsk kInputs = {
    .query = "G3\r", .wait = kFollowUpWait, .cap = 128, .lead = '!', .minLen = 2, .term = '\r'};
// "#220.0 020 024.0 50.0\r", "#VENDOR          MODEL-1K   V1.02     \r"
const SMLineAsk kRating = {.query = "F\r",
                           .wait = kFollowUpWait,
                           .cap = 50,
                           .expect = 22,
                           .lead = '#',
                           .minLen = 2,
                           .term = '\r'};
const SMLineAsk kIdent = {.query = "I\r",
                          .wait = kFollowUpWait,
                          .cap = 50,
                          .expect = 39,
                          .lead = '#',
                          .minLen = 39,
                          .term = '\r'};

using B = SMUpsBlock;
using F = SMUpsField;

// Where the numbers of each answer go (all read in tenths as they are).
// clang-format off
const SMUpsField kStatusFields[] = {
    {.member = &B::Vin1, .number = 1, .conv = F::kAsIs}, {.member = &B::Vout, .number = 3, .conv = F::kAsIs}, {.member = &B::Aout, .number = 4, .conv = F::kAsIs},
    {.member = &B::Fin, .number = 5, .conv = F::kAsIs},  {.member = &B::Fout, .number = 5, .conv = F::kAsIs}, {.member = &B::Vbatt, .number = 6, .conv = F::kAsIs},
    {.member = &B::Tem, .number = 7, .conv = F::kAsIs},
};
const SMUpsField kBatteryFields[] = {
    {.member = &B::Pbatt, .number = 2, .conv = F::kAsIs}, {.member = &B::Mbatt, .number = 3, .conv = F::kAsIs}, {.member = &B::v4, .number = 4, .conv = F::kAsIs},
    {.member = &B::Fout, .number = 8, .conv = F::kAsIs},
};
const SMUpsField kInputFields[] = {
    {.member = &B::Vin2, .number = 2, .conv = F::kAsIs}, {.member = &B::Vin3, .number = 3, .conv = F::kAsIs}, {.member = &B::v1, .number = 4, .conv = F::kAsIs},
    {.member = &B::v2, .number = 5, .conv = F::kAsIs},   {.member = &B::v3, .number = 6, .conv = F::kAsIs},   {.member = &B::Pout, .number = 12, .conv = F::kAsIs},
};
const SMUpsField kRatingFields[] = {
    {.member = &B::Ved, .number = 1, .conv = F::kAsIs}, {.member = &B::Aed, .number = 2, .conv = F::kAsIs}, {.member = &B::Vdc, .number = 3, .conv = F::kAsIs},
    {.member = &B::Fed, .number = 4, .conv = F::kAsIs},
};
// clang-format on

}  // namespace

CSMUpsEast::CSMUpsEast() : CSMUpsCommon(0x0306, "QXUPS-EAST", 35, kModel) {
    m_val.Pbatt = 1000;
    m_val.Mbatt = 120;
}

CSMUpsEast::~CSMUpsEast() {}

int CSMUpsEast::GetVals(int* vals, const char* reply, int& pos, int len, int count) {
    return SplitNumbers(vals, reply, pos, len, count, " /+\r", 10.0);
}

int CSMUpsEast::DataGet(ISerBase* ser, int, int wait) {
    // Without G1 answers the capacity and the time count down on every call
    // and start over: 1000 after 200, 120 after 20.
    const long long pbatt = static_cast<long long>(m_val.Pbatt) - 5;
    m_val.Pbatt = pbatt <= 199 ? 1000 : static_cast<int32_t>(pbatt);
    const long long mbatt = static_cast<long long>(m_val.Mbatt) - 3;
    m_val.Mbatt = mbatt <= 19 ? 120 : static_cast<int32_t>(mbatt);

    SMReply r;
    if (LineExchange(ser, kStatus, wait, &r) < 0) return 0;
    const char* a = reinterpret_cast<const char*>(r.buf);
    int e[12] = {0};
    int pos = 1;
    if (GetVals(e, a, pos, r.n, 7) < 7) return 0;
    // The eight status digits must lie inside the answer, before its
    // carriage return (which is no status digit).
    if (pos + 8 > r.n - 1) return 0;

    m_val.Pout = m_val.v1 = m_val.v2 = m_val.v3 = m_val.v4 = 0;
    PutFields(kStatusFields, e, 1.0f);
    StatusDigits(a, pos, r.n - 1);
    m_val.Vin2 = m_val.Vin3 = 0;
    // Without their read flag the ratings and the texts are 0: they are set
    // only together with the flag, and UpsState clears them with it.

    // The follow-ups fail silently.
    int p = 1;
    if (FollowUp(ser, kBattery, wait, 0, &r) && GetVals(e, a, p, r.n, 8) >= 8)
        PutFields(kBatteryFields, e, 1.0f);
    p = 1;
    if (FollowUp(ser, kInputs, wait, 0, &r) && GetVals(e, a, p, r.n, 12) >= 12)
        PutFields(kInputFields, e, 1.0f);
    p = 1;
    if (!m_bRatingRead && FollowUp(ser, kRating, wait, 0, &r) && GetVals(e, a, p, r.n, 4) >= 4) {
        m_bRatingRead = true;
        PutFields(kRatingFields, e, 1.0f);
        m_val.VAed = MulDiv(e[0], e[1], 1000);
    }
    if (!m_bInfoRead && FollowUp(ser, kIdent, wait, 0, &r)) {
        m_bInfoRead = true;
        ReadIdent(a);
    }
    return 1;
}

int CSMUpsEast::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    const int state = UpsState(flags, alarms);
    // The brief lists the points in alarm, at most five, and nothing else.
    char brief[256];
    GetAlmDetail(brief, alarms, 5, sizeof brief);
    return StoreRows(Q1Columns(), Q1Columns(), state, flags, snap, sid, hist, brief, true);
}

int CSMUpsEast::DoFunc(ISerBase* ser, int, int func, void*, int) {
    if (!ChannelReady(ser)) return 0;
    if (func == 1) {
        // Cancels a shutdown; no answer is read.
        static const SMLineAsk kCancel = {.query = "Q\r", .written = kWrittenIgnored};
        SMReply r;
        SMLineRequest(ser, kCancel, &r);
    }
    return 1;
}
