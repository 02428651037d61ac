// Ozone / gas concentration sensor, Modbus RTU: one register in hundredths
// of a ppm, stored with its alarm state.
#ifndef QXSM_MODULES_ENV_SMENVIRO3_H
#define QXSM_MODULES_ENV_SMENVIRO3_H

#include "core/SMBase.h"

class CSMEnvirO3 : public CSMBase {
public:
    CSMEnvirO3();
    ~CSMEnvirO3() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int VarEval(char* buf) override;

    struct Values {
        unsigned short o3;  // hundredths of a ppm
    };

protected:
    unsigned char m_raw[2];  // the register as received, most significant byte first
    Values m_val;
};

#endif
