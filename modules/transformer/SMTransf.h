// Transformer temperature-control module ("QX-Transf") on the RS-485 bus:
// four status bits (sensor, fan, alarm, trip) by a coil read, and the
// temperatures of phases A, B and C and of the iron core, in whole degrees
// offset by 40, by an input-register read; a reading above 240 is a broken
// sensor.
#ifndef QXSM_MODULES_TRANSFORMER_SMTRANSF_H
#define QXSM_MODULES_TRANSFORMER_SMTRANSF_H

#include <cstdint>

#include "core/SMBase.h"

class CSMTransf : public CSMBase {
public:
    CSMTransf();
    ~CSMTransf() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    // What Data returns, named after the tbTransf columns.
    struct Values {
        int32_t TemA, TemB, TemC, TemI;          // degrees; 0 when the sensor is broken
        int32_t StSenA, StSenB, StSenC, StSenI;  // 1: that place's sensor is broken
        int32_t StSen;                           // the module's sensor bit
        int32_t StWind;                          // fan: 1 on
        int32_t StAlm;                           // 1 alarm
        int32_t StTrip;                          // 1 tripped
    };

protected:
    Values m_val;
};

#endif
