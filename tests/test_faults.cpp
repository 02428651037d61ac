// Faults around every module of the registry: databases whose statements
// fail, channels that fail or close in the middle of an exchange, a runtime
// log on a full disk, and texts from devices, users and the host that hold
// apostrophes, formats, very long texts and bytes that are no GBK.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMLog.h"
#include "core/SMManager.h"
#include "core/Seams.h"
#include "fuzz/FuzzKit.h"
#include "modules/SMRegistry.h"

using namespace bench;

namespace {

using Row = std::vector<std::string>;

// Every registered module (by a type code it serves), with its protocol
// options from its fuzz target.
struct ModuleCase {
    int type;
    const char* what;
    const char* table;
    int options;
};

std::vector<ModuleCase> RegisteredModules() {
    std::vector<ModuleCase> out;
    int n = 0;
    const SMRegistryRow* rows = SMRegistryRows(&n);
    for (int i = 0; i < n; ++i) {
        if (!rows[i].create) continue;
        const int type = rows[i].code == kSMAnyCode ? rows[i].family + 1 : rows[i].code;
        const qxfuzz::Target* t = qxfuzz::TargetOfType(rows[i].own);
        out.push_back({type, rows[i].what, rows[i].table, t ? t->options : 1});
    }
    return out;
}

void PrintTo(const ModuleCase& m, std::ostream* os) {
    *os << m.what;
}

std::string NameOf(const testing::TestParamInfo<ModuleCase>& info) {
    std::string s;
    for (const char* p = info.param.what; *p; ++p)
        s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

class ModuleFaults : public testing::TestWithParam<ModuleCase> {
protected:
    void SetUp() override {
        m.reset(SMCreateModule(GetParam().type));
        ASSERT_NE(nullptr, m);
        item = MakeItem(7, GetParam().type, 3, 0, &ser);
        sm()->SetDb(&live, 0);
        sm()->SetDb(&second, 1);
        sm()->RegDb(&live, 0);
        live.AddDetail(7, GetParam().type);
        sm()->DoItem(&item, 0);
        ASSERT_EQ(1, sm()->ChkDb(&item));
    }
    ISMBase* sm() { return m.get(); }
    int HistoryRows() {
        return second.Int(std::string("select count(*) from ") + GetParam().table);
    }
    std::string CurrentState() {
        return live.Text(std::string("select State from ") + GetParam().table + " where SID=7");
    }

    QuietConsole quiet;
    WaitRecorder waits;
    ScriptedSer ser;
    TestDb live, second;
    std::unique_ptr<CSMBase> m;
    tagSMItem item;
};

// A statement that fails reaches the caller as DataUpd's result: the
// current row and the history row are what it reports (the history row, the
// last, decides); the other database still gets its rows, and once the
// database takes statements again the next store goes through.
TEST_P(ModuleFaults, StatementsThatFailAreReportedAndBreakNothingElse) {
    int alarms[4] = {0, 0, 0, 0};
    // The stores force the alarm (flag 1): a history row every time, also
    // where normal rows are thinned to one an hour (the breaker monitor).
    // A module that stores the standard way: its table in both databases, a
    // history row a store.  The notification modules, the display and the
    // card log keep ways of their own (their own tests prove them).
    const int probe = HistoryRows();
    if (!*GetParam().table || !second.TableExists(GetParam().table) ||
        sm()->DataUpd(1, alarms, nullptr, -1, &second) != 1 || HistoryRows() != probe + 1)
        GTEST_SKIP() << GetParam().what << " stores by rules of its own";
    const int before = HistoryRows();
    const std::string stored = CurrentState();

    live.Exec("pragma query_only=1");  // every write of the live database fails
    EXPECT_EQ(1, sm()->DataUpd(1, alarms, nullptr, -1, &second)) << "the history row went in";
    EXPECT_EQ(before + 1, HistoryRows());
    EXPECT_EQ(stored, CurrentState()) << "the live rows could not change";
    EXPECT_EQ(0, sm()->DataUpd(1, alarms, nullptr, -1, nullptr)) << "the current row failed";

    second.Exec("pragma query_only=1");
    EXPECT_EQ(0, sm()->DataUpd(0, nullptr, nullptr, -1, &second));
    EXPECT_EQ(before + 1, HistoryRows());
    live.Exec("pragma query_only=0");
    EXPECT_EQ(0, sm()->DataUpd(0, nullptr, nullptr, -1, &second)) << "the history row failed";
    EXPECT_EQ("2", CurrentState()) << "the live database took its rows";

    second.Exec("pragma query_only=0");
    EXPECT_EQ(1, sm()->DataUpd(1, alarms, nullptr, -1, &second));
    EXPECT_EQ("1", CurrentState());
    EXPECT_EQ(before + 2, HistoryRows());

    // Registration and the table check on a database that takes nothing.
    TestDb locked;
    locked.Exec("pragma query_only=1");
    std::unique_ptr<CSMBase> fresh(SMCreateModule(GetParam().type));
    ISMBase* f = fresh.get();
    f->SetDb(&locked, 0);
    f->RegDb(&locked, 0);
    EXPECT_EQ(0, locked.Int("select count(*) from tbSMType"));
    f->DoItem(&item, 0);
    EXPECT_EQ(0, f->ChkDb(&item)) << "its table could not be made";
    EXPECT_EQ(0, locked.TableExists(GetParam().table));
}

// A channel whose reads fail (-1), one that closes after the request went
// out, one whose writes report more than was asked: no poll of any option
// succeeds after talking to the device, nothing is read past, and the fault
// is stored.
class FailingSer : public ScriptedSer {
public:
    enum Mode { kReadsFail, kClosesAfterWrite, kWritesOverreport };
    explicit FailingSer(Mode m) : mode(m) {}
    Mode mode;
    int wrote = 0;
    int IsOpen() override { return mode == kClosesAfterWrite && wrote ? 0 : 1; }
    int Write(const void* buf, int len) override {
        ++wrote;
        if (mode == kClosesAfterWrite && wrote > 1) return -1;
        const int n = ScriptedSer::Write(buf, len);
        return mode == kWritesOverreport && n >= 0 ? n + 1 : n;
    }
    int WriteText(const char* text) override {
        return text ? Write(text, static_cast<int>(strlen(text))) : -1;
    }
    int Read(char* buf, int len, int wait) override {
        if (mode == kReadsFail || (mode == kClosesAfterWrite && wrote)) return -1;
        return ScriptedSer::Read(buf, len, wait);
    }
};

TEST_P(ModuleFaults, AChannelThatFailsMidExchangeFailsThePoll) {
    // A module whose poll succeeds on a silent line (a modem's poll asks the
    // modem nothing) is only held to reading nothing past what came.
    ScriptedSer silent;
    const bool pollNeedsAnswers = sm()->DataGet(&silent, 3, 0) == 0;
    for (FailingSer::Mode mode :
         {FailingSer::kReadsFail, FailingSer::kClosesAfterWrite, FailingSer::kWritesOverreport}) {
        for (int option = 0; option < GetParam().options; ++option) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " option " << option);
            FailingSer bad(mode);
            for (int i = 0; i < 8; ++i) bad.Reply(WithCrc(Bytes{3, 3, 4, 1, 2, 3, 4}));
            item.nOption = option;
            item.pSer = &bad;
            const int got = sm()->DataGet(&bad, 3, 0);
            if (bad.wrote && pollNeedsAnswers) {
                EXPECT_EQ(0, got) << "a poll that talked to the device";
            }
            const int stored = sm()->DataUpd(0, nullptr, nullptr, -1, &second);
            EXPECT_TRUE(stored == 0 || stored == 1) << stored;
            int arg = 1;
            const int r = sm()->DoFunc(&bad, 3, 1, &arg, 4);
            EXPECT_TRUE(r == 0 || r == 1 || r == -1) << r;
        }
    }
}

// Point notes that a user edited: apostrophes, formats, a backslash, bytes
// that are no GBK, more than a brief holds.  Every point in alarm: the
// brief quoting them is stored (cut, never broken) and no statement fails.
TEST_P(ModuleFaults, HostileNotesNeverBreakTheBrief) {
    const std::string hostile = "it''s 100%s %n %d \\ ' || x''ff81'' || ";
    live.Exec(("update tbSMDef set Note='" + hostile + "'||cast(x'ff81' as text)||" +
               "replace(hex(zeroblob(700)),'00','ab')")
                  .c_str());
    const int failed = live.FailedStatements();
    int alarms[4] = {-1, -1, -1, -1};
    EXPECT_EQ(1, sm()->DataUpd(0, alarms, nullptr, -1, &second));
    EXPECT_EQ(failed, live.FailedStatements()) << live.GetLastError();
    const std::string brief = live.Text("select Brief from tbSMBrief where SID=7");
    EXPECT_LT(brief.size(), sizeof CSMBase::m_buffer);
    // A module that quotes the notes quotes them whole, as they are.
    const size_t at = brief.find("it's 100%s %n %d \\ ' || x'ff81' || \xff\x81");
    if (brief.find("it's") != std::string::npos) {
        EXPECT_NE(std::string::npos, at) << Utf8(brief);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleFaults, testing::ValuesIn(RegisteredModules()), NameOf);

// ---------------------------------------------------------------- the log

// A full disk: the log opens but nothing can be written; every line is a
// silent no-op, rotation included, and nothing breaks.
TEST(LogFaults, AFullDiskIsASilentNoOp) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    TempDir flash;
    mkdir(flash.File("tmp").c_str(), 0755);
    ASSERT_EQ(0, symlink("/dev/full", flash.File("tmp/qxsm.log.ini").c_str()));
    qxsm::SetFlashRoot(flash.path().c_str());
    const std::string big(3000, 'x');
    for (int i = 0; i < 2100; ++i)
        EXPECT_EQ(1, trace_sm_log("RtLog", "line %d %s\n", i, big.c_str()));
    qxsm::SetFlashRoot(nullptr);
}

// ---------------------------------------------------------------- texts

// A UPS whose identification answer holds apostrophes and formats, and a
// device name that stands in for a blank maker: stored and shown as they
// came, every statement whole.
TEST(HostileTexts, UpsIdentificationAndDeviceName) {
    QuietConsole quiet;
    WaitRecorder waits;
    TestDb live, second;
    std::unique_ptr<CSMBase> m(SMCreateModule(0x0301));
    ISMBase* sm = m.get();
    ScriptedSer ser;
    tagSMItem item = MakeItem(7, 0x0301, 1, 0, &ser);
    snprintf(item.szName, sizeof item.szName, "%s", "rack's UPS 100%s");
    sm->SetDb(&live, 0);
    sm->SetDb(&second, 1);
    sm->RegDb(&live, 0);
    live.AddDetail(7, 0x0301);
    sm->DoItem(&item, 0);
    ASSERT_EQ(1, sm->ChkDb(&item));
    const struct {
        const char* ident;
        const char* company;
        const char* mode;
        const char* version;
    } cases[] = {
        // maker (characters 1-15), model (17-26), version (28-37)
        {"#O'Brien %s%n''  MOD'EL %d' V'1.0%n    \r", "O'Brien %s%n''", "MOD'EL %d'", "V'1.0%n"},
        // a blank maker: the device's name, cut to 15 characters
        {"#                MODEL-1K   V1.02     \r", "rack's UPS 100%", "MODEL-1K", "V1.02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        std::unique_ptr<CSMBase> fresh(SMCreateModule(0x0301));
        ISMBase* f = fresh.get();
        f->SetDb(&live, 0);
        f->DoItem(&item, 0);
        ser.Reply(B("(230.1 230.1 230.1 010 50.0 2.25 25.0 00000000\r"))
            .Reply(B("(230.0 231.0 232.0\r"))
            .Reply(B("#220.0 020 024.0 50.0\r"))
            .Reply(B(c.ident));
        ASSERT_EQ(1, f->DataGet(&ser, 1, 0));
        int alarms[2] = {0, 0};
        const int failed = live.FailedStatements() + second.FailedStatements();
        ASSERT_EQ(1, f->DataUpd(0, alarms, nullptr, 7, &second));
        EXPECT_EQ(failed, live.FailedStatements() + second.FailedStatements())
            << live.GetLastError();
        EXPECT_EQ((Row{c.company, c.mode, c.version}),
                  live.Rows("select company,mode,version from tbUps where SID=7").at(0));
        EXPECT_EQ((Row{c.company}),
                  second.Rows("select company from tbUps order by DID desc limit 1").at(0));
        char buf[64] = ".company";
        EXPECT_EQ(static_cast<int>(strlen(c.company)), f->VarEval(buf));
        EXPECT_STREQ(c.company, buf);
    }
}

}  // namespace
