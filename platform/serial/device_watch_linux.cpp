// Watching for a waiting port's device on Linux: inotify on the folders its
// path runs through, libudev for the serial devices COMn numbers go to.

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial/com_port.h"
#include "platform/serial/device_watch.h"
#include "platform/serial/port_map.h"

namespace fw::platform {

namespace {

using Clock = std::chrono::steady_clock;

// What a folder's entry does when a device or an entry comes, goes, is
// replaced (a link renamed over another) or gets its permissions.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// The folder and what of it matters.
struct Watched {
  int wd = -1;
  // Empty: any COMn entry of the ports folder; else the one name.
  std::string name;
};

}  // namespace

struct DeviceWatch::System {
  QString port;
  std::optional<int> number;  // of COMn
  int inotify = -1;
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  std::vector<Watched> watches;
  // The ports folder's entries for the number (com3 beside COM3 is one).
  QStringList folder_names;
  bool watching = false;
  // When to look without an event: the fallback's interval, or once after
  // a change.
  std::optional<Clock::time_point> next_look;

  ~System() {
    if (monitor != nullptr)
      udev_monitor_unref(monitor);
    if (context != nullptr)
      udev_unref(context);
    if (inotify >= 0)
      ::close(inotify);
  }

  bool Add(const QString& folder, std::string name) {
    const int wd = inotify_add_watch(inotify, QFile::encodeName(folder).constData(), kFolderEvents);
    if (wd < 0)
      return false;
    watches.push_back({wd, std::move(name)});
    return true;
  }

  // Watches the deepest folder of `path` that exists, for the name below it
  // on the way to `path`, so that a folder that comes later (/dev/serial
  // with the first adapter) is seen too.
  bool WatchPath(const QString& path) {
    QString child = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    if (child == QStringLiteral("/"))
      return true;
    QString folder = QFileInfo(child).path();
    while (!QFileInfo(folder).isDir()) {
      if (folder == QStringLiteral("/"))
        return false;
      child = folder;
      folder = QFileInfo(folder).path();
    }
    return Add(folder, QFile::encodeName(QFileInfo(child).fileName()).toStdString());
  }

  // The folder itself for its COMn entries, or its way there. A number
  // with an entry of its own keeps it whatever other entries do; one
  // without may be given to a listed device, and any entry moves those.
  bool WatchPortsFolder(bool own_entry) {
    const QString folder = PortsFolder();
    if (!QFileInfo(folder).isDir())
      return WatchPath(folder);
    if (!own_entry)
      return Add(folder, {});
    bool ok = true;
    for (const QString& name : folder_names)
      ok = Add(folder, QFile::encodeName(name).toStdString()) && ok;
    return ok;
  }

  // `path` and every link on the way from it to the device: any of them
  // may be replaced (a simulator's link), go or come.
  bool WatchChain(const QString& path) {
    // Links to links, at most as deep as the system follows them.
    constexpr int kMostHops = 40;
    bool ok = true;
    QString at = path;
    for (int hop = 0; hop < kMostHops && !at.isEmpty(); ++hop) {
      ok = WatchPath(at) && ok;
      const QFileInfo info(at);
      if (!info.isSymLink())
        break;
      at = info.symLinkTarget();
    }
    return ok;
  }

  // Watches what is to be watched now; a folder watched before keeps its
  // watch (inotify gives it the same descriptor), one no longer needed is
  // dropped, and its last event (IN_IGNORED) then matches nothing.
  bool Arm() {
    const std::vector<Watched> before = std::exchange(watches, {});
    const bool ok = ArmAll();
    for (const Watched& old : before) {
      if (std::none_of(watches.begin(), watches.end(),
                       [&old](const Watched& now) { return now.wd == old.wd; }))
        inotify_rm_watch(inotify, old.wd);
    }
    return ok;
  }

  bool ArmAll() {
    bool ok = true;
    if (number) {
      // The device an entry points at may come by itself (an adapter that
      // is plugged in again).
      const QDir folder(PortsFolder());
      folder_names.clear();
      for (const QString& name : folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                  QDir::NoDotAndDotDot)) {
        if (ParseComName(name) != number)
          continue;
        folder_names.push_back(name);
        ok = WatchChain(folder.filePath(name)) && ok;
      }
      ok = WatchPortsFolder(!folder_names.empty()) && ok;
    } else {
      ok = WatchChain(port);
    }
    return ok;
  }

  bool OpenMonitor() {
    context = udev_new();
    if (context == nullptr)
      return false;
    // Events from udev come once its rules have made the device's links and
    // set its permissions; without a udev daemon (a container), the
    // kernel's own are all there are.
    const char* source = ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    monitor = udev_monitor_new_from_netlink(context, source);
    return monitor != nullptr &&
           udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) >= 0 &&
           udev_monitor_enable_receiving(monitor) >= 0;
  }

  bool Matches(const inotify_event& event) const {
    if ((event.mask & IN_Q_OVERFLOW) != 0)
      return true;
    const std::string name = event.len > 0 ? std::string(event.name) : std::string();
    return std::any_of(watches.begin(), watches.end(), [&](const Watched& watched) {
      if (watched.wd != event.wd)
        return false;
      // The folder itself went: the way to the device is to be watched anew.
      if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0)
        return true;
      return watched.name.empty() ? ParseComName(QFile::decodeName(name.c_str())).has_value()
                                  : watched.name == name;
    });
  }

  // Takes what the watches have to tell; true when any of it matters.
  bool Drain() {
    bool changed = false;
    alignas(inotify_event) std::array<char, 4096> buffer;
    for (;;) {
      const ssize_t n = ::read(inotify, buffer.data(), buffer.size());
      if (n <= 0)
        break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        changed = Matches(*event) || changed;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (monitor != nullptr) {
      while (udev_device* device = udev_monitor_receive_device(monitor)) {
        udev_device_unref(device);
        changed = true;
      }
    }
    return changed;
  }
};

DeviceWatch::DeviceWatch(const QString& port) : m_system(std::make_unique<System>()) {
  System& s = *m_system;
  s.port = port;
  s.number = ParseComName(port);
  s.inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A path's device comes where the path says; a COMn's can also be a
  // device the system lists, which only libudev tells of.
  s.watching = s.inotify >= 0 && s.Arm() && (!s.number || s.OpenMonitor());
  s.next_look = Clock::now() + kFirstLook;
}

DeviceWatch::~DeviceWatch() = default;

bool DeviceWatch::Watching() const {
  return m_system->watching;
}

bool DeviceWatch::Wait(std::chrono::milliseconds timeout) {
  System& s = *m_system;
  Clock::time_point until = Clock::now() + timeout;
  if (s.next_look)
    until = std::min(until, *s.next_look);
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  if (s.watching) {
    fds[count++] = {s.inotify, POLLIN, 0};
    if (s.monitor != nullptr)
      fds[count++] = {udev_monitor_get_fd(s.monitor), POLLIN, 0};
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  ::poll(fds.data(), count, static_cast<int>(std::max<std::int64_t>(0, left.count())));
  const Clock::time_point now = Clock::now();
  if (s.watching && s.Drain()) {
    // Watch the folders that may exist now, and look once more when things
    // have settled.
    if (!s.Arm())
      s.watching = false;
    s.next_look = now + (s.watching ? kSettleLook : kFallbackLookInterval);
    return true;
  }
  if (s.next_look && now >= *s.next_look) {
    s.next_look.reset();
    if (!s.watching)
      s.next_look = now + kFallbackLookInterval;
    return true;
  }
  return false;
}

}  // namespace fw::platform
