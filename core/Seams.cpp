#include "core/Seams.h"

#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace qxsm {
namespace {

SleepHook g_sleepHook = nullptr;
void* g_sleepCtx = nullptr;
SleepUsHook g_sleepUsHook = nullptr;
void* g_sleepUsCtx = nullptr;
bool g_skipWaits = false;
TimeHook g_timeHook = nullptr;
void* g_timeCtx = nullptr;
ConsoleHook g_consoleHook = nullptr;
void* g_consoleCtx = nullptr;
int g_consoleFd = 1;

// The unit's flash, or a stand-in folder on a desk or in a test.
char g_root[256] = "/NandFlash";
char g_logPath[300] = "/NandFlash/tmp/qxsm.log.ini";
char g_picDir[300] = "/NandFlash/www/wwwpub/images/";

// Both paths must follow every change of g_root. The longest root, 255 characters, plus the 19 of
// the picture suffix and the NUL takes 275 bytes, so 300 is enough.
void Rebuild() {
    snprintf(g_logPath, sizeof g_logPath, "%s/tmp/qxsm.log.ini", g_root);
    snprintf(g_picDir, sizeof g_picDir, "%s/www/wwwpub/images/", g_root);
}

// Its constructor runs during static initialisation. The globals above have constant initial
// values, so they are already set by then and are not reset afterwards.
struct EnvRoot {
    EnvRoot() {
        const char* env = getenv("QXSM_FLASH_ROOT");
        if (env && *env) SetFlashRoot(env);
        const char* skip = getenv("QXSM_SKIP_WAITS");
        g_skipWaits = skip && strcmp(skip, "1") == 0;
        const char* fd = getenv("QXSM_CONSOLE_FD");
        if (fd && *fd) {
            char* end = nullptr;
            long v = strtol(fd, &end, 10);
            // The whole text must be a number from -1 to 65535, otherwise descriptor 1 stays; -1
            // silences the console.
            if (end && *end == 0 && v >= -1 && v < 65536) g_consoleFd = static_cast<int>(v);
        }
    }
} g_envRoot;

}  // namespace

void SleepMs(unsigned ms) {
    if (g_sleepHook) {
        g_sleepHook(ms, g_sleepCtx);
        return;
    }
    if (g_skipWaits) return;
    // usleep takes at most a second on some C libraries: split long waits.
    while (ms >= 1000) {
        sleep(1);
        ms -= 1000;
    }
    if (ms) usleep(ms * 1000u);
}

void SleepUs(uint64_t us) {
    if (g_sleepUsHook) {
        g_sleepUsHook(us, g_sleepUsCtx);
        return;
    }
    if (g_sleepHook) {
        // Rounded up so that a short wait does not become 0: 1 us gives 1 ms, 1500 us gives 2 ms.
        const uint64_t ms = (us + 999) / 1000;
        g_sleepHook(ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(ms), g_sleepCtx);
        return;
    }
    if (g_skipWaits) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    // An interrupted nanosleep leaves the remaining time in ts, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits until fd has something to report or the time is up, and returns the microseconds spent, at
// most `us`. With 5000 asked and input after 1200, the result is about 1200. A signal can also end
// the wait early, so a short result does not prove that input came.
uint64_t WaitInput(int fd, uint64_t us) {
    // Hooked or skipped waits do not watch the descriptor: the full time counts as spent, which
    // lets a caller's countdown still finish.
    if (g_sleepUsHook || g_sleepHook || g_skipWaits || fd < 0) {
        SleepUs(us);
        return us;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(us / 1000000);
    ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    struct pollfd p = {fd, POLLIN, 0};
    ppoll(&p, 1, &ts, nullptr);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const int64_t waited = (static_cast<int64_t>(t1.tv_sec) - t0.tv_sec) * 1000000 +
                           (static_cast<int64_t>(t1.tv_nsec) - t0.tv_nsec) / 1000;
    if (waited <= 0) return 0;
    return static_cast<uint64_t>(waited) < us ? static_cast<uint64_t>(waited) : us;
}

// The smallest step a wait can take: with only the millisecond hook set, SleepUs rounds up to
// whole milliseconds.
uint64_t SleepGrainUs() {
    return g_sleepHook && !g_sleepUsHook ? 1000 : 1;
}

bool WaitsSkipped() {
    return g_skipWaits && !g_sleepHook && !g_sleepUsHook;
}

void ConsolePrintf(const char* fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the untruncated length: a 600-character message is cut to the 511 that
    // line holds.
    if (n >= static_cast<int>(sizeof line)) n = static_cast<int>(sizeof line) - 1;
    if (g_consoleHook) {
        g_consoleHook(line, g_consoleCtx);
        return;
    }
    if (g_consoleFd < 0) return;
    if (g_consoleFd == 1) {
        // Through stdio, so that the lines keep their place among the host's own.
        fwrite(line, 1, static_cast<size_t>(n), stdout);
        fflush(stdout);
        return;
    }
    // A full pipe drops the line rather than stopping a poll.
    const char* p = line;
    while (n > 0) {
        ssize_t w = write(g_consoleFd, p, static_cast<size_t>(n));
        // A signal only repeats the write, and a partial write continues from where it stopped.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= static_cast<int>(w);
    }
}

void SetConsoleHook(ConsoleHook hook, void* ctx) {
    g_consoleHook = hook;
    g_consoleCtx = ctx;
}

void SetConsoleFd(int fd) {
    g_consoleFd = fd < -1 ? -1 : fd;
}

void LocalNow(struct tm* out) {
    if (!out) return;
    if (g_timeHook) {
        g_timeHook(out, g_timeCtx);
        return;
    }
    time_t now = time(nullptr);
    if (!localtime_r(&now, out)) memset(out, 0, sizeof *out);
}

time_t NowSeconds() {
    struct tm t;
    LocalNow(&t);
    t.tm_isdst = -1;
    return mktime(&t);
}

void SetSleepHook(SleepHook hook, void* ctx) {
    g_sleepHook = hook;
    g_sleepCtx = ctx;
}

void SetSleepUsHook(SleepUsHook hook, void* ctx) {
    g_sleepUsHook = hook;
    g_sleepUsCtx = ctx;
}

void SetTimeHook(TimeHook hook, void* ctx) {
    g_timeHook = hook;
    g_timeCtx = ctx;
}

void SetFlashRoot(const char* dir) {
    if (!dir || !*dir) dir = "/NandFlash";
    size_t n = strlen(dir);
    while (n > 1 && dir[n - 1] == '/') --n;  // no doubled separators
    // Cut to 255 characters to leave room for the NUL.
    if (n >= sizeof g_root) n = sizeof g_root - 1;
    memcpy(g_root, dir, n);
    g_root[n] = 0;
    Rebuild();
}

const char* FlashRoot() {
    return g_root;
}
// The pointer refers to a shared buffer that SetFlashRoot rewrites in place, so a kept pointer
// shows the new path.
const char* LogPath() {
    return g_logPath;
}
const char* PictureDir() {
    return g_picDir;
}

}  // namespace qxsm
