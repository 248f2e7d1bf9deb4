/*
 * Supplies the Linux ending of the slow-adapter warning: a udev rule to install.
 */
#include "station/adapter_latency.h"

namespace fw::station {

QString LatencyFixText() {
  // The rule is filled in last, so no later arg() scans its text.
  return QStringLiteral(
             "  To set it to %1 ms for good, put this udev rule in\n"
             "  /etc/udev/rules.d/99-usb-serial-latency.rules and plug the adapter in again\n"
             "  (see fwflash(1), or \"Slow USB adapters\" in the README):\n"
             "    %2")
      .arg(platform::kWantedLatencyTimerMs)
      .arg(QString::fromLatin1(kLatencyUdevRule));
}

}  // namespace fw::station
