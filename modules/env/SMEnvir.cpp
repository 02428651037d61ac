#include "modules/env/SMEnvir.h"

#include <cstdio>
#include <cstring>

#include "core/SMLog.h"
#include "proto/BufHelper.h"

namespace {

const char kTable[] = "tbEnvir";
const char kCreate[] =
    "create table tbEnvir(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Tem INTEGER,Hum INTEGER,"
    "iTem INTEGER,iHum INTEGER)";
const char kTypeRow[] = "insert into tbSMType values(%d,%d,'温湿度 %s','485接口,量程...')";
const char* const kDefRows[] = {
    "insert into tbSMDef values(%d,0,1,'Tem',1,'温度值',0,10,6,300,"
    "'最小值|允许最低温度,低于此值告警',380,'最大值|允许最高温度,超过此值告警',0,NULL)",
    "insert into tbSMDef values(%d,0,2,'Hum',1,'湿度值',0,10,6,350,"
    "'最小值|允许最低湿度,低于此值告警',780,'最大值|允许最高湿度,超过此值告警',0,NULL)",
};
const char kUpdRow[] =
    "update tbEnvir set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=%d,SnapID=%d,"
    "Tem=%d,Hum=%d,iTem=%d,iHum=%d where sid=%d";
const char kHistRow[] =
    "insert into tbEnvir(SID,DateUpd,State,SnapID,Tem,Hum,iTem,iHum) "
    "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,%d,%d,%d,%d)";

// Register layouts by nOption: function, start register, humidity first.
struct Layout {
    int func;
    int start;
    bool humFirst;
};
const Layout kLayouts[] = {
    {3, 0, true},   // 0: holding registers, humidity then temperature
    {4, 0, false},  // 1: input registers
    {3, 0, false},  // 2
    {4, 0, true},   // 3
    {3, 1, false},  // 4: from register 1
};
const Layout kOtherLayout = {3, 0, false};

const Layout& LayoutOf(int option) {
    if (option >= 0 && option < static_cast<int>(sizeof kLayouts / sizeof kLayouts[0]))
        return kLayouts[option];
    return kOtherLayout;
}

const int kReplyLen = 9;  // address, function, byte count, 2 registers, CRC

}  // namespace

CSMEnvir::CSMEnvir() : CSMBase(0x0500), m_wTem(0), m_wHum(0) {
    SetModel("QX-TH485", 4, m_raw, sizeof m_raw);
}

CSMEnvir::~CSMEnvir() {}

void CSMEnvir::RegDb(IDbBase* db, int force) {
    RegDbRows(db, force, 0x0500, kTypeRow, kDefRows, 2);
}

int CSMEnvir::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kTable, kCreate, false);
}

int CSMEnvir::DataVal(int point) {
    if (point == 1) return m_wTem;
    if (point == 2) return m_wHum;
    return -1;
}

int CSMEnvir::DataGet(ISerBase* ser, int addr, int wait) {
    if (!ChannelReady(ser)) return 0;
    ser->Purge();
    const Layout& lay = LayoutOf(CurrentOption());
    unsigned char reply[kReplyLen];
    int n = ModbusRead(ser, addr, lay.func, lay.start, 2, reply, kReplyLen, kReplyLen,
                       wait < 5 ? 100u : static_cast<unsigned>(wait), kCrcTail);
    if (n < 0 || !ReplyHolds(reply, n, addr, 2)) return 0;

    unsigned short first = CBufHelper::wdFromBuf(reply + 3);
    unsigned short second = CBufHelper::wdFromBuf(reply + 5);
    m_wTem = lay.humFirst ? second : first;
    m_wHum = lay.humFirst ? first : second;
    CBufHelper::wdToBuf(m_raw, m_wTem);
    CBufHelper::wdToBuf(m_raw + 2, m_wHum);
    if (m_pItem)
        trace_log("RtLog", "[A%02d] SMEnvir: t=%d  h=%d \r\n", m_pItem->nAddr, m_wTem, m_wHum);
    return 1;
}

int CSMEnvir::DataUpd(int flags, int* alarms, int*, int sid, IDbBase* hist) {
    int state, tem, hum, iTem, iHum;
    if (!alarms) {
        state = SM_STATE_FAULT;
        tem = hum = 0;
        iTem = iHum = 2;
    } else {
        tem = m_wTem;
        hum = m_wHum;
        iTem = alarms[0] & 1;
        iHum = (alarms[0] >> 1) & 1;
        state = (iTem || iHum) ? SM_STATE_ALARM : SM_STATE_NORMAL;
    }
    if (flags & 1) state = SM_STATE_ALARM;
    const int snapId = 0;
    sid = ResolveSid(sid);

    int last = 0;
    if (m_pDb) {
        UpdSubSysState(state, sid);
        last = ExecSql(m_pDb, kUpdRow, state, snapId, tem, hum, iTem, iHum, sid);
        char brief[128];
        snprintf(brief, sizeof brief, "温度:%.1f %s,湿度:%.1f %s", tem * 0.1, StateText(iTem),
                 hum * 0.1, StateText(iHum));
        UpdBrief(state, brief, sid);
    }
    if (hist) last = ExecSql(hist, kHistRow, sid, state, snapId, tem, hum, iTem, iHum);
    return last == 0 ? 1 : 0;
}

int CSMEnvir::VarEval(char* buf) {
    if (!buf) return -1;
    unsigned short v;
    if (!strcmp(buf, ".温度") || !strcmp(buf, ".Tem"))
        v = m_wTem;
    else if (!strcmp(buf, ".湿度") || !strcmp(buf, ".Hum"))
        v = m_wHum;
    else
        return -1;
    return snprintf(buf, 16, "%.1f", v / 10.0);
}
