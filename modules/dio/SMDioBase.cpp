#include "modules/dio/SMDioBase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/dio/SMDioTable.h"

namespace {

// A brief is one line: at most this many bytes before its apostrophes are
// doubled, so that the statement's text always holds it whole.
const size_t kBriefBytes = 511;

const char kAllNormal[] = "(全部正常)";
const char kOthersNormal[] = "(其他正常)";
const char kFault[] = "(故障)";
const char kInputAlarm[] = ":告警 ";
const char kOutputOn[] = ":关闭 ";
const char kMore[] = "...";

// A name as it may be shown and stored: printable ASCII and whole GBK
// characters as they are, any other byte (a control character, a lone or
// broken lead byte, a byte GBK does not use) as '?'; at most kNameBytes
// bytes, never cut inside a character.  Names come from the database,
// where anyone may have written anything.
std::string SafeName(const char* in) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    while (*p && out.size() < CSMDioBase::kNameBytes) {
        const unsigned char c = p[0];
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++p;
        } else if (c >= 0x81 && c <= 0xFE && p[1] >= 0x40 && p[1] <= 0xFE && p[1] != 0x7F) {
            if (out.size() + 2 > CSMDioBase::kNameBytes) break;
            out += static_cast<char>(c);
            out += static_cast<char>(p[1]);
            p += 2;
        } else {
            out += '?';
            ++p;
        }
    }
    return out;
}

bool AlarmBit(const int* alarms, int point) {
    return (static_cast<unsigned>(alarms[0]) >> (point - 1)) & 1u;
}

// "1" .. "999": the digits of a point number and nothing else.
bool PointNumber(const char* s, int* n) {
    const size_t len = strlen(s);
    if (len < 1 || len > 3 || strspn(s, "0123456789") != len) return false;
    *n = atoi(s);
    return true;
}

}  // namespace

CSMDioBase::CSMDioBase(int type) : CSMBase(type), m_nPoints(8), m_nInputs(8) {
    memset(m_val, 0, sizeof m_val);
    m_pData = reinterpret_cast<unsigned char*>(m_val);
}

CSMDioBase::~CSMDioBase() {}

const SMModel& CSMDioBase::TypeModel() {
    static const SMModel kModel = {.category = 0x0900,
                                   .typeWord = "开关量",
                                   .typeNote = "开关量输入,内置",
                                   .table = "tbDio",
                                   .needsLive = true,
                                   .points = nullptr,
                                   .nPoints = 0,
                                   .forceAlarmFlags = 1,
                                   .snapshots = true,
                                   .briefSetsSt = true,
                                   .briefJoin = ""};
    return kModel;
}

void CSMDioBase::WriteDefs(IDbBase* db, int force, const SMPoint* defs, int count) {
    if (NeedDef(db, force) != 1) return;
    SMModel m = TypeModel();
    m.points = defs;
    m.nPoints = count;
    RegDefRows(db, m);
}

void CSMDioBase::RegDb(IDbBase* db, int force) {
    if (!db) return;
    RegTypeRow(db, force, TypeModel());
    ChkDef(db, force);
    // The names users gave, read afresh: a name removed since is gone.  A
    // query that cannot be opened keeps the names as they were.
    const int n = snprintf(m_buffer, sizeof m_buffer,
                           "select SID,Fld,ANote from tbSMDef  where Type=%d union all select "
                           "SID,Fld,ANote from tbSMDefVal where Type=%d order by SID,Fld",
                           m_nType, m_nType);
    if (n < 0 || n >= static_cast<int>(sizeof m_buffer)) return;
    const int h = db->OpenQuery(m_buffer, -1);
    if (h < 0) return;
    std::map<long long, std::string> names;
    for (; db->IsEof(h) != 1; db->MoveNext(h)) {
        const int sid = db->GetInt(h, "SID");
        const int fld = db->GetInt(h, "Fld");
        const char* text = db->GetText(h, "ANote");
        // A point number of 1000 or more would be another device's key.
        if (!text || !*text || sid < 0 || fld < 1 || fld > 999) continue;
        names[sid * 1000LL + fld] = SafeName(text);
    }
    db->CloseQuery(h);
    m_mapNote.swap(names);
}

int CSMDioBase::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, "tbDio", kDioCreateSql, true);
}

int CSMDioBase::DataVal(int point) {
    if (point < 0 || point > m_nDataSize || point > kMostPoints) return -1;
    return m_val[point];
}

void CSMDioBase::ChkDef(IDbBase*, int) {}

std::string CSMDioBase::GetNoteX(int point, int sid) {
    char name[16];
    snprintf(name, sizeof name, "DI %d", point);
    std::string text = name;
    auto typeWide = m_mapNote.find(point);
    if (typeWide != m_mapNote.end()) text = typeWide->second;
    if (sid > 0) {
        auto own = m_mapNote.find(sid * 1000LL + point);
        if (own != m_mapNote.end()) text = own->second;
    }
    return text;
}

int CSMDioBase::VarEval(char* buf) {
    if (!buf || buf[0] != '.' || (buf[1] != 'D' && buf[1] != 'N')) return -1;
    int n = 0;
    if (!PointNumber(buf + 2, &n) || n < 1 || n > m_nDataSize || n > kMostPoints) return -1;
    // The name of the current device's point: the values are its values.
    const std::string text =
        buf[1] == 'D' ? (m_val[n] ? "告警" : "正常") : GetNoteX(n, m_pItem ? m_pItem->nSID : 0);
    memcpy(buf, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

void CSMDioBase::UpdSt(int flags, int* alarms, int sid) {
    if (!m_pDb) return;
    int s = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    if (flags & 1) s = SM_STATE_ALARM;
    // Rows are keyed by the device's own type code, as the host wrote them.
    const int type = CurrentType();
    if (m_pItem && m_pItem->bDetailDev) UpdSubSysState(s, sid);
    const bool bySid = m_pItem && m_pItem->nDetailMode == 2;

    std::string text;
    int inAlarm = 0;
    bool cut = false;
    const int points = m_nPoints < kMostPoints ? m_nPoints : static_cast<int>(kMostPoints);
    for (int j = 1; j <= points; ++j) {
        int p = s;
        if (s == SM_STATE_ALARM && alarms && !AlarmBit(alarms, j)) p = SM_STATE_NORMAL;
        if (bySid) {
            if (QueryIntSql(
                    m_pDb,
                    "select count(*) from tbSubSysDetail where sid=%d and type=%d and Fld=%d", sid,
                    type, j) > 0)
                ExecSql(m_pDb,
                        "update tbSubSysDetail set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
                        "State=%d where sid=%d and type=%d and Fld=%d",
                        p, sid, type, j);
        } else if (QueryIntSql(m_pDb,
                               "select count(*) from tbSubSysDetail where SIDD=%d and Fld=%d", sid,
                               j) > 0) {
            ExecSql(m_pDb,
                    "update tbSubSysDetail set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
                    "State=%d where SIDD=%d and Fld=%d",
                    p, sid, j);
        }
        if (p != SM_STATE_ALARM) continue;
        ++inAlarm;
        const std::string piece = GetNoteX(j, sid) + (j <= m_nInputs ? kInputAlarm : kOutputOn);
        // Names that do not fit the line any more are left out, marked once.
        if (cut) continue;
        if (text.size() + piece.size() + sizeof kOthersNormal + sizeof kMore <= kBriefBytes) {
            text += piece;
        } else {
            text += kMore;
            cut = true;
        }
    }
    if (inAlarm == 0)
        text = kAllNormal;
    else
        text += kOthersNormal;
    if (s == SM_STATE_FAULT) text = kFault;
    UpdBrief(s, text.c_str(), sid);
}

int CSMDioBase::StoreDio(int flags, int* alarms, int* snap, int sid, IDbBase* hist,
                         bool clearOnFault, int points) {
    const DioStoreState st = DioStateOf(flags, alarms, snap);
    if (!alarms && clearOnFault) memset(m_val, 0, sizeof m_val);
    sid = ResolveSid(sid);
    UpdSt(flags, alarms, sid);
    return DioStoreRows(m_pDb, hist, m_buffer, sizeof m_buffer, st, m_val, points, sid);
}

int CSMDioBase::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    return StoreDio(flags, alarms, snap, sid, hist, true, kMostPoints);
}
