#include "hostkit/HostSchema.h"

#include <cstdio>
#include <cstring>

namespace {

// Positions 7 and 14 of a definition are always 0 in the library's rows; the
// host keeps them as spare integers.
#define QXSM_DEF_COLUMNS                                                                \
    "Type INTEGER,SID INTEGER,Fld INTEGER,Var TEXT,Grp INTEGER,Note TEXT,Rsv1 INTEGER," \
    "Scale INTEGER,Rule INTEGER,Low INTEGER,LowNote TEXT,High INTEGER,HighNote TEXT,"   \
    "Rsv2 INTEGER,ANote TEXT"

// An index must stand after its table, because the list runs from top to bottom and stops at the
// first failure.
const char* const kHostTables[] = {
    "create table if not exists tbSMType(Type INTEGER,Kind INTEGER,Name TEXT,Note TEXT)",
    "create index if not exists ixSMType on tbSMType(Type)",
    "create table if not exists tbSMDef(" QXSM_DEF_COLUMNS ")",
    "create index if not exists ixSMDef on tbSMDef(Type,Fld)",
    "create table if not exists tbSMDefVal(" QXSM_DEF_COLUMNS ")",
    "create index if not exists ixSMDefVal on tbSMDefVal(Type,SID,Fld)",
    "create table if not exists tbSMBrief(SID INTEGER PRIMARY KEY,LastUpd DATETIME,"
    "St INTEGER,Brief TEXT)",
    "create table if not exists tbSubSysDetail(ID INTEGER PRIMARY KEY,SID INTEGER,"
    "Type INTEGER,Fld INTEGER,SIDD INTEGER,Name TEXT,State INTEGER,LastUpd DATETIME)",
    "create index if not exists ixSubSysSid on tbSubSysDetail(SID,Type,Fld)",
    "create index if not exists ixSubSysSidd on tbSubSysDetail(SIDD,Fld)",
};

// The modems' status (state, signal), which their modules update and the
// host keeps: the columns of the library's tbAlarm.
const char kModemTable[] =
    "create table if not exists tbAlmGsm(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,"
    "Port INTEGER,Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,DevId INTEGER,"
    "Status INTEGER,Signal INTEGER,iSignal INTEGER)";

}  // namespace

bool IsPlainName(const char* s) {
    if (!s || !*s || strlen(s) > 64) return false;
    for (; *s; ++s)
        if (!strchr("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", *s))
            return false;
    return true;
}

int CreateHostTables(IDbBase* db) {
    if (!db) return -1;
    for (const char* sql : kHostTables) {
        int rc = db->Exec(sql);
        if (rc != 0) return rc;
    }
    return CreateModemTable(db);
}

int CreateModemTable(IDbBase* db) {
    return db ? db->Exec(kModemTable) : -1;
}

int CreateDataTableIndexes(IDbBase* db, const char* table) {
    if (!db || !IsPlainName(table)) return -1;
    // The name occurs twice: 41 fixed characters plus 2 * 64 make at most 169, which fits with the
    // terminator.
    char sql[200];
    snprintf(sql, sizeof sql, "create index if not exists ix%sSid on %s(SID)", table, table);
    return db->Exec(sql);
}
