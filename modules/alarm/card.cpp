// The alarm unit's packet protocol and its port layer (see card.h), and the
// card-reader event frames.
#include "modules/alarm/card.h"

#include <cstring>

#include "ISerBase.h"
#include "core/SMLog.h"

ISerBase* _AlarmHandler = nullptr;

int (*open_port)(unsigned char, unsigned long) = nullptr;
int (*send_data)(const unsigned char*, int) = nullptr;
int (*recv_data)(unsigned char*, int, int*) = nullptr;
int (*close_port)(unsigned char) = nullptr;
int (*set_timeout)(unsigned long, unsigned long) = nullptr;
int (*purge_port)(unsigned char) = nullptr;

// ---------------------------------------------------------------- the port layer

int _openPort(unsigned char, unsigned long) {
    if (_AlarmHandler) _AlarmHandler->Open(0);
    return 0;
}

int _sendData(const unsigned char* data, int len) {
    if (!_AlarmHandler) return 1;
    int n = _AlarmHandler->Write(data, len);
    if (n < 0) {
        // The line went away: open it again and write once more.
        _AlarmHandler->Close();
        _AlarmHandler->Open(0);
        n = _AlarmHandler->Write(data, len);
    }
    return n == len ? 0 : 1;
}

int _recvData(unsigned char* buf, int len, int* got) {
    int n = 0;
    if (_AlarmHandler && buf && len > 0)
        n = _AlarmHandler->Read(reinterpret_cast<char*>(buf), len, 0);
    if (n > len) n = len;  // a channel never gives more than asked
    if (got) *got = n;
    return 0;
}

int _closePort(unsigned char) {
    if (_AlarmHandler) _AlarmHandler->Close();
    return 0;
}

int _setTimeout(unsigned long first, unsigned long second) {
    if (_AlarmHandler)
        _AlarmHandler->SetTimeouts(static_cast<int>(first), static_cast<int>(second));
    return 0;
}

int _purgePort(unsigned char) {
    if (_AlarmHandler) _AlarmHandler->Purge();
    return 0;
}

void rmt_install_port() {
    open_port = &_openPort;
    send_data = &_sendData;
    recv_data = &_recvData;
    close_port = &_closePort;
    set_timeout = &_setTimeout;
    purge_port = &_purgePort;
}

// ---------------------------------------------------------------- packets

unsigned char calc_chksum(const unsigned char* data, unsigned short n) {
    unsigned char x = 0;
    for (unsigned short i = 0; data && i < n; ++i) x ^= data[i];
    return x;
}

int send_packet(unsigned char cmd, const unsigned char* data, int len) {
    if (len < 0 || len > RMT_MAX_DATA || !send_data) return 1;
    unsigned char p[RMT_MAX_DATA + 6];
    p[0] = 0xAA;
    p[1] = static_cast<unsigned char>(len >> 8);
    p[2] = static_cast<unsigned char>(len & 0xFF);
    p[3] = cmd;
    if (len) {
        if (data)
            memcpy(p + 4, data, static_cast<size_t>(len));
        else
            memset(p + 4, 0, static_cast<size_t>(len));
    }
    p[4 + len] = calc_chksum(p + 3, static_cast<unsigned short>(len + 1));
    p[5 + len] = 0x55;
    send_data(p, len + 6);  // a failed write shows as a missing reply
    return 1;
}

namespace {

// How a command reads its reply's data.
enum ReplyRead : unsigned char {
    kAsAnnounced,  // the data the reply's length announces
    kAtMost4,      // at most 4 data bytes (the status)
    kNoData,       // as if it had none (a picture piece)
};

// One command: purge, the request, then the reply's three head bytes and the
// rest (command, data, check, end), checked.  `out` gets the first
// `outLen` data bytes; `header` (when given) is what the head must be.
int Exchange(unsigned char cmd, const unsigned char* data, int len, unsigned char* out, int outLen,
             ReplyRead how = kAsAnnounced, const unsigned char* header = nullptr) {
    if (len < 0 || len > RMT_MAX_DATA || !recv_data || !purge_port) return 1;
    purge_port(0);
    send_packet(cmd, data, len);
    unsigned char head[3];
    int got = 0;
    if (recv_data(head, 3, &got) != 0 || got != 3) return 1;
    if (header && memcmp(head, header, 3) != 0) return 1;
    int announced = (head[1] << 8) | head[2];
    if (how == kAtMost4 && announced > 4) announced = 4;
    if (how == kNoData) announced = 0;
    // The reply buffer: a longer reply is refused, not stored.
    if (announced + 3 > RMT_REPLY_CAP) return 1;
    unsigned char r[RMT_REPLY_CAP];
    if (recv_data(r, announced + 3, &got) != 0 || got != announced + 3) return 1;
    if (r[0] != cmd || r[announced + 2] != 0x55 ||
        r[announced + 1] != calc_chksum(r, static_cast<unsigned short>(announced + 1)))
        return 1;
    if (out && outLen > 0) {
        // A reply without the whole result is no answer: its missing bytes
        // would read as zeros (a message the unit took, a GSM part ready).
        if (announced < outLen) return 1;
        memcpy(out, r + 1, static_cast<size_t>(outLen));
    }
    return 0;
}

// A zero-terminated text and its zero as request data; -1 when it (with
// `room` more bytes) does not fit a request.
int TextData(const char* text, unsigned char* out, int at, int room = 0) {
    if (!text) text = "";
    const size_t n = strnlen(text, RMT_MAX_DATA);
    if (at + static_cast<int>(n) + 1 + room > RMT_MAX_DATA) return -1;
    memcpy(out + at, text, n);
    out[at + n] = 0;
    return at + static_cast<int>(n) + 1;
}

int TextCommand(unsigned char cmd, const char* text, const unsigned char* header = nullptr) {
    unsigned char d[RMT_MAX_DATA];
    const int n = TextData(text, d, 0);
    return n < 0 ? 1 : Exchange(cmd, d, n, nullptr, 0, kAsAnnounced, header);
}

const unsigned char kEmptyHead[3] = {0xAA, 0x00, 0x00};
const unsigned char kByteHead[3] = {0xAA, 0x00, 0x01};

}  // namespace

// ---------------------------------------------------------------- commands

QXSM_API int rmt_get_device_id(unsigned char* id4) {
    return Exchange(0x01, nullptr, 0, id4, 4);
}
QXSM_API int rmt_get_status(unsigned char* status4) {
    return Exchange(0x02, nullptr, 0, status4, 4, kAtMost4);
}
QXSM_API int rmt_clr_tts_text(void) {
    return Exchange(0x03, nullptr, 0, nullptr, 0);
}
QXSM_API int rmt_set_tts_text(const char* text) {
    return TextCommand(0x04, text);
}
QXSM_API int rmt_set_snapshot(const char* text) {
    return TextCommand(0x05, text, kEmptyHead);
}
QXSM_API int rmt_get_sig_qty(unsigned char* quality) {
    return Exchange(0x06, nullptr, 0, quality, 1, kAsAnnounced, kByteHead);
}
QXSM_API int rmt_get_rmt_req(unsigned char* req20) {
    return Exchange(0x07, nullptr, 0, req20, 20);
}
QXSM_API int rmt_reset_gsm(void) {
    return Exchange(0x10, nullptr, 0, nullptr, 0);
}
QXSM_API int rmt_send_sms(const char* number, const char* text, unsigned char* result) {
    unsigned char d[RMT_MAX_DATA];
    const int at = TextData(number, d, 0, 1);
    const int n = at < 0 ? -1 : TextData(text, d, at);
    return n < 0 ? 1 : Exchange(0x11, d, n, result, 1);
}
int rmt_start_upload(unsigned char* result) {
    return Exchange(0x12, nullptr, 0, result, 1);
}
int rmt_upload_pic(const unsigned char* data, int len) {
    return Exchange(0x13, data, len, nullptr, 0, kNoData);
}
int rmt_end_upload(unsigned char* result) {
    return Exchange(0x14, nullptr, 0, result, 1);
}
int rmt_do_send_mms(const char* number, unsigned char* result) {
    unsigned char d[RMT_MAX_DATA];
    const int n = TextData(number, d, 0);
    return n < 0 ? 1 : Exchange(0x15, d, n, result, 1);
}
QXSM_API int rmt_reset_pstn(void) {
    return Exchange(0x20, nullptr, 0, nullptr, 0);
}
int rmt_dial_num(const char* number) {
    return TextCommand(0x21, number);
}
QXSM_API int rmt_tts_local(const char* text) {
    const int rc = rmt_set_tts_text(text);
    return rc ? rc : Exchange(0x31, nullptr, 0, nullptr, 0);
}
QXSM_API int rmt_ctrl_relay(unsigned char relay, unsigned char state) {
    const unsigned char d[2] = {relay, state};
    return Exchange(0x32, d, 2, nullptr, 0);
}
QXSM_API int rmt_read_io(unsigned char* io4) {
    return Exchange(0x33, nullptr, 0, io4, 4);
}
QXSM_API int rmt_pstn_dial(const char* number, const char* text) {
    const int rc = rmt_set_tts_text(text);
    return rc ? rc : rmt_dial_num(number);
}
QXSM_API int rmt_send_mms(const char* number, const unsigned char* pic, int len) {
    if (len < 0 || (len > 0 && !pic)) return 1;
    unsigned char r = 0;
    if (rmt_start_upload(&r) || r != 0) return 1;
    for (int at = 0; at < len; at += RMT_PIC_PIECE) {
        const int piece = len - at < RMT_PIC_PIECE ? len - at : RMT_PIC_PIECE;
        if (rmt_upload_pic(pic + at, piece)) return 1;
    }
    if (rmt_end_upload(&r) || r != 0) return 1;
    return rmt_do_send_mms(number, &r) == 0 && r == 0 ? 0 : 1;
}
QXSM_API int rmt_ctrl_init(void) {
    if (open_port) open_port(0, 115200);
    return 0;
}

// ---------------------------------------------------------------- card-reader frames

unsigned char val2asc(unsigned char v) {
    if (v <= 9) return static_cast<unsigned char>('0' + v);
    if (v <= 15) return static_cast<unsigned char>('A' + v - 10);
    return 0;
}

unsigned char asc2val(unsigned char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

void num2asc(unsigned char b, unsigned char* high, unsigned char* low) {
    *high = val2asc(b >> 4);
    *low = val2asc(b & 0x0F);
}

void asc2num(unsigned char high, unsigned char low, unsigned char* b) {
    *b = static_cast<unsigned char>((asc2val(high) << 4) | asc2val(low));
}

unsigned short calc_length_chksum(unsigned short n) {
    n &= 0x0FFF;
    const unsigned sum = (n & 0x0F) + ((n >> 4) & 0x0F) + ((n >> 8) & 0x0F);
    const unsigned lchk = (16 - sum % 16) % 16;
    return static_cast<unsigned short>((lchk << 12) | n);
}

unsigned short calc_packet_chksum(const unsigned char* data, int n) {
    unsigned sum = 0;
    for (int i = 0; data && i < n; ++i) sum += data[i];
    return static_cast<unsigned short>((0x10000 - (sum & 0xFFFF)) & 0xFFFF);
}

int get_cmd_data(unsigned char* out, int* outLen, unsigned char adr, unsigned char cid1,
                 unsigned char cid2, const unsigned char* info, int n) {
    if (!out || n < 0 || n > 0x7FF || (n > 0 && !info)) return 0;
    int o = 0;
    out[o++] = 0x7F;
    auto put = [&](unsigned char b) {
        num2asc(b, &out[o], &out[o + 1]);
        o += 2;
    };
    put(0x10);
    put(adr);
    put(cid1);
    put(cid2);
    const unsigned short length = calc_length_chksum(static_cast<unsigned short>(2 * n));
    put(static_cast<unsigned char>(length >> 8));
    put(static_cast<unsigned char>(length & 0xFF));
    for (int i = 0; i < n; ++i) put(info[i]);
    const unsigned short check = calc_packet_chksum(out + 1, o - 1);
    put(static_cast<unsigned char>(check >> 8));
    put(static_cast<unsigned char>(check & 0xFF));
    out[o++] = '\r';
    out[o] = 0;
    if (outLen) *outLen = o;
    return 1;
}

int get_monitor_req(unsigned char* out, int* outLen) {
    static const unsigned char kInfo[3] = {0xF2, 0xEE, 0x00};
    return get_cmd_data(out, outLen, 0x01, 0x80, 0x4A, kInfo, 3);
}

int decode_recv_packet(const unsigned char* frame, int len, unsigned char* out, int* outLen) {
    // 0x7F, at least version to length (12 characters), the check word, CR.
    if (!frame || !out || len < 18 || frame[0] != 0x7F || frame[len - 1] != '\r' || len % 2)
        return 0;
    unsigned char b = 0;
    unsigned short check = 0;
    for (int i = 0; i < 2; ++i) {
        asc2num(frame[len - 5 + 2 * i], frame[len - 4 + 2 * i], &b);
        check = static_cast<unsigned short>((check << 8) | b);
    }
    if (check != calc_packet_chksum(frame + 1, len - 6)) return 0;
    const int count = (len - 6) / 2;
    for (int i = 0; i < count; ++i) asc2num(frame[1 + 2 * i], frame[2 + 2 * i], &out[i]);
    const unsigned short length = static_cast<unsigned short>((out[4] << 8) | out[5]);
    if (length != calc_length_chksum(length & 0x0FFF)) return 0;
    if (outLen) *outLen = count;
    return 1;
}

int handle_recv_packet(const unsigned char* bytes, int count, unsigned char* info, int cap,
                       int* n) {
    if (!bytes || count < 6 || !info || !n) return 0;
    int k = (((bytes[4] << 8) | bytes[5]) & 0x0FFF) / 2;
    if (k > count - 6) k = count - 6;  // never past what was decoded
    if (k > cap) k = cap;
    memcpy(info, bytes + 6, static_cast<size_t>(k));
    *n = k;
    if (k != 14 || info[13] != 0) return 0;
    trace_log("RtLog", "卡号:%02X%02X%02X%02X 时间:%02X%02X-%02X-%02X %02X:%02X:%02X\r\n", info[1],
              info[2], info[3], info[4], info[5], info[6], info[7], info[8], info[9], info[10],
              info[11]);
    return 1;
}
