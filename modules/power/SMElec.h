// Electricity meters of the power distribution, three-phase and
// single-phase, on the RS-485 bus (one model over Modbus TCP through the
// same channel object): one block of 24 values in fixed units, filled by the
// reader of the meter's model (nOption), stored with the device's brief,
// history rows and per-day energy totals; one control command for three
// meter families.
#ifndef QXSM_MODULES_POWER_SMELEC_H
#define QXSM_MODULES_POWER_SMELEC_H

#include <cstdint>
#include <map>

#include "core/SMBase.h"

namespace elec {
struct Model;
struct Image;
}  // namespace elec

class CSMElec : public CSMBase {
public:
    // The value block: point k is entry k-1; the names are the columns of
    // tbElec.  Units: energy Wh, powers W / var / VA, power factors 0.001,
    // frequency 0.01 Hz, voltages 0.1 V, currents 0.01 A.
    enum Field {
        Ygzdn,  // total active energy
        Zyggl,  // active power: total, phases A, B, C
        Ayggl,
        Byggl,
        Cyggl,
        Zwggl,  // reactive power
        Awggl,
        Bwggl,
        Cwggl,
        Zszgl,  // apparent power
        Aszgl,
        Bszgl,
        Cszgl,
        Zglys,  // power factor
        Aglys,
        Bglys,
        Cglys,
        Pl,   // frequency
        Ady,  // phase voltages
        Bdy,
        Cdy,
        Adl,  // phase currents
        Bdl,
        Cdl,
        kFields
    };

    CSMElec();
    ~CSMElec() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;
    int VarEval(char* buf) override;

    // Write-multiple-registers request into m_bufCmd: address, function,
    // start, count, byte count 2 * count, the data bytes as given, CRC.  Its
    // length 9 + 2 * count, 0 when it would not fit m_bufCmd.
    int ModBusCmdN(unsigned char addr, unsigned char fn, unsigned short start, unsigned short count,
                   const unsigned char* data);

    // The model readers (nOption in brackets; SMElecReaders.cpp holds the
    // integer-register models, SMElecFloat.cpp the IEEE-single ones).
    int DataGet_HCxxx(ISerBase* ser, int addr, int wait);          // 0
    int DataGet_KINGWEB(ISerBase* ser, int addr, int wait);        // 1
    int DataGet_WBxxx(ISerBase* ser, int addr, int wait);          // 2
    int DataGet_AYNX(ISerBase* ser, int addr, int wait);           // 3
    int DataGet_WYG(ISerBase* ser, int addr, int wait);            // 4
    int DataGet_DTSD1352(ISerBase* ser, int addr, int wait);       // 5
    int DataGet_XJJC(ISerBase* ser, int addr, int wait);           // 6
    int DataGet_NKL194E(ISerBase* ser, int addr, int wait);        // 7
    int DataGet_DAM3503A(ISerBase* ser, int addr, int wait);       // 8
    int DataGet_ELECLED(ISerBase* ser, int addr, int wait);        // 9
    int DataGet_JPMCWB(ISerBase* ser, int addr, int wait);         // 10, 13 (Modbus TCP)
    int DataGet_ELECZQ(ISerBase* ser, int addr, int wait);         // 11
    int DataGet_DDSD1352(ISerBase* ser, int addr, int wait);       // 12
    int DataGet_SPM33(ISerBase* ser, int addr, int wait);          // 14
    int DataGet_ELCLXD(ISerBase* ser, int addr, int wait);         // 15
    int DataGet_ENT500M_FLOAT(ISerBase* ser, int addr, int wait);  // 16, 20
    int DataGet_ENT500M_INT(ISerBase* ser, int addr, int wait);    // 17, 21
    int DataGet_ENTPD1150E(ISerBase* ser, int addr, int wait);     // 18
    int DataGet_YD2037(ISerBase* ser, int addr, int wait);         // 19
    int DataGet_ELCLCD(ISerBase* ser, int addr, int wait);         // 22
    int DataGet_ELCATS(ISerBase* ser, int addr, int wait);         // 23
    int DataGet_ELCTJYD(ISerBase* ser, int addr, int wait);        // 24
    int DataGet_ELC194E(ISerBase* ser, int addr, int wait);        // 25
    int DataGet_ElcComb(ISerBase* ser, int addr, int wait);        // 26
    int DataGet_ElcHczy(ISerBase* ser, int addr, int wait);        // 27
    int DataGet_HC33B1(ISerBase* ser, int addr, int wait);         // 28
    int DataGet_SDXXE(ISerBase* ser, int addr, int wait);          // 29
    int DataGet_TW13011(ISerBase* ser, int addr, int wait);        // 30
    int DataGet_ElcX(ISerBase* ser, int addr, int wait);           // 31
    int DataGet_DTSD3366(ISerBase* ser, int addr, int wait);       // 32
    int DataGet_YD2010(ISerBase* ser, int addr, int wait);         // 33
    int DataGet_XSY(ISerBase* ser, int addr, int wait);            // 34
    int DataGet_HC311A(ISerBase* ser, int addr, int wait);         // 35
    int DataGet_TQS(ISerBase* ser, int addr, int wait);            // 36

protected:
    // Runs the requests of a model one after the other and decodes each
    // reply's rows into the block as soon as it is confirmed; the registers
    // of every reply stay in `img` for a reader's own computation.  `func`
    // (when not 0) replaces the function of every request, `base` is added
    // to every register number; `tcp` sends the Modbus TCP form.  1 when
    // every request succeeded, else 0 at the first failure.
    int RunModel(const elec::Model& model, ISerBase* ser, int addr, int wait, elec::Image* img,
                 unsigned char func = 0, unsigned short base = 0, bool tcp = false);
    void ClearValues();
    // Today's day key of the tbElecM rows.
    static int DayKey();
    // The per-day energy rows of device `sid` in `db` for energy `e`.
    void DayEnergy(IDbBase* db, int sid, int32_t e);

    // The transaction number of the next Modbus TCP request (see the .cpp).
    static unsigned short NextTcpTransaction();

    int32_t m_val[kFields];
    // Per device SID: the day key of the last day row written or found.
    std::map<int, int> m_mapDay;
};

#endif
