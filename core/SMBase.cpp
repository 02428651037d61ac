#include "core/SMBase.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Seams.h"
#include "proto/BufHelper.h"

char CSMBase::m_buffer[8196];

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

int CSMBase::DoFunc(int func, void* data, int len) {
    if (!m_pItem || !m_pItem->pSer) return 0;
    // Through the table, so that a module's own long form runs.
    ISMBase* self = this;
    return self->DoFunc(m_pItem->pSer, m_pItem->nAddr, func, data, len);
}

int CSMBase::DoItem(tagSMItem* item, int) {
    m_pItem = item;
    return 1;
}

int CSMBase::VarEval(char*) {
    return -1;
}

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
    if (QueryIntSql(m_pDb, "select count(*) from %s where SID=%d", table, item->nSID) != 0) {
        ExecSql(m_pDb, "update %s set Type=%d,Port=%d,Addr=%d where SID=%d", table, item->nType,
                item->nPort, item->nAddr, item->nSID);
    } else {
        ExecSql(m_pDb,
                "insert into %s(SID,Type,Port,Addr,DateUpd,State) "
                "values(%d,%d,%d,%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d)",
                table, item->nSID, item->nType, item->nPort, item->nAddr, SM_STATE_NEW);
    }
    if (QueryIntSql(m_pDb, "select count(*) from tbSMBrief where SID=%d", item->nSID) == 0) {
        ExecSql(m_pDb,
                "insert into tbSMBrief(SID,LastUpd) "
                "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'))",
                item->nSID);
    }
    return 1;
}

// ---------------------------------------------------------------- Modbus

int CSMBase::ModBusCmd(unsigned char addr, unsigned char func, unsigned short start,
                       unsigned short count) {
    return CBufHelper::ModBusCmd(m_bufCmd, addr, func, start, count);
}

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

int CSMBase::GetModBusData(unsigned char* buf, int len, ISerBase* ser, unsigned char addr,
                           unsigned char func, unsigned short start, unsigned short count,
                           unsigned short wait, unsigned short tid, unsigned short mode) {
    if (!buf || len <= 0 || !ser) return -1;
    int n = (mode == 1) ? ModBusTcpCmd(tid, addr, func, start, count)
                        : ModBusCmd(addr, func, start, count);
    if (!WriteCmd(ser, n)) return -1;
    qxsm::SleepMs(wait);
    n = ser->Read(reinterpret_cast<char*>(buf), len, 0);
    if (n > len) n = len;  // a channel never gives more than asked; do not trust it
    if (n <= 4) return -1;
    if (mode == 1) return n;
    return CrcTailOk(buf, n) ? n : -1;
}

int CSMBase::GetYdn23Data(unsigned char* buf, int len, ISerBase* ser, unsigned char, unsigned char,
                          unsigned char, unsigned char, unsigned char*, int) {
    if (!buf || len <= 0 || !ser) return -1;
    return 0;
}

int CSMBase::WriteCmd(ISerBase* ser, int len) {
    return ser && ser->Write(m_bufCmd, len) == len ? 1 : 0;
}

bool CSMBase::CrcTailOk(const unsigned char* buf, int n) {
    if (!buf || n < 3) return false;
    // The CRC routine covers at most 255 bytes; a longer Modbus reply does not exist.
    if (n - 2 > 255) return false;
    unsigned short crc =
        CBufHelper::crc16(const_cast<unsigned char*>(buf), static_cast<unsigned char>(n - 2));
    return crc == CBufHelper::wdFromBufLH(buf + n - 2);
}

bool CSMBase::CrcByteCountOk(const unsigned char* buf, int n) {
    if (!buf || n < 5) return false;
    int body = buf[2] + 3;           // address, function, byte count, data
    if (body + 2 > n) return false;  // the byte count points beyond what arrived
    unsigned short crc =
        CBufHelper::crc16(const_cast<unsigned char*>(buf), static_cast<unsigned char>(body));
    return crc == CBufHelper::wdFromBufLH(buf + body);
}

bool CSMBase::ReplyHolds(const unsigned char* reply, int n, int addr, int regs,
                         int crcBytes) const {
    if (!reply || n < 3 + crcBytes) return false;
    if (reply[0] != static_cast<unsigned char>(addr)) return false;  // another unit's answer
    if (reply[1] != m_bufCmd[1]) return false;  // an exception, or not this request's answer
    int bc = reply[2];
    if (bc < 2 * regs) return false;
    return 3 + bc + crcBytes <= n;
}

bool CSMBase::ChannelReady(ISerBase* ser) {
    return ser && ser->IsOpen();
}

int CSMBase::ModbusExchange(ISerBase* ser, int addr, int func, int start, int count,
                            unsigned char* reply, int cap, unsigned waitMs) {
    if (!reply || cap <= 0 || !ser) return -1;
    int n = ModBusCmd(static_cast<unsigned char>(addr), static_cast<unsigned char>(func),
                      static_cast<unsigned short>(start), static_cast<unsigned short>(count));
    if (!WriteCmd(ser, n)) return -1;
    if (waitMs) qxsm::SleepMs(waitMs);
    n = ser->Read(reinterpret_cast<char*>(reply), cap, 0);
    if (n > cap) n = cap;  // a channel never gives more than asked; do not trust it
    return n < 0 ? 0 : n;
}

int CSMBase::ModbusRead(ISerBase* ser, int addr, int func, int start, int count,
                        unsigned char* reply, int cap, int minLen, unsigned waitMs, CrcMode crc) {
    int n = ModbusExchange(ser, addr, func, start, count, reply, cap, waitMs);
    if (n <= 0 || n < minLen) return -1;
    if (crc == kCrcTail && !CrcTailOk(reply, n)) return -1;
    if (crc == kCrcByteCount && !CrcByteCountOk(reply, n)) return -1;
    return n;
}

// ---------------------------------------------------------------- storage

int CSMBase::ExecSql(IDbBase* db, const char* fmt, ...) {
    if (!db) return -1;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(m_buffer, sizeof m_buffer, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof m_buffer)) return -1;  // never run a cut statement
    return db->Exec(m_buffer);
}

int CSMBase::QueryIntSql(IDbBase* db, const char* fmt, ...) {
    if (!db) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(m_buffer, sizeof m_buffer, fmt, ap);
    va_end(ap);
    if (n < 0 || n >= static_cast<int>(sizeof m_buffer)) return 0;
    return db->QueryInt(m_buffer);
}

void CSMBase::RegDbRows(IDbBase* db, int force, int category, const char* typeRow,
                        const char* const* defRows, int nDefRows) {
    if (!db) return;
    if (QueryIntSql(db, "select count(*) from tbSMType where Type=%d", m_nType) == 0) {
        char note[2 * sizeof m_szNote];
        SqlEscape(note, sizeof note, m_szNote);
        ExecSql(db, typeRow, m_nType, category, note);
    }
    if (force && QueryIntSql(db, "select count(*) from tbSMDef where Type=%d", m_nType) != 0)
        ExecSql(db, "delete from tbSMDef where Type=%d", m_nType);
    if (NeedDef(db, force) == 1) {
        for (int i = 0; i < nDefRows; ++i) ExecSql(db, defRows[i], m_nType);
    }
}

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

int CSMBase::ResolveSid(int sid) const {
    if (sid < 0 && m_pItem) return m_pItem->nSID;
    return sid;
}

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

void CSMBase::UpdBrief(int state, const char* brief, int sid) {
    char text[1024];
    SqlEscape(text, sizeof text, brief);
    ExecSql(m_pDb,
            "update tbSMBrief set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
            "St=%d,Brief='%s' where sid=%d",
            state, text, sid);
}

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

int CSMBase::GetAlmDetail(char* out, const int* alarms, int limit, size_t cap) {
    if (!out || cap == 0) return 0;
    out[0] = 0;
    if (!alarms || !m_pDb) return 0;
    size_t used = 0;
    auto append = [&](const char* s) {
        size_t n = strlen(s);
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
        if (++count >= limit) {
            append("...");
            break;
        }
    }
    return count;
}
