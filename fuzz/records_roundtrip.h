#pragma once

// What the HEX and S-record fuzz targets share: a writer of each format,
// kept apart from image/ on purpose, and the check that a file the reader
// takes reads back the same once written again.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reference.h"
#include "image/image_chunks.h"
#include "image/placement.h"

namespace fw::fuzz {

// Each address's byte, the later chunk winning where two give one address.
inline std::map<std::uint64_t, std::uint8_t> ByteMap(const std::vector<image::Chunk>& chunks) {
  std::map<std::uint64_t, std::uint8_t> bytes;
  for (const image::Chunk& chunk : chunks) {
    for (std::size_t i = 0; i < chunk.data.size(); ++i) bytes[chunk.address + i] = chunk.data[i];
  }
  return bytes;
}

inline void AppendHexBytes(std::string& line, const std::vector<std::uint8_t>& bytes) {
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
}

// Intel HEX: a type 04 record whenever the upper 16 bits change, data
// records of up to 16 bytes that never cross a 64 KiB boundary.
inline std::string WriteIntelHex(const std::vector<image::Chunk>& chunks) {
  std::string out;
  std::uint64_t upper = ~std::uint64_t{0};
  const auto record = [&out](std::uint8_t type, std::uint16_t offset,
                             const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                    static_cast<std::uint8_t>(offset >> 8),
                                    static_cast<std::uint8_t>(offset), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    out += ':';
    AppendHexBytes(out, bytes);
    out += '\n';
  };
  for (const image::Chunk& chunk : chunks) {
    std::size_t i = 0;
    while (i < chunk.data.size()) {
      const std::uint64_t address = chunk.address + i;
      if ((address >> 16) != upper) {
        upper = address >> 16;
        record(0x04, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
      }
      const std::size_t room = 0x10000 - (address & 0xFFFF);
      const std::size_t n = std::min<std::size_t>({16, room, chunk.data.size() - i});
      record(0x00, static_cast<std::uint16_t>(address),
             std::vector<std::uint8_t>(chunk.data.begin() + i, chunk.data.begin() + i + n));
      i += n;
    }
  }
  record(0x01, 0, {});
  return out;
}

// S-record: S3 data records of up to 16 bytes, then S7.
inline std::string WriteSRecord(const std::vector<image::Chunk>& chunks) {
  std::string out;
  const auto record = [&out](char type, std::uint32_t address,
                             const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> bytes{
        static_cast<std::uint8_t>(data.size() + 5), static_cast<std::uint8_t>(address >> 24),
        static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<std::uint8_t>(~sum));
    out += 'S';
    out += type;
    AppendHexBytes(out, bytes);
    out += '\n';
  };
  for (const image::Chunk& chunk : chunks) {
    for (std::size_t i = 0; i < chunk.data.size(); i += 16) {
      const std::size_t n = std::min<std::size_t>(16, chunk.data.size() - i);
      record('3', static_cast<std::uint32_t>(chunk.address + i),
             std::vector<std::uint8_t>(chunk.data.begin() + i, chunk.data.begin() + i + n));
    }
  }
  record('7', 0, {});
  return out;
}

// What every successful read must satisfy: no empty chunk, and the same
// bytes at the same addresses after writing the file again and reading it
// back; placement agrees with the byte map where no two chunks disagree.
template <typename Read, typename Write>
void CheckRead(std::string_view text, Read read, Write write, std::uint64_t address_limit) {
  const image::ReadResult first = read(text);
  if (first.error) {
    FW_REQUIRE(first.chunks.empty());
    FW_REQUIRE(!first.error->what.empty());
    return;
  }
  for (const image::Chunk& chunk : first.chunks) {
    FW_REQUIRE(!chunk.data.empty());
    FW_REQUIRE(!chunk.origin.empty());
    FW_REQUIRE(chunk.address + chunk.data.size() <= address_limit);
  }
  const std::map<std::uint64_t, std::uint8_t> bytes = ByteMap(first.chunks);
  if (bytes.empty() || bytes.rbegin()->first < 0x100000000u) {
    const image::ReadResult again = read(write(first.chunks));
    FW_REQUIRE(!again.error);
    FW_REQUIRE(ByteMap(again.chunks) == bytes);
  }

  const std::uint64_t base = bytes.empty() ? 0 : bytes.begin()->first;
  const image::SentWindow window{512, 55808};
  const image::Placement placed = image::Place(first.chunks, base, window);
  if (placed.error)
    return;
  FW_REQUIRE(placed.image.size() == window.end);
  for (const auto& [address, byte] : bytes) {
    if (address - base < window.end)
      FW_REQUIRE(placed.image[address - base] == byte);
  }
  for (const image::AddressRange& range : placed.not_written) {
    FW_REQUIRE(range.first <= range.last);
    FW_REQUIRE(bytes.count(range.first) == 1 && bytes.count(range.last) == 1);
  }
}

}  // namespace fw::fuzz
