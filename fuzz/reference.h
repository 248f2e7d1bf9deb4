#pragma once

// Straightforward second implementations of the frame rules, written apart
// from link/ on purpose: the fuzz targets compare the two, so a slip in
// either shows up as a mismatch rather than passing silently.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "link/bytes.h"

namespace fw::fuzz {

// CRC-16/MCRF4XX by table (link/ computes it bit by bit).
inline std::uint16_t RefCrc16(const std::uint8_t* data, std::size_t n) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      std::uint16_t r = static_cast<std::uint16_t>(i);
      for (int k = 0; k < 8; ++k)
        r = static_cast<std::uint16_t>((r >> 1) ^ ((r & 1u) ? 0x8408u : 0u));
      t[i] = r;
    }
    return t;
  }();
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFFu]);
  }
  return crc;
}

inline bool RefWholeFrame(const Bytes& s) {
  return s.size() >= 4 && s.size() == s[0] + 1u;
}

inline bool RefCrcOk(const Bytes& s) {
  if (s.size() < 4)
    return false;
  const std::uint16_t crc = RefCrc16(s.data(), s.size() - 2);
  return s[s.size() - 2] == (crc & 0xFFu) && s[s.size() - 1] == (crc >> 8);
}

// A broken invariant must stop the fuzzer with the input saved, whatever
// the build type: assert() would vanish under NDEBUG.
[[noreturn]] inline void Fail(const char* what, int line) {
  std::fprintf(stderr, "invariant broken (line %d): %s\n", line, what);
  std::abort();
}

}  // namespace fw::fuzz

#define FW_REQUIRE(cond)                 \
  do {                                   \
    if (!(cond))                         \
      ::fw::fuzz::Fail(#cond, __LINE__); \
  } while (0)
