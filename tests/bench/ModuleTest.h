// Fixture of a module test: one device of the module on a scripted channel,
// the module set up the way a host does it (databases, registration, the
// device's rows), the waits recorded in the same event log as the channel.
#ifndef QXSM_TESTS_MODULETEST_H
#define QXSM_TESTS_MODULETEST_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench/Bench.h"

namespace bench {

using Row = std::vector<std::string>;

template <class Module, class Channel = ScriptedSer>
class ModuleTest : public ::testing::Test {
protected:
    ModuleTest(int sid, int type, int addr)
        : ser(&events), waits(&events), item(MakeItem(sid, type, addr, 0, &ser)) {}

    void SetUp() override {
        m.SetDb(&live, 0);
        m.SetDb(&second, 1);
        m.RegDb(&live, 0);
        live.AddDetail(item.nSID, item.nType);
        m.DoItem(&item, 0);
        ASSERT_EQ(1, m.ChkDb(&item));
    }

    // Scripts the replies, forgets earlier events and writes, polls.
    int Poll(const std::vector<Bytes>& replies, int wait = 0) {
        for (const Bytes& r : replies) ser.Reply(r);
        events.clear();
        ser.writes.clear();
        ser.readCaps.clear();
        waits.waits.clear();
        return m.DataGet(&ser, item.nAddr, wait);
    }
    // The first row of a query on the live database (empty when none).
    Row LiveRow(const std::string& sql) {
        auto rows = live.Rows(sql);
        return rows.empty() ? Row() : rows[0];
    }
    // The last row of a query, its columns joined by single spaces.
    static std::string Joined(const char* sql, TestDb& db) {
        auto rows = db.Rows(sql);
        if (rows.empty()) return "<none>";
        std::string s;
        for (const std::string& c : rows.back()) s += (s.empty() ? "" : " ") + c;
        return s;
    }
    // Every known name answers its text (returning its length); every unknown
    // name gives -1 and leaves the buffer as it was.
    void ExpectVarEval(const std::vector<std::pair<const char*, const char*>>& known,
                       const std::vector<const char*>& unknown) {
        for (const auto& k : known) {
            char buf[64];
            snprintf(buf, sizeof buf, "%s", k.first);
            EXPECT_EQ(static_cast<int>(strlen(k.second)), m.VarEval(buf)) << Utf8(k.first);
            EXPECT_STREQ(k.second, buf) << Utf8(k.first);
        }
        for (const char* name : unknown) {
            char buf[64];
            snprintf(buf, sizeof buf, "%s", name);
            EXPECT_EQ(-1, m.VarEval(buf)) << name;
            EXPECT_STREQ(name, buf);
        }
    }
    std::string Brief() {
        return live.Text("select Brief from tbSMBrief where SID=" + std::to_string(item.nSID));
    }
    std::string DetailState() {
        return live.Text("select State from tbSubSysDetail where SID=" + std::to_string(item.nSID));
    }

    EventLog events;
    Channel ser;
    WaitRecorder waits;
    TestDb live, second;  // the second database also holds the history rows
    Module m;
    tagSMItem item;
};

}  // namespace bench

#endif
