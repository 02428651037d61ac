#include "hostkit/TcpPort.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CTcpPort::CTcpPort() {
    m_szHost[0] = m_szPort[0] = '\0';
    SetTimeouts(0, 0);
}

CTcpPort::~CTcpPort() {
    Close();
}

int CTcpPort::SetAddress(const char* hostPort) {
    if (!hostPort || !*hostPort || strlen(hostPort) >= sizeof m_szPath) {
        snprintf(m_szError, sizeof m_szError, "bad TCP address (expected HOST:PORT)");
        return 0;
    }
    // The last colon separates the port, so IPv6 works: "[::1]:502" gives a host of 5 characters,
    // cut to "::1" without its brackets, and port "502".
    const char* colon = strrchr(hostPort, ':');
    const char* host = hostPort;
    size_t hostLen = colon ? static_cast<size_t>(colon - hostPort) : 0;
    if (hostLen >= 2 && host[0] == '[' && host[hostLen - 1] == ']') {
        ++host;
        hostLen -= 2;
    }
    if (!colon || hostLen == 0 || hostLen >= sizeof m_szHost || strlen(colon + 1) == 0 ||
        strlen(colon + 1) >= sizeof m_szPort ||
        strspn(colon + 1, "0123456789") != strlen(colon + 1) || atoi(colon + 1) < 1 ||
        atoi(colon + 1) > 65535) {
        snprintf(m_szError, sizeof m_szError, "%s: bad TCP address (expected HOST:PORT)", hostPort);
        return 0;
    }
    // Nothing is stored until every check has passed, so a bad address leaves the former one in
    // place.
    memcpy(m_szHost, host, hostLen);
    m_szHost[hostLen] = '\0';
    snprintf(m_szPort, sizeof m_szPort, "%s", colon + 1);
    snprintf(m_szPath, sizeof m_szPath, "%s", hostPort);
    return 1;
}

int CTcpPort::SetSerDef(const char* def) {
    return SetAddress(def);
}

int CTcpPort::GetChannelType() {
    return SERPORT_CHANNEL_TYPE_TCP;
}

const char* CTcpPort::GetSerDef() {
    return m_szPath;
}

int CTcpPort::SetBaudRate(int) {
    return 1;
}

int CTcpPort::GetBaudRate() {
    return 0;
}

int CTcpPort::Open(int) {
    if (m_fd >= 0) return 1;
    if (!m_szHost[0]) {
        snprintf(m_szError, sizeof m_szError, "no TCP address");
        return 0;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    int rc = getaddrinfo(m_szHost, m_szPort, &hints, &list);
    if (rc != 0) {
        snprintf(m_szError, sizeof m_szError, "%s: %s", m_szPath, gai_strerror(rc));
        return 0;
    }
    int err = ECONNREFUSED;
    for (struct addrinfo* a = list; a && m_fd < 0; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                err = errno;
                close(fd);
                continue;
            }
            // Connecting: wait for it within the channel's time-out.
            struct pollfd p = {fd, POLLOUT, 0};
            int soerr = 0;
            socklen_t n = sizeof soerr;
            if (poll(&p, 1, GetTotalMs()) != 1)
                soerr = ETIMEDOUT;
            else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &n) != 0)
                soerr = errno;
            if (soerr != 0) {
                err = soerr;
                close(fd);
                continue;
            }
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_fd = fd;
    }
    freeaddrinfo(list);
    if (m_fd < 0) {
        SetError("connect", err);
        return 0;
    }
    m_bLost = false;
    m_quietSinceUs = 0;
    m_szError[0] = '\0';
    return 1;
}

int CTcpPort::Close() {
    if (m_fd < 0) return 0;
    close(m_fd);
    m_fd = -1;
    return 1;
}

int CTcpPort::Purge() {
    if (m_fd < 0) return 0;
    char junk[512];
    for (;;) {
        ssize_t n = recv(m_fd, junk, sizeof junk, MSG_DONTWAIT);
        if (n > 0) {
            m_quietSinceUs = 0;
            continue;
        }
        if (n == 0) {
            snprintf(m_szError, sizeof m_szError, "%s: connection closed by the peer", m_szPath);
            m_bLost = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 1;
        SetError("purge", errno);
        return 0;
    }
}

ssize_t CTcpPort::WriteSome(const void* data, size_t len) {
    // MSG_NOSIGNAL makes a broken connection return -1 with EPIPE instead of raising SIGPIPE,
    // which by default ends the process. Fewer than len bytes may be taken.
    return send(m_fd, data, len, MSG_NOSIGNAL);
}
