#include "modules/access/SMCamera.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/SMLog.h"
#include "core/Seams.h"
#include "proto/BufHelper.h"

namespace {

using Values = CSMCamera::Values;

// ---- the camera's requests; every one begins with 56 00 and the command
const unsigned char kResetCmd[] = {0x56, 0x00, 0x26, 0x00};
const unsigned char kResumeCmd[] = {0x56, 0x00, 0x36, 0x01, 0x03};
const unsigned char kCompressionCmd[] = {0x56, 0x00, 0x31, 0x05, 0x01, 0x01, 0x12, 0x04, 0x80};
const unsigned char kImageSizeCmd[] = {0x56, 0x00, 0x31, 0x05, 0x04, 0x01, 0x00, 0x19, 0x11};
const unsigned char kFreezeCmd[] = {0x56, 0x00, 0x36, 0x01, 0x00};
const unsigned char kLengthCmd[] = {0x56, 0x00, 0x34, 0x01, 0x00};
// The read request: offset 0, the length as the camera gave it (bytes 10 to
// 13), the camera's transfer delay 00 1A.
const unsigned char kReadHead[] = {0x56, 0x00, 0x32, 0x0C, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00};
const unsigned char kReadTail[] = {0x00, 0x1A};
const int kReadCmdLen = 16;

// ---- the answers: 76 00, the command, the status 00 and the length of
// what follows, then that many bytes.
const unsigned char kResetHead[] = {0x76, 0x00, 0x26, 0x00};
const unsigned char kResumeHead[] = {0x76, 0x00, 0x36, 0x00, 0x00};
const unsigned char kSetHead[] = {0x76, 0x00, 0x31, 0x00, 0x00};
const unsigned char kLengthHead[] = {0x76, 0x00, 0x34, 0x00, 0x04};
// The picture answer: its header, then the picture from the JPEG start
// marker on, then a trailer the module does not look at.
const unsigned char kPictureHead[] = {0x76, 0x00, 0x32, 0x00, 0x00, 0xFF, 0xD8};
const int kPictureHeader = 5;
// What a camera that has just been reset says once it is ready; it may
// stand where the answer to the frame resume is awaited.
const char kInitEnd[] = "Init end";

// The reset answer has no length: its status byte, 00, stands where the
// others have theirs and is read as "nothing follows".
const SMFrameAsk kResetAsk = {.wait = SMWait::Kept(100),
                              .cap = 200,
                              .lead = 0x76,
                              .lenAt = 3,
                              .dataAt = 4,
                              .head = kResetHead,
                              .headLen = 4};
// Read at once (the resume with the channel's own wait, -1).
const SMFrameAsk kResumeAsk = {
    .cap = 20, .lead = 0x76, .lenAt = 4, .dataAt = 5, .head = kResumeHead, .headLen = 5};
const SMFrameAsk kSetAsk = {
    .cap = 20, .lead = 0x76, .lenAt = 4, .dataAt = 5, .head = kSetHead, .headLen = 5};
const SMFrameAsk kFreezeAsk = {.wait = SMWait::Default(300),
                               .cap = 20,
                               .lead = 0x76,
                               .lenAt = 4,
                               .dataAt = 5,
                               .head = kResumeHead,
                               .headLen = 5};
const SMFrameAsk kLengthAsk = {.wait = SMWait::Default(300),
                               .cap = 20,
                               .lead = 0x76,
                               .lenAt = 4,
                               .dataAt = 5,
                               .need = 4,
                               .head = kLengthHead,
                               .headLen = 5};
const int kResumeReadWait = -1;
const int kTries = 3;

// The picture arrives in reads of up to this many bytes, until the line is
// quiet; the wait for it ends early once a first piece is in.
const int kPiece = 1024;
const SMWait kPictureWait = SMWait::Default(300);

// The pauses that pace the camera.
constexpr SMWait kBeforeSetUp = SMWait::Kept(1000);
constexpr SMWait kAfterStep = SMWait::Kept(100);
constexpr SMWait kAfterFreeze = SMWait::Kept(300);
constexpr SMWait kAfterLength = SMWait::Kept(100);
constexpr SMWait kAfterBadPicture = SMWait::Kept(2000);

void Pause(const SMWait& w) {
    qxsm::SleepMs(SMResolveWait(w, 0, nullptr).ms);
}

const SMModel kModel = {.category = 0x0C00,
                        .typeWord = "相机",
                        .typeNote = "485接口...",
                        .table = "tbCamera",
                        .needsLive = true,
                        .points = nullptr,
                        .nPoints = 0,
                        .forceAlarmFlags = 1,
                        .snapshots = true,
                        .briefSetsSt = false,
                        .briefJoin = ""};

const char kCreateSql[] =
    "create table tbCamera(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
    "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER,FileName VARCHAR(64))";

// Writes `len` bytes of `cmd`; the count the channel reported.
int Send(ISerBase* ser, const unsigned char* cmd, int len) {
    return ser->Write(cmd, len);
}

bool Begins(const SMReply& r, const void* text, int len) {
    return r.n >= len && memcmp(r.buf, text, static_cast<size_t>(len)) == 0;
}

}  // namespace

CSMCamera::CSMCamera() : CSMBase(0x0C00), m_pPicBuf(new unsigned char[kPicBufSize]) {
    static_assert(sizeof(Values) == 52 && offsetof(Values, szPicName) == 2, "the data block");
    SetModel("QX-CAM", 2, &m_val, sizeof m_val);
}

CSMCamera::~CSMCamera() {
    delete[] m_pPicBuf;
}

void CSMCamera::RegDb(IDbBase* db, int force) {
    RegDbModel(db, force, kModel);
}

int CSMCamera::ChkDb(tagSMItem* item) {
    return ChkDbTable(item, kModel.table, kCreateSql, kModel.needsLive);
}

int CSMCamera::DataVal(int point) {
    if (point == 1) return m_val.nPicLen;
    if (point != 2) return -1;
    // The name's address where an address fits an int (the unit's hosts
    // read the text there); elsewhere its offset in the block Data() gives.
    if (sizeof(void*) <= sizeof(int))
        return static_cast<int>(reinterpret_cast<intptr_t>(m_val.szPicName));
    return static_cast<int>(offsetof(Values, szPicName));
}

// ---------------------------------------------------------------- set-up

int CSMCamera::Reset(ISerBase* ser) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (!SMWrittenOk(kResetAsk.written, Send(ser, kResetCmd, sizeof kResetCmd),
                         sizeof kResetCmd))
            return 0;
        SMReply r;
        if (SMFrameAwait(ser, kResetAsk, 0, m_pItem, &r) >= 0) {
            trace_sm_log("RtLog", "SMCamera DoFunc 26 ok\r\n");
            Pause(kAfterStep);
            return 1;
        }
        if (r.status == kReplyNone) trace_sm_log("RtLog", "SMCamera DoFunc 26 read 0\r\n");
    }
    return 0;
}

int CSMCamera::ResumeFrame(ISerBase* ser) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (!SMWrittenOk(kResumeAsk.written, Send(ser, kResumeCmd, sizeof kResumeCmd),
                         sizeof kResumeCmd))
            return 0;
        // At once, with the channel's own wait for the answer.
        SMReply r;
        r.n = ser->Read(reinterpret_cast<char*>(r.buf), kResumeAsk.cap, kResumeReadWait);
        if (r.n > kResumeAsk.cap) r.n = kResumeAsk.cap;
        if (r.n <= 0) return 0;
        r.buf[r.n] = 0;
        for (int i = 0; i < r.n; ++i) qxsm::ConsolePrintf("%02x ", r.buf[i]);
        qxsm::ConsolePrintf("\r");
        SMConfirmFrame(kResumeAsk, &r);
        if (r.status == kReplyOk || Begins(r, kInitEnd, sizeof kInitEnd - 1)) {
            trace_sm_log("RtLog", "SMCamera DoFunc 36 ok\r\n");
            Pause(kAfterStep);
            return 1;
        }
        trace_sm_log("RtLog", "SMCamera DoFunc 36 try %d\r\n", attempt);
    }
    return 0;
}

int CSMCamera::Compression(ISerBase* ser) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (!SMWrittenOk(kSetAsk.written, Send(ser, kCompressionCmd, sizeof kCompressionCmd),
                         sizeof kCompressionCmd))
            return 0;
        SMReply r;
        if (SMFrameAwait(ser, kSetAsk, 0, m_pItem, &r) >= 0) {
            trace_sm_log("RtLog", "SMCamera DoFunc 31 ok\r\n");
            Pause(kAfterStep);
            return 1;
        }
        if (r.status == kReplyNone) return 0;
    }
    return 0;
}

// The image size is one exchange: its three tries are the write's, which is
// repeated until the channel takes the whole request; the one answer then
// read decides.
int CSMCamera::ImageSize(ISerBase* ser) {
    int written = 0;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        written = Send(ser, kImageSizeCmd, sizeof kImageSizeCmd);
        if (SMWrittenOk(kSetAsk.written, written, sizeof kImageSizeCmd)) break;
    }
    SMReply r;
    r.n = 0;
    bool ok = false;
    if (SMWrittenOk(kSetAsk.written, written, sizeof kImageSizeCmd))
        ok = SMFrameAwait(ser, kSetAsk, 0, m_pItem, &r) >= 0;
    trace_sm_log("RtLog", "SMCamera DoFunc 31b: %d  write:%d  read:%d\r\n", ok ? 1 : 0, written,
                 r.n);
    return ok ? 1 : 0;
}

int CSMCamera::DoFunc(ISerBase* ser, int, int, void*, int) {
    if (!ChannelReady(ser)) return 0;
    // A camera the device record does not ask to set up is left as it is.
    if (!m_pItem || m_pItem->nOption == 0) return 1;
    ser->Purge();
    Pause(kBeforeSetUp);
    trace_sm_log("RtLog", "SMCamera DoFunc 26\r\n");
    if (!Reset(ser) || !ResumeFrame(ser) || !Compression(ser) || !ImageSize(ser)) return 0;
    Pause(kAfterStep);
    trace_sm_log("RtLog", "SMCamera DoFunc ok\r\n");
    return 1;
}

// ---------------------------------------------------------------- snapshot

int CSMCamera::Freeze(ISerBase* ser) {
    trace_sm_log("RtLog", "SMCamera DataGet 36\r\n");
    const int written = Send(ser, kFreezeCmd, sizeof kFreezeCmd);
    if (!SMWrittenOk(kFreezeAsk.written, written, sizeof kFreezeCmd)) {
        trace_sm_log("RtLog", "SMCamera DataGet 36 write err: %d  cmd:%d\r\n", written,
                     static_cast<int>(sizeof kFreezeCmd));
        return 0;
    }
    SMReply r;
    if (SMFrameAwait(ser, kFreezeAsk, 0, m_pItem, &r) < 0) {
        if (r.status == kReplyNone) trace_sm_log("RtLog", "SMCamera DataGet 36 read 0\r\n");
        return 0;
    }
    trace_sm_log("RtLog", "SMCamera DataGet 36 ok\r\n");
    Pause(kAfterFreeze);
    return 1;
}

int CSMCamera::PictureLength(ISerBase* ser, uint32_t* len, unsigned char lenBytes[4]) {
    trace_sm_log("RtLog", "SMCamera DataGet 34\r\n");
    if (!SMWrittenOk(kLengthAsk.written, Send(ser, kLengthCmd, sizeof kLengthCmd),
                     sizeof kLengthCmd))
        return 0;
    SMReply r;
    if (SMFrameAwait(ser, kLengthAsk, 0, m_pItem, &r) < 0) return 0;
    memcpy(lenBytes, r.data, 4);
    *len = CBufHelper::dwFromBuf(r.data);
    trace_sm_log("RtLog", "SMCamera DataGet 34 ok: %02x %02x=%d\r\n", r.buf[7], r.buf[8],
                 CBufHelper::wdFromBuf(r.buf + 7));
    Pause(kAfterLength);
    return 1;
}

int CSMCamera::ReadPicture(ISerBase* ser, uint32_t len, const unsigned char lenBytes[4], int* got) {
    trace_sm_log("RtLog", "SMCamera DataGet 32\r\n");
    unsigned char* cmd = m_bufCmd;
    memcpy(cmd, kReadHead, sizeof kReadHead);
    memcpy(cmd + sizeof kReadHead, lenBytes, 4);
    memcpy(cmd + sizeof kReadHead + 4, kReadTail, sizeof kReadTail);
    ser->Purge();
    if (!SMWrittenOk(kWrittenWhole, Send(ser, cmd, kReadCmdLen), kReadCmdLen)) return 0;
    // The first piece after the camera's transfer delay, then piece after
    // piece until a read brings nothing or the buffer is full.
    int n = SMReadReply(ser, m_pPicBuf, kPiece, SMResolveWait(kPictureWait, 0, m_pItem), kPiece);
    for (int k = n; k > 0 && n < kPicBufSize;) {
        const int room = kPicBufSize - n < kPiece ? kPicBufSize - n : kPiece;
        k = SMReadReply(ser, m_pPicBuf + n, room, SMWaitMs{0, false}, room);
        n += k;
    }
    *got = n;
    const bool ok = n >= static_cast<int>(sizeof kPictureHead) &&
                    memcmp(m_pPicBuf, kPictureHead, sizeof kPictureHead) == 0;
    if (!ok) Pause(kAfterBadPicture);
    trace_sm_log("RtLog", "SMCamera DataGet 32 %d len:%d  photolen:%d\r\n", ok ? 1 : 0, n,
                 static_cast<int>(len));
    return ok && static_cast<uint32_t>(n) >= len + kPictureHeader ? 1 : 0;
}

bool CSMCamera::SavePicture(const char* name, const unsigned char* pic, uint32_t len) {
    char path[512];
    const int k = snprintf(path, sizeof path, "%s%s", qxsm::PictureDir(), name);
    if (k < 0 || k >= static_cast<int>(sizeof path)) return false;
    FILE* f = fopen(path, "wb");
    if (!f) {
        trace_sm_log("RtLog", "SMCamera DataGet file %s: %s\r\n", path, strerror(errno));
        return false;
    }
    const size_t put = fwrite(pic, 1, len, f);
    const int err = ferror(f) ? errno : 0;
    const bool closed = fclose(f) == 0;
    if (put == len && closed) return true;
    trace_sm_log("RtLog", "SMCamera DataGet file %s: %s\r\n", path,
                 strerror(err     ? err
                          : errno ? errno
                                  : EIO));
    unlink(path);  // no half picture stays behind
    return false;
}

int CSMCamera::DataGet(ISerBase* ser, int, int) {
    if (!ChannelReady(ser)) return 0;
    trace_sm_log("RtLog", "SMCamera DataGet start...\r\n");
    const char* def = ser->GetSerDef();
    trace_sm_log("RtLog", "SMCamera DataGet: Type=%d, SerDef=%s\r\n", ser->GetChannelType(),
                 def ? def : "");
    ser->Purge();
    uint32_t len = 0;
    unsigned char lenBytes[4];
    if (!Freeze(ser) || !PictureLength(ser, &len, lenBytes)) return 0;
    // A picture that cannot fit the buffer is not asked for; nor is one of
    // less than its start marker.
    if (len < 2 || len > static_cast<uint32_t>(kPicBufSize - kPictureHeader)) {
        trace_sm_log("RtLog", "SMCamera DataGet 34 photolen %u does not fit %d\r\n", len,
                     static_cast<int>(kPicBufSize));
        return 0;
    }
    int got = 0;
    if (!ReadPicture(ser, len, lenBytes, &got)) return 0;

    struct tm now;
    qxsm::LocalNow(&now);
    char name[sizeof m_val.szPicName];
    snprintf(name, sizeof name, "%d%02d%02d%02d%02d%02d.JPEG", now.tm_year + 1900, now.tm_mon + 1,
             now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    // A picture that is not on file is no snapshot: the poll fails and the
    // block keeps naming the last picture that is.
    if (!SavePicture(name, m_pPicBuf + kPictureHeader, len)) return 0;
    m_val.nPicLen = static_cast<uint16_t>(len & 0xFFFF);
    memcpy(m_val.szPicName, name, sizeof name);
    return 1;
}

// ---------------------------------------------------------------- storage

int CSMCamera::DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) {
    int state = alarms ? SM_STATE_NORMAL : SM_STATE_FAULT;
    if (flags & kModel.forceAlarmFlags) state = SM_STATE_ALARM;
    const int snapId = ((flags & 16) && snap) ? *snap : 0;
    sid = ResolveSid(sid);
    if (m_pDb) {
        UpdSubSysState(state, sid);
        char brief[128];
        snprintf(brief, sizeof brief, "文件名：%.*s", static_cast<int>(sizeof m_val.szPicName),
                 m_val.szPicName);
        UpdBriefNoSt(brief, sid);
    }
    if (state == SM_STATE_FAULT) memset(&m_val, 0, sizeof m_val);
    char name[2 * sizeof m_val.szPicName];
    char picName[sizeof m_val.szPicName + 1];
    snprintf(picName, sizeof picName, "%.*s", static_cast<int>(sizeof m_val.szPicName),
             m_val.szPicName);
    SqlEscape(name, sizeof name, picName);
    // The device's current row in the live database, and one row per stored
    // snapshot in the history.
    int last = 0;
    if (m_pDb)
        last = ExecSql(m_pDb,
                       "update tbCamera set DateUpd=datetime(CURRENT_TIMESTAMP,'localtime'),"
                       "State=%d,SnapID=%d,FileName='%s' where sid=%d",
                       state, snapId, name, sid);
    if (hist)
        last = ExecSql(hist,
                       "insert into tbCamera(SID,DateUpd,State,SnapID,FileName) "
                       "values(%d,datetime(CURRENT_TIMESTAMP,'localtime'),%d,%d,'%s')",
                       sid, state, snapId, name);
    return last == 0 ? 1 : 0;
}
