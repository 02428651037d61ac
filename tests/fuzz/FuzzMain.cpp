// The libFuzzer entry of every target: one program, the target named by
// QXSM_FUZZ_TARGET (QXSM_FUZZ_LIST=1 prints the names and ends).
//
//   QXSM_FUZZ_TARGET=envir ./qxsm_fuzz tests/fuzz/corpus/envir -max_total_time=60
//   QXSM_FUZZ_TARGET=envir ./qxsm_fuzz crash-1234      (replays one input)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/SMBase.h"
#include "fuzz/FuzzKit.h"

namespace {
const qxfuzz::Target* g_target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (getenv("QXSM_FUZZ_LIST")) {
        int n = 0;
        const qxfuzz::Target* t = qxfuzz::Targets(&n);
        for (int i = 0; i < n; ++i) printf("%s\n", t[i].name);
        exit(0);
    }
    // The library of this build is compiled from escaped copies of its
    // sources (tests/fuzz/CMakeLists.txt): its texts are GBK as in the main
    // build ("ISMBase" and 基类, base class).
    CSMBase base(0);
    if (strcmp(base.GetNote(), "ISMBase\xBB\xF9\xC0\xE0") != 0) {
        fprintf(stderr, "qxsm_fuzz: the library's texts are not GBK in this build\n");
        exit(2);
    }
    const char* name = getenv("QXSM_FUZZ_TARGET");
    g_target = name ? qxfuzz::FindTarget(name) : nullptr;
    if (!g_target) {
        fprintf(stderr,
                "qxsm_fuzz: set QXSM_FUZZ_TARGET to a target (QXSM_FUZZ_LIST=1 lists them)\n");
        exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure = qxfuzz::Run(*g_target, data, size);
    if (!failure.empty()) {
        fprintf(stderr, "qxsm_fuzz %s: %s\n", g_target->name, failure.c_str());
        abort();
    }
    return 0;
}
