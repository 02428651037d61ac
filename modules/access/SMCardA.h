// Door access controller on RS-485: 34-byte frames ('~', address, command,
// 26 data bytes, 16-bit sum, CR) both ways.  Each poll asks for the latest
// card event; a new one (its record number changed) is decoded (card
// number, date, time, door, status), reported as the passage point 17 and
// logged once in the history's tbCardLog, which is trimmed to the newest
// 1000 events once it grows past 1500.  DoFunc sends any controller command.
#ifndef QXSM_MODULES_ACCESS_SMCARDA_H
#define QXSM_MODULES_ACCESS_SMCARDA_H

#include <cstdint>

#include "core/SMBase.h"

class CSMCardA : public CSMBase {
public:
    CSMCardA();
    ~CSMCardA() override;

    void RegDb(IDbBase* db, int force) override;
    int ChkDb(tagSMItem* item) override;
    int DataVal(int point) override;
    int DataGet(ISerBase* ser, int addr, int wait) override;
    int DataUpd(int flags, int* alarms, int* snap, int sid, IDbBase* hist) override;
    int DoFunc(ISerBase* ser, int addr, int func, void* data, int len) override;
    using CSMBase::DoFunc;

    enum { kFrameLen = 34, kArgMax = 26 };
    // The request for command `cmd` of controller `addr` in m_bufCmd, with
    // the argument `data`: its `n` bytes, or its first byte alone when n is
    // 0 (at most 26 are taken).  Its length, 34.
    int CmdPack(int addr, int cmd, const void* data, int n);
    // 1 when `count` is 34 and the check word at 31 is the sum of bytes 1 to 30.
    static int ChkPack(const unsigned char* frame, int count);

    // What the last event poll decoded (points 1 to 9 and 17); Data() gives
    // the last reply frame.
    struct Event {
        int32_t rec;    // record number of the last event
        int32_t card;   // card number of the last new event
        int32_t date;   // year * 65536 + month * 256 + day
        int32_t time;   // hour * 65536 + minute * 256 + second
        uint16_t st;    // event status
        uint16_t val6;  // reply bytes 15 and 16
        uint16_t val7;  // reply byte 25
        uint16_t door;  // reply byte 26
        uint16_t val9;  // reply byte 28
        int32_t isNew;  // the last poll found a new event
    };

    // The value block: the last reply frame (m_bufReply, what Data() gives),
    // then the decoded event.
    struct Block {
        unsigned char reply[kFrameLen];
        Event ev;
    };

private:
    Block m_blk;
};

#endif
