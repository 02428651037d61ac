#include "hostkit/DriverPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

CDriverPort::CDriverPort() {}

CDriverPort::~CDriverPort() {
    Close();
}

int CDriverPort::SetDevice(const char* path) {
    if (!path || !*path || strlen(path) >= sizeof m_szPath) {
        snprintf(m_szError, sizeof m_szError, "bad driver path");
        return 0;
    }
    snprintf(m_szPath, sizeof m_szPath, "%s", path);
    m_bDevice = true;
    return 1;
}

int CDriverPort::GetChannelType() {
    return SERPORT_CHANNEL_TYPE_DRIVER;
}

const char* CDriverPort::GetSerDef() {
    return m_szPath;
}

int CDriverPort::Open(int mode) {
    if (!m_bDevice) return CTcpPort::Open(mode);
    if (m_fd >= 0) return 1;
    const int fd = open(m_szPath, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(nullptr, errno);
        return 0;
    }
    m_fd = fd;
    m_bLost = false;
    m_szError[0] = '\0';
    return 1;
}

int CDriverPort::Close() {
    return CTcpPort::Close();
}

int CDriverPort::Purge() {
    // A driver has no line to empty.
    if (m_bDevice) return m_fd >= 0 ? 1 : 0;
    return CTcpPort::Purge();
}

ssize_t CDriverPort::WriteSome(const void* data, size_t len) {
    if (m_bDevice) return write(m_fd, data, len);
    return CTcpPort::WriteSome(data, len);
}

int CDriverPort::Read(char* buf, int len, int wait) {
    if (m_bDevice || !buf || len <= 0) return CTcpPort::Read(buf, len, wait);
    // The stand-in reads when asked: the request, then its answer whole.
    const int n = len < 255 ? len : 255;
    unsigned char ask[2 + 255] = {'r', static_cast<unsigned char>(n)};
    if (Write(ask, 2 + n) != 2 + n) return -1;
    unsigned char answer[2 + 255];
    int got = 0;
    while (got < 2 + n) {
        const int r = CTcpPort::Read(reinterpret_cast<char*>(answer) + got, 2 + n - got, wait);
        if (r <= 0) break;
        got += r;
    }
    if (got < 2 || answer[0] != 'r') return 0;
    int k = answer[1];
    if (k > n) k = n;
    if (k > got - 2) k = got - 2;
    memcpy(buf, answer + 2, static_cast<size_t>(k));
    return k;
}
