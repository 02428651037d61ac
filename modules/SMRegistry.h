// The module registry: which class serves which type code, with the class's
// own type code and its data table.  The one table of type codes in the
// project; the manager's factory, the tests and the documentation follow it.
#ifndef QXSM_MODULES_SMREGISTRY_H
#define QXSM_MODULES_SMREGISTRY_H

class CSMBase;

struct SMRegistryRow {
    int family;            // type & 0xff00
    int code;              // the exact code, or kSMAnyCode for the family's other codes
    int own;               // the class's own type code (what GetType returns)
    const char* table;     // its data table in the host's database
    const char* what;      // the device, in words
    CSMBase* (*create)();  // null: not part of this build yet
};
enum { kSMAnyCode = -1 };

// The row that serves `type`, or null for codes without one.
const SMRegistryRow* SMFindRegistryRow(int type);
// Every row, in table order.
const SMRegistryRow* SMRegistryRows(int* count);

#endif
