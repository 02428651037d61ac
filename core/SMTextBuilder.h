// A text composed piece by piece into a fixed buffer (a statement, a
// brief): a piece that does not fit marks the whole text as over (Ok() is
// then false); a statement that is over is never run.
#ifndef QXSM_CORE_SMTEXTBUILDER_H
#define QXSM_CORE_SMTEXTBUILDER_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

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
    // A piece as it stands, and an integer in decimal (what Add("%s") and
    // Add("%d") write), without a format to read: the statements of every
    // store are made of these.
    void Text(const char* t) {
        if (m_over || !t) {
            m_over = true;
            return;
        }
        const size_t n = strlen(t);
        if (n >= m_cap - m_len) {
            m_over = true;
            return;
        }
        memcpy(m_out + m_len, t, n + 1);
        m_len += n;
    }
    void Int(long long v) {
        if (m_over) return;
        char digits[24];
        char* d = digits + sizeof digits;
        unsigned long long u =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            *--d = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (v < 0) *--d = '-';
        const size_t n = static_cast<size_t>(digits + sizeof digits - d);
        if (n >= m_cap - m_len) {
            m_over = true;
            return;
        }
        memcpy(m_out + m_len, d, n);
        m_len += n;
        m_out[m_len] = 0;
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
