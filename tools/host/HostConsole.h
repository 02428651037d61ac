// What the library prints on standard output itself (a few modules and the
// factory write short lines there), caught while the host calls into it so
// that the device table stays readable.
#ifndef QXSM_TOOLS_HOST_HOSTCONSOLE_H
#define QXSM_TOOLS_HOST_HOSTCONSOLE_H

#include <string>

namespace qxhost {

// While alive (and enabled), file descriptor 1 goes to a private temporary
// file; at the end the caught text is appended to *sink.
class ConsoleCatch {
public:
    ConsoleCatch(bool enabled, std::string* sink);
    ~ConsoleCatch() { Stop(); }
    // Gives standard output back and hands over what was caught (once).
    void Stop();
    ConsoleCatch(const ConsoleCatch&) = delete;
    ConsoleCatch& operator=(const ConsoleCatch&) = delete;

private:
    std::string* m_sink;
    int m_saved = -1;
    int m_file = -1;
};

}  // namespace qxhost

#endif
