// What a module put on a channel and what came back after it, as the
// host's own channel saw it (its trace of every write and read): the cause
// of a failed poll, and what `do` sent and got.
#ifndef QXSM_TOOLS_HOST_HOSTEXCHANGE_H
#define QXSM_TOOLS_HOST_HOSTEXCHANGE_H

#include <string>
#include <vector>

namespace qxhost {

class ExchangeLog {
public:
    // One write and what was read after it, until the next write.
    struct Turn {
        std::vector<unsigned char> sent;    // empty: a write that put nothing on the line
        std::vector<unsigned char> answer;  // empty: nothing came
    };

    void Clear();
    // A write of `len` bytes (0 for one that failed before a byte went out).
    void Sent(const unsigned char* data, int len);
    // Bytes read (after the last write; before any write they are kept
    // apart, as bytes nobody asked for).
    void Received(const unsigned char* data, int len);

    // Writes the module made, those that failed included.
    int Writes() const { return m_writes; }
    const std::vector<Turn>& Turns() const { return m_turns; }
    // What was read before any write.
    const std::vector<unsigned char>& Unasked() const { return m_unasked; }
    // The last turn; null when nothing was written.
    const Turn* Last() const { return m_turns.empty() ? nullptr : &m_turns.back(); }

private:
    std::vector<Turn> m_turns;
    std::vector<unsigned char> m_unasked;
    int m_writes = 0;
};

// Bytes as an engineer reads them: a text in quotes with C escapes when
// the bytes are text ('T\r'), else hex ("01 06 00 0B 00 34 F9 DF"); cut
// after `most` bytes ("... (230 bytes)").
std::string BytesText(const std::vector<unsigned char>& bytes, size_t most = 48);

// What a command did on the line: "sent 'T\r', no answer", "sent 'W',
// answer 'OK\r\n'", one clause per write joined by "; ", or "the module
// sent nothing".
std::string DescribeTurns(const ExchangeLog& log);

}  // namespace qxhost

#endif
