#include "core/Devices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace qxsm {
namespace {

const DeviceCalls* g_calls = nullptr;

// How long a relay driver stand-in may take to answer.
const int kStandInMs = 1000;

bool IsSocket(int fd) {
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Waits up to the stand-in's time for `events` on `fd`.
bool Ready(int fd, short events) {
    struct pollfd p = {fd, events, 0};
    int rc;
    do {
        rc = poll(&p, 1, kStandInMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & events);
}

bool SendAll(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Ready(fd, POLLOUT)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool RecvAll(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = recv(fd, p, n, MSG_DONTWAIT);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!Ready(fd, POLLIN)) return false;
        } else {
            return false;  // closed, or an error
        }
    }
    return true;
}

// An ioctl for a stand-in on a socket: what came before the request is not
// its answer; one frame out, one back.
int StandInIoctl(int fd, unsigned long request, long arg) {
    unsigned char stale[64];
    while (recv(fd, stale, sizeof stale, MSG_DONTWAIT) > 0) {
    }
    unsigned char frame[9] = {'i'};
    PutLe32(frame + 1, static_cast<uint32_t>(request));
    PutLe32(frame + 5, static_cast<uint32_t>(arg));
    unsigned char answer[5];
    if (!SendAll(fd, frame, sizeof frame) || !RecvAll(fd, answer, sizeof answer) ||
        answer[0] != 'i') {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(static_cast<int32_t>(GetLe32(answer + 1)));
}

}  // namespace

int DevOpen(const char* path, int flags) {
    if (g_calls && g_calls->open) return g_calls->open(path, flags, g_calls->ctx);
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    return open(path, flags | O_CLOEXEC);
}

ssize_t DevRead(int fd, void* buf, size_t n) {
    if (g_calls && g_calls->read) return g_calls->read(fd, buf, n, g_calls->ctx);
    ssize_t r;
    do {
        r = read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

int DevClose(int fd) {
    if (g_calls && g_calls->close) return g_calls->close(fd, g_calls->ctx);
    return close(fd);
}

int DevIoctl(int fd, unsigned long request, long arg) {
    if (g_calls && g_calls->ioctl) return g_calls->ioctl(fd, request, arg, g_calls->ctx);
    if (IsSocket(fd)) return StandInIoctl(fd, request, arg);
    return ioctl(fd, request, arg);
}

const char* GpioPath() {
    const char* env = getenv("QXSM_GPIO_DEVICE");
    return env && *env ? env : "/dev/gpio";
}

void SetDeviceCalls(const DeviceCalls* calls) {
    g_calls = calls;
}

}  // namespace qxsm
