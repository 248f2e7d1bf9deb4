#pragma once

#include <QTimer>

#include "link/seam.h"
#include "platform/serial/com_port.h"

namespace fw::platform {

// The real seam: the port is ComPort (the window's ApdComPort1), the pump is this thread's Qt event
// loop, the clock is steady_clock, Sleep blocks the thread.
class QtSeam : public LinkSeam {
 public:
  explicit QtSeam(ComPort& port);

  void Send(const Bytes& bytes) override;
  std::uint8_t TakeByte() override;
  // Blocks in the event loop (no spinning) until an event arrives or
  // `wait_until` passes, helped by a precise timer, then dispatches.
  void PumpStep(TimePoint wait_until) override;
  TimePoint Now() override;
  void Sleep(Millis duration) override;

 private:
  ComPort& m_port;
  QTimer m_wake;
};

}  // namespace fw::platform
