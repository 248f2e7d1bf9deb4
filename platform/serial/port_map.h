#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "platform/serial/com_port.h"

namespace fw::platform {

// n of "COMn" in any case (com3, Com3, COM3), n from 0 to 65535.
std::optional<int> ParseComName(const QString& name);

// Path order that reads the way people count: /dev/ttyS2 before /dev/ttyS10.
bool DevicePathLess(const QString& a, const QString& b);

// The COMn table: `mapped` (from the ports folder) keeps its numbers, the
// first entry for a number winning; the `enumerated` devices, in path order,
// take the numbers left free, lowest first. A device that an entry already
// maps gets no second number. Sorted by number.
std::vector<PortInfo> AssignComNumbers(const std::vector<PortInfo>& mapped,
                                       std::vector<PortInfo> enumerated);

// Windows: why --port all leaves out the port whose device has
// `instance_id` (as Device Manager's "Device instance path" shows it):
// "a built-in serial port" for the PC's own UARTs (ACPI\PNP0500,
// ACPI\PNP0501), "a Bluetooth link" for Bluetooth's serial ports
// (BTHENUM\...); empty for the rest (USB adapters, virtual ports).
QString WindowsLeftOutKind(const QString& instance_id);

}  // namespace fw::platform
