#include "modules/power/SMOnOff.h"

#include <cstdio>
#include <cstring>

#include "core/SMLog.h"

namespace {

// The breakers' bytes; DataVal reads them signed itself.
constexpr SMValRef SdVal(int i) {
    return SMValRef{static_cast<unsigned short>(i), SMValRef::kU8};
}
// Breaker i, point i + 1: its byte, its column and its definition.
constexpr SMPoint OnOffPoint(int i, const char* name) {
    return SMPoint{.fld = i + 1,
                   .val = SdVal(i),
                   .column = name,
                   .def = {.var = name,
                           .group = 1,
                           .note = "断开标志",
                           .scale = 1,
                           .rule = 1,
                           .low = "0",
                           .lowNote = "0正常",
                           .high = "0",
                           .highNote = ""}};
}
// clang-format off
const SMPoint kPoints[] = {
    OnOffPoint(0, "sd1"),
    OnOffPoint(1, "sd2"),
    OnOffPoint(2, "sd3"),
    OnOffPoint(3, "sd4"),
    OnOffPoint(4, "sd5"),
    OnOffPoint(5, "sd6"),
};

const SMModel kModel = {.category = 0x0800, .typeWord = "QX-PD220-6", .typeNote = "485接口...",
                        .table = "tbOnoff", .needsLive = true,
                        .points = kPoints, .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1, .snapshots = true, .briefSetsSt = false, .briefJoin = ""};
// clang-format on

// The unit answers one byte per register it is asked for: six registers
// from 0 come back as six data bytes after the byte count, the size of
// three registers' data.  The reply is read at once; it must be this unit's
// answer to function 4 with those six bytes (11 bytes with its CRC).
const unsigned short kStates = 6;
const SMAsk kAsk = {
    .func = 4, .count = kStates / 2, .cap = 20, .minLen = 11, .crc = kCrcTail, .shape = kShapeRead};

const char* const kVarNames[CSMOnOff::kBreakers] = {".sd1", ".sd2", ".sd3", ".sd4", ".sd5", ".sd6"};

}  // namespace

CSMOnOff::CSMOnOff() : CSMBase(0x0200) {
    SetModel("QX-PD220-6", kBreakers, m_sd, sizeof m_sd);
    trace_log("RtLog", "SMOnOff new:%d\n", m_nType);
}

CSMOnOff::~CSMOnOff() {}

void CSMOnOff::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMOnOff::ChkDb(tagSMItem* item) {
    return ChkDbModel(item, kModel);
}

int CSMOnOff::DataVal(int point) {
    if (point < 1 || point > kBreakers) return -1;
    return m_sd[point - 1];
}

int CSMOnOff::DataGet(ISerBase* ser, int addr, int) {
    if (!ChannelReady(ser)) return 0;
    const int len = ModBusCmd(static_cast<unsigned char>(addr), 4, 0, kStates);
    SMReply r;
    if (Exchange(ser, len, kAsk, 0, &r) < 0) return 0;
    for (int i = 0; i < kBreakers; ++i) m_sd[i] = static_cast<int8_t>(r.data[i]);
    return 1;
}

int CSMOnOff::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    if (!alarms) memset(m_sd, 0, sizeof m_sd);
    if (flags & 1) state = SM_STATE_ALARM;
    const int snapId = ((flags & 0x10) && snap) ? *snap : 0;
    sid = ResolveSid(sid);
    int v[kBreakers];
    for (int i = 0; i < kBreakers; ++i) v[i] = m_sd[i];

    int last = 0;
    if (m_pDb) {
        UpdSubSysState(state, sid);
        last = ModelUpdateSql(kModel, state, snapId, v, nullptr, sid, m_buffer, sizeof m_buffer)
                   ? m_pDb->Exec(m_buffer)
                   : -1;
        const char* word[kBreakers];
        for (int i = 0; i < kBreakers; ++i)
            word[i] = state == SM_STATE_FAULT ? "故障" : v[i] ? "断开" : "正常";
        char brief[128];
        snprintf(brief, sizeof brief, "%s,%s,%s,%s,%s,%s", word[0], word[1], word[2], word[3],
                 word[4], word[5]);
        UpdBriefNoSt(brief, sid);
    }
    if (hist) {
        // Alarm rows beyond the newest 1000 of the table go; normal and fault
        // rows are only thinned when they are written.
        last = ExecSql(hist,
                       "delete from tbOnoff where State=1 and (DID not in(select DID from tbOnoff "
                       "order by DateUpd desc limit 1000))");
        // A normal or fault row is written when the device has none yet or its
        // newest dated row is over an hour old.  The history grows for years,
        // so neither question counts it: the first reads one row of the
        // device, the second its newest dated row (one entry of the (SID,
        // DateUpd) index), and both cost the same at any size of the table.
        bool store = state == SM_STATE_ALARM;
        if (!store)
            store = QueryIntSql(hist,
                                "select count(*) from (select 1 from tbOnoff where SID=%d limit 1)",
                                sid) == 0 ||
                    QueryIntSql(hist,
                                "select count(*) from (select DateUpd from tbOnoff where SID=%d "
                                "and DateUpd is not null order by DateUpd desc limit 1) where "
                                "DateUpd<datetime('now','localtime','-60 minutes')",
                                sid) > 0;
        if (store)
            last =
                ModelHistorySql(kModel, state, snapId, v, nullptr, sid, m_buffer, sizeof m_buffer)
                    ? hist->Exec(m_buffer)
                    : -1;
    }
    return last == 0 ? 1 : 0;
}

int CSMOnOff::DoFunc(ISerBase*, int, int, void*, int) {
    return 1;
}

int CSMOnOff::DoFunc(int, void*, int) {
    return 1;
}

int CSMOnOff::VarEval(char* buf) {
    if (!buf) return -1;
    for (int i = 0; i < kBreakers; ++i) {
        if (strcmp(buf, kVarNames[i]) != 0) continue;
        const char* text = m_sd[i] ? "断开" : "闭合";
        const size_t n = strlen(text);
        memcpy(buf, text, n + 1);
        return static_cast<int>(n);
    }
    return -1;
}
