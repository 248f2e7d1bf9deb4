// The serial component's Linux pieces: the ports folder beside the
// system's enumeration, lock files and device permissions, straight writes.

#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>

#include "platform/serial/access_advice.h"
#include "platform/serial/low_latency.h"
#include "platform/serial/port_map.h"
#include "platform/serial/ports_folder_rule.h"
#include "platform/serial/serial_system.h"

namespace fw::platform {

namespace {

using detail::EntryTarget;
using detail::EnumeratedDescription;

std::vector<PortInfo> ScanPortsFolder() {
  const QString folder = PortsFolder();
  // System lists device nodes and dangling symlinks as well.
  QFileInfoList entries = QDir(folder).entryInfoList(
      QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
  std::sort(entries.begin(), entries.end(),
            [](const QFileInfo& a, const QFileInfo& b) { return a.fileName() < b.fileName(); });
  std::vector<PortInfo> mapped;
  for (const QFileInfo& entry : entries) {
    const std::optional<int> number = ParseComName(entry.fileName());
    if (!number || *number < 1)
      continue;
    const QString target = EntryTarget(entry);
    // The device stands beside it wherever it is shown.
    mapped.push_back({*number, target,
                      QStringLiteral("mapped from %1").arg(entry.absoluteFilePath()),
                      entry.absoluteFilePath()});
  }
  return mapped;
}

std::vector<PortInfo> EnumeratedPorts() {
  std::vector<PortInfo> found;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    const QString canonical = QFileInfo(info.systemLocation()).canonicalFilePath();
    found.push_back({0,
                     canonical.isEmpty() ? info.systemLocation() : canonical,
                     EnumeratedDescription(info),
                     {}});
  }
  return found;
}

// Where automatic COM numbers are kept: $XDG_STATE_HOME/fwtool/com-numbers
// (default ~/.local/state/fwtool/com-numbers), one "COMn<tab>identity" a
// line. Deleting it lets the devices be numbered afresh.
QString RememberedNumbersFile() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  if (state.isEmpty() || QDir::isRelativePath(state))
    state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/fwtool/com-numbers");
}

// A device's name that stays when it comes back (in another USB socket, or
// after a reboot renumbered ttyUSB*): its /dev/serial/by-id link, which
// holds the adapter's serial number, else its place in sysfs. Empty for a
// device without either (a pseudo-terminal), which is not remembered.
QString StableIdentity(const QString& device) {
  const QFileInfoList ids =
      QDir(QStringLiteral("/dev/serial/by-id"))
          .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& id : ids) {
    if (id.canonicalFilePath() == device)
      return id.absoluteFilePath();
  }
  return QFileInfo(SysfsRoot() + QStringLiteral("/class/tty/") + QFileInfo(device).fileName() +
                   QStringLiteral("/device"))
      .canonicalFilePath();
}

RememberedNumbers LoadRemembered(const std::vector<PortInfo>& enumerated) {
  RememberedNumbers remembered;
  QFile file(RememberedNumbersFile());
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    while (!file.atEnd()) {
      const QString line = QString::fromUtf8(file.readLine()).trimmed();
      const qsizetype tab = line.indexOf(QLatin1Char('\t'));
      const std::optional<int> number = tab > 0 ? ParseComName(line.left(tab)) : std::nullopt;
      if (number && *number >= 1)
        remembered.by_identity.try_emplace(line.mid(tab + 1), *number);
    }
  }
  for (const PortInfo& device : enumerated)
    remembered.identity_of_device[device.device] = StableIdentity(device.device);
  return remembered;
}

// Written whole or not at all; a file that cannot be written leaves the
// numbers as they would be without it (a read-only home).
void SaveRemembered(const std::map<QString, int>& numbers) {
  const QString path = RememberedNumbersFile();
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
    return;
  for (const auto& [identity, number] : numbers)
    file.write(QStringLiteral("COM%1\t%2\n").arg(number).arg(identity).toUtf8());
  file.commit();
}

}  // namespace

QString PortsFolder() {
  return QString::fromStdString(
      PortsFolderFor(qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(),
                     QDir::homePath().toStdString()));
}

QString NoPortsHint() {
  return QStringLiteral("no serial ports found; map one with a COMn entry in ") + PortsFolder();
}

QString LeftOutOfAll(const PortInfo& port) {
  if (!port.entry.isEmpty())
    return {};
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (info.hasVendorIdentifier() && IsSystemPort(info, port.device))
      return {};
  }
  return QStringLiteral("a built-in serial port");
}

QString CannotOpen(const PortInfo& port) {
  const QString device =
      port.entry.isEmpty() ? port.device : detail::EntryTarget(QFileInfo(port.entry));
  if (::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0 || errno != EACCES)
    return {};
  const std::optional<DeviceAccess> access = LookUpDeviceAccess(device);
  return access ? PermissionDeniedText(*access) : QStringLiteral("permission denied");
}

bool IsSystemPort(const QSerialPortInfo& info, const QString& device) {
  // Two names of one device compare equal once links are followed; a
  // missing path is taken as it is.
  const auto identity = [](const QString& path) {
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? file.absoluteFilePath() : canonical;
  };
  return identity(info.systemLocation()) == identity(device);
}

namespace detail {

std::vector<PortInfo> SystemPortTable(int last) {
  std::vector<PortInfo> table;
  const std::vector<PortInfo> enumerated = EnumeratedPorts();
  const RememberedNumbers remembered = LoadRemembered(enumerated);
  const std::vector<PortInfo> assigned =
      AssignComNumbers(ScanPortsFolder(), enumerated, remembered);
  if (const std::map<QString, int> numbers = NumbersToRemember(assigned, remembered);
      numbers != remembered.by_identity)
    SaveRemembered(numbers);
  for (int n = 1; n <= last; ++n) {
    const auto found = std::find_if(assigned.begin(), assigned.end(),
                                    [n](const PortInfo& info) { return info.number == n; });
    table.push_back(found != assigned.end() ? *found : PortInfo{n, {}, {}, {}});
  }
  for (const PortInfo& info : assigned) {
    if (info.number > last)
      table.push_back(info);
  }
  return table;
}

std::optional<PortInfo> SystemResolveComPort(int number, const std::vector<PortInfo>& table) {
  for (const PortInfo& info : table) {
    if (info.number == number && !info.device.isEmpty())
      return info;
  }
  return std::nullopt;
}

// Qt takes its lock file, named after the path, before it finds the device
// missing; anyone else trying the same missing path meanwhile would be told
// it is held. Looking first keeps a missing device missing.
bool DeviceExists(const QString& device) {
  return QFileInfo::exists(device);
}

bool RefusedAsHeld(QSerialPort::SerialPortError error, const QString& /*text*/) {
  // Qt's lock file, or the device's permissions.
  return error == QSerialPort::PermissionError;
}

std::vector<PortInfo> SystemPresentPorts(std::vector<PortInfo> table, int /*last*/) {
  // Every device there is has its number in the table already.
  return table;
}

QString PermissionFailure(const QString& device, bool* denied) {
  // Qt reports a lock held by someone else and a refused open alike.
  *denied = ::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES;
  if (*denied) {
    const std::optional<DeviceAccess> access = LookUpDeviceAccess(device);
    return QStringLiteral(": ") +
           (access ? PermissionDeniedText(*access) : QStringLiteral("permission denied"));
  }
  return QStringLiteral(" is held by another program");
}

bool TakeDeviceLock(QSerialPort& port) {
  // Released with the descriptor when the port closes.
  return ::flock(static_cast<int>(port.handle()), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

bool LacksModemLines(QSerialPort::SerialPortError error, const QString& /*text*/) {
  // A pseudo-terminal answers ENOTTY, which Qt reports so.
  return error == QSerialPort::UnsupportedOperationError;
}

std::size_t WriteStraight(QSerialPort& port, const char* data, std::size_t size) {
  // Qt's own write path arms a write notifier that costs every exchange one
  // more wake-up of the pump.
  const ssize_t n = ::write(static_cast<int>(port.handle()), data, size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

StraightRead ReadStraight(QSerialPort& port, std::chrono::nanoseconds timeout, Bytes& into) {
  const int fd = static_cast<int>(port.handle());
  pollfd watched{fd, POLLIN, 0};
  // Nanoseconds: a time-out rounded to whole ms could end an answer's wait
  // up to 1 ms late.
  const auto ns = std::max<std::chrono::nanoseconds::rep>(timeout.count(), 0);
  const timespec wait{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  const int ready = ::ppoll(&watched, 1, &wait, nullptr);
  if (ready < 0)
    return errno == EINTR ? StraightRead::Nothing : StraightRead::Failed;
  if (ready == 0)
    return StraightRead::Nothing;
  if ((watched.revents & POLLNVAL) != 0)
    return StraightRead::Failed;
  // A hang-up with nothing left to read ends in read() returning 0 or EIO.
  std::uint8_t buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    into.insert(into.end(), buffer, buffer + n);
    return StraightRead::Received;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR))
    return StraightRead::Nothing;
  return n == 0 || errno == EIO || errno == ENXIO || errno == ENODEV ? StraightRead::Gone
                                                                     : StraightRead::Failed;
}

void AfterDataNotice() {
  // The event dispatcher here ends its pass after the notice by itself.
}

}  // namespace detail

QString PortPath(const QString& argument) {
  if (!argument.contains(QLatin1Char('/')))
    return QStringLiteral("/dev/") + argument;
  return QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
}

}  // namespace fw::platform
