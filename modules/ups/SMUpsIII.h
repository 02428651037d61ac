// UPS-III over RS-485 with binary frames (EA, length twice, EA, unit,
// command, payload, sum, 16): commands 0x81 and 0x86 fill the UPS value
// block, stored in tbUps.  No variables and no commands of its own.
#ifndef QXSM_MODULES_UPS_SMUPSIII_H
#define QXSM_MODULES_UPS_SMUPSIII_H

#include "modules/ups/SMUpsCommon.h"

class CSMUpsIII : public CSMUpsCommon {
public:
    CSMUpsIII();
    ~CSMUpsIII() override;

    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    // The UPS-III names no variables: -1 for every name.
    int VarEval(char* buf) override;

    // The request for `command` of unit `addr` in m_bufCmd: EA 02 02 EA,
    // unit, command, their sum, 16.  Its length, 8.
    int FrameCmd(unsigned char addr, unsigned char command);
};

#endif
