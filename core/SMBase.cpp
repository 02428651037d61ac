#include "core/SMBase.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/SMTextBuilder.h"
#include "core/Seams.h"
#include "proto/BufHelper.h"

// One buffer for all instances, refilled by each ExecSql and QueryIntSql call. A statement has to
// be finished before the next is formatted, and no argument may point into the buffer.
char CSMBase::m_buffer[8196];

// Doubles apostrophes so the text can sit inside a quoted SQL literal. The >= test keeps room for
// the terminator: with cap 6, "it's ok" becomes "it''s", five characters plus the zero. A null
// input gives an empty string.
char* SqlEscape(char* out, size_t cap, const char* in) {
    if (!out || cap == 0) return out;
    size_t o = 0;
    for (const char* p = in ? in : ""; *p; ++p) {
        size_t need = (*p == '\'') ? 2 : 1;
        if (o + need >= cap) break;  // never leave a lone apostrophe at a cut
        out[o++] = *p;
        if (need == 2) out[o++] = '\'';
    }
    out[o] = 0;
    return out;
}

CSMBase::CSMBase(int type)
    : m_nType(type),
      m_nDataSize(0),
      m_pManager(nullptr),
      m_pDb(nullptr),
      m_pDb2(nullptr),
      m_pItem(nullptr),
      m_pData(nullptr) {
    memset(m_szNote, 0, sizeof m_szNote);
    memset(m_bufCmd, 0, sizeof m_bufCmd);
    snprintf(m_szNote, sizeof m_szNote, "%s", "ISMBase基类");
}

CSMBase::~CSMBase() {}

// The data block stays the caller's: it is cleared here and only pointed to, never freed, so it
// must outlive its use through Data(). points is the number of alarm bits GetAlmDetail will scan,
// not a byte count.
void CSMBase::SetModel(const char* note, int points, void* data, size_t dataBytes) {
    snprintf(m_szNote, sizeof m_szNote, "%s", note ? note : "");
    m_nDataSize = points;
    if (data && dataBytes) memset(data, 0, dataBytes);
    m_pData = static_cast<unsigned char*>(data);
}

int CSMBase::GetType() {
    return m_nType;
}
const char* CSMBase::GetNote() {
    return m_szNote;
}
int CSMBase::GetMask() {
    return 0;
}
void CSMBase::SetManager(ISMManager* mgr) {
    m_pManager = mgr;
}
void CSMBase::RegDb(IDbBase*, int) {}

// Index 1 sets the second database and any other index sets the main one. Brief and state updates
// go to the main one; ChkDbTable creates missing tables in both.
void CSMBase::SetDb(IDbBase* db, int index) {
    if (index == 1)
        m_pDb2 = db;
    else
        m_pDb = db;
}

int CSMBase::ChkDb(tagSMItem*) {
    return 0;
}
int CSMBase::DataSize() {
    return m_nDataSize;
}
unsigned char* CSMBase::Data() {
    return m_pData;
}
// -1 means there is no such point, the same answer DataValModel gives.
int CSMBase::DataVal(int) {
    return -1;
}
int CSMBase::DataGet(ISerBase*, int, int) {
    return 0;
}
int CSMBase::DataUpd(int, int*, int*, int, IDbBase*) {
    return 0;
}
int CSMBase::DoFunc(ISerBase*, int, int, void*, int) {
    return 0;
}

// Short form for callers that have already selected an item: channel and address come from the
// last DoItem. Without an item or its channel it returns 0 and sends nothing.
int CSMBase::DoFunc(int func, void* data, int len) {
    if (!m_pItem || !m_pItem->pSer) return 0;
    // Through the table, so that a module's own long form runs.
    ISMBase* self = this;
    return self->DoFunc(m_pItem->pSer, m_pItem->nAddr, func, data, len);
}

// Keeps the pointer, not a copy, so the item must stay alive until another one replaces it.
int CSMBase::DoItem(tagSMItem* item, int) {
    m_pItem = item;
    return 1;
}

int CSMBase::VarEval(char*) {
    return -1;
}

// Returns 1 when the caller should insert the definition rows. With 12 rows stored and force 0 it
// returns 0; with force set it deletes the 12 and returns 1.
int CSMBase::NeedDef(IDbBase* db, int force) {
    if (!db) return 0;
    int n = QueryIntSql(db, "select count(*) from tbSMDef where Type=%d", m_nType);
    if (n != 0 && force != 0) {
        ExecSql(db, "delete from tbSMDef where Type=%d", m_nType);
        n = 0;
    }
    return n == 0 ? 1 : 0;
}

int CSMBase::NeedDefAlm(IDbBase*, int) {
    return 0;
}

int CSMBase::ChkDbDatInit(const char* table, tagSMItem* item) {
    if (!m_pDb || !table || !item) return 0;
    // The rows are ready only when the statements that make them ran: a
    // table that could not be made, or a database that takes nothing, is
    // not a ready device.
    int rc;
    if (QueryIntSql(m_pDb, "select count(*) from %s where SID=%d", table, item->nSID) != 0) {
        rc = ExecSql(m_pDb, "update %s set Type=%d,Port=%d,Addr=%d where SID=%d", table,
                     item->nType, item->nPort, item->nAddr, item->nSID);
    } else {
        rc = ExecSql(m_pDb,
                     "insert into %s(SID,Type,Port,Addr,DateUpd,State) "
                     "values(%d,%d,%d,%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d)",
                     table, item->nSID, item->nType, item->nPort, item->nAddr, SM_STATE_NEW);
    }
    if (QueryIntSql(m_pDb, "select count(*) from tbSMBrief where SID=%d", item->nSID) == 0 &&
        ExecSql(m_pDb,
                "insert into tbSMBrief(SID,LastUpd) "
                "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'))",
                item->nSID) != 0)
        rc = 1;
    return rc == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- Modbus

int CSMBase::ModBusCmd(unsigned char addr, unsigned char func, unsigned short start,
                       unsigned short count) {
    // The frame is left in m_bufCmd for WriteCmd; the return value is its length.
    return CBufHelper::ModBusCmd(m_bufCmd, addr, func, start, count);
}

// Modbus TCP frame with no CRC. The length field counts what follows it: address 1, function 1,
// start 2 and count 2 make 6, and the 6 header bytes before them bring the frame to 12.
int CSMBase::ModBusTcpCmd(unsigned short tid, unsigned char addr, unsigned char func,
                          unsigned short start, unsigned short count) {
    unsigned char* b = m_bufCmd;
    CBufHelper::wdToBuf(b, tid);
    CBufHelper::wdToBuf(b + 2, 0);
    CBufHelper::wdToBuf(b + 4, 6);
    b[6] = addr;
    b[7] = func;
    CBufHelper::wdToBuf(b + 8, start);
    CBufHelper::wdToBuf(b + 10, count);
    return 12;
}

int CSMBase::ModBusWriteCmd(unsigned char addr, unsigned char func, unsigned short start,
                            unsigned short count, const unsigned char* data, bool withByteCount) {
    const int head = withByteCount ? 7 : 6;
    const int len = head + 2 * count + 2;
    if (len > static_cast<int>(sizeof m_bufCmd) || (count && !data)) return 0;
    m_bufCmd[0] = addr;
    m_bufCmd[1] = func;
    CBufHelper::wdToBuf(m_bufCmd + 2, start);
    CBufHelper::wdToBuf(m_bufCmd + 4, count);
    if (withByteCount) m_bufCmd[6] = static_cast<unsigned char>(2 * count);
    if (count) memcpy(m_bufCmd + head, data, 2u * count);
    CBufHelper::wdToBufLH(m_bufCmd + len - 2,
                          CBufHelper::crc16(m_bufCmd, static_cast<unsigned char>(len - 2)));
    return len;
}

// Sends one request and returns the reply length, or -1. Mode 1 uses TCP framing and skips the CRC
// check, since such frames carry none; any other mode must end in a valid CRC. The reply is handed
// back whole, header included.
int CSMBase::GetModBusData(unsigned char* buf, int len, ISerBase* ser, unsigned char addr,
                           unsigned char func, unsigned short start, unsigned short count,
                           unsigned short wait, unsigned short tid, unsigned short mode) {
    if (!buf || len <= 0 || !ser) return -1;
    int n = (mode == 1) ? ModBusTcpCmd(tid, addr, func, start, count)
                        : ModBusCmd(addr, func, start, count);
    if (!WriteCmd(ser, n)) return -1;
    // The caller's wait is a pace of its own: kept in full.
    n = SMReadReply(ser, buf, len, SMWaitMs{wait, false}, len);
    if (n <= 4) return -1;
    if (mode == 1) return n;
    return SMCrcTailOk(buf, n) ? n : -1;
}

int CSMBase::GetYdn23Data(unsigned char* buf, int len, ISerBase* ser, unsigned char, unsigned char,
                          unsigned char, unsigned char, unsigned char*, int) {
    if (!buf || len <= 0 || !ser) return -1;
    return 0;
}

// A partial write counts as failure. The result is 1 or 0, not a byte count.
int CSMBase::WriteCmd(ISerBase* ser, int len) {
    return ser && len > 0 && ser->Write(m_bufCmd, len) == len ? 1 : 0;
}

bool CSMBase::ChannelReady(ISerBase* ser) {
    return ser && ser->IsOpen();
}

int CSMBase::Request(ISerBase* ser, int reqLen, const SMAsk& ask, SMReply* r) {
    r->n = 0;
    r->buf[0] = 0;
    r->exception = 0;
    if (!ChannelReady(ser)) return SMRefuse(r, kReplyNoChannel);
    if (ask.purge) ser->Purge();
    if (reqLen <= 0 || !SMWrittenOk(ask.written, ser->Write(m_bufCmd, reqLen), reqLen))
        return SMRefuse(r, kReplyWriteFailed);
    r->status = kReplyOk;
    return 1;
}

// Needs m_bufCmd as Request sent it, because SMConfirm is given that frame along with the reply;
// build no other frame in between. Returns the byte count or -1, with the reason in r->status.
int CSMBase::Await(ISerBase* ser, const SMAsk& ask, int waitArg, SMReply* r) {
    const SMFraming framing = SMFramingOf(ask);
    SMReadInto(ser, ask.cap, SMResolveWait(ask.wait, waitArg, m_pItem), SMExpectedLength(ask), r,
               &framing);
    SMConfirm(ask, m_bufCmd, r);
    return r->status == kReplyOk ? r->n : -1;
}

int CSMBase::Exchange(ISerBase* ser, int reqLen, const SMAsk& ask, int waitArg, SMReply* r) {
    if (Request(ser, reqLen, ask, r) < 0) return -1;
    return Await(ser, ask, waitArg, r);
}

// Function and count come from ask, which also yields the expected reply length, so the request
// and the wait for its answer can't disagree.
int CSMBase::ReadRegs(ISerBase* ser, int addr, unsigned short start, const SMAsk& ask, int waitArg,
                      SMReply* r) {
    const int len = ModBusCmd(static_cast<unsigned char>(addr), ask.func, start, ask.count);
    return Exchange(ser, len, ask, waitArg, r);
}

int CSMBase::ReadRegsTcp(ISerBase* ser, unsigned short tid, int addr, unsigned short start,
                         const SMAsk& ask, int waitArg, SMReply* r) {
    const int len = ModBusTcpCmd(tid, static_cast<unsigned char>(addr), ask.func, start, ask.count);
    return Exchange(ser, len, ask, waitArg, r);
}

int CSMBase::LineExchange(ISerBase* ser, const SMLineAsk& ask, int waitArg, SMReply* r) {
    if (SMLineRequest(ser, ask, r) < 0) return -1;
    return SMLineAwait(ser, ask, waitArg, m_pItem, r);
}

// ---------------------------------------------------------------- storage

int CSMBase::ExecSql(IDbBase* db, const char* fmt, ...) {
    if (!db) return -1;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(m_buffer, sizeof m_buffer, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it needed, so the longest statement that runs is one byte
    // shorter than the buffer.
    if (n < 0 || n >= static_cast<int>(sizeof m_buffer)) return -1;  // never run a cut statement
    return db->Exec(m_buffer);
}

// 0 is also the answer for a null database or a statement that doesn't fit, so a caller can't tell
// these from a real count of zero.
int CSMBase::QueryIntSql(IDbBase* db, const char* fmt, ...) {
    if (!db) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(m_buffer, sizeof m_buffer, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof m_buffer)) return 0;
    return db->QueryInt(m_buffer);
}

// ---------------------------------------------------------------- point tables

namespace {

// ChkDbDatInit and the update and history builders use these names in their own SQL, so a renamed
// column has to change there too.
const char kCommonColumns[] =
    "DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr INTEGER,"
    "DateUpd DATETIME,State INTEGER,SnapID INTEGER";

// A point numbered 0 or less can still own a column in the created table, but updates and history
// rows leave that column out.
bool Written(const SMPoint& p) {
    return p.fld > 0;
}

}  // namespace

int SMAlarmBit(const int* alarms, int fld) {
    if (!alarms || fld < 1) return 0;
    const int k = fld - 1;
    return (static_cast<unsigned>(alarms[k / 32]) >> (k % 32)) & 1u;
}

// Reads a value from the raw block in host byte order. memcpy is used because an offset need not
// be aligned for its type. kU32 shares the signed path, so 4000000000 comes back as -294967296. A
// null block or kNone reads as 0.
int32_t SMValueAt(const SMValRef& v, const void* block) {
    if (!block) return 0;
    const unsigned char* at = static_cast<const unsigned char*>(block) + v.offset;
    switch (v.kind) {
        case SMValRef::kU8: return *at;
        case SMValRef::kU16: {
            uint16_t v;
            memcpy(&v, at, sizeof v);
            return v;
        }
        case SMValRef::kI16: {
            int16_t v;
            memcpy(&v, at, sizeof v);
            return v;
        }
        case SMValRef::kI32:
        case SMValRef::kU32: {
            int32_t v;
            memcpy(&v, at, sizeof v);
            return v;
        }
        case SMValRef::kNone: break;
    }
    return 0;
}

// Points without a value reference are passed over, and the first match wins if a number occurs
// twice.
const SMPoint* SMFindPoint(const SMModel& m, int fld) {
    if (fld < 1) return nullptr;
    for (int i = 0; i < m.nPoints; ++i)
        if (m.points[i].fld == fld && m.points[i].val.kind != SMValRef::kNone) return &m.points[i];
    return nullptr;
}

// Negative decimals print the raw integer and ignore the factor. Otherwise 235 with one decimal,
// divided by a factor of 10, gives "23.5". The return value is what really stands in out: "12345"
// with cap 4 leaves "123" and returns 3.
int SMFormatNum(char* out, size_t cap, const SMNumText& t, int32_t v) {
    if (!out || cap == 0) return 0;
    int n;
    if (t.decimals < 0)
        n = snprintf(out, cap, "%d", v);
    else
        n = snprintf(out, cap, "%.*f", t.decimals, t.divide ? v / t.factor : v * t.factor);
    if (n < 0) return 0;
    return n < static_cast<int>(cap) ? n : static_cast<int>(cap) - 1;
}

// The type row goes first. With force, RegTypeRow has already removed the old definitions, so
// NeedDef finds none and the rows are written anew; without force, existing definitions are kept.
void CSMBase::RegDbModel(IDbBase* db, int force, const SMModel& m) {
    if (!db) return;
    RegTypeRow(db, force, m);
    if (NeedDef(db, force) == 1) RegDefRows(db, m);
}

// An existing type row is left as it is, even with force; only the definition rows are cleared.
void CSMBase::RegTypeRow(IDbBase* db, int force, const SMModel& m) {
    if (!db) return;
    if (QueryIntSql(db, "select count(*) from tbSMType where Type=%d", m_nType) == 0) {
        // Twice the size of the note, so it fits even if every character is an apostrophe that
        // gets doubled.
        char note[2 * sizeof m_szNote], word[128], desc[256];
        SqlEscape(note, sizeof note, m_szNote);
        SqlEscape(word, sizeof word, m.typeWord);
        SqlEscape(desc, sizeof desc, m.typeNote);
        ExecSql(db, "insert into tbSMType values(%d,%d,'%s %s','%s')", m_nType, m.category, word,
                note, desc);
    }
    if (force && QueryIntSql(db, "select count(*) from tbSMDef where Type=%d", m_nType) != 0)
        ExecSql(db, "delete from tbSMDef where Type=%d", m_nType);
}

void CSMBase::RegDefRows(IDbBase* db, const SMModel& m) {
    if (!db) return;
    for (int i = 0; i < m.nPoints; ++i) {
        const SMPoint& p = m.points[i];
        const SMDefRow& d = p.def;
        // Points without a variable name take no definition row.
        if (!d.var) continue;
        char var[64], note[256], lowNote[256], highNote[256];
        SqlEscape(var, sizeof var, d.var);
        SqlEscape(note, sizeof note, d.note);
        SqlEscape(lowNote, sizeof lowNote, d.lowNote);
        SqlEscape(highNote, sizeof highNote, d.highNote);
        // Values are positional and must follow the column order of tbSMDef. The low and high
        // limits go in unquoted, so they must be valid SQL numbers or expressions; a missing one
        // becomes 0.
        ExecSql(db,
                "insert into tbSMDef values(%d,0,%d,'%s',%d,'%s',0,%d,%d,%s,'%s',%s,'%s',0,NULL)",
                m_nType, p.fld, var, d.group, note, d.scale, d.rule, d.low ? d.low : "0", lowNote,
                d.high ? d.high : "0", highNote);
    }
}

// Value columns come first, then state columns. A false result makes ChkDbModel stop before
// anything is executed.
bool CSMBase::ModelCreateSql(const SMModel& m, char* out, size_t cap) {
    SMTextBuilder sql(out, cap);
    sql.Add("create table %s(%s", m.table, kCommonColumns);
    for (int i = 0; i < m.nPoints; ++i)
        if (m.points[i].column) sql.Add(",%s INTEGER", m.points[i].column);
    for (int i = 0; i < m.nPoints; ++i)
        if (m.points[i].stateColumn) sql.Add(",%s INTEGER", m.points[i].stateColumn);
    sql.Add(")");
    return sql.Ok();
}

namespace {

// The columns a model's rows store, in its statements' order: the value
// columns of the points, then their state columns (with `states`).  The
// count, or -1 when `cap` is too small.
int ModelColumns(const SMModel& m, const int* values, const int* states, SMColumnValue* out,
                 int cap) {
    int n = 0;
    for (int i = 0; i < m.nPoints; ++i) {
        if (!m.points[i].column || !Written(m.points[i])) continue;
        if (n >= cap) return -1;
        out[n++] = SMColumnValue{m.points[i].column, values[i]};
    }
    for (int i = 0; states && i < m.nPoints; ++i) {
        if (!m.points[i].stateColumn) continue;
        if (n >= cap) return -1;
        out[n++] = SMColumnValue{m.points[i].stateColumn, states[i]};
    }
    return n;
}

const int kMaxRows = 128;  // rows of a point table

}  // namespace

bool CSMBase::RowUpdateSql(const char* table, int state, int snapId, const SMColumnValue* cols,
                           int nCols, int sid, char* out, size_t cap) {
    SMTextBuilder sql(out, cap);
    sql.Text("update ");
    sql.Text(table);
    sql.Text(" set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=");
    sql.Int(state);
    sql.Text(",SnapID=");
    sql.Int(snapId);
    for (int i = 0; i < nCols; ++i) {
        sql.Text(",");
        sql.Text(cols[i].column);
        sql.Text("=");
        sql.Int(cols[i].value);
    }
    sql.Text(" where sid=");
    sql.Int(sid);
    return sql.Ok();
}

bool CSMBase::RowHistorySql(const char* table, int state, int snapId, const SMColumnValue* cols,
                            int nCols, int sid, char* out, size_t cap) {
    SMTextBuilder sql(out, cap);
    sql.Text("insert into ");
    sql.Text(table);
    sql.Text("(SID,DateUpd,State,SnapID");
    for (int i = 0; i < nCols; ++i) {
        sql.Text(",");
        sql.Text(cols[i].column);
    }
    sql.Text(") values(");
    sql.Int(sid);
    sql.Text(",datetime(CURRENT_TIMESTAMP,'localtime'),");
    sql.Int(state);
    sql.Text(",");
    sql.Int(snapId);
    for (int i = 0; i < nCols; ++i) {
        sql.Text(",");
        sql.Int(cols[i].value);
    }
    sql.Text(")");
    return sql.Ok();
}

bool CSMBase::ModelUpdateSql(const SMModel& m, int state, int snapId, const int* values,
                             const int* states, int sid, char* out, size_t cap) {
    SMColumnValue cols[2 * kMaxRows];
    const int n = ModelColumns(m, values, states, cols, 2 * kMaxRows);
    return n >= 0 && RowUpdateSql(m.table, state, snapId, cols, n, sid, out, cap);
}

bool CSMBase::ModelHistorySql(const SMModel& m, int state, int snapId, const int* values,
                              const int* states, int sid, char* out, size_t cap) {
    SMColumnValue cols[2 * kMaxRows];
    const int n = ModelColumns(m, values, states, cols, 2 * kMaxRows);
    return n >= 0 && RowHistorySql(m.table, state, snapId, cols, n, sid, out, cap);
}

void CSMBase::ModelBrief(const SMModel& m, const int* values, const int* states, char* out,
                         size_t cap) {
    SMTextBuilder text(out, cap);
    bool first = true;
    for (int i = 0; i < m.nPoints; ++i) {
        const SMPoint& p = m.points[i];
        if (!p.label) continue;
        char num[32];
        SMFormatNum(num, sizeof num, p.brief, values[i]);
        if (!first && m.briefJoin) text.Text(m.briefJoin);
        text.Text(p.label);
        text.Text(num);
        if (p.unit) text.Text(p.unit);
        if (p.stateColumn && states) text.Text(StateText(states[i]));
        first = false;
    }
}

int CSMBase::ChkDbModel(tagSMItem* item, const SMModel& m) {
    char create[4096];
    if (!ModelCreateSql(m, create, sizeof create)) return 0;
    return ChkDbTable(item, m.table, create, m.needsLive);
}

int CSMBase::DataValModel(const SMModel& m, const void* block, int point) const {
    const SMPoint* p = SMFindPoint(m, point);
    return p ? SMPointValue(*p, block) : -1;
}

// buf carries the variable name in and the number text out, so it must hold at least 16 bytes. The
// name is gone once a match is formatted, hence the immediate return. The result is the text
// length, or -1 with buf untouched.
int CSMBase::VarEvalModel(const SMModel& m, const void* block, char* buf) const {
    if (!buf) return -1;
    for (int i = 0; i < m.nPoints; ++i) {
        const SMPoint& p = m.points[i];
        for (const char* name : p.names) {
            if (name && strcmp(buf, name) == 0)
                return SMFormatNum(buf, 16, p.var, SMPointValue(p, block));
        }
    }
    return -1;
}

int CSMBase::StoreModel(const SMModel& m, const void* block, int flags, const int* alarms,
                        const int* snap, int sid, IDbBase* hist, const char* brief) {
    if (m.nPoints > kMaxRows) return 0;
    int values[kMaxRows], states[kMaxRows];
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    for (int i = 0; i < m.nPoints; ++i) {
        const SMPoint& p = m.points[i];
        values[i] = alarms ? SMPointValue(p, block) : 0;
        // Only points with a state of their own look at their alarm bit.
        states[i] = !alarms ? SM_STATE_FAULT : p.stateColumn ? SMAlarmBit(alarms, p.fld) : 0;
        if (alarms && p.stateColumn && states[i]) state = SM_STATE_ALARM;
    }
    if (flags & m.forceAlarmFlags) state = SM_STATE_ALARM;
    const int snapId = (m.snapshots && (flags & 16) && snap) ? *snap : 0;
    char made[1024];
    if (m_pDb && !brief) {
        ModelBrief(m, values, states, made, sizeof made);
        brief = made;
    }
    return StoreValues(m, values, states, state, snapId, sid, hist, brief);
}

int CSMBase::StoreValues(const SMModel& m, const int* values, const int* states, int state,
                         int snapId, int sid, IDbBase* hist, const char* brief) {
    return StoreRowsBy(state, snapId, sid, hist, true, brief, m.briefSetsSt,
                       [&](bool history, int st, int snapNo, int id, char* out, size_t cap) {
                           return history
                                      ? ModelHistorySql(m, st, snapNo, values, states, id, out, cap)
                                      : ModelUpdateSql(m, st, snapNo, values, states, id, out, cap);
                       });
}

int CSMBase::StoreColumns(const char* table, const SMColumnValue* cols, int nCols, int state,
                          int snapId, int sid, IDbBase* hist, const char* brief, bool briefSetsSt) {
    return StoreRowsBy(state, snapId, sid, hist, true, brief, briefSetsSt,
                       [&](bool history, int st, int snapNo, int id, char* out, size_t cap) {
                           return history
                                      ? RowHistorySql(table, st, snapNo, cols, nCols, id, out, cap)
                                      : RowUpdateSql(table, st, snapNo, cols, nCols, id, out, cap);
                       });
}

// With needLive the main database is required; otherwise either one will do. The create statement
// runs only where the table is missing. With an item the result is that of ChkDbDatInit, which
// needs the main database.
int CSMBase::ChkDbTable(tagSMItem* item, const char* table, const char* createSql, bool needLive) {
    if (needLive ? !m_pDb : (!m_pDb && !m_pDb2)) return 0;
    int last = 0;
    IDbBase* dbs[2] = {m_pDb, m_pDb2};
    for (IDbBase* db : dbs) {
        if (db && db->TableExists(table) == 0) last = db->Exec(createSql);
    }
    if (item) return ChkDbDatInit(table, item);
    return last == 0 ? 1 : 0;
}

// A negative SID stands for the current item. With no item it stays negative.
int CSMBase::ResolveSid(int sid) const {
    if (sid < 0 && m_pItem) return m_pItem->nSID;
    return sid;
}

// The item's type takes precedence over the module's own; UpdSubSysState picks its row by it.
int CSMBase::CurrentType() const {
    return m_pItem ? m_pItem->nType : m_nType;
}
int CSMBase::CurrentOption() const {
    return m_pItem ? m_pItem->nOption : 0;
}

void CSMBase::UpdSubSysState(int state, int sid) {
    ExecSql(m_pDb,
            "update tbSubSysDetail set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
            "State=%d where sid=%d and type=%d",
            state, sid, CurrentType());
}

// The text is limited to 1023 bytes after escaping, so doubled apostrophes use up part of that
// room.
void CSMBase::UpdBrief(int state, const char* brief, int sid) {
    char text[1024];
    SqlEscape(text, sizeof text, brief);
    ExecSql(m_pDb,
            "update tbSMBrief set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
            "St=%d,Brief='%s' where sid=%d",
            state, text, sid);
}

// Leaves St as stored, for callers that must not change the state along with the text.
void CSMBase::UpdBriefNoSt(const char* brief, int sid) {
    char text[1024];
    SqlEscape(text, sizeof text, brief);
    ExecSql(m_pDb,
            "update tbSMBrief set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
            "Brief='%s' where sid=%d",
            text, sid);
}

const char* CSMBase::StateText(int pointState) {
    if (pointState == 1) return "(告警)";
    if (pointState == 2) return "(故障)";
    return "(正常)";
}

// Lists the notes of the set alarm bits. Bits 0 and 2 set give "告警:" with the note of point 1, a
// space and the note of point 3. alarms must cover m_nDataSize bits, 32 to a word.
int CSMBase::GetAlmDetail(char* out, const int* alarms, int limit, size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = 0;
    if (!alarms || !m_pDb) return 0;
    size_t used = 0;
    auto append = [&](const char* s) {
        size_t n = strlen(s);
        // Clips to the space left, keeping one byte for the terminator: with cap 10 and 8 used, a
        // 5-byte note adds 1 byte. Once full, further calls add nothing.
        if (used + n >= cap) n = cap - 1 - used;
        memcpy(out + used, s, n);
        used += n;
        out[used] = 0;
    };
    int count = 0;
    for (int j = 0; j < m_nDataSize; ++j) {
        if (!((static_cast<unsigned>(alarms[j / 32]) >> (j % 32)) & 1u)) continue;
        char sql[512];
        snprintf(sql, sizeof sql, "select Note from tbSMDef where Type=%d and Fld=%d", m_nType,
                 j + 1);
        const char* note = m_pDb->QueryText(sql);
        append(count == 0 ? "告警:" : " ");
        append(note ? note : "");
        // Stops at the limit, so the returned count is the number listed, not the number of alarms
        // set.
        if (++count >= limit) {
            append("...");
            break;
        }
    }
    return count;
}
