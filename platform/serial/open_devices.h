#pragma once

#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fw::platform {

// Another process that has a device open.
struct DeviceHolder {
  long long pid = 0;
  QString program;  // its command name; empty when it could not be read
};

// Which other processes have which devices open, as /proc shows it at the
// moment of the scan. A lock file tells only of programs that take one; this
// also tells of a plain open(). Two kinds of process are left out: this one,
// and one that holds a pseudo-terminal's master as well as its slave, which
// is the line's other end (a simulator keeps its slave open so that its
// master never reads EIO), not a second reader. Processes whose /proc
// entries cannot be read are passed over. On Windows, which keeps no such
// record, the scan finds nothing: a held port fails its opening with access
// denied instead.
class OpenDevices {
 public:
  static OpenDevices Scan();
  // A scan begun after this call, shared by every caller that asks while
  // it runs: ports opening at once (a station's) walk /proc once between
  // them instead of once each, and none is served by a walk that began
  // before it asked. Safe from any thread.
  static std::shared_ptr<const OpenDevices> Fresh();

  // The holders of `device` (a symlink stands for its final target), lowest
  // pid first.
  std::vector<DeviceHolder> Holders(const QString& device) const;

 private:
  std::map<std::string, std::vector<long long>> m_pids;
};

// "cat, pid 1234; sh, pid 99" for a message.
QString DescribeHolders(const std::vector<DeviceHolder>& holders);

}  // namespace fw::platform
