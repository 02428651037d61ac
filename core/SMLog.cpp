#include "core/SMLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "QxSimpleIni.h"
#include "core/Seams.h"

namespace {

// A file holds the lines numbered 0 to 2047; the next line starts a new file.
const unsigned kMaxLines = 2048;

unsigned int icount = 0;  // lines written to the current file
char buffer[1026];        // the formatted message (at most 1023 characters)
// The composed line: a prefix of at most about 110 characters (counter, a log
// name cut to 64 bytes, the time) and the whole message fit, so no line is
// ever cut, whatever the message.
char s_line[1026 + 192];

CSimpleIniA& flogIni() {
    static CSimpleIniA ini(false, false, false);
    return ini;
}

void Rotate() {
    std::string bak = std::string(qxsm::LogPath()) + ".bak";
    std::remove(bak.c_str());
    std::rename(qxsm::LogPath(), bak.c_str());
    icount = 0;
}

}  // namespace

QXSM_API int trace_sm_log(const char* name, const char* fmt, ...) {
    if (!name) return -1;
    if (icount > kMaxLines - 1) Rotate();

    memset(buffer, 0, sizeof buffer);
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(buffer, 1024, fmt, ap);
        va_end(ap);
    }
    char message[1024];
    memcpy(message, buffer, sizeof message);
    message[sizeof message - 1] = 0;

    struct tm now;
    qxsm::LocalNow(&now);
    snprintf(s_line, sizeof s_line, "%ld=[%.64s][%d-%02d-%02d %02d:%02d:%02d] %s",
             static_cast<long>(icount), name, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
             now.tm_hour, now.tm_min, now.tm_sec, message);

    FILE* f = fopen(qxsm::LogPath(), "ab");
    if (f) {
        ++icount;
        fwrite(s_line, 1, strlen(s_line), f);
        fflush(f);
        fclose(f);
    }
    return 1;
}

QXSM_API int trace_log(const char* name, const char* fmt, ...) {
    (void)name;
    (void)fmt;
    return 1;
}

namespace qxsm {

void LogStart() {
    // Same effect as removing the path recursively, without a shell.
    std::error_code ec;
    std::filesystem::remove_all(LogPath(), ec);
    flogIni().LoadFile(LogPath());
    trace_sm_log("RtLog", "qxSM compile time: %s %s\n", __DATE__, __TIME__);
}

int LogStop() {
    return static_cast<int>(flogIni().SaveFile(LogPath(), true));
}

unsigned LogLineCount() {
    return icount;
}
void LogResetCount() {
    icount = 0;
}

}  // namespace qxsm
