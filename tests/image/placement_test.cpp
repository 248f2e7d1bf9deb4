// Placing chunks into the image buffer: agreeing and disagreeing overlaps,
// data below the base, and the address ranges the download never writes.

#include <gtest/gtest.h>

#include "image/placement.h"

namespace fw::image {
namespace {

// As the download reads an image: block 0 is bytes 0 to 511, the last byte
// read is 55,807.
constexpr SentWindow kWindow{512, 55808};
// The address of image byte 0 in most tests here, so data at kBase + n is expected at image[n].
constexpr std::uint64_t kBase = 0x08000000;

// The origin is free text that Place quotes in its errors, both as the place of the error and as
// the earlier record it disagrees with.
Chunk At(std::uint64_t address, Bytes data, std::string origin) {
  return Chunk{address, std::move(data), std::move(origin)};
}

// The higher chunk comes first, so lowest and highest cannot simply be taken from the first and
// last chunk. The whole buffer is compared, which also catches a stray byte. Highest is inclusive:
// three bytes from 0x1000 end at 0x1002.
TEST(PlaceTest, BytesGoToTheirAddressLessTheBaseAndTheRestIsZero) {
  const Placement p = Place(
      {At(kBase + 0x1000, {1, 2, 3}, "line 1"), At(kBase + 0x0800, {4}, "line 2")}, kBase, kWindow);
  ASSERT_FALSE(p.error) << p.error->what;
  Bytes expected(kWindow.end, 0);
  expected[0x1000] = 1;
  expected[0x1001] = 2;
  expected[0x1002] = 3;
  expected[0x0800] = 4;
  EXPECT_EQ(p.image, expected);
  EXPECT_TRUE(p.not_written.empty());
  EXPECT_EQ(p.lowest, kBase + 0x0800);
  EXPECT_EQ(p.highest, kBase + 0x1002);
}

TEST(PlaceTest, RecordsThatAgreeWhereTheyOverlapAreFine) {
  const Placement p =
      Place({At(kBase + 0x300, {1, 2, 3}, "line 1"), At(kBase + 0x301, {2, 3, 4}, "line 2"),
             At(kBase + 0x300, {1}, "line 3")},
            kBase, kWindow);
  ASSERT_FALSE(p.error) << p.error->what;
  EXPECT_EQ(Bytes(p.image.begin() + 0x300, p.image.begin() + 0x305), (Bytes{1, 2, 3, 4, 0}));
}

// Both texts are compared in full, so a change of wording in Place's errors has to be made here
// too.
struct Conflict {
  const char* name;
  std::vector<Chunk> chunks;
  const char* where;
  const char* what;
};

void PrintTo(const Conflict& c, std::ostream* os) {
  *os << c.name;
}

class PlaceConflict : public ::testing::TestWithParam<Conflict> {};

TEST_P(PlaceConflict, IsNamedByTheLaterRecordWithBothBytes) {
  const Placement p = Place(GetParam().chunks, kBase, kWindow);
  ASSERT_TRUE(p.error);
  EXPECT_EQ(p.error->where, GetParam().where);
  EXPECT_EQ(p.error->what, GetParam().what);
}

// The first two rows hold the same two chunks in opposite order: the record blamed is the later in
// the list, not the one at the higher address. In BelowTheBase the chunk has 0x20 bytes starting
// 0x10 below the base; the message names just the part below, yet the whole placement is refused.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, PlaceConflict,
    ::testing::Values(
        Conflict{"LaterRecordHigher",
                 {At(kBase + 0x300, {1, 2, 3}, "line 1"), At(kBase + 0x302, {9}, "line 2")},
                 "line 2",
                 "gives address 0x08000302 the byte 0x09, but line 1 gives it 0x03"},
        Conflict{"LaterRecordLower",
                 {At(kBase + 0x302, {9}, "line 1"), At(kBase + 0x300, {1, 2, 3}, "line 2")},
                 "line 2",
                 "gives address 0x08000302 the byte 0x03, but line 1 gives it 0x09"},
        // The third record disagrees with the first only; the second agrees.
        Conflict{"ThirdOfThree",
                 {At(kBase + 0x300, {1, 2}, "line 1"), At(kBase + 0x301, {2}, "line 4"),
                  At(kBase + 0x300, {7}, "line 9")},
                 "line 9",
                 "gives address 0x08000300 the byte 0x07, but line 1 gives it 0x01"},
        Conflict{"BelowTheBase",
                 {At(kBase + 0x300, {1}, "line 1"), At(kBase - 0x10, Bytes(0x20, 5), "line 2")},
                 "line 2",
                 "data at 0x07FFFFF0 to 0x07FFFFFF lies below the base address 0x08000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlaceTest, DataInBlockZeroAndPastTheEndIsPlacedWhereItCanBeAndNamed) {
  // 0x100 bytes before block 1 and 0x100 in it; the last 8 bytes of the
  // image and 8 past it; and a far-away word.
  const Placement p = Place({At(kBase + 0x100, Bytes(0x200, 0xAA), "line 1"),
                             At(kBase + kWindow.end - 8, Bytes(16, 0xBB), "line 2"),
                             At(0x1FFF7800, {1, 2, 3, 4}, "line 3")},
                            kBase, kWindow);
  ASSERT_FALSE(p.error) << p.error->what;
  using Why = AddressRange::Why;
  // Stops the test before the checks below index past the end of the list.
  ASSERT_EQ(p.not_written.size(), 3u);
  // Both ends of a range are inclusive. The index is added to each failure to show which range was
  // wrong.
  const auto expect = [&](std::size_t i, std::uint64_t first, std::uint64_t last, Why why) {
    EXPECT_EQ(p.not_written[i].first, first) << i;
    EXPECT_EQ(p.not_written[i].last, last) << i;
    EXPECT_EQ(p.not_written[i].why, why) << i;
  };
  expect(0, kBase + 0x100, kBase + 0x1FF, Why::BeforeFirstSent);
  expect(1, kBase + kWindow.end, kBase + kWindow.end + 7, Why::PastEnd);
  // Lies past the end like the range before it, but far away from it, so the two stay separate
  // entries.
  expect(2, 0x1FFF7800, 0x1FFF7803, Why::PastEnd);
  // The chunk is placed from 0x100 on, so its 0x200 bytes end at 0x2FF. The part in block 0 is
  // reported without stopping the rest.
  EXPECT_EQ(p.image[0x2FF], 0xAA);
  EXPECT_EQ(p.image[0x300], 0x00);
  EXPECT_EQ(p.image[kWindow.end - 1], 0xBB);
  // Data past the end does not make the image grow.
  EXPECT_EQ(p.image.size(), kWindow.end);
}

TEST(PlaceTest, ScatteredBytesPastTheEndCostABoundedListThatCoversThemAll) {
  std::vector<Chunk> chunks;
  const std::uint64_t far = kBase + 0x100000;
  for (std::uint64_t i = 0; i < 3 * kMaxRangesKept; ++i)
    chunks.push_back(At(far + 2 * i, {1}, "line " + std::to_string(i + 1)));
  const Placement p = Place(chunks, kBase, kWindow);
  ASSERT_FALSE(p.error) << p.error->what;
  ASSERT_LE(p.not_written.size(), kMaxRangesKept);
  EXPECT_EQ(p.not_written.front().first, far);
  EXPECT_EQ(p.not_written.back().last, far + 2 * (3 * kMaxRangesKept - 1));
  for (std::size_t i = 1; i < p.not_written.size(); ++i)
    EXPECT_GT(p.not_written[i].first, p.not_written[i - 1].last + 1) << i;
}

TEST(PlaceTest, DataAtTheTopOfTheAddressSpaceNeitherWrapsNorOverflows) {
  const std::uint64_t top = UINT64_MAX - 4;
  const Placement p =
      Place({At(top, {1, 2, 3, 4}, "segment 2 (.top)")}, UINT64_MAX - 1000, kWindow);
  ASSERT_FALSE(p.error) << p.error->what;
  ASSERT_EQ(p.not_written.size(), 0u);  // it lies inside the image, which ends past the top
  // The address is UINT64_MAX - 4 and the base UINT64_MAX - 1000, which makes the offset 996, in
  // block 1.
  EXPECT_EQ(p.image[996], 1);

  // The last byte may be the last address, 0xFFFFFFFFFFFFFFFF, also where
  // chunks meet there; one more is past it.
  const Placement last = Place({At(top, {1, 2, 3, 4}, "line 1"), At(UINT64_MAX, {5}, "line 2"),
                                At(UINT64_MAX, {5}, "line 3")},
                               UINT64_MAX - 1000, kWindow);
  ASSERT_FALSE(last.error) << last.error->what;
  EXPECT_EQ(last.image[1000], 5);
  EXPECT_EQ(last.highest, UINT64_MAX);
  // The offset is 10, in block 0, so the single byte is reported as a range whose first and last
  // are both the last address.
  const Placement block0 = Place({At(UINT64_MAX, {7}, "line 1")}, UINT64_MAX - 10, kWindow);
  ASSERT_EQ(block0.not_written.size(), 1u);
  EXPECT_EQ(block0.not_written[0].first, UINT64_MAX);
  EXPECT_EQ(block0.not_written[0].last, UINT64_MAX);

  // Five addresses are left from top on, so the sixth byte has none. That is an error and not a
  // range in not_written.
  const Placement past = Place({At(top, {1, 2, 3, 4, 5, 6}, "line 1")}, 0, kWindow);
  ASSERT_TRUE(past.error);
  EXPECT_NE(past.error->what.find("past the end of the address space"), std::string::npos);
}

// Raw images have no base here, so the block 0 range is in image offsets. It runs from the first
// nonzero byte to the last, 3 to 400, with the zeros between them included. The range past the end
// is handed in by the caller and follows it in the result.
TEST(RawNotWrittenTest, NamesTheNonzeroStretchOfBlockZeroAndWhatLiesPastTheEnd) {
  Bytes image(kWindow.end, 0);
  image[3] = 1;
  image[400] = 2;
  const std::vector<AddressRange> ranges =
      RawNotWritten(image, AddressRange{60000, 60010, AddressRange::Why::PastEnd}, kWindow);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].first, 3u);
  EXPECT_EQ(ranges[0].last, 400u);
  EXPECT_EQ(ranges[0].why, AddressRange::Why::BeforeFirstSent);
  EXPECT_EQ(ranges[1].first, 60000u);
  EXPECT_EQ(ranges[1].why, AddressRange::Why::PastEnd);

  image[3] = image[400] = 0;
  image[512] = 7;  // block 1 is sent
  EXPECT_TRUE(RawNotWritten(image, std::nullopt, kWindow).empty());
  // This image is shorter than block 0, so the search has to end with the image and not at byte
  // 511.
  EXPECT_TRUE(RawNotWritten(Bytes{0, 0}, std::nullopt, kWindow).empty());
}

}  // namespace
}  // namespace fw::image
