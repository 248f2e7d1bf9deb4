/*
 * Accepts a rate by its distance from the request, relative to that request.
 */
#include "platform/serial/line_rate.h"

#include <cstdlib>

namespace fw::platform {

bool LineRateServes(std::int64_t asked, std::int64_t actual) {
  if (asked <= 0 || actual <= 0)
    return false;
  // For 115200 asked, 112000 passes: 3200 off, 3456 allowed.
  return static_cast<double>(std::llabs(actual - asked)) <=
         kLineRateTolerance * static_cast<double>(asked);
}

}  // namespace fw::platform
