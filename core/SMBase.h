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
#include "core/SMExchange.h"
#include "core/SMPoints.h"

// State codes of the State/St columns.
enum {
    SM_STATE_NEW = -1,
    SM_STATE_NORMAL = 0,
    SM_STATE_ALARM = 1,
    SM_STATE_FAULT = 2,
};

// One column of a stored row and its value.
struct SMColumnValue {
    const char* column;
    int value;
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
    // A write request into m_bufCmd: unit, function, start, count, the byte
    // count 2 * count when `withByteCount` (the standard function 16), the
    // 2 * count data bytes as given, CRC.  Its length, 0 when it would not
    // fit or data is missing.  Several devices write without the byte count.
    int ModBusWriteCmd(unsigned char addr, unsigned char func, unsigned short start,
                       unsigned short count, const unsigned char* data, bool withByteCount);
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

    // ---- storage from a point table (SMPoints.h).  `block` is the module's
    // value block the rows' SMValRef point into.
    // The standard registration: the tbSMType row and the definition rows,
    // written when missing or when forced.
    void RegDbModel(IDbBase* db, int force, const SMModel& m);
    // Its two parts: the tbSMType row when missing and, when forced, the
    // removal of the type's definition rows; then the definition rows,
    // written as they stand (RegDbModel asks NeedDef first).
    void RegTypeRow(IDbBase* db, int force, const SMModel& m);
    void RegDefRows(IDbBase* db, const SMModel& m);
    // The standard table check: the table in the live and the second
    // database where missing, then the device's rows.
    int ChkDbModel(tagSMItem* item, const SMModel& m);
    // DataVal and VarEval from the rows.
    int DataValModel(const SMModel& m, const void* block, int point) const;
    int VarEvalModel(const SMModel& m, const void* block, char* buf) const;
    // The standard DataUpd: the state (fault without alarm words, alarm when a
    // point with a state column has its bit set or a forcing flag is given),
    // the detail row, the current row, the brief (`brief`, or the table's
    // brief when null) and the history row; 1 when the last tracked statement
    // (current row, history row) succeeded or none ran.
    int StoreModel(const SMModel& m, const void* block, int flags, const int* alarms,
                   const int* snap, int sid, IDbBase* hist, const char* brief);
    // The statements every DataUpd ends with, in their order: the detail row
    // (with `detail`), the current row, the brief (with St when briefSetsSt)
    // and, with `hist`, the history row; `sid` is resolved first.
    // `compose(history, state, snapId, sid, out, cap)` composes the current
    // row (history false) or the history row into `out` and is false when it
    // does not fit; the statement is then not run and counts as failed.  1
    // when the last tracked statement (current row, history row) succeeded
    // or none ran.
    template <class Compose>
    int StoreRowsBy(int state, int snapId, int sid, IDbBase* hist, bool detail, const char* brief,
                    bool briefSetsSt, const Compose& compose) {
        sid = ResolveSid(sid);
        int last = 0;  // nothing ran, nothing failed
        if (m_pDb) {
            if (detail) UpdSubSysState(state, sid);
            last = compose(false, state, snapId, sid, m_buffer, sizeof m_buffer)
                       ? m_pDb->Exec(m_buffer)
                       : -1;
            if (briefSetsSt)
                UpdBrief(state, brief, sid);
            else
                UpdBriefNoSt(brief, sid);
        }
        if (hist)
            last = compose(true, state, snapId, sid, m_buffer, sizeof m_buffer)
                       ? hist->Exec(m_buffer)
                       : -1;
        return last == 0 ? 1 : 0;
    }
    // StoreRowsBy with the rows made from a model's `values` and `states`
    // (ModelUpdateSql, ModelHistorySql; the detail row written), and with
    // the rows made from columns in a table's own order (RowUpdateSql,
    // RowHistorySql).
    int StoreValues(const SMModel& m, const int* values, const int* states, int state, int snapId,
                    int sid, IDbBase* hist, const char* brief);
    int StoreColumns(const char* table, const SMColumnValue* cols, int nCols, int state, int snapId,
                     int sid, IDbBase* hist, const char* brief, bool briefSetsSt);
    // The statements of a model, composed into `out` (capacity `cap`); false
    // when they do not fit.  `values` and `states` hold one entry per row;
    // without `states` the state columns are not written (a module that
    // leaves them to others sharing its table).
    static bool ModelCreateSql(const SMModel& m, char* out, size_t cap);
    static bool ModelUpdateSql(const SMModel& m, int state, int snapId, const int* values,
                               const int* states, int sid, char* out, size_t cap);
    static bool ModelHistorySql(const SMModel& m, int state, int snapId, const int* values,
                                const int* states, int sid, char* out, size_t cap);
    // The current-row update and the history row of `table` from its columns
    // in the order its statements list them (a table whose statements do not
    // follow its point table).
    static bool RowUpdateSql(const char* table, int state, int snapId, const SMColumnValue* cols,
                             int nCols, int sid, char* out, size_t cap);
    static bool RowHistorySql(const char* table, int state, int snapId, const SMColumnValue* cols,
                              int nCols, int sid, char* out, size_t cap);
    // The table-made brief of a model (without `states`, no point's state text).
    static void ModelBrief(const SMModel& m, const int* values, const int* states, char* out,
                           size_t cap);

    // The standard table check for a module without a point table: `table`
    // in the live and the second database where missing, then the device's
    // rows.  With needLive, nothing is done without a live database;
    // otherwise one of the two suffices.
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

    // ---- the exchange (SMExchange.h): every request of every polling module
    // Writes the first `reqLen` bytes of m_bufCmd (purging first when the ask
    // says so), waits as the ask says, reads at most ask.cap bytes and
    // confirms the reply.  The bytes read when the reply is this device's
    // answer, else -1; r->status tells why.
    int Exchange(ISerBase* ser, int reqLen, const SMAsk& ask, int waitArg, SMReply* r);
    // Exchange in its two steps, for a module that does something in between:
    // the request (1, or -1 when it did not go out) and the reply.
    int Request(ISerBase* ser, int reqLen, const SMAsk& ask, SMReply* r);
    int Await(ISerBase* ser, const SMAsk& ask, int waitArg, SMReply* r);
    // The RTU read request (ask.func, start, ask.count) for unit `addr`, then
    // Exchange.
    int ReadRegs(ISerBase* ser, int addr, unsigned short start, const SMAsk& ask, int waitArg,
                 SMReply* r);
    // The Modbus TCP read request with transaction `tid`, then Exchange (the
    // ask's crc is kTcpHeader).
    int ReadRegsTcp(ISerBase* ser, unsigned short tid, int addr, unsigned short start,
                    const SMAsk& ask, int waitArg, SMReply* r);
    // A text exchange: writes ask.query, waits, reads and confirms the answer
    // (r->buf holds it, zero-terminated, r->n its length).  The length, or -1.
    int LineExchange(ISerBase* ser, const SMLineAsk& ask, int waitArg, SMReply* r);
    // Writes `len` bytes of m_bufCmd; 1 when all of them went out.
    int WriteCmd(ISerBase* ser, int len);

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
