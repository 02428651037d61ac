/*
 * Writes text to a stdio stream until the first failure, whose error code sticks and turns later
 * writes into no-ops, and quotes text for JSON.
 */
#include "host/HostOutput.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace qxhost {

void Printer::Put(const std::string& text) {
    if (m_errno || !m_f) return;
    errno = 0;
    // Empty text still flushes; EIO stands in where errno stayed 0, so a failure never looks like
    // success.
    if ((!text.empty() && fwrite(text.data(), 1, text.size(), m_f) != text.size()) ||
        fflush(m_f) != 0)
        m_errno = errno ? errno : EIO;
}

bool Printer::ReaderGone() const {
    return m_errno == EPIPE;
}

std::string Printer::Error() const {
    return m_errno ? std::string(strerror(m_errno)) : std::string();
}

std::string JsonText(const std::string& utf8) {
    std::string out = "\"";
    // Unsigned, so UTF-8 bytes from 0x80 up pass unchanged instead of testing as negative below
    // 0x20.
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                    out += fmt::format("\\u{:04x}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace qxhost
