// libqxsm.so as a host sees it: found on disk, loaded with dlopen, reached
// only through its plain exports and the qxPub/ interfaces.
//
// The library is loaded once per process and stays loaded: its runtime-log
// folder is read from QXSM_FLASH_ROOT when it loads, and unloading a C++
// shared object is not reliable anyway.  Each host run takes the manager with
// GetSMManager and gives it back with FreeSMManager.
#ifndef QXSM_TOOLS_HOST_HOSTLIB_H
#define QXSM_TOOLS_HOST_HOSTLIB_H

#include <string>

#include "ISMManager.h"

namespace qxhost {

struct LibExports {
    PFN_DllType dllType = nullptr;
    PFN_DllNote dllNote = nullptr;
    PFN_DllVersion dllVersion = nullptr;
    PFN_GetSMManager getManager = nullptr;
    PFN_FreeSMManager freeManager = nullptr;
};

// Where the library is looked for, first match wins: `explicitPath` (--lib,
// final: nothing else is tried), the environment variable QXSM_LIB,
// libqxsm.so.1 (then libqxsm.so) next to the running executable, the
// install's lib folder beside its bin folder (PREFIX/lib), and, for a
// program that runs from the build tree, the build's library (an installed
// copy never looks there).  Empty when none of them names an existing file.
std::string FindLibrary(const std::string& explicitPath, std::string* tried);

// The library FindLibrary finds, else libqxsm.so.1 by its soname through
// the system's library path (LD_LIBRARY_PATH, ld.so.conf), loaded as
// LoadLibrary does.  Null with `err` ("libqxsm.so not found (tried: ...)").
const LibExports* OpenLibrary(const std::string& explicitPath, const std::string& flash,
                              std::string* err);

// Loads the library at `path` (once per process; a later call with another
// path fails).  `flash`, when not empty, becomes QXSM_FLASH_ROOT before the
// first load.  Null with `err` set on failure.
const LibExports* LoadLibrary(const std::string& path, const std::string& flash, std::string* err);

// Creates the tmp/ folder of the loaded library's flash folder (for its
// runtime log); false with `err`.
bool PrepareFlash(std::string* err);

// The file of the library loaded so far (where the loader found it),
// empty when none.
const std::string& LoadedLibraryPath();

// What the library wrote on its console since the last call.  The library
// is loaded with QXSM_CONSOLE_FD naming a pipe of the host's, so its lines
// (the factory's messages, a few modules' notes) never mix with the host's
// own output; the host shows them per device.
std::string TakeLibraryConsole();

}  // namespace qxhost

#endif
