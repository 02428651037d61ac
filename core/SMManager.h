// The module manager: a factory and cache of one module object per class.
#ifndef QXSM_CORE_SMMANAGER_H
#define QXSM_CORE_SMMANAGER_H

#include <vector>

#include "ISMManager.h"

class CSMBase;

class CSMManager final : public ISMManager {
public:
    IDbBase* GetDb(int index) override;
    void SetDb(IDbBase* db, int index) override;
    ISMBase* GetSM(int type) override;

    static CSMManager* GetInstance();
    static void FreeInstance();

    // Adds a module; its index in the list, or -1.
    int RegisterNew(ISMBase* module);

    static CSMManager* m_pInstance;

private:
    CSMManager();
    ~CSMManager();
    CSMManager(const CSMManager&) = delete;
    CSMManager& operator=(const CSMManager&) = delete;

    IDbBase* m_pDb;
    std::vector<ISMBase*> m_vecSM;
};

// The class that serves a requested type code, newly built; null for codes
// without a module (after the messages of the families that print one).
// Defined by the module registry (modules/SMRegistry.cpp), the one place
// that knows every module: the core includes none of them.
CSMBase* SMCreateModule(int type);

#endif
