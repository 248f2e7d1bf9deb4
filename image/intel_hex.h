#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "image/image_chunks.h"

namespace fw::image {

// Reads an Intel HEX file: data (00), end of file (01), extended segment
// address (02), start segment address (03), extended linear address (04)
// and start linear address (05) records. Data records that continue one
// another are one chunk. After an extended linear address a record runs on
// across a 64 KiB boundary (address modulo 4 GiB); otherwise its 16-bit
// offset wraps inside its segment, as the format has it. Start addresses
// are not firmware and are passed over. A UTF-8 byte-order mark before the
// records, and Ctrl-Z or NUL padding after them, are passed over too.
// With `covering`, only the records that give that address are kept, one
// chunk each (see detail::ChunkCollector).
// The first problem ends the reading: a line that is not a record, a wrong
// checksum, a record type outside 00 to 05, a record after the end of file,
// or no end-of-file record at all.
ReadResult ReadIntelHex(std::string_view text,
                        std::optional<std::uint64_t> covering = std::nullopt);

}  // namespace fw::image
