// The library's plain C entry points.
#include "ISMManager.h"
#include "core/SMLog.h"
#include "core/SMManager.h"

QXSM_API int DllType() {
    return 0;
}

QXSM_API const char* DllNote() {
    return "libqxsm.so for Supervison Module";
}

QXSM_API int DllVersion() {
    return 1;
}

QXSM_API ISMManager* GetSMManager() {
    qxsm::LogStart();
    return CSMManager::GetInstance();
}

// Modules go first: LogStop then saves the settings document over the log path, so nothing their
// destructors log ends up after it.
QXSM_API int FreeSMManager() {
    CSMManager::FreeInstance();
    return qxsm::LogStop();
}
