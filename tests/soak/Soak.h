// The soak: many poll cycles of every registered module over the scripted
// channel, stored with their history in in-memory SQLite databases, with a
// runtime log line after every device, and the memory sampled as it runs.
// The test suite runs a short one (tests/test_soak.cpp), scripts/soak.sh a
// long one (the qxsm_soak program) and the reference host beside it.
#ifndef QXSM_TESTS_SOAK_SOAK_H
#define QXSM_TESTS_SOAK_SOAK_H

#include <string>
#include <vector>

namespace qxsoak {

struct Sample {
    long cycle;
    long heap;     // bytes the C library's allocator has handed out
    long sqlite;   // of them, SQLite's (sqlite3_memory_used)
    long rss;      // resident bytes
    long history;  // history rows stored so far
};

struct Result {
    long polls = 0, polled = 0;  // DataGet calls, and those that succeeded
    std::vector<Sample> samples;
    std::string error;  // a store that failed, a log that did not rotate, ...
    // Heap beyond SQLite's, from the first sample after the warm-up (a
    // third of the run) to the last: bytes that the library and the host's
    // objects kept.
    const Sample* Warm() const;
    long HeapGrowth() const;
    long RowsAdded() const;  // history rows from that sample to the last
};

// Runs `cycles` cycles (each polls every module once, replies from the
// module's fuzz seeds in turn, so that some polls fail), taking `samples`
// samples; the runtime log goes to `flash`/tmp.  With `history` every store
// adds its history row (the second database), else none is asked for.
Result Run(long cycles, int samples, const std::string& flash, bool history = true);

// What the heap beyond SQLite's may grow by: a little slack, and with
// history rows a byte a row (the C library's bookkeeping of the pages SQLite
// allocates for them, which SQLite's own count leaves out).
long HeapAllowance(const Result& r);

// The samples as a table.
std::string Table(const Result& r);

}  // namespace qxsoak

#endif
