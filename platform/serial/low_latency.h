#pragma once

#include <QString>
#include <optional>

#include "platform/serial/line_rate.h"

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
  // Where the adapter's latency timer is kept: its latency_timer attribute
  // (Linux) or its driver's registry value (Windows); empty when it has none.
  QString timer_path;
  // Its value after the requests (ms), when it could be read.
  std::optional<int> timer_ms;
  // Why it could not be set to 1 ms, when it was slower and stays so.
  QString timer_error;

  bool TimerStaysSlow() const { return timer_ms && *timer_ms > kWantedLatencyTimerMs; }
};

// The adapter's latency timer in ms, where it has one that can be read.
std::optional<int> ReadLatencyTimer(const QString& device);

// Linux: asks the driver of the open port for low-latency mode, then sets
// the adapter's latency timer to 1 ms where it is slower and writable.
// Windows: reads the timer of an FTDI adapter, which only the driver's
// settings can change.
LowLatency RequestLowLatency(PortHandle handle, const QString& device);

// Linux: the root of sysfs: /sys, or the folder FWTOOL_SYSFS_ROOT names
// (for tests).
QString SysfsRoot();

// Linux: ROOT/class/tty/NAME/device/latency_timer, NAME being the kernel's
// name for the device (links followed): ttyUSB0 for /dev/ttyUSB0, and pts!7
// for /dev/pts/7, as the kernel spells nested device names.
QString LatencyTimerPath(const QString& device);

// Windows: the registry key of the FTDI driver's devices,
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\FTDIBUS, or the key
// FWTOOL_FTDI_REGISTRY names (for tests).
QString FtdiRegistryRoot();

// Windows: where, under `root`, the FTDI device whose "Device Parameters"
// give PortName `port` (COMn, any case, also as \\.\COMn) keeps its
// settings, and its LatencyTimer (ms; 16, the driver's default, when the
// value is missing). Absent when no FTDI device has that port.
struct FtdiLatency {
  QString key;  // ROOT\DEVICE\0000\Device Parameters
  int timer_ms = 0;
};
std::optional<FtdiLatency> FindFtdiLatency(const QString& port, const QString& root);

}  // namespace fw::platform
