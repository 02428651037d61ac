#include "modules/alarm/SMAlmBase.h"

#include <cstring>

#include "proto/GsmPdu.h"

namespace {

const char kCreateAlarm[] =
    "create table tbAlarm(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,DevId INTEGER,Status INTEGER,"
    "Signal INTEGER,iSignal INTEGER)";

// The signal strength: weakest at which a message still goes out.
const SMPoint kSignal[] = {
    {.fld = 1,
     .val = SM_NOVAL,
     .def = {.var = "Signal",
             .group = 1,
             .note = "信号强度",
             .scale = 1,
             .rule = 0,
             .low = "2",
             .lowNote = "最弱|可发出短信最弱强度",
             .high = "0",
             .highNote = ""}},
};
const SMModel kSignalModel = {.category = 0x0A00,
                              .typeWord = "",
                              .typeNote = "",
                              .table = "tbAlarm",
                              .needsLive = true,
                              .points = kSignal,
                              .nPoints = SMCount(kSignal),
                              .forceAlarmFlags = 1,
                              .snapshots = true,
                              .briefSetsSt = true,
                              .briefJoin = ""};

}  // namespace

std::string SMHostText(const void* data, int len, int cap) {
    if (!data || cap <= 0) return std::string();
    const char* p = static_cast<const char*>(data);
    const int bound = len > 0 && len < cap ? len : cap;
    // Within `bound`: up to the zero, not ending inside a character.
    const int n = GbkFit(p, bound);
    return std::string(p, static_cast<size_t>(n));
}

bool SMHostNumber(const std::string& in, const char* prefix, int maxDigits, const char* extra,
                  std::string* out) {
    std::string n = in;
    if (!n.empty() && prefix && n.compare(0, strlen(prefix), prefix) != 0) n = prefix + n;
    int digits = 0;
    for (char c : n) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (!extra || !strchr(extra, c) || c == 0)
            return false;
    }
    if (digits > maxDigits) return false;
    *out = in.empty() ? std::string() : n;
    return true;
}

bool SMCsqValue(const unsigned char* reply, int n, int* value) {
    if (!reply || n <= 0) return false;
    const void* comma = memchr(reply, ',', static_cast<size_t>(n));
    if (!comma) return false;
    const int end = static_cast<int>(static_cast<const unsigned char*>(comma) - reply);
    const void* colon = memchr(reply, ':', static_cast<size_t>(end));
    if (!colon) return false;
    int i = static_cast<int>(static_cast<const unsigned char*>(colon) - reply) + 1;
    while (i < end && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    int v = 0, digits = 0;
    for (; i < end && reply[i] >= '0' && reply[i] <= '9' && digits < 3; ++i, ++digits)
        v = v * 10 + (reply[i] - '0');
    while (i < end && (reply[i] == ' ' || reply[i] == '\t')) ++i;
    if (digits == 0 || i != end) return false;
    *value = v;
    return true;
}

bool SMHas(const unsigned char* reply, int n, const char* text) {
    return reply && n > 0 && text && memmem(reply, static_cast<size_t>(n), text, strlen(text));
}

CSMAlmBase::CSMAlmBase(int type, const char* note, int points, const char* word, const char* desc)
    : CSMBase(type), m_word(word), m_desc(desc) {
    SetModel(note, points, nullptr, 0);
}

void CSMAlmBase::RegDb(IDbBase* db, int force) {
    if (!db) return;
    if (QueryIntSql(db, "select count(*) from tbSMType where Type=%d", m_nType) == 0) {
        char note[2 * sizeof m_szNote], word[64], desc[128];
        SqlEscape(note, sizeof note, m_szNote);
        SqlEscape(word, sizeof word, m_word);
        SqlEscape(desc, sizeof desc, m_desc);
        if (m_word)
            ExecSql(db, "insert into tbSMType values(%d,%d,'%s %s','%s')", m_nType, 0x0A00, word,
                    note, desc);
        else
            ExecSql(db, "insert into tbSMType values(%d,%d,'%s','%s')", m_nType, 0x0A00, note,
                    desc);
    }
    if (NeedDef(db, force) == 1) RegDefRows(db, kSignalModel);
}

int CSMAlmBase::ChkDb(tagSMItem* item) {
    return ChkDbAlarm(item, true);
}

int CSMAlmBase::DataVal(int point) {
    return point == 1 ? m_nSignal : -1;
}

int CSMAlmBase::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    return StoreSignal(flags, alarms, snap, sid, hist, m_nSignal);
}

int CSMAlmBase::ChkDbAlarm(tagSMItem* item, bool secondToo) {
    if (!m_pDb) return 0;
    int last = 0;
    if (m_pDb->TableExists("tbAlarm") == 0) last = m_pDb->Exec(kCreateAlarm);
    if (secondToo && m_pDb2 && m_pDb2->TableExists("tbAlarm") == 0)
        last = m_pDb2->Exec(kCreateAlarm);
    if (item) return ChkDbDatInit("tbAlarm", item);
    return last == 0 ? 1 : 0;
}

int CSMAlmBase::StoreSignal(int flags, const int* alarms, const int* snap, int sid, IDbBase* hist,
                            int signal) {
    int state = SM_STATE_NORMAL, iSignal = 0;
    if (alarms) {
        iSignal = alarms[0] & 1;
    } else {
        state = SM_STATE_FAULT;
        signal = 0;
        iSignal = SM_STATE_FAULT;
    }
    if (flags & 1) state = SM_STATE_ALARM;
    const int snapId = (flags & 16) && snap ? *snap : 0;
    sid = ResolveSid(sid);
    IDbBase* db = hist ? hist : m_pDb;
    if (!db) return 0;
    const int rc = ExecSql(db,
                           "update tbAlmGsm set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
                           "State=%d,SnapID=%d,Signal=%d,iSignal=%d where sid=%d",
                           state, snapId, signal, iSignal, sid);
    return rc == 0 ? 1 : 0;
}
