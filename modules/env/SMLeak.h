// RS-485 water-leak detectors, Modbus RTU: three locating-cable detectors
// (leak state, leak position, cable length, sensitivity, the two wire pairs)
// and one spot detector (state and sensitivity), chosen by nOption; one
// holding register written on request.
#ifndef QXSM_MODULES_ENV_SMLEAK_H
#define QXSM_MODULES_ENV_SMLEAK_H

#include <cstdint>

#include "core/SMBase.h"

class CSMLeak : public CSMBase {
public:
    CSMLeak();
    ~CSMLeak() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    int VarEval(char* buf) override;

    // Write frame of the locating detector of protocol 1: address, function,
    // start, count, count * 2 data bytes, CRC (no byte-count field).  Returns
    // its length 8 + 2 * count, 0 when it would not fit m_bufCmd.
    int ModBusCmdN(unsigned char addr, unsigned char func, unsigned short start,
                   unsigned short count, const unsigned char* data);

    // The value block Data returns: points 1 to 8 in this order.
    struct Values {
        uint8_t kind;    // 1 = a locating detector answered, 0 = the spot detector
        uint8_t status;  // 1 = leak
        uint8_t lineRB;  // 1 = red/black wire pair broken
        uint8_t lineYG;  // 1 = yellow/green wire pair broken
        int32_t locate;  // leak position, detector units
        int32_t lmd;     // sensitivity
        int32_t cable;   // cable length, units of locate
        int32_t extra;   // a further register of protocol 1
    };

protected:
    void ClearValues();

    Values m_val;
};

#endif
