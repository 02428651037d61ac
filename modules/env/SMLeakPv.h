// Water-level transmitter, Modbus RTU: the measured level (PV) and the four
// alarm thresholds set in the instrument; with nOption 2 a plain leak contact.
#ifndef QXSM_MODULES_ENV_SMLEAKPV_H
#define QXSM_MODULES_ENV_SMLEAKPV_H

#include "core/SMBase.h"

class CSMLeakPv : public CSMBase {
public:
    CSMLeakPv();
    ~CSMLeakPv() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int VarEval(char* buf) override;

    // Reads `count` registers from `start` with the current function and
    // returns the first one; 0 with the exchange flag clear on a failed write,
    // a short reply or (check bit 0) a CRC mismatch.  Sleeps `wait` ms only
    // when it is above 50.
    int ModbusDat(ISerBase* ser, int addr, int wait, unsigned short start, unsigned short count,
                  unsigned short check);

    // PV, AH, AL, AHH, ALL in tenths (PV: the contact with nOption 2); the
    // block Data returns.
    struct Values {
        unsigned short pv, ah, al, ahh, all;
    };

protected:
    Values m_val;
    int m_bExchOk;  // 1 when the last register read succeeded
    int m_nFunc;    // function of the next reads: 3, or 4 for the leak contact
};

#endif
