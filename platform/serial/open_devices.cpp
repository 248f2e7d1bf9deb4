/*
 * Looks a device up in the scan's map from path to pids, and turns the holders found into message
 * text.
 */
#include "platform/serial/open_devices.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "platform/serial/serial_system.h"

namespace fw::platform {

std::vector<DeviceHolder> OpenDevices::Holders(const QString& device) const {
  std::vector<DeviceHolder> holders;
  if (m_pids.empty())
    return holders;
  // The kernel names what a descriptor has open by its final path.
  const QString canonical = QFileInfo(device).canonicalFilePath();
  // A path that does not resolve, such as an unplugged device's, is looked up as given.
  const auto found =
      m_pids.find(QFile::encodeName(canonical.isEmpty() ? device : canonical).toStdString());
  if (found == m_pids.end())
    return holders;
  // Programs are looked up now, not during the scan; pids keep the map's order.
  for (const long long pid : found->second) holders.push_back({pid, detail::ProgramOf(pid)});
  return holders;
}

QString DescribeHolders(const std::vector<DeviceHolder>& holders) {
  QStringList parts;
  for (const DeviceHolder& holder : holders) {
    // Without a program name the pid stands alone, as "pid 99".
    parts << (holder.program.isEmpty()
                  ? QStringLiteral("pid %1").arg(holder.pid)
                  : QStringLiteral("%1, pid %2").arg(holder.program).arg(holder.pid));
  }
  return parts.join(QStringLiteral("; "));
}

}  // namespace fw::platform
