#include "platform/serial/open_devices.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <set>

#ifdef Q_OS_LINUX
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

namespace fw::platform {

namespace {

#ifdef Q_OS_LINUX
// A /proc entry's whole text (small files only); empty when unreadable.
std::string ReadSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The pty index a master fd stands for, from its "tty-index:" line; -1 when none.
int TtyIndex(const std::string& fdinfo_path) {
  const std::string text = ReadSmall(fdinfo_path);
  const std::size_t at = text.find("tty-index:");
  if (at == std::string::npos)
    return -1;
  return std::atoi(text.c_str() + at + std::strlen("tty-index:"));
}

bool IsPtyMaster(const std::string& target) {
  return target == "/dev/ptmx" || target == "/dev/pts/ptmx";
}

constexpr const char kPtsPrefix[] = "/dev/pts/";

// Every /dev path that one process has open, without the slaves whose
// master it holds too.
std::set<std::string> DevicesOf(const std::string& proc) {
  std::set<std::string> devices;
  std::set<std::string> masters;
  const std::string fd_dir = proc + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr)
    return devices;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    char target[512];
    const ssize_t n = ::readlink((fd_dir + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::strncmp(target, "/dev/", 5) != 0)
      continue;
    const std::string path(target, static_cast<std::size_t>(n));
    if (IsPtyMaster(path)) {
      const int index = TtyIndex(proc + "/fdinfo/" + entry->d_name);
      if (index >= 0)
        masters.insert(kPtsPrefix + std::to_string(index));
      continue;
    }
    devices.insert(path);
  }
  ::closedir(dir);
  for (const std::string& slave : masters) devices.erase(slave);
  return devices;
}
#endif

}  // namespace

OpenDevices OpenDevices::Scan() {
  OpenDevices scan;
#ifdef Q_OS_LINUX
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr)
    return scan;
  const long long self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long long pid = std::strtoll(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid == self)
      continue;
    for (const std::string& device : DevicesOf(std::string("/proc/") + entry->d_name))
      scan.m_pids[device].push_back(pid);
  }
  ::closedir(proc);
  for (auto& [device, pids] : scan.m_pids) std::sort(pids.begin(), pids.end());
#endif
  return scan;
}

std::vector<DeviceHolder> OpenDevices::Holders(const QString& device) const {
  std::vector<DeviceHolder> holders;
  // The kernel names what a descriptor has open by its final path.
  const QString canonical = QFileInfo(device).canonicalFilePath();
  const auto found =
      m_pids.find(QFile::encodeName(canonical.isEmpty() ? device : canonical).toStdString());
  if (found == m_pids.end())
    return holders;
  for (const long long pid : found->second) {
    DeviceHolder holder{pid, {}};
#ifdef Q_OS_LINUX
    holder.program =
        QString::fromStdString(ReadSmall("/proc/" + std::to_string(pid) + "/comm")).trimmed();
#endif
    holders.push_back(std::move(holder));
  }
  return holders;
}

QString DescribeHolders(const std::vector<DeviceHolder>& holders) {
  QStringList parts;
  for (const DeviceHolder& holder : holders) {
    parts << (holder.program.isEmpty()
                  ? QStringLiteral("pid %1").arg(holder.pid)
                  : QStringLiteral("%1, pid %2").arg(holder.program).arg(holder.pid));
  }
  return parts.join(QStringLiteral("; "));
}

}  // namespace fw::platform
