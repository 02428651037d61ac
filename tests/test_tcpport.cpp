// The TCP channel (a serial device server, a Modbus TCP device) over a real
// loopback socket: the channel's reads and writes, its purge, a peer that
// goes away and comes back, and the address it takes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "hostkit/TcpPort.h"

namespace {

// A listening socket on 127.0.0.1 with a port of the system's choosing.
class Listener {
public:
    Listener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 4) != 0) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        socklen_t n = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (m_fd >= 0) close(m_fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Accept() {
        struct pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return -1;
        return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(TcpPort, TakesHostAndPortAndRefusesTheRest) {
    CTcpPort p;
    for (const char* good : {"127.0.0.1:502", "server.local:4001", "[::1]:502"})
        EXPECT_EQ(1, p.SetAddress(good)) << good;
    for (const char* bad : {"", "host", "host:", ":502", "host:0", "host:65536", "host:50x"})
        EXPECT_EQ(0, p.SetAddress(bad)) << bad;
    EXPECT_EQ(SERPORT_CHANNEL_TYPE_TCP, p.GetChannelType());
}

TEST(TcpPort, ReadsWritesAndPurgesLikeASerialLine) {
    Listener l;
    ASSERT_GE(l.fd(), 0);
    CTcpPort p;
    ASSERT_EQ(1, p.SetAddress(l.Address().c_str()));
    p.SetTimeouts(5, 500);
    ASSERT_EQ(1, p.Open(0)) << p.LastError();
    const int peer = l.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(8, p.Write("\x01\x03\x00\x00\x00\x02\xC4\x0B", 8));
    char got[16];
    struct pollfd pf = {peer, POLLIN, 0};
    ASSERT_EQ(1, poll(&pf, 1, 2000));
    EXPECT_EQ(8, read(peer, got, sizeof got));
    // Stale bytes are purged; the answer after the purge is read whole.
    ASSERT_EQ(3, write(peer, "old", 3));
    struct pollfd mine = {p.GetHandle(), POLLIN, 0};
    ASSERT_EQ(1, poll(&mine, 1, 2000));
    EXPECT_EQ(1, p.Purge());
    char tmp[8];
    EXPECT_EQ(-1, recv(p.GetHandle(), tmp, sizeof tmp, MSG_DONTWAIT)) << "nothing left";
    ASSERT_EQ(9, write(peer, "\x01\x03\x04\x02\x1C\x00\xFD\xFB\xCC", 9));
    char buf[32];
    EXPECT_EQ(9, p.Read(buf, sizeof buf, 0));
    EXPECT_EQ(0, memcmp(buf, "\x01\x03\x04\x02\x1C\x00\xFD\xFB\xCC", 9));
    EXPECT_FALSE(p.LineLost());
    // The peer goes away: the line is lost until the next Open.
    close(peer);
    EXPECT_EQ(-1, p.Read(buf, sizeof buf, 0));
    EXPECT_TRUE(p.LineLost()) << p.LastError();
    p.Close();
    ASSERT_EQ(1, p.Open(0)) << p.LastError();
    EXPECT_FALSE(p.LineLost());
    const int again = l.Accept();
    EXPECT_GE(again, 0);
    if (again >= 0) close(again);
}

TEST(TcpPort, ARefusedConnectionSaysSo) {
    int port;
    {
        Listener l;  // a port that was free a moment ago
        ASSERT_GE(l.fd(), 0);
        port = std::stoi(l.Address().substr(l.Address().rfind(':') + 1));
    }
    CTcpPort p;
    ASSERT_EQ(1, p.SetAddress(("127.0.0.1:" + std::to_string(port)).c_str()));
    EXPECT_EQ(0, p.Open(0));
    EXPECT_NE(std::string(p.LastError()).find("Connection refused"), std::string::npos)
        << p.LastError();
}

}  // namespace
