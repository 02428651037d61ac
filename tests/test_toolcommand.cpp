// The command lines the tests start the built tools with: the program alone
// on a native build, under the build's emulator on a cross build.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/Bench.h"

namespace {

std::vector<std::string> EmulatorWords() {
    std::vector<std::string> words;
    const std::string emu = bench::Emulator();
    size_t at = 0;
    while (at < emu.size()) {
        size_t end = emu.find(' ', at);
        if (end == std::string::npos) end = emu.size();
        if (end > at) words.push_back(emu.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

TEST(ToolCommand, TheEmulatorComesFirstThenTheProgramAndItsArguments) {
    bench::ToolCommand cmd("/opt/tools/qxsm-sim", {"bus.ini", "-v"});
    std::vector<std::string> want = EmulatorWords();
    want.insert(want.end(), {"/opt/tools/qxsm-sim", "bus.ini", "-v"});
    EXPECT_EQ(want, cmd.Words());
}

TEST(ToolCommand, ShellLineQuotesEveryWord) {
    struct Case {
        std::string arg;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "'plain'"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"$HOME;`x`", "'$HOME;`x`'"},
        {"", "''"},
    };
    std::string emulator;
    for (const std::string& w : EmulatorWords()) emulator += "'" + w + "' ";
    for (const Case& c : cases) {
        bench::ToolCommand cmd("/bin/tool", {c.arg});
        EXPECT_EQ(emulator + "'/bin/tool' " + c.quoted, cmd.ShellLine()) << c.arg;
    }
}

// Starts this very test program through the command line (under the emulator
// on a cross build) and lists one of its own tests.
TEST(ToolCommand, RunsAProgramOfThisBuild) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    bench::ToolCommand cmd(self, {"--gtest_list_tests", "--gtest_filter=ToolCommand.Runs*"});
    FILE* p = popen((cmd.ShellLine() + " 2>&1").c_str(), "r");
    ASSERT_NE(nullptr, p);
    std::string out;
    char buf[512];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    EXPECT_EQ(0, pclose(p)) << out;
    EXPECT_NE(std::string::npos, out.find("RunsAProgramOfThisBuild")) << out;
}

}  // namespace
