#pragma once

#include <string_view>

#include "image/image_chunks.h"

namespace fw::image {

// Reads a Motorola S-record file: header (S0), data with 16-, 24- and 32-bit
// addresses (S1, S2, S3), record counts (S5, S6) and the ends with a start
// address (S9, S8, S7). Each data record is one chunk. A count record must
// match the data records before it: a mismatch means lines were lost. The
// first problem ends the reading: a line that is not a record, a wrong
// checksum, the reserved S4, a record after the end, or no end record.
ReadResult ReadSRecord(std::string_view text);

}  // namespace fw::image
