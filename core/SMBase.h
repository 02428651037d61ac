// Common base of every device module: the neutral ISMBase defaults, what all
// modules share (type code, note, databases, current device, request buffer,
// the shared SQL buffer) and the small routines every module uses to talk
// Modbus and to store its rows.
#ifndef QXSM_CORE_SMBASE_H
#define QXSM_CORE_SMBASE_H

#include <cstddef>

#include "IDbBase.h"
#include "ISMBase.h"
#include "ISMManager.h"
#include "ISerBase.h"

// State codes of the State/St columns.
enum {
    SM_STATE_NEW = -1,
    SM_STATE_NORMAL = 0,
    SM_STATE_ALARM = 1,
    SM_STATE_FAULT = 2,
};

class CSMBase : public ISMBase {
public:
    explicit CSMBase(int type);

    // ---- ISMBase (slots 0-15)
    int GetType() override;
    const char* GetNote() override;
    int GetMask() override;
    void SetManager(ISMManager* mgr) override;
    void RegDb(IDbBase* db, int force) override;
    void SetDb(IDbBase* db, int index) override;
    int ChkDb(tagSMItem* item) override;
    int DataSize() override;
    unsigned char* Data() override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    int DoFunc(int func, void* data, int len) override;
    int DoItem(tagSMItem* item, int n) override;
    int VarEval(char* buf) override;

    // ---- CSMBase's own table entries, after slot 15
    virtual ~CSMBase();
    virtual int NeedDef(IDbBase* db, int force);
    virtual int NeedDefAlm(IDbBase* db, int force);
    virtual int ChkDbDatInit(const char* table, tagSMItem* item);

    // ---- Modbus requests into m_bufCmd and one plain exchange
    int ModBusCmd(unsigned char addr, unsigned char func, unsigned short start,
                  unsigned short count);
    int ModBusTcpCmd(unsigned short tid, unsigned char addr, unsigned char func,
                     unsigned short start, unsigned short count);
    int GetModBusData(unsigned char* buf, int len, ISerBase* ser, unsigned char addr,
                      unsigned char func, unsigned short start, unsigned short count,
                      unsigned short wait, unsigned short tid, unsigned short mode);
    // Reserved for YD/T 1363 devices: checks its arguments, exchanges nothing.
    int GetYdn23Data(unsigned char* buf, int len, ISerBase* ser, unsigned char adr,
                     unsigned char cid1, unsigned char cid2, unsigned char ver, unsigned char* info,
                     int n);

    // Alarm part of a brief ("告警:" and the notes of the points in alarm, at
    // most `limit` of them, then "..."); `cap` bounds the text in `out`.
    int GetAlmDetail(char* out, const int* alarms, int limit, size_t cap = 512);

    // One buffer for every module's SQL statements.
    static char m_buffer[8196];

protected:
    // What a module's constructor sets: its note, its point count and its raw
    // value block (cleared; `Data` returns it).
    void SetModel(const char* note, int points, void* data, size_t dataBytes);

    // ---- storage helpers: one statement, formatted into m_buffer and run
    int ExecSql(IDbBase* db, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int QueryIntSql(IDbBase* db, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // The standard registration: the tbSMType row (a format taking the type
    // code, the category and the note) and the definition rows (formats
    // taking the type code), written when missing or when forced.
    void RegDbRows(IDbBase* db, int force, int category, const char* typeRow,
                   const char* const* defRows, int nDefRows);
    // The standard table check: create `table` in the live and the second
    // database where missing, then the device's rows.  With needLive, nothing
    // is done without a live database; otherwise one of the two suffices.
    int ChkDbTable(tagSMItem* item, const char* table, const char* createSql, bool needLive);

    // ---- the statements every DataUpd runs
    int ResolveSid(int sid) const;
    int CurrentType() const;
    int CurrentOption() const;
    void UpdSubSysState(int state, int sid);
    // tbSMBrief with the state, and without it for modules that leave St alone.
    void UpdBrief(int state, const char* brief, int sid);
    void UpdBriefNoSt(const char* brief, int sid);

    // Text of a point state for briefs: "(正常)", "(告警)", "(故障)".
    static const char* StateText(int pointState);

    // ---- Modbus exchange used by the polling modules
    enum CrcMode {
        kCrcNone = 0,       // no check of the reply's CRC
        kCrcTail = 1,       // CRC in the last two bytes read
        kCrcByteCount = 2,  // CRC right after 3 + the reply's byte count
    };
    // Writes the read request for (addr, func, start, count), sleeps `waitMs`
    // (none when 0), reads at most `cap` bytes and checks the reply: at least
    // `minLen` bytes and a CRC as `crc` says.  Returns the byte count, or -1
    // on a failed write, a short reply or a CRC mismatch.  The channel is not
    // purged here.
    int ModbusRead(ISerBase* ser, int addr, int func, int start, int count, unsigned char* reply,
                   int cap, int minLen, unsigned waitMs, CrcMode crc);
    // The bare exchange under ModbusRead: -1 only when the request could not
    // be written, otherwise the bytes read (0 for silence, never above cap).
    int ModbusExchange(ISerBase* ser, int addr, int func, int start, int count,
                       unsigned char* reply, int cap, unsigned waitMs);
    // Whether a read reply of n bytes (CRC already checked) is the answer of
    // unit `addr` to the request in m_bufCmd and holds `regs` registers from
    // byte 3 on: the unit address and the function echoed, a byte count of at
    // least 2 * regs, and the byte count not pointing beyond the bytes that
    // arrived (before a CRC of two bytes when `crcBytes` is 2).
    bool ReplyHolds(const unsigned char* reply, int n, int addr, int regs, int crcBytes = 2) const;
    // Writes `len` bytes of m_bufCmd; 1 when all of them went out.
    int WriteCmd(ISerBase* ser, int len);
    // CRC checks of a reply of n bytes.
    static bool CrcTailOk(const unsigned char* buf, int n);
    static bool CrcByteCountOk(const unsigned char* buf, int n);

    static bool ChannelReady(ISerBase* ser);

    int m_nType;
    int m_nDataSize;
    ISMManager* m_pManager;
    IDbBase* m_pDb;
    IDbBase* m_pDb2;
    tagSMItem* m_pItem;
    unsigned char* m_pData;
    char m_szNote[32];
    unsigned char m_bufCmd[64];
};

// Copies `in` into `out` (capacity `cap`) with every apostrophe doubled, for
// an SQL string literal; the result is always terminated and cut when needed.
char* SqlEscape(char* out, size_t cap, const char* in);

#endif
