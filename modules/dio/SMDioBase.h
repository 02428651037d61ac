// Common base of the digital input/output modules (the on-board inputs, the
// FD220 switch output, the PD220-6 I/O unit): the table tbDio, the per-point
// rows of tbSubSysDetail, the point names users give in the host (ANote of
// tbSMDef and tbSMDefVal) and the brief that names the points in alarm.
// Derived modules give the type code, the definitions (ChkDef), the reading
// of the hardware (DataGet) and their outputs (DoFunc).  The factory never
// makes one by itself.
#ifndef QXSM_MODULES_DIO_SMDIOBASE_H
#define QXSM_MODULES_DIO_SMDIOBASE_H

#include <map>
#include <string>

#include "core/SMBase.h"
#include "modules/dio/SMDioTable.h"

class CSMDioBase : public CSMBase {
public:
    enum {
        kMostPoints = 32,
        // The longest point name kept: a name is shown in VarEval's buffer
        // (64 bytes with its end) and listed in a brief of one line.
        kNameBytes = 63,
    };

    explicit CSMDioBase(int type);
    ~CSMDioBase() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int VarEval(char* buf) override;

    // ---- the operations this base adds after CSMBase's, in this order
    // The module's tbSMDef rows (nothing here).
    virtual void ChkDef(IDbBase* db, int force);
    // The display name of a point: the device's own name (SID `sid`), else
    // the type-wide one, else "DI n".
    virtual std::string GetNoteX(int point, int sid);
    // The point states (tbSubSysDetail) and the brief of device `sid`.
    virtual void UpdSt(int flags, int* alarms, int sid);

protected:
    // The store of DataUpd with the columns Dio .. D`points`: the state, the
    // point states and the brief (UpdSt), the current row, the history row.
    // `clearOnFault`: a failed poll zeroes the value block first.
    int StoreDio(int flags, int* alarms, int* snap, int sid, IDbBase* hist, bool clearOnFault,
                 int points);
    // The registration row every digital-I/O module shares.
    static const SMModel& TypeModel();
    // ChkDef of a module: its definition rows `defs`, written when missing
    // or forced.
    void WriteDefs(IDbBase* db, int force, const SMPoint* defs, int count);

    // Index 0: the packed word Dio as the hardware gave it; 1 .. 32: points
    // D01 .. D32, 1 = active.
    int m_val[kMostPoints + 1];
    // User names: key SID * 1000 + point (SID 0: for every device of the
    // type); kept as safe text (see RegDb).
    std::map<long long, std::string> m_mapNote;
    // The points UpdSt walks, and how many of them (from 1) are inputs; the
    // rest are outputs.
    int m_nPoints;
    int m_nInputs;
};

#endif
