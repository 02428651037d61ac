// Six-way breaker-state unit ("QX-PD220-6") on the RS-485 bus: one state
// byte per breaker over Modbus RTU, a brief listing every breaker, and a
// history in which alarm rows are kept and normal rows thinned to one per
// hour.  It has no controls.
#ifndef QXSM_MODULES_POWER_SMONOFF_H
#define QXSM_MODULES_POWER_SMONOFF_H

#include <cstdint>

#include "core/SMBase.h"

class CSMOnOff : public CSMBase {
public:
    enum { kBreakers = 6 };

    CSMOnOff();
    ~CSMOnOff() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    int DoFunc(int func, void* data, int len) override;
    int VarEval(char* buf) override;

protected:
    // sd1 .. sd6: non-zero = the breaker is open.
    int8_t m_sd[kBreakers];
};

#endif
