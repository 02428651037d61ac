#include "fuzz/FuzzKit.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "bench/Bench.h"
#include "core/SMBase.h"
#include "core/SMManager.h"
#include "core/Seams.h"
#include "fuzz/FuzzParsers.h"
#include "modules/SMRegistry.h"

namespace qxfuzz {

namespace {

// ------------------------------------------------------------ the database

// A real SQLite database with the host tables that checks every statement
// the library hands it before it runs: it must be one complete statement
// that SQLite can prepare.  Problems are collected, not thrown.
class CheckedDb : public bench::TestDb {
public:
    std::string problem;
    int failed = 0;  // statements that failed to run

    // Each statement is prepared once, checked and run here (the host kit's
    // statement cache is not what is being tested, and it would prepare
    // every text a second time).
    int Exec(const char* sql) override {
        sqlite3_stmt* st = Checked(sql);
        if (!st) return 1;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        return Done(st, rc == SQLITE_DONE ? SQLITE_OK : rc);
    }
    int QueryInt(const char* sql) override {
        sqlite3_stmt* st = Checked(sql);
        if (!st) return 0;
        const int rc = sqlite3_step(st);
        const int v = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
        Done(st, rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc);
        return v;
    }
    const char* QueryText(const char* sql) override {
        m_text.clear();
        sqlite3_stmt* st = Checked(sql);
        if (!st) return m_text.c_str();
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW && sqlite3_column_text(st, 0))
            m_text.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        Done(st, rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc);
        return m_text.c_str();
    }
    int OpenQuery(const char* sql, int mode) override {
        sqlite3_stmt* st = Checked(sql);
        if (!st) return -1;
        sqlite3_finalize(st);
        return bench::TestDb::OpenQuery(sql, mode);
    }
    int TableExists(const char* name) override {
        if (!name) Note("TableExists without a name", "");
        return bench::TestDb::TableExists(name);
    }
    // The harness's own statements (transactions), unchecked.
    void Own(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(Handle(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
            fprintf(stderr, "fuzz: %s: %s\n", sql, err ? err : "?");
            abort();
        }
        sqlite3_free(err);
    }

private:
    void Note(const std::string& what, const char* sql) {
        if (problem.empty()) problem = what + ": " + (sql ? sql : "(null)");
    }
    int Done(sqlite3_stmt* st, int rc) {
        if (rc != SQLITE_OK) {
            ++failed;
            Note(std::string("a statement failed (") + sqlite3_errmsg(Handle()) + ")",
                 sqlite3_sql(st));
        }
        sqlite3_finalize(st);
        return rc;
    }
    // The prepared statement of `sql`, or null (noted) when it is not one
    // complete statement that SQLite can prepare.
    sqlite3_stmt* Checked(const char* sql) {
        if (!sql) {
            Note("a null statement", sql);
            return nullptr;
        }
        // Complete means "ends with a semicolon": one is added.  A text
        // literal left open swallows it.
        if (!sqlite3_complete(sql) && !sqlite3_complete((std::string(sql) + ";").c_str())) {
            Note("an incomplete statement (an open text literal?)", sql);
            return nullptr;
        }
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(Handle(), sql, -1, &st, &tail) != SQLITE_OK || !st) {
            Note(std::string("a statement SQLite refuses (") + sqlite3_errmsg(Handle()) + ")", sql);
            sqlite3_finalize(st);
            return nullptr;
        }
        while (tail && *tail && (*tail == ';' || isspace(static_cast<unsigned char>(*tail))))
            ++tail;
        if (tail && *tail) {
            Note("more than one statement in one text", sql);
            sqlite3_finalize(st);
            return nullptr;
        }
        return st;
    }
    std::string m_text;
};

// ------------------------------------------------------------ the channel

// The test bench's scripted channel, recording every request and what the
// library read after it.  It also follows what lies on the line, so that a
// refusal rule sees the bytes a read of the protocol's capacity would get.
class RecordingSer : public bench::ScriptedSer {
public:
    struct Rec {
        Exchange ex;
        Bytes line;  // what lay on the line at the first read after the request
        bool read = false;
    };
    std::vector<Rec> recs;

    void Script(const Bytes& b) {
        Reply(b);
        m_script.push_back(b);
    }
    void Before(const Bytes& b) {
        Pending(b);
        m_line.insert(m_line.end(), b.begin(), b.end());
    }
    // The exchanges since the last call, each with its line view.
    std::vector<Exchange> Take(std::vector<Bytes>* lines) {
        std::vector<Exchange> out;
        for (Rec& r : recs) {
            if (!r.read) r.line = m_line;
            out.push_back(r.ex);
            lines->push_back(r.line);
        }
        recs.clear();
        return out;
    }

    int Purge() override {
        m_line.clear();
        return bench::ScriptedSer::Purge();
    }
    int Write(const void* buf, int len) override {
        const int n = bench::ScriptedSer::Write(buf, len);
        Sent(buf, len);
        return n;
    }
    int WriteText(const char* text) override {
        const int n = bench::ScriptedSer::WriteText(text);
        if (text) Sent(text, static_cast<int>(strlen(text)));
        return n;
    }
    int Read(char* buf, int len, int wait) override {
        if (!recs.empty() && !recs.back().read) {
            recs.back().line = m_line;
            recs.back().read = true;
        }
        const int n = bench::ScriptedSer::Read(buf, len, wait);
        if (n > 0) {
            if (recs.empty()) recs.push_back(Rec{Exchange(), m_line, true});
            Bytes& reply = recs.back().ex.reply;
            reply.insert(reply.end(), buf, buf + n);
            m_line.erase(m_line.begin(),
                         m_line.begin() + std::min<long>(n, static_cast<long>(m_line.size())));
        }
        return n;
    }

private:
    // A request went out (Write or WriteText): the next scripted reply is
    // on the line.
    void Sent(const void* buf, int len) {
        if (!recs.empty() && !recs.back().read) recs.back().line = m_line;
        if (buf && len >= 0) {
            const uint8_t* p = static_cast<const uint8_t*>(buf);
            recs.push_back(Rec{Exchange{Bytes(p, p + len), Bytes()}, Bytes(), false});
            if (!m_script.empty()) {
                m_line.insert(m_line.end(), m_script.front().begin(), m_script.front().end());
                m_script.erase(m_script.begin());
            }
        }
    }
    std::vector<Bytes> m_script;
    Bytes m_line;
};

// ------------------------------------------------------------ refusal rules

// The CRC in the last two bytes read.  The devices' descriptions take the
// CRC's length as 8 bits, which covers replies of up to 257 bytes: longer
// ones are not judged.
bool TailCrc(const Bytes& r) {
    if (r.size() < 2) return false;
    if (r.size() > 257) return true;
    const size_t m = r.size() - 2;
    return Crc16(r.data(), m) == (r[m] | r[m + 1] << 8);
}

// The CRC right after the unit, the function, the byte count and the bytes
// it counts.
bool CountCrc(const Bytes& r) {
    if (r.size() < 3) return false;
    const size_t m = 3u + r[2];
    return r.size() >= m + 2 && Crc16(r.data(), m) == (r[m] | r[m + 1] << 8);
}

// What a read of at most `cap` bytes gets of a line.
Bytes Cut(const Bytes& line, size_t cap) {
    return Bytes(line.begin(), line.begin() + static_cast<long>(std::min(cap, line.size())));
}

// A Modbus RTU read request: function, first register, count.
struct ReadReq {
    int fn = 0, start = -1, count = 0;
};
ReadReq AsRead(const Bytes& q) {
    ReadReq r;
    if (q.size() == 8 && q[1] >= 1 && q[1] <= 4 && TailCrc(q)) {
        r.fn = q[1];
        r.start = q[2] << 8 | q[3];
        r.count = q[4] << 8 | q[5];
    }
    return r;
}

// What lay on the line when the library read after request i: the refusal
// rules judge what a read of the protocol's capacity gets of it (`Cut`).
const Bytes& LineOf(const Call& c, size_t i) {
    static const Bytes kNone;
    return i < c.lines.size() ? c.lines[i] : kNone;
}

bool EndsWith(const Bytes& b, const char* s) {
    const size_t n = strlen(s);
    return b.size() >= n && memcmp(b.data() + b.size() - n, s, n) == 0;
}
bool Is(const Bytes& q, const char* text) {
    return q.size() == strlen(text) && memcmp(q.data(), text, q.size()) == 0;
}

// Every reply, read with `cap`, at least `least` bytes with its CRC last.
const char* EveryReplyWithCrc(const Call& c, size_t cap, size_t least) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes r = Cut(LineOf(c, i), cap);
        if (r.size() < least || r.empty()) return "a reply too short";
        if (!TailCrc(r)) return "a reply with a wrong CRC";
    }
    return nullptr;
}

const char* EnvirRefuses(const Call& c) {
    return EveryReplyWithCrc(c, 9, 9);
}

const char* Sf6Refuses(const Call& c) {
    // No CRC; the first read of each layout and the status read have their
    // least lengths, the second gas read of layouts 1 and 2 is optional.
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const ReadReq q = AsRead(c.exchanges[i].request);
        const Bytes& line = LineOf(c, i);
        if (q.fn == 3 && q.start == 0x220 && Cut(line, 22).size() < 17)
            return "a gas reply under 17 bytes";
        if (q.fn == 3 && q.start == 0x2A0 && Cut(line, 12).size() < 7)
            return "a status reply under 7 bytes";
        if (((q.fn == 3 && q.start == 6) || (q.fn == 4 && q.start == 0)) &&
            Cut(line, 100).size() < 5)
            return "an SF6 reply under 5 bytes";
    }
    return nullptr;
}

const char* O3Refuses(const Call& c) {
    return EveryReplyWithCrc(c, 120, 6);
}

const char* LeakPvRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const ReadReq q = AsRead(c.exchanges[i].request);
        if (!q.fn) continue;
        const Bytes r = Cut(LineOf(c, i), static_cast<size_t>(q.count + 5) * 2);
        if (r.size() < static_cast<size_t>(q.count) * 2 + 5)
            return "a reply too short for its registers";
        if (!CountCrc(r)) return "a reply whose CRC (after its byte count) is wrong";
    }
    return nullptr;
}

const char* LeakRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes& q = c.exchanges[i].request;
        const ReadReq rq = AsRead(q);
        if (c.doFunc) {  // the register write's answer
            if (!TailCrc(Cut(LineOf(c, i), 20))) return "a write answer with a wrong CRC";
            continue;
        }
        if (!rq.fn) continue;  // the set-point write of protocol 1: its failure is ignored
        size_t cap = 10;
        if (c.option == 1) cap = 50;
        if (c.option == 2) cap = 20;
        if (c.option == 0 && rq.fn == 4 && rq.start == 1) cap = 20;
        const Bytes r = Cut(LineOf(c, i), cap);
        if (r.empty()) return "an empty reply";
        if (c.option == 0 ? !CountCrc(r) : !TailCrc(r)) return "a reply with a wrong CRC";
        if (r.size() < 3u + 2u * static_cast<unsigned>(rq.count) + 2u)
            return "a reply too short for its registers";
        if (c.option == 0 && 3u + r[2] + 2u > r.size()) return "a byte count beyond the reply";
    }
    return nullptr;
}

// The meters' read capacity and check by option (the readers' table).
struct ElecCheck {
    size_t cap;
    char check;  // 'c' CRC, 'e' CRC and no exception, 'n' none
};
ElecCheck ElecOf(int option, const ReadReq& q) {
    switch (option) {
        case 0:
        case 35: return {q.start == 0 ? 60u : 40u, 'c'};
        case 1: return {100, 'c'};
        case 2: return {120, 'c'};
        case 3: return {100, 'n'};
        case 4: return {50, 'c'};
        case 5: return {60, 'c'};
        case 6: return {300, 'c'};
        case 7: return {120, 'c'};
        case 8: return {120, 'c'};
        case 9: return {512, 'c'};
        case 10: return {512, 'c'};
        case 11: return {512, 'n'};
        case 12: return {60, 'c'};
        case 13: return {512, 'n'};
        case 16:
        case 20:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
        case 29:
        case 31: return {256, 'e'};
        default: return {256, 'c'};
    }
}

const char* ElecRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        if (c.doFunc) {
            const size_t cap = c.option == 1 ? 100 : 120;
            const Bytes r = Cut(LineOf(c, i), cap);
            if (r.empty()) return "no answer to the control command";
            if (!TailCrc(r)) return "a control answer with a wrong CRC";
            continue;
        }
        const ElecCheck k = ElecOf(c.option, AsRead(c.exchanges[i].request));
        const Bytes r = Cut(LineOf(c, i), k.cap);
        if (r.empty()) return "an empty reply";
        if (c.option == 6 && r.size() < 4) return "a reply under 4 bytes";
        if (c.option == 36 && r.size() <= 4) return "a reply of 4 bytes or fewer";
        if (k.check != 'n' && !TailCrc(r)) return "a reply with a wrong CRC";
        if (k.check == 'e' && r.size() > 1 && (r[1] & 0x80)) return "an exception reply";
    }
    return nullptr;
}

const char* OnOffRefuses(const Call& c) {
    return EveryReplyWithCrc(c, 20, 1);
}

// A text answer: lead character and carriage return at the end.
bool TextAnswer(const Bytes& r, char lead) {
    return !r.empty() && r[0] == static_cast<uint8_t>(lead) && r.back() == '\r';
}

const char* UpsRefuses(const Call& c) {
    // The status query's answer decides the poll; the follow-ups are optional.
    if (c.doFunc || c.exchanges.empty()) return nullptr;
    if (!TextAnswer(Cut(LineOf(c, 0), 256), '(')) return "a status answer without '(' or the CR";
    return nullptr;
}

// The EAST UPS's numbers: separators blank, '/', '+' and CR; how many of
// `count` came and where the status digits start.
int EastNumbers(const Bytes& r, int count, size_t* pos) {
    int i = 0;
    bool open = false;
    *pos = 1;
    for (size_t j = 1; j < r.size(); ++j) {
        const uint8_t ch = r[j];
        if (ch == ' ' || ch == '/' || ch == '+' || ch == '\r') {
            if (open) {
                ++i;
                *pos = j + 1;
                open = false;
            }
        } else if (!open) {
            if (i == count) {
                *pos = j;
                break;
            }
            open = true;
        }
    }
    return i;
}

const char* UpsEastRefuses(const Call& c) {
    if (c.doFunc || c.exchanges.empty()) return nullptr;
    const Bytes r = Cut(LineOf(c, 0), 50);
    if (!TextAnswer(r, '(')) return "a status answer without '(' or the CR";
    size_t pos = 0;
    if (EastNumbers(r, 7, &pos) < 7) return "a status answer with fewer than 7 numbers";
    if (pos + 8 > r.size()) return "status digits beyond the answer";
    return nullptr;
}

const char* UpsSmartRefuses(const Call& c) {
    if (c.doFunc) return nullptr;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes r = Cut(LineOf(c, i), 50);
        if (Is(c.exchanges[i].request, "Y")) {
            if (r.size() < 4 || r[0] != 'S' || r[1] != 'M' || !EndsWith(r, "\r\n"))
                return "a smart-mode answer other than SM...CR LF";
        } else if (r.size() < 2 || !EndsWith(r, "\r\n")) {
            return "an answer not ending in CR LF";
        }
    }
    return nullptr;
}

const char* UpsIIIRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes r = Cut(LineOf(c, i), 80);
        if (r.size() < 3 || r[0] != 0xEA || r[1] != r[2]) return "an answer without its head";
        const size_t len = r[1];
        if (len + 6 > r.size() || r[len + 5] != 0x16) return "an answer without its end byte";
    }
    return nullptr;
}

bool Begins(const Bytes& r, const Bytes& head) {
    return r.size() >= head.size() && std::equal(head.begin(), head.end(), r.begin());
}

// The camera: each answer begins as its request says; the picture holds
// the length the request names, after its header.
const char* CameraRefuses(const Call& c) {
    if (c.doFunc) return nullptr;
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes& q = c.exchanges[i].request;
        const Bytes& line = LineOf(c, i);
        if (Begins(q, {0x56, 0x00, 0x36, 0x01, 0x00}) &&
            !Begins(Cut(line, 20), {0x76, 0x00, 0x36, 0x00, 0x00}))
            return "a freeze answer without 76 00 36 00 00";
        if (Begins(q, {0x56, 0x00, 0x34, 0x01, 0x00}) &&
            !Begins(Cut(line, 20), {0x76, 0x00, 0x34, 0x00, 0x04}))
            return "a length answer without 76 00 34 00 04";
        if (Begins(q, {0x56, 0x00, 0x32}) && q.size() >= 14) {
            const size_t len = static_cast<size_t>(q[10]) << 24 | static_cast<size_t>(q[11]) << 16 |
                               static_cast<size_t>(q[12]) << 8 | q[13];
            if (!Begins(line, {0x76, 0x00, 0x32, 0x00, 0x00, 0xFF, 0xD8}))
                return "a picture answer without its header and FF D8";
            if (line.size() < len + 5) return "a picture shorter than its length";
        }
    }
    return nullptr;
}

// The card controller: every answer 34 bytes whose check word (bytes 31,
// 32, low first) is the sum of bytes 1 to 30; command 0x109D's answer has
// byte 5 clear.
const char* CardRefuses(const Call& c) {
    for (size_t i = 0; i < c.exchanges.size(); ++i) {
        const Bytes r = Cut(LineOf(c, i), 34);
        if (r.size() != 34) return "an answer that is not 34 bytes";
        unsigned sum = 0;
        for (int k = 1; k <= 30; ++k) sum += r[k];
        if ((sum & 0xFFFFu) != (static_cast<unsigned>(r[31]) | static_cast<unsigned>(r[32]) << 8))
            return "an answer with a wrong check word";
        const Bytes& q = c.exchanges[i].request;
        if (c.doFunc && q.size() >= 5 && (q[3] | q[4] << 8) == 0x109D && r[5] != 0)
            return "a refused 0x109D command";
    }
    return nullptr;
}

// ------------------------------------------------------------ module targets

// Control codes (-1 ends a list).
const int kNoFuncs[] = {-1};
const int kLeakFuncs[] = {(6 << 16) + 16, (6 << 16) + 8, (3 << 16) + 16, -1};
const int kElecFuncs[] = {128, -1};
const int kUpsFuncs[] = {1, 8000, 8001, 8002, 8003, -1};
const int kOneFunc[] = {1, 2, -1};
const int kGsmFuncs[] = {31, 32, 33, 3, 34, 35, 0, 1, 2, 30, -1};
const int kAlarmUnitFuncs[] = {31, 51, 32, 52, 33, 34, 35, 53, 20, 10, 11, 30, 50, 36, -1};
const int kSmt120Funcs[] = {31, 51, 32, 52, 33, 34, 35, 53, 30, 36, 40, 50, 20, 10, 11, 59, 90, -1};
const int kDwinFuncs[] = {1, 2, 3, -1};
const int kCardFuncs[] = {0x1081, 0x109D, 0x1082, -1};
const int kAircFuncs[] = {42, 64, 65, 70, -1};
const int kFd220Funcs[] = {5, -1};
const int kPd2206Funcs[] = {0x080040, 0x080041, -1};
const int kRelayFuncs[] = {11, 10, -1};

// Names the modules answer (and a few they do not).
const char* const kVarNames[] = {
    ".Tem",  ".Hum",     ".SF6",    ".O2",    ".O3",   ".PV",    ".Locate",
    ".Vin",  ".Fin",     ".Vout",   ".Aout",  ".Fout", ".Pout",  ".B7",
    ".B0",   ".status",  ".Vbatt",  ".Pbatt", ".Ved",  ".VAed",  ".company",
    ".mode", ".version", ".Vfault", ".Ady",   ".Adl",  ".ygzdn", ".zglys",
    ".pl",   ".sd1",     ".sd6",    ".HH",    "",      ".",      ".NoSuchName",
};

struct Env {
    CheckedDb live, second;
};

Env& EnvOf(int type) {
    static std::map<int, std::unique_ptr<Env>> envs;
    std::unique_ptr<Env>& e = envs[type];
    if (!e) {
        e.reset(new Env);
        // Fewer allocations: SQLite's own small-block store, larger.
        sqlite3_db_config(e->live.Handle(), SQLITE_DBCONFIG_LOOKASIDE, nullptr, 512, 4000);
        sqlite3_db_config(e->second.Handle(), SQLITE_DBCONFIG_LOOKASIDE, nullptr, 512, 4000);
        std::unique_ptr<CSMBase> m(SMCreateModule(type));
        if (!m) {
            fprintf(stderr, "fuzz: no module for type 0x%04x\n", type);
            abort();
        }
        tagSMItem item = bench::MakeItem(7, type, 3);
        ISMBase* sm = m.get();
        sm->SetDb(&e->live, 0);
        sm->SetDb(&e->second, 1);
        sm->RegDb(&e->live, 0);
        e->live.AddDetail(7, type);
        sm->DoItem(&item, 0);
        if (sm->ChkDb(&item) != 1 || !e->live.problem.empty()) {
            fprintf(stderr, "fuzz: set-up of 0x%04x failed: %s\n", type, e->live.problem.c_str());
            abort();
        }
        // Users edit the point notes that briefs quote: every other one holds
        // an apostrophe, a format, a backslash, bytes that are no GBK and is
        // longer than any brief.
        e->live.Own(
            "update tbSMDef set Note='it''s 100%s %n \\ '||cast(x'ff81' as text)||"
            "replace(hex(zeroblob(150)),'00','ab') where Fld % 2 = 1");
    }
    return *e;
}

// The input, field by field; reads zeros past its end.
class Reader {
public:
    Reader(const uint8_t* d, size_t n) : m_d(d), m_n(n) {}
    int U8() { return m_at < m_n ? m_d[m_at++] : (m_at++, 0); }
    int S16() { return static_cast<int16_t>(U8() | U8() << 8); }
    int32_t I32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    bool Chunk(Bytes* out) {
        if (m_at + 2 > m_n) return false;
        size_t len = static_cast<size_t>(U8() | U8() << 8);
        if (len > 2048) len = 2048;
        len = std::min(len, m_n - m_at);
        out->assign(m_d + m_at, m_d + m_at + len);
        m_at += len;
        return true;
    }

private:
    const uint8_t* m_d;
    size_t m_n;
    size_t m_at = 0;
};

std::string Fail(const char* what, const std::string& detail = "") {
    return std::string(what) + (detail.empty() ? "" : ": " + detail);
}

std::string HexOf(const Bytes& b) {
    return bench::HexOf(b.data(), std::min<size_t>(b.size(), 64)) + (b.size() > 64 ? " ..." : "");
}

// Why a successful call's replies break the rule, with the exchanges.
std::string Judge(const Target& t, Call& call, RecordingSer& ser, const char* op) {
    call.exchanges = ser.Take(&call.lines);
    const char* why = t.refuses ? t.refuses(call) : nullptr;
    if (!why) return "";
    std::string s = std::string(op) + " reported success on " + why + " (option " +
                    std::to_string(call.option) + ")";
    for (size_t i = 0; i < call.exchanges.size(); ++i)
        s += "\n  sent " + HexOf(call.exchanges[i].request) + "\n  line " + HexOf(call.lines[i]);
    return s;
}

std::string RunModule(const Target& t, const uint8_t* data, size_t size) {
    Env& env = EnvOf(t.type);
    Input in = Input::Decode(Bytes(data, data + size));
    const int option = in.option % (t.options + 1);
    const int flags = in.flags;
    const int param = in.param, param2 = in.param2, wait = in.wait, addr = in.addr;
    int alarms[4] = {in.alarms, 0, 0, 0};
    const int funcSel = in.func;
    int32_t funcArg = in.funcArg;

    RecordingSer ser;
    std::vector<Bytes>& chunks = in.chunks;
    size_t next = 0;
    if ((flags & 0x20) && next < chunks.size()) ser.Before(chunks[next++]);
    tagSMItem item = bench::MakeItem(7, t.type, addr, option, &ser);
    item.nParam = param;
    item.nParam2 = param2;
    if ((flags & 0x40) && next < chunks.size()) {
        const Bytes& n = chunks[next++];
        if (!n.empty()) memcpy(item.szName, n.data(), std::min(n.size(), sizeof item.szName - 1));
    }
    for (size_t i = next; i < chunks.size(); ++i) ser.Script(chunks[i]);

    env.live.Own("begin");
    env.second.Own("begin");
    std::string failure;
    {
        std::unique_ptr<CSMBase> owner(SMCreateModule(t.type));
        ISMBase* m = owner.get();
        m->SetDb(&env.live, 0);
        m->SetDb(&env.second, 1);
        m->DoItem(&item, 0);  // its rows are there (ChkDb at set-up: it reads nothing of the input)
        const int polls = (flags & 0x80) ? 2 : 1;
        for (int poll = 0; poll < polls && failure.empty(); ++poll) {
            Call call{option, false, {}, {}};
            std::vector<Bytes> before;
            ser.Take(&before);  // what came before belongs to no call
            const int got = m->DataGet(&ser, item.nAddr, wait);
            ++RunCounts().polls;
            if (got == 1) ++RunCounts().polled;
            if (got != 0 && got != 1) failure = Fail("DataGet gave", std::to_string(got));
            if (got == 1 && failure.empty()) failure = Judge(t, call, ser, "DataGet");
            const int points = m->DataSize();
            for (int p = 0; p <= points + 1; ++p) (void)m->DataVal(p);
            (void)m->Data();
            int snap = funcArg;
            const bool stored = (flags & 2) ? false : got == 1;
            const int r = m->DataUpd(flags & 0x11, stored ? alarms : nullptr, &snap, -1,
                                     (flags & 4) ? nullptr : &env.second);
            if (r != 1 && failure.empty())
                failure = Fail("DataUpd did not store on a healthy database");
        }
        if ((flags & 8) && failure.empty()) {
            int n = 0;
            while (t.funcs[n] >= 0) ++n;
            const int func = funcSel < n ? t.funcs[funcSel] : funcArg;
            // A text (the last chunk) in a buffer with room for what a module
            // writes back into it (unread messages).
            Bytes text;
            if (t.textArg && next < chunks.size()) text = chunks.back();
            const int len = t.textArg ? static_cast<int>(text.size()) : 4;
            text.resize(std::max<size_t>(text.size() + 1, 2048), 0);
            void* arg = t.textArg ? static_cast<void*>(text.data()) : static_cast<void*>(&funcArg);
            Call call{option, true, {}, {}};
            std::vector<Bytes> before;
            ser.Take(&before);
            const int got = m->DoFunc(&ser, item.nAddr, func, arg, len);
            if (got > 0) failure = Judge(t, call, ser, "DoFunc");
            (void)m->DoFunc(func, arg, len);  // the short form, through the record's channel
        }
        char buf[256];
        for (const char* name : kVarNames) {
            snprintf(buf, sizeof buf, "%s", name);
            const int n = m->VarEval(buf);
            if (n >= 0 && static_cast<size_t>(n) != strlen(buf) && failure.empty())
                failure = Fail("VarEval's length is not its text's", name);
        }
        if (!chunks.empty()) {  // the last chunk as a variable name of the host's
            const Bytes& c = chunks.back();
            memset(buf, 0, sizeof buf);
            if (!c.empty()) memcpy(buf, c.data(), std::min(c.size(), sizeof buf - 64));
            (void)m->VarEval(buf);
        }
    }
    if (failure.empty() && !env.live.problem.empty()) failure = env.live.problem;
    if (failure.empty() && !env.second.problem.empty()) failure = env.second.problem;
    env.live.problem.clear();
    env.second.problem.clear();
    env.live.Own("rollback");
    env.second.Own("rollback");
    return failure;
}

// One row per fuzz target.  A module joins with a row here (the test suite
// fails for a registered module without one); its input layout is the one
// of FuzzKit.h, its rule the refusals of its protocol.
// clang-format off
const Target kTargets[] = {
    // name           type    options funcs        text   refuses          parse
    {"envir",         0x0501, 5,  kNoFuncs,   false, EnvirRefuses,    nullptr},
    {"sf6",           0x0506, 3,  kNoFuncs,   false, Sf6Refuses,      nullptr},
    {"o3",            0x050B, 2,  kNoFuncs,   false, O3Refuses,       nullptr},
    {"leakpv",        0x0602, 3,  kNoFuncs,   false, LeakPvRefuses,   nullptr},
    {"leak",          0x0601, 4,  kLeakFuncs, false, LeakRefuses,     nullptr},
    {"elec",          0x0101, 37, kElecFuncs, false, ElecRefuses,     nullptr},
    {"onoff",         0x0201, 1,  kOneFunc,   false, OnOffRefuses,    nullptr},
    {"ups",           0x0301, 7,  kUpsFuncs,  false, UpsRefuses,      nullptr},
    {"ups_smart",     0x0303, 1,  kOneFunc,   false, UpsSmartRefuses, nullptr},
    {"ups_east",      0x0306, 1,  kUpsFuncs,  false, UpsEastRefuses,  nullptr},
    {"ups_iii",       0x0309, 1,  kOneFunc,   false, UpsIIIRefuses,   nullptr},
    {"camera",        0x0C01, 2,  kOneFunc,   false, CameraRefuses,   nullptr},
    {"card",          0x0D02, 1,  kCardFuncs, true,  CardRefuses,     nullptr},
    // The notification modules: a poll asks the modem nothing (the SMT-120
    // reads its signal); their dialogues are in DoFunc, with the host's
    // texts and numbers.  Their replies are judged by the sanitizers and
    // the statements only.
    {"alarm_unit",    0x0A00, 1,  kAlarmUnitFuncs, true, nullptr,     nullptr},
    {"gsm",           0x0A01, 4,  kGsmFuncs,  true,  nullptr,         nullptr},
    {"smt120",        0x0A08, 1,  kSmt120Funcs, true, nullptr,        nullptr},
    {"cdma",          0x0A09, 1,  kGsmFuncs,  true,  nullptr,         nullptr},
    {"dwin",          0x0B01, 2,  kDwinFuncs, true,  nullptr,         nullptr},
    // Air conditioning, transformers, digital I/O and the alarm relays:
    // judged by the sanitizers, the statements and the stores (their
    // replies' rules are still to be written here).
    {"aircon",        0x0701, 2,  kAircFuncs, false, nullptr,         nullptr},
    {"aircon_ktc",    0x0704, 1,  kNoFuncs,   false, nullptr,         nullptr},
    {"transformer",   0x0103, 1,  kNoFuncs,   false, nullptr,         nullptr},
    {"transformer_bwdk", 0x050C, 8, kNoFuncs, false, nullptr,         nullptr},
    {"dio",           0x0901, 2,  kNoFuncs,   false, nullptr,         nullptr},
    {"fd220",         0x0902, 2,  kFd220Funcs, false, nullptr,        nullptr},
    {"pd2206",        0x0903, 1,  kPd2206Funcs, false, nullptr,       nullptr},
    {"almdo",         0x0A02, 1,  kRelayFuncs, false, nullptr,        nullptr},
    // Standalone parsers (FuzzParsers.cpp); the card controller's frames
    // are its module's (ChkPack).
    {"ascii2rtu",     0, 0, kNoFuncs, false, nullptr, ParseAscii2Rtu},
    {"ydchk",         0, 0, kNoFuncs, false, nullptr, ParseYdChk},
    {"hexval",        0, 0, kNoFuncs, false, nullptr, ParseHexVal},
    {"asciistr2hex",  0, 0, kNoFuncs, false, nullptr, ParseAsciiStr2HexStr},
    {"buffromstr",    0, 0, kNoFuncs, false, nullptr, ParseBufFromStr},
    {"gbk",           0, 0, kNoFuncs, false, nullptr, ParseCharsets},
    {"unitfile",      0, 0, kNoFuncs, false, nullptr, ParseUnitFile},
    {"simini",        0, 0, kNoFuncs, false, nullptr, ParseSimIni},
    {"simimage",      0, 0, kNoFuncs, false, nullptr, ParseSimImage},
    {"simtranscript", 0, 0, kNoFuncs, false, nullptr, ParseSimTranscript},
    {"gsmdecode",     0, 0, kNoFuncs, false, nullptr, ParseGsmDecode},
    {"gsmencode",     0, 0, kNoFuncs, false, nullptr, ParseGsmEncode},
    {"rmtpacket",     0, 0, kNoFuncs, false, nullptr, ParseRmtPacket},
};
// clang-format on

}  // namespace

Counts& RunCounts() {
    static Counts c;
    return c;
}

const Target* Targets(int* count) {
    if (count) *count = static_cast<int>(sizeof kTargets / sizeof kTargets[0]);
    return kTargets;
}

const Target* FindTarget(const std::string& name) {
    for (const Target& t : kTargets)
        if (name == t.name) return &t;
    return nullptr;
}

const Target* TargetOfType(int ownType) {
    for (const Target& t : kTargets) {
        if (!t.type) continue;
        const SMRegistryRow* row = SMFindRegistryRow(t.type);
        if (row && row->own == ownType) return &t;
    }
    return nullptr;
}

const char* FlashDir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/qxsm-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        dir = d ? d : "/tmp";
        // The folders a host makes: the log's and the pictures'.
        for (const char* sub : {"/tmp", "/www", "/www/wwwpub", "/www/wwwpub/images"})
            mkdir((dir + sub).c_str(), 0755);
    }
    return dir.c_str();
}

std::string Run(const Target& t, const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        ready = true;
        qxsm::SetSleepHook([](unsigned, void*) {}, nullptr);
        qxsm::SetSleepUsHook([](uint64_t, void*) {}, nullptr);
        qxsm::SetConsoleHook([](const char*, void*) {}, nullptr);
        qxsm::SetFlashRoot(FlashDir());
    }
    return t.parse ? t.parse(data, size) : RunModule(t, data, size);
}

Input Input::Decode(const Bytes& b) {
    Reader in(b.data(), b.size());
    Input i;
    i.option = in.U8();
    i.flags = in.U8();
    i.param = in.S16();
    i.param2 = in.S16();
    i.wait = in.U8();
    i.alarms = in.U8();
    i.func = in.U8();
    i.funcArg = in.I32();
    i.addr = in.U8();
    for (Bytes c; in.Chunk(&c);) i.chunks.push_back(c);
    return i;
}

Bytes Input::Encode() const {
    Bytes b{static_cast<uint8_t>(option), static_cast<uint8_t>(flags)};
    auto put16 = [&b](int v) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    put16(param);
    put16(param2);
    b.push_back(static_cast<uint8_t>(wait));
    b.push_back(static_cast<uint8_t>(alarms));
    b.push_back(static_cast<uint8_t>(func));
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>((static_cast<uint32_t>(funcArg) >> (8 * i)) & 0xFF));
    b.push_back(static_cast<uint8_t>(addr));
    for (const Bytes& c : chunks) {
        put16(static_cast<int>(c.size()));
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

}  // namespace qxfuzz
