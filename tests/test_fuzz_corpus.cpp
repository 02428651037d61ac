// The fuzz targets in the test suite: every registered module has one, and
// every input of the seed corpora (tests/fuzz/corpus/TARGET/: valid frames
// made from the protocol transcripts, and the crashes once found) passes in
// this build, plain or with the sanitizers.  QXSM_WRITE_FUZZ_SEEDS=1 writes
// the seeds made from the transcripts and the repository's files anew.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "fuzz/FuzzKit.h"
#include "modules/SMRegistry.h"
#include "modules/alarm/card.h"
#include "textkit/TextKit.h"

namespace {

using qxfuzz::Bytes;

const std::string kCorpus = std::string(QXSM_SOURCE_DIR) + "/tests/fuzz/corpus";

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Bytes Slurp(const std::string& path) {
    const std::string s = bench::ReadFile(path);
    return Bytes(s.begin(), s.end());
}

// ---------------------------------------------------------------- seeds

// A transcript's "text" with C escapes, or hex bytes.
Bytes ReplyBytes(const std::string& rest) {
    if (rest.empty() || rest[0] != '"') return bench::Hex(rest);
    Bytes b;
    for (size_t i = 1; i < rest.size() && rest[i] != '"'; ++i) {
        char c = rest[i];
        if (c == '\\' && i + 1 < rest.size()) {
            const char e = rest[++i];
            if (e == 'r')
                c = '\r';
            else if (e == 'n')
                c = '\n';
            else if (e == 't')
                c = '\t';
            else if (e == 'x' && i + 2 < rest.size()) {
                c = static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else
                c = e;
        }
        b.push_back(static_cast<uint8_t>(c));
    }
    return b;
}

int Field(const std::string& line, const std::string& key, int def) {
    const size_t at = line.find(" " + key + "=");
    return at == std::string::npos
               ? def
               : static_cast<int>(std::stol(line.substr(at + key.size() + 2), nullptr, 0));
}

// A `do` line's text (`text="..."`, as GBK) or bytes (`data=HEX`).
Bytes DoText(const std::string& line) {
    const size_t t = line.find(" text=\"");
    if (t != std::string::npos) {
        std::string gbk;
        const Bytes utf8 = ReplyBytes(line.substr(t + 6));
        const std::string u(utf8.begin(), utf8.end());
        if (!qxtext::Utf8ToGbk(u, &gbk)) gbk = u;
        return Bytes(gbk.begin(), gbk.end());
    }
    const size_t d = line.find(" data=");
    if (d != std::string::npos)
        return bench::Hex(line.substr(d + 6, line.find(' ', d + 6) - d - 6));
    return Bytes();
}

// The writes of a target's poll that gets no answer.  A target polls before
// its control request: a case without a poll gives those writes no answer,
// so that its own answers reach its control request.
size_t PollWrites(const qxfuzz::Target& t, const qxfuzz::Input& in) {
    bench::WaitRecorder waits;
    bench::QuietConsole quiet;
    std::unique_ptr<CSMBase> m(SMCreateModule(t.type));
    bench::ScriptedSer ser;
    tagSMItem item = bench::MakeItem(7, t.type, in.addr, in.option % (t.options + 1), &ser);
    item.nParam = in.param;
    item.nParam2 = in.param2;
    m->DoItem(&item, 0);
    m->DataGet(&ser, item.nAddr, in.wait);
    return ser.writes.size();
}

// The transcripts' cases as inputs of their modules' targets: the device
// record, the wait, one chunk per request (its reply, or none), a second
// poll when the case has one, its control request (its text the last
// chunk, a null data pointer as the argument -1).
std::map<std::string, Bytes> TranscriptSeeds() {
    std::map<std::string, Bytes> seeds;
    const std::string dir = std::string(QXSM_SOURCE_DIR) + "/tests/transcripts";
    for (const std::string& f : FilesIn(dir)) {
        if (f.size() < 4 || f.substr(f.size() - 4) != ".txt") continue;
        std::istringstream in(bench::ReadFile(dir + "/" + f));
        std::string line;
        std::vector<std::pair<const qxfuzz::Target*, qxfuzz::Input>> cases;
        std::vector<Bytes> texts;  // each case's text of its last control request
        std::vector<bool> polled;  // whether a case polls
        int polls = 0;
        while (std::getline(in, line)) {
            const size_t b = line.find_first_not_of(" \t");
            if (b == std::string::npos || line[b] == '#') continue;
            const std::string l = line.substr(b);
            const std::string word = l.substr(0, l.find(' '));
            const std::string rest = l.size() > word.size() ? l.substr(word.size() + 1) : "";
            if (word == "case") {
                cases.push_back({nullptr, qxfuzz::Input()});
                texts.push_back(Bytes());
                polled.push_back(false);
                polls = 0;
            }
            if (cases.empty()) continue;
            qxfuzz::Input& c = cases.back().second;
            if (word == "device") {
                const int type = Field(l, "type", 0);
                const SMRegistryRow* row = SMFindRegistryRow(type);
                cases.back().first = row ? qxfuzz::TargetOfType(row->own) : nullptr;
                c.option = Field(l, "option", 0);
                c.addr = Field(l, "addr", 1);
                c.param = Field(l, "param", 0);
                c.param2 = Field(l, "param2", 0);
            } else if (word == "poll") {
                polled.back() = true;
                if (++polls == 1) c.wait = Field(l, "wait", 0);
                if (polls == 2) c.flags |= 0x80;
            } else if (word == "do" && cases.back().first) {
                c.flags |= 0x08;
                const int func = Field(l, "func", 0);
                c.funcArg = Field(l, "arg", 0);
                const int* funcs = cases.back().first->funcs;
                int n = 0;
                while (funcs[n] >= 0 && funcs[n] != func) ++n;
                c.func = funcs[n] >= 0 ? n : 255;
                if (funcs[n] < 0) c.funcArg = func;
                if (cases.back().first->textArg) {
                    texts.back() = DoText(l);
                    if (funcs[n] >= 0 && l.find(" null") != std::string::npos) c.funcArg = -1;
                }
            } else if (word == "pending" && polls == 1 && c.chunks.empty()) {
                c.flags |= 0x20;  // on the line before the first poll
                c.chunks.push_back(ReplyBytes(rest));
            } else if (word == "send") {
                c.chunks.push_back(Bytes());
            } else if (word == "reply" && !c.chunks.empty()) {
                c.chunks.back() = ReplyBytes(rest);
            } else if (word == "store" && rest.find("fault") != std::string::npos) {
                c.flags |= 0x02;
            }
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            if (!cases[i].first) continue;
            qxfuzz::Input& c = cases[i].second;
            if ((c.flags & 0x08) && !polled[i])
                c.chunks.insert(c.chunks.begin(), PollWrites(*cases[i].first, c), Bytes());
            if (cases[i].first->textArg && (c.flags & 0x08)) c.chunks.push_back(texts[i]);
            char name[128];
            snprintf(name, sizeof name, "%s/%s-%02zu", cases[i].first->name,
                     f.substr(0, f.size() - 4).c_str(), i + 1);
            seeds[name] = cases[i].second.Encode();
        }
    }
    return seeds;
}

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
std::string Bytes2(const unsigned char* p, int n) {
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// The parsers' seeds: valid texts of each, and the repository's own files.
std::map<std::string, Bytes> ParserSeeds() {
    const std::string src = QXSM_SOURCE_DIR;
    std::map<std::string, Bytes> s;
    s["ascii2rtu/read-request"] = B(":010300000002FA\r\n");
    s["ascii2rtu/lower-case"] = B(":0103000a0001f1\r\n");
    s["ydchk/command"] = B("~2101404F0000FD9E\r");
    s["ydchk/with-info"] = B("~20014A42E00201FD36\r");
    s["hexval/digits"] = B(std::string("\x04") + "1A2F");
    s["hexval/float"] = B(std::string("\x08") + "0000C842");
    s["asciistr2hex/bytes"] = B(std::string("\xff") + "01 AB 7F");
    s["buffromstr/pairs"] = B(std::string("\x00", 1) + "01AB7F");
    s["buffromstr/count"] = B(std::string("\x02") + "01AB7F");
    // GBK: "温度" (temperature), an apostrophe, a format, a cut character.
    s["gbk/text"] = B("\xCE\xC2\xB6\xC8 it's 100%s \xB6");
    s["gbk/ucs2"] = B("\x6E\x29\x5E\xA6");
    s["unitfile/demo"] = Slurp(src + "/tools/demo/demo.ini");
    s["simini/demo"] = Slurp(src + "/tools/demo/demo-sim.ini");
    s["simini/example"] = Slurp(src + "/tools/sim/example-bus.ini");
    s["simimage/registers"] = B("# an image\nhr 0 540\nhr 1 253~3\nir 0x10 7 ; note\ncoil 2 1\n");
    s["simtranscript/envir"] = Slurp(src + "/tests/transcripts/envir.txt");
    s["gsmdecode/7bit"] = B("\x00\xE8\x32\x9B\xFD\x06");  // "hello" packed
    s["gsmdecode/ucs2"] = B(std::string("\x02\x6E\x29\x5E\xA6\x00\x27", 7));
    s["gsmdecode/numbers"] =
        B("\x03"
          "683119325476F8");
    s["gsmencode/7bit"] = B(std::string("\x00\x0D\x0D", 3) + "8613800200500" + "8613912345678" +
                            "it's 100%s %n alarm");
    s["gsmencode/ucs2"] =
        B(std::string("\x01\x00\x0D", 3) + "8613912345678" + "\xCE\xC2\xB6\xC8 O'Brien \xff\x81");
    unsigned char frame[64];
    int len = 0;
    const unsigned char info[14] = {0x01, 0x12, 0x34, 0x56, 0x78, 0x20, 0x10,
                                    0x03, 0x09, 0x11, 0x36, 0x06, 0x01, 0x00};
    get_cmd_data(frame, &len, 0x01, 0x80, 0x4A, info, 14);
    s["rmtpacket/event"] = Bytes(frame, frame + len);
    // The notification modules: a control request with a text of the
    // host's (number and text, an apostrophe, a format) and the modem's
    // usual answers, request by request.
    auto dialogue = [](int func, const std::string& text, const std::vector<std::string>& answers) {
        qxfuzz::Input in;
        in.flags = 0x08;
        in.func = func;
        for (const std::string& a : answers) in.chunks.push_back(B(a));
        in.chunks.push_back(B(text));
        return in.Encode();
    };
    const std::vector<std::string> modem = {"\r\nOK\r\n",
                                            "\r\nOK\r\n",
                                            "\r\nOK\r\n",
                                            "\r\nOK\r\n",
                                            "\r\n+CSCA: \"+8613800200500\",145\r\n\r\nOK\r\n",
                                            "\r\nOK\r\n",
                                            "\r\n> ",
                                            "\r\n+CMGS: 12\r\n\r\nOK\r\n",
                                            "\r\nOK\r\n"};
    s["gsm/send"] = dialogue(3, "8613912345678;it's 100%s alarm", modem);
    s["gsm/number"] = dialogue(0, "13912345678", modem);
    s["cdma/send"] = dialogue(3, "13912345678;O'Brien %d", modem);
    s["smt120/message"] =
        dialogue(6, "it's 100%s", {"OK\r\n", "OK\r\n", "+CSQ: 20,99\r\n", "OK\r\n"});
    s["alarm_unit/message"] =
        dialogue(6, "8613912345678", {Bytes2(frame, len), Bytes2(frame, len)});
    s["dwin/page"] = dialogue(2, "", {"\x5A\xA5\x03\x82\x4F\x4B"});
    // The unit's own devices: the GPIO driver's two records (inputs 1 and 17
    // active), the relay driver switching relay 1 on after a status byte.
    qxfuzz::Input gpio;
    gpio.option = 1;
    gpio.chunks = {{0x12, 0x00, 0xFE, 0xFF}, {0x11, 0x00, 0xFE, 0x00}};
    s["dio/gpio"] = gpio.Encode();
    qxfuzz::Input relay;
    relay.flags = 0x28;
    relay.param = 1;
    relay.chunks = {{0x05}, {0x00, 0x00, 0x00, 0x00}};
    s["almdo/switch"] = relay.Encode();
    return s;
}

std::map<std::string, Bytes> AllSeeds() {
    std::map<std::string, Bytes> s = TranscriptSeeds();
    for (auto& kv : ParserSeeds()) s.insert(kv);
    return s;
}

// ---------------------------------------------------------------- tests

TEST(FuzzTargets, EveryRegisteredModuleHasOne) {
    int n = 0;
    const SMRegistryRow* rows = SMRegistryRows(&n);
    for (int i = 0; i < n; ++i) {
        if (!rows[i].create) continue;
        const qxfuzz::Target* t = qxfuzz::TargetOfType(rows[i].own);
        EXPECT_NE(nullptr, t) << rows[i].what << " (0x" << std::hex << rows[i].own
                              << ") has no row in the fuzz targets (tests/fuzz/FuzzKit.cpp)";
        if (t) {
            EXPECT_NE(nullptr, t->refuses)
                << t->name << ": no refusal rule (tests/fuzz/FuzzRules.cpp)";
        }
    }
}

TEST(FuzzCorpus, EveryTargetHasSeeds) {
    int n = 0;
    const qxfuzz::Target* t = qxfuzz::Targets(&n);
    for (int i = 0; i < n; ++i)
        EXPECT_FALSE(FilesIn(kCorpus + "/" + t[i].name).empty()) << t[i].name << ": no seeds";
}

// Every transcript case is a seed of its module's target, and every seed
// of the parsers is there: new transcripts get theirs with
// QXSM_WRITE_FUZZ_SEEDS=1.
TEST(FuzzCorpus, HoldsTheSeedsOfTheTranscripts) {
    const bool write = getenv("QXSM_WRITE_FUZZ_SEEDS") != nullptr;
    for (const auto& kv : AllSeeds()) {
        const std::string path = kCorpus + "/" + kv.first;
        if (write) {
            mkdir((kCorpus).c_str(), 0755);
            mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(kv.second.data()),
                       static_cast<std::streamsize>(kv.second.size()));
        }
        EXPECT_EQ(bench::HexOf(kv.second), bench::HexOf(Slurp(path)))
            << kv.first << " (QXSM_WRITE_FUZZ_SEEDS=1 writes it)";
    }
}

// Every input of every corpus, seeds and the crashes once found, passes.
TEST(FuzzCorpus, EveryInputPasses) {
    bench::QuietConsole quiet;
    int n = 0, inputs = 0;
    const qxfuzz::Target* t = qxfuzz::Targets(&n);
    for (int i = 0; i < n; ++i) {
        const qxfuzz::Counts before = qxfuzz::RunCounts();
        for (const std::string& f : FilesIn(kCorpus + "/" + t[i].name)) {
            const Bytes in = Slurp(kCorpus + "/" + t[i].name + "/" + f);
            EXPECT_EQ("", qxfuzz::Run(t[i], in.data(), in.size())) << t[i].name << "/" << f;
            ++inputs;
        }
        // The seeds of a module reach polls that succeed: its refusal rule
        // judged accepted replies.
        if (t[i].type) {
            EXPECT_GT(qxfuzz::RunCounts().polled, before.polled) << t[i].name;
        }
    }
    EXPECT_GT(inputs, n);
}

}  // namespace
