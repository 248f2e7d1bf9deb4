/*
 * Turns a serial adapter's latency timer into user text: a warning with the estimated delay,
 * closed by the platform's LatencyFixText(), and a short note for port lists.
 */
#include "station/adapter_latency.h"

#include "download/download.h"

namespace fw::station {

std::optional<QString> SlowAdapterWarning(const platform::LowLatency& state, const QString& device,
                                          int data_blocks) {
  // The code below dereferences timer_ms unchecked, so TimerStaysSlow() may be true only when it
  // holds a value.
  if (!state.TimerStaysSlow())
    return std::nullopt;
  // The opening and closing commands, and per data block its block
  // command, four pieces and the check.
  const int exchanges = 4 + 6 * data_blocks;
  // Charges every exchange the full timer, so this is an upper bound: 100 data blocks at 16 ms
  // give 604 exchanges, 9.664 s, shown as 9.7.
  const double cost_s = exchanges * static_cast<double>(*state.timer_ms) / 1000.0;
  return QStringLiteral(
             "the latency timer of %1 is %2 ms and cannot be set to %3 ms\n"
             "  (%4: %5).\n"
             "  Each answer waits up to %2 ms in the adapter: about %6 s more\n"
             "  for the %7 exchanges of this image.\n")
             .arg(device)
             .arg(*state.timer_ms)
             .arg(platform::kWantedLatencyTimerMs)
             .arg(state.timer_path, state.timer_error)
             .arg(cost_s, 0, 'f', 1)
             .arg(exchanges) +
         LatencyFixText();
}

QString LatencyTimerNote(const QString& device) {
  const std::optional<int> ms = platform::ReadLatencyTimer(device);
  if (!ms)
    return {};
  return QStringLiteral("  (latency timer %1 ms)").arg(*ms);
}

}  // namespace fw::station
