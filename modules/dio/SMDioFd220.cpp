#include "modules/dio/SMDioFd220.h"

#include <cstring>

#include "core/SMLog.h"
#include "modules/dio/SMDioTable.h"

namespace {

const SMPoint kDefs[] = {DioDefRow(1, "D01", 1, "开关输出1", 0, "0", "高断开,低闭合")};

// The coil: read at 0 (its status byte is reply byte 3), 100 ms for the
// answer, which must be this unit's answer to function 1.
const SMAsk kReadCoil = {.func = 1,
                         .count = 1,
                         .wait = SMWait::Default(100),
                         .cap = 20,
                         .minLen = 6,
                         .crc = kCrcTail,
                         .shape = kShapeRead};
// The write: purged first, 300 ms for the answer, the unit's echo (eight
// bytes, read with room for ten): the request again, byte for byte, or the
// coil did not take the value (DoFunc compares them).
const SMAsk kWriteEcho = {.func = CSMDioFd220::kWriteCoil,
                          .purge = true,
                          .wait = SMWait::Default(300),
                          .cap = 10,
                          .minLen = 8,
                          .crc = kCrcTail,
                          .shape = kShapeEcho};

// The coil a write reaches, by nOption: 500 by default, 0 for option 1; -1
// for an option the unit does not have.
int CoilOf(const tagSMItem* item) {
    const int option = item ? item->nOption : 0;
    return option == 0 ? 500 : option == 1 ? 0 : -1;
}

}  // namespace

CSMDioFd220::CSMDioFd220() : CSMDioBase(0x0902) {
    SetModel("QX-FD220", 2, m_val, sizeof m_val);
}

CSMDioFd220::~CSMDioFd220() {}

int CSMDioFd220::GetMask() {
    return 32;
}

void CSMDioFd220::ChkDef(IDbBase* db, int force) {
    WriteDefs(db, force, kDefs, SMCount(kDefs));
}

int CSMDioFd220::DataGet(ISerBase* ser, int addr, int) {
    if (!ChannelReady(ser)) return 0;
    SMReply r;
    if (ReadRegs(ser, addr, 0, kReadCoil, 0, &r) < 0) return 0;
    m_val[0] = m_val[1] = r.data[0];
    return 1;
}

int CSMDioFd220::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    const DioStoreState st = DioStateOf(flags, alarms, snap);
    const int state = st.state;
    if (!alarms) memset(m_val, 0, sizeof m_val);
    sid = ResolveSid(sid);
    if (m_pDb) {
        ExecSql(m_pDb,
                "update tbSubSysDetail set LastUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
                "State=%d where SID=%d and Type=%d",
                state, sid, CurrentType());
        const char* brief = state == SM_STATE_FAULT ? "故障"
                            : m_val[1]              ? "电池正在放电"
                                                    : "电池停止放电";
        UpdBrief(state, brief, sid);
    }
    // The current row, and the same once more on the history database (or,
    // without one, on the live database again): no history row is kept.
    char update[256];
    const bool made = DioUpdateSql(update, sizeof update, state, st.snapId, m_val, 1, sid, "SID");
    if (m_pDb && made) m_pDb->Exec(update);
    IDbBase* again = hist ? hist : m_pDb;
    if (!again || !made) return 0;
    return again->Exec(update) == 0 ? 1 : 0;
}

int CSMDioFd220::DoFunc(ISerBase* ser, int addr, int func, void* data, int) {
    if (!ChannelReady(ser) || func != kWriteCoil || !data) return 0;
    const int coil = CoilOf(m_pItem);
    if (coil < 0) return 0;
    const unsigned char* arg = static_cast<const unsigned char*>(data);
    const unsigned short value = static_cast<unsigned short>(arg[0] | (arg[1] << 8));
    const int len = ModBusCmd(static_cast<unsigned char>(addr), kWriteCoil,
                              static_cast<unsigned short>(coil), value);
    SMReply r;
    if (Exchange(ser, len, kWriteEcho, 0, &r) < 0) return 0;
    if (r.n < len || memcmp(r.buf, m_bufCmd, static_cast<size_t>(len)) != 0) return 0;
    trace_log("RtLog", "[A%02d] SMDioFd220.DoFunc ok: %d\r\n", addr, func);
    return 1;
}
