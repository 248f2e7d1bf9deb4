/*
 * Turns formats and addresses into the text used in options and messages, and finds the format for
 * a name by comparing it with what FormatName returns, so the two directions cannot drift apart.
 */
#include "image/image_chunks.h"

#include <cstdio>

namespace fw::image {

std::string AddressText(std::uint64_t address) {
  // Room for the longest result: "0x", 16 digits for a full 64-bit address and the terminator make
  // 19 bytes.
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

}  // namespace fw::image
