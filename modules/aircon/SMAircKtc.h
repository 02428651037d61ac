// KTC air-conditioner controller ("WY-AIRCKTC") as a source of the room's
// temperature and humidity: two holding registers in tenths over Modbus
// RTU, stored in the temperature/humidity sensors' table tbEnvir under the
// air-conditioning type.  It takes no commands.
#ifndef QXSM_MODULES_AIRCON_SMAIRCKTC_H
#define QXSM_MODULES_AIRCON_SMAIRCKTC_H

#include "core/SMBase.h"
#include "modules/env/SMEnvir.h"

class CSMAircKtc : public CSMBase {
public:
    CSMAircKtc();
    ~CSMAircKtc() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    int VarEval(char* buf) override;

protected:
    unsigned char m_raw[4];  // temperature, humidity; most significant byte first
    CSMEnvir::Values m_val;  // as received, in tenths
};

#endif
