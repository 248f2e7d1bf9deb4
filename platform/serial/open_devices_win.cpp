// Windows keeps no list of the processes that hold a device; a port that
// another program holds fails its opening with access denied, and that is
// how it is told.

#include "platform/serial/open_devices.h"
#include "platform/serial/serial_system.h"

namespace fw::platform {

OpenDevices OpenDevices::Scan() {
  return {};
}

namespace detail {

QString ProgramOf(long long /*pid*/) {
  return {};
}

}  // namespace detail

}  // namespace fw::platform
