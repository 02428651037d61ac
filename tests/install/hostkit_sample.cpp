// A host built against the installed host kit: its SQLite database and
// serial channel around the installed library, with pkg-config alone.
#include <cstdio>

#include "ISMBase.h"
#include "ISMManager.h"
#include "hostkit/HostSchema.h"
#include "hostkit/SerPort.h"
#include "hostkit/SqliteDb.h"

int main() {
    CSqliteDb db;
    if (!db.Open(":memory:") || CreateHostTables(&db) != 0) return 1;
    CSerPort port;
    if (!port.Configure("/dev/ttyS0", 9600, 8, 'N', 1)) return 2;
    ISMManager* mgr = GetSMManager();
    ISMBase* sm = mgr ? mgr->GetSM(0x0500) : nullptr;
    if (!sm) return 3;
    sm->SetDb(&db, 0);
    sm->RegDb(&db, 0);
    const int defs = db.QueryInt("select count(*) from tbSMDef where Type=1280");
    printf("%s %d\n", sm->GetNote(), defs);  // the sensor defines two points
    return FreeSMManager() == 0 ? 0 : 4;
}
