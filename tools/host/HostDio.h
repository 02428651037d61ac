// The reference host's part for the digital-I/O devices and the unit's own
// drivers: the GPIO driver's stand-in, the per-point rows of the monitored
// item tree the digital-I/O modules keep, the point names of the unit file,
// and the alarm flag those modules need before they show a point in alarm.
#ifndef QXSM_TOOLS_HOST_HOSTDIO_H
#define QXSM_TOOLS_HOST_HOSTDIO_H

#include <string>
#include <vector>

#include "host/HostConfig.h"

class CSerPort;
class CSqliteDb;
class ISMBase;

namespace qxhost {

// QXSM_GPIO_DEVICE for the library, which reads it at every poll: the
// unit's `gpio` file, or what the process was started with.
void UseGpio(const UnitConf& unit);

// The channel of a driver: its device file at `path`, or the stand-in at
// the address of a simulator's TCP bus (`tcp`).  Null with *err for a
// simulator's bus that is no TCP bus.
CSerPort* MakeDriverPort(const ChannelConf& conf, const std::string& path, bool tcp,
                         std::string* err);

// The points whose states the device's module keeps in tbSubSysDetail (0
// for a module that keeps none): the PD220-6 its twelve, the on-board
// inputs sixteen from the GPIO driver and eight from a channel.
int DetailPoints(const DeviceConf& dev);

// The device's per-point rows, keyed as its nDetailMode says (2: by SID,
// type and point; else by SIDD and point), named by the unit file's names
// (else D01, D02 ...); rows that are there stay and keep their state.
// False with the cause in *err.
bool WritePointRows(CSqliteDb* live, const DeviceConf& dev, std::string* err);

// The unit file's point names, into ANote of the device's tbSMDefVal rows
// (a row made for a name carries the shared definition of its point, so
// the limit check stays as it was).  The module reads them at its RegDb,
// which runs again for them.  False with "FILE:LINE: cause" in *err (`file`
// the unit file).
bool WritePointNames(CSqliteDb* live, const DeviceConf& dev, ISMBase* sm, const std::string& file,
                     std::string* err);

// The state a device is shown with: its detail row's, or, while that row
// says "new" (-1), the State of its current row in `table` (a module that
// keeps no detail row, such as the alarm relays, stores its state there).
int ShownState(CSqliteDb* db, int detailState, const std::string& table, int sid);

// DataUpd's flags for a device: the digital-I/O modules show a point in
// alarm only under the device's alarm flag (bit 0), which the host raises
// when one of their points is.  0 for every other module.
int StoreFlags(int type, const std::vector<int>& alarmWords);

}  // namespace qxhost

#endif
