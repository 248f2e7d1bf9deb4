#pragma once

// What a firmware file says to put where, before it is placed into the one
// image buffer the download reads. The readers of each format give chunks;
// Place() checks them against each other and against the base address.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/bytes.h"

namespace fw::image {

enum class Format { Bin, Hex, Srec, Elf };

// "bin", "hex", "srec", "elf": the names --format takes.
const char* FormatName(Format format);
std::optional<Format> FormatFromName(std::string_view name);
// What the format is called in messages: "Intel HEX", "S-record", ...
const char* FormatTitle(Format format);

// "0x0800001A": at least eight hex digits, upper case.
std::string AddressText(std::uint64_t address);

// Bytes that a file gives for consecutive target addresses.
struct Chunk {
  std::uint64_t address = 0;
  Bytes data;
  std::string origin;  // where in the file: "line 12", "segment 2 (.data)"
};

// What is wrong with a file, and where in it.
struct ReadError {
  std::string where;  // "line 12", "segment 1", "after line 40"; empty for the file as a whole
  std::string what;
};

// A reader's result: the chunks in file order, or the first problem found.
struct ReadResult {
  std::vector<Chunk> chunks;
  std::optional<ReadError> error;
};

}  // namespace fw::image
