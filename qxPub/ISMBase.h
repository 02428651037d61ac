// Device module interface and the host's device record.
//
// Both are binary contracts: hosts compile against this header, the library
// calls ISMBase by slot and reads tagSMItem at fixed byte offsets, identical
// on 32- and 64-bit targets.
#ifndef QXPUB_ISMBASE_H
#define QXPUB_ISMBASE_H

#include <stddef.h>

// The tables and the record are laid out by hand.
// clang-format off
class ISerBase;
class IDbBase;
class ISMManager;

// The host's record of one configured device.  Only the named fields are the
// library's; every other byte belongs to the host.  The record is packed to
// 4 bytes so that the channel pointer sits at offset 92 on every target
// (on 64-bit it takes bytes 92-99, on 32-bit bytes 92-95 and 96-99 are spare).
#pragma pack(push, 4)
struct tagSMItem {
    int nSID;                 //   0 system ID of the device
    int nHost4;               //   4 host
    int nType;                //   8 device type code
    char szName[68];          //  12 configured name, NUL-terminated
    int nOption;              //  80 protocol or model option
    int nDetailMode;          //  84 keying of per-point detail rows
    int nHost88;              //  88 host
    union {
        ISerBase* pSer;       //  92 channel the device hangs on
        unsigned char bySerSlot[8];
    };
    unsigned char byHost100[16];  // 100 host
    int nPort;                // 116 port number
    unsigned char byHost120[64];  // 120 host
    int nAddr;                // 184 bus address
    unsigned char byHost188[12];  // 188 host
    int bDetailDev;           // 200 also update the device-level detail row
    unsigned char byHost204[8];   // 204 host
    int nParam;               // 212 module-specific parameter
    int nParam2;              // 216 second module-specific parameter
    unsigned char byHost220[36];  // 220 host
};
#pragma pack(pop)

static_assert(offsetof(tagSMItem, nSID) == 0, "tagSMItem layout");
static_assert(offsetof(tagSMItem, nType) == 8, "tagSMItem layout");
static_assert(offsetof(tagSMItem, szName) == 12, "tagSMItem layout");
static_assert(offsetof(tagSMItem, nOption) == 80, "tagSMItem layout");
static_assert(offsetof(tagSMItem, nDetailMode) == 84, "tagSMItem layout");
static_assert(offsetof(tagSMItem, pSer) == 92, "tagSMItem layout");
static_assert(offsetof(tagSMItem, nPort) == 116, "tagSMItem layout");
static_assert(offsetof(tagSMItem, nAddr) == 184, "tagSMItem layout");
static_assert(offsetof(tagSMItem, bDetailDev) == 200, "tagSMItem layout");
static_assert(offsetof(tagSMItem, nParam) == 212, "tagSMItem layout");
static_assert(offsetof(tagSMItem, nParam2) == 216, "tagSMItem layout");
static_assert(sizeof(tagSMItem) == 256, "tagSMItem size");

// Operation table of a device module, in slot order.
class ISMBase {
public:
    virtual int GetType() = 0;                                            // 0
    virtual const char* GetNote() = 0;                                    // 1
    virtual int GetMask() = 0;                                            // 2
    virtual void SetManager(ISMManager* mgr) = 0;                         // 3
    virtual void RegDb(IDbBase* db, int force) = 0;                       // 4
    virtual void SetDb(IDbBase* db, int index) = 0;                       // 5
    virtual int ChkDb(tagSMItem* item) = 0;                               // 6
    virtual int DataSize() = 0;                                           // 7
    virtual unsigned char* Data() = 0;                                    // 8
    virtual int DataVal(int point) = 0;                                   // 9
    virtual int DataGet(ISerBase* ser, int addr, int wait) = 0;           // 10
    virtual int DataUpd(int flags, int* alarms, int* snap, int sid,
                        IDbBase* hist) = 0;                               // 11
    virtual int DoFunc(ISerBase* ser, int addr, int func, void* data,
                       int len) = 0;                                      // 12
    virtual int DoFunc(int func, void* data, int len) = 0;                // 13
    virtual int DoItem(tagSMItem* item, int n) = 0;                       // 14
    virtual int VarEval(char* buf) = 0;                                   // 15

protected:
    // No destructor in the table: modules belong to the manager.
    ~ISMBase() {}
};

#endif
