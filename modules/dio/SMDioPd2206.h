// The RS-485 I/O unit "QX-PD220-6": six 220 V presence inputs, four
// dry-contact inputs and two outputs, twelve points read in one exchange
// (function 4, one byte per register) and stored through the digital-I/O
// base; the outputs are switched with the unit's function 8.
#ifndef QXSM_MODULES_DIO_SMDIOPD2206_H
#define QXSM_MODULES_DIO_SMDIOPD2206_H

#include "modules/dio/SMDioBase.h"

class CSMDioPd2206 : public CSMDioBase {
public:
    // DoFunc's function code: the command in bits 16 .. 23 (8, the unit's
    // output write), the register in the low 16 bits (64: output 1, 65:
    // output 2); the argument an int, sent high byte first in 16 bits.
    enum { kWriteOutput = 8, kOutput1 = 64, kOutput2 = 65 };

    CSMDioPd2206();
    ~CSMDioPd2206() override;

    int GetMask() override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    void ChkDef(IDbBase* db, int force) override;

    // The output frame into m_bufCmd: address, function, start, count, the
    // 2 * count data bytes as given (no byte count), CRC.  Its length 8 +
    // 2 * count, 0 when it would not fit.
    virtual int ModBusCmdN(unsigned char addr, unsigned char fn, unsigned short start,
                           unsigned short count, unsigned char* data);
};

#endif
