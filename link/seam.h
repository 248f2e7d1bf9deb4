#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "link/bytes.h"

namespace fw {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;
using Millis = std::chrono::milliseconds;

// Any failure of the serial port: opening, writing, reading.
class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything the link and the download need from the outside world: the
// port, the message pump and the clock. The real one sits on Qt; tests put a
// scripted target in virtual time behind it.
class LinkSeam {
 public:
  virtual ~LinkSeam() = default;

  // Queues every byte for the line, in order, and returns at once: no event
  // is handled inside, so no answer can arrive before the caller starts
  // waiting. Throws PortError.
  virtual void Send(const Bytes& bytes) = 0;
  // The oldest received byte not yet taken. Never waits. Throws PortError.
  virtual std::uint8_t TakeByte() = 0;

  // One pump step: dispatches every waiting event (data-available triggers,
  // clicks). When nothing is waiting it first blocks until something arrives
  // or `wait_until` passes, so a wait costs no CPU. A `wait_until` that is
  // not later than Now() makes it a plain pass that never blocks.
  virtual void PumpStep(TimePoint wait_until) = 0;

  // Monotonic: a wall-clock step (NTP, DST) must not stretch or cut a wait.
  virtual TimePoint Now() = 0;
  // Blocks the thread; no event is handled meanwhile.
  virtual void Sleep(Millis duration) = 0;

  // A message pass: handle what is waiting, then come back at once.
  void PassMessages() { PumpStep(TimePoint::min()); }

  // The `count` bytes a data-available notice announced, oldest first. A
  // port error while taking them gives nothing: a receive handler swallows
  // it, and half a notice's bytes would only look like a garbled answer.
  std::optional<Bytes> TakeBytes(std::uint16_t count) {
    Bytes taken;
    taken.reserve(count);
    try {
      for (std::uint16_t i = 0; i < count; ++i) taken.push_back(TakeByte());
    } catch (const PortError&) {
      return std::nullopt;
    }
    return taken;
  }
};

}  // namespace fw
