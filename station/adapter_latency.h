#pragma once

#include <QString>
#include <optional>

#include "platform/serial/low_latency.h"

namespace fw::station {

// Linux: the udev rule that sets every USB serial adapter's latency timer
// to 1 ms as it is plugged in (the README gives it too).
inline constexpr const char* kLatencyUdevRule =
    R"(ACTION=="add", SUBSYSTEM=="usb-serial", TEST=="latency_timer", ATTR{latency_timer}="1")";

// The warning fwflash gives once, before a run, when the adapter's latency
// timer stays slower than 1 ms: what it costs a run of `data_blocks` data
// blocks (every answer waits up to the timer) and how to fix it for good.
// Nothing when the timer is fast, unknown, or absent.
std::optional<QString> SlowAdapterWarning(const platform::LowLatency& state, const QString& device,
                                          int data_blocks);

// How to set the timer to 1 ms for good, as the warning's last lines: the
// udev rule on Linux, Device Manager's port settings on Windows.
QString LatencyFixText();

// "  (latency timer 16 ms)" for --list where the device's timer is known,
// else nothing.
QString LatencyTimerNote(const QString& device);

}  // namespace fw::station
