#include "platform/serial/open_devices.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/serial/serial_system.h"

namespace fw::platform {

std::shared_ptr<const OpenDevices> OpenDevices::Fresh() {
  // The one state the ports' threads share here: the latest walk, and
  // whether one is under way.
  static std::mutex mutex;
  static std::condition_variable finished;
  static bool running = false;
  static std::uint64_t walks = 0;  // walks finished
  static std::shared_ptr<const OpenDevices> latest;

  std::unique_lock lock(mutex);
  // A walk under way may have passed a holder that opened just before this
  // call: the one after it serves, which starts once that one ends.
  const std::uint64_t wanted = walks + (running ? 2 : 1);
  while (walks < wanted) {
    if (running) {
      finished.wait(lock);
      continue;
    }
    running = true;
    lock.unlock();
    auto scan = std::make_shared<const OpenDevices>(Scan());
    lock.lock();
    latest = std::move(scan);
    ++walks;
    running = false;
    finished.notify_all();
  }
  return latest;
}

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
