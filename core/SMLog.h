// Runtime log: a rolling text file on the unit's flash with one backup
// generation, and the settings document bound to the same path.
#ifndef QXSM_CORE_SMLOG_H
#define QXSM_CORE_SMLOG_H

#define QXSM_API extern "C" __attribute__((visibility("default")))

QXSM_API int trace_sm_log(const char* name, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
QXSM_API int trace_log(const char* name, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

namespace qxsm {
// Start of the library's life (GetSMManager): delete the log file, load the
// settings document from it, write the banner line.
void LogStart();
// End (FreeSMManager): save the settings document over the log; 0 or -3.
int LogStop();
// Lines written to the current file since the library was loaded.
unsigned LogLineCount();
// Tests only: forget the count, as a fresh load of the library would.
void LogResetCount();
}  // namespace qxsm

#endif
