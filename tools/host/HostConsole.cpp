#include "host/HostConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace qxhost {

ConsoleCatch::ConsoleCatch(bool enabled, std::string* sink) : m_sink(sink) {
    if (!enabled || !sink) return;
    fflush(stdout);
    char path[] = "/tmp/qxsm-console-XXXXXX";
    m_file = mkstemp(path);
    if (m_file < 0) return;
    unlink(path);  // private: gone with the descriptor
    m_saved = dup(1);
    if (m_saved < 0 || dup2(m_file, 1) < 0) {
        if (m_saved >= 0) close(m_saved);
        close(m_file);
        m_saved = m_file = -1;
    }
}

void ConsoleCatch::Stop() {
    if (m_saved < 0) return;
    fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
    // At most a few kilobytes are kept; the library's lines are short.
    char buf[4096];
    if (lseek(m_file, 0, SEEK_SET) == 0) {
        ssize_t n = read(m_file, buf, sizeof buf);
        if (n > 0) m_sink->append(buf, static_cast<size_t>(n));
    }
    close(m_file);
    m_saved = m_file = -1;
}

}  // namespace qxhost
