// The table tbDio of the digital-I/O and relay-output modules, and their
// definition rows.  tbDio holds one packed word (Dio) and up to 32 single
// points (D01 ... D32) per device; each module stores the columns it has,
// from Dio on: the on-board inputs all 32, the PD220-6 twelve, the relay
// outputs eight, the FD220 one.
#ifndef QXSM_MODULES_DIO_SMDIOTABLE_H
#define QXSM_MODULES_DIO_SMDIOTABLE_H

#include <cstddef>

#include "core/SMPoints.h"

class IDbBase;

// A definition row of a digital point (scale 1, no upper limit): its number
// (0 for a group's header), name, group, note, alarm rule, reference value
// (position 10) and the legend of its values.
constexpr SMPoint DioDefRow(int fld, const char* var, int group, const char* note, int rule,
                            const char* reference, const char* legend) {
    return SMPoint{.fld = fld,
                   .val = SM_NOVAL,
                   .def = {.var = var,
                           .group = group,
                           .note = note,
                           .scale = 1,
                           .rule = rule,
                           .low = reference,
                           .lowNote = legend,
                           .high = "0",
                           .highNote = ""}};
}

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

// The state and SnapID of a store: 0 with alarm words, 2 without them (the
// poll failed), 1 with the forcing flag (bit 0); the snapshot's ID with
// flag bit 4 and `snap`, else 0.
struct DioStoreState {
    int state;
    int snapId;
};
DioStoreState DioStateOf(int flags, const int* alarms, const int* snap);

// The rows of a store, composed in `buf`: the current row's update on
// `live`, then the history row on `hist`, each where given.  1 when the
// last of them that ran succeeded, or none ran; 0 otherwise (a statement
// that does not fit is not run and counts as failed).
int DioStoreRows(IDbBase* live, IDbBase* hist, char* buf, size_t cap, const DioStoreState& st,
                 const int* values, int points, int sid);

#endif
