#include "platform/serial/line_rate.h"

#include <cstdlib>

#if defined(__linux__)
#include <asm/termbits.h>
#include <sys/ioctl.h>
#endif

namespace fw::platform {

std::optional<std::int64_t> DriverLineRate(int fd) {
#if defined(__linux__)
  termios2 settings{};
  if (::ioctl(fd, TCGETS2, &settings) != 0)
    return std::nullopt;
  return static_cast<std::int64_t>(settings.c_ospeed);
#else
  (void)fd;
  return std::nullopt;
#endif
}

bool LineRateServes(std::int64_t asked, std::int64_t actual) {
  if (asked <= 0 || actual <= 0)
    return false;
  return static_cast<double>(std::llabs(actual - asked)) <=
         kLineRateTolerance * static_cast<double>(asked);
}

}  // namespace fw::platform
