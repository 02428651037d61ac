#include "modules/ups/SMUpsEast.h"

#include <cstdio>
#include <cstring>

namespace {

// clang-format off
const SMModel kModel = {
    0x0300, "UPS", "易事特 EA86系列及兼容...",  // tbSMType: category, name, description
    "tbUps", true,
    ups_def::kQ1, SMCount(ups_def::kQ1),       // the Q1-style UPS's sixteen definitions
    1, true, true, "",
};
// clang-format on

// The answers are read 100 ms after the status query, and after the others
// 100 ms or the caller's wait when it is longer.
constexpr SMWait kFollowUpWait = SMWait::ArgAbove(100, 100);

// "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000001\r": input, (unused),
// output, load, frequency, battery, temperature, the status digits.
const SMLineAsk kStatus = {"Q1\r", '(', '\r', 2, 50, 47, SMWait::Default(100), false};
// "!..." with at least 8 numbers: capacity (2nd), time (3rd), v4 (4th),
// output frequency (8th).
const SMLineAsk kBattery = {"G1\r", '!', '\r', 2, 128, 0, kFollowUpWait, false};
// "!..." with at least 12 numbers: input voltages 2 and 3 (2nd, 3rd), v1 to
// v3 (4th to 6th), load (12th).
const SMLineAsk kInputs = {"G3\r", '!', '\r', 2, 128, 0, kFollowUpWait, false};
// "#220.0 020 024.0 50.0\r", "#VENDOR          MODEL-1K   V1.02     \r"
const SMLineAsk kRating = {"F\r", '#', '\r', 2, 50, 22, kFollowUpWait, false};
const SMLineAsk kIdent = {"I\r", '#', '\r', 39, 50, 39, kFollowUpWait, false};

using B = SMUpsBlock;
using F = SMUpsField;

// Where the numbers of each answer go (all read in tenths as they are).
// clang-format off
const SMUpsField kStatusFields[] = {
    {&B::Vin1, 1, F::kAsIs}, {&B::Vout, 3, F::kAsIs}, {&B::Aout, 4, F::kAsIs},
    {&B::Fin, 5, F::kAsIs},  {&B::Fout, 5, F::kAsIs}, {&B::Vbatt, 6, F::kAsIs},
    {&B::Tem, 7, F::kAsIs},
};
const SMUpsField kBatteryFields[] = {
    {&B::Pbatt, 2, F::kAsIs}, {&B::Mbatt, 3, F::kAsIs}, {&B::v4, 4, F::kAsIs},
    {&B::Fout, 8, F::kAsIs},
};
const SMUpsField kInputFields[] = {
    {&B::Vin2, 2, F::kAsIs}, {&B::Vin3, 3, F::kAsIs}, {&B::v1, 4, F::kAsIs},
    {&B::v2, 5, F::kAsIs},   {&B::v3, 6, F::kAsIs},   {&B::Pout, 12, F::kAsIs},
};
const SMUpsField kRatingFields[] = {
    {&B::Ved, 1, F::kAsIs}, {&B::Aed, 2, F::kAsIs}, {&B::Vdc, 3, F::kAsIs},
    {&B::Fed, 4, F::kAsIs},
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
        static const SMLineAsk kCancel = {"Q\r", 0, 0, 0, 0, 0, SMWait::None(), false};
        SMReply r;
        SMLineRequest(ser, kCancel, &r);
    }
    return 1;
}
