#include "modules/env/SMLeakPv.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "proto/BufHelper.h"

namespace {

const char kTable[] = "tbLeakPv";
const char kCreate[] =
    "create table tbLeakPv(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,PV INTEGER,PAH INTEGER,"
    "PDH INTEGER,PAL INTEGER,PDL INTEGER,PAHH INTEGER,PDHH INTEGER,PALL INTEGER,PDLL INTEGER,"
    "PSN INTEGER,PDOT INTEGER,PUL INTEGER,PUH INTEGER)";
const char kTypeRow[] = "insert into tbSMType values(%d,%d,'水位检测 %s','485接口...')";
const char* const kDefRows[] = {
    "insert into tbSMDef values(%d,0,1,'PV',1,'水位测量值PV',0,10,1,0,'测量值',0,'',0,NULL)",
    "insert into tbSMDef values(%d,0,2,'AH',1,'水位上限值AH',0,10,1,0,'上限值',0,'',0,NULL)",
    "insert into tbSMDef values(%d,0,3,'AL',1,'水位下限值AL',0,10,1,0,'下限值',0,'',0,NULL)",
    "insert into tbSMDef values(%d,0,4,'AHH',1,'水位上上限值AHH',0,10,1,0,'上上限值',0,'',0,NULL)",
    "insert into tbSMDef values(%d,0,5,'ALL',1,'水位下下限值ALL',0,10,1,0,'下下限值',0,'',0,NULL)",
};
const char kUpdRow[] =
    "update tbLeakPv set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=%d,SnapID=%d,"
    "PV=%d,PAH=%d,PAL=%d,PAHH=%d,PALL=%d where sid=%d";
const char kHistRow[] =
    "insert into tbLeakPv(SID,DateUpd,State,SnapID,PV,PAH,PAL,PAHH,PALL) "
    "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,%d,%d,%d,%d,%d)";

// Start registers of PV, AH, AL, AHH, ALL on the transmitter (two each).
const unsigned short kLevelRegs[5] = {0, 256, 264, 272, 280};
const int kContactOption = 2;
const unsigned short kCheckCrc = 0xFFFF;

}  // namespace

CSMLeakPv::CSMLeakPv() : CSMBase(0x0602), m_bExchOk(0), m_nFunc(3) {
    SetModel("WY-LEAKPV", 5, m_wVals, sizeof m_wVals);
    printf("SMLeakPv new: %x\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

CSMLeakPv::~CSMLeakPv() {}

void CSMLeakPv::RegDb(IDbBase* db, int force) {
    RegDbRows(db, force, 0x0600, kTypeRow, kDefRows, 5);
}

int CSMLeakPv::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kTable, kCreate, true);
}

int CSMLeakPv::DataVal(int point) {
    if (point >= 1 && point <= 5) return m_wVals[point - 1];
    return -1;
}

int CSMLeakPv::ModbusDat(ISerBase* ser, int addr, int wait, unsigned short start,
                         unsigned short count, unsigned short check) {
    m_bExchOk = 0;
    if (count == 0 || count > 125) return 0;  // no Modbus read holds more
    unsigned char reply[(125 + 5) * 2];
    int n = ModbusRead(ser, addr, m_nFunc, start, count, reply, (count + 5) * 2, count * 2 + 5,
                       wait > 50 ? static_cast<unsigned>(wait) : 0u,
                       (check & 1) ? kCrcByteCount : kCrcNone);
    if (n < 0 || !ReplyHolds(reply, n, addr, 1)) return 0;
    m_bExchOk = 1;
    return CBufHelper::wdFromBuf(reply + 3);
}

int CSMLeakPv::DataGet(ISerBase* ser, int addr, int wait) {
    memset(m_wVals, 0, sizeof m_wVals);
    if (!ChannelReady(ser)) return 0;
    if (CurrentOption() == kContactOption) {
        m_nFunc = 4;
        m_wVals[0] = static_cast<unsigned short>(ModbusDat(ser, addr, wait, 0, 1, kCheckCrc));
        return m_bExchOk ? 1 : 0;
    }
    m_nFunc = 3;
    for (int i = 0; i < 5; ++i) {
        m_wVals[i] =
            static_cast<unsigned short>(ModbusDat(ser, addr, wait, kLevelRegs[i], 2, kCheckCrc));
        if (!m_bExchOk) return 0;
    }
    return 1;
}

int CSMLeakPv::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    int state = SM_STATE_NORMAL;
    if (!alarms) {
        state = SM_STATE_FAULT;
        memset(m_wVals, 0, sizeof m_wVals);
    }
    if (flags & 1) state = SM_STATE_ALARM;
    const int snapId = ((flags & 16) && snap) ? *snap : 0;
    sid = ResolveSid(sid);
    const unsigned short* v = m_wVals;

    int last = 0;
    if (m_pDb) {
        UpdSubSysState(state, sid);
        last = ExecSql(m_pDb, kUpdRow, state, snapId, v[0], v[1], v[2], v[3], v[4], sid);
        char brief[64];
        if (CurrentOption() == kContactOption)
            snprintf(brief, sizeof brief, "%s", v[0] ? "漏水: 漏水" : "漏水: 正常");
        else
            snprintf(brief, sizeof brief, "水位:%.1f ", v[0] * 0.1);
        UpdBriefNoSt(brief, sid);
    }
    if (hist) last = ExecSql(hist, kHistRow, sid, state, snapId, v[0], v[1], v[2], v[3], v[4]);
    return last == 0 ? 1 : 0;
}

int CSMLeakPv::VarEval(char* buf) {
    if (!buf) return -1;
    if (strcmp(buf, ".水位") != 0 && strcmp(buf, ".PV") != 0) return -1;
    return snprintf(buf, 16, "%.1f", m_wVals[0] * 0.1);
}
