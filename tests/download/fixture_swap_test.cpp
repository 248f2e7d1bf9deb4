// A board swapped behind an adapter that stays plugged in, at every point of
// a run, in virtual time: the line never goes away, and the board put on
// next executes nothing of the run it walked into. The run must not end
// done unless the board that confirmed the last block confirmed every
// other one.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "download/download.h"
#include "sim/fixture.h"
#include "tests/download/rig.h"

namespace fw::test {
namespace {

// Data in blocks 1 to 20 and 61 to 108, blank between: 68 data blocks, and
// a stretch of 40 blocks that sends nothing.
Bytes StretchedImage() {
  Bytes image(kImageSpan, 0);
  for (std::size_t i = kBlockSize; i < image.size(); ++i) {
    const std::size_t block = i / kBlockSize;
    if (block <= 20 || block >= 61)
      image[i] = static_cast<std::uint8_t>(i * 7 + block);
  }
  return image;
}

struct SwapRow {
  const char* point;  // as fwsim --boards writes it
  bool done;          // only when every block was confirmed by board 0
};
struct SwapCase {
  SwapRow row;
  int gap_ms;
};
void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.row.point << " gap " << c.gap_ms;
}

class SwapBehindAStayingAdapter : public testing::TestWithParam<SwapCase> {};

TEST_P(SwapBehindAStayingAdapter, EndsDoneOnlyWhenOneBoardConfirmedEveryBlock) {
  const SwapCase& c = GetParam();
  std::string error;
  const std::optional<sim::BoardPlan> first = sim::ParseBoardPlan(
      std::string(c.row.point) + " gap=" + std::to_string(c.gap_ms), &error);
  ASSERT_TRUE(first) << error;
  Rig rig;
  rig.image = StretchedImage();
  sim::Fixture fixture({*first, sim::BoardPlan{}}, std::nullopt);
  FixtureAdapter adapter(rig.target, fixture);

  const DownloadResult result = rig.Run();

  EXPECT_EQ(result.exit == DownloadExit::Done, c.row.done) << ExitName(result.exit);
  const std::vector<sim::BoardRecord> boards = fixture.Records();
  ASSERT_GE(boards.size(), 1u);
  EXPECT_EQ(boards[0].gone, "swap point") << "the swap point was never reached";
  if (result.exit == DownloadExit::Done) {
    Bytes whole = rig.image;
    std::fill_n(whole.begin(), kBlockSize, 0);
    EXPECT_TRUE(boards[0].flash == whole) << "board 0 lacks blocks";
  }
  if (boards.size() > 1) {
    const sim::BoardRecord& next = boards[1];
    EXPECT_EQ(next.commands, 0) << "the next board executed part of the run";
    EXPECT_EQ(next.flash, Bytes(kImageSpan, 0));
    // The run stops at the first command left unanswered: at most that one
    // reached the next board.
    EXPECT_LE(next.ignored, 1);
  }
}

constexpr SwapRow kPoints[] = {
    {"after=wake#1", false},     // announced, then gone before the opening
    {"before=open1#1", false},   // opened, its answer lost
    {"after=open1#1", false},    //
    {"after=open2#1", false},    //
    {"after=block#1", false},    // in a block's commands
    {"after=piece#2", false},    //
    {"before=piece#4", false},   //
    {"before=check#1", false},   //
    {"after=check#1", false},    // between blocks
    {"after=check#20", false},   // before the blank stretch
    {"after=block#21", false},   // the first block behind it
    {"after=check#68", false},   // the last block, before the closing
    {"before=close1#1", false},  //
    {"after=close1#1", true},    // every block confirmed: CmdClose2 is not examined
    {"before=close2#1", true},   //
};

std::vector<SwapCase> Cases() {
  std::vector<SwapCase> cases;
  // At once; inside the blank stretch (40 blocks of 10 ms); after the wait.
  for (const SwapRow& row : kPoints)
    for (int gap : {0, 300, 2000}) cases.push_back({row, gap});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DownloadSim, SwapBehindAStayingAdapter, testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           std::string name = info.param.row.point;
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); },
                               '_');
                           return name + "_gap" + std::to_string(info.param.gap_ms);
                         });

}  // namespace
}  // namespace fw::test
