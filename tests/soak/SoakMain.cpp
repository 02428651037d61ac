// qxsm_soak [CYCLES] [SAMPLES] [nohistory]: the long soak of every module
// (Soak.h), its memory as a table; exit 1 when a store failed, the log did
// not rotate or the heap beyond SQLite's grew by more than HeapAllowance.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/Bench.h"
#include "soak/Soak.h"

int main(int argc, char** argv) {
    const long cycles = argc > 1 ? atol(argv[1]) : 100000;
    const int samples = argc > 2 ? atoi(argv[2]) : 20;
    bench::TempDir flash;
    const bool history = !(argc > 3 && std::string(argv[3]) == "nohistory");
    const qxsoak::Result r = qxsoak::Run(cycles, samples, flash.path(), history);
    fputs(qxsoak::Table(r).c_str(), stdout);
    if (!r.error.empty()) {
        fprintf(stderr, "qxsm_soak: %s\n", r.error.c_str());
        return 1;
    }
    if (r.HeapGrowth() > qxsoak::HeapAllowance(r)) {
        fprintf(stderr, "qxsm_soak: the heap beyond SQLite's grew by %ld bytes\n", r.HeapGrowth());
        return 1;
    }
    puts("qxsm_soak: memory flat beyond the history rows, the log rotated");
    return 0;
}
