#include "platform/serial/timer_resolution.h"

namespace fw::platform {

// High-resolution timers serve every sleep to within its slack already.
FineTimerResolution::FineTimerResolution() = default;
FineTimerResolution::~FineTimerResolution() = default;

}  // namespace fw::platform
