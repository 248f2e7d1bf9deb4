#pragma once

#include <string_view>

#include "image/image_chunks.h"

namespace fw::image {

// Reads an Intel HEX file: data (00), end of file (01), extended segment
// address (02), start segment address (03), extended linear address (04)
// and start linear address (05) records. Each data record is one chunk;
// within a record the 16-bit offset wraps inside its 64 KiB segment, as
// the format has it. Start addresses are not firmware and are passed over.
// The first problem ends the reading: a line that is not a record, a wrong
// checksum, a record type outside 00 to 05, a record after the end of file,
// or no end-of-file record at all.
ReadResult ReadIntelHex(std::string_view text);

}  // namespace fw::image
