#include "station/fixture_lines.h"

#include <thread>

#include "platform/serial/qt_seam.h"
#include "station/presence.h"

namespace fw::station {

bool FixtureLines::Check(const QString& port_name, QString* why) {
  if (const std::optional<platform::LineSense>& reset = m_settings.reset) {
    // At rest a reset line holds the target running: asserted, as the
    // port holds DTR and RTS, unless its pulse is the asserting one.
    if (!m_port.SetModemOutput(reset->line, !reset->inverted)) {
      *why = QStringLiteral("%1: --reset %2: the device has no modem lines to drive")
                 .arg(port_name, platform::LineSenseText(*reset));
      return false;
    }
  }
  if (const std::optional<platform::LineSense>& present = m_settings.present) {
    if (!m_port.ModemInput(present->line)) {
      *why = QStringLiteral("%1: --present %2: the device has no modem lines to read")
                 .arg(port_name, platform::LineSenseText(*present));
      return false;
    }
  }
  return true;
}

void FixtureLines::PulseReset() {
  const std::optional<platform::LineSense>& reset = m_settings.reset;
  if (!reset)
    return;
  m_port.SetModemOutput(reset->line, reset->inverted);
  std::this_thread::sleep_for(kResetPulse);
  m_port.SetModemOutput(reset->line, !reset->inverted);
  std::this_thread::sleep_for(kResetSettle);
}

FixtureLines::Wait FixtureLines::WaitFor(bool present, const std::function<bool()>& ending) {
  const std::optional<platform::LineSense>& sense = m_settings.present;
  if (!sense)
    return Wait::Reached;
  platform::QtSeam seam(m_port);
  PresenceDebounce debounce;
  while (!ending()) {
    const std::optional<bool> level = m_port.ModemInput(sense->line);
    if (!level || !m_port.IsOpen())
      return Wait::LineLost;
    if (debounce.Sample(*level != sense->inverted) == present)
      return Wait::Reached;
    // Events are handled meanwhile: a line that goes away says so here.
    seam.PumpStep(seam.Now() + kPresencePoll);
  }
  return Wait::Stopped;
}

}  // namespace fw::station
