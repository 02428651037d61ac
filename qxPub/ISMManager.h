// The module manager handed out by GetSMManager().
#ifndef QXPUB_ISMMANAGER_H
#define QXPUB_ISMMANAGER_H

// The tables and the record are laid out by hand.
// clang-format off
class IDbBase;
class ISMBase;

class ISMManager {
public:
    virtual IDbBase* GetDb(int index) = 0;              // slot 0
    virtual void SetDb(IDbBase* db, int index) = 0;     // slot 1
    virtual ISMBase* GetSM(int type) = 0;               // slot 2

protected:
    // No destructor in the table: hosts release the manager with FreeSMManager().
    ~ISMManager() {}
};

// Plain C exports of libqxsm.so.  A host either links against the library
// or finds them with dlsym() by these names and the pointer types below.
extern "C" {
int DllType();
const char* DllNote();
int DllVersion();
ISMManager* GetSMManager();
int FreeSMManager();
int trace_sm_log(const char* name, const char* fmt, ...);
int trace_log(const char* name, const char* fmt, ...);
}

typedef int (*PFN_DllType)();
typedef const char* (*PFN_DllNote)();
typedef int (*PFN_DllVersion)();
typedef ISMManager* (*PFN_GetSMManager)();
typedef int (*PFN_FreeSMManager)();

#endif
