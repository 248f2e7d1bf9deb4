#pragma once

#include <QTimer>

#include "link/seam.h"
#include "platform/serial/com_port.h"

namespace fw::platform {

// The real seam: the port is ComPort (the window's ApdComPort1), the pump is this thread's Qt event
// loop, the clock is steady_clock, Sleep blocks the thread.
class QtSeam : public LinkSeam {
 public:
  // How a pump step that may block waits.
  enum class Waits {
    // In the thread's event loop: the window's clicks and every timer are
    // handled while an answer is awaited.
    AllEvents,
    // For the port alone, where nothing else on the thread has to be handled
    // meanwhile (a station's port thread, whose stop request is a flag): one
    // poll and one read for an answer. A step that must not block, and a
    // wait on a closed port, still go through the event loop.
    PortOnly,
  };
  explicit QtSeam(ComPort& port, Waits waits = Waits::AllEvents);

  void Send(const Bytes& bytes) override;
  std::uint8_t TakeByte() override;
  // Blocks in the event loop (no spinning) until an event arrives or
  // `wait_until` passes, helped by a precise timer, then dispatches.
  void PumpStep(TimePoint wait_until) override;
  TimePoint Now() override;
  void Sleep(Millis duration) override;

 private:
  ComPort& m_port;
  const Waits m_waits;
  QTimer m_wake;
};

}  // namespace fw::platform
