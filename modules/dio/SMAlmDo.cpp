#include "modules/dio/SMAlmDo.h"

#include <cstring>

#include "core/Devices.h"
#include "modules/dio/SMDioTable.h"

namespace {

// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = SM_NOVAL,
     .def = {.var = "D01", .group = 1, .note = "输出状态", .scale = 1, .rule = 0,
             .low = "0", .lowNote = "整体状态,按位", .high = "0", .highNote = ""}},
};
// clang-format on
const SMModel kModel = {.category = 0x0A00,
                        .typeWord = "报警输出",
                        .typeNote = "报警输出,一般为内置DO",
                        .table = "tbDio",
                        .needsLive = true,
                        .points = kPoints,
                        .nPoints = SMCount(kPoints),
                        .forceAlarmFlags = 1,
                        .snapshots = true,
                        .briefSetsSt = false,
                        .briefJoin = ""};

const int kColumns = 8;

}  // namespace

CSMAlmDo::CSMAlmDo() : CSMBase(0x0A02) {
    SetModel("QX-ALMDO6", 1, m_val, sizeof m_val);
}

CSMAlmDo::~CSMAlmDo() {}

int CSMAlmDo::GetMask() {
    return 1;
}

void CSMAlmDo::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMAlmDo::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, "tbDio", kDioCreateSql, true);
}

int CSMAlmDo::DataVal(int point) {
    if (point < 0 || point > 1) return -1;
    return m_val[point];
}

int CSMAlmDo::DataGet(ISerBase* ser, int, int) {
    if (!ChannelReady(ser)) return 0;
    char b = 0;
    if (ser->Read(&b, 1, 0) < 1) return 0;
    // Point 1 is the outputs' state by bit, as its definition says: the
    // status byte itself (its column D01 beside Dio).
    m_val[0] = m_val[1] = static_cast<unsigned char>(b);
    return 1;
}

int CSMAlmDo::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;  // a failed read keeps the byte
    if (flags & 1) state = SM_STATE_ALARM;
    const int snapId = ((flags & 16) && snap) ? *snap : 0;
    sid = ResolveSid(sid);
    int values[kColumns + 1];
    for (int i = 0; i <= kColumns; ++i) values[i] = m_val[i];
    int last = 0;  // nothing ran, nothing failed
    if (m_pDb)
        last = DioUpdateSql(m_buffer, sizeof m_buffer, state, snapId, values, kColumns, sid)
                   ? m_pDb->Exec(m_buffer)
                   : -1;
    if (hist)
        last = DioHistorySql(m_buffer, sizeof m_buffer, state, snapId, values, kColumns, sid)
                   ? hist->Exec(m_buffer)
                   : -1;
    return last == 0 ? 1 : 0;
}

long CSMAlmDo::RelayArgument(const tagSMItem* item) {
    if (!item || item->nParam < 1) return 0;
    if (item->nParam == 1) return 1;
    return static_cast<long>(static_cast<long long>(item->nParam) + 15);
}

int CSMAlmDo::DoFunc(ISerBase* ser, int, int func, void*, int) {
    if (!ChannelReady(ser)) return 0;
    const int fd = ser->GetHandle();
    if (fd < 0) return 0;
    unsigned long request;
    if (func == kSwitchOff)
        request = kRequestOff;
    else if (func == kSwitchOn)
        request = kRequestOn;
    else
        return 0;
    // The driver answers 0 (or a count of its own) when it switched, and
    // below 0 when it did not: a failure is 0 here, as for every command.
    const int r = qxsm::DevIoctl(fd, request, RelayArgument(m_pItem));
    if (r < 0) return 0;
    return r == 0 ? 1 : r;
}
