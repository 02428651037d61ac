// `show` and `types`: what the live database holds for the unit's devices,
// and which type codes the library serves.
#include <sqlite3.h>
#include <sys/stat.h>

#include <map>

#include <fmt/format.h>

#include "host/HostCatalog.h"
#include "host/HostLib.h"
#include "host/HostStore.h"
#include "host/HostDio.h"
#include "host/HostUnit.h"
#include "hostkit/SqliteDb.h"
#include "textkit/TextKit.h"

namespace qxhost {

using namespace qxtext;

namespace {

// What `show` prints for one device. ShowUnit fills in name, sid, type and configured; ReadDevice
// adds the rest from the database, and the defaults stand for what it does not find.
struct ShownDevice {
    std::string name;
    int sid = 0, type = 0;
    // False for a device found only in the database, whose SID the unit file no longer has.
    bool configured = true;
    bool known = false;  // has a tbSubSysDetail row
    int state = -1;
    std::string lastUpd;
    double age = -1;  // seconds since the last update, -1 unknown
    bool stale = false;
    std::string brief;
    std::string table;
    // Column name and value of the current row, in table order; empty values are not kept.
    std::vector<std::pair<std::string, std::string>> row;
};

// Needs sid and type set. It returns no error: a failed statement just leaves gaps, and ShowUnit
// finds out by comparing the database's failure count before and after.
void ReadDevice(CSqliteDb& db, ShownDevice* d, double staleAfter) {
    d->known = db.QueryInt(fmt::format("select count(*) from tbSubSysDetail where SID={} and "
                                       "Type={} and Fld=0",
                                       d->sid, d->type)
                               .c_str()) > 0;
    // Shown only when known is true, so what this gives for a device without a row does not
    // matter.
    d->state = db.QueryInt(fmt::format("select State from tbSubSysDetail where SID={} and Type={} "
                                       "and Fld=0 order by ID limit 1",
                                       d->sid, d->type)
                               .c_str());
    d->lastUpd =
        db.QueryText(fmt::format("select LastUpd from tbSMBrief where SID={}", d->sid).c_str());
    // The database holds GBK text, the output is UTF-8; names and row values are converted in the
    // same way.
    d->brief = GbkToUtf8(
        db.QueryText(fmt::format("select Brief from tbSMBrief where SID={}", d->sid).c_str()));
    d->table = FindDataTable(&db, d->sid, d->type);
    if (!d->table.empty()) {
        // A module that keeps no brief (the alarm relays) dates its current row only.
        d->state = ShownState(&db, d->state, d->table, d->sid);
        // Tests for a brief that is not null rather than for an empty text, so a module that
        // stores an empty brief still keeps its date from tbSMBrief.
        if (db.QueryInt(fmt::format("select count(*) from tbSMBrief where SID={} and Brief is "
                                    "not null",
                                    d->sid)
                            .c_str()) == 0)
            d->lastUpd = db.QueryText(fmt::format("select DateUpd from {} where SID={} order by "
                                                  "DID limit 1",
                                                  d->table, d->sid)
                                          .c_str());
    }
    if (!d->lastUpd.empty()) {
        // julianday counts days, so the difference times 86400 is seconds: 0.0005 of a day is
        // 43.2, rounded to 43. The clock is taken as local time to match the stored dates;
        // comparing with UTC would shift the age by the zone's offset.
        std::string age = db.QueryText(fmt::format("select cast(round((julianday('now','localtime')"
                                                   "-julianday('{}'))*86400) as integer)",
                                                   SqlText(d->lastUpd))
                                           .c_str());
        // With no result the age stays -1, which can never exceed the limit, so a device of
        // unknown age is not called stale.
        if (!age.empty()) d->age = atof(age.c_str());
        // A limit of 0 switches this test off; ShowUnit then judges the devices against each
        // other. With a limit of 30, an age of 30 is still fresh and 31 is stale.
        d->stale = staleAfter > 0 && d->age > staleAfter;
    }
    if (d->table.empty()) return;
    // The row with the lowest DID is taken as the current one, as for the date above.
    int h = db.OpenQuery(
        fmt::format("select * from {} where SID={} order by DID limit 1", d->table, d->sid).c_str(),
        -1);
    if (h < 0) return;
    if (db.IsEof(h) != 1) {
        int cols = db.GetColCount(h);
        for (int c = 0; c < cols; ++c) {
            std::string col = db.GetColName(h, c);
            // Key columns say nothing about the device's readings.
            if (SameText(col, "DID") || SameText(col, "SID") || SameText(col, "SnapID")) continue;
            std::string v = db.GetTextAt(h, c);
            if (!v.empty()) d->row.emplace_back(col, GbkToUtf8(v));
        }
    }
    // Reached with or without a row, so the query is closed either way.
    db.CloseQuery(h);
}

// Why the live database could not be read: another program's lock, a file
// that holds no unit (no host tables), or the statement's own cause.
std::string ReadFailure(CSqliteDb* db) {
    // A lock is tested first, since it says nothing about the file itself and needs no further
    // detail.
    if (IsLockCode(db->LastErrorCode())) return FailureCause(db);
    std::string detail = db->GetLastError();
    // The prefix must go before the next test, which looks for SQLite's own wording at the very
    // start of the text.
    if (detail.compare(0, 7, "query: ") == 0) detail.erase(0, 7);
    if (detail.compare(0, 14, "no such table:") == 0)
        return std::string("not a unit database: ") + db->GetPath() + " (" + detail +
               "); poll the unit first";
    std::string cause = "cannot read the live database: " + FailureCause(db);
    // The low byte is the primary result code: the extended code 266 gives 10. The detail is added
    // only when it says more than the standard text for that code.
    if (!detail.empty() && detail != sqlite3_errstr(db->LastErrorCode() & 0xFF))
        cause += " (" + detail + ")";
    return cause;
}

}  // namespace

// Gathers all devices first and prints only if every statement succeeded, so a failure never
// leaves half a table or broken JSON on the output.
int ShowUnit(const HostConfig& cfg, bool json, FILE* outFile, std::string* err) {
    struct stat st;
    // Tested before opening, so that a unit never polled gets a message that says what to do.
    if (stat(cfg.unit.live.c_str(), &st) != 0) {
        *err = "live database " + cfg.unit.live + " does not exist (poll the unit first)";
        return HOST_EXIT_FAIL;
    }
    CSqliteDb db;
    if (!db.Open(cfg.unit.live.c_str())) {
        *err = std::string("cannot open the live database: ") + db.GetLastError();
        return HOST_EXIT_FAIL;
    }
    // Set before the first query, so that a lock held briefly by a polling process is waited out
    // instead of failing the listing.
    db.SetBusyTimeout(cfg.unit.busyTimeout);
    const int failed = db.FailedStatements();
    // A device whose last update is older than three intervals is stale.  A
    // unit that polls without a pause (interval 0) has no period to judge
    // by: there a device is stale when the unit's newest update is a minute
    // younger than its own (the others are polled, it is not).
    const bool noPause = cfg.unit.interval <= 0;
    // Intervals of a second or less count as one second: 10 gives a limit of 30 s, 0.5 gives 3 s.
    const double staleAfter = noPause ? 0 : 3 * (cfg.unit.interval > 1 ? cfg.unit.interval : 1.0);
    std::vector<ShownDevice> shown;
    for (const DeviceConf& d : cfg.devices) {
        ShownDevice s;
        s.name = d.name;
        s.sid = d.sid;
        s.type = d.type;
        ReadDevice(db, &s, staleAfter);
        shown.push_back(s);
    }
    // Rows of devices no longer in the unit file stay in the database.
    int h = db.OpenQuery("select SID,Type,Name from tbSubSysDetail where Fld=0 order by SID", -1);
    if (h >= 0) {
        for (; db.IsEof(h) != 1; db.MoveNext(h)) {
            const int sid = db.GetIntAt(h, 0);
            bool configured = false;
            // Only the SID is compared. A device whose type was changed in the unit file still
            // counts as configured, so its old row is not listed again.
            for (const DeviceConf& d : cfg.devices) configured = configured || d.sid == sid;
            if (configured) continue;
            ShownDevice s;
            s.sid = sid;
            s.type = db.GetIntAt(h, 1);
            s.name = GbkToUtf8(db.GetTextAt(h, 2));
            s.configured = false;
            shown.push_back(s);
        }
        db.CloseQuery(h);
    }
    // These are read in a second pass, after the query that found them has been closed.
    for (ShownDevice& s : shown)
        if (!s.configured) ReadDevice(db, &s, staleAfter);
    if (noPause) {
        // The newest update is the smallest known age among the configured devices. With ages 5,
        // 20 and 90 it is 5, so 90 is stale (85 behind) and 20 is not (15 behind). A device of age
        // -1 comes out negative and is not stale; if no age is known, none is.
        double newest = -1;
        for (const ShownDevice& s : shown)
            if (s.configured && s.age >= 0 && (newest < 0 || s.age < newest)) newest = s.age;
        const double kBehind = 60;
        for (ShownDevice& s : shown) s.stale = newest >= 0 && s.age - newest > kBehind;
    }
    // A statement that failed shows nothing: "-" would read as a device
    // that was never polled.
    if (db.FailedStatements() != failed) {
        *err = ReadFailure(&db);
        return HOST_EXIT_FAIL;
    }

    Printer out(outFile);
    if (json) {
        // Doubled braces are fmt's escape for a single one, here and in the format string for each
        // device.
        std::string j = fmt::format("{{\"unit\":{},\"live\":{},\"devices\":[",
                                    JsonText(cfg.unit.name), JsonText(cfg.unit.live));
        for (size_t i = 0; i < shown.size(); ++i) {
            const ShownDevice& s = shown[i];
            j += fmt::format(
                "{}{{\"name\":{},\"sid\":{},\"type\":{},\"configured\":{},\"state\":{},"
                "\"last_update\":{},\"stale\":{},\"brief\":{},\"table\":{},\"row\":{{",
                i ? "," : "", JsonText(s.name), s.sid, JsonText(Hex4(s.type)),
                s.configured ? "true" : "false", JsonText(s.known ? StateName(s.state) : "-"),
                JsonText(s.lastUpd), s.stale ? "true" : "false", JsonText(s.brief),
                JsonText(s.table));
            for (size_t c = 0; c < s.row.size(); ++c)
                j += fmt::format("{}{}:{}", c ? "," : "", JsonText(s.row[c].first),
                                 JsonText(s.row[c].second));
            // A plain string, not a format: both braces are written, one closing the row and one
            // the device.
            j += "}}";
        }
        out.Put(j + "]}\n");
    } else {
        // The starting widths are those of the headings DEVICE and BRIEF. Widths are measured as
        // displayed, because Chinese text takes more columns than it has characters.
        int nameW = 6, briefW = 5;
        for (const ShownDevice& s : shown) {
            nameW = std::max(nameW, DisplayWidth(s.name));
            briefW = std::max(briefW, DisplayWidth(s.brief));
        }
        // The limits keep one long name or brief from widening the padding of every line.
        if (nameW > 24) nameW = 24;
        if (briefW > 48) briefW = 48;
        std::string t = fmt::format("{}  ({})\n", cfg.unit.name, cfg.unit.live);
        t += fmt::format("{}  {:>5}  {:<6}  {:<6}  {:<19}  {}\n", PadRight("DEVICE", nameW), "SID",
                         "TYPE", "STATE", "LAST UPDATE", "BRIEF");
        for (const ShownDevice& s : shown) {
            std::string state = s.known ? StateName(s.state) : "-";
            std::string when = s.lastUpd.empty() ? "-" : s.lastUpd;
            std::string notes;
            if (s.stale) notes += "  (stale)";
            if (!s.configured) notes += "  (not configured)";
            // The brief is padded so that the notes after it line up.
            t += fmt::format("{}  {:>5}  {:<6}  {:<6}  {:<19}  {}{}\n", PadRight(s.name, nameW),
                             s.sid, Hex4(s.type), state, when, PadRight(s.brief, briefW), notes);
            if (!s.table.empty()) {
                std::string row;
                for (const auto& kv : s.row)
                    row += (row.empty() ? "" : " ") + kv.first + "=" + kv.second;
                t += fmt::format("    {}: {}\n", s.table, row);
            }
        }
        out.Put(t);
    }
    // A reader that went away early, such as `head` at the end of a pipe, is not counted as a
    // failure.
    if (out.Failed() && !out.ReaderGone()) {
        *err = "cannot write the output: " + out.Error();
        return HOST_EXIT_FAIL;
    }
    return HOST_EXIT_OK;
}

// Asks the library's manager for each possible code, groups the codes by the module returned, then
// has each module create its table in an empty database to learn the table's name.
int ListTypes(const std::string& libPath, bool json, FILE* outFile, std::string* err) {
    const LibExports* lib = OpenLibrary(libPath, std::string(), err);
    if (!lib) return HOST_EXIT_FAIL;
    const std::string& path = LoadedLibraryPath();
    ISMManager* mgr = lib->getManager();
    if (!mgr) {
        *err = path + ": GetSMManager gave no manager";
        return HOST_EXIT_FAIL;
    }
    // Every code of the families the type codes have (0x0000-0x0FFF), by
    // the module that serves it.
    struct Module {
        ISMBase* sm;
        std::vector<int> codes;
    };
    std::vector<Module> modules;
    // Tries all 4096 codes. Going upwards keeps each module's codes sorted, which the ranges below
    // rely on, and lists the modules by their lowest code.
    for (int code = 0; code <= 0x0FFF; ++code) {
        ISMBase* sm = mgr->GetSM(code);
        if (!sm) continue;
        Module* m = nullptr;
        // The same pointer means the same module, so several codes gather under one entry.
        for (Module& o : modules)
            if (o.sm == sm) m = &o;
        if (!m) {
            modules.push_back(Module{sm, {}});
            // push_back may move the elements, so the pointer is taken afresh after it and is not
            // kept beyond this pass.
            m = &modules.back();
        }
        m->codes.push_back(code);
    }
    TakeLibraryConsole();  // the factory's "GetSM NULL" lines for the codes without a module
    Printer out(outFile);
    std::string text = json ? "{\"library\":" + JsonText(path) + ",\"modules\":["
                            : fmt::format("{:<6}  {:<14}  {:>6}  {:<16}  {}\n", "OWN", "NOTE",
                                          "POINTS", "DATA TABLE", "TYPE CODES");
    for (size_t i = 0; i < modules.size(); ++i) {
        Module& m = modules[i];
        // The data table, as the module creates it in an empty database.
        CSqliteDb scratch;
        // In memory and new for each module, so the tables listed are those of this module alone
        // and nothing touches a unit's files.
        scratch.Open(":memory:");
        m.sm->SetDb(&scratch, 0);
        m.sm->SetDb(nullptr, 1);
        m.sm->ChkDb(nullptr);
        // The module outlives scratch, which is destroyed at the end of this pass; without this it
        // would be left with a dangling pointer.
        m.sm->SetDb(nullptr, 0);
        std::string tables;
        int h = scratch.OpenQuery("select name from sqlite_master where type='table' order by name",
                                  -1);
        // The condition tests the handle too, so a failed query leaves the list empty, printed as
        // "-" in the table.
        for (; h >= 0 && scratch.IsEof(h) != 1; scratch.MoveNext(h))
            tables += (tables.empty() ? "" : ",") + std::string(scratch.GetTextAt(h, 0));
        if (h >= 0) scratch.CloseQuery(h);
        // The codes as ranges.
        std::string codes;
        // Joins consecutive codes. For 1, 2, 3 and 5, k starts at 0 and e runs to 2, giving the
        // range 1-3; k then moves to 3 and 5 stands alone.
        for (size_t k = 0; k < m.codes.size();) {
            size_t e = k;
            while (e + 1 < m.codes.size() && m.codes[e + 1] == m.codes[e] + 1) ++e;
            codes += (codes.empty() ? "" : " ") + Hex4(m.codes[k]) +
                     (e > k ? "-" + Hex4(m.codes[e]) : std::string());
            k = e + 1;
        }
        const std::string note = GbkToUtf8(m.sm->GetNote());
        // The options the host knows the module to serve.
        const ModuleFacts* facts = FindModuleFacts(m.sm->GetType());
        std::string options;
        // Without facts the text stays empty and the JSON shows an empty list. A numbered option
        // is written as a number, kOtherOptions as the string "other", so a reader of the JSON
        // must accept both.
        if (facts)
            for (const OptionFact& o : facts->options)
                options += fmt::format(
                    "{}{{\"option\":{},\"selects\":{}}}", options.empty() ? "" : ",",
                    o.option == kOtherOptions ? std::string("\"other\"") : std::to_string(o.option),
                    JsonText(o.what));
        // The family is the high byte of the module's own type: 0x0305 gives 0x03.
        if (json)
            text += fmt::format(
                "{}{{\"own\":{},\"family\":{},\"note\":{},\"points\":{},"
                "\"tables\":{},\"codes\":{},\"options\":[{}]}}",
                i ? "," : "", JsonText(Hex4(m.sm->GetType())),
                JsonText(fmt::format("0x{:02X}", (m.sm->GetType() >> 8) & 0xFF)), JsonText(note),
                m.sm->DataSize(), JsonText(tables), JsonText(codes), options);
        else
            text += fmt::format("{:<6}  {}  {:>6}  {:<16}  {}\n", Hex4(m.sm->GetType()),
                                PadRight(note, 14), m.sm->DataSize(), tables.empty() ? "-" : tables,
                                codes);
    }
    if (json) {
        text += "]}\n";
    } else {
        // What `option =` selects, module by module (the README's module
        // reference has the rest).
        text += "\nOPTIONS (option = N in a [device] section)\n";
        for (const Module& m : modules) {
            const ModuleFacts* facts = FindModuleFacts(m.sm->GetType());
            // A module without facts is left out here, whereas one with facts but no options is
            // listed and says so.
            if (!facts) continue;
            text += fmt::format("{}  {}\n", Hex4(m.sm->GetType()), facts->device);
            if (facts->options.empty()) text += "  (none: option is not read)\n";
            for (const OptionFact& o : facts->options)
                text += fmt::format(
                    "  {:<9}  {}\n",
                    o.option == kOtherOptions ? std::string("any other") : std::to_string(o.option),
                    o.what);
        }
    }
    out.Put(text);
    // Only after the last use of the module pointers, which come from this manager.
    lib->freeManager();
    // Takes whatever the library printed since the last call, so that it does not mix with the
    // listing.
    TakeLibraryConsole();
    if (out.Failed() && !out.ReaderGone()) {
        *err = "cannot write the output: " + out.Error();
        return HOST_EXIT_FAIL;
    }
    return HOST_EXIT_OK;
}

}  // namespace qxhost
