#pragma once

#include <atomic>
#include <vector>

#include "link/bytes.h"
#include "station/port_events.h"
#include "station/run_settings.h"

namespace fw::station {

// After a run that did not end done, a looping port waits for its board to
// go before it takes the next one (see RemovalWatch): a board that
// announces itself anew is the next one, and its run goes on from that
// announcement; or the line goes away and comes back.
// Flashes `image` through `target` once, or with settings.loop target
// after target until stopped. The port, the seam, the link and the
// procedure's state are all made here and live on the calling thread,
// whose event loop pumps them; nothing of it is seen by another port.
// `stop` is 0 until something asks the port to stop (fwflash: the signal's
// number); it is read after each pump step and sleep, so the run ends
// between blocks. Every event goes to `events`, on the calling thread.
// Returns the exit code of each run, in order; a port that never opened
// gives one port error, with its record, and a port taken by "all ports"
// that is held or denied gives none: it is skipped.
std::vector<int> RunPort(const RunSettings& settings, const PortTarget& target, const Bytes& image,
                         const std::atomic<int>& stop, PortEvents& events);

}  // namespace fw::station
