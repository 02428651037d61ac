// The monitoring unit's own dry-contact inputs (door contacts, smoke
// detectors, breaker auxiliaries), "DI-2416": two status bytes from a host
// channel (nOption 0), or 24 inputs from the unit's GPIO driver (nOption 1).
// Active low: a cleared bit is an active point.  It has no outputs.
#ifndef QXSM_MODULES_DIO_SMDIO_H
#define QXSM_MODULES_DIO_SMDIO_H

#include <cstdint>

#include "modules/dio/SMDioBase.h"

class CSMDio : public CSMDioBase {
public:
    // One record of the GPIO driver, read in place: the command goes in, the
    // driver puts the input bits beside it.
    struct GpioRecord {
        uint16_t command;  // kReadLow or kReadHigh
        uint16_t value;    // 0 when passed in; the input bits once read
    };
    enum : uint16_t { kReadLow = 18, kReadHigh = 17 };

    CSMDio();
    ~CSMDio() override;

    int GetMask() override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    void ChkDef(IDbBase* db, int force) override;

private:
    int ReadChannel(ISerBase* ser);
    int ReadGpio();
};

#endif
