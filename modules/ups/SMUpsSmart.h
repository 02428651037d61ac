// APC Smart-UPS over its serial line: one-character questions, answers that
// end in CR LF.  "Y" switches the UPS into its smart mode, thirteen further
// questions fill the UPS value block; any failed answer ends the poll.
#ifndef QXSM_MODULES_UPS_SMUPSSMART_H
#define QXSM_MODULES_UPS_SMUPSSMART_H

#include "modules/ups/SMUpsCommon.h"

class CSMUpsSmart : public CSMUpsCommon {
public:
    CSMUpsSmart();
    ~CSMUpsSmart() override;

    // Point 36, the last of its 36, reads 0; the others as CSMUpsCommon
    // gives them.
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
};

#endif
