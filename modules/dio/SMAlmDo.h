// The monitoring unit's own alarm relay outputs ("QX-ALMDO6": sirens,
// beacons), behind a channel that stands for the relay driver: a poll reads
// the driver's status byte (one bit per output), a command switches the
// device's relay with an ioctl on the channel's descriptor.  Each device of
// this type is one relay, chosen by its nParam.  The status goes to tbDio; no
// brief, no point states.
#ifndef QXSM_MODULES_DIO_SMALMDO_H
#define QXSM_MODULES_DIO_SMALMDO_H

#include "core/SMBase.h"

class CSMAlmDo : public CSMBase {
public:
    // DoFunc's function codes and the driver's request codes they send.
    enum { kSwitchOff = 10, kSwitchOn = 11 };
    enum { kRequestOff = 0, kRequestOn = 1 };

    CSMAlmDo();
    ~CSMAlmDo() override;

    int GetMask() override;
    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    // The driver's number of the relay of a device with this nParam: 1 for
    // relay 1, nParam + 15 for the others, 0 for none.
    static long RelayArgument(const tagSMItem* item);

protected:
    // Byte 0: the driver's status byte; bytes 1 .. 8 the columns D01 .. D08.
    unsigned char m_val[9];
};

#endif
