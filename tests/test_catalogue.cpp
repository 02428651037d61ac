// The host's module reference (tools/host/HostCatalog.cpp) against the
// library itself: every option listed sends the first request it names,
// every function code the bytes of its sample, every VarEval name answers
// and no other name a module knows does, points in alarm raise the state
// where it says so, the definitions carry the scales it names; and the
// README's module reference is that table rendered.
#if __has_include("host/HostCatalog.h")

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "host/HostCatalog.h"
#include "modules/SMRegistry.h"
#include "modules/alarm/SMAlmDiwen.h"
#include "textkit/TextKit.h"

using namespace bench;
using namespace qxhost;

namespace {

std::string Gbk(const std::string& utf8) {
    std::string g;
    return qxtext::Utf8ToGbk(utf8, &g) ? g : utf8;
}

// Whether the bytes written start as `sends` says ("**" matches any byte).
bool Matches(Sends sends, const Bytes& written) {
    if (sends[0] == '\'') {
        std::string want;
        std::string err;
        const std::string body(sends + 1, strlen(sends) - 2);
        if (!qxtext::Unescape(body, &want, &err)) return false;
        return std::string(written.begin(), written.end()) == want;
    }
    const std::vector<std::string> words = qxtext::Words(sends);
    if (written.size() < words.size()) return false;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] != "**" && words[i] != HexOf(&written[i], 1)) return false;
    return true;
}

struct Probe {
    // The display module keeps the last channel it was handed beyond the
    // module's life (one for the process): it forgets this one before it goes.
    ~Probe() {
        if (m && m->GetType() == 0x0B01) CSMAlmDiwen::InitHandler(nullptr);
    }
    explicit Probe(int own, int option = 0) : m(SMCreateModule(own)) {
        item = MakeItem(7, own, 1, option, &ser);
        m->SetDb(&live, 0);
        m->SetDb(&second, 1);
        m->RegDb(&live, 0);
        live.AddDetail(item.nSID, item.nType);
        m->DoItem(&item, 0);
        m->ChkDb(&item);
    }
    QuietConsole quiet;
    WaitRecorder waits;
    ScriptedSer ser;
    TestDb live, second;
    tagSMItem item;
    std::unique_ptr<CSMBase> m;
};

class Catalogue : public testing::TestWithParam<ModuleFacts> {};

std::string NameOf(const testing::TestParamInfo<ModuleFacts>& info) {
    char s[16];
    snprintf(s, sizeof s, "x%04X", info.param.own);
    return s;
}

TEST_P(Catalogue, EveryOptionSendsTheRequestItNames) {
    const ModuleFacts& f = GetParam();
    std::vector<std::pair<int, const OptionFact*>> cases;
    int most = -1;
    for (const OptionFact& o : f.options) {
        if (o.option != kOtherOptions) {
            cases.push_back({o.option, &o});
            most = std::max(most, o.option);
        }
    }
    if (const OptionFact* other = FindOption(f, kOtherOptions)) {
        // options the table does not list
        for (int option : {-1, most + 1, 99})
            if (!FindOption(f, option) || FindOption(f, option) == other)
                cases.push_back({option, other});
    }
    if (f.options.empty() && f.quietPoll) {
        Probe p(f.own);
        EXPECT_EQ(p.m->DataGet(&p.ser, 1, 0), 1);
        EXPECT_TRUE(p.ser.writes.empty()) << HexOf(p.ser.writes[0]);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Probe p(f.own, c.first);
        const int got = p.m->DataGet(&p.ser, 1, 0);
        if (!*c.second->first) {
            EXPECT_TRUE(p.ser.writes.empty()) << HexOf(p.ser.writes[0]);
            EXPECT_EQ(got, f.quietPoll ? 1 : 0) << "a poll that asks nothing fails, but where "
                                                   "the module keeps what it stores";
        } else {
            ASSERT_FALSE(p.ser.writes.empty());
            EXPECT_TRUE(Matches(c.second->first, p.ser.writes[0]))
                << HexOf(p.ser.writes[0]) << " for " << c.second->first;
        }
    }
}

TEST_P(Catalogue, EveryFunctionCodeSendsItsSampleAndNoOtherSendsAnything) {
    const ModuleFacts& f = GetParam();
    for (const FunctionFact& fn : f.functions) {
        SCOPED_TRACE(fn.code);
        Probe p(f.own, fn.option < 0 ? 0 : fn.option);
        int arg = fn.sampleArg;
        std::string text = fn.sampleText ? fn.sampleText : "";
        if (fn.sampleText)
            p.m->DoFunc(&p.ser, 1, fn.code, &text[0], static_cast<int>(text.size()));
        else
            p.m->DoFunc(&p.ser, 1, fn.code, &arg, 4);
        if (fn.local || fn.offLine) {
            EXPECT_TRUE(p.ser.writes.empty()) << HexOf(p.ser.writes[0]);
            continue;
        }
        ASSERT_FALSE(p.ser.writes.empty());
        EXPECT_TRUE(Matches(fn.sends, p.ser.writes[0])) << HexOf(p.ser.writes[0]);
    }
    // A module that sends every code (it does not read FUNC) for any device
    // has no code that sends nothing.
    for (const FunctionFact& fn : f.functions)
        if (fn.anyCode && fn.option < 0) return;
    for (int code : {0, 2, 127, 4242, 0x030010}) {
        bool listed = false;
        for (const FunctionFact& fn : f.functions)
            listed = listed || fn.code == code ||
                     (fn.lastCode && code >= fn.code && code <= fn.lastCode);
        if (listed) continue;
        Probe p(f.own);
        int arg = 1;
        p.m->DoFunc(&p.ser, 1, code, &arg, 4);
        EXPECT_TRUE(p.ser.writes.empty()) << code << ": " << HexOf(p.ser.writes[0]);
    }
}

// Every name listed answers; no name another module or a definition knows
// does unless it is listed.
TEST_P(Catalogue, TheVarEvalNamesAreWhatTheModuleAnswers) {
    const ModuleFacts& f = GetParam();
    Probe p(f.own);
    std::set<std::string> listed(f.names.begin(), f.names.end());
    std::set<std::string> candidates = listed;
    for (const ModuleFacts& o : AllModuleFacts()) candidates.insert(o.names.begin(), o.names.end());
    for (const auto& row : p.live.Rows("select Var from tbSMDef where Fld>0"))
        candidates.insert("." + qxtext::GbkToUtf8(row[0]));
    for (const std::string& name : candidates) {
        char buf[256];
        snprintf(buf, sizeof buf, "%s", Gbk(name).c_str());
        const bool answers = p.m->VarEval(buf) >= 0;
        // ".D01" stands for ".D1" where the facts say numbers take leading zeros.
        std::string plain = name;
        const size_t digit = plain.find_first_of("0123456789");
        if (f.namesNote && digit != std::string::npos)
            while (plain.size() > digit + 1 && plain[digit] == '0') plain.erase(digit, 1);
        EXPECT_EQ(answers, listed.count(plain) == 1) << name;
    }
}

TEST_P(Catalogue, PointsInAlarmRaiseTheStateWhereItSays) {
    const ModuleFacts& f = GetParam();
    Probe p(f.own);
    int alarms[4] = {-1, -1, -1, -1};
    ASSERT_EQ(p.m->DataUpd(0, alarms, nullptr, 7, nullptr), 1);
    EXPECT_EQ(p.live.Int("select State from tbSubSysDetail where SID=7"), f.stateIn            ? -1
                                                                          : f.alarmsRaiseState ? 1
                                                                                               : 0);
}

TEST_P(Catalogue, TheScalesItNamesAreTheDefinitions) {
    const ModuleFacts& f = GetParam();
    Probe p(f.own);
    for (const ScaleFact& s : f.scales) {
        EXPECT_EQ(p.live.Int(std::string("select Scale from tbSMDef where Fld>0 and Var='") +
                             s.var + "'"),
                  s.defScale)
            << s.var;
        EXPECT_NE(s.scale, s.defScale) << s.var << ": listed, yet it fits";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKnownModule, Catalogue, testing::ValuesIn(AllModuleFacts()), NameOf);

TEST(CatalogueCover, EveryModuleOfTheRegistryIsDescribed) {
    int n = 0;
    const SMRegistryRow* rows = SMRegistryRows(&n);
    for (int i = 0; i < n; ++i) {
        if (!rows[i].create) continue;
        EXPECT_NE(FindModuleFacts(rows[i].own), nullptr)
            << rows[i].what << " (0x" << std::hex << rows[i].own << ")";
    }
}

// The README's module reference is the table rendered, between its markers.
TEST(CatalogueCover, TheReadmeShowsTheTable) {
    std::ifstream in(std::string(QXSM_SOURCE_DIR) + "/README.md");
    std::stringstream s;
    s << in.rdbuf();
    const std::string readme = s.str();
    const std::string begin = "<!-- modules: begin -->\n", end = "<!-- modules: end -->";
    const size_t a = readme.find(begin), b = readme.find(end);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_EQ(readme.substr(a + begin.size(), b - a - begin.size()), ModulesMarkdown())
        << "the README's module reference is ModulesMarkdown() as it stands: paste it";
}

}  // namespace

#endif
