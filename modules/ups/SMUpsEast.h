// EAST EA86-series UPS and compatibles: the Q1-style ASCII protocol with a
// stricter status answer, numbers read in tenths, two further queries (G1:
// battery capacity and time; G3: the other input voltages), ratings and
// identification once per module, and a brief of alarm texts alone.
#ifndef QXSM_MODULES_UPS_SMUPSEAST_H
#define QXSM_MODULES_UPS_SMUPSEAST_H

#include "modules/ups/SMUpsCommon.h"

class CSMUpsEast : public CSMUpsCommon {
public:
    CSMUpsEast();
    ~CSMUpsEast() override;

    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    // The numbers of an answer from `pos`, each times 10 and truncated
    // (separators: space, "/", "+" and carriage return); see SplitNumbers.
    int GetVals(int* vals, const char* reply, int& pos, int len, int count);
};

#endif
