#pragma once

#include <QString>

#include "cli/options.h"
#include "image/flash_image.h"

namespace fw::cli {

// What a run would do, told without a port: the image as placed, the blocks
// that would be written (runs of consecutive data blocks, with their image
// bytes and, for an addressed file, their target addresses), those skipped
// as blank, and each port with its line settings. The text for stdout.
QString DryRunText(const FlashOptions& options, const image::FlashImage& image);

}  // namespace fw::cli
