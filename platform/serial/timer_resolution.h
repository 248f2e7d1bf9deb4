#pragma once

namespace fw::platform {

// For its lifetime, the system's timers as fine as the download's 10 ms
// pauses need. Windows ticks every 15.6 ms by default, so a 10 ms sleep
// would last 15.6 ms, some 3 s more over a whole run; this asks for a 1 ms
// tick (for the whole process, as Windows keeps it, until the last guard
// ends). Linux's timers need nothing. Guards may nest and overlap.
class FineTimerResolution {
 public:
  FineTimerResolution();
  ~FineTimerResolution();
  FineTimerResolution(const FineTimerResolution&) = delete;
  FineTimerResolution& operator=(const FineTimerResolution&) = delete;

  // Whether the system took the request (always false where none is needed).
  bool Raised() const { return m_raised; }

 private:
  bool m_raised = false;
};

}  // namespace fw::platform
