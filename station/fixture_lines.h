#pragma once

// What a port does with the lines a fixture wires to it (--present,
// --reset), over its own serial port.

#include <QString>
#include <functional>

#include "platform/serial/com_port.h"
#include "station/run_settings.h"

namespace fw::station {

// The reset line held at its reset level (ms): longer than a target's
// reset circuit needs to act.
inline constexpr Millis kResetPulse{50};
// After the release, before the first "+": a boot loader starting up (ms).
inline constexpr Millis kResetSettle{50};

class FixtureLines {
 public:
  FixtureLines(platform::ComPort& port, const RunSettings& settings)
      : m_port(port), m_settings(settings) {}

  // Right after the port opened: the reset line put at rest, the presence
  // line read once. False, with why, when the device has no such lines.
  bool Check(const QString& port_name, QString* why);
  // Pulses the reset line, when there is one.
  void PulseReset();

  enum class Wait { Reached, LineLost, Stopped };
  // Until the presence switch settles at `present` (a board on, or off),
  // or the line goes away, or `ending` turns true. Without --present it is
  // reached at once.
  Wait WaitFor(bool present, const std::function<bool()>& ending);

 private:
  platform::ComPort& m_port;
  const RunSettings& m_settings;
};

}  // namespace fw::station
