#include "station/port_targets.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

#include "platform/serial/com_port.h"
#include "platform/serial/port_map.h"

namespace fw::station {

namespace {

// The device as the kernel knows it, so that two names for one device
// compare equal: symlinks followed, a missing path taken as it is.
QString Identity(const QString& device) {
  const QFileInfo info(device);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

}  // namespace

// What --port all takes (see AllFlashPorts).
QStringList AllPorts() {
  QStringList ports;
  for (const platform::PortInfo& info : platform::AllFlashPorts())
    ports << QStringLiteral("COM%1").arg(info.number);
  return ports;
}

// Why --port all found nothing: no port at all, or only ports it leaves
// out, which --list shows all the same.
QString NothingForAll() {
  QStringList left_out;
  QString first;
  for (const platform::PortInfo& port : platform::PresentPorts()) {
    const QString why = platform::LeftOutOfAll(port);
    if (why.isEmpty())
      continue;
    left_out << QStringLiteral("COM%1 (%2)").arg(port.number).arg(why);
    if (first.isEmpty())
      first = QStringLiteral("COM%1").arg(port.number);
  }
  if (left_out.isEmpty())
    return QStringLiteral("--port all: no serial ports found (see fwflash --list)");
  return QStringLiteral("--port all: no serial ports found but %1, which all leaves out; name "
                        "one to flash it: --port %2")
      .arg(left_out.join(QStringLiteral(", ")), first);
}

std::optional<QString> ResolvePorts(const QStringList& port_args, std::vector<PortTarget>& ports,
                                    const QStringList& from_all, QStringList* notes) {
  int last_com = 0;
  for (const QString& arg : port_args) {
    if (const std::optional<int> number = platform::ParseComName(arg))
      last_com = std::max(last_com, *number);
  }
  // One look at the ports folder and the system's devices for all of them.
  const std::vector<platform::PortInfo> table =
      last_com > 0 ? platform::ComPortTable(last_com) : std::vector<platform::PortInfo>{};

  ports.clear();
  std::vector<QString> identities;
  for (const QString& arg : port_args) {
    PortTarget target;
    target.name = arg;
    target.from_all = from_all.contains(arg);
    if (const std::optional<int> number = platform::ParseComName(arg)) {
      target.name = QStringLiteral("COM%1").arg(*number);
      if (const std::optional<platform::PortInfo> info = platform::ResolveComPort(*number, table)) {
        target.device = info->device;
        // Numbered only because it is there, a PC's own UART is mostly a
        // console with nothing behind it: "+" would go out unanswered.
        if (notes && !info->device.isEmpty() && !platform::LeftOutOfAll(*info).isEmpty())
          *notes << QStringLiteral(
                        "%1 is %2, %3, not a USB adapter: if no board's boot loader is behind "
                        "it, nothing will answer; fwflash --list shows the ports and their "
                        "adapters")
                        .arg(target.name, info->device, platform::LeftOutOfAll(*info));
      }
    } else {
      target.device = platform::PortPath(arg);
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const PortTarget& other = ports[i];
      if (other.name == target.name)
        return QStringLiteral("port %1 is given twice").arg(target.name);
      if (target.device && other.device && identities[i] == Identity(*target.device))
        return QStringLiteral("%1 and %2 are the same device (%3)")
            .arg(other.name, target.name, identities[i]);
    }
    identities.push_back(target.device ? Identity(*target.device) : QString());
    ports.push_back(target);
  }
  return std::nullopt;
}

void DescribeAdapters(std::vector<PortTarget>& ports) {
  const QList<QSerialPortInfo> available = QSerialPortInfo::availablePorts();
  for (PortTarget& port : ports) {
    if (!port.device)
      continue;
    for (const QSerialPortInfo& info : available) {
      if (!platform::IsSystemPort(info, *port.device))
        continue;
      port.description = info.description();
      if (info.hasVendorIdentifier() && info.hasProductIdentifier())
        port.vid_pid = QStringLiteral("%1:%2")
                           .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                           .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
      port.serial = info.serialNumber();
    }
  }
}

}  // namespace fw::station
