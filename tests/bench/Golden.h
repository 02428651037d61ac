// The rig of the golden tests: a module of one device set up as a host sets
// it up, both databases traced, and the checks of what one life cycle wrote
// and what its variables read.
#ifndef QXSM_TESTS_BENCH_GOLDEN_H
#define QXSM_TESTS_BENCH_GOLDEN_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"
#include "core/SMBase.h"

namespace bench {

using Lines = std::vector<std::string>;
// Variable names with the texts VarEval must give for them.
using VarTexts = std::vector<std::pair<const char*, const char*>>;

// Device 7 of `type` at `addr`: its tbSubSysDetail row in the live database
// (not counted as written), the module created, both databases set, the
// live one registered, the item taken and its tables checked (Ready() tells
// whether all of that worked).
class GoldenRig {
public:
    GoldenRig(int type, int addr, int option);
    bool Ready() const { return m_ready; }
    // Expects the statements written on each database since the set-up, and
    // the texts of `vars`.
    void Expect(const Lines& live, const Lines& second, const VarTexts& vars);

    TracedDb live, second;
    ScriptedSer ser;
    std::unique_ptr<CSMBase> module;
    tagSMItem item;

private:
    bool m_ready = false;
};

// A statement with the time stamp every module writes between `before` and
// `after`: datetime(CURRENT_TIMESTAMP,'localtime').
inline std::string Stamped(const std::string& before, const std::string& after) {
    return before + "datetime(CURRENT_TIMESTAMP,'localtime')" + after;
}

// The lines one to a row, as UTF-8, for a failure message.
std::string Show(const Lines& lines);

}  // namespace bench

#endif
