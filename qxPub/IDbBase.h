// SQL database handed to the library by the host.
//
// The operation table is a binary contract: the library calls the operations
// at slots 6-9, 16-19, 26 and 30; every other slot belongs to the host.  Do
// not reorder, insert or remove virtual functions.
#ifndef QXPUB_IDBBASE_H
#define QXPUB_IDBBASE_H

// The tables and the record are laid out by hand.
// clang-format off
class IDbBase {
public:
    virtual ~IDbBase() {}                                           // slots 0-1
    virtual int Open(const char* path) = 0;                         // slot 2  (host only)
    virtual int Close() = 0;                                        // slot 3  (host only)
    virtual int IsOpen() = 0;                                       // slot 4  (host only)
    virtual const char* GetPath() = 0;                              // slot 5  (host only)
    virtual int TableExists(const char* name) = 0;                  // slot 6
    virtual int Exec(const char* sql) = 0;                          // slot 7
    virtual int QueryInt(const char* sql) = 0;                      // slot 8
    virtual const char* QueryText(const char* sql) = 0;             // slot 9
    virtual int Begin() = 0;                                        // slot 10 (host only)
    virtual int Commit() = 0;                                       // slot 11 (host only)
    virtual int Rollback() = 0;                                     // slot 12 (host only)
    virtual const char* GetLastError() = 0;                         // slot 13 (host only)
    virtual int GetChanges() = 0;                                   // slot 14 (host only)
    virtual long long GetLastInsertId() = 0;                        // slot 15 (host only)
    virtual int OpenQuery(const char* sql, int mode) = 0;           // slot 16
    virtual int IsEof(int h) = 0;                                   // slot 17
    virtual int MoveNext(int h) = 0;                                // slot 18
    virtual int CloseQuery(int h) = 0;                              // slot 19
    virtual int GetColCount(int h) = 0;                             // slot 20 (host only)
    virtual const char* GetColName(int h, int col) = 0;             // slot 21 (host only)
    virtual int GetIntAt(int h, int col) = 0;                       // slot 22 (host only)
    virtual const char* GetTextAt(int h, int col) = 0;              // slot 23 (host only)
    virtual double GetDouble(int h, const char* col) = 0;           // slot 24 (host only)
    virtual int IsNull(int h, const char* col) = 0;                 // slot 25 (host only)
    virtual int GetInt(int h, const char* col) = 0;                 // slot 26
    virtual long long GetInt64(int h, const char* col) = 0;         // slot 27 (host only)
    virtual double GetDoubleAt(int h, int col) = 0;                 // slot 28 (host only)
    virtual int SetBusyTimeout(int ms) = 0;                         // slot 29 (host only)
    virtual const char* GetText(int h, const char* col) = 0;        // slot 30
};

#endif
