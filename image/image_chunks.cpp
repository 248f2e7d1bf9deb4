#include "image/image_chunks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace fw::image {

namespace {

bool IsHexDigit(std::uint8_t c) {
  return std::isxdigit(c) != 0;
}

// The first line of `head` with the blanks, blank lines and byte-order mark
// before it taken off; it ends at a CR or LF, or with `head`.
std::span<const std::uint8_t> FirstLine(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
  if (head.size() >= 3 && std::equal(kBom, kBom + 3, head.begin()))
    head = head.subspan(3);
  while (!head.empty() && (head[0] == ' ' || head[0] == '\t' || head[0] == '\r' || head[0] == '\n'))
    head = head.subspan(1);
  const auto end =
      std::find_if(head.begin(), head.end(), [](std::uint8_t c) { return c == '\r' || c == '\n'; });
  return head.first(static_cast<std::size_t>(end - head.begin()));
}

// At least `least` hex digits and nothing else but trailing blanks.
bool HexDigitsOnly(std::span<const std::uint8_t> text, std::size_t least) {
  std::size_t digits = 0;
  while (digits < text.size() && IsHexDigit(text[digits])) ++digits;
  for (std::size_t i = digits; i < text.size(); ++i) {
    if (text[i] != ' ' && text[i] != '\t')
      return false;
  }
  return digits >= least;
}

}  // namespace

std::string AddressText(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
  return text;
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::Hex:
      return "hex";
    case Format::Srec:
      return "srec";
    case Format::Elf:
      return "elf";
    case Format::Bin:
      break;
  }
  return "bin";
}

const char* FormatTitle(Format format) {
  switch (format) {
    case Format::Hex:
      return "Intel HEX";
    case Format::Srec:
      return "S-record";
    case Format::Elf:
      return "ELF";
    case Format::Bin:
      break;
  }
  return "raw binary";
}

std::optional<Format> FormatFromName(std::string_view name) {
  for (const Format format : {Format::Bin, Format::Hex, Format::Srec, Format::Elf}) {
    if (name == FormatName(format))
      return format;
  }
  return std::nullopt;
}

Format DetectFormat(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
  if (head.size() >= 4 && std::equal(kElfMagic, kElfMagic + 4, head.begin()))
    return Format::Elf;
  const std::span<const std::uint8_t> line = FirstLine(head);
  // The shortest records: ":00000001FF" and "S9030000FC".
  if (line.size() >= 1 && line[0] == ':' && HexDigitsOnly(line.subspan(1), 10))
    return Format::Hex;
  if (line.size() >= 2 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' &&
      HexDigitsOnly(line.subspan(2), 8))
    return Format::Srec;
  return Format::Bin;
}

}  // namespace fw::image
