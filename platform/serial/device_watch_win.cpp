// Windows names its ports itself and looking one up is cheap: a waiting
// port looks at every interval, as it always has.

#include <algorithm>
#include <thread>

#include "platform/serial/device_watch.h"

namespace fw::platform {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

struct DeviceWatch::System {
  Clock::time_point next_look;
};

DeviceWatch::DeviceWatch(const QString& /*port*/) : m_system(std::make_unique<System>()) {
  m_system->next_look = Clock::now() + kFirstLook;
}

DeviceWatch::~DeviceWatch() = default;

bool DeviceWatch::Watching() const {
  return false;
}

bool DeviceWatch::Wait(std::chrono::milliseconds timeout) {
  const Clock::time_point until = std::min(Clock::now() + timeout, m_system->next_look);
  std::this_thread::sleep_until(until);
  if (Clock::now() < m_system->next_look)
    return false;
  m_system->next_look = Clock::now() + kFallbackLookInterval;
  return true;
}

}  // namespace fw::platform
