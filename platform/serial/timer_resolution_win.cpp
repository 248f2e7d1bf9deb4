#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include "platform/serial/timer_resolution.h"

namespace fw::platform {

namespace {

// The finest tick the multimedia timers give, and what a 10 ms pause needs
// to last 10 ms (ms).
constexpr UINT kTickMs = 1;

}  // namespace

FineTimerResolution::FineTimerResolution() : m_raised(timeBeginPeriod(kTickMs) == TIMERR_NOERROR) {}

FineTimerResolution::~FineTimerResolution() {
  // Each successful begin is ended once, with the same period.
  if (m_raised)
    timeEndPeriod(kTickMs);
}

}  // namespace fw::platform
