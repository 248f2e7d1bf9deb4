#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "image/image_chunks.h"
#include "image/record_text.h"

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

// The same reading a line at a time, into `sink`: what a file too large to
// hold is read with (detail::StreamLines()).
class IntelHexReader {
 public:
  explicit IntelHexReader(detail::DataSink& sink) : m_sink(sink) {}
  // Line `number`, without its ending and surrounding blanks, not blank.
  // False ends the reading: a problem in the line, or the sink's own.
  bool Line(int number, std::string_view record);
  // The reading's error, if any: a line's, or no end-of-file record after
  // `last_line`.
  std::optional<ReadError> Finish(int last_line, bool ends_with_line_end);

 private:
  detail::DataSink& m_sink;
  std::optional<ReadError> m_error;
  // Data records' 16-bit offsets count from here: the segment base (type 02)
  // or the upper 16 address bits (type 04), whichever came last.
  std::uint64_t m_upper = 0;
  // After a type 04 a record runs on across a 64 KiB boundary, modulo 4 GiB;
  // otherwise its offset wraps inside its segment.
  bool m_linear = false;
  int m_end_line = 0;
};

}  // namespace fw::image
