// A bus on TCP: the listener, its one client at a time, and the addresses
// the bus reports.  The bus thread reads and writes the client's socket as
// it does a terminal (SimBus.cpp).
#include "sim/SimBus.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxsim {

namespace {

// "HOST:PORT" (IPv6 in brackets) into its parts; false when it is not.
bool SplitAddress(const std::string& text, std::string* host, std::string* port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::string h = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty() || h.find_first_of(" \t[]") != std::string::npos) return false;
    if (p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stol(p) > 65535) return false;
    *host = h;
    *port = p;
    return true;
}

// "127.0.0.1:502" or "[::1]:502" of a socket address.
std::string AddressText(const struct sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(sa);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
    }
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

}  // namespace

bool SimBus::SetTcp(const std::string& address, std::string* err) {
    std::string host, port;
    if (IsOpen()) {
        if (err) *err = m_name + ": tcp: the bus is open already";
        return false;
    }
    if (!SplitAddress(address, &host, &port)) {
        if (err) *err = "tcp: bad address '" + address + "' (expected HOST:PORT, PORT 0 for any)";
        return false;
    }
    if (!Link().empty()) {
        if (err) *err = "tcp: a TCP bus has no terminal to link to (link " + Link() + ")";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pathMu);
    m_tcpHost = host;
    m_tcpPort = port;
    m_address = address;
    m_tcp = true;
    return true;
}

std::string SimBus::Address() const {
    std::lock_guard<std::mutex> lock(m_pathMu);
    return m_tcp ? m_address : std::string();
}

std::string SimBus::Client() const {
    std::lock_guard<std::mutex> lock(m_pathMu);
    return m_client;
}

bool SimBus::SetBaud(long baud) {
    if (baud < 50 || baud > 4000000) return false;
    m_baud = baud;
    return true;
}

bool SimBus::OpenTcp(std::string* err) {
    std::string host, port, shown;
    {
        std::lock_guard<std::mutex> lock(m_pathMu);
        host = m_tcpHost;
        port = m_tcpPort;
        shown = m_address;
    }
    auto fail = [&](const std::string& what, int e) {
        if (err) *err = m_name + ": tcp " + shown + ": " + what + ": " + std::strerror(e);
        if (m_listen >= 0) close(m_listen);
        m_listen = -1;
        return false;
    };
    if (!OpenWake(err)) return false;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        if (err) *err = m_name + ": tcp " + shown + ": " + gai_strerror(rc);
        return false;
    }
    int e = EADDRNOTAVAIL;
    const char* step = "bind";
    for (struct addrinfo* a = list; a && m_listen < 0; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            e = errno;
            step = "socket";
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 4) != 0) {
            e = errno;
            step = "bind";
            close(fd);
            continue;
        }
        m_listen = fd;
    }
    freeaddrinfo(list);
    if (m_listen < 0) return fail(step, e);
    struct sockaddr_storage ss;
    socklen_t n = sizeof ss;
    if (getsockname(m_listen, reinterpret_cast<struct sockaddr*>(&ss), &n) != 0)
        return fail("getsockname", errno);
    const std::string bound = AddressText(reinterpret_cast<struct sockaddr*>(&ss));
    {
        std::lock_guard<std::mutex> lock(m_pathMu);
        m_address = bound;
        // Port 0 took a free port: the bus keeps it, so that a host finds the
        // bus again after Unplug and Plug.
        const size_t colon = bound.rfind(':');
        if (colon != std::string::npos) m_tcpPort = bound.substr(colon + 1);
    }
    m_unplugged = false;
    return true;
}

bool SimBus::AcceptClient() {
    struct sockaddr_storage ss;
    socklen_t n = sizeof ss;
    const int fd = accept4(m_listen, reinterpret_cast<struct sockaddr*>(&ss), &n,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return false;
    if (m_master >= 0) {
        // The client may have gone just before: its end is waiting to be
        // read.  Then the new one takes its place (a host that reconnects).
        char c;
        const ssize_t n = recv(m_master, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            DropClient();
    }
    if (m_master >= 0) {
        // One client at a time, as a serial line has one master: the second
        // one learns it at once instead of waiting for answers.
        close(fd);
        ++m_refused;
        return false;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        std::lock_guard<std::mutex> lock(m_pathMu);
        m_client = AddressText(reinterpret_cast<struct sockaddr*>(&ss));
    }
    m_master = fd;
    ++m_connections;
    return true;
}

void SimBus::DropClient() {
    const int fd = m_master.exchange(-1);
    if (fd >= 0) close(fd);
    std::lock_guard<std::mutex> lock(m_pathMu);
    m_client.clear();
}

}  // namespace qxsim
