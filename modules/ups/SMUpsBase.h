// The common base of three-phase UPS drivers: a value block of three input,
// output and bypass phases (voltage, current, frequency), the load per
// phase, temperature, sixteen status bits, battery values, ratings and
// identification; its definitions, the table tbUpsEx, the stored rows with
// a brief format of the driver's choice, and the variables.  It speaks no
// protocol: a derived driver fills the block in its own DataGet.  Never
// made by the factory; its type code is its creator's.
#ifndef QXSM_MODULES_UPS_SMUPSBASE_H
#define QXSM_MODULES_UPS_SMUPSBASE_H

#include <cstdint>

#include "core/SMBase.h"

class CSMUpsBase : public CSMBase {
public:
    explicit CSMUpsBase(int type);
    ~CSMUpsBase() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    int VarEval(char* buf) override;

    // Writes the point definitions when NeedDef asks for them; 1 when written.
    virtual int ChkDef(IDbBase* db, int force);

    // The value block (what Data returns); members are named after their
    // tbUpsEx columns, analog values in tenths.
    struct Values {
        int32_t Vin1, Vin2, Vin3;     // input voltage per phase
        int32_t Vout1, Vout2, Vout3;  // output voltage
        int32_t VB1, VB2, VB3;        // bypass voltage
        int32_t Iin1, Iin2, Iin3;     // input current
        int32_t Iout1, Iout2, Iout3;  // output current
        int32_t IB1, IB2, IB3;        // bypass current
        int32_t Fin1, Fin2, Fin3;     // input frequency
        int32_t Fout1, Fout2, Fout3;  // output frequency
        int32_t FB1, FB2, FB3;        // bypass frequency
        int32_t Pout1, Pout2, Pout3;  // load per phase
        int32_t Tem;                  // ambient temperature
        int32_t status;               // status word
        int32_t b15, b14, b13, b12, b11, b10, b9, b8, b7, b6, b5, b4, b3, b2, b1, b0;
        int32_t spare[16];
        int32_t Vbatt, Pbatt, Mbatt;  // battery voltage, capacity, remaining time
        int32_t Ved, Aed, VAed, Vdc, Fed;
        int32_t v1, v2, v3, v4;
        char company[16];
        char mode[12];
        char version[12];
    };

protected:
    Values m_val;
    // The brief's format: 100 (values in hundredths, battery voltage too),
    // 50 (no battery voltage), 1000 (load instead of current); any other
    // value: that of 100 with values in tenths.
    int m_nBriefMode;
};

#endif
