// The serial component's Windows pieces: COMn is the system's own name for
// a port, opened as it is (Qt adds the \\.\ that COM10 and up need), and
// there is no ports folder.

#include <windows.h>
// After windows.h, which they need; initguid.h makes devguid.h define the
// class GUIDs here.
#include <devguid.h>
#include <initguid.h>
#include <setupapi.h>

#include <QAbstractEventDispatcher>
#include <QSerialPortInfo>
#include <algorithm>
#include <iterator>

#include "platform/serial/port_map.h"
#include "platform/serial/serial_system.h"

namespace fw::platform {

QString PortsFolder() {
  return {};
}

QString NoPortsHint() {
  return QStringLiteral(
      "no serial ports found; Device Manager lists the adapters under \"Ports (COM & LPT)\"");
}

namespace {

// The device instance ID ("ACPI\PNP0501\1", "USB\VID_0403&PID_6001\A1B2")
// of the port the system names `com`, from the Ports class's devices;
// empty when none has that name (wine's ports, a virtual port driver that
// registers no device).
QString InstanceIdOf(const QString& com) {
  HDEVINFO devices = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE)
    return {};
  QString found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; found.isEmpty() && ::SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    HKEY key = ::SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
      continue;
    wchar_t name[64] = {};
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const bool named = ::RegQueryValueExW(key, L"PortName", nullptr, &type,
                                          reinterpret_cast<BYTE*>(name), &bytes) == ERROR_SUCCESS &&
                       type == REG_SZ;
    ::RegCloseKey(key);
    if (!named || com.compare(QString::fromWCharArray(name), Qt::CaseInsensitive) != 0)
      continue;
    wchar_t id[512] = {};
    if (::SetupDiGetDeviceInstanceIdW(devices, &device, id, static_cast<DWORD>(std::size(id)),
                                      nullptr))
      found = QString::fromWCharArray(id);
  }
  ::SetupDiDestroyDeviceInfoList(devices);
  return found;
}

}  // namespace

QString LeftOutOfAll(const PortInfo& port) {
  return WindowsLeftOutKind(InstanceIdOf(detail::PlainPortName(port.device)));
}

QString CannotOpen(const PortInfo& /*port*/) {
  return {};
}

bool IsSystemPort(const QSerialPortInfo& info, const QString& device) {
  return info.portName().compare(detail::PlainPortName(device), Qt::CaseInsensitive) == 0;
}

namespace detail {

QString PlainPortName(const QString& port) {
  return port.startsWith(QStringLiteral("\\\\.\\")) ? port.mid(4) : port;
}

std::vector<PortInfo> SystemPortTable(int last) {
  // What the system lists (SetupAPI and the SERIALCOMM map), enumerated once.
  const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
  std::vector<PortInfo> table;
  for (int n = 1; n <= last; ++n) table.push_back({n, {}, {}, {}});
  for (const QSerialPortInfo& port : ports) {
    const std::optional<int> number = ParseComName(port.portName());
    if (!number || *number < 1)
      continue;
    PortInfo info{*number, ComName(*number), EnumeratedDescription(port), {}};
    if (*number <= last)
      table[*number - 1] = info;
    else
      table.push_back(info);
  }
  std::sort(table.begin() + last, table.end(),
            [](const PortInfo& a, const PortInfo& b) { return a.number < b.number; });
  return table;
}

std::optional<PortInfo> SystemResolveComPort(int number, const std::vector<PortInfo>& table) {
  for (const PortInfo& info : table) {
    if (info.number == number && !info.device.isEmpty())
      return info;
  }
  // Every number is a name the system may know, listed or not (a virtual
  // port, one that came after the list was made); opening it tells.
  return PortInfo{number, ComName(number), {}, {}};
}

bool DeviceExists(const QString& /*device*/) {
  // There are no lock files to spoil; Qt's opening reports a missing port.
  return true;
}

bool RefusedAsHeld(QSerialPort::SerialPortError error, const QString& text) {
  // Windows' serial drivers refuse a second opening with access denied;
  // a sharing violation (wine's files, some virtual ports) says the same.
  return error == QSerialPort::PermissionError ||
         (error == QSerialPort::UnknownError && text == qt_error_string(ERROR_SHARING_VIOLATION));
}

std::vector<PortInfo> SystemPresentPorts(std::vector<PortInfo> table, int last) {
  const OpenDevices open = OpenDevices::Scan();
  for (PortInfo& port : table) {
    if (port.number > last || !port.device.isEmpty())
      continue;
    PortInfo probed{port.number, ComName(port.number), {}, {}};
    if (IsPortAvailable(probed, open))
      port = probed;
  }
  return table;
}

QString PermissionFailure(const QString& /*device*/, bool* denied) {
  *denied = false;
  // Opening a port that another program has open is refused with access
  // denied: there are no device permissions to blame.
  return QStringLiteral(" is held by another program");
}

bool TakeDeviceLock(QSerialPort& /*port*/) {
  // The system opens a port for one program at a time.
  return true;
}

bool LacksModemLines(QSerialPort::SerialPortError error, const QString& text) {
  if (error == QSerialPort::UnsupportedOperationError)
    return true;
  // A driver without modem lines turns EscapeCommFunction down, which Qt
  // reports as UnknownError with the system's text for the code.
  return error == QSerialPort::UnknownError && (text == qt_error_string(ERROR_NOT_SUPPORTED) ||
                                                text == qt_error_string(ERROR_INVALID_FUNCTION));
}

std::size_t WriteStraight(QSerialPort& /*port*/, const char* /*data*/, std::size_t /*size*/) {
  // Qt writes overlapped; a second writer on the handle would race it.
  return 0;
}

StraightRead ReadStraight(QSerialPort& /*port*/, std::chrono::nanoseconds /*timeout*/,
                          Bytes& /*into*/) {
  // Qt reads the port with overlapped I/O of its own; the event loop waits.
  return StraightRead::Unsupported;
}

void AfterDataNotice() {
  // Qt's Windows dispatcher takes the port's completion at the start of a
  // pass and then goes on waiting for more events, so a pump step blocked in
  // processEvents(WaitForMoreEvents) would see the answer only at its
  // deadline. A wake-up ends that wait once the notice was handled.
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    dispatcher->wakeUp();
}

}  // namespace detail

QString PortPath(const QString& argument) {
  return argument;
}

}  // namespace fw::platform
