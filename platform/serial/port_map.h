#pragma once

#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "platform/serial/com_port.h"

namespace fw::platform {

// n of "COMn" in any case (com3, Com3, COM3), n from 0 to 65535.
std::optional<int> ParseComName(const QString& name);

// Path order that reads the way people count: /dev/ttyS2 before /dev/ttyS10.
bool DevicePathLess(const QString& a, const QString& b);

// Numbers given to enumerated devices before, kept across runs as Windows
// keeps a COM number per device: by each device's stable identity (its
// /dev/serial/by-id name, else its sysfs path), and each device's identity
// now (by device path; none for a device without one).
struct RememberedNumbers {
  std::map<QString, int> by_identity;
  std::map<QString, QString> identity_of_device;
};

// The COMn table: `mapped` (from the ports folder) keeps its numbers, the
// first entry for a number winning; an `enumerated` device takes back the
// number it was given before unless an entry has it; the others, in path
// order, take the numbers left free, lowest first, skipping those kept for
// a device that is away. A device that an entry already maps gets no second
// number. Sorted by number.
std::vector<PortInfo> AssignComNumbers(const std::vector<PortInfo>& mapped,
                                       std::vector<PortInfo> enumerated,
                                       const RememberedNumbers& remembered = {});

// The numbers of `table` (from AssignComNumbers) to remember from now on:
// `remembered`'s, plus each device's with an identity that had none.
std::map<QString, int> NumbersToRemember(const std::vector<PortInfo>& table,
                                         const RememberedNumbers& remembered);

// Windows: why --port all leaves out the port whose device has
// `instance_id` (as Device Manager's "Device instance path" shows it):
// "a built-in serial port" for the PC's own UARTs (ACPI\PNP0500,
// ACPI\PNP0501), "a Bluetooth link" for Bluetooth's serial ports
// (BTHENUM\...); empty for the rest (USB adapters, virtual ports).
QString WindowsLeftOutKind(const QString& instance_id);

}  // namespace fw::platform
