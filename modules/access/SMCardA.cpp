#include "modules/access/SMCardA.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

using Block = CSMCardA::Block;

// Frame layout: '~', address (2, low byte first), command (2, low byte
// first), 26 data bytes, the sum of bytes 1 to 30 (low byte first), CR.
const unsigned char kStart = '~';
const unsigned char kEnd = '\r';
const int kAddrAt = 1, kCmdAt = 3, kDataAt = 5, kSumAt = 31, kEndAt = 33;

// The event poll's answer.
const int kStatusAt = 5;  // seven bytes, points 10 to 16
const int kRecAt = 12;    // 3 bytes, low byte first
const int kVal6At = 15, kCardLowAt = 17, kCardHighAt = 19, kStAt = 20;
const int kDateAt = 21, kTimeAt = 23, kVal7At = 25, kDoorAt = 26, kVal9At = 28;
const int kCardHighUnit = 100000;

const int kEventPoll = 0x1081;
// The command whose answer reports its own success in data byte 0.
const int kCheckedCmd = 0x109D;

// Every exchange reads one whole frame: 34 bytes, checked by its sum.
const SMAsk kEventAsk = {.wait = SMWait::ArgAbove(200, 0),
                         .cap = CSMCardA::kFrameLen,
                         .minLen = CSMCardA::kFrameLen,
                         .crc = kCrcNone,
                         .shape = kShapeAny};
const SMAsk kCommandAsk = {.wait = SMWait::Default(100),
                           .cap = CSMCardA::kFrameLen,
                           .minLen = CSMCardA::kFrameLen,
                           .crc = kCrcNone,
                           .shape = kShapeAny};

#define CARD_VAL(member, kind)                                               \
    SMValRef {                                                               \
        static_cast<unsigned short>(offsetof(Block, member)), SMValRef::kind \
    }

// clang-format off
const SMPoint kPoints[] = {
    {.fld = 1, .val = CARD_VAL(ev.rec, kI32),
     .def = {.var = "CardId", .group = 1, .note = "卡号", .scale = 1, .rule = 0,
             .low = "0", .lowNote = "卡ID|允许卡ID范围 小值",
             .high = "0", .highNote = "卡ID|允许卡ID范围 大值"}},
    {.fld = 2, .val = CARD_VAL(ev.card, kI32)},
    {.fld = 3, .val = CARD_VAL(ev.date, kI32)},
    {.fld = 4, .val = CARD_VAL(ev.time, kI32)},
    {.fld = 5, .val = CARD_VAL(ev.st, kU16)},
    {.fld = 6, .val = CARD_VAL(ev.val6, kU16)},
    {.fld = 7, .val = CARD_VAL(ev.val7, kU16)},
    {.fld = 8, .val = CARD_VAL(ev.door, kU16)},
    {.fld = 9, .val = CARD_VAL(ev.val9, kU16)},
    {.fld = 10, .val = CARD_VAL(reply[kStatusAt], kU8)},
    {.fld = 11, .val = CARD_VAL(reply[kStatusAt + 1], kU8)},
    {.fld = 12, .val = CARD_VAL(reply[kStatusAt + 2], kU8)},
    {.fld = 13, .val = CARD_VAL(reply[kStatusAt + 3], kU8)},
    {.fld = 14, .val = CARD_VAL(reply[kStatusAt + 4], kU8)},
    {.fld = 15, .val = CARD_VAL(reply[kStatusAt + 5], kU8)},
    {.fld = 16, .val = CARD_VAL(reply[kStatusAt + 6], kU8)},
    {.fld = 17, .val = CARD_VAL(ev.isNew, kI32),
     .def = {.var = "CardFound", .group = 1, .note = "进出", .scale = 1, .rule = 1,
             .low = "0", .lowNote = "1有人进出", .high = "0", .highNote = ""}},
};

const SMModel kModel = {.category = 0x0D01, .typeWord = "CardA", .typeNote = "485接口...",
                        .table = "tbCardLog", .needsLive = true, .points = kPoints,
                        .nPoints = SMCount(kPoints), .forceAlarmFlags = 1, .snapshots = false,
                        .briefSetsSt = true, .briefJoin = ""};
// clang-format on
#undef CARD_VAL

const char kCreateSql[] =
    "CREATE TABLE tbCardLog(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,Rec INTEGER,Card INTEGER,"
    "Door INTEGER,St INTEGER,LogDate DATETIME,LogImg VARCHAR(128))";

// The history log is trimmed to its newest events once it grows past this.
const int kLogMax = 1500, kLogKeep = 1000;

// Whether the log holds more than kLogMax rows (1, else 0), at a cost that
// does not grow with it: when its record keys (DID) span at most kLogMax
// values it cannot (two look-ups), else whether a row follows the first
// kLogMax (at most kLogMax + 1 index entries read).  The answer of
// count(*) > kLogMax, which reads every page of an index.
const char kLogOverSql[] =
    "select case when (select max(DID) from tbCardLog)-(select min(DID) from tbCardLog)<%d "
    "then 0 else (select count(*) from (select 1 from tbCardLog limit 1 offset %d)) end";
// The rows of State 0 and above that are not among the newest kLogKeep (by
// DateUpd, then DID, newest first; undated rows last): the dated ones that
// come after the kLogKeep-th newest row, then the undated ones outside the
// newest kLogKeep.  The rows deleted by "State>=0 and DID not in (the newest
// kLogKeep)", reading the newest kLogKeep entries of the date index and the
// rows that go (the reference host indexes the dates of the rows of State 0
// and above), not the whole table.
const char kLogTrimDatedSql[] =
    "delete from tbCardLog where State>=0 and (DateUpd,DID)<(select DateUpd,DID from tbCardLog "
    "order by DateUpd desc,DID desc limit 1 offset %d)";
const char kLogTrimUndatedSql[] =
    "delete from tbCardLog where State>=0 and DateUpd is null and DID not in(select DID from "
    "tbCardLog order by DateUpd desc,DID desc limit %d)";

}  // namespace

CSMCardA::CSMCardA() : CSMBase(0x0D00) {
    static_assert(offsetof(Block, reply) == 0, "Data() gives the reply frame");
    // The note stays the base's.
    memset(&m_blk, 0, sizeof m_blk);
    m_nDataSize = 17;
    m_pData = m_blk.reply;
}

CSMCardA::~CSMCardA() {}

int CSMCardA::CmdPack(int addr, int cmd, const void* data, int n) {
    unsigned char* f = m_bufCmd;
    memset(f, 0, kFrameLen);
    f[0] = kStart;
    CBufHelper::wdToBufLH(f + kAddrAt, static_cast<unsigned short>(addr));
    CBufHelper::wdToBufLH(f + kCmdAt, static_cast<unsigned short>(cmd));
    if (data) {
        const int take = n <= 0 ? 1 : n < kArgMax ? n : kArgMax;
        memcpy(f + kDataAt, data, static_cast<size_t>(take));
    }
    CBufHelper::wdToBufLH(f + kSumAt, static_cast<unsigned short>(CBufHelper::sum(f + 1, 30)));
    f[kEndAt] = kEnd;
    return kFrameLen;
}

int CSMCardA::ChkPack(const unsigned char* frame, int count) {
    if (!frame || count != kFrameLen) return 0;
    const int sum = CBufHelper::sum(const_cast<unsigned char*>(frame) + 1, 30);
    return sum == CBufHelper::wdFromBufLH(frame + kSumAt) ? 1 : 0;
}

void CSMCardA::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMCardA::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kModel.table, kCreateSql, kModel.needsLive);
}

int CSMCardA::DataVal(int point) {
    return DataValModel(kModel, &m_blk, point);
}

int CSMCardA::DataGet(ISerBase* ser, int addr, int wait) {
    if (!ChannelReady(ser)) return 0;
    SMReply r;
    const int len = CmdPack(addr, kEventPoll, nullptr, 0);
    if (Exchange(ser, len, kEventAsk, wait, &r) < 0 || !ChkPack(r.buf, r.n)) {
        // Nothing went out: the poll fails as quietly as the channel did.
        if (r.status != kReplyWriteFailed && r.status != kReplyNoChannel)
            qxsm::ConsolePrintf("CSMCardA::DataGet false\r");
        return 0;
    }
    memcpy(m_blk.reply, r.buf, kFrameLen);
    const unsigned char* f = m_blk.reply;
    Event& e = m_blk.ev;
    const int rec = f[kRecAt] | (f[kRecAt + 1] << 8) | (f[kRecAt + 2] << 16);
    if (rec == e.rec) {
        e.isNew = 0;
        qxsm::ConsolePrintf("CSMCardA::DataGet ok 0\r");
        return 1;
    }
    e.isNew = 1;
    e.rec = rec;
    e.card = CBufHelper::wdFromBufLH(f + kCardLowAt) + f[kCardHighAt] * kCardHighUnit;
    e.st = f[kStAt];
    const unsigned date = CBufHelper::wdFromBufLH(f + kDateAt);
    const unsigned time = CBufHelper::wdFromBufLH(f + kTimeAt);
    e.date = static_cast<int32_t>(((date >> 9) + 2000) * 65536 + ((date >> 5) & 0x0F) * 256 +
                                  (date & 0x1F));
    e.time =
        static_cast<int32_t>((time >> 11) * 65536 + ((time >> 5) & 0x3F) * 256 + (time & 0x1F) * 2);
    e.val6 = CBufHelper::wdFromBufLH(f + kVal6At);
    e.val7 = f[kVal7At];
    e.door = f[kDoorAt];
    e.val9 = f[kVal9At];
    qxsm::ConsolePrintf("CSMCardA::DataGet ok 1 cid=%d st=%d r=%02x b=%02x\r\n", e.card, e.st,
                        f[kVal7At], f[kDoorAt]);
    return 1;
}

int CSMCardA::DoFunc(ISerBase* ser, int addr, int func, void* data, int len) {
    if (!ChannelReady(ser)) return 0;
    // An argument the frame cannot carry whole is not sent cut.
    if (len < 0 || len > kArgMax) return 0;
    SMReply r;
    const int n = CmdPack(addr, func, data, len);
    if (Exchange(ser, n, kCommandAsk, 0, &r) < 0 || !ChkPack(r.buf, r.n)) return 0;
    memcpy(m_blk.reply, r.buf, kFrameLen);
    if (func == kCheckedCmd && r.buf[kDataAt] != 0) return 0;
    return 1;
}

int CSMCardA::DataUpd(int flags, int* alarms, int*, int sid, IDbBase* hist) {
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    if (flags & kModel.forceAlarmFlags) state = SM_STATE_ALARM;
    const int snapId = 0;
    sid = ResolveSid(sid);
    const Event& e = m_blk.ev;
    char logDate[64];
    snprintf(logDate, sizeof logDate, "%d-%02d-%02d %02d:%02d:%02d", e.date >> 16,
             (e.date >> 8) & 0xFF, e.date & 0xFF, e.time >> 16, (e.time >> 8) & 0xFF,
             e.time & 0xFF);
    int last = 0;
    if (m_pDb) {
        UpdSubSysState(state, sid);
        last = ExecSql(m_pDb,
                       "update tbCardLog set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
                       "State=%d,SnapID=%d,Rec=%d,Card=%d,Door=%d,St=%d,LogDate='%s' where sid=%d",
                       state, snapId, e.rec, e.card, e.door, e.st, logDate, sid);
        UpdBrief(state, state == SM_STATE_ALARM ? "有开门" : "正常", sid);
    }
    if (hist && e.isNew == 1) {
        if (QueryIntSql(hist, kLogOverSql, kLogMax, kLogMax) == 1) {
            ExecSql(hist, kLogTrimDatedSql, kLogKeep - 1);
            ExecSql(hist, kLogTrimUndatedSql, kLogKeep);
        }
        // One row per event: this controller's record at this time.
        if (QueryIntSql(hist,
                        "select count(*) from tbCardLog where SID=%d and Rec=%d and LogDate='%s'",
                        sid, e.rec, logDate) == 0)
            last = ExecSql(hist,
                           "insert into tbCardLog(SID,DateUpd,State,SnapID,Rec,Card,Door,St,"
                           "LogDate) values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,%d,"
                           "%d,%d,%d,'%s')",
                           sid, state, snapId, e.rec, e.card, e.door, e.st, logDate);
    }
    m_blk.ev.isNew = 0;
    return last == 0 ? 1 : 0;
}
