/*
 * Handles the parts of the host peculiar to device types 0x09xx and to driver channels. It points
 * the process at a unit's GPIO path, creates the port object for a driver channel, and writes
 * configured point names into the live database. Names go to two places: tbSubSysDetail gets a row
 * for each point, with a default where none is configured, while tbSMDefVal gets only the
 * configured ones, which the module then reads by registering again. The last two functions derive
 * a device's shown state and its store flag.
 */
#include "host/HostDio.h"

#include <fmt/format.h>

#include <cstdlib>

#include "ISMBase.h"
#include "host/HostStore.h"
#include "hostkit/DriverPort.h"
#include "hostkit/SqliteDb.h"
#include "textkit/TextKit.h"

namespace qxhost {

namespace {

const int kDioFamily = 0x0900;
const int kFd220 = 0x0902, kPd2206 = 0x0903;

// The high byte is the family: 0x0902 & 0xFF00 gives 0x0900, so the low byte can be any model.
bool IsDio(int type) {
    return (type & 0xFF00) == kDioFamily;
}

// What the process's environment said before any unit changed it.
struct StartGpio {
    // Kept apart from the value so that a variable set to an empty string is restored as empty,
    // not removed.
    bool had = false;
    std::string value;
    StartGpio() {
        const char* v = getenv("QXSM_GPIO_DEVICE");
        had = v != nullptr;
        if (v) value = v;
    }
};

// The first matching entry wins. Without one, point 3 becomes "D03".
std::string PointName(const DeviceConf& dev, int fld) {
    for (const NameConf& n : dev.names)
        if (n.fld == fld) return n.gbk;
    return fmt::format("D{:02}", fld);
}

}  // namespace

void UseGpio(const UnitConf& unit) {
    // Captured once, on the first call and before the setenv below, so a later unit without a gpio
    // path gets the starting environment back, not the previous unit's path.
    static const StartGpio start;
    if (!unit.gpio.empty())
        setenv("QXSM_GPIO_DEVICE", unit.gpio.c_str(), 1);
    else if (start.had)
        setenv("QXSM_GPIO_DEVICE", start.value.c_str(), 1);
    else
        unsetenv("QXSM_GPIO_DEVICE");
}

// The caller owns the returned port. On null, err holds the reason and nothing is left allocated.
CSerPort* MakeDriverPort(const ChannelConf& conf, const std::string& path, bool tcp,
                         std::string* err) {
    CDriverPort* port = new CDriverPort;
    if (!conf.simConfig.empty() && !tcp) {
        *err = "channel " + conf.name +
               ": a driver's stand-in is a TCP bus of the simulator ("
               "bus " +
               conf.bus + " of " + conf.simConfig + " is a terminal)";
        delete port;
        return nullptr;
    }
    if (tcp)
        port->SetAddress(path.c_str());
    else
        port->SetDevice(path.c_str());
    return port;
}

// Points are numbered from 1 to this count; 0 makes WritePointRows do nothing and succeed.
int DetailPoints(const DeviceConf& dev) {
    if (!IsDio(dev.type) || dev.type == kFd220) return 0;
    if (dev.type == kPd2206) return 12;
    return dev.option == 1 ? 16 : 8;
}

bool WritePointRows(CSqliteDb* live, const DeviceConf& dev, std::string* err) {
    for (int fld = 1; fld <= DetailPoints(dev); ++fld) {
        const std::string name = qxtext::SqlText(PointName(dev, fld));
        // Detail mode 2 finds its row by SID, Type and Fld, the other modes by SIDD and Fld. A new
        // row starts with State -1; an existing one keeps its State and is updated only if the
        // name differs. "is not" also matches a NULL name, which "<>" would skip.
        const std::string sql =
            dev.detail == 2
                ? fmt::format(
                      "insert into tbSubSysDetail(SID,Type,Fld,Name,State) select {0},{1},{2},"
                      "'{3}',-1 where not exists (select 1 from tbSubSysDetail where SID={0} and "
                      "Type={1} and Fld={2});update tbSubSysDetail set Name='{3}' where SID={0} "
                      "and Type={1} and Fld={2} and Name is not '{3}'",
                      dev.sid, dev.type, fld, name)
                : fmt::format(
                      "insert into tbSubSysDetail(Type,Fld,SIDD,Name,State) select {1},{2},{0},"
                      "'{3}',-1 where not exists (select 1 from tbSubSysDetail where SIDD={0} and "
                      "Fld={2});update tbSubSysDetail set Name='{3}' where SIDD={0} and Fld={2} "
                      "and Name is not '{3}'",
                      dev.sid, dev.type, fld, name);
        if (live->Exec(sql.c_str()) != 0) {
            *err = "cannot write the point rows of " + dev.name + ": " + FailureCause(live);
            return false;
        }
    }
    return true;
}

bool WritePointNames(CSqliteDb* live, const DeviceConf& dev, ISMBase* sm, const std::string& file,
                     std::string* err) {
    if (dev.names.empty()) return true;
    // The shared definitions are looked up under the type the module reports, which need not equal
    // the configured one.
    const int defType = sm->GetType();
    for (const NameConf& n : dev.names) {
        // The device's own row of the point when there is one (its limits),
        // else a copy of the shared one, else a row of the name alone.
        const std::string sql = fmt::format(
            "insert into tbSMDefVal(Type,SID,Fld,Var,Grp,Note,Rsv1,Scale,Rule,Low,LowNote,High,"
            "HighNote,Rsv2,ANote) select Type,{1},Fld,Var,Grp,Note,Rsv1,Scale,Rule,Low,LowNote,"
            "High,HighNote,Rsv2,NULL from tbSMDef where Type={0} and SID=0 and Fld={2} and not "
            "exists (select 1 from tbSMDefVal where SID={1} and Fld={2}) limit 1;"
            "insert into tbSMDefVal(Type,SID,Fld,Var,Grp,Note,Rsv1,Scale,Rule,Low,LowNote,High,"
            "HighNote,Rsv2,ANote) select {0},{1},{2},'',1,'',0,1,0,0,'',0,'',0,NULL where not "
            "exists (select 1 from tbSMDefVal where SID={1} and Fld={2});"
            "update tbSMDefVal set ANote='{3}' where SID={1} and Fld={2}",
            defType, dev.sid, n.fld, qxtext::SqlText(n.gbk));
        // The first failure ends the loop: names already written stay, and the module is not
        // registered again.
        if (live->Exec(sql.c_str()) != 0) {
            *err = fmt::format("{}:{}: device {}: cannot write the name of point {}: {}", file,
                               n.line, dev.name, n.fld, FailureCause(live));
            return false;
        }
    }
    // The module reads its names when it registers.
    sm->RegDb(live, 0);
    return true;
}

// Only -1 with a table name leads to a query, which takes the State of the row with the lowest
// DID.
int ShownState(CSqliteDb* db, int detailState, const std::string& table, int sid) {
    if (detailState != -1 || table.empty()) return detailState;
    const int failed = db->FailedStatements();
    const int state = db->QueryInt(
        fmt::format("select State from {} where SID={} order by DID limit 1", table, sid).c_str());
    // An unchanged failure count means the query ran; otherwise its result is dropped and -1
    // stands.
    return db->FailedStatements() == failed ? state : detailState;
}

// One nonzero alarm word is enough for 1; an empty list or another family gives 0.
int StoreFlags(int type, const std::vector<int>& alarmWords) {
    if (!IsDio(type)) return 0;
    for (int w : alarmWords)
        if (w) return 1;
    return 0;
}

}  // namespace qxhost
