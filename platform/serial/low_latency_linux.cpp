// Low latency on Linux: the driver's low-latency mode and the adapter's
// latency_timer attribute in sysfs.

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/serial/low_latency.h"

namespace fw::platform {

namespace {

// The attribute holds a few digits and a newline.
constexpr qint64 kMaxAttributeBytes = 32;

std::optional<int> ReadNumber(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  bool ok = false;
  const int value = file.read(kMaxAttributeBytes).trimmed().toInt(&ok);
  if (!ok || value < 0)
    return std::nullopt;
  return value;
}

// Empty on success, else the system's reason.
QString WriteNumber(const QString& path, int value) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0)
    return QString::fromLocal8Bit(std::strerror(errno));
  const QByteArray text = QByteArray::number(value) + '\n';
  QString error;
  if (::write(fd, text.constData(), static_cast<std::size_t>(text.size())) != text.size())
    error = QString::fromLocal8Bit(std::strerror(errno));
  if (::close(fd) != 0 && error.isEmpty())
    error = QString::fromLocal8Bit(std::strerror(errno));
  return error;
}

bool DriverLowLatency(int fd) {
  serial_struct serial{};
  // Pseudo-terminals and many drivers answer ENOTTY or EINVAL: no such mode.
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
    return false;
  if ((serial.flags & ASYNC_LOW_LATENCY) != 0)
    return true;
  serial.flags |= ASYNC_LOW_LATENCY;
  return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}
}  // namespace

QString SysfsRoot() {
  const QString root = qEnvironmentVariable("FWTOOL_SYSFS_ROOT");
  return root.isEmpty() ? QStringLiteral("/sys") : root;
}

QString LatencyTimerPath(const QString& device) {
  const QString canonical = QFileInfo(device).canonicalFilePath();
  QString name = canonical.isEmpty() ? device : canonical;
  if (name.startsWith(QStringLiteral("/dev/")))
    name = name.mid(5).replace(QLatin1Char('/'), QLatin1Char('!'));
  else
    name = QFileInfo(name).fileName();
  return SysfsRoot() + QStringLiteral("/class/tty/") + name +
         QStringLiteral("/device/latency_timer");
}

std::optional<int> ReadLatencyTimer(const QString& device) {
  return ReadNumber(LatencyTimerPath(device));
}

LowLatency RequestLowLatency(PortHandle fd, const QString& device) {
  LowLatency result;
  // First, as some drivers (ftdi_sio) answer low-latency mode with a 1 ms
  // timer themselves, which needs no write permission on the attribute.
  result.driver_low_latency = DriverLowLatency(fd);
  const QString path = LatencyTimerPath(device);
  result.timer_ms = ReadNumber(path);
  if (!result.timer_ms)
    return result;
  result.timer_path = path;
  if (*result.timer_ms <= kWantedLatencyTimerMs)
    return result;
  const QString error = WriteNumber(path, kWantedLatencyTimerMs);
  const std::optional<int> after = ReadNumber(path);
  if (after)
    result.timer_ms = after;
  if (result.TimerStaysSlow())
    result.timer_error = error.isEmpty() ? QStringLiteral("the driver kept its value") : error;
  return result;
}

}  // namespace fw::platform
