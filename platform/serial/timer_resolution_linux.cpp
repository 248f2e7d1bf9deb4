#include <sys/prctl.h>

#include "platform/serial/timer_resolution.h"

namespace fw::platform {

// High-resolution timers serve every sleep, but each may overrun by the
// thread's timer slack, 50 us by default: some 540 sleeps of 10 ms and as
// many answer waits a run, about 0.5 % of it. The least slack, 1 ns, for
// the calling thread (and the threads it starts meanwhile), then the one it
// had.
FineTimerResolution::FineTimerResolution() {
  const int before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (before <= 0)
    return;
  m_previous_slack_ns = before;
  m_raised = prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0;
}

FineTimerResolution::~FineTimerResolution() {
  if (m_raised)
    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_previous_slack_ns), 0, 0, 0);
}

}  // namespace fw::platform
