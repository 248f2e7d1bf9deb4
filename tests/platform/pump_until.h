#pragma once

#include <sys/resource.h>

#include <chrono>

#include "link/seam.h"

namespace fw::test {

// Runs the seam's pump until `done` holds; false if it still does not after
// `limit` (a safety net against a hung test, not a measured time).
template <class Done>
bool PumpUntil(LinkSeam& seam, Done done, Millis limit = Millis(5000)) {
  const TimePoint end = seam.Now() + limit;
  while (!done()) {
    if (seam.Now() >= end)
      return false;
    seam.PumpStep(end);
  }
  return true;
}

// User plus system CPU time of this process.
inline std::chrono::microseconds CpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

}  // namespace fw::test
