/*
 * Holds the steps that a line-based reader goes through. RecordText() cuts the file down to its
 * records, DecodeHex() turns a line's digits into bytes, and ChunkCollector gathers those bytes
 * into the shared ReadResult. After the last line the collector's Finish() names the open chunk,
 * and FinishReading() settles whether the result is an error or a set of chunks.
 */
#include "image/record_text.h"

#include <cstdio>

namespace fw::image::detail {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

// The last number seen is the count, so empty text gives 0 and a final line ending adds no further
// line.
int LineCount(std::string_view text) {
  int count = 0;
  ForEachLine(text, [&count](int number, std::string_view) {
    count = number;
    return true;
  });
  return count;
}

std::optional<Bytes> DecodeHex(std::string_view digits, int first_column, std::string* error) {
  // All digits are checked before any is converted, so the conversion below never meets a -1, and
  // a bad character is reported ahead of an odd count.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (HexValue(digits[i]) < 0) {
      // Unsigned, so that a byte above 0x7F prints as two hex digits and not as a negative number.
      // Blanks and control characters are shown by value too.
      const unsigned char c = static_cast<unsigned char>(digits[i]);
      char shown[16];
      if (c >= 0x21 && c < 0x7F)
        std::snprintf(shown, sizeof shown, "'%c'", c);
      else
        std::snprintf(shown, sizeof shown, "byte 0x%02X", c);
      *error = std::string(shown) + " at column " +
               std::to_string(first_column + static_cast<int>(i)) + " is not a hex digit";
      return std::nullopt;
    }
  }
  if (digits.size() % 2 != 0) {
    *error = "an odd number of hex digits (" + std::to_string(digits.size()) + ")";
    return std::nullopt;
  }
  // No digits at all give an empty result, not an error.
  Bytes bytes(digits.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] =
        static_cast<std::uint8_t>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
  return bytes;
}

std::string Hex8(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

std::string WrongChecksum(unsigned given, unsigned expected) {
  return "wrong checksum " + Hex8(given) + ", the record's bytes give " + Hex8(expected);
}

std::string_view RecordText(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  // The length is spelled out because the NUL in the literal would otherwise end the set before
  // it.
  const std::size_t last = text.find_last_not_of(std::string_view(" \t\r\n\x1A\0", 6));
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool EndsWithLineEnd(std::string_view file, std::string_view records) {
  // The pointer difference is meaningful only if records is a view into file. For "abc" followed
  // by CR LF, after is 3 and points at the CR.
  const std::size_t after = static_cast<std::size_t>(records.data() - file.data()) + records.size();
  return !records.empty() && after < file.size() && (file[after] == '\n' || file[after] == '\r');
}

void FinishReading(ReadResult& result, std::string_view text, int end_line,
                   std::string_view missing_end, bool end_optional) {
  // An error found earlier is kept, as it says more than the missing end does.
  if (!result.error && end_line == 0 && !end_optional) {
    const int last = LineCount(text);
    result.error = ReadError{last == 0 ? std::string() : "after line " + std::to_string(last),
                             std::string(missing_end)};
  }
  if (result.error)
    result.chunks.clear();
}

void ChunkCollector::Add(std::uint64_t address, const std::uint8_t* data, std::size_t size,
                         int line) {
  // An empty chunk would break code that takes size - 1 to find a chunk's last address.
  if (size == 0)
    return;
  if (m_covering) {
    // Kept records are not merged, so the origin is complete at once and Finish() has nothing to
    // do.
    if (*m_covering >= address && *m_covering - address < size)
      m_result.chunks.push_back(
          Chunk{address, Bytes(data, data + size), "line " + std::to_string(line)});
    return;
  }
  std::vector<Chunk>& chunks = m_result.chunks;
  if (!chunks.empty() && chunks.back().address + chunks.back().data.size() == address) {
    chunks.back().data.insert(chunks.back().data.end(), data, data + size);
    m_last_line = line;
    return;
  }
  // Must run before the push, since it names whichever chunk is last.
  Finish();
  chunks.push_back(Chunk{address, Bytes(data, data + size), {}});
  m_first_line = m_last_line = line;
}

void ChunkCollector::Finish() {
  // An empty origin marks a chunk that is still open, so calling this again changes nothing.
  if (m_covering || m_result.chunks.empty() || !m_result.chunks.back().origin.empty())
    return;
  m_result.chunks.back().origin =
      m_first_line == m_last_line
          ? "line " + std::to_string(m_first_line)
          : "lines " + std::to_string(m_first_line) + " to " + std::to_string(m_last_line);
}

}  // namespace fw::image::detail
