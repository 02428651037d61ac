#include "modules/dio/SMAlmDo.h"

#include <cstring>

#include "core/Devices.h"
#include "modules/dio/SMDioTable.h"

namespace {

const SMPoint kPoints[] = {DioDefRow(1, "D01", 1, "输出状态", 0, "0", "整体状态,按位")};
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
    // A failed read keeps the byte: it is stored with the fault state.
    const DioStoreState st = DioStateOf(flags, alarms, snap);
    int values[kColumns + 1];
    for (int i = 0; i <= kColumns; ++i) values[i] = m_val[i];
    return DioStoreRows(m_pDb, hist, m_buffer, sizeof m_buffer, st, values, kColumns,
                        ResolveSid(sid));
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
