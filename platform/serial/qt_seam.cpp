#include "platform/serial/qt_seam.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <limits>
#include <thread>

namespace fw::platform {

QtSeam::QtSeam(ComPort& port, Waits waits) : m_port(port), m_waits(waits) {
  // A coarse timer may fire up to 5% early; the deadline must not come early.
  m_wake.setTimerType(Qt::PreciseTimer);
  m_wake.setSingleShot(true);
}

void QtSeam::Send(const Bytes& bytes) {
  m_port.Send(bytes);
}

std::uint8_t QtSeam::TakeByte() {
  return m_port.TakeByte();
}

void QtSeam::PumpStep(TimePoint wait_until) {
  const TimePoint now = Now();
  if (wait_until <= now) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  if (m_waits == Waits::PortOnly && m_port.WaitForData(wait_until - now))
    return;
  // Without a timer behind the deadline the wait could last until some
  // unrelated event turns up. Rounded up to whole ms so it never fires early.
  const auto remaining = std::chrono::ceil<Millis>(wait_until - now).count();
  const auto capped = std::min<decltype(remaining)>(remaining, std::numeric_limits<int>::max());
  m_wake.start(static_cast<int>(capped));
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  // Another event may have ended the wait first; this timer belongs to this step only.
  m_wake.stop();
}

TimePoint QtSeam::Now() {
  return SteadyClock::now();
}

void QtSeam::Sleep(Millis duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace fw::platform
