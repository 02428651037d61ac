// What the reference host writes: a checked writer for standard output and
// standard error (a failed write is an error; a reader that closed the pipe,
// as `| head` does, ends the host quietly) and JSON text.
#ifndef QXSM_TOOLS_HOST_HOSTOUTPUT_H
#define QXSM_TOOLS_HOST_HOSTOUTPUT_H

#include <cstdio>
#include <string>

namespace qxhost {

class Printer {
public:
    explicit Printer(FILE* f = stdout) : m_f(f) {}
    void SetFile(FILE* f) { m_f = f; }
    FILE* File() const { return m_f; }

    // Writes and flushes `text`; remembers the first failure.
    void Put(const std::string& text);

    bool Failed() const { return m_errno != 0; }
    // The reader of a pipe went away (EPIPE): not an error of the host's.
    bool ReaderGone() const;
    std::string Error() const;

private:
    FILE* m_f;
    int m_errno = 0;
};

// A JSON string literal of UTF-8 text (quotes included).
std::string JsonText(const std::string& utf8);

}  // namespace qxhost

#endif
