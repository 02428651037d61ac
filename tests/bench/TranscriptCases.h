// The protocol cases of tests/transcripts/ as the simulator's tests replay
// them: the exchanges of a case's first poll (for the suites built with the
// source folder, QXSM_SOURCE_DIR).
#ifndef QXSM_TESTS_BENCH_TRANSCRIPTCASES_H
#define QXSM_TESTS_BENCH_TRANSCRIPTCASES_H

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"

namespace bench {

// The exchanges of the first poll (or command) of the case of
// tests/transcripts/FILE whose name starts with `caseStart`: every send with
// the reply the file gives it (empty: none).
inline std::vector<std::pair<Bytes, Bytes>> TranscriptExchanges(const std::string& file,
                                                                const std::string& caseStart) {
    std::vector<std::pair<Bytes, Bytes>> steps;
    std::ifstream in(std::string(QXSM_SOURCE_DIR) + "/tests/transcripts/" + file);
    bool inCase = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string word, rest;
        words >> word;
        std::getline(words >> std::ws, rest);
        if (word == "case") {
            if (inCase) break;
            inCase = rest.compare(0, caseStart.size(), caseStart) == 0;
        } else if (inCase && word == "result") {
            break;
        } else if (inCase && word == "send") {
            steps.emplace_back(Hex(rest), Bytes());
        } else if (inCase && word == "reply" && !steps.empty()) {
            steps.back().second = Hex(rest);
        }
    }
    return steps;
}

}  // namespace bench

#endif
