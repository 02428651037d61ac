// A text composed piece by piece into a fixed buffer (a statement, a
// brief): a piece that does not fit marks the whole text as over (Ok() is
// then false); a statement that is over is never run.
#ifndef QXSM_CORE_SMTEXTBUILDER_H
#define QXSM_CORE_SMTEXTBUILDER_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

class SMTextBuilder {
public:
    SMTextBuilder(char* out, size_t cap) : m_out(out), m_cap(cap) {
        if (cap) out[0] = 0;
    }
    void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (m_over || m_len >= m_cap) {
            m_over = true;
            return;
        }
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(m_out + m_len, m_cap - m_len, fmt, ap);
        va_end(ap);
        if (n < 0 || static_cast<size_t>(n) >= m_cap - m_len)
            m_over = true;
        else
            m_len += static_cast<size_t>(n);
    }
    // True when every piece fitted.
    bool Ok() const { return m_cap > 0 && !m_over; }

private:
    char* m_out;
    size_t m_cap;
    size_t m_len = 0;
    bool m_over = false;
};

#endif
