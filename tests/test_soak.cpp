// The soak's short form: a few thousand cycles of every module (Soak.h),
// the heap beyond SQLite's flat after the warm-up, every store done, the
// runtime log rotated.  Leaks are LeakSanitizer's (the sanitizer build).
#include <gtest/gtest.h>

#include "bench/Bench.h"
#include "soak/Soak.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainHeap = false;  // the sanitizer's allocator keeps its own books
#else
constexpr bool kPlainHeap = true;
#endif

TEST(Soak, EveryModuleForAFewThousandCycles) {
    // Under an emulator (the unit's platform on the build machine) a third.
    const long cycles = bench::Emulator().empty() ? 1500 : 500;
    for (bool history : {true, false}) {
        SCOPED_TRACE(history ? "with history rows" : "without");
        bench::TempDir flash;
        const qxsoak::Result r =
            qxsoak::Run(history ? cycles : cycles * 3 / 5, 9, flash.path(), history);
        ASSERT_EQ("", r.error);
        EXPECT_GT(r.polled, r.polls / 4) << "most polls meet their seeds' valid replies";
        EXPECT_LT(r.polled, r.polls) << "and some fail";
        if (kPlainHeap) {
            EXPECT_LE(r.HeapGrowth(), qxsoak::HeapAllowance(r)) << qxsoak::Table(r);
        }
        if (kPlainHeap && !history) {
            EXPECT_LE(r.HeapGrowth(), 4096) << qxsoak::Table(r);
        }
    }
}

}  // namespace
