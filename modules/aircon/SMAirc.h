// RS-485 air-conditioner controller ("QX-AIRC") that watches and commands
// two air-conditioning units of one room: one block read gives each unit's
// supply and return air, set temperature and limits, current and limits,
// state and exception code, then the controller's two inputs and two
// outputs; commands go out in the controller's own write frame.
#ifndef QXSM_MODULES_AIRCON_SMAIRC_H
#define QXSM_MODULES_AIRCON_SMAIRC_H

#include <cstdint>

#include "core/SMBase.h"

class CSMAirc : public CSMBase {
public:
    CSMAirc();
    ~CSMAirc() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;  // the short form forwards to the long one
    int VarEval(char* buf) override;

    // The controller's write frame in m_bufCmd: unit, function, register,
    // the number of data bytes (at most 4), the data bytes, CRC.  Its
    // length, or 0 when the data do not fit.
    int ModBusCmdN(unsigned char addr, unsigned char fn, unsigned short reg, unsigned short len,
                   const unsigned char* data);

    // What Data returns, named after the tbAirc columns ("2": the second
    // unit); temperatures and the current in hundredths, limits as the
    // controller gives them.
    struct Values {
        uint16_t Sfkwd;   // supply air
        uint16_t Hfkwd;   // return air
        uint8_t Ct;       // set temperature, degrees
        uint8_t Ht;       // upper temperature limit
        uint8_t Lt;       // lower temperature limit
        uint8_t Ot;       // always 0
        uint8_t Dl;       // current
        uint8_t Hdl;      // current upper limit
        uint16_t Ldl;     // current lower limit
        uint8_t StatusV;  // 0 off, 1 cooling, 2 heating
        uint8_t ExceptV;  // exception code
        uint16_t Sfkwd2;
        uint16_t Hfkwd2;
        uint8_t Ct2, Ht2, Lt2, Ot2, Dl2, Hdl2;
        uint16_t Ldl2;
        uint8_t StatusV2, ExceptV2;
        uint8_t Di1, Di2;  // inputs: 0 open, other closed
        uint8_t Do1, Do2;  // outputs
    };

protected:
    Values m_val;
    unsigned char m_nExtra;  // the status byte of the second question
};

#endif
