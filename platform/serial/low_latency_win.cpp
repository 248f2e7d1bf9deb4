// Low latency on Windows: an FTDI adapter's latency timer is a setting of
// its driver in the registry, read when the device starts. Changing it takes
// administrator rights and a restart of the device, which Device Manager's
// port settings do; a flasher has no business doing either, so it only
// reads the timer and tells.

#include <QSettings>
#include <QStringList>

#include "platform/serial/low_latency.h"
#include "platform/serial/serial_system.h"

namespace fw::platform {

namespace {

// The FTDI driver's own value when the registry holds none (ms).
constexpr int kFtdiDefaultLatencyTimerMs = 16;

const QString kParameters = QStringLiteral("Device Parameters");

}  // namespace

QString FtdiRegistryRoot() {
  const QString root = qEnvironmentVariable("FWTOOL_FTDI_REGISTRY");
  return root.isEmpty()
             ? QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS")
             : root;
}

std::optional<FtdiLatency> FindFtdiLatency(const QString& port, const QString& root) {
  const QString wanted = detail::PlainPortName(port);
  if (wanted.isEmpty())
    return std::nullopt;
  // Read only: the key belongs to the driver, and the machine's part of the
  // registry is not writable without administrator rights anyway.
  QSettings registry(root, QSettings::NativeFormat);
  // One key per adapter (VID_0403+PID_6001+serial), one subkey per instance.
  for (const QString& device : registry.childGroups()) {
    registry.beginGroup(device);
    const QStringList instances = registry.childGroups();
    registry.endGroup();
    for (const QString& instance : instances) {
      const QString parameters = device + '/' + instance + '/' + kParameters;
      const QString name = registry.value(parameters + QStringLiteral("/PortName")).toString();
      if (name.compare(wanted, Qt::CaseInsensitive) != 0)
        continue;
      bool ok = false;
      const int ms = registry.value(parameters + QStringLiteral("/LatencyTimer")).toInt(&ok);
      return FtdiLatency{root + '\\' + device + '\\' + instance + '\\' + kParameters,
                         ok && ms >= 0 ? ms : kFtdiDefaultLatencyTimerMs};
    }
  }
  return std::nullopt;
}

std::optional<int> ReadLatencyTimer(const QString& device) {
  const std::optional<FtdiLatency> ftdi = FindFtdiLatency(device, FtdiRegistryRoot());
  if (!ftdi)
    return std::nullopt;
  return ftdi->timer_ms;
}

LowLatency RequestLowLatency(PortHandle /*handle*/, const QString& device) {
  LowLatency result;
  const std::optional<FtdiLatency> ftdi = FindFtdiLatency(device, FtdiRegistryRoot());
  if (!ftdi)
    return result;
  result.timer_path = ftdi->key + QStringLiteral("\\LatencyTimer");
  result.timer_ms = ftdi->timer_ms;
  if (result.TimerStaysSlow())
    result.timer_error = QStringLiteral("a driver setting, which needs administrator rights");
  return result;
}

}  // namespace fw::platform
