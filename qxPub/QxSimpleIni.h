// SimpleIni as the library uses it: the narrow-character, case-insensitive
// document without any character conversion.  The header comes from the
// system's libsimpleini-dev and is used alone (its implementation is in the
// header under SI_IMPLEMENTATION; no shared library is linked).
#ifndef QXPUB_QXSIMPLEINI_H
#define QXPUB_QXSIMPLEINI_H

#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#ifndef SI_IMPLEMENTATION
#define SI_IMPLEMENTATION
#endif
#include <SimpleIni.h>

#endif
