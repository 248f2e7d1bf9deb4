#pragma once

#include <QSerialPort>
#include <cstdint>
#include <optional>
#include <utility>

namespace fw::platform {

// What an open QSerialPort's handle() gives: a file descriptor on Linux, a
// HANDLE on Windows.
using PortHandle = decltype(std::declval<const QSerialPort&>().handle());

// The boot loader's line rate, unless a target is set to another (baud).
inline constexpr std::int32_t kDefaultLineRate = 115200;

// Most drivers take any rate without an error and run at the nearest one
// they can make; a UART still reads a line whose rate is off by less than
// about 3 %.
inline constexpr double kLineRateTolerance = 0.03;

// The output rate the driver of the open port `handle` runs at (baud),
// where the system tells it (Linux does; Windows does not).
std::optional<std::int64_t> DriverLineRate(PortHandle handle);

// Whether a driver running at `actual` baud serves a request for `asked`.
bool LineRateServes(std::int64_t asked, std::int64_t actual);

}  // namespace fw::platform
