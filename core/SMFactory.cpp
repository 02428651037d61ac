// Which class serves which type code.  The code is split by its family (the
// high byte); within a family an exact code picks a class, and the family's
// catch-all row (kAny) takes every other code.  Rows without a constructor
// are families whose modules are not part of this build yet.
#include <cstdio>

#include "core/SMBase.h"
#include "core/SMManager.h"
#include "modules/env/SMEnvir.h"
#include "modules/env/SMEnvirO3.h"
#include "modules/env/SMEnvirSF6.h"
#include "modules/env/SMLeak.h"
#include "modules/env/SMLeakPv.h"

namespace {

const int kAny = -1;

template <class T>
CSMBase* Make() {
    return new T();
}

struct FactoryRow {
    int family;  // type & 0xff00
    int code;    // exact code, or kAny
    CSMBase* (*create)();
};

const FactoryRow kRows[] = {
    {0x0100, 0x0103, nullptr},            // transformer temperature
    {0x0100, kAny, nullptr},              // power meters
    {0x0200, kAny, nullptr},              // breaker monitor
    {0x0300, 0x0303, nullptr},            // APC Smart UPS
    {0x0300, 0x0306, nullptr},            // EAST UPS
    {0x0300, 0x0309, nullptr},            // UPS-III
    {0x0300, kAny, nullptr},              // Q1-style UPS
    {0x0500, 0x0506, Make<CSMEnvirSF6>},  // SF6/O2
    {0x0500, 0x050B, Make<CSMEnvirO3>},   // ozone / gas
    {0x0500, 0x050C, nullptr},            // dry-type transformer controller
    {0x0500, kAny, Make<CSMEnvir>},       // temperature/humidity
    {0x0600, 0x0602, Make<CSMLeakPv>},    // water level
    {0x0600, kAny, Make<CSMLeak>},        // water leak
    {0x0700, 0x0704, nullptr},            // KTC air conditioner
    {0x0700, kAny, nullptr},              // air-conditioner controller
    {0x0900, 0x0902, nullptr},            // FD220 switch output
    {0x0900, 0x0903, nullptr},            // PD220-6 I/O
    {0x0900, kAny, nullptr},              // on-board inputs
    {0x0A00, 0x0A00, nullptr},            // alarm unit
    {0x0A00, 0x0A01, nullptr},            // GSM modem
    {0x0A00, 0x0A02, nullptr},            // alarm relays
    {0x0A00, 0x0A08, nullptr},            // SMT-120
    {0x0A00, 0x0A09, nullptr},            // CDMA modem
    {0x0B00, 0x0B01, nullptr},            // DWIN display
    {0x0C00, kAny, nullptr},              // camera
    {0x0D00, kAny, nullptr},              // card access controller
};

}  // namespace

CSMBase* SMCreateModule(int type) {
    const int family = type & 0xff00;
    if (family == 0x0E00) {
        printf("CSMManager::GetSM SMKIND_X %d\r\n", type);
        fflush(stdout);
        return nullptr;
    }
    if (family == 0x0F00) {
        printf("CSMManager::GetSM SMKIND_F %d\r\n", type);
        fflush(stdout);
        return nullptr;
    }
    const FactoryRow* any = nullptr;
    for (const FactoryRow& row : kRows) {
        if (row.family != family) continue;
        if (row.code == type) return row.create ? row.create() : nullptr;
        if (row.code == kAny) any = &row;
    }
    return (any && any->create) ? any->create() : nullptr;
}
