#pragma once

// The ports a line flashes, from the names given (fwflash's --port, a job's
// "ports") to what each opens; nothing is opened here.

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "station/run_settings.h"

namespace fw::station {

// What "all" takes: COMn of every port a flasher may use (AllFlashPorts).
QStringList AllPorts();

// Why "all" found nothing: no port at all, or only ports it leaves out,
// which fwflash --list shows all the same.
QString NothingForAll();

// Resolves every port of `port_args` into `ports` (the COMn table is read
// once). Returns a usage error when the same port is given twice, or two
// names lead to one device. Those named in `from_all` are marked as taken
// by "all". A COMn that stands for a built-in serial port (see
// platform::LeftOutOfAll) gets a line in `notes` that says so.
std::optional<QString> ResolvePorts(const QStringList& port_args, std::vector<PortTarget>& ports,
                                    const QStringList& from_all = {},
                                    QStringList* notes = nullptr);

// Fills the adapter's description, VID:PID and serial number where the
// system knows them.
void DescribeAdapters(std::vector<PortTarget>& ports);

}  // namespace fw::station
