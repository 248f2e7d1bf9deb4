// The S-record reader over arbitrary text: it must never crash, and what it
// takes must read back the same once written again by a writer of its own
// (fuzz/records_roundtrip.h).

#include <cstdint>
#include <string_view>

#include "fuzz/records_roundtrip.h"
#include "image/srecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A 32-bit address and at most 250 data bytes after it.
  constexpr std::uint64_t kLimit = 0x100000000u + 255;
  fw::fuzz::CheckRead(
      std::string_view(reinterpret_cast<const char*>(data), size),
      [](std::string_view text) { return fw::image::ReadSRecord(text); },
      [](const std::vector<fw::image::Chunk>& chunks) { return fw::fuzz::WriteSRecord(chunks); },
      kLimit);
  return 0;
}
