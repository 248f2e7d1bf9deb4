#pragma once

#include <QString>
#include <chrono>
#include <memory>

namespace fw::platform {

// A port waiting for its device. Looking the device up again walks the
// system's serial devices (some 20 ms of CPU for a COMn), so a waiting port
// looks only when something that can bring it has changed.
//
// Linux: inotify on the ports folder and on the folder the device (or the
// device a ports-folder entry points at) is to appear in, and a libudev
// monitor of the system's serial devices, for COMn numbers given to them.
// Where a watch cannot be set up, it falls back to looking every
// kFallbackLookInterval.
// Windows: a look every kFallbackLookInterval, as the ports are the
// system's own names and a look is cheap.
//
// One per waiting port, on its thread; nothing is shared between ports.
class DeviceWatch {
 public:
  // The fallback's interval, and how soon after a change one more look is
  // made, for a device whose node or permissions settle after its event.
  static constexpr std::chrono::milliseconds kFallbackLookInterval{500};
  static constexpr std::chrono::milliseconds kSettleLook{1000};
  // The first look, for a device that came back before the watch was set
  // up; soon, but not at once, so that a device just gone (its node not yet
  // removed) is not opened again on its way out (ms).
  static constexpr std::chrono::milliseconds kFirstLook{100};

  // `port` as the user gave it: "COMn" (any case) or a device path.
  explicit DeviceWatch(const QString& port);
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Waits at most `timeout`; true when something changed since the last
  // call that may have brought the device, and once kFirstLook after the
  // watch was made: the caller looks again.
  bool Wait(std::chrono::milliseconds timeout);

  // Whether changes are watched for (false: it looks at every interval).
  bool Watching() const;

 private:
  struct System;
  std::unique_ptr<System> m_system;
};

}  // namespace fw::platform
