// The wake-up recognition and the reading of one block, as plain functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "download/download.h"
#include "tests/support/virtual_target.h"

namespace fw::test {
namespace {

// A found position counts from 1 and a miss gives 0, so -7 after the call shows that SyncPos was
// never written.
constexpr int kUntouched = -7;

struct WakeRow {
  const char* name;
  const char* rx;
  bool recognised;
  // Counts characters of the hex text from 1, not bytes: byte n starts at character 2n - 1, so the
  // 0A in 55 AA 0A is at 5.
  int SyncPos;  // kUntouched when the byte count alone decides
};

void PrintTo(const WakeRow& row, std::ostream* os) {
  *os << row.name << " " << row.rx;
}

class WakeUp : public testing::TestWithParam<WakeRow> {};

TEST_P(WakeUp, RecognisedByTheHexText) {
  int SyncPos = kUntouched;
  EXPECT_EQ(WakeUpRecognised(FromHex(GetParam().rx), SyncPos), GetParam().recognised);
  EXPECT_EQ(SyncPos, GetParam().SyncPos);
}

// Each recognised row has at least 22 characters from the match on, the length of an 11-byte
// announcement. FF 0A and ten more bytes make 24 characters, of which 22 remain from character 3.
// With nine more only 20 remain: not recognised, yet SyncPos is still 3.
INSTANTIATE_TEST_SUITE_P(
    Download, WakeUp,
    testing::Values(WakeRow{"Nothing", "", false, kUntouched},
                    WakeRow{"TenBytesStarting0A", "0A010203040506070809", false, kUntouched},
                    WakeRow{"TenBytesAll0A", "0A0A0A0A0A0A0A0A0A0A", false, kUntouched},
                    WakeRow{"Announcement", "0A4657424C31303030EC8A", true, 1},
                    WakeRow{"ElevenStarting0AWhateverFollows", "0AFFFFFFFFFFFFFFFFFFFF", true, 1},
                    WakeRow{"ElevenWithout0A", "1111111111111111111111", false, 0},
                    // "0A" across the digits of 10 and A0, at character 2.
                    WakeRow{"10A0AndTenMore", "10A011111111111111111111", true, 2},
                    WakeRow{"10A0AndNineMore", "10A0111111111111111111", false, 2},
                    WakeRow{"0ASecondByteElevenInAll", "FF0A111111111111111111", false, 3},
                    WakeRow{"0ASecondByteTwelveInAll", "FF0A11111111111111111111", true, 3},
                    // The first occurrence counts even when a real 0A byte follows.
                    WakeRow{"StraddleBeforeARealOne", "F0A00A111111111111111111", true, 2},
                    WakeRow{"AnnouncementAfterNoise", "55AA0A4657424C31303030EC8A", true, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadBlock, TakesTheBlocksBytesAndZerosPastTheEnd) {
  Bytes image(3 * kBlockSize + 10);
  // The values run from 1 to 251 and are never zero, so padding cannot pass for image data.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i % 251 + 1);

  const auto block1 = ReadBlock(image, 1);
  EXPECT_TRUE(std::equal(block1.begin(), block1.end(), image.begin() + kBlockSize));

  // Block 3 starts ten bytes before the end, so one read covers both the copy and the padding.
  const auto block3 = ReadBlock(image, 3);
  EXPECT_TRUE(std::equal(block3.begin(), block3.begin() + 10, image.begin() + 3 * kBlockSize));
  EXPECT_TRUE(std::all_of(block3.begin() + 10, block3.end(), [](auto b) { return b == 0; }));

  // Both blocks start past the end, so an offset not checked against the size would read outside
  // the image.
  for (int beyond : {4, 108}) {
    const auto block = ReadBlock(image, beyond);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](auto b) { return b == 0; }))
        << "block " << beyond;
  }
  const auto from_nothing = ReadBlock(Bytes{}, 1);
  EXPECT_TRUE(std::all_of(from_nothing.begin(), from_nothing.end(), [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace fw::test
