/*
 * Sets up a module through the host's calls, then compares the SQL recorded on both databases and
 * the variables' texts. Without a module the constructor stops early and Ready() stays false;
 * Expect uses the module unchecked for variables, so test Ready() first.
 */
#include "bench/Golden.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "core/SMManager.h"

namespace bench {

GoldenRig::GoldenRig(int type, int addr, int option) : module(SMCreateModule(type)) {
    live.AddDetail(7, type);
    // Forgets the detail row's insert, which the trace has just recorded.
    live.written.clear();
    item = MakeItem(7, type, addr, option, &ser);
    if (!module) return;
    module->SetDb(&live, 0);
    module->SetDb(&second, 1);
    module->RegDb(&live, 0);
    module->DoItem(&item, 0);
    m_ready = module->ChkDb(&item) == 1;
}

void GoldenRig::Expect(const Lines& wantLive, const Lines& wantSecond, const VarTexts& vars) {
    EXPECT_EQ(wantLive, live.written) << "live database:\n" << Show(live.written);
    EXPECT_EQ(wantSecond, second.written) << "second database:\n" << Show(second.written);
    for (const auto& var : vars) {
        char buf[64];
        // VarEval overwrites the name with its text, hence the writable copy.
        snprintf(buf, sizeof buf, "%s", var.first);
        EXPECT_EQ(static_cast<int>(strlen(var.second)), module->VarEval(buf)) << Utf8(var.first);
        EXPECT_STREQ(var.second, buf) << Utf8(var.first);
    }
}

std::string Show(const Lines& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  " + Utf8(l) + "\n";
    return s;
}

}  // namespace bench
