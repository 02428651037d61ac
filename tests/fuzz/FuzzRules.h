// The refusal rules of the module targets (FuzzRules.cpp): why a device's
// protocol refuses a reply of a call that reported success (a static
// text), or null.
#ifndef QXSM_TESTS_FUZZ_FUZZRULES_H
#define QXSM_TESTS_FUZZ_FUZZRULES_H

#include "fuzz/FuzzKit.h"

namespace qxfuzz {

const char* EnvirRefuses(const Call& c);
const char* Sf6Refuses(const Call& c);
const char* O3Refuses(const Call& c);
const char* LeakPvRefuses(const Call& c);
const char* LeakRefuses(const Call& c);
const char* ElecRefuses(const Call& c);
const char* OnOffRefuses(const Call& c);
const char* UpsRefuses(const Call& c);
const char* UpsSmartRefuses(const Call& c);
const char* UpsEastRefuses(const Call& c);
const char* UpsIIIRefuses(const Call& c);
const char* CameraRefuses(const Call& c);
const char* CardRefuses(const Call& c);
const char* AircRefuses(const Call& c);
const char* AircKtcRefuses(const Call& c);
const char* TransfRefuses(const Call& c);
const char* BwdkRefuses(const Call& c);
const char* DioRefuses(const Call& c);
const char* Fd220Refuses(const Call& c);
const char* Pd2206Refuses(const Call& c);
const char* AlmDoRefuses(const Call& c);
const char* AlarmUnitRefuses(const Call& c);
const char* GsmRefuses(const Call& c);
const char* CdmaRefuses(const Call& c);
const char* Smt120Refuses(const Call& c);
const char* DwinRefuses(const Call& c);

}  // namespace qxfuzz

#endif
