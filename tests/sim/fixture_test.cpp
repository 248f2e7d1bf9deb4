// The fixture that boards are changed on behind a staying line, without a
// clock of its own: the times are the caller's.

#include "sim/fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "link/frame.h"
#include "tests/support/target_frames.h"

namespace fw::sim {
namespace {

using test::kAccepted;
using test::Open1;
using test::Open2;

TimePoint At(int ms) {
  return TimePoint{} + Millis{ms};
}

Bytes Concat(const std::vector<Reply>& replies) {
  Bytes all;
  for (const Reply& r : replies) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

BoardPlan Plan(const std::string& text) {
  std::string error;
  const std::optional<BoardPlan> plan = ParseBoardPlan(text, &error);
  EXPECT_TRUE(plan) << error;
  return plan.value_or(BoardPlan{});
}

TEST(FixturePlan, ReadsEveryWord) {
  const BoardPlan plan =
      Plan("after=check#20 gap=300 stay=500 wake-after=3 fault=refuse@open1 fault=late@check#2");
  ASSERT_TRUE(plan.swap);
  EXPECT_EQ(plan.swap->opcode, static_cast<std::uint8_t>(Command::Check));
  EXPECT_EQ(plan.swap->occurrence, 20);
  EXPECT_FALSE(plan.swap->before_answer);
  EXPECT_EQ(plan.gap, Millis{300});
  EXPECT_EQ(plan.stay, Millis{500});
  EXPECT_EQ(plan.wake_after, 3);
  EXPECT_EQ(plan.faults.size(), 2u);
  EXPECT_TRUE(Plan("before=wake#2").swap->before_answer);
  EXPECT_FALSE(Plan("").swap) << "an empty line is a plain board";
}

TEST(FixturePlan, BadWordsSayWhatIsWrong) {
  for (const char* text : {"after=check", "after=check#0", "before=nope#1", "gap=-1", "stay=x",
                           "fault=bogus@open1", "swap=check#1"}) {
    std::string error;
    EXPECT_FALSE(ParseBoardPlan(text, &error)) << text;
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

TEST(Fixture, BytesWhileNoBoardIsThereAreLostAndTheNextBoardStartsFresh) {
  Fixture fixture({Plan("after=open1#1 gap=300"), Plan("")}, std::nullopt);
  EXPECT_EQ(Concat(fixture.OnBytes({'+'}, At(0))), AnnouncementFrame());
  EXPECT_EQ(Concat(fixture.OnBytes(Open1(), At(10))), kAccepted) << "answered, then taken away";
  EXPECT_FALSE(fixture.Present());
  EXPECT_TRUE(fixture.OnBytes(Open2(), At(20)).empty());
  EXPECT_TRUE(fixture.OnBytes({'+'}, At(299)).empty());
  // Board 1 is there from 310 ms and has not seen the run.
  EXPECT_TRUE(fixture.OnBytes(Open2(), At(310)).empty());
  EXPECT_EQ(Concat(fixture.OnBytes({'+'}, At(320))), AnnouncementFrame());
  const std::vector<BoardRecord> boards = fixture.Records();
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].openings, 1);
  EXPECT_EQ(boards[0].gone, "swap point");
  EXPECT_EQ(boards[1].ignored, 1);
  EXPECT_EQ(boards[1].commands, 0);
  EXPECT_EQ(boards[1].gone, "end");
}

TEST(Fixture, ABoardIsLiftedItsStayAfterItsRunEnded) {
  Fixture fixture({Plan("stay=500 gap=100"), Plan("stay=500")}, std::nullopt);
  fixture.OnBytes({'+'}, At(0));
  fixture.OnBytes(Open1(), At(50));
  // A blank stretch: no command for long, but the run goes on.
  EXPECT_FALSE(fixture.Advance(At(2000)));
  EXPECT_FALSE(fixture.NextEvent());
  // The station's first "+" after the run's commands: the run is over.
  fixture.OnBytes({'+'}, At(2000));
  EXPECT_EQ(fixture.NextEvent(), At(2500));
  for (int ms = 2050; ms < 2500; ms += 50) fixture.OnBytes({'+'}, At(ms));
  EXPECT_EQ(fixture.NextEvent(), At(2500)) << "later \"+\" change nothing";
  EXPECT_TRUE(fixture.Advance(At(2510)));
  EXPECT_FALSE(fixture.Present());
  EXPECT_EQ(fixture.NextEvent(), At(2600));
  fixture.Advance(At(2600));
  EXPECT_TRUE(fixture.Present());
  // A board whose run has not begun waits, however long.
  EXPECT_FALSE(fixture.Advance(At(9000)));
  fixture.OnBytes({'+'}, At(9000));
  fixture.OnBytes(Open1(), At(9010));
  fixture.OnBytes(test::Close2(), At(9020));  // the end of its run
  // The last board lifted leaves the fixture empty for good.
  EXPECT_TRUE(fixture.Advance(At(9520)));
  EXPECT_TRUE(fixture.Over());
  EXPECT_EQ(fixture.Records()[0].gone, "stay");
}

TEST(Fixture, AFinishedBoardAnswersNothingMore) {
  Fixture fixture({}, BoardPlan{});
  fixture.OnBytes({'+'}, At(0));
  fixture.OnBytes(Open1(), At(1));
  fixture.OnBytes(test::Close2(), At(2));
  ASSERT_TRUE(fixture.Board()->Finished());
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(fixture.OnBytes({'+'}, At(10 + i)).empty());
  EXPECT_TRUE(fixture.OnBytes(Open1(), At(100)).empty());
  EXPECT_EQ(fixture.Records()[0].bytes_after_finish, static_cast<int>(Open1().size()));
  // A swap by a signal puts the next board on at once.
  EXPECT_TRUE(fixture.Swap(At(200)));
  EXPECT_EQ(Concat(fixture.OnBytes({'+'}, At(200))), AnnouncementFrame());
}

}  // namespace
}  // namespace fw::sim
