// Serial UPS with the Q1-style ASCII protocol: a status query (Q1 or one of
// its variants, chosen by nOption), the input voltages (Q2), the ratings (F)
// and the identification (I) once per module; test and shutdown commands on
// request.  Every type code 0x03xx without a module of its own.
#ifndef QXSM_MODULES_UPS_SMUPS_H
#define QXSM_MODULES_UPS_SMUPS_H

#include "modules/ups/SMUpsCommon.h"

class CSMUps : public CSMUpsCommon {
public:
    CSMUps();
    ~CSMUps() override;

    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    // The numbers of an answer from `pos`, each times 100 and truncated
    // (separators: space, "/" and carriage return); see SplitNumbers.
    int GetVals(int* vals, const char* reply, int& pos, int len, int count);
};

#endif
