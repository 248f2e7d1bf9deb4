#pragma once

#include <QString>

#include "cli/options.h"
#include "link/bytes.h"

namespace fw::cli {

// Flashes `image` into every port of `options` at once: each port runs the
// download procedure on a thread of its own, with its own event loop, port
// and link; this thread shows their progress on stderr and writes their
// results on stdout. Ctrl-C and SIGTERM stop every port. Returns the exit
// status of the whole. `image_sha256` is for --json.
int FlashAll(const FlashOptions& options, const Bytes& image, const QString& image_sha256);

}  // namespace fw::cli
