// The Intel HEX reader over arbitrary text: it must never crash, and what
// it takes must read back the same once written again by a writer of its
// own (fuzz/records_roundtrip.h).

#include <cstdint>
#include <string_view>

#include "fuzz/records_roundtrip.h"
#include "image/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The highest address a record can reach: upper 16 bits 0xFFFF, offset 0xFFFF.
  constexpr std::uint64_t kLimit = 0x100000000u;
  fw::fuzz::CheckRead(
      std::string_view(reinterpret_cast<const char*>(data), size),
      [](std::string_view text) { return fw::image::ReadIntelHex(text); },
      [](const std::vector<fw::image::Chunk>& chunks) { return fw::fuzz::WriteIntelHex(chunks); },
      kLimit);
  return 0;
}
