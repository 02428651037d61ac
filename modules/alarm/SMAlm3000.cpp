#include "modules/alarm/SMAlm3000.h"

#include <cstdio>
#include <cstring>

#include "modules/alarm/card.h"

namespace {

// Status bytes: 1 the GSM part (ready up to 14), 2 the telephone line.
constexpr int kGsmReadyUpTo = 14;

template <size_t N>
int Store(char (&to)[N], const std::string& text) {
    snprintf(to, N, "%s", text.c_str());
    return static_cast<int>(strlen(to));
}

}  // namespace

CSMAlm3000::CSMAlm3000()
    : CSMAlmBase(0x0A00, "QX3000", 2, nullptr, "232接口,支持短信 彩信 电话等"),
      m_nVal1(0),
      m_nVal2(0) {
    memset(m_szPhone, 0, sizeof m_szPhone);
    memset(m_szText, 0, sizeof m_szText);
    memset(m_szAux, 0, sizeof m_szAux);
    rmt_install_port();
}

CSMAlm3000::~CSMAlm3000() {}

int CSMAlm3000::GetMask() {
    return 31;
}

int CSMAlm3000::ChkDb(tagSMItem* item) {
    return ChkDbAlarm(item, false);
}

int CSMAlm3000::DataVal(int point) {
    if (point == 1) return m_nVal1;
    if (point == 2) return m_nVal2;
    return -1;
}

int CSMAlm3000::DataGet(ISerBase* ser, int, int) {
    return ChannelReady(ser) ? 1 : 0;
}

int CSMAlm3000::DataUpd(int, int*, int*, int, IDbBase*) {
    return 1;
}

int CSMAlm3000::DoItem(tagSMItem* item, int n) {
    if (item) _AlarmHandler = item->pSer;
    return CSMBase::DoItem(item, n);
}

int CSMAlm3000::SetPhone(const std::string& number, const char* prefix) {
    std::string checked;
    if (!SMHostNumber(number, prefix, sizeof m_szPhone - 1, nullptr, &checked)) {
        m_szPhone[0] = 0;
        return 0;
    }
    return Store(m_szPhone, checked);
}

int CSMAlm3000::Send() {
    // The unit's result byte: 0 when it took the message (it refuses one
    // without a number, or while its GSM part is down).
    unsigned char result = 0xFF;
    return rmt_send_sms(m_szPhone, m_szText, &result) == 0 && result == 0 ? 1 : 0;
}

int CSMAlm3000::DoFunc(ISerBase* ser, int, int func, void* data, int len) {
    switch (func) {
        case 31: return data ? SetPhone(SMHostText(data, len, 128), "86") : 0;
        case 51: return SetPhone(SMHostText(data, len, 128), nullptr);
        case 32:
        case 52: return Store(m_szText, SMHostText(data, len, sizeof m_szText - 1));
        case 33: return Store(m_szAux, SMHostText(data, len, sizeof m_szAux - 1));
        default: break;
    }
    if (!ChannelReady(ser)) return 0;
    const unsigned char relay = m_pItem && m_pItem->nParam ? 1 : 0;
    unsigned char status[4] = {0, 0, 0, 0};
    switch (func) {
        case 10: rmt_ctrl_relay(relay, 0); return 0;
        case 11: rmt_ctrl_relay(relay, 1); return 0;
        case 20: rmt_tts_local(SMHostText(data, len, 511).c_str()); return 0;
        case 30:
            if (data) return rmt_reset_gsm() == 0 ? 1 : 0;
            return rmt_get_status(status) == 0 && status[1] <= kGsmReadyUpTo ? 1 : 0;
        case 34: return Send();
        case 35: Store(m_szText, SMHostText(data, len, sizeof m_szText - 1)); return Send();
        case 36: ser->SetTimeouts(10, 1000); return 0;
        case 50:
            if (data) return rmt_reset_pstn() == 0 ? 1 : 0;
            if (rmt_get_status(status) != 0) return 0;
            return status[2] == 0 ? 1 : status[2] == 1 ? 2 : 0;
        case 53: return rmt_pstn_dial(m_szPhone, m_szText) == 0 ? 1 : 0;
        default: return 0;
    }
}
