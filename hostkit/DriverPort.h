// A channel that stands for one of the unit's own drivers (the relay driver
// behind the alarm outputs, an input board's driver) rather than a line: a
// module issues ioctl on its descriptor and reads the driver's status from
// it.  Either the driver's device file (SetDevice: opened read-write as it
// is, with no line settings; a read is the driver's read), or a stand-in
// reached over TCP (SetAddress: a simulator's bus), whose read is asked for
// with a frame: 'r', N, N zero bytes -> 'r', the bytes read, N bytes.  An
// ioctl on the stand-in's socket is the library's frame to it.
//
// Channel type SERPORT_CHANNEL_TYPE_DRIVER (3).
#ifndef QXSM_HOST_DRIVERPORT_H
#define QXSM_HOST_DRIVERPORT_H

#include "hostkit/TcpPort.h"

#define SERPORT_CHANNEL_TYPE_DRIVER 3

class CDriverPort : public CTcpPort {
public:
    CDriverPort();
    ~CDriverPort() override;

    // The driver's device file ("/dev/qxdo"); 1 when the path fits.
    int SetDevice(const char* path);
    bool IsStandIn() const { return !m_bDevice; }

    int GetChannelType() override;
    const char* GetSerDef() override;
    int Open(int mode) override;
    int Close() override;
    int Purge() override;
    int Read(char* buf, int len, int wait) override;

protected:
    ssize_t WriteSome(const void* data, size_t len) override;

private:
    bool m_bDevice = false;
};

#endif
