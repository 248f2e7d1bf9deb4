#include "station/adapter_latency.h"

namespace fw::station {

QString LatencyFixText() {
  // The driver reads its settings when the device starts; the dialog
  // restarts it (administrator rights needed).
  return QStringLiteral(
             "  To set it to %1 ms for good: Device Manager, \"Ports (COM & LPT)\", the\n"
             "  adapter's Properties, Port Settings, Advanced..., Latency Timer (msec) %1,\n"
             "  OK (see fwflash --help).")
      .arg(platform::kWantedLatencyTimerMs);
}

}  // namespace fw::station
