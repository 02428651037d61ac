// Access control and imaging end to end: the reference host polls a
// simulated serial camera and a card controller over pseudo-terminals,
// stores each snapshot as a JPEG file and its name, logs each door event
// once as events are injected (a repeated one included), and sets the
// camera up on request.
#if __has_include("host/HostCli.h")

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "bench/Bench.h"
#include "bench/HostE2e.h"

using namespace qxhost;
using namespace e2e;

namespace {

const char kAccessSim[] =
    "[sim]\ndrift = off\n[bus:cam]\n[bus:door]\n"
    "[dev:cam]\nbus=cam\nkind=camera\nwidth=64\nheight=48\n"
    "[dev:door]\nbus=door\nkind=card\nunit=3\nevent = 712345 2 1 2010-03-09 11:36:06 42\n";

class E2eAccess : public E2eHost {
protected:
    void SetUp() override {
        E2eHost::SetUp();
        WriteFile(m_dir + "/access-sim.ini", kAccessSim);
    }
    // The unit with the camera (set up on request with option 1, none with
    // -1) and the door controller.
    std::string Head(int cameraOption = 0) {
        std::string unit = UnitSection("access") +
                           "[channel:cam]\ntype=sim\nconfig=access-sim.ini\nbus=cam\n"
                           "baud=115200\ntimeout=300\ngap=20\n" +
                           SimChannel("door", "door", 300, "access-sim.ini");
        if (cameraOption >= 0) unit += DevOn("cam", 41, 0x0C00, 1, "cam", cameraOption);
        return unit + DevOn("door", 42, 0x0D01, 3, "door");
    }
    std::string AccessSim(const std::string& line) {
        return m_unit->Sims()->Command(m_dir + "/access-sim.ini", line);
    }
    std::string PictureDir() { return Root() + "/flash/www/wwwpub/images/"; }
};

TEST_F(E2eAccess, ASnapshotBecomesItsFile) {
    ASSERT_TRUE(Start(Head()));
    CycleSummary s = Cycle();
    EXPECT_EQ(s.ok, 2) << m_out.Text() << m_err.Text();

    // The snapshot: its file, named as the current row and the brief say,
    // is the test card the camera served, a JPEG from its start to its end.
    const std::string name = Text("live.db", "select FileName from tbCamera where SID=41");
    ASSERT_EQ(name.size(), 19u) << name;
    EXPECT_EQ(name.substr(14), ".JPEG");
    EXPECT_EQ(Text("live.db", "select Brief from tbSMBrief where SID=41"), "文件名：" + name);
    EXPECT_EQ(Text("second.db", "select FileName from tbCamera where SID=41"), name);
    const std::string jpeg = bench::ReadFile(PictureDir() + name);
    ASSERT_GT(jpeg.size(), 100u);
    EXPECT_EQ(AccessSim("get cam length"), "ok cam length=" + std::to_string(jpeg.size()));
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    if (system("command -v djpeg >/dev/null 2>&1") == 0) {
        const std::string cmd = "djpeg -pnm '" + PictureDir() + name + "' 2>&1 | head -c 13";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char head[32] = {0};
        const size_t n = fread(head, 1, sizeof head - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(head, n), "P6\n64 48\n255\n") << "a JPEG a decoder reads";
    }

    // The first poll finds the controller's latest event new.
    EXPECT_EQ(Text("second.db",
                   "select Rec||' '||Card||' '||Door||' '||St||' '||LogDate from "
                   "tbCardLog"),
              "42 712345 2 1 2010-03-09 11:36:06");
}

TEST_F(E2eAccess, EachDoorEventIsLoggedOnce) {
    ASSERT_TRUE(Start(Head(-1)));
    Cycle();
    // The first poll finds the controller's latest event new.
    EXPECT_EQ(Text("second.db",
                   "select Rec||' '||Card||' '||Door||' '||St||' '||LogDate from "
                   "tbCardLog"),
              "42 712345 2 1 2010-03-09 11:36:06");
    EXPECT_EQ(Text("live.db", "select Card||' '||LogDate from tbCardLog where SID=42"),
              "712345 2010-03-09 11:36:06");
    Cycle();
    EXPECT_EQ(Int("second.db", "select count(*) from tbCardLog"), 1) << "nothing new";

    // A new event, then the same event reported again, then another in the
    // same two seconds.
    ASSERT_EQ(AccessSim("set door event 100 1 0 2010-03-09 11:37:00").compare(0, 2, "ok"), 0);
    Cycle();
    ASSERT_EQ(AccessSim("set door event 100 1 0 2010-03-09 11:37:00 43").compare(0, 2, "ok"), 0);
    Cycle();
    ASSERT_EQ(AccessSim("set door event 200 1 0 2010-03-09 11:37:01 44").compare(0, 2, "ok"), 0);
    Cycle();
    EXPECT_EQ(Text("second.db", "select group_concat(Rec||':'||Card, ' ') from tbCardLog"),
              "42:712345 43:100 44:200");
}

// DoFunc sets the camera up (reset, resume, compression, image size); a
// silent camera fails its snapshot, which is stored as the fault.
TEST_F(E2eAccess, TheCameraIsSetUpOnRequestAndASilentOneIsAFault) {
    ASSERT_TRUE(Start(Head(1)));
    int result = -1;
    std::string err;
    ASSERT_EQ(m_unit->DoFunc("cam", 0, nullptr, 0, &result, &err), HOST_EXIT_OK) << err;
    EXPECT_EQ(result, 1);
    ASSERT_EQ(AccessSim("fault cam silence").compare(0, 2, "ok"), 0);
    Cycle();
    EXPECT_EQ(Int("live.db", "select State from tbCamera where SID=41"), 2);
    EXPECT_EQ(Int("live.db", "select State from tbSubSysDetail where SID=41"), 2);
}

}  // namespace

#endif  // __has_include("host/HostCli.h")
