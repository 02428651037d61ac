// SF6/O2 gas monitor of switchgear rooms, Modbus RTU: SF6 concentration,
// oxygen, a third gas value and the device's status word, in one of three
// register layouts.
#ifndef QXSM_MODULES_ENV_SMENVIRSF6_H
#define QXSM_MODULES_ENV_SMENVIRSF6_H

#include <cstdint>

#include "core/SMBase.h"

class CSMEnvirSF6 : public CSMBase {
public:
    CSMEnvirSF6();
    ~CSMEnvirSF6() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int VarEval(char* buf) override;

    struct Values {
        int32_t sf6;  // hundredths of a ppm
        int32_t o2;   // tenths of a percent
        int32_t o3;   // third gas value
        uint16_t st;  // device status word, non-zero: alarm in the device
    };

protected:
    int PollValuesAndStatus(ISerBase* ser, int addr, int wait);
    int PollRegisters(ISerBase* ser, int addr, int wait, bool holding);

    unsigned char m_raw[14];  // SF6, O2, O3 as 32 bits, then ST; most significant first
    Values m_val;
};

#endif
