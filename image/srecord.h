#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "image/image_chunks.h"
#include "image/record_text.h"

namespace fw::image {

// Reads a Motorola S-record file: header (S0), data with 16-, 24- and 32-bit
// addresses (S1, S2, S3), record counts (S5, S6) and the ends with a start
// address (S9, S8, S7). Data records that continue one another are one
// chunk. A count record must match the data records before it: a mismatch
// means lines were lost. The end record may be missing, as srec_cat leaves
// it out without a start address, when a count record comes last. A record
// running past 0xFFFFFFFF wraps to 0, as in ReadIntelHex(). The first
// problem ends the reading: a line that is not a record, a wrong checksum,
// the reserved S4, a record after the end, or neither an end nor a count
// record last. A
// byte-order mark and padding are passed over as ReadIntelHex() does;
// `covering` is as there.
ReadResult ReadSRecord(std::string_view text, std::optional<std::uint64_t> covering = std::nullopt);

// The same reading a line at a time, into `sink` (see IntelHexReader).
class SRecordReader {
 public:
  explicit SRecordReader(detail::DataSink& sink) : m_sink(sink) {}
  bool Line(int number, std::string_view record);
  std::optional<ReadError> Finish(int last_line, bool ends_with_line_end);

 private:
  detail::DataSink& m_sink;
  std::optional<ReadError> m_error;
  int m_end_line = 0;
  std::uint64_t m_data_records = 0;
  // Whether the last record so far is a count (S5, S6): what srec_cat
  // writes last when it writes no end record.
  bool m_count_last = false;
};

}  // namespace fw::image
