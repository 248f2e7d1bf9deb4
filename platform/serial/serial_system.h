#pragma once

// The serial component's pieces that differ by operating system, each in
// serial_system_<system>.cpp (the build picks the file). Private to
// platform/serial.

#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/serial/com_port.h"

namespace fw::platform::detail {

// Shared by the systems' files (com_port.cpp).
QString ComName(int number);
// "description, manufacturer, serial number" as far as known.
QString EnumeratedDescription(const QSerialPortInfo& info);
// The device a ports-folder entry stands for, links followed.
QString EntryTarget(const QFileInfo& entry);

// The COMn table as ComPortTable describes it.
std::vector<PortInfo> SystemPortTable(int last);

// COMn's entry in `table`, or what COMn means when the table has none.
std::optional<PortInfo> SystemResolveComPort(int number, const std::vector<PortInfo>& table);

// False only when the device is certainly missing, looked at without opening it.
bool DeviceExists(const QString& device);

// Opening failed with `error` and `text` (the port's errorString) because
// another program holds the port or access is denied: the port is there.
bool RefusedAsHeld(QSerialPort::SerialPortError error, const QString& text);

// Takes the open port's advisory lock for as long as it stays open; false
// when another program holds one. Linux: flock(), which other serial
// programs take (and which /proc does not show of another user's program);
// Windows opens ports for exclusive use already.
bool TakeDeviceLock(QSerialPort& port);

// What follows the port's label when opening was RefusedAsHeld; `denied`
// tells a refusal for lack of permission from a port another program holds.
QString PermissionFailure(const QString& device, bool* denied);

// `table` (ComPortTable(last)) with a device for every port up to `last`
// that is present although the table has none.
std::vector<PortInfo> SystemPresentPorts(std::vector<PortInfo> table, int last);

// A modem-line request that failed with `error` and `text` (the port's
// errorString) failed only because the device has no modem lines (a
// pseudo-terminal, some adapters and drivers): no error.
bool LacksModemLines(QSerialPort::SerialPortError error, const QString& text);

// Writes what the driver takes at once, past Qt's queue, where that saves
// the pump a wake-up; the number of bytes written (0: go Qt's way).
std::size_t WriteStraight(QSerialPort& port, const char* data, std::size_t size);

// Waits up to `timeout` for the line, past Qt's event loop, and appends
// what one read gets to `into`: one poll and one read for an answer. Only
// while Qt's own receive queue is empty, so the bytes stay in order.
// Gone: the device went away (a hang-up, an unplugged adapter); Failed: any
// other failure of the read.
enum class StraightRead { Received, Nothing, Gone, Failed, Unsupported };
StraightRead ReadStraight(QSerialPort& port, std::chrono::nanoseconds timeout, Bytes& into);

// Called after the port's data-available notice was handed on.
void AfterDataNotice();

// The command name of process `pid`, empty when unknown.
QString ProgramOf(long long pid);

// Windows: COMn of "COMn" or "\\.\COMn", the name a driver's settings and
// the system's list use.
QString PlainPortName(const QString& port);

}  // namespace fw::platform::detail
