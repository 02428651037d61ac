// The reference host's notifier: the [alarm:NAME] rules of the unit file.
// A listener of the poll loop, it hears every device's stored result; when a covered device's state
// changes to alarm or fault (and back to normal, where the rule asks for
// it) it composes one GBK text (unit, device, state, brief, time) and sends
// it to every recipient through the notifying device's module (DoFunc), or
// switches an alarm relay.  Every attempt and its result is a row of
// tbAlmSend in the live database, written in a statement of its own.
//
// Bounds:
// - a send runs in the polling thread, between two devices' polls (the
//   loop's RunDue after a device's listeners), at most one message send a
//   cycle (a GSM message holds the thread about 14 s, 9 s once the modem is
//   initialised); further sends wait for the next cycle, or run in the wait
//   between cycles when it has room for one (UseWait; under `serve`
//   SendInWait, one at a time with the control requests between them); a
//   relay switches at once (an ioctl);
// - a failed attempt is tried again `retry_after` seconds later, at most
//   `retries` times, then given up;
// - the hold-off: two messages about one device are at least `holdoff`
//   seconds apart; changes in between wait for its end, when only the
//   state then is sent (if the recipients were told another) with the
//   number of changes; a relay is switched off no sooner than `holdoff`
//   after it went on.
#ifndef QXSM_TOOLS_HOST_HOSTNOTIFY_H
#define QXSM_TOOLS_HOST_HOSTNOTIFY_H

#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostConfig.h"
#include "host/HostListen.h"

class IDbBase;

namespace qxhost {

// A device type that notifies, and how.
struct NotifierKind {
    int type;
    const char* what;    // "GSM modem"
    bool message;        // sends texts to numbers (else: an alarm relay)
    double sendSeconds;  // what one send takes as a rule (the module's kept waits)
    int mostChars;       // the longest text the module sends whole
};
// Null for a type that notifies nothing.
const NotifierKind* FindNotifierKind(int type);
// A device no rule covers by default: a notifier or the display.
bool NotifiesOnly(int type);
// True when `number` can go to a notifier of `type` (digits, a '+' first
// allowed, at most 15 digits with the "86" a GSM modem or an alarm unit puts
// in front); else the reason in *why.
bool RecipientFits(int type, const std::string& number, std::string* why);

// A device's stored result, as the poll loop gives it.
struct NotifyResult {
    int sid = 0;
    std::string name;  // UTF-8
    int type = 0;
    int state = -1;           // as stored: -1 new, 0 normal, 1 alarm, 2 fault
    bool pointAlarm = false;  // a point was in alarm (the table's '!')
    bool stored = true;       // false: nothing was stored, the state is no news
    std::string brief;        // UTF-8
    time_t when = 0;          // 0: now, by the notifier's wall clock
};

// How the notifier reaches a module: DoFunc on the named device, through its
// channel, with `data` (GBK; a zero follows it) and its length.  The
// module's result, or -1 when the device cannot be reached (*why says why).
class NotifySender {
public:
    virtual ~NotifySender() = default;
    virtual int Call(const std::string& device, int func, const std::string& data,
                     std::string* why) = 0;
};

// The notifier's clocks: seconds on a steady clock (hold-offs, retries, the
// wait between cycles), the wall clock (texts, records), and the sleep of a
// test message waiting for a busy unit.  The real ones by default (null
// restores them); tests set their own.
using NotifyNowFn = double (*)(void* ctx);
using NotifyWallFn = time_t (*)(void* ctx);
using NotifySleepFn = void (*)(double seconds, void* ctx);
void SetNotifyClock(NotifyNowFn now, NotifyWallFn wall, void* ctx, NotifySleepFn sleep = nullptr);

// The state word of a text: "告警", "故障", "恢复正常"; kNotifyTest "测试".
enum { kNotifyTest = 100 };
// The text of a message, GBK: "[UNIT] DEVICE STATE: BRIEF TIME" (the time
// local, "2026-12-24 21:30:05"), the brief cut (ending in "...") so that the
// whole holds at most `length` characters; `changes` above 0 adds how many
// changes a hold-off gathered.  UTF-8 in; a character GBK cannot hold
// becomes '?'.
std::string NotifyText(const std::string& unit, const std::string& device, int state,
                       const std::string& brief, time_t when, int length, int changes = 0);

// The rows the modems' and the SMT-120's DataUpd update: one per such
// device in tbAlmGsm of `db` (Type, Port and Addr kept in line with the
// file, State -1 when made).  False with the cause.
bool WriteModemRows(IDbBase* db, const std::vector<DeviceConf>& devices, std::string* err);

// A rule's sends as the service shows them (the JSON API, /metrics).
struct NotifyStatus {
    std::string alarm;     // the rule's name
    std::string notifier;  // its device's name
    std::string what;      // "GSM modem"
    // Attempts that went through (a message sent, a relay switched), and
    // those that did not (each failed try, each message dropped unsent),
    // since the unit started (a reload of the unit file keeps them).
    long long sent = 0, failed = 0;
    int waiting = 0;  // messages queued
    // The last attempt as tbAlmSend records it; `status` empty: none yet.
    std::string time, dest, status, note;
};

class CHostNotifier : public PollListener {
public:
    // `live` takes the records; `say` gets what is worth showing: text for
    // standard output as it comes (a slow send's line is ended once it is
    // done), or with `warn` a failure, one line without its newline, for
    // standard error.
    using SayFn = std::function<void(bool warn, const std::string& line)>;
    CHostNotifier(const HostConfig& cfg, NotifySender* sender, IDbBase* live, SayFn say);

    // tbAlmSend where missing; false with the cause.
    bool Prepare(std::string* err);
    // The state a device had stored before the first poll: what an earlier
    // run told the recipients.
    void Baseline(int sid, int state);
    // A device's stored result: a change makes a message (or a switch).
    void OnResult(const NotifyResult& r);
    // A new cycle: its one send is free again.
    void NewCycle();
    // The poll loop's listener: a new cycle, a device's stored result.
    void CycleBegins(const CycleInfo&) override { NewCycle(); }
    void DevicePolled(const CycleInfo&, const UnitDevice& dev) override;
    // Between two devices' polls: ends of hold-offs, relay switches, and at
    // most one message send a cycle; the number of sends made.
    int RunDue();
    // Seconds the sends of this cycle took.
    double SendSeconds() const { return m_sendSeconds; }
    // The wait between cycles of `seconds`: due sends run while the rest of
    // it holds one; what is left of it.
    double UseWait(double seconds);
    // One step of that wait: ends of hold-offs, relay switches, and one due
    // send that fits in `seconds`; true when an attempt was made.
    bool SendInWait(double seconds);
    // The host stops: what is still queued is recorded as not sent.
    void Stop();
    // `qxsm-host do CONFIG alarm:NAME [TEXT]`: a test message to every
    // recipient at once (a busy unit waited for, at most 50 s; a relay: on,
    // then off), recorded; one line each in *lines.  False when an attempt
    // failed or there is no such rule.
    bool Test(const std::string& alarm, const std::string& text, std::vector<std::string>* lines);

    size_t Queued() const { return m_queue.size(); }
    // Each rule's counts and last attempt; any thread may ask.
    std::vector<NotifyStatus> Status() const;

    // What a notifier hands to the one built from the unit file read again
    // (serve's SIGHUP): the messages not sent yet, what each device's
    // recipients were told and when (the hold-offs go on), the relays'
    // states, the counts.
    struct Carry;
    // Hands it over; this notifier is stopped then, with nothing left to
    // record.
    Carry HandOver();
    // Takes it after Baseline: a message goes on where its rule (by name)
    // still sends to its recipient through the same device; one that does
    // not, and a change its rule's hold-off held, is recorded as not sent.
    void TakeOver(Carry&& old);

private:
    // A covered device, for one rule.
    struct Track {
        int sid = 0;
        std::string name;
        int state = -1;         // the state last stored (a point in alarm counted where asked)
        int told = 0;           // what the recipients were last told (0: nothing in alarm)
        double madeAt = -1e18;  // when the last message about it was made
        bool held = false;      // a change waits for the end of the hold-off
        int changes = 0;        // changes since the last message, within the hold-off
        std::string brief;      // the latest result's
        time_t when = 0;
    };
    struct Rule {
        AlarmConf conf;
        const NotifierKind* kind = nullptr;
        int notifierSid = 0;
        std::vector<Track> tracks;
        double expect = 0;       // seconds a send takes: the kind's, or the longest seen
        bool unitReady = false;  // the alarm unit has its channel time-outs (code 36)
        int relay = -1;          // what the relay was switched to: -1 not known, 0 off, 1 on
        double relayOnAt = -1e18;
        int relayTries = 0;    // failed attempts of the switch wanted
        int relayFailed = -1;  // a switch given up: not tried again until another is wanted
        double relayDue = 0;
        int cause = 0;  // the SID whose change the relay follows
    };
    // A message to one recipient.
    struct Send {
        size_t rule = 0;
        int sid = 0, state = 0;
        std::string dest, text;  // text: GBK
        int tries = 0;           // attempts made
        double due = 0;
    };

    static bool Covered(const AlarmConf& c, int state);
    Track* Find(Rule& rule, int sid);
    void Change(Rule& rule, Track& t);
    void Make(size_t rule, Track& t, int changes);
    void HoldOffsEnded();
    void SwitchRelays();
    void SwitchRelay(size_t ri);
    // One due message: true when an attempt was made.  `room`: seconds the
    // send must fit in (negative: no limit).
    bool SendOne(double room);
    // One attempt: 1 sent, 0 failed, -1 the notifier is busy (nothing sent);
    // the last DoFunc's result (-1: the device not reached) in *result.
    int Attempt(Rule& rule, const std::string& dest, const std::string& text, std::string* note,
                int* result);
    void Record(const Rule& rule, int sid, int state, const std::string& dest, int attempt,
                int result, const char* status, const std::string& text, const std::string& note);
    std::string Name(const Rule& rule) const;

    // Whether a worth-telling change is held (back to normal after an alarm
    // the recipients were told, or a covered state they were not told).
    static bool Untold(const AlarmConf& c, const Track& t);
    // The waiting counts of Status().
    void Publish();

    HostConfig m_cfg;
    NotifySender* m_sender;
    IDbBase* m_live;
    SayFn m_say;
    std::vector<Rule> m_rules;
    std::deque<Send> m_queue;
    bool m_sentThisCycle = false;
    double m_sendSeconds = 0;
    bool m_stopped = false;
    bool m_saidRecord = false;
    mutable std::mutex m_statusMutex;
    std::vector<NotifyStatus> m_status;  // by rule, as m_rules
};

struct CHostNotifier::Carry {
    std::vector<Rule> rules;
    std::deque<Send> queue;  // each send's rule indexes `rules`
    std::vector<NotifyStatus> status;
    // Messages it holds (queued or held off).
    size_t Messages() const;
};

}  // namespace qxhost

#endif
