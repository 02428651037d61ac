#include "modules/env/SMLeak.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/SMLog.h"
#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

const char kTable[] = "tbLeak";
const char kCreate[] =
    "create table tbLeak(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Kind INTEGER,Status INTEGER,"
    "LineRB INTEGER,LineYG INTEGER,Locate INTEGER,Lmd INTEGER,Cable INTEGER)";
const char kTypeRow[] = "insert into tbSMType values(%d,%d,'漏水检测 %s','485接口...')";
const char* const kDefRows[] = {
    "insert into tbSMDef values(%d,0,2,'status',1,'泄漏状态值',0,1,1,0,'1泄漏状态',0,'',0,NULL)",
    "insert into tbSMDef values(%d,0,3,'LineRB',1,'红黑线断线值',0,1,1,0,'1红黑线断',0,'',0,NULL)",
    "insert into tbSMDef values(%d,0,4,'LineYG',1,'黄绿线断线值',0,1,1,0,'1黄绿线断',0,'',0,NULL)",
};
const char kUpdRow[] =
    "update tbLeak set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=%d,SnapID=%d,"
    "Kind=%d,Status=%d,LineRB=%d,LineYG=%d,Locate=%d,Lmd=%d,Cable=%d where sid=%d";
const char kHistRow[] =
    "insert into tbLeak(SID,DateUpd,State,SnapID,Kind,Status,LineRB,LineYG,Locate,Lmd,Cable) "
    "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,%d,%d,%d,%d,%d,%d,%d)";

using Values = CSMLeak::Values;

// These cable detectors count position and length in steps of 1.3 units.
int32_t Scaled13(unsigned short reg) {
    return static_cast<int32_t>(reg) * 13 / 10;
}

// ---- decoders, one per read; regs are the registers of the reply in order

void P0Leak(Values& v, const unsigned short* r) {
    int a = r[0], b = r[1], c = r[2], d = r[3];
    bool leak = (b <= 1000 || c >= 5) && a < d;
    if (!leak) a = 0;
    v.kind = 1;
    v.status = leak ? 1 : 0;
    v.locate = (a < 1000 && a < d) ? a : 0;
    v.cable = d < 1000 ? d : 0;
}
void P0Sense(Values& v, const unsigned short* r) {
    v.lmd = r[0];
    v.extra = 0;
}
void P0Lines(Values& v, const unsigned short* r) {
    v.lineRB = r[0] > 4095 ? 1 : 0;
    v.lineYG = r[1] > 4095 ? 1 : 0;
}
void P1State(Values& v, const unsigned short* r) {
    v.kind = 1;
    v.status = r[0] & 1;
    v.lineRB = v.lineYG = (r[0] >> 1) & 1;
    v.locate = Scaled13(r[1]);
}
void P1Cable(Values& v, const unsigned short* r) {
    v.cable = Scaled13(r[0]);
    v.lmd = r[2];
    v.extra = r[3];
}
void P2State(Values& v, const unsigned short* r) {
    v.kind = 0;
    v.status = (r[0] & 0xFF) == 1 ? 1 : 0;
    v.lineRB = v.lineYG = 0;
    v.locate = 0;
}
void P2Sense(Values& v, const unsigned short* r) {
    v.lmd = r[0] > 24 ? r[0] / 50 : r[0];
    v.cable = 0;
    v.extra = 0;
}
void P3State(Values& v, const unsigned short* r) {
    unsigned hi = r[0] >> 8;  // reply byte 3
    v.kind = 1;
    v.status = (hi >> 1) & 1;
    v.lineRB = v.lineYG = hi & 1;
}
void P3Locate(Values& v, const unsigned short* r) {
    v.locate = Scaled13(r[0]);
}
void P3Cable(Values& v, const unsigned short* r) {
    v.cable = Scaled13(r[0]);
    v.lmd = 0;
    v.extra = 0;
}

struct Step {
    int func;
    int start;
    int count;  // at most 4
    int cap;    // most bytes read
    void (*decode)(Values&, const unsigned short*);
};
struct Protocol {
    const Step* steps;
    int nSteps;
    bool byteCountCrc;     // CRC located by the byte count, else the last two bytes
    unsigned defaultWait;  // reply wait when the device sets none
    bool writesSetPoint;   // nParam written once before the reads
};

const Step kSteps0[] = {{4, 1, 4, 20, P0Leak}, {3, 1, 1, 10, P0Sense}, {4, 4, 2, 10, P0Lines}};
const Step kSteps1[] = {{3, 0, 2, 50, P1State}, {3, 8, 4, 50, P1Cable}};
const Step kSteps2[] = {{4, 0, 1, 20, P2State}, {3, 0x1000, 1, 20, P2Sense}};
const Step kSteps3[] = {{4, 2, 1, 10, P3State}, {4, 4, 1, 10, P3Locate}, {4, 38, 1, 10, P3Cable}};

const Protocol kProtocols[] = {
    {kSteps0, 3, true, 0, false},     // 0: locating detector, input registers
    {kSteps1, 2, false, 0, true},     // 1: locating detector with a set-point
    {kSteps2, 2, false, 200, false},  // 2: spot detector
    {kSteps3, 3, false, 0, false},    // 3: locating detector, status bits
};

const Protocol* ProtocolOf(int option) {
    if (option >= 0 && option < static_cast<int>(sizeof kProtocols / sizeof kProtocols[0]))
        return &kProtocols[option];
    return nullptr;
}

const int kReplyCap = 64;
const int kSetPointReg = 8;
const int kEchoCap = 20;

}  // namespace

CSMLeak::CSMLeak() : CSMBase(0x0600) {
    static_assert(sizeof(Values) == 20 && offsetof(Values, locate) == 4, "value block layout");
    SetModel("QX-LEAK", 8, &m_val, sizeof m_val);
}

CSMLeak::~CSMLeak() {}

void CSMLeak::RegDb(IDbBase* db, int force) {
    RegDbRows(db, force, 0x0600, kTypeRow, kDefRows, 3);
}

int CSMLeak::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kTable, kCreate, true);
}

int CSMLeak::DataVal(int point) {
    switch (point) {
        case 1: return m_val.kind;
        case 2: return m_val.status;
        case 3: return m_val.lineRB;
        case 4: return m_val.lineYG;
        case 5: return m_val.locate;
        case 6: return m_val.lmd;
        case 7: return m_val.cable;
        case 8: return m_val.extra;
        default: return -1;
    }
}

void CSMLeak::ClearValues() {
    // Kind to Cable; extra belongs to the reads that set it.
    m_val.kind = m_val.status = m_val.lineRB = m_val.lineYG = 0;
    m_val.locate = m_val.lmd = m_val.cable = 0;
}

int CSMLeak::ModBusCmdN(unsigned char addr, unsigned char func, unsigned short start,
                        unsigned short count, const unsigned char* data) {
    const int len = 8 + 2 * count;
    if (len > static_cast<int>(sizeof m_bufCmd) || (count && !data)) return 0;
    m_bufCmd[0] = addr;
    m_bufCmd[1] = func;
    CBufHelper::wdToBuf(m_bufCmd + 2, start);
    CBufHelper::wdToBuf(m_bufCmd + 4, count);
    if (count) memcpy(m_bufCmd + 6, data, 2u * count);
    CBufHelper::wdToBufLH(m_bufCmd + len - 2,
                          CBufHelper::crc16(m_bufCmd, static_cast<unsigned char>(len - 2)));
    return len;
}

bool CSMLeak::ReadRegs(ISerBase* ser, int addr, int func, int start, int count, int cap,
                       bool byteCountCrc, unsigned waitMs, unsigned short* regs) {
    unsigned char reply[kReplyCap];
    int n = ModbusRead(ser, addr, func, start, count, reply, cap, 1, waitMs,
                       byteCountCrc ? kCrcByteCount : kCrcTail);
    if (n < 0 || !ReplyHolds(reply, n, addr, count)) return false;
    for (int i = 0; i < count; ++i) regs[i] = CBufHelper::wdFromBuf(reply + 3 + 2 * i);
    return true;
}

bool CSMLeak::WriteEcho(ISerBase* ser, int addr, int len, unsigned waitMs) {
    if (len <= 0 || !WriteCmd(ser, len)) return false;
    if (waitMs) qxsm::SleepMs(waitMs);
    unsigned char reply[kEchoCap];
    int n = ser->Read(reinterpret_cast<char*>(reply), kEchoCap, 0);
    if (n > kEchoCap) n = kEchoCap;
    // The echo of this unit; an exception answer (function | 0x80) is a refusal.
    return n > 0 && CrcTailOk(reply, n) && reply[0] == static_cast<unsigned char>(addr) &&
           reply[1] == m_bufCmd[1];
}

int CSMLeak::DataGet(ISerBase* ser, int addr, int) {
    ClearValues();
    if (!ChannelReady(ser)) return 0;
    const Protocol* p = ProtocolOf(CurrentOption());
    if (!p) {
        m_val.extra = 0;
        return 1;
    }
    const unsigned waitMs = (m_pItem && m_pItem->nParam2 > 0)
                                ? static_cast<unsigned>(m_pItem->nParam2)
                                : p->defaultWait;

    if (p->writesSetPoint && m_pItem && m_pItem->nParam > 0) {
        // The set-point goes out once: the record keeps it negated after a good
        // echo, until the host sets a new positive value.
        unsigned char value[2];
        CBufHelper::wdToBuf(value, static_cast<unsigned short>(m_pItem->nParam));
        int len = ModBusCmdN(static_cast<unsigned char>(addr), 6, kSetPointReg, 1, value);
        if (WriteEcho(ser, addr, len, waitMs)) {
            trace_log("RtLog", "SMLeak len:%d 0x%02x %02x\r\n", m_pItem->nParam, value[0],
                      value[1]);
            m_pItem->nParam = -m_pItem->nParam;
        }
    }

    for (int i = 0; i < p->nSteps; ++i) {
        const Step& s = p->steps[i];
        unsigned short regs[4];
        if (!ReadRegs(ser, addr, s.func, s.start, s.count, s.cap, p->byteCountCrc, waitMs, regs))
            return 0;
        s.decode(m_val, regs);
    }
    return 1;
}

int CSMLeak::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    int state = SM_STATE_NORMAL;
    if (!alarms) {
        state = SM_STATE_FAULT;
        ClearValues();
    }
    if (flags & 1) state = SM_STATE_ALARM;
    const int snapId = ((flags & 16) && snap) ? *snap : 0;
    sid = ResolveSid(sid);

    if (m_pDb) UpdSubSysState(state, sid);
    // A position beyond the cable (or beyond 1000) is no position; the spot
    // detector reports none.
    if (CurrentOption() != 2 && (m_val.locate > 1000 || m_val.locate > m_val.cable))
        m_val.locate = 0;

    const Values& v = m_val;
    int last = 0;
    if (m_pDb) {
        last = ExecSql(m_pDb, kUpdRow, state, snapId, v.kind, v.status, v.lineRB, v.lineYG,
                       v.locate, v.lmd, v.cable, sid);
        const char* word = v.status ? "泄漏" : "未泄漏";
        char brief[128];
        int n = v.locate == 0 ? snprintf(brief, sizeof brief, "漏水状态:%s ", word)
                              : snprintf(brief, sizeof brief, "漏水状态:%s 泄漏位置:%.1f米 ", word,
                                         v.locate / 13.0);
        // A failed poll is shown as a fault: with the values cleared the text
        // would otherwise read "not leaking (normal)" for a silent detector.
        const char* tail = !alarms ? "(故障)" : v.status ? "(报警)" : "(正常)";
        if (n > 0 && n < static_cast<int>(sizeof brief))
            snprintf(brief + n, sizeof brief - n, "%s", tail);
        UpdBriefNoSt(brief, sid);
    }
    if (hist)
        last = ExecSql(hist, kHistRow, sid, state, snapId, v.kind, v.status, v.lineRB, v.lineYG,
                       v.locate, v.lmd, v.cable);
    return last == 0 ? 1 : 0;
}

int CSMLeak::DoFunc(ISerBase* ser, int addr, int func, void* data, int) {
    if (!ser || !data) return 0;
    const int reg = func & 0xFFFF;
    const int mbFunc = (func >> 16) & 0xFF;
    if (mbFunc != 6) return 1;
    if (!ChannelReady(ser)) return 0;
    int arg;
    memcpy(&arg, data, sizeof arg);
    const unsigned short value = static_cast<unsigned short>(arg & 0xFFFF);

    int len;
    switch (CurrentOption()) {
        case 0:
        case 2:
            len = ModBusCmd(static_cast<unsigned char>(addr), 6, static_cast<unsigned short>(reg),
                            value);
            break;
        case 1: {
            unsigned char bytes[2];
            CBufHelper::wdToBuf(bytes, value);
            len = ModBusCmdN(static_cast<unsigned char>(addr), 6, static_cast<unsigned short>(reg),
                             1, bytes);
            break;
        }
        default: return 0;
    }
    return WriteEcho(ser, addr, len, 0) ? 1 : 0;
}

int CSMLeak::VarEval(char* buf) {
    if (!buf) return -1;
    if (strcmp(buf, ".位置") != 0 && strcmp(buf, ".Locate") != 0) return -1;
    return snprintf(buf, 16, "%.1f", m_val.locate / 10.0);
}
