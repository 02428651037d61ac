#include "modules/ups/SMUps.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// clang-format off
const SMModel kModel = {.category = 0x0300, .typeWord = "UPS", .typeNote = "UPS山特兼容KR APC...",
                        .table = "tbUps", .needsLive = true,
                        .points = ups_def::kQ1, .nPoints = SMCount(ups_def::kQ1),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};
// clang-format on

using B = SMUpsBlock;
using F = SMUpsField;

// How a status answer is laid out: where its numbers go, how many there
// are, and how many characters come before the status digits b7 ... b0.
struct Layout {
    const SMUpsField* fields;
    int nFields;
    int numbers;
    int statusAfter;
};

// The default layout: input, input fault, output, load, frequency,
// battery, temperature, the status digits.
//   "(221.3 221.3 219.8 018 50.1 2.27 30.5 00000001\r" (47 bytes)
// clang-format off
const SMUpsField kDefaultFields[] = {
    {.member = &B::Vin1, .number = 1, .conv = F::kTenths},
    {.member = &B::v1, .number = 2, .conv = F::kTenths},
    {.member = &B::Vout, .number = 3, .conv = F::kTenths},
    {.member = &B::Aout, .number = 4, .conv = F::kTenths},
    {.member = &B::Fin, .number = 5, .conv = F::kTenths},
    {.member = &B::Fout, .number = 5, .conv = F::kTenths},
    {.member = &B::Vbatt, .number = 6, .conv = F::kBattery},
    {.member = &B::Tem, .number = 7, .conv = F::kTenths},
};
// The QGS layout: input, input frequency, output, output frequency, load
// (6th), battery (9th), temperature (11th); the 5th, 7th, 8th and 10th are
// not used, two characters come before the status digits.
//   "(231.5 50.0 230.1 50.0 003.4 012 272.1 272.1 054.6 ---.- 028.0 0000000010\r"
const SMUpsField kQgsFields[] = {
    {.member = &B::Vin1, .number = 1, .conv = F::kTenths},
    {.member = &B::Fin, .number = 2, .conv = F::kTenths},
    {.member = &B::Vout, .number = 3, .conv = F::kTenths},
    {.member = &B::Fout, .number = 4, .conv = F::kTenths},
    {.member = &B::Aout, .number = 6, .conv = F::kTenths},
    {.member = &B::Vbatt, .number = 9, .conv = F::kBattery},
    {.member = &B::Tem, .number = 11, .conv = F::kTenths},
};
// clang-format on
const Layout kDefault = {.fields = kDefaultFields,
                         .nFields = static_cast<int>(std::size(kDefaultFields)),
                         .numbers = 7,
                         .statusAfter = 0};
const Layout kQgs = {.fields = kQgsFields,
                     .nFields = static_cast<int>(std::size(kQgsFields)),
                     .numbers = 11,
                     .statusAfter = 2};

// The status query of each nOption.
struct Query {
    const char* text;
    const Layout* layout;
    bool followUps;  // Q2, F and I follow
    int expect;      // the longest answer of the layout; 0: not known
};
// clang-format off
const Query kQueries[] = {
    {.text = "Q1\r\n", .layout = &kDefault, .followUps = true,  .expect = 47},  // 0 and unknown options
    {.text = "Q6\r\n", .layout = &kDefault, .followUps = true,  .expect = 0},   // 1
    {.text = "QGS\r",  .layout = &kQgs,     .followUps = true,  .expect = 74},  // 2
    {.text = "Q1\r",   .layout = &kDefault, .followUps = true,  .expect = 47},  // 3
    {.text = "QS\r\n", .layout = &kDefault, .followUps = true,  .expect = 0},   // 4
    {.text = "Q2\r",   .layout = &kDefault, .followUps = true,  .expect = 0},   // 5
    {.text = "Q1\r",   .layout = &kDefault, .followUps = false, .expect = 47},  // 6: the status query alone
};
// clang-format on

const Query& QueryOf(int option) {
    if (option > 0 && option < static_cast<int>(std::size(kQueries))) return kQueries[option];
    return kQueries[0];
}

// The answers wait 150 ms unless the caller gives a wait; the follow-ups
// pause 150 ms after their query on top of that.
constexpr SMWait kReplyWait = SMWait::ArgAbove(0, 150);
constexpr unsigned kFollowUpPause = 150;

// The follow-up queries: each goes on to its answer only when every
// character of it went out; an answer starts with its leading character and
// its last byte is a carriage return.
// "(220.1 219.5 221.0\r": the first number is not used.
const SMLineAsk kInputs = {
    .query = "Q2\r", .wait = kReplyWait, .cap = 256, .lead = '(', .minLen = 2, .term = '\r'};
// "#220.0 020 024.0 50.0\r": voltage, current, battery voltage, frequency.
const SMLineAsk kRating = {.query = "F\r",
                           .wait = kReplyWait,
                           .cap = 256,
                           .expect = 22,
                           .lead = '#',
                           .minLen = 2,
                           .term = '\r'};
// "#VENDOR          MODEL-1K   V1.02     \r": maker (1-15), model (17-26),
// version (28-37), 39 bytes at least.
const SMLineAsk kIdent = {.query = "I\r",
                          .wait = kReplyWait,
                          .cap = 256,
                          .expect = 39,
                          .lead = '#',
                          .minLen = 39,
                          .term = '\r'};

const SMUpsField kInputFields[] = {
    {.member = &B::Vin2, .number = 2, .conv = F::kTenths},
    {.member = &B::Vin3, .number = 3, .conv = F::kTenths},
};
const SMUpsField kRatingFields[] = {
    {.member = &B::Ved, .number = 1, .conv = F::kTenths},
    {.member = &B::Aed, .number = 2, .conv = F::kTenths},
    {.member = &B::Vdc, .number = 3, .conv = F::kTenths},
    {.member = &B::Fed, .number = 4, .conv = F::kTenths},
};

}  // namespace

CSMUps::CSMUps() : CSMUpsCommon(0x0300, "QX-SANK", 35, kModel) {
    m_val.Pbatt = 1000;
    m_val.Mbatt = 120;
}

CSMUps::~CSMUps() {}

int CSMUps::GetVals(int* vals, const char* reply, int& pos, int len, int count) {
    return SplitNumbers(vals, reply, pos, len, count, " /\r", 100.0);
}

int CSMUps::DataGet(ISerBase* ser, int, int wait) {
    const Query& q = QueryOf(CurrentOption());
    // The status query fails only when nothing went out: a short count still
    // reads the answer.  The answer is all that was read: it starts with "("
    // and its last byte is a carriage return.
    const SMLineAsk ask = {.query = q.text,
                           .written = kWrittenAny,
                           .purge = true,
                           .wait = kReplyWait,
                           .cap = 256,
                           .expect = q.expect,
                           .lead = '(',
                           .minLen = 2,
                           .term = '\r'};
    SMReply r;
    if (LineExchange(ser, ask, wait, &r) < 0) return 0;
    const char* a = reinterpret_cast<const char*>(r.buf);
    const int end = r.n - 1;  // the carriage return

    // Number k at h[k - 1]; a number the answer lacks reads 0.
    int h[11] = {0};
    int pos = 1;
    GetVals(h, a, pos, r.n, q.layout->numbers);

    // Everything but the ratings and the texts is this poll's.
    const SMUpsBlock kept = m_val;
    memset(&m_val, 0, sizeof m_val);
    m_val.Ved = kept.Ved;
    m_val.Aed = kept.Aed;
    m_val.VAed = kept.VAed;
    m_val.Vdc = kept.Vdc;
    m_val.Fed = kept.Fed;
    memcpy(m_val.company, kept.company, sizeof m_val.company);
    memcpy(m_val.mode, kept.mode, sizeof m_val.mode);
    memcpy(m_val.version, kept.version, sizeof m_val.version);

    // The battery multiplier: nParam2 x 0.1, rounded to single precision.
    float multiplier = 1.0f;
    if (m_pItem && m_pItem->nParam2 > 0) multiplier = static_cast<float>(m_pItem->nParam2 * 0.1);
    PutFields(q.layout->fields, q.layout->nFields, h, multiplier);
    StatusDigits(a, pos + q.layout->statusAfter, end);
    // Without their read flag the ratings and the texts are 0: they are set
    // only together with the flag, and UpsState clears them with it.
    if (!q.followUps) return 1;

    // The follow-ups fail silently: the poll has its values.
    if (FollowUp(ser, kInputs, wait, kFollowUpPause, &r)) {
        int v[3] = {0, 0, 0};
        int p = 1;
        if (GetVals(v, a, p, r.n, 3) >= 3) PutFields(kInputFields, v, 1.0f);
    }
    if (!m_bRatingRead && FollowUp(ser, kRating, wait, kFollowUpPause, &r)) {
        int v[4] = {0, 0, 0, 0};
        int p = 1;
        if (GetVals(v, a, p, r.n, 4) >= 4) {
            m_bRatingRead = true;
            PutFields(kRatingFields, v, 1.0f);
            m_val.VAed = MulDiv(v[0] / 10, v[1], 10000);  // volts x amperes / 10, tenths
        }
    }
    if (!m_bInfoRead && FollowUp(ser, kIdent, wait, kFollowUpPause, &r)) {
        m_bInfoRead = true;
        ReadIdent(a);
    }
    return 1;
}

int CSMUps::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    const int state = UpsState(flags, alarms);
    char brief[1024];
    snprintf(brief, sizeof brief, "输入电压:%1.1fV, 输出电压:%1.1fV, 输出负载:%d%%",
             m_val.Vin1 / 10.0, m_val.Vout / 10.0, m_val.Aout / 10);
    AppendAlarms(brief, sizeof brief, alarms, 3);
    return StoreRows(Q1Columns(), Q1Columns(), state, flags, snap, sid, hist, brief, false);
}

int CSMUps::DoFunc(ISerBase* ser, int, int func, void* data, int) {
    if (!ChannelReady(ser)) return 0;
    char text[24];
    switch (func) {
        case 1: snprintf(text, sizeof text, "%s", "Q\r"); break;  // cancel the shutdown
        case 8000: snprintf(text, sizeof text, "%s", "T\r"); break;
        case 8001: {  // a test of the given minutes, at most 99
            if (!data) return 0;
            int minutes;
            memcpy(&minutes, data, sizeof minutes);
            if (minutes > 99) minutes = 99;
            snprintf(text, sizeof text, "T%02d\r", minutes);
            break;
        }
        case 8002: snprintf(text, sizeof text, "%s", "TL\r"); break;
        case 8003: snprintf(text, sizeof text, "%s", "CT\r"); break;
        default: return 1;
    }
    // A command has no answer; what the channel took is not checked.
    const SMLineAsk ask = {.query = text, .written = kWrittenIgnored};
    SMReply r;
    SMLineRequest(ser, ask, &r);
    return 1;
}
