#include "image/intel_hex.h"

#include <cstdint>
#include <numeric>
#include <string>

#include "image/record_text.h"

namespace fw::image {

using detail::Hex8;

namespace {

enum RecordType : std::uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegment = 0x02,
  kStartSegment = 0x03,
  kExtendedLinear = 0x04,
  kStartLinear = 0x05,
};

// Count, two address bytes, type, checksum: a record without data.
constexpr std::size_t kRecordOverhead = 5;
constexpr std::uint64_t kSegmentSize = 0x10000;
constexpr std::uint64_t kLinearSpace = std::uint64_t{1} << 32;

// Serves only the length check in the reader, which is never made for data or unknown types, so
// the default case stands for type 01 alone.
std::string_view TypeName(std::uint8_t type) {
  switch (type) {
    case kExtendedSegment:
      return "an extended segment address record (type 02)";
    case kStartSegment:
      return "a start segment address record (type 03)";
    case kExtendedLinear:
      return "an extended linear address record (type 04)";
    case kStartLinear:
      return "a start linear address record (type 05)";
    default:
      return "an end-of-file record (type 01)";
  }
}

}  // namespace

ReadResult ReadIntelHex(std::string_view file, std::optional<std::uint64_t> covering) {
  ReadResult result;
  detail::ChunkCollector collect(result, covering);
  IntelHexReader reader(collect);
  detail::ReadAll(file, reader, result);
  collect.Finish();
  return result;
}

std::optional<ReadError> IntelHexReader::Finish(int last_line, bool /*ends_with_line_end*/) {
  if (!m_error && m_end_line == 0)
    m_error = detail::MissingEnd(
        last_line, "the file ends without an end-of-file record (:00000001FF): cut short?");
  return m_error;
}

bool IntelHexReader::Line(int line, std::string_view record) {
  const auto fail = detail::LineFailure(m_error);
  if (m_end_line != 0)
    return fail(line,
                "a record after the end-of-file record of line " + std::to_string(m_end_line));
  if (record.front() != ':')
    return fail(line, "not an Intel HEX record: it does not start with ':'");
  std::string problem;
  const std::optional<Bytes> bytes = detail::DecodeHex(record.substr(1), 2, &problem);
  if (!bytes)
    return fail(line, problem);
  if (bytes->size() < kRecordOverhead)
    return fail(line, "too short for a record: " + std::to_string(bytes->size()) +
                          " bytes, at least 5 (count, address, type, checksum)");
  const std::size_t count = (*bytes)[0];
  if (bytes->size() != count + kRecordOverhead)
    return fail(line, "the record's count says " + std::to_string(count) +
                          " data bytes, the line holds " +
                          std::to_string(bytes->size() - kRecordOverhead));
  const unsigned sum = std::accumulate(bytes->begin(), bytes->end() - 1, 0u);
  const unsigned expected = (0x100u - (sum & 0xFFu)) & 0xFFu;
  if (bytes->back() != expected)
    return fail(line, detail::WrongChecksum(bytes->back(), expected));
  const std::uint64_t offset = (std::uint64_t{(*bytes)[1]} << 8) | (*bytes)[2];
  const std::uint8_t type = (*bytes)[3];
  const std::uint8_t* data = bytes->data() + 4;
  const auto field = [&](int i) { return std::uint64_t{data[i]}; };
  const auto needs = [&](std::size_t size) {
    if (count == size)
      return true;
    return fail(line, std::string(TypeName(type)) + " needs " + std::to_string(size) +
                          " data bytes, it has " + std::to_string(count));
  };
  switch (type) {
    case kData: {
      // Where the record wraps: the end of its segment, or of the 4 GiB
      // that a linear address reaches.
      const std::uint64_t start = m_upper + offset;
      const std::uint64_t room = m_linear ? kLinearSpace - start : kSegmentSize - offset;
      const std::size_t first_part = std::min<std::uint64_t>(count, room);
      return m_sink.Add(start, data, first_part, line) &&
             m_sink.Add(m_linear ? 0 : m_upper, data + first_part, count - first_part, line);
    }
    case kEndOfFile:
      if (!needs(0))
        return false;
      m_end_line = line;
      return true;
    case kExtendedSegment:
      if (!needs(2))
        return false;
      m_upper = ((field(0) << 8) | field(1)) << 4;
      m_linear = false;
      return true;
    case kExtendedLinear:
      if (!needs(2))
        return false;
      m_upper = ((field(0) << 8) | field(1)) << 16;
      m_linear = true;
      return true;
    case kStartSegment:
    case kStartLinear:
      return needs(4);
    default:
      return fail(line, "unknown record type " + Hex8(type) + " (Intel HEX has 00 to 05)");
  }
}

}  // namespace fw::image
