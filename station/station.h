#pragma once

#include <atomic>
#include <vector>

#include "link/bytes.h"
#include "station/port_events.h"
#include "station/run_settings.h"

namespace fw::station {

// Flashes `image` into every port of `settings` at once and returns when
// all have ended: each port runs RunPort on a thread of its own, with its
// own event loop, port and link, and sends its events to `events[i]` (one
// per port, in the order of settings.ports) on that thread. `stop` is the
// one thing the ports share. Returns each port's exit codes, in the
// ports' order. Blocks: a window calls it from a thread of its own.
std::vector<std::vector<int>> RunStation(const RunSettings& settings, const Bytes& image,
                                         const std::atomic<int>& stop,
                                         const std::vector<PortEvents*>& events);

// The exit status of a whole station from its ports' codes: kExitPort
// when no port made a run (every one of "all ports" skipped), else the
// most serious of all runs (CombinedExitCode). `any_port` tells which.
int StationExitCode(const std::vector<std::vector<int>>& codes, bool* any_port = nullptr);

}  // namespace fw::station
