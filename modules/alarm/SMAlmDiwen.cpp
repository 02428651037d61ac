#include "modules/alarm/SMAlmDiwen.h"

#include <cstring>

ISerBase* CSMAlmDiwen::m_pHandler = nullptr;
CSMAlmDiwen* CSMAlmDiwen::m_pInstance = nullptr;

const unsigned short CSMAlmDiwen::subsys_addrs[10] = {0x0200, 0x0800, 0x1000, 0x1800, 0x2000,
                                                      0x2800, 0x3800, 0x3000, 0x4000, 0x4800};
const unsigned short CSMAlmDiwen::subsys_lv2_addrs[10] = {101, 102, 103, 104, 105,
                                                          106, 107, 108, 109, 110};

namespace {

// The display's instructions: write registers (the clock, the page) and
// write a variable.
constexpr unsigned char kWriteReg = 0x80;
constexpr unsigned char kWriteVar = 0x82;
constexpr unsigned char kRegClock = 0x1F;
constexpr unsigned char kClockMark = 0x5A;
constexpr unsigned char kRegPage = 0x03;

int g_displays = 0;  // display objects alive

}  // namespace

CSMAlmDiwen::CSMAlmDiwen() : CSMBase(0x0B01) {
    SetModel("QX-Diwen", 0, nullptr, 0);
    ++g_displays;
}

CSMAlmDiwen::~CSMAlmDiwen() {
    if (--g_displays == 0) m_pHandler = nullptr;
}

void CSMAlmDiwen::RegDb(IDbBase*, int) {}
int CSMAlmDiwen::ChkDb(tagSMItem*) {
    return 1;
}
int CSMAlmDiwen::DataVal(int) {
    return 0;
}
int CSMAlmDiwen::DataGet(ISerBase* ser, int, int) {
    return ChannelReady(ser) ? 1 : 0;
}
int CSMAlmDiwen::DataUpd(int, int*, int*, int, IDbBase*) {
    return 1;
}

void CSMAlmDiwen::InitHandler(ISerBase* ser) {
    if (m_pHandler && m_pHandler != ser) m_pHandler->Close();
    m_pHandler = ser;
}

int CSMAlmDiwen::diwen_init() {
    if (!m_pHandler) return 0;
    m_pHandler->Open(0);
    return 1;
}

CSMAlmDiwen* CSMAlmDiwen::GetInstance() {
    if (!m_pInstance) m_pInstance = new CSMAlmDiwen();
    return m_pInstance;
}

void CSMAlmDiwen::FreeInstance() {
    delete m_pInstance;
    m_pInstance = nullptr;
}

int CSMAlmDiwen::WriteFrame(const unsigned char* frame, int len) {
    if (!m_pHandler || !m_pHandler->IsOpen()) return 0;
    return m_pHandler->Write(frame, len) == len ? 1 : 0;
}

int CSMAlmDiwen::DoFunc(ISerBase* ser, int, int func, void* data, int len) {
    if (!ChannelReady(ser)) return 0;
    InitHandler(ser);
    const bool swapped = m_pItem && m_pItem->nOption == 1;
    unsigned char f[16] = {static_cast<unsigned char>(swapped ? 0x5A : 0xA5),
                           static_cast<unsigned char>(swapped ? 0xA5 : 0x5A)};
    const unsigned short value = static_cast<unsigned short>(len);
    switch (func) {
        case 1: {
            if (!data) return 0;
            int address;
            memcpy(&address, data, sizeof address);
            const unsigned short a = static_cast<unsigned short>(address);
            const unsigned char rest[] = {0x05,
                                          kWriteVar,
                                          static_cast<unsigned char>(a >> 8),
                                          static_cast<unsigned char>(a & 0xFF),
                                          static_cast<unsigned char>(value >> 8),
                                          static_cast<unsigned char>(value & 0xFF)};
            memcpy(f + 2, rest, sizeof rest);
            return WriteFrame(f, 8);
        }
        case 2: {
            // The clock record is seven bytes: a caller that says it gives
            // fewer is refused rather than read past (0 says nothing).
            if (!data || (len > 0 && len < static_cast<int>(sizeof(DIWEN_RTC_DATA)))) return 0;
            const unsigned char rest[] = {0x0A, kWriteReg, kRegClock, kClockMark};
            memcpy(f + 2, rest, sizeof rest);
            memcpy(f + 6, data, sizeof(DIWEN_RTC_DATA));
            return WriteFrame(f, 13);
        }
        case 3: {
            const unsigned char rest[] = {0x04, kWriteReg, kRegPage,
                                          static_cast<unsigned char>(value >> 8),
                                          static_cast<unsigned char>(value & 0xFF)};
            memcpy(f + 2, rest, sizeof rest);
            return WriteFrame(f, 7);
        }
        default: return 0;
    }
}
