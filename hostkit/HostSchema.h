// The host's own tables that the library reads and writes: types, point
// definitions (shared and per device), briefs, the monitored-item tree and
// the modems' status (tbAlmGsm).
#ifndef QXSM_HOST_HOSTSCHEMA_H
#define QXSM_HOST_HOSTSCHEMA_H

#include "IDbBase.h"

// Creates the host tables and their indexes where missing; 0 on success,
// otherwise the result of the first statement that failed.
int CreateHostTables(IDbBase* db);

// Only tbAlmGsm (one of the host tables), for a history database of its own:
// the modems' DataUpd writes it on the history database.  0 on success.
int CreateModemTable(IDbBase* db);

// Indexes for the statements the library runs on a module's data table in the
// live database (its current rows are updated by SID).  0 on success.
int CreateDataTableIndexes(IDbBase* db, const char* table);

// A name that may be put into a statement as it stands: 1 to 64 ASCII
// letters, digits and underscores.
bool IsPlainName(const char* name);

#endif
