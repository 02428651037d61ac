// The transcript runner: every case of every file in tests/transcripts/
// (format in tests/transcripts/README.md) played against its module over
// the scripted channel, the wait seam and real SQLite.  One test per case.
#include <gtest/gtest.h>
#include <dirent.h>
#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "core/Seams.h"
#include "modules/power/SMElecMap.h"

using namespace bench;

namespace {

// QXSM_SOURCE_DIR comes from the build, so the transcripts are found whatever directory the test
// program is started in.
const std::string kDir = std::string(QXSM_SOURCE_DIR) + "/tests/transcripts";

// One meaningful line of a transcript: `no` counts from 1 and includes blank and comment lines, so
// messages point at the real place in the file. `key` is the first word and `rest` what follows
// it, trimmed.
struct Line {
    int no;
    std::string key;
    std::string rest;
};

// The `case` line itself gives `name` and is not among `lines`.
struct Case {
    std::string file;
    std::string name;
    std::vector<Line> lines;
};

// Carriage returns go too, so a file with CRLF line ends reads the same as one without. A line of
// blanks alone gives an empty string.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// A directory that cannot be opened gives an empty list and no failure here; the TranscriptFiles
// test then fails, as it finds no module covered.
std::vector<Case> LoadCases() {
    std::vector<std::string> files;
    if (DIR* d = opendir(kDir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The length check comes first: it keeps the compare's start from wrapping below zero
            // and leaves out a file named just ".txt".
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) files.push_back(n);
        }
        closedir(d);
    }
    // readdir gives names in no fixed order; sorting keeps the case indexes, and so the test
    // names, the same from run to run.
    std::sort(files.begin(), files.end());
    std::vector<Case> cases;
    for (const std::string& f : files) {
        std::ifstream in(kDir + "/" + f);
        std::string text;
        int no = 0;
        while (std::getline(in, text)) {
            ++no;
            std::string t = Trim(text);
            // Only a whole line can be a comment: a '#' further along belongs to the line's
            // content.
            if (t.empty() || t[0] == '#') continue;
            size_t sp = t.find_first_of(" \t");
            Line l{no, t.substr(0, sp), sp == std::string::npos ? "" : Trim(t.substr(sp))};
            if (l.key == "case") {
                cases.push_back(Case{f, l.rest, {}});
                continue;
            }
            // Lines ahead of a file's first `case` get a case of their own; otherwise they would
            // be played at the end of the previous file's last case.
            if (cases.empty() || cases.back().file != f) {
                cases.push_back(Case{f, "(before the first case)", {}});
            }
            cases.back().lines.push_back(l);
        }
    }
    return cases;
}

// GoogleTest finds this by its name and argument type and prints it for the parameter in place of
// a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.file << ": " << c.name;
}

// GoogleTest wants unique names of letters, digits and underscores. The index makes them unique
// and stands before the case's name, so the cut at 120 characters takes the name's tail first.
// Case 12 of ups_a.txt called "short Q2" becomes ups_a_12_short_Q2. The file's own name goes in
// unchanged, so it must keep to those characters itself.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string s = info.param.file.substr(0, info.param.file.size() - 4) + "_" +
                    std::to_string(info.index) + "_";
    for (char c : info.param.name) s += isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s.substr(0, 120);
}

// Transcripts are written in UTF-8 while the modules' texts are compared in GBK. Without a
// converter the text comes back unchanged, which still serves plain ASCII.
std::string ToGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    // A GBK character takes two bytes at most and a UTF-8 one at least one, so twice the input
    // always has room; the unused tail is cut off below.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = &out[0];
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// "text" with C escapes, or the rest as it stands.
std::string Text(const std::string& rest) {
    if (rest.size() < 2 || rest[0] != '"' || rest.back() != '"') return rest;
    std::string out;
    for (size_t i = 1; i + 1 < rest.size(); ++i) {
        char c = rest[i];
        // A backslash directly before the closing quote has nothing to escape and stays as it is.
        if (c != '\\' || i + 2 >= rest.size()) {
            out += c;
            continue;
        }
        char e = rest[++i];
        switch (e) {
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // Exactly two digits are taken, unlike in C: \x41B gives 'A' and then 'B'.
                out += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            }
            // Covers \" and \\, which stand for the character itself.
            default: out += e; break;
        }
    }
    return out;
}

// An opening quote chooses text, anything else is read as hex. The text is not converted to GBK
// here, so bytes outside ASCII go out as the file has them.
Bytes BytesOf(const std::string& rest) {
    if (!rest.empty() && rest[0] == '"') {
        std::string t = Text(rest);
        return Bytes(t.begin(), t.end());
    }
    return Hex(rest);
}

// key=value words.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& rest) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream words(rest);
    std::string w;
    while (words >> w) {
        // Words are split at blanks, so a value cannot hold one. Only the first '=' separates, and
        // a bare word such as `fault` gets an empty value.
        size_t eq = w.find('=');
        out.emplace_back(w.substr(0, eq), eq == std::string::npos ? "" : w.substr(eq + 1));
    }
    return out;
}

// Base 0 reads 0x0500 as hex, but also a leading zero as octal: 010 is 8. Text that is no number
// throws, which fails the test.
int Int(const std::string& s) {
    return static_cast<int>(std::stol(s, nullptr, 0));
}

// What a `do` line hands DoFunc: the int `arg` (the default), a text
// (`text="..."`, GBK, a zero after it), bytes (`data=HEX`) or null (`null`);
// `len` (0 by default).  The buffer holds `len` bytes at least.
struct DoArgs {
    int func = 0, arg = 0, len = 0;
    bool null = false, buffer = false;
    std::string bytes;
    // The pointer leads into this object, so it must outlive the call that uses it. `null` wins
    // over a buffer, and a buffer over the int.
    void* Data() {
        if (null) return nullptr;
        if (!buffer) return &arg;
        // Eight zero bytes of room beyond `len`; a negative `len` counts as 0. The text "AB" with
        // len=0 is padded to 8 bytes, six of them zero, and data already longer is left whole.
        const size_t room = static_cast<size_t>(len > 0 ? len : 0) + 8;
        if (bytes.size() < room) bytes.resize(room, '\0');
        return &bytes[0];
    }
};

DoArgs DoArgsOf(const Line& l) {
    DoArgs a;
    std::string rest = l.rest;
    // The text is cut out before the rest is split into pairs, because it may contain blanks.
    const size_t t = rest.find("text=\"");
    if (t != std::string::npos) {
        size_t end = t + 6;
        while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
        EXPECT_LT(end, rest.size()) << "line " << l.no << ": text without its closing quote";
        // The piece keeps both quotes, which Text needs to decode the escapes. In text="ok" len=2,
        // t is 0 and end is 8, so four characters from position 5 are taken, and the erase leaves
        // " len=2" for Pairs.
        a.bytes = ToGbk(Text(rest.substr(t + 5, end + 1 - (t + 5))));
        a.buffer = true;
        rest.erase(t, end + 1 - t);
    }
    for (const auto& kv : Pairs(rest)) {
        if (kv.first == "func") {
            a.func = Int(kv.second);
        } else if (kv.first == "arg") {
            a.arg = Int(kv.second);
        } else if (kv.first == "len") {
            a.len = Int(kv.second);
        } else if (kv.first == "null") {
            a.null = true;
        } else if (kv.first == "data") {
            const Bytes b = Hex(kv.second);
            a.bytes.assign(b.begin(), b.end());
            a.buffer = true;
        } else {
            ADD_FAILURE() << "line " << l.no << ": unknown do key " << kv.first;
        }
    }
    return a;
}

// One case's world: GoogleTest builds a new fixture for each case, so module, databases, clock and
// event log start afresh. Device sets up the module, Poll plays an exchange, and the test body
// checks what they left in the members.
class Transcript : public testing::TestWithParam<Case> {
protected:
    // The unit's flash stands in a folder of the case's own, with the
    // camera's picture folder.
    void SetUp() override {
        // Made before any module exists, as the body's `device` line creates it only after SetUp.
        std::filesystem::create_directories(flash.File("www/wwwpub/images"));
        qxsm::SetFlashRoot(flash.path().c_str());
    }
    // Runs before the members are destroyed, so the root is taken back while the case's folder is
    // still there.
    void TearDown() override { qxsm::SetFlashRoot(nullptr); }

    void Device(const std::string& rest) {
        int type = -1, option = 0, addr = 1, sid = 1, param = 0, param2 = 0, detail = 0,
            detailDev = 0;
        for (const auto& kv : Pairs(rest)) {
            if (kv.first == "type")
                type = Int(kv.second);
            else if (kv.first == "option")
                option = Int(kv.second);
            else if (kv.first == "addr")
                addr = Int(kv.second);
            else if (kv.first == "sid")
                sid = Int(kv.second);
            else if (kv.first == "param")
                param = Int(kv.second);
            else if (kv.first == "param2")
                param2 = Int(kv.second);
            else if (kv.first == "detail")
                detail = Int(kv.second);
            else if (kv.first == "detaildev")
                detailDev = Int(kv.second);
            else if (kv.first == "tid")
                elec::SetNextTcpTransaction(static_cast<unsigned short>(Int(kv.second)));
            else
                ADD_FAILURE() << "unknown device key " << kv.first;
        }
        // The old module, if the case had a `device` line before, is destroyed here, ahead of the
        // databases it was given.
        m.reset(SMCreateModule(type));
        ASSERT_NE(nullptr, m) << "no module for type " << type;
        live.reset(new TestDb);
        second.reset(new TestDb);
        item = MakeItem(sid, type, addr, option, &ser);
        item.nParam = param;
        item.nParam2 = param2;
        item.nDetailMode = detail;
        item.bDetailDev = detailDev;
        // Database 0 holds the current rows, read by `row`, `brief`, `st` and `detail`; database 1
        // receives the history rows that `hist` reads.
        m->SetDb(live.get(), 0);
        m->SetDb(second.get(), 1);
        m->RegDb(live.get(), 0);
        live->AddDetail(sid, type);
        // The module gets the fixture's own record, the one a `record` line reads back and later
        // calls take the address from.
        m->DoItem(&item, 0);
        ASSERT_EQ(1, m->ChkDb(&item));
    }

    // Runs the poll (or the command) whose exchange lines start at lines[i];
    // returns the index of the first line after them.
    size_t Poll(const std::vector<Line>& lines, size_t i, const std::function<int()>& call) {
        // The loop only queues answers and notes what should happen; the module runs once, at
        // call(), when the whole exchange is scripted.
        EventLog expected;
        std::vector<int> caps;  // the reads' capacities, when the case gives them
        bool answered = true;   // the last send has its reply line (or silence)
        for (; i < lines.size(); ++i) {
            const Line& l = lines[i];
            if (l.key == "pending") {
                ser.Pending(BytesOf(l.rest));
            } else if (l.key == "purge") {
                expected.push_back("purge");
            } else if (l.key == "send") {
                // A send with no reply line before the next send went unanswered. Queuing the
                // silence keeps later replies paired with their own sends.
                if (!answered) ser.Silence();
                // A text goes out with WriteText, a frame with Write.
                const bool text = !l.rest.empty() && l.rest[0] == '"';
                expected.push_back((text ? "text " : "write ") + HexOf(BytesOf(l.rest)));
                answered = false;
            } else if (l.key == "sleep") {
                expected.push_back("sleep " + std::to_string(Int(l.rest)));
            } else if (l.key == "caps") {
                std::istringstream words(l.rest);
                for (std::string w; words >> w;) caps.push_back(Int(w));
            } else if (l.key == "reply" || l.key == "silence") {
                EXPECT_FALSE(answered) << "line " << l.no << ": a reply without its send";
                if (l.key == "reply")
                    ser.Reply(BytesOf(l.rest));
                else
                    ser.Silence();
                answered = true;
            } else {
                // The first key that is no exchange line ends the block and is left for the
                // caller.
                break;
            }
        }
        if (!answered) ser.Silence();
        // Events of the device's setup and of the cleanup after an earlier poll must not count for
        // this one.
        events.clear();
        ser.readCaps.clear();
        result = call();
        if (!caps.empty()) {
            EXPECT_EQ(caps, ser.readCaps) << "the capacities of the reads of the poll before line "
                                          << (i < lines.size() ? lines[i].no : 0);
        }
        EventLog actual;
        // Reads are left out of the comparison: a case checks them by their capacities, and only
        // if it has a `caps` line.
        for (const std::string& e : events)
            if (e.compare(0, 5, "read ") != 0) actual.push_back(e);
        EXPECT_EQ(expected, actual)
            << "the poll before line " << (i < lines.size() ? lines[i].no : 0);
        // Comes after the comparison, since these calls may add events of their own. The empty
        // writes use up replies the module never asked for.
        ser.Purge();  // nothing scripted outlives its poll
        while (ser.Unanswered()) ser.Write("", 0);
        return i;
    }

    std::string LiveText(const std::string& sql) { return live->Text(sql); }

    // Each column is read by a query of its own and compared as text in GBK. `newest` picks the
    // row with the highest DID, otherwise the one with the lowest.
    void Columns(TestDb& db, const Line& l, bool newest) {
        std::istringstream words(l.rest);
        std::string table;
        words >> table;
        std::string rest;
        std::getline(words, rest);
        for (const auto& kv : Pairs(rest)) {
            std::string sql = "select " + kv.first + " from " + table +
                              " where SID=" + std::to_string(item.nSID) +
                              (newest ? " order by DID desc limit 1" : " order by DID limit 1");
            auto rows = db.Rows(sql);
            ASSERT_FALSE(rows.empty()) << "line " << l.no << ": no row in " << table;
            EXPECT_EQ(ToGbk(kv.second), rows[0][0]) << "line " << l.no << ": " << kv.first;
        }
    }

    TempDir flash;
    std::unique_ptr<FixedClock> clock;
    // Declared ahead of the channel and the wait recorder, which both keep writing to it: members
    // are built in this order and destroyed in reverse.
    EventLog events;
    ScriptedSer ser{&events};
    QuietConsole quiet;
    WaitRecorder waits{&events};
    std::unique_ptr<CSMBase> m;
    std::unique_ptr<TestDb> live, second;
    tagSMItem item;
    // No call has run yet: -2 keeps a `result` or `stored` line placed too early from matching 0
    // or 1.
    int result = -2;
    int stored = -2;
};

// Plays the lines in order. `poll` and `do` take their exchange lines with them and leave
// `result`; `store` leaves `stored`; the other keys check what the last of these did.
TEST_P(Transcript, Plays) {
    const std::vector<Line>& lines = GetParam().lines;
    for (size_t i = 0; i < lines.size();) {
        const Line& l = lines[i];
        SCOPED_TRACE(GetParam().file + ":" + std::to_string(l.no));
        if (l.key == "device") {
            Device(l.rest);
            // An ASSERT inside Device only leaves Device, so the case has to be ended here.
            if (HasFatalFailure()) return;
            ++i;
            continue;
        }
        if (l.key == "clock") {
            // Before the device too: a module that reads the clock when it
            // is made.
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
            EXPECT_EQ(6, sscanf(l.rest.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec))
                << "line " << l.no;
            clock.reset();  // the hook goes with the old clock
            // A single reset would build the new clock first and destroy the old one after it, so
            // the old one's destructor would have the last word on the hook.
            clock.reset(new FixedClock(y, mo, d, h, mi, sec));
            ++i;
            continue;
        }
        ASSERT_NE(nullptr, m) << "a 'device' line comes first";
        if (l.key == "poll") {
            int wait = 0;
            for (const auto& kv : Pairs(l.rest))
                if (kv.first == "wait") wait = Int(kv.second);
            i = Poll(lines, i + 1, [&] { return m->DataGet(&ser, item.nAddr, wait); });
            continue;
        }
        if (l.key == "do") {
            // Lives until Poll returns, so the pointer from Data() stays valid while DoFunc runs.
            DoArgs a = DoArgsOf(l);
            i = Poll(lines, i + 1,
                     [&] { return m->DoFunc(&ser, item.nAddr, a.func, a.Data(), a.len); });
            continue;
        }
        // From here on each key takes exactly one line.
        ++i;
        const std::string sid = std::to_string(item.nSID);
        if (l.key == "result") {
            EXPECT_EQ(Int(l.rest), result);
        } else if (l.key == "value") {
            for (const auto& kv : Pairs(l.rest))
                EXPECT_EQ(Int(kv.second), m->DataVal(Int(kv.first))) << "point " << kv.first;
        } else if (l.key == "var") {
            for (const auto& kv : Pairs(l.rest)) {
                // VarEval works in place: the buffer holds the variable's name going in and its
                // value coming out.
                char buf[128];
                snprintf(buf, sizeof buf, "%s", ToGbk(kv.first).c_str());
                const int n = m->VarEval(buf);
                // "-" marks a name the module does not know: -1 is returned and the buffer keeps
                // the name.
                if (kv.second == "-") {
                    EXPECT_EQ(-1, n) << kv.first;
                    EXPECT_EQ(ToGbk(kv.first), buf);
                } else {
                    EXPECT_EQ(ToGbk(kv.second), buf) << kv.first;
                    EXPECT_EQ(static_cast<int>(strlen(buf)), n) << kv.first;
                }
            }
        } else if (l.key == "store") {
            // A transcript sets only the first alarm word; the rest stay zero. With `fault` the
            // module gets a null pointer in place of the array.
            int alarms[4] = {0, 0, 0, 0};
            int flags = 0, snap = 0;
            bool fault = false;
            for (const auto& kv : Pairs(l.rest)) {
                if (kv.first == "fault")
                    fault = true;
                else if (kv.first == "alarms")
                    alarms[0] = Int(kv.second);
                else if (kv.first == "flags")
                    flags = Int(kv.second);
                else if (kv.first == "snap")
                    snap = Int(kv.second);
                else
                    ADD_FAILURE() << "unknown store key " << kv.first;
            }
            stored = m->DataUpd(flags, fault ? nullptr : alarms, &snap, item.nSID, second.get());
        } else if (l.key == "stored") {
            EXPECT_EQ(Int(l.rest), stored);
        } else if (l.key == "brief") {
            std::string brief = LiveText("select Brief from tbSMBrief where SID=" + sid);
            EXPECT_EQ(ToGbk(Text(l.rest)), brief) << Utf8(brief);
        } else if (l.key == "st") {
            EXPECT_EQ(l.rest, LiveText("select St from tbSMBrief where SID=" + sid));
        } else if (l.key == "detail") {
            EXPECT_EQ(l.rest, LiveText("select State from tbSubSysDetail where SID=" + sid));
        } else if (l.key == "row") {
            Columns(*live, l, false);
        } else if (l.key == "hist") {
            Columns(*second, l, true);
        } else if (l.key == "picture") {
            std::istringstream words(l.rest);
            std::string name, bytes;
            words >> name;
            std::getline(words, bytes);
            const std::string path = std::string(qxsm::PictureDir()) + name;
            // "-" says that the picture must not exist; otherwise the hex is its whole content.
            if (Trim(bytes) == "-") {
                EXPECT_FALSE(FileExists(path)) << "line " << l.no << ": " << name;
            } else {
                ASSERT_TRUE(FileExists(path)) << "line " << l.no << ": " << name;
                const std::string got = ReadFile(path);
                // The expected hex is decoded and formatted again, so its spacing in the
                // transcript does not matter.
                EXPECT_EQ(HexOf(Hex(bytes)), HexOf(Bytes(got.begin(), got.end())))
                    << "line " << l.no << ": " << name;
            }
        } else if (l.key == "record") {
            for (const auto& kv : Pairs(l.rest)) {
                // An unknown key gives a number no record is expected to hold, so the comparison
                // fails and names the key.
                int v = kv.first == "param"    ? item.nParam
                        : kv.first == "param2" ? item.nParam2
                        : kv.first == "option" ? item.nOption
                                               : -999999;
                EXPECT_EQ(Int(kv.second), v) << kv.first;
            }
        } else {
            // A misspelt key fails the case instead of silently skipping its check.
            ADD_FAILURE() << "unknown line '" << l.key << "'";
        }
    }
}

// The files are read when the tests are registered, so a new transcript becomes a test without a
// rebuild.
INSTANTIATE_TEST_SUITE_P(Files, Transcript, testing::ValuesIn(LoadCases()), CaseName);

TEST(TranscriptFiles, ThereAreCasesForEveryEnvironmentModule) {
    std::vector<int> types;
    for (const Case& c : LoadCases())
        for (const Line& l : c.lines)
            if (l.key == "device")
                for (const auto& kv : Pairs(l.rest))
                    if (kv.first == "type") types.push_back(Int(kv.second) & 0xFFFF);
    // Coverage is judged by the type a created module reports, not by the number in the
    // transcript, as several numbers may lead to one module. Only the low 16 bits of a `device`
    // type count, so 0x1050B would be tried as 0x050B.
    for (int own : {0x0500, 0x0506, 0x050B, 0x0600, 0x0602}) {
        bool found = false;
        for (int t : types) {
            std::unique_ptr<CSMBase> m(SMCreateModule(t));
            found = found || (m && m->GetType() == own);
        }
        EXPECT_TRUE(found) << "no transcript for module 0x" << std::hex << own;
    }
}

}  // namespace
