#pragma once

#include <QString>

#include "cli/flash_report.h"
#include "cli/options.h"
#include "link/bytes.h"

namespace fw::cli {

// Flashes `image` into every port of `options` at once: each port runs the
// download procedure on a thread of its own, with its own event loop, port
// and link; this thread shows their progress on stderr and writes their
// results on stdout. Ctrl-C and SIGTERM stop every port. Returns the exit
// status of the whole. `record` is what --json says of the image.
int FlashAll(const FlashOptions& options, const Bytes& image, const ImageRecord& record);

}  // namespace fw::cli
