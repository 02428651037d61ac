// SimpleIni as the library uses it: the narrow-character, case-insensitive
// document without any character conversion.  The header comes from the
// system's libsimpleini-dev.
#ifndef QXPUB_QXSIMPLEINI_H
#define QXPUB_QXSIMPLEINI_H

#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#include <SimpleIni.h>

#endif
