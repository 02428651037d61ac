/*
 * Hands out module objects by type code and keeps them for reuse. GetSM searches the list, then
 * has SMCreateModule build an object, which RegisterNew stores or drops. The listed modules belong
 * to the manager and die with it in FreeInstance; the database pointer is only held, not deleted.
 */
#include "core/SMManager.h"

#include <cstdio>

#include "core/SMBase.h"
#include "core/Seams.h"

CSMManager* CSMManager::m_pInstance = nullptr;

CSMManager::CSMManager() : m_pDb(nullptr) {}

CSMManager::~CSMManager() {
    // Reverse order of creation.
    for (auto it = m_vecSM.rbegin(); it != m_vecSM.rend(); ++it) delete static_cast<CSMBase*>(*it);
    m_vecSM.clear();
}

CSMManager* CSMManager::GetInstance() {
    if (!m_pInstance) m_pInstance = new CSMManager();
    return m_pInstance;
}

void CSMManager::FreeInstance() {
    if (m_pInstance) {
        delete m_pInstance;
        m_pInstance = nullptr;
    }
}

IDbBase* CSMManager::GetDb(int) {
    return m_pDb;
}
void CSMManager::SetDb(IDbBase* db, int) {
    m_pDb = db;
}

int CSMManager::RegisterNew(ISMBase* module) {
    if (!module) return -1;
    for (size_t i = 0; i < m_vecSM.size(); ++i) {
        // The comparison uses the type the object reports, not the code GetSM was asked for. On a
        // match the new object is deleted and the earlier one's index returned, so the caller must
        // not use its own pointer afterwards.
        if (m_vecSM[i] && m_vecSM[i]->GetType() == module->GetType()) {
            delete static_cast<CSMBase*>(module);
            return static_cast<int>(i);
        }
    }
    size_t before = m_vecSM.size();
    m_vecSM.push_back(module);
    if (m_vecSM.size() == before) {
        delete static_cast<CSMBase*>(module);
        return -1;
    }
    module->SetManager(this);
    return static_cast<int>(m_vecSM.size() - 1);
}

ISMBase* CSMManager::GetSM(int type) {
    for (ISMBase* m : m_vecSM) {
        if (m && m->GetType() == type) return m;
    }
    int index = -1;
    CSMBase* created = SMCreateModule(type);
    if (created) index = RegisterNew(created);
    if (index < 0) {
        qxsm::ConsolePrintf("CSMManager::GetSM NULL: type=%d\r\n", type);
        return nullptr;
    }
    return m_vecSM[static_cast<size_t>(index)];
}
