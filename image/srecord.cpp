#include "image/srecord.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>

#include "image/record_text.h"

namespace fw::image {

using detail::Hex8;

namespace {

// Address bytes of each record type S0..S9; 0 for the reserved S4.
constexpr std::size_t kAddressSize[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

}  // namespace

ReadResult ReadSRecord(std::string_view file, std::optional<std::uint64_t> covering) {
  ReadResult result;
  detail::ChunkCollector collect(result, covering);
  SRecordReader reader(collect);
  detail::ReadAll(file, reader, result);
  collect.Finish();
  return result;
}

std::optional<ReadError> SRecordReader::Finish(int last_line, bool ends_with_line_end) {
  // Without a start address srec_cat writes no S7, S8 or S9 but a count
  // (S5 or S6) last; objcopy and other tools always write an end record. A
  // file with neither was cut short, at a line's end or within one.
  if (!m_error && m_end_line == 0 && !m_count_last)
    m_error = detail::MissingEnd(
        last_line, ends_with_line_end
                       ? "the file ends without an end record (S7, S8 or S9) or a count record "
                         "(S5 or S6) after its data: cut short?"
                       : "the file ends in the middle of a line, without an end record (S7, S8 "
                         "or S9): cut short?");
  return m_error;
}

bool SRecordReader::Line(int line, std::string_view record) {
  const auto fail = detail::LineFailure(m_error);
  if (m_end_line != 0)
    return fail(line, "a record after the end record of line " + std::to_string(m_end_line));
  if (record.size() < 2 || record[0] != 'S' || record[1] < '0' || record[1] > '9')
    return fail(line, "not an S-record: it does not start with S0 to S9");
  const int type = record[1] - '0';
  if (type == 4)
    return fail(line, "S4 is a reserved record type");
  std::string problem;
  const std::optional<Bytes> bytes = detail::DecodeHex(record.substr(2), 3, &problem);
  if (!bytes)
    return fail(line, problem);
  const std::size_t address_size = kAddressSize[type];
  // Count, address, checksum.
  if (bytes->size() < address_size + 2)
    return fail(line, "too short for an S" + std::to_string(type) +
                          " record: " + std::to_string(bytes->size()) + " bytes, at least " +
                          std::to_string(address_size + 2));
  const std::size_t count = (*bytes)[0];
  if (bytes->size() != count + 1)
    return fail(line, "the record's count says " + std::to_string(count) +
                          " bytes follow it, the line holds " + std::to_string(bytes->size() - 1));
  const unsigned sum = std::accumulate(bytes->begin(), bytes->end() - 1, 0u);
  const unsigned expected = ~sum & 0xFFu;
  if (bytes->back() != expected)
    return fail(line, detail::WrongChecksum(bytes->back(), expected));
  std::uint64_t address = 0;
  for (std::size_t i = 0; i < address_size; ++i) address = (address << 8) | (*bytes)[1 + i];
  const auto data = bytes->begin() + 1 + static_cast<std::ptrdiff_t>(address_size);
  const auto data_end = bytes->end() - 1;
  m_count_last = type == 5 || type == 6;
  switch (type) {
    case 1:
    case 2:
    case 3: {
      ++m_data_records;
      // A record that runs past 0xFFFFFFFF wraps to 0, as srec_cat and
      // the Intel HEX reader have it; the placement then refuses what
      // lands below the base or in block 0.
      const std::size_t size = static_cast<std::size_t>(data_end - data);
      const std::size_t first_part = std::min<std::uint64_t>(size, kAddressSpace - address);
      return m_sink.Add(address, &*data, first_part, line) &&
             m_sink.Add(0, &*data + first_part, size - first_part, line);
    }
    case 5:
    case 6:
      if (data != data_end)
        return fail(line, "a count record (S" + std::to_string(type) + ") with data");
      // A count too large for its field is written modulo its size by
      // some tools.
      if (address != (m_data_records & ((std::uint64_t{1} << (8 * address_size)) - 1)))
        return fail(line, "the count record says " + std::to_string(address) +
                              " data records, the file has " + std::to_string(m_data_records) +
                              " before it: lines lost?");
      return true;
    case 7:
    case 8:
    case 9:
      m_end_line = line;
      return true;
    default:  // S0, the header: a name, not firmware
      return true;
  }
}

}  // namespace fw::image
