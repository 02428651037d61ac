// The single switch output of the "QX-FD220" unit, Modbus RTU: it switches a
// battery discharge circuit.  A poll reads the coil (function 1), the brief
// says whether the battery is discharging, and function 5 sets the coil on
// request.  It keeps tbDio with the other digital-I/O modules but writes its
// own state rows and brief.
#ifndef QXSM_MODULES_DIO_SMDIOFD220_H
#define QXSM_MODULES_DIO_SMDIOFD220_H

#include "modules/dio/SMDioBase.h"

class CSMDioFd220 : public CSMDioBase {
public:
    // The one command: write the coil (function 5), its value 0xFF00 (on)
    // or 0x0000 (off) low byte first at the argument.
    enum { kWriteCoil = 5 };

    CSMDioFd220();
    ~CSMDioFd220() override;

    int GetMask() override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    void ChkDef(IDbBase* db, int force) override;
};

#endif
