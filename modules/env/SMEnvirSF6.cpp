#include "modules/env/SMEnvirSF6.h"

#include <cstdio>
#include <cstring>

#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

const char kTable[] = "tbEnvirSF6";
const char kCreate[] =
    "create table tbEnvirSF6(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,SF6 INTEGER,O2 INTEGER,"
    "O3 INTEGER,ST INTEGER)";
const char kTypeRow[] = "insert into tbSMType values(%d,%d,'SF6 %s','485接口,量程...')";
const char* const kDefRows[] = {
    "insert into tbSMDef values(%d,0,1,'SF6',1,'SF6值',0,100,6,300,"
    "'最小值|允许最低SF6,低于此值告警',380,'最大值|允许最高SF6,超过此值告警',0,NULL)",
    "insert into tbSMDef values(%d,0,2,'O2',1,'O2值',0,100,6,300,"
    "'最小值|允许最低O2,低于此值告警',380,'最大值|允许最高O2,超过此值告警',0,NULL)",
    "insert into tbSMDef values(%d,0,3,'O3',1,'O3值',0,100,6,300,"
    "'最小值|允许最低O3,低于此值告警',380,'最大值|允许最高O3,超过此值告警',0,NULL)",
    "insert into tbSMDef values(%d,0,4,'ST',1,'状态',0,1,0,0,'状态值,非0有告警',0,'',0,NULL)",
};
const char kUpdRow[] =
    "update tbEnvirSF6 set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=%d,SnapID=%d,"
    "SF6=%d,O2=%d,O3=%d,ST=%d where sid=%d";
const char kHistRow[] =
    "insert into tbEnvirSF6(SID,DateUpd,State,SnapID,SF6,O2,O3,ST) "
    "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,%d,%d,%d,%d)";

using Request = CSMEnvirSF6::Request;

// Layout 0: three 32-bit values, then the status word.
const Request kValues = {3, 0x220, 6, 22, 9};
const int kValuesNeed = 17;  // address, function, byte count, 12 data bytes, 2 more
const Request kStatus = {3, 0x2A0, 1, 12, 100};
const int kStatusNeed = 7;
// Layout 1: SF6 in holding register 6, O2 and O3 in registers 0 and 1.
const Request kHoldSF6 = {3, 6, 1, 100, 9};
const Request kHoldO2O3 = {3, 0, 2, 100, 9};
// Layout 2: SF6 in input register 0, O2 in input register 6.
const Request kInputSF6 = {4, 0, 1, 100, 9};
const Request kInputO2 = {4, 6, 1, 100, 9};
const int kReplyCap = 100;

// Bytes that must have arrived to hold register k (0-based) from byte 3 on.
int BytesFor(int reg) {
    return 3 + 2 * (reg + 1);
}

}  // namespace

CSMEnvirSF6::CSMEnvirSF6() : CSMBase(0x0506), m_nSF6(0), m_nO2(0), m_nO3(0), m_wST(0) {
    SetModel("WY-SF6A", 4, m_raw, sizeof m_raw);
}

CSMEnvirSF6::~CSMEnvirSF6() {}

void CSMEnvirSF6::RegDb(IDbBase* db, int force) {
    RegDbRows(db, force, 0x0500, kTypeRow, kDefRows, 4);
}

int CSMEnvirSF6::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kTable, kCreate, false);
}

int CSMEnvirSF6::DataVal(int point) {
    switch (point) {
        case 1: return m_nSF6;
        case 2: return m_nO2;
        case 3: return m_nO3;
        case 4: return m_wST;
        default: return -1;
    }
}

int CSMEnvirSF6::Exchange(ISerBase* ser, int addr, const Request& req, int wait,
                          unsigned char* reply) {
    return ModbusExchange(ser, addr, req.func, req.start, req.count, reply, req.cap,
                          wait > req.sleepAbove ? static_cast<unsigned>(wait) : 0u);
}

int CSMEnvirSF6::PollValuesAndStatus(ISerBase* ser, int addr, int wait) {
    m_nDataSize = 4;
    unsigned char reply[kReplyCap];
    if (Exchange(ser, addr, kValues, wait, reply) < kValuesNeed) return 0;
    // 40 80 80 in the leading bytes is the monitor's "no reading" mark.
    if (reply[3] == 0x40 && reply[4] == 0x80 && reply[5] == 0x80)
        reply[3] = reply[4] = reply[5] = 0;
    m_nSF6 = static_cast<int>(CBufHelper::dwFromBuf(reply + 3));
    m_nO2 = static_cast<int>(CBufHelper::dwFromBuf(reply + 7));
    m_nO3 = static_cast<int>(CBufHelper::dwFromBuf(reply + 11));
    memcpy(m_raw, reply + 3, 12);

    if (wait > kValues.sleepAbove) qxsm::SleepMs(static_cast<unsigned>(wait));
    if (Exchange(ser, addr, kStatus, wait, reply) < kStatusNeed) return 0;
    if (reply[3] == 0x40 && reply[4] == 0x40) reply[3] = reply[4] = 0;
    m_wST = CBufHelper::wdFromBuf(reply + 3);
    CBufHelper::wdToBuf(m_raw + 12, m_wST);
    return 1;
}

// SF6 from one register (its reply is required), then O2 and, where the
// layout has it, O3 from a second reply that may be missing.
int CSMEnvirSF6::PollRegisters(ISerBase* ser, int addr, int wait, const Request& sf6,
                               const Request& more, bool withO3) {
    m_nDataSize = 3;
    unsigned char reply[kReplyCap];
    if (Exchange(ser, addr, sf6, wait, reply) < BytesFor(0)) return 0;
    m_nSF6 = CBufHelper::wdFromBuf(reply + 3);
    int n = Exchange(ser, addr, more, wait, reply);
    if (n < 0) return 0;
    if (n > 5) {
        m_nO2 = CBufHelper::wdFromBuf(reply + 3);
        // a reply cut after O2 leaves O3 at 0 rather than reading past it
        if (withO3 && n >= BytesFor(1)) m_nO3 = CBufHelper::wdFromBuf(reply + 5);
    }
    return 1;
}

int CSMEnvirSF6::DataGet(ISerBase* ser, int addr, int wait) {
    if (!ChannelReady(ser)) return 0;
    ser->Purge();
    m_nO2 = m_nO3 = 0;
    m_wST = 0;
    int ok;
    switch (CurrentOption()) {
        case 1: ok = PollRegisters(ser, addr, wait, kHoldSF6, kHoldO2O3, true); break;
        case 2: ok = PollRegisters(ser, addr, wait, kInputSF6, kInputO2, false); break;
        default: ok = PollValuesAndStatus(ser, addr, wait); break;
    }
    if (!ok) return 0;
    if (m_pItem) {
        printf("[A%02d] SMEnvirSF6 SF6=%d St=%d\r\n", m_pItem->nAddr, m_nSF6, m_wST);
        fflush(stdout);
    }
    return 1;
}

int CSMEnvirSF6::DataUpd(int flags, int* alarms, int*, int sid, IDbBase* hist) {
    int state = SM_STATE_NORMAL;
    int sf6 = 0, o2 = 0, o3 = 0, st = 0;
    if (!alarms) {
        state = SM_STATE_FAULT;
    } else {
        sf6 = m_nSF6;
        o2 = m_nO2;
        o3 = m_nO3;
        st = m_wST;
    }
    if (flags & 7) state = SM_STATE_ALARM;
    const int snapId = 0;
    sid = ResolveSid(sid);

    int last = 0;
    if (m_pDb) {
        UpdSubSysState(state, sid);
        last = ExecSql(m_pDb, kUpdRow, state, snapId, sf6, o2, o3, st, sid);
        char brief[128];
        if (CurrentOption() == 1)
            snprintf(brief, sizeof brief, "SF6:%.2f ppm", sf6 * 0.01);
        else
            snprintf(brief, sizeof brief, "SF6:%.2f ppm O2:%.2f %%", sf6 * 0.01, o2 * 0.1);
        UpdBrief(state, brief, sid);
    }
    if (hist) last = ExecSql(hist, kHistRow, sid, state, snapId, sf6, o2, o3, st);
    return last == 0 ? 1 : 0;
}

int CSMEnvirSF6::VarEval(char* buf) {
    if (!buf) return -1;
    int v;
    if (!strcmp(buf, ".SF6"))
        v = m_nSF6;
    else if (!strcmp(buf, ".O2"))
        v = m_nO2;
    else if (!strcmp(buf, ".O3"))
        v = m_nO3;
    else if (!strcmp(buf, ".St"))
        v = m_wST;
    else
        return -1;
    return snprintf(buf, 16, "%d", v);
}
