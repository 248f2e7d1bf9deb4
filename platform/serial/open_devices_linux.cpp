// Which processes hold which devices, from /proc.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/serial/open_devices.h"
#include "platform/serial/serial_system.h"

namespace fw::platform {

namespace {

// A /proc entry's whole text (small files only); empty when unreadable.
std::string ReadSmall(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  char buffer[1024];
  // One read is made, so text beyond the first 1024 bytes is dropped; a failed read and an empty
  // file both give an empty string.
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
  // atoi skips the blank space after the colon, so a line "tty-index:" followed by a tab and 3
  // gives 3.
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
  // Slave paths are gathered here and erased only after the loop, because readdir may return a
  // slave's descriptor before its master's.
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
    // readlink writes no terminator, so the length has to come from n.
    const std::string path(target, static_cast<std::size_t>(n));
    if (IsPtyMaster(path)) {
      const int index = TtyIndex(proc + "/fdinfo/" + entry->d_name);
      // Index 3 records "/dev/pts/3"; the master's own path is never added to the devices.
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
}  // namespace

OpenDevices OpenDevices::Scan() {
  OpenDevices scan;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr)
    return scan;
  const long long self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long long pid = std::strtoll(entry->d_name, &end, 10);
    // Processes are the entries whose name is a number throughout; "self" or "meminfo" stops
    // strtoll early. This process is skipped, so its own open ports don't count as held.
    if (end == entry->d_name || *end != '\0' || pid == self)
      continue;
    // DevicesOf returns a set, so a pid is listed once per device however many descriptors it has
    // there. A process whose fd folder can't be opened adds nothing.
    for (const std::string& device : DevicesOf(std::string("/proc/") + entry->d_name))
      scan.m_pids[device].push_back(pid);
  }
  ::closedir(proc);
  for (auto& [device, pids] : scan.m_pids) std::sort(pids.begin(), pids.end());
  return scan;
}

namespace detail {

// The kernel ends comm with a newline, which trimmed() removes; a process that has ended meanwhile
// gives an empty name.
QString ProgramOf(long long pid) {
  return QString::fromStdString(ReadSmall("/proc/" + std::to_string(pid) + "/comm")).trimmed();
}

}  // namespace detail

}  // namespace fw::platform
