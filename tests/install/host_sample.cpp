// A host built against the installed headers and library alone.
#include <cstdio>
#include <cstring>

#include "ISMBase.h"
#include "ISMManager.h"

int main() {
    if (DllVersion() != 1 || strcmp(DllNote(), "libqxsm.so for Supervison Module") != 0) return 1;
    ISMManager* mgr = GetSMManager();
    ISMBase* sm = mgr ? mgr->GetSM(0x0500) : nullptr;
    if (!sm || sm->GetType() != 0x0500 || sm->DataSize() != 4) return 2;
    printf("%s\n", sm->GetNote());
    return FreeSMManager() == 0 ? 0 : 3;
}
