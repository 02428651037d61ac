// Module manager, factory rows, base-class defaults and shared routines, and
// the runtime log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMLog.h"
#include "core/SMManager.h"
#include "core/Seams.h"

using namespace bench;

namespace {

// Log and manager share process-wide state; every test here starts clean
// with the flash folder in a temporary directory.
struct CoreTest : ::testing::Test {
    // Makes the tmp folder under a fresh root and zeroes the line counter, so a test can expect
    // its first log line to begin with "0=".
    void SetUp() override {
        std::string tmp = flash.File("tmp");
        mkdir(tmp.c_str(), 0755);
        qxsm::SetFlashRoot(flash.path().c_str());
        qxsm::LogResetCount();
    }
    // The manager goes first, while the flash root still names the temporary directory; then the
    // root and the counter go back to their defaults for the next test.
    void TearDown() override {
        CSMManager::FreeInstance();
        qxsm::SetFlashRoot(nullptr);
        qxsm::LogResetCount();
    }
    std::string Log() { return ReadFile(qxsm::LogPath()); }
    // Splits the log after each newline and keeps the line ending, so a test can tell "\r\n" from
    // "\n". A tail without a newline counts as a line too: "a\r\nb" gives "a\r\n" and "b".
    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::string all = Log(), cur;
        for (char c : all) {
            cur += c;
            if (c == '\n') {
                lines.push_back(cur);
                cur.clear();
            }
        }
        if (!cur.empty()) lines.push_back(cur);
        return lines;
    }
    TempDir flash;
    // A fixed time makes the stamp in each log line a constant that the tests can compare
    // literally.
    FixedClock clock{2026, 12, 22, 9, 5, 7};
};

// ---------------------------------------------------------------- exports

TEST_F(CoreTest, ExportsDescribeTheLibrary) {
    EXPECT_EQ(0, DllType());
    EXPECT_STREQ("libqxsm.so for Supervison Module", DllNote());
    EXPECT_EQ(1, DllVersion());
}

TEST_F(CoreTest, GetSMManagerResetsTheLogAndWritesTheBanner) {
    {
        // Old content has to be there first: the single line expected further down then proves
        // that GetSMManager empties the file instead of appending to it.
        FILE* f = fopen(qxsm::LogPath(), "w");
        fputs("old content\n", f);
        fclose(f);
    }
    ISMManager* mgr = GetSMManager();
    ASSERT_NE(nullptr, mgr);
    std::string expect = std::string("0=[RtLog][2026-12-22 09:05:07] qxSM compile time: ") +
                         __DATE__ + " " + __TIME__ + "\n";
    ASSERT_EQ(1u, LogLines().size()) << Log();
    // The banner carries the library's own build time, which may differ from
    // this file's by the seconds between the two compilations.
    EXPECT_EQ(expect.substr(0, 50), LogLines()[0].substr(0, 50));
    EXPECT_EQ(mgr, GetSMManager()) << "a second call returns the same manager";
    ASSERT_EQ(1u, LogLines().size()) << "and starts the log file afresh";
    EXPECT_EQ(0u, LogLines()[0].find("1=[RtLog]")) << "but the line counter runs on";
    // The two banners took numbers 0 and 1, so this line gets 2, yet it is the second line of the
    // file because the second banner started the file afresh.
    trace_sm_log("RtLog", "next %d\r\n", 5);
    EXPECT_EQ("2=[RtLog][2026-12-22 09:05:07] next 5\r\n", LogLines()[1]);

    // Freeing the manager returns 0 when the log could be saved. The file stays in place but ends
    // up empty, so the banner and the "next 5" line are gone.
    EXPECT_EQ(0, FreeSMManager());
    EXPECT_TRUE(FileExists(qxsm::LogPath()));
    EXPECT_EQ("", Log());
}

// The root points at a folder that is never made, so the log cannot be written and -3 comes back.
// The second call gives the same result, which shows that it depends on the log and not on a
// manager being there.
TEST_F(CoreTest, FreeSMManagerReportsAnUnwritableLog) {
    qxsm::SetFlashRoot(flash.File("missing").c_str());
    GetSMManager();
    EXPECT_EQ(-3, FreeSMManager());
    EXPECT_EQ(-3, FreeSMManager()) << "without a manager it only saves the document";
}

// ---------------------------------------------------------------- manager

TEST_F(CoreTest, ManagerCachesOneObjectPerClass) {
    ISMManager* mgr = CSMManager::GetInstance();
    ISMBase* a = mgr->GetSM(0x0500);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, mgr->GetSM(0x0500));
    // The lookup must go by the class's own type code, not by the requested one. If 0x0501 were
    // cached under its own number, a second object of class 0x0500 would appear and this
    // comparison would fail.
    EXPECT_EQ(a, mgr->GetSM(0x0501)) << "another code of the class gives the same object";
    EXPECT_EQ(a, mgr->GetSM(0x0502));
    EXPECT_EQ(0x0500, a->GetType());
}

// A requested code and the exact console text it must cause. The messages print the code in
// decimal: 0x0A03 is 10*256+3 = 2563.
struct NullCase {
    int type;
    const char* out;
};

TEST_F(CoreTest, CodesWithoutAModuleGiveNullAndSaySo) {
    const NullCase cases[] = {
        {0x0A03, "CSMManager::GetSM NULL: type=2563\r\n"},
        {0x0E05, "CSMManager::GetSM SMKIND_X 3589\r\nCSMManager::GetSM NULL: type=3589\r\n"},
        {0x0F01, "CSMManager::GetSM SMKIND_F 3841\r\nCSMManager::GetSM NULL: type=3841\r\n"},
        {0x0B02, "CSMManager::GetSM NULL: type=2818\r\n"},
        {0x0400, "CSMManager::GetSM NULL: type=1024\r\n"},
        {0x0800, "CSMManager::GetSM NULL: type=2048\r\n"},
        {0x1000, "CSMManager::GetSM NULL: type=4096\r\n"},
        {0x0000, "CSMManager::GetSM NULL: type=0\r\n"},
    };
    ISMManager* mgr = CSMManager::GetInstance();
    for (const NullCase& c : cases) {
        for (int round = 0; round < 2; ++round) {  // nothing is cached: the message repeats
            // gtest allows one stdout capture at a time, so each round starts its own and ends it
            // before the next round begins.
            testing::internal::CaptureStdout();
            EXPECT_EQ(nullptr, mgr->GetSM(c.type));
            EXPECT_EQ(c.out, testing::internal::GetCapturedStdout()) << std::hex << c.type;
        }
    }
}

// What a requested code must lead to. request and own differ where one class serves several codes:
// 0x05FF is answered by the class whose own code is 0x0500.
struct ModuleCase {
    int request;
    int own;
    const char* note;
    int points;
};

TEST_F(CoreTest, FactoryRowsGiveTheirClasses) {
    const ModuleCase cases[] = {
        {0x0500, 0x0500, "QX-TH485", 4},  {0x05FF, 0x0500, "QX-TH485", 4},
        {0x0506, 0x0506, "WY-SF6A", 4},   {0x050B, 0x050B, "QX-O3", 1},
        {0x0600, 0x0600, "QX-LEAK", 8},   {0x0601, 0x0600, "QX-LEAK", 8},
        {0x0602, 0x0602, "WY-LEAKPV", 5},
    };
    ISMManager* mgr = CSMManager::GetInstance();
    for (const ModuleCase& c : cases) {
        ISMBase* m = mgr->GetSM(c.request);
        ASSERT_NE(nullptr, m) << std::hex << c.request;
        EXPECT_EQ(c.own, m->GetType());
        EXPECT_STREQ(c.note, m->GetNote());
        EXPECT_EQ(c.points, m->DataSize());
        EXPECT_EQ(0, m->GetMask());
    }
}

// Points at a vector local to one test; while it is null, a Probe dies without recording anything.
// The test sets it back to null before that vector goes out of scope.
std::vector<int>* g_destroyed = nullptr;

// A module that notes its type code when it is destroyed, which makes the manager's ownership and
// order of deletion visible. It also opens up the manager pointer that registration fills in.
struct Probe : CSMBase {
    explicit Probe(int type) : CSMBase(type) {}
    ~Probe() override {
        if (g_destroyed) g_destroyed->push_back(m_nType);
    }
    ISMManager* Manager() const { return m_pManager; }
};

TEST_F(CoreTest, ManagerDestroysModulesInReverseOrderOfCreation) {
    std::vector<int> destroyed;
    g_destroyed = &destroyed;
    CSMManager* mgr = CSMManager::GetInstance();
    Probe* first = new Probe(0x7701);
    // RegisterNew takes ownership and returns the object's slot: 0x7701 gets 0, 0x7702 gets 1 and
    // 0x7703 gets 2. A duplicate returns the slot of the object already held and is deleted at
    // once, so a caller must not go on using the pointer it passed; null gives -1.
    EXPECT_EQ(0, mgr->RegisterNew(first));
    EXPECT_EQ(mgr, first->Manager());
    EXPECT_EQ(1, mgr->RegisterNew(new Probe(0x7702)));
    EXPECT_EQ(0, mgr->RegisterNew(new Probe(0x7701))) << "a second object of a class is dropped";
    EXPECT_EQ(std::vector<int>{0x7701}, destroyed);
    EXPECT_EQ(2, mgr->RegisterNew(new Probe(0x7703)));
    EXPECT_EQ(-1, mgr->RegisterNew(nullptr));
    EXPECT_EQ(first, mgr->GetSM(0x7701));
    // Drops the entry left by the duplicate, so that the list compared below holds just the order
    // in which FreeInstance deletes.
    destroyed.clear();
    CSMManager::FreeInstance();
    EXPECT_EQ((std::vector<int>{0x7703, 0x7702, 0x7701}), destroyed);
    g_destroyed = nullptr;
}

TEST_F(CoreTest, ManagerParksOneDatabase) {
    TestDb db;
    ISMManager* mgr = CSMManager::GetInstance();
    EXPECT_EQ(nullptr, mgr->GetDb(0));
    mgr->SetDb(&db, 0);
    // Stored under index 0 and read back with index 5: the index does not choose between databases
    // here.
    EXPECT_EQ(&db, mgr->GetDb(5));
}

// ---------------------------------------------------------------- base class

struct LongFormProbe : CSMBase {
    LongFormProbe() : CSMBase(0x7710) {}
    // Stands in for a device command: it records the call and returns 42, a value the test can
    // recognise when the short form passes the result on. Overriding this overload hides the
    // inherited ones, which is why the using declaration follows.
    int DoFunc(ISerBase* ser, int addr, int func, void*, int len) override {
        calls.push_back({ser, addr, func, len});
        return 42;
    }
    using CSMBase::DoFunc;
    struct Call {
        ISerBase* ser;
        int addr, func, len;
    };
    std::vector<Call> calls;
    IDbBase* Live() const { return m_pDb; }
    IDbBase* Second() const { return m_pDb2; }
};

// The base class works on its own and takes null arguments. Its neutral answers are 0 for "nothing
// done" and -1 for an unknown point or variable, while DoItem accepts even a null item with 1.
TEST_F(CoreTest, BaseDefaults) {
    CSMBase b(0x1234);
    EXPECT_EQ(0x1234, b.GetType());
    EXPECT_EQ(0, b.GetMask());
    EXPECT_EQ(0, b.DataSize());
    EXPECT_EQ(nullptr, b.Data());
    EXPECT_EQ(-1, b.DataVal(1));
    EXPECT_EQ(0, b.DataGet(nullptr, 1, 0));
    EXPECT_EQ(0, b.DataUpd(0, nullptr, nullptr, -1, nullptr));
    EXPECT_EQ(0, b.ChkDb(nullptr));
    char buf[8] = ".x";
    EXPECT_EQ(-1, b.VarEval(buf));
    EXPECT_EQ(1, b.DoItem(nullptr, 3));
    EXPECT_EQ(0, b.NeedDefAlm(nullptr, 1));
}

TEST_F(CoreTest, SetDbIndexOneIsTheSecondDatabaseEveryOtherIndexTheLive) {
    LongFormProbe p;
    TestDb a, b, c;
    p.SetDb(&a, 0);
    p.SetDb(&b, 1);
    EXPECT_EQ(&a, p.Live());
    EXPECT_EQ(&b, p.Second());
    p.SetDb(&c, 2);
    EXPECT_EQ(&c, p.Live());
    EXPECT_EQ(&b, p.Second());
}

TEST_F(CoreTest, ShortDoFuncGoesThroughTheCurrentDevicesChannel) {
    LongFormProbe p;
    // The call goes through the interface, as a host would make it. The short form has no channel
    // or address of its own and takes both from the item last given to DoItem.
    ISMBase* host = &p;
    int arg = 7;
    EXPECT_EQ(0, host->DoFunc(1, &arg, 4)) << "no current device";
    tagSMItem item = MakeItem(1, 0x7710, 9);
    host->DoItem(&item, 0);
    EXPECT_EQ(0, host->DoFunc(1, &arg, 4)) << "device without a channel";
    EXPECT_TRUE(p.calls.empty());
    ScriptedSer ser;
    // The channel is set after DoItem and is still found, so the module keeps a pointer to the
    // item, not a copy. The item must therefore live as long as the module may use it.
    item.pSer = &ser;
    EXPECT_EQ(42, host->DoFunc(5, &arg, 4));
    ASSERT_EQ(1u, p.calls.size());
    EXPECT_EQ(&ser, p.calls[0].ser);
    EXPECT_EQ(9, p.calls[0].addr);
    EXPECT_EQ(5, p.calls[0].func);
}

// A module with a chosen number of points. Its type 0x7720 is the 30496 written out in the SQL of
// the tests below.
struct DbProbe : CSMBase {
    explicit DbProbe(int points) : CSMBase(0x7720) { m_nDataSize = points; }
};

// NeedDef answers 1 when the definitions have to be written. Without force, an existing row gives
// 0 and is left alone; with force, the rows are deleted first and the answer is 1, so the caller
// must write them again.
TEST_F(CoreTest, NeedDefDeletesOnlyWhenForced) {
    TestDb db;
    DbProbe p(2);
    EXPECT_EQ(1, p.NeedDef(&db, 0)) << "nothing there yet";
    db.Exec("insert into tbSMDef(Type,SID,Fld,Note) values(30496,0,1,'x')");
    EXPECT_EQ(0, p.NeedDef(&db, 0));
    EXPECT_EQ(1, db.Int("select count(*) from tbSMDef"));
    EXPECT_EQ(1, p.NeedDef(&db, 1));
    EXPECT_EQ(0, db.Int("select count(*) from tbSMDef"));
}

TEST_F(CoreTest, ChkDbDatInitCreatesThenRefreshesTheDeviceRows) {
    TestDb db;
    db.Exec(
        "create table tbX(DID INTEGER PRIMARY KEY,SID INTEGER,Type INTEGER,Port INTEGER,"
        "Addr INTEGER,DateUpd DATETIME,State INTEGER,SnapID INTEGER)");
    DbProbe p(1);
    tagSMItem item = MakeItem(12, 0x7721, 4);
    EXPECT_EQ(0, p.ChkDbDatInit("tbX", &item)) << "no live database";
    p.SetDb(&db, 0);
    EXPECT_EQ(0, p.ChkDbDatInit(nullptr, &item));
    EXPECT_EQ(0, p.ChkDbDatInit("tbX", nullptr));
    EXPECT_EQ(1, p.ChkDbDatInit("tbX", &item));
    // The row carries the device's type 30497 (0x7721), not the class's 30496, and State -1 for a
    // device that has not been polled.
    EXPECT_EQ((std::vector<std::string>{"12", "30497", "0", "4", "-1"}),
              db.Rows("select SID,Type,Port,Addr,State from tbX")[0]);
    EXPECT_FALSE(db.Text("select DateUpd from tbX").empty());
    EXPECT_EQ(1, db.Int("select count(*) from tbSMBrief where SID=12 and LastUpd is not null"));
    // State is moved off its initial -1 so that the next call can show what it leaves alone: Port
    // and Addr are refreshed, while the stored State 0 survives.
    db.Exec("update tbX set State=0");
    item.nAddr = 5;
    item.nPort = 2;
    EXPECT_EQ(1, p.ChkDbDatInit("tbX", &item));
    EXPECT_EQ((std::vector<std::string>{"12", "30497", "2", "5", "0"}),
              db.Rows("select SID,Type,Port,Addr,State from tbX")[0]);
    EXPECT_EQ(1, db.Int("select count(*) from tbX"));
    EXPECT_EQ(1, db.Int("select count(*) from tbSMBrief"));
}

TEST_F(CoreTest, AlarmDetailListsTheNotesOfThePointsInAlarm) {
    TestDb db;
    DbProbe p(40);
    p.SetDb(&db, 0);
    db.Exec("insert into tbSMDef(Type,Fld,Note) values(30496,2,'A')");
    db.Exec("insert into tbSMDef(Type,Fld,Note) values(30496,35,'B')");
    db.Exec("insert into tbSMDef(Type,Fld,Note) values(30496,36,'C')");
    db.Exec("insert into tbSMDef(Type,Fld,Note) values(30496,1,'Z')");
    char out[512];
    // Point n is bit (n-1)%32 of word (n-1)/32. Bit 1 of the first word is point 2 (A), and bit 2
    // of the second is 32+3 = point 35 (B).
    int two[2] = {1 << 1, 1 << 2};
    EXPECT_EQ(2, p.GetAlmDetail(out, two, 3));
    EXPECT_STREQ("告警:A B", out);
    // Three points are in alarm but the limit is 2: the result counts the notes listed, not the
    // alarms, and "..." marks that more were left out.
    int three[2] = {1 << 1, (1 << 2) | (1 << 3)};
    EXPECT_EQ(2, p.GetAlmDetail(out, three, 2));
    EXPECT_STREQ("告警:A B...", out);
    // The notes come in point order, not in the order the rows were inserted: Z belongs to point 1
    // and leads although it was inserted last.
    int all[2] = {1 | (1 << 1), (1 << 2) | (1 << 3)};
    EXPECT_EQ(3, p.GetAlmDetail(out, all, 3));
    EXPECT_STREQ("告警:Z A B...", out);
    int beyond[2] = {0, 1 << 9};  // point 42 of a 40-point class
    EXPECT_EQ(0, p.GetAlmDetail(out, beyond, 3));
    EXPECT_STREQ("", out);
    int missing[2] = {1 << 4, 0};  // point 5 has no definition: an empty text
    EXPECT_EQ(1, p.GetAlmDetail(out, missing, 3));
    EXPECT_STREQ("告警:", out);
    EXPECT_EQ(0, p.GetAlmDetail(out, nullptr, 3));
    EXPECT_STREQ("", out);
}

TEST_F(CoreTest, AlarmDetailStaysInsideItsBuffer) {
    TestDb db;
    DbProbe p(3);
    p.SetDb(&db, 0);
    std::string longNote(3000, 'N');
    db.Exec(("insert into tbSMDef(Type,Fld,Note) values(30496,1,'" + longNote + "')").c_str());
    char out[64];
    // Filled with a non-zero byte, so a terminator found later must have been written by the
    // routine itself.
    memset(out, 'x', sizeof out);
    int bits[1] = {7};
    // The mask 7 puts points 1 to 3 in alarm, but the limit of 1 leaves just the 3000-character
    // note. The text is cut to 63 characters plus the terminator, and the note still counts as
    // listed.
    EXPECT_EQ(1, p.GetAlmDetail(out, bits, 1, sizeof out));
    EXPECT_EQ(63u, strlen(out));
}

TEST_F(CoreTest, SqlEscapeDoublesApostrophesAndNeverCutsBetweenThem) {
    char out[8];
    EXPECT_STREQ("it''s", SqlEscape(out, sizeof out, "it's"));
    char wide[9];
    // Eight characters and the terminator fill the 9 bytes exactly, so the doubled apostrophe
    // still fits and the g is dropped.
    EXPECT_STREQ("abcdef''", SqlEscape(wide, sizeof wide, "abcdef'g"));
    // With 8 bytes there is room for one more character after "abcdef", but half a pair would end
    // the SQL string early, so the whole pair is left out.
    EXPECT_STREQ("abcdef", SqlEscape(out, sizeof out, "abcdef'g"));
    EXPECT_STREQ("", SqlEscape(out, sizeof out, nullptr));
}

// ---------------------------------------------------------------- Modbus exchange

struct ExchangeProbe : CSMBase {
    ExchangeProbe() : CSMBase(0x7730) {}
    using CSMBase::m_bufCmd;
};

TEST_F(CoreTest, GetModBusDataRtuAndTcp) {
    EventLog events;
    ScriptedSer ser(&events);
    WaitRecorder waits(&events);
    ExchangeProbe p;
    unsigned char buf[64];

    // Two registers make a 9-byte RTU reply: address, function, byte count, four data bytes and
    // two of CRC.
    ser.Reply(ModbusReply(1, 3, {0x1234, 0x5678}));
    EXPECT_EQ(9, p.GetModBusData(buf, sizeof buf, &ser, 1, 3, 0, 2, 30, 0, 0));
    // The order matters as much as the bytes: the request goes out with its CRC, the 30 ms wait
    // follows, and only then is the reply read.
    EXPECT_EQ((EventLog{"write 01 03 00 00 00 02 C4 0B", "sleep 30", "read 9"}), events);

    ser.Reply("01 03 02 00");  // four bytes
    EXPECT_EQ(-1, p.GetModBusData(buf, sizeof buf, &ser, 1, 3, 0, 1, 0, 0, 0));
    ser.Reply("01 03 02 00 01 00 00");  // CRC wrong
    EXPECT_EQ(-1, p.GetModBusData(buf, sizeof buf, &ser, 1, 3, 0, 1, 0, 0, 0));

    ser.Reply("00 07 00 00 00 05 01");  // TCP: unchecked from 5 bytes on
    EXPECT_EQ(7, p.GetModBusData(buf, sizeof buf, &ser, 1, 3, 0x10, 2, 0, 7, 1));
    // The TCP request has no CRC. Its header carries transaction number 7, protocol 0 and length
    // 6, which counts the bytes from the unit address 01 to the end.
    EXPECT_EQ("00 07 00 00 00 06 01 03 00 10 00 02", HexOf(ser.LastWrite()));

    ser.shortWrites = 1;
    EXPECT_EQ(-1, p.GetModBusData(buf, sizeof buf, &ser, 1, 3, 0, 1, 0, 0, 0));
    EXPECT_EQ(-1, p.GetModBusData(nullptr, 8, &ser, 1, 3, 0, 1, 0, 0, 0));
    EXPECT_EQ(-1, p.GetModBusData(buf, 0, &ser, 1, 3, 0, 1, 0, 0, 0));
    EXPECT_EQ(-1, p.GetModBusData(buf, 8, nullptr, 1, 3, 0, 1, 0, 0, 0));
    EXPECT_EQ(-1, p.GetYdn23Data(buf, 8, nullptr, 1, 0x40, 0x4F, 0x21, nullptr, 0));
    // A call on a channel with no reply added for it gives 0, which a caller can tell from the -1
    // for a missing channel.
    EXPECT_EQ(0, p.GetYdn23Data(buf, 8, &ser, 1, 0x40, 0x4F, 0x21, nullptr, 0));
}

// ---------------------------------------------------------------- runtime log

TEST_F(CoreTest, LogLineFormatAndNullName) {
    EXPECT_EQ(1, trace_sm_log("RtLog", "[A%02d] %s\r\n", 3, "ok"));
    EXPECT_EQ(-1, trace_sm_log(nullptr, "x"));
    // trace_log also reports 1, but its text does not reach this log: the comparison below finds
    // the first line alone.
    EXPECT_EQ(1, trace_log("RtLog", "detail %d\n", 1));
    EXPECT_EQ("0=[RtLog][2026-12-22 09:05:07] [A03] ok\r\n", Log());
}

TEST_F(CoreTest, LogMessagesAreCutTo1023Characters) {
    std::string big(2000, 'm');
    trace_sm_log("RtLog", "%s", big.c_str());
    std::string prefix = "0=[RtLog][2026-12-22 09:05:07] ";
    EXPECT_EQ(prefix + std::string(1023, 'm'), Log());
    // A long log name is cut too, so that the line stays whole.
    std::string name(500, 'n');
    trace_sm_log(name.c_str(), "%s\n", big.c_str());
    // The first message had no newline, so the second follows it directly and is found by skipping
    // the prefix and 1023 characters. Its own newline lay beyond the cut and is lost as well.
    std::string second = Log().substr(prefix.size() + 1023);
    EXPECT_EQ("1=[" + std::string(64, 'n') + "][2026-12-22 09:05:07] " + std::string(1023, 'm'),
              second);
}

TEST_F(CoreTest, LogRotatesAfter2048Lines) {
    for (int i = 0; i < 2048; ++i) trace_sm_log("RtLog", "line %d\n", i);
    auto lines = LogLines();
    ASSERT_EQ(2048u, lines.size());
    EXPECT_EQ(0u, lines[2047].find("2047=[RtLog]"));
    // A full file is not yet rotated: numbers 0 to 2047 are all in the log, and it takes the next
    // message to move them to the .bak file and restart the counter at 0.
    EXPECT_FALSE(FileExists(std::string(qxsm::LogPath()) + ".bak"));

    trace_sm_log("RtLog", "after\n");
    EXPECT_EQ("0=[RtLog][2026-12-22 09:05:07] after\n", Log());
    std::string bak = ReadFile(std::string(qxsm::LogPath()) + ".bak");
    EXPECT_NE(std::string::npos, bak.find("2047=[RtLog][2026-12-22 09:05:07] line 2047\n"));
}

TEST_F(CoreTest, LogWithoutItsFolderIsASilentNoOp) {
    qxsm::SetFlashRoot(flash.File("nowhere").c_str());
    // The call still returns 1, so a caller cannot learn from the result that the line was lost.
    EXPECT_EQ(1, trace_sm_log("RtLog", "lost\n"));
    EXPECT_EQ(0u, qxsm::LogLineCount()) << "the counter does not move";
}

}  // namespace
