// A channel over TCP: a serial device server (the field bus's bytes as they
// are, Modbus RTU or a vendor protocol) or a Modbus TCP device, behind the
// same ISerBase table as a serial port.  Reads and writes follow CSerPort
// (the first byte within the time-out, then until the line has been quiet
// for the gap); Purge drops what has arrived; a connection the peer closed
// or reset is a lost line (LineLost) until the next Open connects again.
//
// Address text "HOST:PORT" (a name or an IPv4/IPv6 address; IPv6 in
// brackets: "[::1]:502").  Channel type SERPORT_CHANNEL_TYPE_TCP (2).
#ifndef QXSM_HOST_TCPPORT_H
#define QXSM_HOST_TCPPORT_H

#include "hostkit/SerPort.h"

#define SERPORT_CHANNEL_TYPE_TCP 2

class CTcpPort : public CSerPort {
public:
    CTcpPort();
    ~CTcpPort() override;

    // 1 when the address text is well-formed (it is resolved at Open).
    int SetAddress(const char* hostPort);
    const char* GetAddress() const { return m_szPath; }

    int SetSerDef(const char* def) override;  // the address text
    int GetChannelType() override;
    const char* GetSerDef() override;
    int Open(int mode) override;  // connects within the time-out
    int Close() override;
    int Purge() override;
    int SetBaudRate(int baud) override;  // a TCP line has no speed: accepted, no effect
    int GetBaudRate() override;

protected:
    ssize_t WriteSome(const void* data, size_t len) override;  // send(2), MSG_NOSIGNAL

private:
    char m_szHost[PATH_SIZE];
    char m_szPort[16];
};

#endif
