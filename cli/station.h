#pragma once

#include <QString>

#include "cli/options.h"
#include "link/bytes.h"
#include "station/run_report.h"

namespace fw::cli {

// Flashes `image` into every port of `options` at once through the
// station (station/station.h); this thread shows their progress on stderr and writes their
// results on stdout. Ctrl-C and SIGTERM stop every port. Returns the exit
// status of the whole. `record` is what --json says of the image.
int FlashAll(const FlashOptions& options, const Bytes& image, const station::ImageRecord& record);

}  // namespace fw::cli
