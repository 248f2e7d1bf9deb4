#include "image/record_text.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "image/file_kind.h"

namespace fw::image::detail {

int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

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

ReadError MissingEnd(int last_line, std::string_view missing_end) {
  return ReadError{last_line == 0 ? std::string() : "after line " + std::to_string(last_line),
                   std::string(missing_end)};
}

namespace {

bool IsPadding(char c) {
  return c == '\x1A' || c == '\0' || c == ' ' || c == '\t';
}

}  // namespace

StreamedText StreamLines(std::istream& in, const std::function<bool(int, std::string_view)>& line) {
  // Longer than any record of either format (characters).
  constexpr std::size_t kMaxLine = 64 * 1024;
  constexpr std::size_t kBlock = 1024 * 1024;  // bytes read at a time
  StreamedText out;
  std::vector<char> block(kBlock);
  std::string current;            // the line so far, at most kMaxLine
  bool beyond_is_padding = true;  // what did not fit kMaxLine
  bool cut = false;
  bool after_cr = false;  // a CR ended the last block: an LF first in this one belongs to it
  bool first_block = true;
  int number = 0;
  bool stopped = false;
  // A line that ends in padding, held back: at the file's end its padding is
  // passed over, before another record it is given as it is.
  struct Held {
    int number = 0;
    std::string text;
    std::size_t kept = 0;  // its length without the padding
    bool ended = false;
  };
  std::optional<Held> held;
  const auto give = [&](int n, std::string_view text, bool ended) {
    out.last_line = n;
    out.ends_with_line_end = ended;
    stopped = !line(n, text);
  };
  const auto end_line = [&](bool ended) {
    ++number;
    std::string_view text(current);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::size_t kept = text.size();
    while (kept > 0 && IsPadding(text[kept - 1])) --kept;
    // A line cut at kMaxLine ends in padding when all it lost was padding.
    const bool padded = cut ? beyond_is_padding : kept < text.size();
    if (text.empty() && !cut) {
      // A blank line: nothing for the reader.
    } else if (padded) {
      if (held)
        give(held->number, held->text, held->ended);
      if (!stopped)
        held = Held{number, std::string(text), kept, ended};
    } else {
      if (held) {
        give(held->number, held->text, held->ended);
        held.reset();
      }
      if (!stopped)
        give(number, text, ended);
    }
    current.clear();
    cut = false;
    beyond_is_padding = true;
  };
  const auto append = [&](const char* from, const char* to) {
    const std::size_t room = kMaxLine - current.size();
    const std::size_t size = static_cast<std::size_t>(to - from);
    current.append(from, std::min(room, size));
    if (size > room) {
      cut = true;
      beyond_is_padding =
          beyond_is_padding && std::all_of(from + room, to, [](char c) { return IsPadding(c); });
    }
  };
  while (!stopped) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) {
      out.read_failed = true;
      return out;
    }
    if (got == 0)
      break;
    const char* at = block.data();
    const char* const end = at + got;
    if (first_block) {
      first_block = false;
      const std::string_view head(at, got);
      if (head.find_first_not_of(std::string_view("\x1A\0 \t\r\n", 6)) != std::string_view::npos)
        out.head_is_text = LooksLikeText(std::span(reinterpret_cast<const std::uint8_t*>(at), got));
      if (head.starts_with("\xEF\xBB\xBF"))
        at += 3;
    }
    if (after_cr && at < end && *at == '\n')
      ++at;
    after_cr = false;
    while (at < end && !stopped) {
      const char* stop = std::find_if(at, end, [](char c) { return c == '\r' || c == '\n'; });
      append(at, stop);
      if (stop == end)
        break;
      at = stop + 1;
      if (*stop == '\r') {
        if (at == end)
          after_cr = true;
        else if (*at == '\n')
          ++at;
      }
      end_line(true);
    }
  }
  if (stopped)
    return out;
  if (!current.empty() || cut)
    end_line(false);
  if (!stopped && held && held->kept > 0)
    give(held->number, std::string_view(held->text).substr(0, held->kept), false);
  return out;
}

bool ChunkCollector::Add(std::uint64_t address, const std::uint8_t* data, std::size_t size,
                         int line) {
  if (size == 0)
    return true;
  if (m_covering) {
    if (*m_covering >= address && *m_covering - address < size)
      m_result.chunks.push_back(
          Chunk{address, Bytes(data, data + size), "line " + std::to_string(line)});
    return true;
  }
  std::vector<Chunk>& chunks = m_result.chunks;
  if (!chunks.empty() && chunks.back().address + chunks.back().data.size() == address) {
    chunks.back().data.insert(chunks.back().data.end(), data, data + size);
    m_last_line = line;
    return true;
  }
  Finish();
  chunks.push_back(Chunk{address, Bytes(data, data + size), {}});
  m_first_line = m_last_line = line;
  return true;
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
