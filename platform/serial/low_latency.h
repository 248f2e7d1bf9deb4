#pragma once

#include <QString>
#include <optional>

namespace fw::platform {

// USB serial adapters hold what they receive until their latency timer runs
// out (16 ms by default on the common ones) or their buffer fills; every
// answer of the exchange would wait that long. 1 ms is the least they take.
inline constexpr int kWantedLatencyTimerMs = 1;

// What asking an open port for low latency came to. None of it is an error:
// a pseudo-terminal, or a driver without these features, is used as it is.
struct LowLatency {
  // The driver took its low-latency mode (or was in it already).
  bool driver_low_latency = false;
  // The adapter's latency_timer attribute; empty when it has none.
  QString timer_path;
  // Its value after the requests (ms), when it could be read.
  std::optional<int> timer_ms;
  // Why it could not be set to 1 ms, when it was slower and stays so.
  QString timer_error;

  bool TimerStaysSlow() const { return timer_ms && *timer_ms > kWantedLatencyTimerMs; }
};

// The root of sysfs: /sys, or the folder FWTOOL_SYSFS_ROOT names (for tests).
QString SysfsRoot();

// ROOT/class/tty/NAME/device/latency_timer, NAME being the kernel's name for
// the device (links followed): ttyUSB0 for /dev/ttyUSB0, and pts!7 for
// /dev/pts/7, as the kernel spells nested device names.
QString LatencyTimerPath(const QString& device);

// The adapter's latency timer in ms, where it has one that can be read.
std::optional<int> ReadLatencyTimer(const QString& device);

// Asks the driver of the open port `fd` for low-latency mode, then sets the
// adapter's latency timer to 1 ms where it is slower and writable.
LowLatency RequestLowLatency(int fd, const QString& device);

}  // namespace fw::platform
