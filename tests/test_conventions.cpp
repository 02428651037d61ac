// The conventions every device module keeps, proved for every module of the
// registry: registration, tables, the stored rows, text variables, channel
// failures and random replies.  A new module joins with one row of kModules
// (a test below fails for a registered module without one).
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "core/Devices.h"
#include "core/Seams.h"
#include "modules/SMRegistry.h"

using namespace bench;

namespace {

using Row = std::vector<std::string>;

struct ModuleRow {
    const char* name;
    int type;                // a device's type code the module serves
    const char* table;       // its data table
    int defRows;             // tbSMDef rows it registers
    bool secondAlone;        // ChkDb works with a second database alone
    int options;             // nOption 0 .. options-1 are protocols or layouts
    const char* var;         // a variable it answers (null: it has none)
    int point0 = -1;         // what DataVal(0) gives (the UPSs answer 0)
    int pointAfter = -1;     // DataVal(DataSize() + 1) (the air conditioner's status byte)
    bool faultBrief = true;  // a fault writes a brief text (not one that lists alarms alone)
    // A short but positive write count still reads the answer (the Q1-style
    // UPS's status query fails only when nothing went out).
    bool shortWriteReads = false;
    // Every store adds a history row (the card controller logs only new
    // events there).
    bool historyEveryStore = true;
    // The notification modules keep their own ways (their Parts give them):
    // the poll of an open channel succeeds whatever the device answers (a
    // modem's poll asks nothing); DataUpd writes the host's tbAlmGsm, or
    // nothing; the table is in the live database only, or there is none
    // ("" table, with no registration and no points).
    enum Store { kStandard, kAlmGsm, kNothing };
    bool pollFails = true;
    Store store = kStandard;
    bool secondToo = true;
    // The module asks its device before it reads (false: it reads what the
    // channel delivers, the status bytes of an input board or a relay driver).
    bool asks = true;
    // The record asks for the device's detail row (bDetailDev), which the
    // digital-I/O modules keep only then; `detailRow` false: the module keeps
    // none at all.
    bool detailDev = false;
    bool detailRow = true;
};

// clang-format off
const ModuleRow kModules[] = {
    {.name = "temperature/humidity", .type = 0x0501, .table = "tbEnvir", .defRows = 2,
     .secondAlone = true, .options = 5, .var = ".Tem"},
    {.name = "SF6/O2", .type = 0x0506, .table = "tbEnvirSF6", .defRows = 4,
     .secondAlone = true, .options = 3, .var = ".SF6"},
    {.name = "ozone", .type = 0x050B, .table = "tbEnvirO3", .defRows = 1,
     .secondAlone = true, .options = 2, .var = ".O3"},
    {.name = "water level", .type = 0x0602, .table = "tbLeakPv", .defRows = 5,
     .secondAlone = false, .options = 3, .var = ".PV"},
    {.name = "water leak", .type = 0x0601, .table = "tbLeak", .defRows = 3,
     .secondAlone = false, .options = 4, .var = ".Locate"},
    {.name = "serial UPS", .type = 0x0301, .table = "tbUps", .defRows = 16,
     .secondAlone = false, .options = 7, .var = ".Vin", .point0 = 0, .shortWriteReads = true},
    {.name = "APC Smart UPS", .type = 0x0303, .table = "tbUps", .defRows = 13,
     .secondAlone = false, .options = 1, .var = ".Vout", .point0 = 0},
    {.name = "EAST UPS", .type = 0x0306, .table = "tbUps", .defRows = 16,
     .secondAlone = false, .options = 1, .var = ".Tem", .point0 = 0, .faultBrief = false},
    {.name = "UPS-III", .type = 0x0309, .table = "tbUps", .defRows = 6,
     .secondAlone = false, .options = 1, .var = nullptr, .point0 = 0},
    {.name = "power meter", .type = 0x0101, .table = "tbElec", .defRows = 6,
     .secondAlone = false, .options = 37, .var = ".Ady"},
    {.name = "breaker monitor", .type = 0x0201, .table = "tbOnoff", .defRows = 6,
     .secondAlone = false, .options = 1, .var = ".sd1"},
    {.name = "serial camera", .type = 0x0C01, .table = "tbCamera", .defRows = 0,
     .secondAlone = false, .options = 1, .var = nullptr},
    {.name = "card access controller", .type = 0x0D02, .table = "tbCardLog", .defRows = 2,
     .secondAlone = false, .options = 1, .var = nullptr, .historyEveryStore = false},
    {.name = "alarm unit", .type = 0x0A00, .table = "tbAlarm", .defRows = 1,
     .secondAlone = false, .options = 1, .var = nullptr, .pollFails = false,
     .store = ModuleRow::kNothing, .secondToo = false},
    {.name = "GSM modem", .type = 0x0A01, .table = "tbAlarm", .defRows = 1,
     .secondAlone = false, .options = 4, .var = nullptr, .pollFails = false,
     .store = ModuleRow::kAlmGsm},
    {.name = "SMT-120 alarm unit", .type = 0x0A08, .table = "tbAlarm", .defRows = 1,
     .secondAlone = false, .options = 1, .var = nullptr, .pollFails = false,
     .store = ModuleRow::kAlmGsm},
    {.name = "CDMA modem", .type = 0x0A09, .table = "tbAlarm", .defRows = 1,
     .secondAlone = false, .options = 1, .var = nullptr, .pollFails = false,
     .store = ModuleRow::kAlmGsm},
    {.name = "DWIN display", .type = 0x0B01, .table = "", .defRows = 0,
     .secondAlone = true, .options = 2, .var = nullptr, .pollFails = false,
     .store = ModuleRow::kNothing},
    {.name = "air-conditioner controller", .type = 0x0701, .table = "tbAirc", .defRows = 4,
     .secondAlone = false, .options = 2, .var = ".sfkwd1", .pointAfter = 0},
    {.name = "KTC air conditioner", .type = 0x0704, .table = "tbEnvir", .defRows = 2,
     .secondAlone = false, .options = 1, .var = ".Tem"},
    {.name = "transformer module", .type = 0x0103, .table = "tbTransf", .defRows = 12,
     .secondAlone = true, .options = 1, .var = nullptr},
    {.name = "dry-type transformer controller", .type = 0x050C, .table = "tbEnvirBWDK3208E",
     .defRows = 8, .secondAlone = false, .options = 8, .var = ".TemA"},
    {.name = "on-board inputs", .type = 0x0901, .table = "tbDio", .defRows = 16,
     .secondAlone = false, .options = 2, .var = ".D1", .point0 = 0, .asks = false,
     .detailDev = true},
    {.name = "FD220 switch output", .type = 0x0902, .table = "tbDio", .defRows = 1,
     .secondAlone = false, .options = 2, .var = ".D1", .point0 = 0, .historyEveryStore = false},
    {.name = "PD220-6 I/O unit", .type = 0x0903, .table = "tbDio", .defRows = 15,
     .secondAlone = false, .options = 1, .var = ".N12", .point0 = 0, .detailDev = true},
    {.name = "alarm relay outputs", .type = 0x0A02, .table = "tbDio", .defRows = 1,
     .secondAlone = false, .options = 1, .var = nullptr, .point0 = 0, .faultBrief = false,
     .asks = false, .detailRow = false},
};
// clang-format on

std::string NameOf(const testing::TestParamInfo<ModuleRow>& info) {
    std::string s;
    for (const char* p = info.param.name; *p; ++p)
        s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

class Conventions : public testing::TestWithParam<ModuleRow> {
protected:
    void SetUp() override {
        const ModuleRow& p = GetParam();
        m.reset(SMCreateModule(p.type));
        ASSERT_NE(nullptr, m) << p.name;
        item = MakeItem(7, p.type, 3, 0, &ser);
        item.bDetailDev = p.detailDev ? 1 : 0;
        // The unit's own drivers are not there.
        qxsm::SetDeviceCalls(&kNoDrivers);
        m->SetDb(&live, 0);
        m->SetDb(&second, 1);
        m->RegDb(&live, 0);
        live.AddDetail(item.nSID, item.nType);
        m->DoItem(&item, 0);
        ASSERT_EQ(1, m->ChkDb(&item));
    }
    void TearDown() override { qxsm::SetDeviceCalls(nullptr); }
    std::unique_ptr<CSMBase> Fresh() {
        return std::unique_ptr<CSMBase>(SMCreateModule(GetParam().type));
    }
    Row Current() {
        auto rows = live.Rows(std::string("select SID,State from ") + GetParam().table);
        return rows.empty() ? Row() : rows[0];
    }
    Row LastHistory(TestDb& db) {
        auto rows = db.Rows(std::string("select SID,State from ") + GetParam().table +
                            " order by DID desc limit 1");
        return rows.empty() ? Row() : rows[0];
    }
    std::string Detail() { return live.Text("select State from tbSubSysDetail where SID=7"); }
    static int NoDevice(const char*, int, void*) {
        errno = ENOENT;
        return -1;
    }
    static constexpr qxsm::DeviceCalls kNoDrivers = {
        .open = &NoDevice, .read = nullptr, .close = nullptr, .ioctl = nullptr, .ctx = nullptr};

    QuietConsole quiet;
    EventLog events;
    WaitRecorder waits{&events};
    ScriptedSer ser{&events};
    TestDb live, second;
    std::unique_ptr<CSMBase> m;
    tagSMItem item;
};

TEST_P(Conventions, IsRegisteredUnderItsOwnTypeCode) {
    const SMRegistryRow* row = SMFindRegistryRow(GetParam().type);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(row->own, m->GetType());
    EXPECT_STREQ(row->table, GetParam().table);
    EXPECT_NE('\0', m->GetNote()[0]);
    if (!*GetParam().table) {
        EXPECT_EQ(0, m->DataSize()) << "a module without a table has no points";
        return;
    }
    EXPECT_GT(m->DataSize(), 0);
    EXPECT_EQ(GetParam().point0, m->DataVal(0));
    EXPECT_EQ(GetParam().pointAfter, m->DataVal(m->DataSize() + 1));
    EXPECT_EQ(-1, m->DataVal(m->DataSize() + 2));
}

// One tbSMType row and the definitions; a user's edits (a changed text, a
// deleted row) survive a plain RegDb, a forced one writes every definition
// afresh.
TEST_P(Conventions, RegistrationKeepsEditsUntilForced) {
    const int defRows = GetParam().defRows;
    const std::string type = std::to_string(m->GetType());
    const std::string defs = "select count(*) from tbSMDef where Type=" + type;
    if (!*GetParam().table) {
        m->RegDb(&live, 1);
        EXPECT_EQ(0, live.Int(defs));
        EXPECT_EQ(0, live.Int("select count(*) from tbSMType where Type=" + type));
        return;
    }
    const std::string edited = defs + " and Note='edited'";
    m->RegDb(&live, 0);
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType where Type=" + type));
    ASSERT_EQ(defRows, live.Int(defs));
    EXPECT_EQ(defRows, live.Int(defs + " and SID=0 and ANote is null"));
    live.Exec(("update tbSMDef set Note='edited' where Type=" + type).c_str());
    // A deleted row stays deleted while others remain (with none left the
    // type counts as missing and is written again).
    const int kept = defRows > 1 ? defRows - 1 : defRows;
    if (defRows > 1)
        live.Exec(("delete from tbSMDef where Type=" + type +
                   " and Fld=(select max(Fld) from tbSMDef where Type=" + type + ")")
                      .c_str());
    m->RegDb(&live, 0);
    EXPECT_EQ(kept, live.Int(edited));
    EXPECT_EQ(kept, live.Int(defs));
    m->RegDb(&live, 1);
    EXPECT_EQ(0, live.Int(edited));
    EXPECT_EQ(defRows, live.Int(defs));
    EXPECT_EQ(1, live.Int("select count(*) from tbSMType where Type=" + type));
}

// ChkDb created the table in both databases, the device's current row
// (State -1) and its empty brief row; a second ChkDb only refreshes Type,
// Port and Addr.  Without databases a module refuses; with only a second
// database it creates its table there when its description says so.
TEST_P(Conventions, TablesAndTheDevicesRows) {
    const std::string table = GetParam().table;
    const std::string row = "select SID,Type,Port,Addr,State from " + table;
    if (table.empty()) {
        EXPECT_EQ(1, Fresh()->ChkDb(nullptr)) << "nothing to create, nothing needed";
        return;
    }
    EXPECT_EQ(1, live.TableExists(table.c_str()));
    EXPECT_EQ(GetParam().secondToo ? 1 : 0, second.TableExists(table.c_str()));
    const std::string type = std::to_string(item.nType);
    EXPECT_EQ((Row{"7", type, "0", "3", "-1"}), live.Rows(row).at(0));
    EXPECT_EQ(1, live.Int("select count(*) from tbSMBrief where SID=7 and Brief is null and "
                          "LastUpd is not null"));
    if (GetParam().secondToo) {
        EXPECT_EQ(0, second.Int("select count(*) from " + table)) << "no current row there";
    }

    tagSMItem moved = item;
    moved.nPort = 2;
    moved.nAddr = 4;
    ASSERT_EQ(1, m->ChkDb(&moved));
    EXPECT_EQ((Row{"7", type, "2", "4", "-1"}), live.Rows(row).at(0));
    EXPECT_EQ(1, live.Int("select count(*) from " + table));
    EXPECT_EQ(1, live.Int("select count(*) from tbSMBrief"));

    auto fresh = Fresh();
    EXPECT_EQ(0, fresh->ChkDb(&item)) << "no database at all";
    TestDb other;
    fresh->SetDb(&other, 1);
    EXPECT_EQ(GetParam().secondAlone ? 1 : 0, fresh->ChkDb(nullptr));
    EXPECT_EQ(GetParam().secondAlone ? 1 : 0, other.TableExists(table.c_str()));
}

// The modems' store: one update of the host's tbAlmGsm, on the history
// database when given, else on the live one; the alarm unit and the
// display store nothing.
void StoredAlmGsm(CSMBase* m, TestDb& live, TestDb& second) {
    for (TestDb* db : {&live, &second}) {
        db->Exec(
            "create table tbAlmGsm(SID INTEGER,DateUpd DATETIME,State INTEGER,"
            "SnapID INTEGER,Signal INTEGER,iSignal INTEGER)");
        db->Exec("insert into tbAlmGsm(SID,State) values(7,-1)");
    }
    ASSERT_EQ(1, m->DataUpd(0, nullptr, nullptr, -1, &second));
    EXPECT_EQ("2 2", second.Text("select State||' '||iSignal from tbAlmGsm"));
    EXPECT_EQ("-1", live.Text("select State from tbAlmGsm"));
    int alarms[4] = {1, 0, 0, 0};
    ASSERT_EQ(1, m->DataUpd(1, alarms, nullptr, 7, nullptr));
    EXPECT_EQ("1 1", live.Text("select State||' '||iSignal from tbAlmGsm"));
}

// A failed poll is stored as a fault everywhere; a negative sid means the
// record's; flag 1 forces the alarm; a history database alone gets its row.
TEST_P(Conventions, StoredRows) {
    if (GetParam().store == ModuleRow::kAlmGsm) return StoredAlmGsm(m.get(), live, second);
    if (GetParam().store == ModuleRow::kNothing) {
        EXPECT_EQ(1, m->DataUpd(0, nullptr, nullptr, -1, &second));
        EXPECT_EQ("-1", Detail()) << "nothing written";
        return;
    }
    ASSERT_EQ(1, m->DataUpd(0, nullptr, nullptr, -1, &second));
    EXPECT_EQ((Row{"7", "2"}), Current());
    EXPECT_EQ(GetParam().detailRow ? "2" : "-1", Detail());
    if (GetParam().historyEveryStore) {
        EXPECT_EQ((Row{"7", "2"}), LastHistory(second));
    }
    EXPECT_EQ(GetParam().faultBrief, live.Text("select Brief from tbSMBrief where SID=7") != "");

    int alarms[4] = {0, 0, 0, 0};
    ASSERT_EQ(1, m->DataUpd(1, alarms, nullptr, 7, nullptr));
    EXPECT_EQ((Row{"7", "1"}), Current());
    EXPECT_EQ(GetParam().detailRow ? "1" : "-1", Detail());
    EXPECT_EQ(GetParam().historyEveryStore ? 1 : 0,
              second.Int(std::string("select count(*) from ") + GetParam().table));

    auto fresh = Fresh();
    TestDb hist;
    hist.Exec(live.Text(std::string("select sql from sqlite_master where name='") +
                        GetParam().table + "'")
                  .c_str());
    fresh->DoItem(&item, 0);
    ASSERT_EQ(1, fresh->DataUpd(0, alarms, nullptr, 7, &hist));
    if (GetParam().historyEveryStore) {
        EXPECT_EQ((Row{"7", "0"}), LastHistory(hist));
    }
    EXPECT_EQ((Row{"7", "1"}), Current()) << "no live database: the current row stays";
}

TEST_P(Conventions, TextVariables) {
    char buf[64];
    if (GetParam().var) {
        snprintf(buf, sizeof buf, "%s", GetParam().var);
        const int n = m->VarEval(buf);
        EXPECT_GT(n, 0);
        EXPECT_EQ(n, static_cast<int>(strlen(buf)));
    }
    for (const char* unknown : {"", ".", ".NoSuchVar", "Tem", ".tem "}) {
        snprintf(buf, sizeof buf, "%s", unknown);
        EXPECT_EQ(-1, m->VarEval(buf)) << unknown;
        EXPECT_STREQ(unknown, buf);
    }
}

// No channel, a closed one, a write that fails or falls short, silence: the
// poll fails for every protocol option, nothing is read after a failed
// write (a short one, where the protocol still reads its answer, fails on
// the silence), and the fault is what gets stored.
TEST_P(Conventions, ChannelFailures) {
    for (int option = 0; option < GetParam().options; ++option) {
        SCOPED_TRACE(option);
        item.nOption = option;
        EXPECT_EQ(0, m->DataGet(nullptr, 3, 0));
        ser.open = false;
        ser.writes.clear();
        EXPECT_EQ(0, m->DataGet(&ser, 3, 0));
        EXPECT_TRUE(ser.writes.empty()) << "a closed channel is not written";
        ser.open = true;
        if (!GetParam().pollFails) {
            // Whatever the device answers, or not: the channel is there.
            ser.failWrites = 1;
            EXPECT_EQ(1, m->DataGet(&ser, 3, 0));
            ser.failWrites = 0;
            EXPECT_EQ(1, m->DataGet(&ser, 3, 0));
            continue;
        }
        for (int how = 0; how < 2; ++how) {
            (how ? ser.shortWrites : ser.failWrites) = 1;
            ser.reads = 0;
            EXPECT_EQ(0, m->DataGet(&ser, 3, 0));
            if (GetParam().asks && (how == 0 || !GetParam().shortWriteReads)) {
                EXPECT_EQ(0, ser.reads) << "nothing is read after a failed write";
            }
            ser.shortWrites = ser.failWrites = 0;
        }
        EXPECT_EQ(0, m->DataGet(&ser, 3, 0)) << "silence";
        ASSERT_EQ(1, m->DataUpd(0, nullptr, nullptr, 7, &second));
        EXPECT_EQ((Row{"7", "2"}), Current());
    }
}

// Random replies are never read past (the sanitizer build watches), every
// result is stored.
TEST_P(Conventions, RandomReplies) {
    if (GetParam().store == ModuleRow::kAlmGsm)
        second.Exec(
            "create table tbAlmGsm(SID INTEGER,DateUpd DATETIME,State INTEGER,"
            "SnapID INTEGER,Signal INTEGER,iSignal INTEGER)");
    std::mt19937 rng(20261222u + static_cast<unsigned>(GetParam().type));
    for (int option = 0; option <= GetParam().options; ++option) {
        item.nOption = option;
        for (int round = 0; round < 300; ++round) {
            ScriptedSer noisy;
            item.pSer = &noisy;
            item.nParam = round % 7 == 0 ? 300 : 0;  // the leak detector's set-point
            for (int i = 0; i < 7; ++i) noisy.Reply(RandomReply(rng, 3));
            const int got = m->DataGet(&noisy, 3, 0);
            ASSERT_TRUE(got == 0 || got == 1);
            int alarms[2] = {round & 3, 0};
            ASSERT_EQ(1, m->DataUpd(round & 1, got ? alarms : nullptr, nullptr, -1, &second));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModule, Conventions, testing::ValuesIn(kModules), NameOf);

TEST(ConventionsCover, EveryRegisteredModuleHasARow) {
    int n = 0;
    const SMRegistryRow* rows = SMRegistryRows(&n);
    std::set<int> covered;
    for (const ModuleRow& r : kModules) covered.insert(SMFindRegistryRow(r.type)->own);
    for (int i = 0; i < n; ++i) {
        if (!rows[i].create) continue;
        EXPECT_TRUE(covered.count(rows[i].own))
            << rows[i].what << " (0x" << std::hex << rows[i].own << ") has no row in kModules";
    }
}

// The registry is what the factory serves: every code 0x0000-0x0FFF gives
// the class of its row (by own type code), or nothing.
TEST(ConventionsCover, TheFactoryFollowsTheRegistry) {
    QuietConsole quiet;
    for (int type = 0; type <= 0x0FFF; ++type) {
        const SMRegistryRow* row = SMFindRegistryRow(type);
        std::unique_ptr<CSMBase> m(SMCreateModule(type));
        if (!row || !row->create) {
            EXPECT_EQ(nullptr, m) << type;
            continue;
        }
        ASSERT_NE(nullptr, m) << type;
        EXPECT_EQ(row->own, m->GetType()) << type;
        EXPECT_EQ(row->family, type & 0xff00);
    }
}

}  // namespace
