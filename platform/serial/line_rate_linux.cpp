/*
 * Reads the port's settings back through termios2, whose speed fields hold plain baud numbers, not
 * codes.
 */
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "platform/serial/line_rate.h"

namespace fw::platform {

std::optional<std::int64_t> DriverLineRate(PortHandle handle) {
  termios2 settings{};
  if (::ioctl(handle, TCGETS2, &settings) != 0)
    return std::nullopt;
  return static_cast<std::int64_t>(settings.c_ospeed);
}

}  // namespace fw::platform
