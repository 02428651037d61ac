// SF6/O2 gas monitor of switchgear rooms, Modbus RTU read without CRC check:
// SF6 concentration, oxygen, a third gas value and the device's status word,
// in one of three register layouts.
#ifndef QXSM_MODULES_ENV_SMENVIRSF6_H
#define QXSM_MODULES_ENV_SMENVIRSF6_H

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

    // One read request of a layout: function, start, count, the most bytes
    // read and the wait above which the reply wait is slept.
    struct Request {
        int func;
        int start;
        int count;
        int cap;
        int sleepAbove;
    };

protected:
    // Writes the request, sleeps `wait` when above the request's threshold
    // and reads the reply; the byte count, or -1 when the write fell short.
    int Exchange(ISerBase* ser, int addr, const Request& req, int wait, unsigned char* reply);
    int PollValuesAndStatus(ISerBase* ser, int addr, int wait);
    int PollRegisters(ISerBase* ser, int addr, int wait, const Request& sf6, const Request& more,
                      bool withO3);

    unsigned char m_raw[14];  // SF6, O2, O3 as 32 bits, then ST; most significant first
    int m_nSF6;               // hundredths of a ppm
    int m_nO2;                // tenths of a percent
    int m_nO3;                // third gas value
    unsigned short m_wST;     // device status word, non-zero: alarm in the device
};

#endif
