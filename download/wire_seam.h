#pragma once

#include <cstdint>
#include <functional>

#include "link/seam.h"

namespace fw {

// What went over the line during a run, as the tool saw it.
struct WireCounts {
  std::uint64_t sent_bytes = 0;      // wake-up bytes and frames
  std::uint64_t received_bytes = 0;  // everything taken from the port
  int wake_bytes = 0;                // "+" bytes written before the first frame
  int frames = 0;                    // command frames written
  int pieces = 0;                    // CmdPiece frames written
  int sleeps = 0;                    // Sleep calls
  Millis slept{0};                   // their requested total
};

// A pass-through in front of the real seam that counts the traffic and tells
// when the wake-up ends. It changes nothing that goes through it: the
// download sees the same port, pump, clock and sleeps as in the window.
class WireSeam : public LinkSeam {
 public:
  explicit WireSeam(LinkSeam& inner) : m_inner(inner) {}

  void Send(const Bytes& bytes) override;
  std::uint8_t TakeByte() override;
  void PumpStep(TimePoint wait_until) override {
    m_inner.PumpStep(wait_until);
    if (on_pass)
      on_pass();
  }
  TimePoint Now() override { return m_inner.Now(); }
  void Sleep(Millis duration) override;

  const WireCounts& Counts() const { return m_counts; }
  bool WakeUpOver() const { return m_wake_over; }
  // When the last frame or wake-up byte was handed to the port.
  TimePoint LastSend() const { return m_last_send; }
  // Bytes received while the tool was still sending "+" (for the trace),
  // the first kKeptWakeBytes of them.
  const Bytes& WakeReceived() const { return m_wake_received; }
  static constexpr std::size_t kKeptWakeBytes = 256;

  // Called after each wake-up byte was handed to the port.
  std::function<void()> on_wake_byte;
  // Called once, just before the first frame goes out.
  std::function<void()> on_wake_over;
  // Called after each pump step and each sleep: every poll of the run's stop
  // flag comes right after one of them.
  std::function<void()> on_pass;

 private:
  LinkSeam& m_inner;
  WireCounts m_counts;
  bool m_wake_over = false;
  TimePoint m_last_send{};
  Bytes m_wake_received;
};

}  // namespace fw
