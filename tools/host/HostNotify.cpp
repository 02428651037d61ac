/*
 * Turns the stored states of devices into alarm messages and relay switching, following the rules
 * of the unit file. OnResult notes each new state in the rule's track of the device; Change has
 * Make queue a message per recipient at once, or holds it back until the hold-off ends. RunDue and
 * UseWait work through the queue and the relays by way of the NotifySender, with retries, and
 * Record writes each attempt to tbAlmSend. Prepare has to create that table first, and Baseline
 * sets the states from which changes count. Only m_status has a lock; the rest expects one calling
 * thread at a time.
 */
#include "host/HostNotify.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "IDbBase.h"
#include "textkit/TextKit.h"

namespace qxhost {

using namespace qxtext;

namespace {

// The notifiers.  What a send takes as a rule is what its module's kept
// waits add up to: a GSM modem's first message about 14 s (the modem test
// 2 s, the initialisation 4.5 s, the service centre 0.5 s, the message 7 s),
// an alarm unit's or an SMT-120's what the unit takes to answer, a CDMA
// modem's 0.6 s; a relay is an ioctl.  The characters a text may hold: the
// modules' 511 bytes, the CDMA message's 122 characters, the alarm unit's
// request of 512 bytes (with the number and two zeros).
const NotifierKind kKinds[] = {
    {.type = 0x0A01, .what = "GSM modem", .message = true, .sendSeconds = 14, .mostChars = 255},
    {.type = 0x0A09, .what = "CDMA modem", .message = true, .sendSeconds = 1, .mostChars = 122},
    {.type = 0x0A00, .what = "alarm unit", .message = true, .sendSeconds = 1, .mostChars = 240},
    {.type = 0x0A08, .what = "SMT-120", .message = true, .sendSeconds = 1, .mostChars = 255},
    {.type = 0x0A02, .what = "alarm relay", .message = false, .sendSeconds = 0, .mostChars = 0},
};
// Not a notifier itself, but NotifiesOnly counts it, so a rule that names no devices does not
// watch it.
const int kDisplay = 0x0B01;
// The codes of a send (README, "Alarm notification").
enum {
    kSendNumberText = 3,  // GSM, CDMA: "NUMBER;TEXT"
    kReady = 30,          // SMT-120: 1 ready, 0 busy
    kNumber = 31,         // alarm unit, SMT-120: the number
    kSendText = 35,       // alarm unit, SMT-120: store the text and send it
    kTimeOuts = 36,       // alarm unit: its channel's time-outs, once
    kRelayOff = 10,
    kRelayOn = 11,
};
// Messages waiting at most (a rule makes one per device and hold-off).
const size_t kMostQueued = 64;
// A second GSM part costs its own send (9 s).
const double kPartSeconds = 9;
// The longest a test message waits for a busy unit (an SMT-120 after a call).
const int kMostBusyWait = 50;

// The steady clock does not jump when the system time is set, so hold-offs and retries keep their
// length. The wall clock serves only for the times in texts and records.
double RealNow(void*) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
time_t RealWall(void*) {
    return time(nullptr);
}
void RealSleep(double seconds, void*) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}
// The clock functions have no lock: SetNotifyClock is to be called while no notifier is at work.
NotifyNowFn g_now = RealNow;
NotifyWallFn g_wall = RealWall;
NotifySleepFn g_sleep = RealSleep;
void* g_clockCtx = nullptr;

double Now() {
    return g_now(g_clockCtx);
}
time_t Wall() {
    return g_wall(g_clockCtx);
}

std::string TimeText(time_t when) {
    struct tm tm;
    localtime_r(&when, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Characters of UTF-8 text (a GSM part carries 67 of them as UCS-2).
int Chars(const std::string& s) {
    int n = 0;
    // Bytes of the form 10xxxxxx continue a character and are not counted: "告警" has six bytes and
    // counts as 2.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The first `n` characters.
std::string Head(const std::string& s, int n) {
    size_t i = 0;
    for (int k = 0; i < s.size(); ++i) {
        // Stops at the first byte of character n + 1, so a character is never cut in two. A text
        // with n characters or fewer comes back whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && k++ == n) break;
    }
    return s.substr(0, i);
}

// GBK, a character it cannot hold as '?'.
std::string ToGbk(const std::string& utf8) {
    std::string out;
    // The usual case converts in one go. Only when that fails is the text converted character by
    // character, so that one bad character costs a single '?' and not the whole text.
    if (Utf8ToGbk(utf8, &out)) return out;
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
        size_t n = 1;
        while (i + n < utf8.size() && (static_cast<unsigned char>(utf8[i + n]) & 0xC0) == 0x80) ++n;
        std::string one;
        out += Utf8ToGbk(utf8.substr(i, n), &one) ? one : "?";
        i += n;
    }
    return out;
}

// The words are UTF-8, for the console lines as well as for NotifyText, which converts its
// finished text to GBK.
std::string StateWord(int state) {
    switch (state) {
        case 0: return "恢复正常";
        case 1: return "告警";
        case 2: return "故障";
        case kNotifyTest: return "测试";
        default: return std::to_string(state);
    }
}

// A number as the module takes it: the GSM modem and the alarm unit put
// "86" in front of one that lacks it, the CDMA modem dials digits only; the
// SMT-120 takes the '+'.
std::string ModuleNumber(int type, const std::string& number) {
    if (type != 0x0A08 && !number.empty() && number[0] == '+') return number.substr(1);
    return number;
}

}  // namespace

// A null function brings back the real one, so a call with nulls throughout restores the system's
// clocks and drops the context.
void SetNotifyClock(NotifyNowFn now, NotifyWallFn wall, void* ctx, NotifySleepFn sleep) {
    g_now = now ? now : RealNow;
    g_wall = wall ? wall : RealWall;
    g_sleep = sleep ? sleep : RealSleep;
    g_clockCtx = now || wall || sleep ? ctx : nullptr;
}

// The pointer leads into the constant table above and stays valid for the whole run: rules keep
// it, and TakeOver compares kinds by address. Null means the type is no notifier.
const NotifierKind* FindNotifierKind(int type) {
    for (const NotifierKind& k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}

// A rule without a device list leaves these types out. One that is named in the list is watched
// all the same, except the rule's own notifier.
bool NotifiesOnly(int type) {
    return FindNotifierKind(type) || type == kDisplay;
}

bool RecipientFits(int type, const std::string& number, std::string* why) {
    const NotifierKind* kind = FindNotifierKind(type);
    // The comma operator sets the reason and then returns false; the other refusals below do the
    // same.
    if (!kind || !kind->message) return *why = "an alarm relay sends no messages", false;
    const std::string digits = !number.empty() && number[0] == '+' ? number.substr(1) : number;
    if (digits.size() < 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return *why = "not a phone number (digits, a '+' first allowed)", false;
    size_t n = digits.size();
    // The module's own 86 counts towards the limit: 14 digits without it make 16 and are refused,
    // while 14 digits that begin with 86 stay 14 and pass.
    if ((type == 0x0A01 || type == 0x0A00) && digits.compare(0, 2, "86") != 0) n += 2;
    if (n > 15)
        return *why = fmt::format(
                   "too long for a {}: at most 15 digits{}", kind->what,
                   type == 0x0A01 || type == 0x0A00 ? " with the 86 the module puts in front" : ""),
               false;
    return true;
}

// Puts together unit, device, state, brief, number of changes and time, and shortens the brief
// first. With unit "A", device "UPS", state 1 and length 67 the head takes 10 characters and the
// time 20, which leaves 37: a brief of 50 characters is cut so that its ": ", 32 characters and
// "..." fill them.
std::string NotifyText(const std::string& unit, const std::string& device, int state,
                       const std::string& brief, time_t when, int length, int changes) {
    const std::string head = "[" + unit + "] " + device + " " + StateWord(state);
    const std::string extra = changes > 0 ? fmt::format(" (期间变化{}次)", changes) : "";
    const std::string tail = " " + TimeText(when);
    std::string body = brief.empty() ? std::string() : ": " + brief;
    const int room = length - Chars(head) - Chars(extra) - Chars(tail);
    // With 5 characters or fewer a brief that does not fit is left out entirely; with 6 its first
    // character still shows before the dots.
    if (Chars(body) > room) body = room > 5 ? Head(body, room - 3) + "..." : std::string();
    std::string text = head + body + extra + tail;
    // Names too long for the text keep its time.
    if (Chars(text) > length) text = Head(head, length - Chars(tail)) + tail;
    // Converted last, because the lengths above are counted on UTF-8 and Head cuts by its byte
    // pattern.
    return ToGbk(text);
}

bool WriteModemRows(IDbBase* db, const std::vector<DeviceConf>& devices, std::string* err) {
    for (const DeviceConf& d : devices) {
        // Only the two modems and the SMT-120 get a row here; the alarm unit and the relay are
        // passed over.
        if (d.type != 0x0A01 && d.type != 0x0A08 && d.type != 0x0A09) continue;
        // The update touches a row only when something differs, so DateUpd and State of an
        // existing row stay as they are. "is not" also finds a difference to NULL, which "<>"
        // would miss. The insert then adds the row only where the SID has none.
        const std::string sql = fmt::format(
            "update tbAlmGsm set Type={1},Port={2},Addr={3} where SID={0} and "
            "(Type is not {1} or Port is not {2} or Addr is not {3});"
            "insert into tbAlmGsm(SID,Type,Port,Addr,DateUpd,State) select {0},{1},{2},{3},"
            "datetime(CURRENT_TIMESTAMP,'localtime'),-1 where not exists (select 1 from tbAlmGsm "
            "where SID={0})",
            d.sid, d.type, d.port, d.addr);
        // Stops at the first device that fails. No transaction is opened here, so undoing the rows
        // before it is up to the caller.
        if (db->Exec(sql.c_str()) != 0) {
            *err = fmt::format("cannot write the modem row of {} in tbAlmGsm: {}", d.name,
                               db->GetLastError());
            return false;
        }
    }
    return true;
}

// ---- the notifier

CHostNotifier::CHostNotifier(const HostConfig& cfg, NotifySender* sender, IDbBase* live, SayFn say)
    : m_cfg(cfg), m_sender(sender), m_live(live), m_say(std::move(say)) {
    for (const AlarmConf& a : m_cfg.alarms) {
        Rule r;
        r.conf = a;
        const DeviceConf* n = m_cfg.FindDevice(a.notifier);
        // Null when the notifier is not among the devices or is of another type. Such a rule is
        // skipped, and the rest of the code relies on kind being set.
        r.kind = n ? FindNotifierKind(n->type) : nullptr;
        if (!r.kind) continue;  // the unit file's reader refuses it
        r.notifierSid = n->sid;
        // The module would cut a longer text at its end, and the time with it.
        if (r.kind->message && r.conf.length > r.kind->mostChars) r.conf.length = r.kind->mostChars;
        // The seconds SendOne reckons with before it starts a send in a pause. A GSM rule of 67
        // characters expects 14, one of 68 expects 14 + 9 = 23.
        r.expect = r.kind->sendSeconds;
        if (r.kind->type == 0x0A01 && r.conf.length > 67) r.expect += kPartSeconds;
        for (const DeviceConf& d : m_cfg.devices) {
            // An empty list means every device that does not itself only give notice.
            bool covered = a.devices.empty() ? !NotifiesOnly(d.type) : false;
            for (const std::string& name : a.devices) covered = covered || SameText(name, d.name);
            // The notifier is never watched by its own rule, even when the list names it: a
            // modem's fault is not reported through that same modem.
            if (!covered || d.sid == n->sid) continue;
            Track t;
            t.sid = d.sid;
            t.name = d.name;
            r.tracks.push_back(t);
        }
        // Rules and statuses are added in pairs, so one index fits both, and Publish depends on
        // that. A queued Send also keeps its rule by index, so the order must not change
        // afterwards.
        m_rules.push_back(r);
        NotifyStatus st;
        st.alarm = a.name;
        st.notifier = a.notifier;
        st.what = r.kind->what;
        m_status.push_back(st);
    }
}

bool CHostNotifier::Prepare(std::string* err) {
    // Does nothing to a table that exists already, so it can run at each start. Without the table
    // the inserts in Record fail.
    if (m_live->Exec("create table if not exists tbAlmSend(ID INTEGER PRIMARY KEY,DateUpd "
                     "DATETIME,Alarm TEXT,Notifier INTEGER,SID INTEGER,State INTEGER,Dest "
                     "TEXT,Try INTEGER,Result INTEGER,Status TEXT,Text TEXT,Note TEXT)") == 0)
        return true;
    *err = std::string("cannot create tbAlmSend: ") + m_live->GetLastError();
    return false;
}

// Normal, unknown and negative states are not covered by any rule; going back to normal is judged
// separately, by what was told before.
bool CHostNotifier::Covered(const AlarmConf& c, int state) {
    return (state == 1 && c.onAlarm) || (state == 2 && c.onFault);
}

CHostNotifier::Track* CHostNotifier::Find(Rule& rule, int sid) {
    for (Track& t : rule.tracks)
        if (t.sid == sid) return &t;
    return nullptr;
}

std::string CHostNotifier::Name(const Rule& rule) const {
    return "alarm " + rule.conf.name;
}

// Takes over a state without sending anything. A device found in a covered alarm counts as told,
// so its later return to normal is still reported where the rule asks for that.
void CHostNotifier::Baseline(int sid, int state) {
    for (Rule& rule : m_rules) {
        Track* t = Find(rule, sid);
        if (!t || state < 0) continue;
        t->state = state;
        t->told = Covered(rule.conf, state) ? state : 0;
        // For a relay rule this names the device in the record when the next SwitchRelays turns
        // the relay on.
        if (t->told) rule.cause = sid;
    }
}

void CHostNotifier::DevicePolled(const CycleInfo&, const UnitDevice& dev) {
    NotifyResult r;
    r.sid = dev.conf.sid;
    r.name = dev.conf.name;
    r.type = dev.conf.type;
    r.state = dev.last.state;
    r.stored = dev.last.stored;
    r.brief = dev.last.brief;
    for (const PointValue& pv : dev.last.values) r.pointAlarm = r.pointAlarm || pv.alarm;
    OnResult(r);
}

void CHostNotifier::OnResult(const NotifyResult& r) {
    // A result that was not stored is ignored, so messages speak only of states the database holds
    // too.
    if (!r.stored || m_stopped) return;
    for (Rule& rule : m_rules) {
        Track* t = Find(rule, r.sid);
        if (!t) continue;
        // With the points option a normal device that has a point in alarm counts as in alarm; a
        // fault stays a fault.
        const int state = rule.conf.points && r.state == 0 && r.pointAlarm ? 1 : r.state;
        if (state < 0) continue;  // not stored yet
        // Refreshed even when the state is the same, so a message held back goes out with the
        // latest brief and time.
        t->brief = r.brief;
        t->when = r.when ? r.when : Wall();
        // Only a change goes further. A device that stays in alarm for a hundred polls gives one
        // message.
        if (state == t->state) continue;  // no change, no message
        t->state = state;
        Change(rule, *t);
    }
    Publish();
}

void CHostNotifier::Change(Rule& rule, Track& t) {
    // Remembered for relays too: it is the device named when the relay is switched.
    rule.cause = t.sid;
    if (!rule.kind->message) return;  // the relay follows its devices (SwitchRelays)
    // A return to normal is worth telling only when the last thing told was a covered state. With
    // onFault off, a device going from 2 to 0 causes no message.
    const bool report = Covered(rule.conf, t.state) ||
                        (t.state == 0 && rule.conf.normal && Covered(rule.conf, t.told));
    // Within the hold-off every change is counted, and one worth telling
    // waits for its end.
    if (Now() - t.madeAt < rule.conf.holdoff) {
        ++t.changes;
        t.held = t.held || report;
        return;
    }
    // Make takes the index because a Send stores it, so rule has to be an element of m_rules and
    // not a copy.
    if (report) Make(static_cast<size_t>(&rule - m_rules.data()), t, 0);
}

void CHostNotifier::Make(size_t ri, Track& t, int changes) {
    Rule& rule = m_rules[ri];
    const std::string text =
        NotifyText(m_cfg.unit.name, t.name, t.state, t.brief, t.when, rule.conf.length, changes);
    // Marked as told when the message is made, not when it arrives: a message given up later is
    // not made again for the same state.
    t.told = t.state;
    t.madeAt = Now();
    t.held = false;
    t.changes = 0;
    for (const std::string& dest : rule.conf.to) {
        // The limit counts messages, not changes: a change with three recipients takes three
        // places. Those without a place are recorded with try 0, and the hold-off runs all the
        // same.
        if (m_queue.size() >= kMostQueued) {
            Record(rule, t.sid, t.state, dest, 0, 0, "dropped", text, "too many messages waiting");
            m_say(true, fmt::format("{}: {} {} to {} dropped: {} messages are waiting already",
                                    Name(rule), t.name, StateWord(t.state), dest, kMostQueued));
            continue;
        }
        Send s;
        s.rule = ri;
        s.sid = t.sid;
        s.state = t.state;
        s.dest = dest;
        s.text = text;
        s.due = Now();
        m_queue.push_back(s);
    }
}

void CHostNotifier::HoldOffsEnded() {
    for (size_t ri = 0; ri < m_rules.size(); ++ri) {
        Rule& rule = m_rules[ri];
        for (Track& t : rule.tracks) {
            // An alarm told at 0 s, normal at 100 s and alarm again at 200 s ends where the
            // recipients believe it to be: nothing is sent and the count starts afresh.
            if (!t.held || Now() - t.madeAt < rule.conf.holdoff) continue;
            // Only the state now, and only when the recipients were told
            // another.
            if (Untold(rule.conf, t)) {
                Make(ri, t, t.changes);
            } else {
                t.held = false;
                t.changes = 0;
            }
        }
    }
}

void CHostNotifier::SwitchRelays() {
    for (size_t ri = 0; ri < m_rules.size(); ++ri)
        if (!m_rules[ri].kind->message) SwitchRelay(ri);
}

// Works from the present states and not from single changes, so it can be called as often as
// wanted: it acts only when the relay should stand differently from what this rule last achieved.
void CHostNotifier::SwitchRelay(size_t ri) {
    Rule& rule = m_rules[ri];
    bool any = false;
    for (const Track& t : rule.tracks) any = any || Covered(rule.conf, t.state);
    // On while a device is in alarm; off again only where the rule asks for
    // it, and not before the hold-off has passed since it went on.
    const int want = any ? 1 : rule.conf.normal && rule.relay == 1 ? 0 : -1;
    // A relay this rule did not switch on is never switched off by it. Once nothing needs doing
    // the failures are forgotten, so the next need gets its full number of tries.
    if (want < 0 || want == rule.relay) {
        rule.relayTries = 0;
        rule.relayFailed = -1;
        return;
    }
    const double now = Now();
    // relayFailed holds the position given up on, which stops further tries for it; relayDue holds
    // back the next try after a failure.
    if (want == rule.relayFailed || now < rule.relayDue) return;
    if (want == 0 && now - rule.relayOnAt < rule.conf.holdoff) return;
    const Track* cause = Find(rule, rule.cause);
    // Without a tracked cause the wanted position stands in for the state in the record.
    const int state = cause ? cause->state : want;
    const std::string what = want ? "on" : "off";
    std::string why;
    const int r = m_sender->Call(rule.conf.notifier, want ? kRelayOn : kRelayOff, "", &why);
    ++rule.relayTries;
    const std::string who = cause ? cause->name + " " + StateWord(state) : "";
    // Only the answer 1 counts as switched, and only then does the remembered position change.
    // Below zero the reason comes from the sender, not from the module.
    if (r == 1) {
        rule.relay = want;
        if (want) rule.relayOnAt = now;
        Record(rule, rule.cause, state, rule.conf.notifier, rule.relayTries, r, "switched", what,
               "");
        m_say(false,
              fmt::format("{}: {}: {} switched {}\n", Name(rule), who, rule.conf.notifier, what));
        rule.relayTries = 0;
        return;
    }
    const std::string note = r < 0 ? why : fmt::format("DoFunc({}) = {}", want ? 11 : 10, r);
    // relayTries already counts this attempt: with retries at 2 the first and second failures are
    // tried again and the third gives up.
    const bool again = rule.relayTries <= rule.conf.retries;
    Record(rule, rule.cause, state, rule.conf.notifier, rule.relayTries, r,
           again ? "failed" : "given up", what, note);
    m_say(true,
          fmt::format("{}: {}: {} not switched {} ({}); {}", Name(rule), who, rule.conf.notifier,
                      what, note,
                      again ? fmt::format("again in {:g} s (try {} of {})", rule.conf.retryAfter,
                                          rule.relayTries + 1, rule.conf.retries + 1)
                            : "given up"));
    if (again) {
        rule.relayDue = now + rule.conf.retryAfter;
    } else {
        rule.relayFailed = want;
        rule.relayTries = 0;
    }
}

// Gives 1 for sent, 0 for failed and -1 for a busy unit. The note and result are those of the last
// call made, so they tell which step failed.
int CHostNotifier::Attempt(Rule& rule, const std::string& dest, const std::string& text,
                           std::string* note, int* result) {
    const int type = rule.kind->type;
    const std::string& dev = rule.conf.notifier;
    const std::string number = ModuleNumber(type, dest);
    std::string why;
    auto call = [&](int func, const std::string& data) {
        const int r = m_sender->Call(dev, func, data, &why);
        *note = r < 0 ? why : fmt::format("DoFunc({}) = {}", func, r);
        *result = r;
        return r;
    };
    // These modems take number and text in one call; the other units need the number first and
    // then the text.
    if (type == 0x0A01 || type == 0x0A09) return call(kSendNumberText, number + ";" + text) == 1;
    if (type == 0x0A08) {
        // The unit stays busy a while after each action (20 s after it is
        // set up, 15 s after a message): the message waits for it.
        const int ready = call(kReady, "");
        // A call that failed is a failed attempt and uses up a try. The answer 0 only means busy,
        // and the message waits without losing one.
        if (ready < 0) return 0;
        if (ready == 0) return -1;
    } else if (!rule.unitReady) {
        // Its answer is not looked at, and the calls that follow overwrite the note and the
        // result.
        call(kTimeOuts, "");  // the unit's channel time-outs, once
        rule.unitReady = true;
    }
    if (call(kNumber, number) <= 0) {
        // The addition is made only when the module itself answered; otherwise the note holds the
        // sender's reason for the failed call.
        if (note->compare(0, 6, "DoFunc") == 0) *note += ": the number was refused";
        return 0;
    }
    return call(kSendText, text) == 1;
}

// Makes at most one attempt and gives true when one was made, whether or not it succeeded. False
// means nothing was due, nothing fitted into room, or the unit was busy. A negative room sets no
// limit.
bool CHostNotifier::SendOne(double room) {
    const double now = Now();
    for (size_t i = 0; i < m_queue.size(); ++i) {
        Send& s = m_queue[i];
        Rule& rule = m_rules[s.rule];
        // An entry that is not due or would take too long is passed over, so a later one that fits
        // can overtake it.
        if (s.due > now || (room >= 0 && rule.expect > room)) continue;
        // A message taken over from another notifier may concern a device this rule does not
        // watch; its SID then stands for the name.
        const Track* t = Find(rule, s.sid);
        const std::string who =
            fmt::format("{}: {} {} to {}", Name(rule), t ? t->name : std::to_string(s.sid),
                        StateWord(s.state), s.dest);
        // A send that takes seconds says what it does before it starts.
        const bool slow = rule.expect > 2;
        if (slow) m_say(false, fmt::format("{} through {} ... ", who, rule.conf.notifier));
        std::string note;
        const double start = Now();
        int result = 0;
        const int r = Attempt(rule, s.dest, s.text, &note, &result);
        const double took = Now() - start;
        m_sendSeconds += took;
        // Busy costs no try. The message is due again in a second, and false ends the loop in
        // UseWait, which would otherwise keep asking the unit.
        if (r < 0) {
            if (slow) m_say(false, "busy: sent once it is ready\n");
            s.due = Now() + 1;
            return false;
        }
        if (!slow) m_say(false, fmt::format("{} through {}: ", who, rule.conf.notifier));
        // The estimate only grows: a GSM send that took 20 s instead of 14 makes later ones start
        // only in pauses of at least 20 s.
        if (took > rule.expect) rule.expect = took;
        ++s.tries;
        if (r == 1) {
            // Recorded before the erase, since s refers to the entry in the queue and is no longer
            // valid after it.
            Record(rule, s.sid, s.state, s.dest, s.tries, 1, "sent", s.text, note);
            m_say(false, fmt::format("sent ({:.1f} s)\n", took));
            m_queue.erase(m_queue.begin() + static_cast<long>(i));
            return true;
        }
        // s.tries includes this attempt, so retries at 2 allows three in all.
        const bool again = s.tries <= rule.conf.retries;
        Record(rule, s.sid, s.state, s.dest, s.tries, result, again ? "failed" : "given up", s.text,
               note);
        m_say(false, fmt::format("not sent ({:.1f} s)\n", took));
        m_say(true, fmt::format(
                        "{}: not sent through {} ({}); {}", who, rule.conf.notifier, note,
                        again ? fmt::format("again in {:g} s (try {} of {})", rule.conf.retryAfter,
                                            s.tries + 1, rule.conf.retries + 1)
                              : fmt::format("given up after {} tries", s.tries)));
        if (again)
            s.due = Now() + rule.conf.retryAfter;
        else
            m_queue.erase(m_queue.begin() + static_cast<long>(i));
        return true;
    }
    return false;
}

int CHostNotifier::RunDue() {
    if (m_stopped) return 0;
    // Comes first, because a hold-off that ends here may queue a message that can go out in this
    // same call.
    HoldOffsEnded();
    SwitchRelays();
    // One attempt per cycle at most, however long it takes, so a full queue cannot stretch a cycle
    // by more than one send.
    const bool sent = !m_sentThisCycle && SendOne(-1);
    m_sentThisCycle = m_sentThisCycle || sent;
    Publish();
    return sent ? 1 : 0;
}

void CHostNotifier::NewCycle() {
    // Has to be called for each cycle: RunDue attempts nothing more until this flag is cleared.
    m_sentThisCycle = false;
    m_sendSeconds = 0;
}

// Uses the pause between cycles for sending and returns what is left of it. With 60 s and sends of
// 14 s each, four go out and 4 s remain.
double CHostNotifier::UseWait(double seconds) {
    if (m_stopped || seconds <= 0) return seconds;
    const double start = Now();
    // The time left is worked out anew before each send, so a slow one leaves less room for the
    // next. The loop ends when no attempt was made.
    while (SendInWait(seconds - (Now() - start))) {
    }
    const double left = seconds - (Now() - start);
    return left > 0 ? left : 0;
}

bool CHostNotifier::SendInWait(double seconds) {
    if (m_stopped) return false;
    // Hold-offs and relays are seen to even when no time is left for a message.
    HoldOffsEnded();
    SwitchRelays();
    const bool sent = seconds > 0 && SendOne(seconds);
    Publish();
    return sent;
}

void CHostNotifier::Stop() {
    if (m_stopped) return;
    // A change the hold-off still holds is a message not sent too.
    for (Rule& rule : m_rules)
        for (Track& t : rule.tracks) t.madeAt = t.held ? -1e18 : t.madeAt;
    // The loop above moved the start of each held change far into the past, so this queues them as
    // ordinary messages, and they are recorded as dropped with the others.
    HoldOffsEnded();
    m_stopped = true;
    if (m_queue.empty()) return;
    for (const Send& s : m_queue)
        Record(m_rules[s.rule], s.sid, s.state, s.dest, s.tries, 0, "dropped", s.text,
               "the host stopped");
    m_say(true, fmt::format("{} alarm message{} not sent: the host stopped (tbAlmSend lists {})",
                            m_queue.size(), m_queue.size() == 1 ? "" : "s",
                            m_queue.size() == 1 ? "it" : "them"));
    m_queue.clear();
    Publish();
}

// Like the test in Change, except that a covered state the recipients already know is no news. A
// fault after a told alarm is, if the rule covers faults.
bool CHostNotifier::Untold(const AlarmConf& c, const Track& t) {
    return (Covered(c, t.state) && t.state != t.told) ||
           (t.state == 0 && c.normal && Covered(c, t.told));
}

size_t CHostNotifier::Carry::Messages() const {
    // A held change that still has to be told counts once per recipient, as Make would queue it.
    size_t n = queue.size();
    for (const Rule& r : rules)
        for (const Track& t : r.tracks)
            if (t.held && Untold(r.conf, t)) n += r.conf.to.size();
    return n;
}

CHostNotifier::Carry CHostNotifier::HandOver() {
    Carry c;
    // The swap leaves this notifier without rules or queue, and it counts as stopped, so a later
    // Stop does not record the handed-over messages as dropped.
    c.rules.swap(m_rules);
    c.queue.swap(m_queue);
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        c.status = m_status;
    }
    m_stopped = true;
    return c;
}

// Continues an earlier notifier's work under the present rules, matching them by name. Baseline is
// expected to have set the states before; what was told and the hold-offs come from the old
// tracks.
void CHostNotifier::TakeOver(Carry&& old) {
    auto find = [this](const std::string& name) -> Rule* {
        for (Rule& r : m_rules)
            if (SameText(r.conf.name, name)) return &r;
        return nullptr;
    };
    // The same rule sends on through the same device.
    auto same = [](const Rule* r, const Rule& o) {
        // Both kinds point into the same table, so comparing the addresses compares the types.
        return r && r->kind == o.kind && SameText(r->conf.notifier, o.conf.notifier);
    };
    const char* const gone = "its rule in the unit file read again does not send it";
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        for (NotifyStatus& st : m_status)
            for (const NotifyStatus& was : old.status)
                if (SameText(st.alarm, was.alarm)) {
                    // The counts and the last result go on, while the notifier and its kind are
                    // those of the new rule.
                    const NotifyStatus keep = st;
                    st = was;
                    st.notifier = keep.notifier;
                    st.what = keep.what;
                }
    }
    for (Rule& o : old.rules) {
        Rule* r = find(o.conf.name);
        if (same(r, o)) {
            // Knowing the relay's position lets the new rule switch off what the old one switched
            // on.
            r->relay = o.relay;
            r->relayOnAt = o.relayOnAt;
            r->cause = o.cause;
            r->expect = std::max(r->expect, o.expect);
        }
        for (const Track& t : o.tracks) {
            if (Track* n = r ? Find(*r, t.sid) : nullptr) {
                // What its recipients were told and when: the hold-off goes
                // on; the state is the one stored (the baseline).
                n->told = t.told;
                n->madeAt = t.madeAt;
                n->held = t.held;
                n->changes = t.changes;
                n->brief = t.brief;
                n->when = t.when;
                continue;
            }
            // The device or its rule is gone. A held change still untold is recorded as dropped
            // for each recipient, with the text it would have had.
            if (!t.held || !Untold(o.conf, t)) continue;
            const std::string text = NotifyText(m_cfg.unit.name, t.name, t.state, t.brief, t.when,
                                                o.conf.length, t.changes);
            for (const std::string& dest : o.conf.to) {
                Record(o, t.sid, t.state, dest, 0, 0, "dropped", text, gone);
                ++dropped;
            }
        }
    }
    for (Send& s : old.queue) {
        const Rule& o = old.rules[s.rule];
        Rule* r = find(o.conf.name);
        // False as well when the rule is gone, so r is not used below unless it points to a rule.
        bool keep = same(r, o);
        if (keep)
            keep = std::find(r->conf.to.begin(), r->conf.to.end(), s.dest) != r->conf.to.end();
        if (keep && m_queue.size() < kMostQueued) {
            // The index pointed into the old rules and is changed to the same rule's place in the
            // new ones. Tries and due time stay as they were.
            s.rule = static_cast<size_t>(r - m_rules.data());
            m_queue.push_back(s);
            continue;
        }
        Record(o, s.sid, s.state, s.dest, s.tries, 0, "dropped", s.text,
               keep ? "too many messages waiting" : gone);
        ++dropped;
    }
    if (dropped)
        m_say(true, fmt::format("{} alarm message{} not sent: {} (tbAlmSend lists {})", dropped,
                                dropped == 1 ? "" : "s", gone, dropped == 1 ? "it" : "them"));
    Publish();
}

std::vector<NotifyStatus> CHostNotifier::Status() const {
    // Returns a copy made under the lock, so another thread may ask while messages are being sent.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_status;
}

void CHostNotifier::Publish() {
    // Counted before the lock is taken, so a reader of the status waits only for the copying.
    std::vector<int> waiting(m_rules.size(), 0);
    for (const Send& s : m_queue)
        if (s.rule < waiting.size()) ++waiting[s.rule];
    std::lock_guard<std::mutex> lock(m_statusMutex);
    for (size_t i = 0; i < m_status.size() && i < waiting.size(); ++i)
        m_status[i].waiting = waiting[i];
}

// Tries a rule at once, past the queue and the hold-off, and leaves the tracks alone. The caller
// is blocked meanwhile. False means an unknown rule or at least one failed step; the lines tell
// which.
bool CHostNotifier::Test(const std::string& alarm, const std::string& text,
                         std::vector<std::string>* lines) {
    Rule* rule = nullptr;
    for (Rule& r : m_rules)
        if (SameText(r.conf.name, alarm)) rule = &r;
    if (!rule) return false;
    bool ok = true;
    const std::string gbk =
        NotifyText(m_cfg.unit.name, rule->conf.name, kNotifyTest,
                   text.empty() ? std::string("告警通知测试") : text, Wall(), rule->conf.length);
    if (!rule->kind->message) {
        // Off is tried even when on failed, and each step gets its own record and line.
        for (int func : {kRelayOn, kRelayOff}) {
            std::string why;
            const int r = m_sender->Call(rule->conf.notifier, func, "", &why);
            const std::string what = func == kRelayOn ? "on" : "off";
            const std::string note = r < 0 ? why : fmt::format("DoFunc({}) = {}", func, r);
            Record(*rule, 0, kNotifyTest, rule->conf.notifier, 1, r,
                   r == 1 ? "test switched" : "test failed", what, note);
            lines->push_back(fmt::format("{}: {} {}: {} ({})", Name(*rule), rule->conf.notifier,
                                         what, r == 1 ? "switched" : "not switched", note));
            ok = ok && r == 1;
        }
        return ok;
    }
    for (const std::string& dest : rule->conf.to) {
        std::string note;
        const double start = Now();
        int result = 0;
        int r = Attempt(*rule, dest, gbk, &note, &result);
        // A test has nothing else to do: it waits for a busy unit (an
        // SMT-120 counts 20 s from its start, 15 s after a message).
        if (r < 0)
            m_say(false, fmt::format("{}: {} is busy: waiting for it (at most {} s)\n", Name(*rule),
                                     rule->conf.notifier, kMostBusyWait));
        // Asks once a second. The limit counts the sleeps, so the time the attempts themselves
        // take comes on top of the 50 s.
        for (int waited = 0; r < 0 && waited < kMostBusyWait; ++waited) {
            g_sleep(1, g_clockCtx);
            r = Attempt(*rule, dest, gbk, &note, &result);
        }
        if (r < 0) note = fmt::format("the unit stayed busy for {} s", kMostBusyWait);
        Record(*rule, 0, kNotifyTest, dest, 1, result, r == 1 ? "test sent" : "test failed", gbk,
               note);
        // The text is converted back from GBK, so the line shows what the recipient gets,
        // including any '?'.
        lines->push_back(fmt::format("{}: test to {} through {}: {} ({}, {:.1f} s): {}",
                                     Name(*rule), dest, rule->conf.notifier,
                                     r == 1 ? "sent" : "not sent", note, Now() - start,
                                     GbkToUtf8(gbk)));
        ok = ok && r == 1;
    }
    return ok;
}

void CHostNotifier::Record(const Rule& rule, int sid, int state, const std::string& dest,
                           int attempt, int result, const char* status, const std::string& text,
                           const std::string& note) {
    // The text is GBK already; the rule's name and the note are UTF-8 and are converted here.
    // SqlText is applied to them because they stand between quotes.
    const std::string sql = fmt::format(
        "insert into tbAlmSend(DateUpd,Alarm,Notifier,SID,State,Dest,Try,Result,Status,Text,"
        "Note) values('{}','{}',{},{},{},'{}',{},{},'{}','{}','{}')",
        TimeText(Wall()), SqlText(ToGbk(rule.conf.name)), rule.notifierSid, sid, state,
        SqlText(dest), attempt, result, status, SqlText(text), SqlText(ToGbk(note)));
    {
        // An attempt goes through when it sent or switched.
        auto ends = [](const std::string& text, const std::string& end) {
            return text.size() >= end.size() &&
                   text.compare(text.size() - end.size(), end.size(), end) == 0;
        };
        // "test sent" and "test switched" count as sent too; "failed", "given up" and "dropped"
        // count as failed. A message that goes out at its third try adds 2 to failed and 1 to
        // sent.
        const bool went = ends(status, "sent") || ends(status, "switched");
        std::lock_guard<std::mutex> lock(m_statusMutex);
        for (NotifyStatus& s : m_status) {
            if (!SameText(s.alarm, rule.conf.name)) continue;
            ++(went ? s.sent : s.failed);
            s.time = TimeText(Wall());
            s.dest = dest;
            s.status = status;
            s.note = note;
        }
    }
    // The status above is already updated, so it stays current even when the table cannot be
    // written.
    if (m_live->Exec(sql.c_str()) == 0 || m_saidRecord) return;
    m_saidRecord = true;  // said once: the sends go on
    m_say(true,
          std::string("cannot record the alarm attempts in tbAlmSend: ") + m_live->GetLastError());
}

}  // namespace qxhost
