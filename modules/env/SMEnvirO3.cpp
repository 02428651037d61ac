#include "modules/env/SMEnvirO3.h"

#include <cstdio>
#include <cstring>

#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

const char kTable[] = "tbEnvirO3";
const char kCreate[] =
    "create table tbEnvirO3(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,O3 INTEGER,iO3 INTEGER)";
const char kTypeRow[] = "insert into tbSMType values(%d,%d,'臭氧O3 %s','485接口,量程...')";
const char* const kDefRows[] = {
    "insert into tbSMDef values(%d,0,1,'O3',1,'气体浓度',0,100,10,00,'最小值,低于此值告警',"
    "800,'最大值,超过此值告警',0,NULL)",
};
const char kUpdRow[] =
    "update tbEnvirO3 set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=%d,SnapID=%d,"
    "O3=%d,iO3=%d where sid=%d";
const char kHistRow[] =
    "insert into tbEnvirO3(SID,DateUpd,State,SnapID,O3,iO3) "
    "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,%d,%d)";

// Register by nOption: function, start, count, factor to hundredths of a ppm.
struct Layout {
    int func;
    int start;
    int count;
    int factor;
};
const Layout kLayoutZero = {3, 0x224, 1, 1};
const Layout kLayoutTenths = {3, 5, 2, 10};  // 1: the register counts tenths of a ppm
const Layout kLayoutOther = {3, 5, 2, 1};

const Layout& LayoutOf(int option) {
    if (option == 0) return kLayoutZero;
    return option == 1 ? kLayoutTenths : kLayoutOther;
}

const int kReplyCap = 120;
const int kShortReply = 6;  // address, function, register, CRC: no byte count

}  // namespace

CSMEnvirO3::CSMEnvirO3() : CSMBase(0x050B), m_wO3(0) {
    SetModel("QX-O3", 1, m_raw, sizeof m_raw);
}

CSMEnvirO3::~CSMEnvirO3() {}

void CSMEnvirO3::RegDb(IDbBase* db, int force) {
    RegDbRows(db, force, 0x0500, kTypeRow, kDefRows, 1);
}

int CSMEnvirO3::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kTable, kCreate, false);
}

int CSMEnvirO3::DataVal(int point) {
    return point == 1 ? m_wO3 : -1;
}

int CSMEnvirO3::DataGet(ISerBase* ser, int addr, int wait) {
    if (!ChannelReady(ser)) return 0;
    ser->Purge();
    const Layout& lay = LayoutOf(CurrentOption());
    int n =
        ModBusCmd(static_cast<unsigned char>(addr), static_cast<unsigned char>(lay.func),
                  static_cast<unsigned short>(lay.start), static_cast<unsigned short>(lay.count));
    if (!WriteCmd(ser, n)) return 0;
    printf("DataGet CO2 \n\r");
    fflush(stdout);
    qxsm::SleepMs(wait < 101 ? 500u : static_cast<unsigned>(wait));

    unsigned char reply[kReplyCap];
    n = ser->Read(reinterpret_cast<char*>(reply), kReplyCap, 0);
    if (n > kReplyCap) n = kReplyCap;
    if (n < kShortReply || !CrcTailOk(reply, n)) return 0;
    // A 6-byte answer carries the register right after the function code.
    const unsigned char* reg;
    if (n == kShortReply) {
        if (reply[0] != static_cast<unsigned char>(addr) || reply[1] != m_bufCmd[1]) return 0;
        reg = reply + 2;
    } else {
        if (!ReplyHolds(reply, n, addr, 1)) return 0;
        reg = reply + 3;
    }
    memcpy(m_raw, reg, 2);
    m_wO3 = static_cast<unsigned short>(CBufHelper::wdFromBuf(reg) * lay.factor);
    printf("DataGet CO2 33\n\r");
    fflush(stdout);
    return 1;
}

int CSMEnvirO3::DataUpd(int flags, int* alarms, int*, int sid, IDbBase* hist) {
    int state, o3, iO3;
    if (!alarms) {
        state = SM_STATE_FAULT;
        o3 = 0;
        iO3 = 2;
    } else {
        o3 = m_wO3;
        iO3 = alarms[0] & 1;
        state = iO3 ? SM_STATE_ALARM : SM_STATE_NORMAL;
    }
    if (flags & 1) state = SM_STATE_ALARM;
    const int snapId = 0;
    sid = ResolveSid(sid);

    int last = 0;
    if (m_pDb) {
        UpdSubSysState(state, sid);
        last = ExecSql(m_pDb, kUpdRow, state, snapId, o3, iO3, sid);
        char brief[128];
        snprintf(brief, sizeof brief, "气体浓度:%1.2f ppm%s", o3 / 100.0, StateText(iO3));
        UpdBrief(state, brief, sid);
    }
    if (hist) last = ExecSql(hist, kHistRow, sid, state, snapId, o3, iO3);
    return last == 0 ? 1 : 0;
}

int CSMEnvirO3::VarEval(char* buf) {
    if (!buf) return -1;
    if (strcmp(buf, ".O3") != 0) return -1;
    return snprintf(buf, 16, "%d", m_wO3);
}
