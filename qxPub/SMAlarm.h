// Alarm notification for hosts: the short-message record, the SMS PDU
// codec (gsm...) and the alarm unit's commands (rmt_...), all exported from
// libqxsm.so.
//
// Texts are GBK bytes; numbers are decimal digits with the country code and
// without "+".  Every function bounds what it reads by the sizes below.
#ifndef QXPUB_SMALARM_H
#define QXPUB_SMALARM_H

#include <stddef.h>

// The record and the constants are laid out by hand.
// clang-format off
class ISerBase;

// Capacities.
enum {
    SM_NUMBER_CAP = 16,    // szSmsc, szDest: 15 digits and the terminating zero
    SM_TEXT_CAP = 512,     // szText: 511 bytes of GBK text and the terminating zero
    SM_UCS2_CAP = 1024,    // the UCS-2 form of the longest text (2 bytes a character)
    SM_PDU_TEXT_CAP = 336, // the longest unit as hexadecimal text, its zero included
    SM_PART_BYTES = 134,   // UCS-2 bytes of one message, and of each part of a long one
    SM_MAX_PARTS = 8,      // parts of the longest text (1022 bytes of UCS-2)
};

// The short-message record: plain bytes, no gaps, 562 bytes.  A text that
// does not end within szText is taken as its first 511 bytes.
struct SM_PARAM {
    char szSmsc[SM_NUMBER_CAP];   //  0 service centre; empty: the modem's own
    char szDest[SM_NUMBER_CAP];   // 16 destination
    unsigned char nPid;           // 32 protocol identifier (TP-PID)
    unsigned char nDcs;           // 33 data coding: 0 7-bit, 8 UCS-2, other 8-bit
    char szStamp[16];             // 34 service-centre time stamp (not read when sending)
    char szText[SM_TEXT_CAP];     // 50 the text, GBK
};
static_assert(offsetof(SM_PARAM, szDest) == 16, "SM_PARAM layout");
static_assert(offsetof(SM_PARAM, nPid) == 32, "SM_PARAM layout");
static_assert(offsetof(SM_PARAM, nDcs) == 33, "SM_PARAM layout");
static_assert(offsetof(SM_PARAM, szStamp) == 34, "SM_PARAM layout");
static_assert(offsetof(SM_PARAM, szText) == 50, "SM_PARAM layout");
static_assert(sizeof(SM_PARAM) == 562, "SM_PARAM size");

// ---- the PDU codec (C++ names).  Lengths in characters or bytes; each
// result is what was written.
// n bytes -> 2n upper-case hex digits and a zero (out: 2n + 1).
int gsmBytes2String(unsigned char const* in, char* out, int n);
// n hex digits (upper case; n even) -> n/2 bytes.
int gsmString2Bytes(char const* in, unsigned char* out, int n);
// n characters packed 7 bits each (pass the text length + 1: its zero
// flushes the last bits); out: n bytes.
int gsmEncode7bit(char const* in, unsigned char* out, int n);
int gsmEncode8bit(char const* in, unsigned char* out, int n);
// The zero-terminated GBK text (at most its first 511 bytes) as UCS-2,
// most significant byte first (out: SM_UCS2_CAP); n is not used.
int gsmEncodeUcs2(char const* in, unsigned char* out, int n);
// n digits in semi-octet form ("8613912345678" -> "683119325476F8") and a
// zero (out: n + 2).
int gsmInvertNumbers(char const* in, char* out, int n);
// The single-message unit as hex text (out: SM_PDU_TEXT_CAP); 0 (and an
// empty text) for numbers that are not 1 to 15 digits (an empty service
// centre is allowed) or user data beyond one message (140 bytes, 160
// characters of 7 bits).
int gsmEncodePdu(SM_PARAM const* p, char* out);
// Part `index` (1..total, total 1..8) of a long message with reference
// `ref`: UCS-2, 134 bytes a part (out: SM_PDU_TEXT_CAP); 0 as above, or for
// a part the text does not reach.
int gsmEncodePdul(SM_PARAM const* p, char* out, int total, int index, int ref);
// n packed bytes -> the 7-bit characters and a zero (out: n * 8 / 7 + 2).
int gsmDecode7bit(unsigned char const* in, char* out, int n);
int gsmDecode8bit(unsigned char const* in, char* out, int n);
// n bytes of UCS-2 -> GBK and a zero (out: n + 1).
int gsmDecodeUcs2(unsigned char const* in, char* out, int n);
// Semi-octet text back to digits, a trailing 'F' dropped (out: n + 1).
int gsmSerializeNumbers(char const* in, char* out, int n);
// Sends the message (several parts when its UCS-2 form exceeds 134 bytes)
// through a modem in PDU mode; crlf 1 ends each unit with CR LF after its
// Ctrl-Z.  1 sent, 2 the modem answered without "OK", 0 no prompt, no
// answer or a failed write.  Blocks for about 7 s a part.
int gsmSendSms(ISerBase* ser, SM_PARAM* p, int crlf);

// ---- the alarm unit's commands (plain C names).  0 success, 1 failure.
// They go to the channel the alarm-unit module (type 0x0A00) made current
// with DoItem.  Texts and numbers are zero-terminated; a request holds at
// most 512 data bytes (a longer one is refused with 1), a reply at most
// 32 bytes (a longer one is refused).
extern "C" {
int rmt_get_device_id(unsigned char* id4);
int rmt_get_status(unsigned char* status4);
int rmt_clr_tts_text(void);
int rmt_set_tts_text(const char* text);
int rmt_set_snapshot(const char* text);
int rmt_get_sig_qty(unsigned char* quality);
int rmt_get_rmt_req(unsigned char* req20);
int rmt_reset_gsm(void);
int rmt_send_sms(const char* number, const char* text, unsigned char* result);
int rmt_reset_pstn(void);
int rmt_tts_local(const char* text);
int rmt_ctrl_relay(unsigned char relay, unsigned char state);
int rmt_read_io(unsigned char* io4);
int rmt_pstn_dial(const char* number, const char* text);
int rmt_send_mms(const char* number, const unsigned char* pic, int len);
int rmt_ctrl_init(void);
}

#endif
