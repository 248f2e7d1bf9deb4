// A board swapped behind an adapter that stays plugged in, at every point of
// a run, in virtual time: the line never goes away, and the board put on
// next executes nothing of the run it walked into. The run must not end
// done unless the board that confirmed the last block confirmed every
// other one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "download/download.h"
#include "sim/fixture.h"
#include "station/removal_watch.h"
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
  const std::optional<sim::BoardPlan> first =
      sim::ParseBoardPlan(std::string(c.row.point) + " gap=" + std::to_string(c.gap_ms), &error);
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

std::string CaseName(const SwapCase& c) {
  std::string name = c.row.point;
  std::replace_if(
      name.begin(), name.end(),
      [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
  return name + "_gap" + std::to_string(c.gap_ms);
}

INSTANTIATE_TEST_SUITE_P(DownloadSim, SwapBehindAStayingAdapter, testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

// The same swaps, as a looping station goes on after them: the run, then
// (unless it ended done) the watch over the board that failed, then the
// next board's run, from the announcement the watch heard or from a
// wake-up of its own. Under each habit a boot loader may have of repeating
// its announcement, board 0 is never opened twice, and board 1 is flashed
// whole, except where the line cannot tell it from board 0.
struct HabitCase {
  SwapCase swap;
  const char* habit;  // as fwsim --announce takes it
};
void PrintTo(const HabitCase& c, std::ostream* os) {
  *os << c.swap.row.point << " gap " << c.swap.gap_ms << " habit " << c.habit;
}

class StationAfterASwap : public testing::TestWithParam<HabitCase> {};

// Board 1's silence before its first announcement, in the watch's "+",
// against the rhythm board 0 would keep if it stayed: at the same distance
// (within the one "+" of slack), its announcements are the very bytes at
// the very times that board 0 staying would give, so it is taken for board
// 0. That is a board put on while the failed run still waited for its
// answer and that answers every "+", or one whose first "+" falls where
// board 0's next announcement would.
bool CannotBeToldApart(const HabitCase& c, std::optional<int> first_plus) {
  const std::string habit = c.habit;
  if (habit == "once" || c.swap.row.done || !first_plus)
    return false;
  const int rhythm = habit == "every" ? 1 : std::stoi(habit);
  return std::abs(*first_plus - rhythm) <= 1;
}

TEST_P(StationAfterASwap, FlashesTheNextBoardWholeAndNeverReopensTheFailedOne) {
  const HabitCase& c = GetParam();
  std::string error;
  const std::string habit = std::string(" announce=") + c.habit;
  const std::optional<sim::BoardPlan> first = sim::ParseBoardPlan(
      std::string(c.swap.row.point) + " gap=" + std::to_string(c.swap.gap_ms) + habit, &error);
  const std::optional<sim::BoardPlan> second = sim::ParseBoardPlan(habit, &error);
  ASSERT_TRUE(first && second) << error;
  Rig rig;
  rig.image = StretchedImage();
  sim::Fixture fixture({*first, *second}, std::nullopt);
  FixtureAdapter adapter(rig.target, fixture);
  // The watch's "+" that reached board 1 first, counted from 1.
  bool watching = false;
  int watch_plus = 0;
  std::optional<int> first_plus;
  rig.target.AddResponder([&](const Bytes& sent) {
    if (!watching || sent != Bytes{kWakeByte})
      return;
    ++watch_plus;
    if (!first_plus && fixture.Present() && fixture.Records().size() == 2)
      first_plus = watch_plus;
  });

  const DownloadResult run0 = rig.Run();
  ASSERT_EQ(run0.exit == DownloadExit::Done, c.swap.row.done) << ExitName(run0.exit);
  // An operator would lift a board that the line cannot tell; a minute of
  // watching stands for "never".
  const TimePoint watch_until = rig.target.Now() + std::chrono::minutes(1);
  std::optional<station::BoardChange> change;
  if (!c.swap.row.done) {
    Bytes inbox;
    rig.target.SetTrigger([&](std::uint16_t, std::uint16_t waiting) {
      for (std::uint16_t i = 0; i < waiting; ++i) inbox.push_back(rig.target.TakeByte());
    });
    station::WatchLine line{inbox, [&] { return rig.target.Now() >= watch_until; },
                            [] { return true; }};
    watching = true;
    change = station::WatchForChange(rig.target, line);
    watching = false;
    rig.target.WireTo(rig.link);
    // Silence alone never says that a board is gone.
    if (std::string(c.habit) == "once") {
      EXPECT_NE(*change, station::BoardChange::Gone);
    }
  }
  std::optional<DownloadResult> run1;
  if (!change || *change != station::BoardChange::Stopped) {
    rig.ctx.announced = change == station::BoardChange::NewBoard;
    run1 = rig.Run();
  }

  const std::vector<sim::BoardRecord> boards = fixture.Records();
  ASSERT_GE(boards.size(), 1u);
  EXPECT_LE(boards[0].openings, 1) << "the failed board was run again";
  Bytes whole = rig.image;
  std::fill_n(whole.begin(), kBlockSize, 0);
  const bool flashed = boards.size() > 1 && boards[1].flash == whole;
  EXPECT_EQ(run1 && run1->exit == DownloadExit::Done, flashed) << "a run's end belies the flash";
  if (CannotBeToldApart(c, first_plus)) {
    EXPECT_FALSE(run1) << "the line told a board it cannot tell";
    return;
  }
  ASSERT_TRUE(run1) << "board 1 was never taken";
  EXPECT_TRUE(flashed) << "board 1 was not flashed whole: " << ExitName(run1->exit);
  EXPECT_EQ(boards[1].openings, 1);
}

std::vector<HabitCase> HabitCases() {
  std::vector<HabitCase> cases;
  for (const SwapCase& swap : Cases())
    for (const char* habit : {"once", "every", "3", "20"}) cases.push_back({swap, habit});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(DownloadSim, StationAfterASwap, testing::ValuesIn(HabitCases()),
                         [](const auto& info) {
                           return CaseName(info.param.swap) + "_" + info.param.habit;
                         });

}  // namespace
}  // namespace fw::test
