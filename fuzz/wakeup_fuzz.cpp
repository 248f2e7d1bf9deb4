// The wake-up recognition over arbitrary received bytes, checked against a
// second implementation that works on nibbles instead of hex text: the two
// must agree on the verdict and on SyncPos for every input.

#include <cstdint>
#include <vector>

#include "download/download.h"
#include "fuzz/reference.h"

namespace {

// Announcement: 11 bytes, so 22 hex characters from its "0A" on.
constexpr std::size_t kMinBytes = 11;
constexpr std::size_t kMinTailChars = 22;
// A value the function cannot produce, to see whether it wrote SyncPos.
constexpr int kUntouched = -12345;

struct Verdict {
  bool recognised;
  int sync_pos;
};

Verdict Reference(const fw::Bytes& rx) {
  if (rx.size() < kMinBytes)
    return {false, kUntouched};
  std::vector<std::uint8_t> nibbles;
  nibbles.reserve(rx.size() * 2);
  for (std::uint8_t b : rx) {
    nibbles.push_back(b >> 4);
    nibbles.push_back(b & 0x0F);
  }
  for (std::size_t j = 0; j + 1 < nibbles.size(); ++j) {
    if (nibbles[j] == 0x0 && nibbles[j + 1] == 0xA) {
      return {nibbles.size() - j >= kMinTailChars, static_cast<int>(j) + 1};
    }
  }
  return {false, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fw::Bytes rx(data, data + size);
  int sync_pos = kUntouched;
  const bool recognised = fw::WakeUpRecognised(rx, sync_pos);
  const Verdict want = Reference(rx);
  FW_REQUIRE(recognised == want.recognised);
  FW_REQUIRE(sync_pos == want.sync_pos);
  // Recognition needs a 0x0A-led announcement's worth of bytes, at least.
  if (recognised)
    FW_REQUIRE(size >= kMinBytes);
  return 0;
}
