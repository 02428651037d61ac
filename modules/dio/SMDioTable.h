// The table tbDio of the digital-I/O and relay-output modules: one packed
// word (Dio) and up to 32 single points (D01 ... D32) per device.  Each
// module stores the columns it has, from Dio on: the on-board inputs all 32,
// the PD220-6 twelve, the relay outputs eight, the FD220 one.
#ifndef QXSM_MODULES_DIO_SMDIOTABLE_H
#define QXSM_MODULES_DIO_SMDIOTABLE_H

#include <cstddef>

// The create statement, in the live and in the second database.
extern const char kDioCreateSql[];

// "update tbDio set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),State=S,
// SnapID=N,Dio=V0,D01=V1,... where sid=SID": `values` holds Dio and then
// `points` point values; `sidWord` is how the statement names the SID column
// ("sid", or "SID" where the device's description writes it so).  False when
// it does not fit `cap` (the statement is then not to be run).
bool DioUpdateSql(char* out, size_t cap, int state, int snapId, const int* values, int points,
                  int sid, const char* sidWord = "sid");
// "insert into tbDio(SID,DateUpd,State,SnapID,Dio,D01,...) values(SID,
// datetime(CURRENT_TIMESTAMP,'localtime'),S,N,V0,V1,...)".
bool DioHistorySql(char* out, size_t cap, int state, int snapId, const int* values, int points,
                   int sid);

#endif
