#include "platform/serial/line_rate.h"

namespace fw::platform {

std::optional<std::int64_t> DriverLineRate(PortHandle /*handle*/) {
  // GetCommState gives back the rate that was asked for, not the one the
  // adapter makes; a driver that cannot make a rate at all refuses it, and
  // Qt's opening fails then.
  return std::nullopt;
}

}  // namespace fw::platform
