// RS-485 temperature/humidity sensor, Modbus RTU: two registers in tenths.
#ifndef QXSM_MODULES_ENV_SMENVIR_H
#define QXSM_MODULES_ENV_SMENVIR_H

#include "core/SMBase.h"

class CSMEnvir : public CSMBase {
public:
    CSMEnvir();
    ~CSMEnvir() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int VarEval(char* buf) override;

    // The values as received: unsigned, so a register above 32767 is a large
    // positive number, not a negative temperature.
    struct Values {
        unsigned short tem;  // tenths of a degree Celsius
        unsigned short hum;  // tenths of a percent RH
    };

    // The sensor's storage: tbEnvir, its temperature and humidity rows (over
    // a Values block), their variables and brief.  Other devices that report
    // an ambient temperature and humidity (the KTC air conditioner) store
    // into the same table through these rows.
    static const SMModel& Storage();

protected:
    unsigned char m_raw[4];  // temperature, humidity; most significant byte first
    Values m_val;
};

#endif
