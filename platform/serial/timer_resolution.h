#pragma once

namespace fw::platform {

// For its lifetime, the system's timers as fine as the download's 10 ms
// pauses need. Windows ticks every 15.6 ms by default, so a 10 ms sleep
// would last 15.6 ms, some 3 s more over a whole run; this asks for a 1 ms
// tick (for the whole process, as Windows keeps it, until the last guard
// ends). Linux lets each timed wait overrun by the thread's timer slack
// (50 us by default); this narrows it to the least for the calling thread,
// and for threads it starts meanwhile. Guards may nest and overlap.
class FineTimerResolution {
 public:
  FineTimerResolution();
  ~FineTimerResolution();
  FineTimerResolution(const FineTimerResolution&) = delete;
  FineTimerResolution& operator=(const FineTimerResolution&) = delete;

  // Whether the system took the request.
  bool Raised() const { return m_raised; }

 private:
  bool m_raised = false;
  long m_previous_slack_ns = 0;  // Linux: the calling thread's slack before
};

}  // namespace fw::platform
