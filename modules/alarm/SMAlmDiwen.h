// DWIN serial touch display: write frames only (a variable, the clock, the
// page shown), nothing read back; no part in polling or the database.
//
// DoFunc codes:
//   1 write variable: the address is the integer `data` points to (its low
//     16 bits), the value `len` (16 bits)
//   2 set the clock from the 7 bytes `data` points to (DIWEN_RTC_DATA)
//   3 show picture `len` (16 bits)
// 1 when the whole frame was written, else 0.  The frames start A5 5A (5A
// A5 for a device whose nOption is 1).
#ifndef QXSM_MODULES_ALARM_SMALMDIWEN_H
#define QXSM_MODULES_ALARM_SMALMDIWEN_H

#include "core/SMBase.h"

// The host's clock record, passed to the display as it is.
struct DIWEN_RTC_DATA {
    unsigned char bytes[7];
};

class CSMAlmDiwen : public CSMBase {
public:
    CSMAlmDiwen();
    ~CSMAlmDiwen() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    // The display channel in use, shared by every caller: another channel
    // closes the one before.  It is forgotten when the last display object
    // goes (the host's channels may go after the manager), so that a later
    // one never closes a channel that is gone.
    static void InitHandler(ISerBase* ser);
    static int diwen_init();
    static CSMAlmDiwen* GetInstance();
    static void FreeInstance();
    static ISerBase* Handler() { return m_pHandler; }

    // The subsystems' variable addresses of the display's pages (not read
    // by the module).
    static const unsigned short subsys_addrs[10];
    static const unsigned short subsys_lv2_addrs[10];

private:
    int WriteFrame(const unsigned char* frame, int len);

    static ISerBase* m_pHandler;
    static CSMAlmDiwen* m_pInstance;
};

#endif
