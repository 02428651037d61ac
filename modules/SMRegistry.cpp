// The module registry.  A type code is split by its family (the high byte);
// within a family an exact code picks a class, and the family's catch-all
// row takes every other code.  Rows without a constructor are devices whose
// modules are not part of this build yet: their codes give null, like the
// families without any module.
#include "modules/SMRegistry.h"

#include "core/SMManager.h"
#include "core/Seams.h"
#include "modules/aircon/SMAirc.h"
#include "modules/aircon/SMAircKtc.h"
#include "modules/access/SMCamera.h"
#include "modules/access/SMCardA.h"
#include "modules/alarm/SMAlm3000.h"
#include "modules/alarm/SMAlmDiwen.h"
#include "modules/alarm/SMAlmGsm.h"
#include "modules/alarm/SMAlmPTW75.h"
#include "modules/alarm/SMAlmSMT120.h"
#include "modules/dio/SMAlmDo.h"
#include "modules/dio/SMDio.h"
#include "modules/dio/SMDioFd220.h"
#include "modules/dio/SMDioPd2206.h"
#include "modules/env/SMEnvir.h"
#include "modules/env/SMEnvirO3.h"
#include "modules/env/SMEnvirSF6.h"
#include "modules/env/SMLeak.h"
#include "modules/env/SMLeakPv.h"
#include "modules/power/SMElec.h"
#include "modules/power/SMOnOff.h"
#include "modules/transformer/SMEnvirBWDK3208E.h"
#include "modules/transformer/SMTransf.h"
#include "modules/ups/SMUps.h"
#include "modules/ups/SMUpsEast.h"
#include "modules/ups/SMUpsIII.h"
#include "modules/ups/SMUpsSmart.h"

namespace {

// Gives every module class a constructor function of one signature, so that the table can hold it
// as a plain pointer. T needs a default constructor and CSMBase as a base. The requested type code
// is not passed on: 0x0605 builds a CSMLeak, whose constructor sets 0x0600.
template <class T>
CSMBase* Make() {
    return new T();
}

// Negative, so it can't be mistaken for a real code. Even a lookup of -1 finds nothing, because
// its family comes out as 0xff00, which has no row.
const int kAny = kSMAnyCode;

// clang-format off
const SMRegistryRow kRows[] = {
    {0x0100, 0x0103, 0x0103, "tbTransf",         "transformer temperature module",     Make<CSMTransf>},
    {0x0100, kAny,   0x0100, "tbElec",           "power meter",                        Make<CSMElec>},
    {0x0200, kAny,   0x0200, "tbOnoff",          "breaker state monitor",              Make<CSMOnOff>},
    {0x0300, 0x0303, 0x0303, "tbUps",            "APC Smart UPS",                      Make<CSMUpsSmart>},
    {0x0300, 0x0306, 0x0306, "tbUps",            "EAST UPS",                           Make<CSMUpsEast>},
    {0x0300, 0x0309, 0x0309, "tbUps",            "UPS-III",                            Make<CSMUpsIII>},
    {0x0300, kAny,   0x0300, "tbUps",            "serial UPS, Q1-style protocol",      Make<CSMUps>},
    {0x0500, 0x0506, 0x0506, "tbEnvirSF6",       "SF6/O2 gas sensor",                  Make<CSMEnvirSF6>},
    {0x0500, 0x050B, 0x050B, "tbEnvirO3",        "ozone / gas concentration sensor",   Make<CSMEnvirO3>},
    {0x0500, 0x050C, 0x050C, "tbEnvirBWDK3208E", "dry-type transformer controller",    Make<CSMEnvirBWDK3208E>},
    {0x0500, kAny,   0x0500, "tbEnvir",          "temperature/humidity sensor",        Make<CSMEnvir>},
    {0x0600, 0x0602, 0x0602, "tbLeakPv",         "water level transmitter",            Make<CSMLeakPv>},
    {0x0600, kAny,   0x0600, "tbLeak",           "water leak detector",                Make<CSMLeak>},
    {0x0700, 0x0704, 0x0704, "tbEnvir",          "KTC air conditioner",                Make<CSMAircKtc>},
    {0x0700, kAny,   0x0700, "tbAirc",           "air-conditioner controller",         Make<CSMAirc>},
    {0x0900, 0x0902, 0x0902, "tbDio",            "FD220 switch output",                Make<CSMDioFd220>},
    {0x0900, 0x0903, 0x0903, "tbDio",            "PD220-6 I/O module",                 Make<CSMDioPd2206>},
    {0x0900, kAny,   0x0900, "tbDio",            "on-board digital inputs",            Make<CSMDio>},
    {0x0A00, 0x0A00, 0x0A00, "tbAlarm",          "alarm unit",                         Make<CSMAlm3000>},
    {0x0A00, 0x0A01, 0x0A01, "tbAlarm",          "GSM modem",                          Make<CSMAlmGsm>},
    {0x0A00, 0x0A02, 0x0A02, "tbDio",            "alarm relay outputs",                Make<CSMAlmDo>},
    {0x0A00, 0x0A08, 0x0A08, "tbAlarm",          "SMT-120 alarm unit",                 Make<CSMAlmSMT120>},
    {0x0A00, 0x0A09, 0x0A09, "tbAlarm",          "CDMA modem",                         Make<CSMAlmPTW75>},
    {0x0B00, 0x0B01, 0x0B01, "",                 "DWIN display",                       Make<CSMAlmDiwen>},
    {0x0C00, kAny,   0x0C00, "tbCamera",         "serial camera",                      Make<CSMCamera>},
    {0x0D00, kAny,   0x0D00, "tbCardLog",        "card access controller",             Make<CSMCardA>},
};
// clang-format on

}  // namespace

// The rows are static and stay owned by the registry; callers must not free them.
const SMRegistryRow* SMRegistryRows(int* count) {
    // Taken from the array itself, so the count follows when rows are added or removed. Callers
    // that don't need it may pass null.
    if (count) *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

// An exact code wins over the catch-all wherever the two stand in the table: 0x0306 returns its
// own row, while 0x0307 matches none and gets the 0x0300 one. A family without a catch-all, such
// as 0x0A00, gives null for an unlisted code like 0x0A05.
const SMRegistryRow* SMFindRegistryRow(int type) {
    // Bits above the low 16 are dropped here but still count in the exact comparison, so 0x10303
    // falls to the catch-all of 0x0300.
    const int family = type & 0xff00;
    const SMRegistryRow* any = nullptr;
    for (const SMRegistryRow& row : kRows) {
        if (row.family != family) continue;
        if (row.code == type) return &row;
        // Only remembered, not returned, since an exact row may still follow.
        if (row.code == kAny) any = &row;
    }
    return any;
}

// The caller receives a new object to delete, or null, which it must check for.
CSMBase* SMCreateModule(int type) {
    const int family = type & 0xff00;
    // This family and 0x0F00 have no rows and would give null anyway; the early exits add a
    // console line with the code in decimal, 3585 for 0x0E01.
    if (family == 0x0E00) {
        qxsm::ConsolePrintf("CSMManager::GetSM SMKIND_X %d\r\n", type);
        return nullptr;
    }
    if (family == 0x0F00) {
        qxsm::ConsolePrintf("CSMManager::GetSM SMKIND_F %d\r\n", type);
        return nullptr;
    }
    const SMRegistryRow* row = SMFindRegistryRow(type);
    // An exact row without a constructor does not fall back to its family: 0x0103 gives null, not
    // a CSMElec.
    return row && row->create ? row->create() : nullptr;
}
