// Seams between the library and the platform: every wait, every reading of
// the local clock and the two places the library writes files go through
// here.  The defaults are the real platform calls; tests replace them.  None
// of this is exported from libqxsm.so.
#ifndef QXSM_CORE_SEAMS_H
#define QXSM_CORE_SEAMS_H

#include <cstdint>
#include <ctime>

namespace qxsm {

// Sleep for `ms` milliseconds (every reply wait of every module).  With the
// environment variable QXSM_SKIP_WAITS=1 at load time the library does not
// sleep at all: for tests of the loaded library and for hosts whose channels
// wait for replies themselves.
void SleepMs(unsigned ms);
// Sleep for `us` microseconds: the steps of the early end of a reply wait,
// which are character times (87 us at 115200 baud).  A sleep hook installed
// gets the wait rounded up to whole milliseconds; a microsecond hook, when
// installed, gets it as it is.  QXSM_SKIP_WAITS=1 skips it like SleepMs.
void SleepUs(uint64_t us);
// Waits at most `us` microseconds for input on `fd` (the wait for the first
// byte of a reply), ending as soon as there is some; the microseconds it
// waited.  A sleep hook installed stands for the clock: it gets the whole
// wait as a sleep (as SleepUs does), and the whole wait is returned.
uint64_t WaitInput(int fd, uint64_t us);
// The step in which SleepUs sleeps, in microseconds: 1000 while a sleep hook
// stands for the clock without a microsecond hook (it counts whole ms), else
// 1.  A wait made of steps of this size is counted by the hook as slept.
uint64_t SleepGrainUs();
// True when waits are skipped (QXSM_SKIP_WAITS=1 and no sleep hook): an
// early end of a reply wait is then pointless.
bool WaitsSkipped();
// Local broken-down time of "now" (log lines, picture names).
void LocalNow(struct tm* out);
// "Now" in seconds, from the same clock (a time hook moves both): the busy
// windows of the alarm units.
time_t NowSeconds();

using SleepHook = void (*)(unsigned ms, void* ctx);
using SleepUsHook = void (*)(uint64_t us, void* ctx);
using TimeHook = void (*)(struct tm* out, void* ctx);
// A null hook restores the real behaviour.
void SetSleepHook(SleepHook hook, void* ctx);
void SetSleepUsHook(SleepUsHook hook, void* ctx);
void SetTimeHook(TimeHook hook, void* ctx);

// The library's console lines (the factory's messages and a few modules'
// short notes): standard output by default.  With QXSM_CONSOLE_FD=N in the
// environment at load time they go to descriptor N instead (a host's pipe,
// so that it can show them per device without catching standard output);
// QXSM_CONSOLE_FD=-1 drops them.  A hook (tests) receives every line.
void ConsolePrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
using ConsoleHook = void (*)(const char* text, void* ctx);
void SetConsoleHook(ConsoleHook hook, void* ctx);
// The descriptor the lines go to (1 by default, -1: dropped).
void SetConsoleFd(int fd);

// Folder that stands for the unit's flash file system ("/NandFlash"); the
// runtime log lives in <root>/tmp, camera pictures in <root>/www/wwwpub/images.
// The environment variable QXSM_FLASH_ROOT, when set at load time, gives the
// initial value (a desk setup without the unit's flash).
void SetFlashRoot(const char* dir);
const char* FlashRoot();
// Full path of the runtime log (and its ".bak" backup).
const char* LogPath();
// Folder of the camera pictures, ending in '/'.
const char* PictureDir();

}  // namespace qxsm

#endif
