// Dry-type transformer temperature controller ("QX-BWDK3208E" and the
// register-compatible models): the three winding readings (A, B, C), a
// fourth reading (TemH) and the controller's trip, fault, over-temperature
// and fan flags over Modbus RTU.  The models differ in function codes,
// registers, scaling and flag bits; the device's nOption picks one of seven
// layouts.
#ifndef QXSM_MODULES_TRANSFORMER_SMENVIRBWDK3208E_H
#define QXSM_MODULES_TRANSFORMER_SMENVIRBWDK3208E_H

#include <cstdint>

#include "core/SMBase.h"

class CSMEnvirBWDK3208E : public CSMBase {
public:
    CSMEnvirBWDK3208E();
    ~CSMEnvirBWDK3208E() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int VarEval(char* buf) override;

    // What Data returns, named after the table's columns.
    struct Values {
        int16_t TemA, TemB, TemC, TemH;  // tenths of a degree
        int16_t iSw;                     // the controller has tripped
        int16_t iErr;                    // the controller reports a fault
        int16_t iTh;                     // over-temperature (0 to 3 in one model)
        int16_t iFan;                    // the controller has started the fan
    };

protected:
    Values m_val;
};

#endif
