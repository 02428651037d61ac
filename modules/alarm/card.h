// The alarm unit's packet protocol: every operation one request packet
//   AA  L(2, high byte first)  cmd  data(L)  xor(cmd, data)  55
// answered by one packet that echoes the command; the bytes pass through a
// table of port functions on the process-wide channel _AlarmHandler.  The
// exported commands are declared in qxPub/SMAlarm.h; these are the steps
// and the port layer.  The card-reader event frames (YD/T 1363 layout with
// the start character 0x7F) live here too.
#ifndef QXSM_MODULES_ALARM_CARD_H
#define QXSM_MODULES_ALARM_CARD_H

#include <cstdint>

#include "SMAlarm.h"

class ISerBase;

// The channel every command goes to (the alarm-unit module's DoItem sets it).
extern ISerBase* _AlarmHandler;

// The port functions.
extern int (*open_port)(unsigned char port, unsigned long speed);
extern int (*send_data)(const unsigned char* data, int len);
extern int (*recv_data)(unsigned char* buf, int len, int* got);
extern int (*close_port)(unsigned char port);
extern int (*set_timeout)(unsigned long first, unsigned long second);
extern int (*purge_port)(unsigned char port);
// The ones on _AlarmHandler, which the module installs.
int _openPort(unsigned char port, unsigned long speed);
int _sendData(const unsigned char* data, int len);
int _recvData(unsigned char* buf, int len, int* got);
int _closePort(unsigned char port);
int _setTimeout(unsigned long first, unsigned long second);
int _purgePort(unsigned char port);
void rmt_install_port();

enum {
    RMT_MAX_DATA = 512,   // data bytes of a request
    RMT_REPLY_CAP = 32,   // bytes of a reply after its length (command, data, check, end)
    RMT_PIC_PIECE = 256,  // picture bytes a piece
};

// The packet of `cmd` with `len` data bytes (data may be null: zeros) handed
// to send_data; always 1.  A request longer than RMT_MAX_DATA is not sent.
int send_packet(unsigned char cmd, const unsigned char* data, int len);
unsigned char calc_chksum(const unsigned char* data, unsigned short n);
unsigned char val2asc(unsigned char v);
unsigned char asc2val(unsigned char c);
void num2asc(unsigned char b, unsigned char* high, unsigned char* low);
void asc2num(unsigned char high, unsigned char low, unsigned char* b);
unsigned short calc_length_chksum(unsigned short n);
unsigned short calc_packet_chksum(const unsigned char* data, int n);

// The steps of the picture message and the call (not exported).
extern "C" {
int rmt_start_upload(unsigned char* result);
int rmt_upload_pic(const unsigned char* data, int len);
int rmt_end_upload(unsigned char* result);
int rmt_do_send_mms(const char* number, unsigned char* result);
int rmt_dial_num(const char* number);
}

// Card-reader event frames: 0x7F, hex of version 0x10, address, cid1, cid2,
// the length word, the info bytes and the check word, then CR.  `out` holds
// 18 + 2n characters and a zero.
int get_cmd_data(unsigned char* out, int* outLen, unsigned char adr, unsigned char cid1,
                 unsigned char cid2, const unsigned char* info, int n);
int get_monitor_req(unsigned char* out, int* outLen);
// 1 with the decoded bytes (version to the end of the info; `out` holds
// (len - 2) / 2 bytes) for a good frame, else 0.
int decode_recv_packet(const unsigned char* frame, int len, unsigned char* out, int* outLen);
// 1 for an event record (14 info bytes, byte 13 zero), its info in `info`
// (at most `cap` bytes) and their count in *n.
int handle_recv_packet(const unsigned char* bytes, int count, unsigned char* info, int cap, int* n);

#endif
