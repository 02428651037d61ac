// The unit's own devices, reached by path and descriptor rather than as a
// serial channel: the GPIO driver of the on-board inputs ("/dev/gpio") and
// the relay driver behind the alarm outputs' channel.  Every open, read,
// close and ioctl the modules make on them goes through here: the real
// system calls by default, a test's replacements while installed.
//
// A desk without the unit's drivers: QXSM_GPIO_DEVICE=PATH (read at every
// open) names another GPIO driver, for example a record file a simulator
// keeps: two records one after the other, each as the driver fills it
// (command 18 and the first input word, command 17 and the second), so that
// the two reads of a poll read them in turn.  A relay driver stand-in is a
// stream socket the host hands over as the channel's descriptor (the
// library opens none itself): an ioctl on a socket, which a socket would
// refuse, is sent to it as a frame instead, and a read of a socket the host
// opened is the host's channel's own affair.  The frames, every number
// little-endian:
//   ioctl:  'i', request (4 bytes), argument (4 bytes)
//     ->    'i', the driver's result (4 bytes, signed)
// The stand-in answers within a second or the call fails (EIO).  None of
// this is exported from libqxsm.so.
#ifndef QXSM_CORE_DEVICES_H
#define QXSM_CORE_DEVICES_H

#include <sys/types.h>

#include <cstddef>

namespace qxsm {

// The calls themselves: -1 with errno set on failure, as the system's.
int DevOpen(const char* path, int flags);
ssize_t DevRead(int fd, void* buf, size_t n);
int DevClose(int fd);
int DevIoctl(int fd, unsigned long request, long arg);

// The GPIO driver's path: QXSM_GPIO_DEVICE when it is set and not empty,
// else "/dev/gpio".
const char* GpioPath();

// Replacements for the calls (tests): each gets `ctx`; a null table, or a
// null entry, is the real call.
struct DeviceCalls {
    int (*open)(const char* path, int flags, void* ctx);
    ssize_t (*read)(int fd, void* buf, size_t n, void* ctx);
    int (*close)(int fd, void* ctx);
    int (*ioctl)(int fd, unsigned long request, long arg, void* ctx);
    void* ctx;
};
void SetDeviceCalls(const DeviceCalls* calls);

}  // namespace qxsm

#endif
