// The library as a host sees it: loaded with dlopen, found by name, driven
// through the operation tables with the host's own channel and databases.
// Only the qxPub/ headers describe the library here.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "IDbBase.h"
#include "ISMBase.h"
#include "ISMManager.h"
#include "ISerBase.h"
#include "hostkit/HostSchema.h"
#include "hostkit/SqliteDb.h"

namespace {

// The host's own channel: answers every request with the next canned reply.
class HostChannel : public ISerBase {
public:
    // Taken from the front, one for each Write; once the queue is empty, a Write leaves pending as
    // it was.
    std::deque<std::vector<unsigned char>> replies;
    std::vector<std::vector<unsigned char>> sent;
    // What is left of the current reply, shortened by each Read.
    std::vector<unsigned char> pending;
    int SetSerDef(const char*) override { return 1; }
    int GetChannelType() override { return 7; }
    const char* GetSerDef() override { return "host"; }
    int Open(int) override { return 1; }
    int Close() override { return 1; }
    int IsOpen() override { return 1; }
    int GetHandle() override { return -1; }
    int SetBaudRate(int) override { return 1; }
    int GetBaudRate() override { return 9600; }
    int Drain() override { return 1; }
    int SetTimeouts(int, int) override { return 1; }
    // Drops only the unread bytes. Replies still queued stay, so a purge before a request does not
    // lose the scripted answer.
    int Purge() override {
        pending.clear();
        return 1;
    }
    // Never waits: it gives what is there, up to len, and 0 when nothing is pending. A reply
    // longer than len comes out over several calls.
    int Read(char* buf, int len, int) override {
        int n = std::min<int>(len, static_cast<int>(pending.size()));
        memcpy(buf, pending.data(), static_cast<size_t>(n));
        pending.erase(pending.begin(), pending.begin() + n);
        return n;
    }
    // The next reply replaces pending instead of being added to it, so unread bytes of an earlier
    // reply are gone once a new request is sent.
    int Write(const void* buf, int len) override {
        const unsigned char* p = static_cast<const unsigned char*>(buf);
        sent.emplace_back(p, p + len);
        if (!replies.empty()) {
            pending = replies.front();
            replies.pop_front();
        }
        return len;
    }
    int WriteText(const char* t) override { return Write(t, static_cast<int>(strlen(t))); }
};

// The handle and the functions looked up through it. The pointers are valid only until dlclose,
// and one stays null when its name is not found.
struct Loaded {
    void* h = nullptr;
    PFN_DllType dllType = nullptr;
    PFN_DllNote dllNote = nullptr;
    PFN_DllVersion dllVersion = nullptr;
    PFN_GetSMManager getManager = nullptr;
    PFN_FreeSMManager freeManager = nullptr;
};

class HostView : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxsm-hostview-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
        mkdir((root + "/tmp").c_str(), 0755);
        // A desk setup: the unit's flash is a temporary folder.
        setenv("QXSM_FLASH_ROOT", root.c_str(), 1);
        setenv("QXSM_SKIP_WAITS", "1", 1);  // the replies here are already waiting
        // The environment is set before this call because the library fixes its log location when
        // it is loaded. RTLD_NOW makes an unresolved symbol fail here, with dlerror to explain it,
        // and RTLD_LOCAL keeps the library's symbols out of the global scope, so dlsym on the
        // handle is the way in.
        lib.h = dlopen(QXSM_SONAME_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, lib.h) << dlerror();
        lib.dllType = reinterpret_cast<PFN_DllType>(dlsym(lib.h, "DllType"));
        lib.dllNote = reinterpret_cast<PFN_DllNote>(dlsym(lib.h, "DllNote"));
        lib.dllVersion = reinterpret_cast<PFN_DllVersion>(dlsym(lib.h, "DllVersion"));
        lib.getManager = reinterpret_cast<PFN_GetSMManager>(dlsym(lib.h, "GetSMManager"));
        lib.freeManager = reinterpret_cast<PFN_FreeSMManager>(dlsym(lib.h, "FreeSMManager"));
    }
    void TearDown() override {
        // Also runs after a failed SetUp, when the handle may still be null. The library is
        // unloaded before the folder holding its log is removed.
        if (lib.h) dlclose(lib.h);
        std::string cmd = "rm -rf '" + root + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
    std::string root;
    Loaded lib;
};

TEST_F(HostView, FindsTheEntryPointsByName) {
    ASSERT_TRUE(lib.dllType && lib.dllNote && lib.dllVersion && lib.getManager && lib.freeManager);
    EXPECT_NE(nullptr, dlsym(lib.h, "trace_sm_log"));
    EXPECT_NE(nullptr, dlsym(lib.h, "trace_log"));
    EXPECT_EQ(0, lib.dllType());
    EXPECT_STREQ("libqxsm.so for Supervison Module", lib.dllNote());
    EXPECT_EQ(1, lib.dllVersion());
    EXPECT_EQ(nullptr, dlsym(lib.h, "_ZN10CSMManager11GetInstanceEv")) << "internals stay hidden";
}

// The library brings only what it uses into a host's process: SimpleIni is
// compiled in from its header, so neither its shared library nor the ICU it
// pulls along is mapped.
TEST_F(HostView, LoadsNoSimpleIniOrIcuLibrary) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool sawLibrary = false;
    while (std::getline(maps, line)) {
        // Shows that the scan really met the library; without it, the two absences would also pass
        // on an empty or unreadable map.
        sawLibrary = sawLibrary || line.find("libqxsm") != std::string::npos;
        EXPECT_EQ(std::string::npos, line.find("libsimpleini")) << line;
        EXPECT_EQ(std::string::npos, line.find("libicu")) << line;
    }
    EXPECT_TRUE(sawLibrary);
}

TEST_F(HostView, PollsATemperatureSensorThroughTheTables) {
    ISMManager* mgr = lib.getManager();
    ASSERT_NE(nullptr, mgr);
    // Asked for device type 0x0501, the manager answers with the module whose own type is 0x0500.
    ISMBase* sm = mgr->GetSM(0x0501);
    ASSERT_NE(nullptr, sm);
    EXPECT_EQ(0x0500, sm->GetType());

    CSqliteDb live, second;
    ASSERT_EQ(1, live.Open(":memory:"));
    ASSERT_EQ(1, second.Open(":memory:"));
    // Only the live database gets the host's tables. The row found in the second one at the end
    // therefore lies in a table the host did not create.
    ASSERT_EQ(0, CreateHostTables(&live));
    // Type 1281 is 0x0501. State starts at -1, so the 0 read later proves that the update wrote
    // it.
    live.Exec("insert into tbSubSysDetail(SID,Type,Fld,State) values(3,1281,0,-1)");

    HostChannel ser;
    tagSMItem item;
    memset(&item, 0, sizeof item);
    item.nSID = 3;
    item.nType = 0x0501;
    item.nAddr = 1;
    item.pSer = &ser;
    sm->SetDb(&live, 0);
    sm->SetDb(&second, 1);
    sm->RegDb(&live, 0);
    sm->DoItem(&item, 0);
    ASSERT_EQ(1, sm->ChkDb(&item));

    // Unit 1, function 3, four data bytes, then the CRC. The registers are 0x021C = 540, read
    // later as humidity 54.0, and 0x00FD = 253, the temperature value.
    ser.replies.push_back({0x01, 0x03, 0x04, 0x02, 0x1C, 0x00, 0xFD, 0xFB, 0xCC});
    sm->DoItem(&item, 0);
    ASSERT_EQ(1, sm->DataGet(&ser, 1, 250));
    // Exactly one request: the first reply was accepted without a retry.
    ASSERT_EQ(1u, ser.sent.size());
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}),
              ser.sent[0]);
    EXPECT_EQ(253, sm->DataVal(1));
    int alarms[1] = {0};
    EXPECT_EQ(1, sm->DataUpd(0, alarms, nullptr, -1, &second));
    EXPECT_EQ(253, live.QueryInt("select Tem from tbEnvir where SID=3"));
    EXPECT_EQ(0, live.QueryInt("select State from tbSubSysDetail where SID=3"));
    EXPECT_EQ(1, second.QueryInt("select count(*) from tbEnvir where SID=3"));
    // VarEval works in place: the buffer carries the name in and the text out, so it must have
    // room for the longer of the two.
    char buf[32] = ".Hum";
    EXPECT_EQ(4, sm->VarEval(buf));
    EXPECT_STREQ("54.0", buf);

    // The runtime log went to the folder named by the environment.
    std::ifstream f(root + "/tmp/qxsm.log.ini");
    std::stringstream ss;
    ss << f.rdbuf();
    // Position 0, not merely found: the log has to begin with this entry.
    EXPECT_EQ(0u, ss.str().find("0=[RtLog]["));
    EXPECT_NE(std::string::npos, ss.str().find("qxSM compile time: "));
    EXPECT_EQ(0, lib.freeManager());
}

TEST(HostViewExports, OnlyTheContractIsVisible) {
    std::string cmd = std::string("nm -D --defined-only -C '") + QXSM_SO_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[1024];
    std::set<std::string> plain;
    int helpers = 0;
    std::vector<std::string> stray;
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // A line reads "address type name", so the name starts after the second space and may hold
        // spaces itself. When there is no space at all, npos + 1 wraps to 0, the second search
        // fails as well and the line is skipped.
        size_t sp = s.find(' ', s.find(' ') + 1);
        if (sp == std::string::npos) continue;
        std::string name = s.substr(sp + 1);
        // rfind with position 0 is a test for a prefix. Demangled C++ functions carry their
        // parameter list, so the exact comparisons below match only names with C linkage.
        if (name.rfind("CBufHelper::", 0) == 0)
            ++helpers;
        else if (name.rfind("gsm", 0) == 0 || name.rfind("rmt_", 0) == 0)
            continue;
        else if (name == "DllType" || name == "DllNote" || name == "DllVersion" ||
                 name == "GetSMManager" || name == "FreeSMManager" || name == "trace_sm_log" ||
                 name == "trace_log")
            plain.insert(name);
        else
            stray.push_back(name);
    }
    ASSERT_EQ(0, pclose(p));
    // A set holds each name once, so seven entries mean that all seven names were found.
    EXPECT_EQ(7u, plain.size());
    EXPECT_GT(helpers, 0);
    EXPECT_TRUE(stray.empty()) << (stray.empty() ? std::string() : stray.front());
}

}  // namespace
