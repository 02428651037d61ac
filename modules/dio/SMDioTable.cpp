#include "modules/dio/SMDioTable.h"

#include "IDbBase.h"
#include "core/SMTextBuilder.h"

const char kDioCreateSql[] =
    "create table tbDio(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,Addr "
    "INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Dio INTEGER,D01 INTEGER,D02 "
    "INTEGER,D03 INTEGER,D04 INTEGER,D05 INTEGER,D06 INTEGER,D07 INTEGER,D08 INTEGER,D09 "
    "INTEGER,D10 INTEGER,D11 INTEGER,D12 INTEGER,D13 INTEGER,D14 INTEGER,D15 INTEGER,D16 "
    "INTEGER,D17 INTEGER,D18 INTEGER,D19 INTEGER,D20 INTEGER,D21 INTEGER,D22 INTEGER,D23 "
    "INTEGER,D24 INTEGER,D25 INTEGER,D26 INTEGER,D27 INTEGER,D28 INTEGER,D29 INTEGER,D30 "
    "INTEGER,D31 INTEGER,D32 INTEGER)";

namespace {

const int kMostPoints = 32;

int Bounded(int points) {
    return points < 0 ? 0 : points > kMostPoints ? kMostPoints : points;
}

}  // namespace

bool DioUpdateSql(char* out, size_t cap, int state, int snapId, const int* values, int points,
                  int sid, const char* sidWord) {
    points = Bounded(points);
    SMTextBuilder sql(out, cap);
    sql.Add(
        "update tbDio set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=%d,SnapID=%d,"
        "Dio=%d",
        state, snapId, values[0]);
    for (int i = 1; i <= points; ++i) sql.Add(",D%02d=%d", i, values[i]);
    sql.Add(" where %s=%d", sidWord, sid);
    return sql.Ok();
}

DioStoreState DioStateOf(int flags, const int* alarms, const int* snap) {
    DioStoreState st = {.state = alarms ? 0 : 2, .snapId = 0};
    if (flags & 1) st.state = 1;
    if ((flags & 16) && snap) st.snapId = *snap;
    return st;
}

int DioStoreRows(IDbBase* live, IDbBase* hist, char* buf, size_t cap, const DioStoreState& st,
                 const int* values, int points, int sid) {
    int last = 0;  // nothing ran, nothing failed
    if (live)
        last =
            DioUpdateSql(buf, cap, st.state, st.snapId, values, points, sid) ? live->Exec(buf) : -1;
    if (hist)
        last = DioHistorySql(buf, cap, st.state, st.snapId, values, points, sid) ? hist->Exec(buf)
                                                                                 : -1;
    return last == 0 ? 1 : 0;
}

bool DioHistorySql(char* out, size_t cap, int state, int snapId, const int* values, int points,
                   int sid) {
    points = Bounded(points);
    SMTextBuilder sql(out, cap);
    sql.Add("insert into tbDio(SID,DateUpd,State,SnapID,Dio");
    for (int i = 1; i <= points; ++i) sql.Add(",D%02d", i);
    sql.Add(") values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,%d", sid, state, snapId,
            values[0]);
    for (int i = 1; i <= points; ++i) sql.Add(",%d", values[i]);
    sql.Add(")");
    return sql.Ok();
}
