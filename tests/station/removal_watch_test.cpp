// Telling, from "+" sent and announcements heard, whether the board that
// failed is still on the fixture, is gone, or was changed for another: the
// watch against the simulated fixture, probe by probe, without a clock,
// under each habit a boot loader may have of repeating its announcement.

#include "station/removal_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "download/download.h"
#include "link/frame.h"
#include "sim/fixture.h"
#include "tests/support/target_frames.h"

namespace fw::station {
namespace {

using Verdict = RemovalWatch::Verdict;

constexpr Millis kProbe{50};

TimePoint At(int probe) {
  return TimePoint{} + probe * kProbe;
}

Bytes Concat(const std::vector<sim::Reply>& replies) {
  Bytes all;
  for (const sim::Reply& r : replies) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

sim::AnnounceHabit Habit(const std::string& text) {
  const std::optional<sim::AnnounceHabit> habit = sim::ParseAnnounceHabit(text, nullptr);
  EXPECT_TRUE(habit) << text;
  return habit.value_or(sim::AnnounceHabit{});
}

// Its silence between announcements, in "+"; 0 for a board that never
// repeats itself.
int Rhythm(const sim::AnnounceHabit& habit) {
  switch (habit.kind) {
    case sim::AnnounceHabit::Kind::Once:
      return 0;
    case sim::AnnounceHabit::Kind::Every:
      return 1;
    case sim::AnnounceHabit::Kind::Nth:
      break;
  }
  return habit.n;
}

// A fixture whose board 0 has just failed its run: announced, then refused
// the opening; later boards are plain ones of the same habit.
// Once it is lifted, the fixture stays empty for `gap` probes.
sim::Fixture AfterARefusedRun(const sim::AnnounceHabit& habit, int gap = 0) {
  sim::BoardPlan refusing;
  refusing.habit = habit;
  refusing.gap = gap * kProbe;
  refusing.faults = {{sim::FaultKind::Refuse, static_cast<std::uint8_t>(Command::Open1), 1}};
  sim::BoardPlan plain;
  plain.habit = habit;
  sim::Fixture fixture({refusing}, plain);
  fixture.OnBytes({kWakeByte}, At(0));
  EXPECT_EQ(Concat(fixture.OnBytes(test::Open1(), At(0))), MakeFrame({0x01}));
  return fixture;
}

// One "+" and the reading of its answer, as the port does it.
Verdict Probe(sim::Fixture& fixture, RemovalWatch& watch, int probe) {
  const Bytes answer = Concat(fixture.OnBytes({kWakeByte}, At(probe)));
  const Verdict sent = watch.PlusSent();
  if (sent == Verdict::NewBoard)
    return sent;
  const Verdict heard = watch.Received(answer);
  return heard == Verdict::NewBoard ? heard : sent;
}

class Habits : public testing::TestWithParam<const char*> {};

TEST_P(Habits, TheBoardThatFailedIsNeverTakenForGoneOrNew) {
  const sim::AnnounceHabit habit = Habit(GetParam());
  sim::Fixture fixture = AfterARefusedRun(habit);
  RemovalWatch watch;
  for (int probe = 1; probe <= 10 * kLongestRhythm; ++probe)
    ASSERT_EQ(Probe(fixture, watch, probe), Verdict::Present) << "probe " << probe;
  EXPECT_EQ(fixture.Records().size(), 1u);
}

TEST_P(Habits, AnAnswerReadOneProbeLateStillBelongsToTheFailedBoard) {
  sim::Fixture fixture = AfterARefusedRun(Habit(GetParam()));
  RemovalWatch watch;
  Bytes late;
  for (int probe = 1; probe <= 10 * kLongestRhythm; ++probe) {
    const Bytes answer = Concat(fixture.OnBytes({kWakeByte}, At(probe)));
    ASSERT_EQ(watch.PlusSent(), Verdict::Present) << "probe " << probe;
    // A host paused between a "+" and the reading of its answer reads it
    // after the next "+" went out, now and then.
    if (probe % 3 == 0) {
      late.insert(late.end(), answer.begin(), answer.end());
      continue;
    }
    late.insert(late.end(), answer.begin(), answer.end());
    ASSERT_EQ(watch.Received(late), Verdict::Present) << "probe " << probe;
    late.clear();
  }
}

// The board is lifted after `lifted` probes and the next one put on after
// `gap` more (from 6 probes, the 0.3 s an operator takes at the least), at
// every phase of the failed board's rhythm: the watch tells the new board
// before long, never while the failed board is still there, and says gone
// only while the fixture is empty and only of a board that repeated itself.
TEST_P(Habits, AChangedBoardIsToldAtEveryPhaseAndGap) {
  const sim::AnnounceHabit habit = Habit(GetParam());
  const int rhythm = Rhythm(habit);
  for (int lifted = 0; lifted <= 2 * rhythm + 2; ++lifted) {
    for (int gap = 6; gap <= 3 * kGoneProbes; ++gap) {
      SCOPED_TRACE("lifted after probe " + std::to_string(lifted) + ", gap " + std::to_string(gap) +
                   " probes");
      sim::Fixture fixture = AfterARefusedRun(habit, gap);
      RemovalWatch watch;
      std::optional<Verdict> verdict;
      int told_at = 0;
      int probe = 1;
      for (; probe <= lifted; ++probe)
        ASSERT_EQ(Probe(fixture, watch, probe), Verdict::Present) << "probe " << probe;
      fixture.Swap(At(lifted));
      const int limit = 2 * (lifted + gap) + 3 * std::max(rhythm, 2) + 4;
      for (; probe <= limit && !verdict; ++probe) {
        const Verdict v = Probe(fixture, watch, probe);
        if (v != Verdict::Present) {
          verdict = v;
          told_at = probe;
        }
      }
      // The new board's first announcement after exactly the failed
      // board's silence, and its rhythm the same: the very bytes the
      // failed board staying would give. It is taken for that board.
      const int silence = (rhythm == 0 ? lifted : lifted % rhythm) + gap;
      if (rhythm > 1 && std::abs(silence - rhythm) <= 1) {
        EXPECT_NE(verdict, Verdict::NewBoard);
        continue;
      }
      ASSERT_TRUE(verdict) << "nothing told within " << limit << " probes";
      if (*verdict == Verdict::Gone) {
        EXPECT_NE(rhythm, 0) << "gone said of a board that never repeated itself";
        EXPECT_LT(told_at, lifted + gap) << "the next board was there but not seen";
        EXPECT_GT(told_at, lifted) << "gone while the failed board was there";
      } else if (told_at < lifted + gap) {
        // The failed board repeated itself once and was lifted before its
        // second repetition, so before it could show a rhythm: one
        // announcement and silence, as a board reset since. The run that
        // follows finds nobody to open, which is no run, and the watch
        // goes on.
        EXPECT_LE(lifted, 2 * rhythm) << "new while the fixture was empty";
        EXPECT_GE(lifted, rhythm) << "new while the fixture was empty";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RemovalWatch, Habits,
                         testing::Values("once", "every", "2", "3", "20", "40"));

// A board that announced itself once, at the first "+" after the run, and
// then keeps silent: a boot loader reset since (it was put on while the run
// still waited for an answer) that waits for its opening command.
TEST(RemovalWatch, AnAnnouncementThatIsNeverRepeatedIsANewBoard) {
  RemovalWatch watch;
  ASSERT_EQ(watch.PlusSent(), Verdict::Present);
  ASSERT_EQ(watch.Received(sim::AnnouncementFrame()), Verdict::Present);
  ASSERT_EQ(watch.PlusSent(), Verdict::Present);
  // Not yet: a board that repeats itself at every "+" may have one answer
  // read late.
  ASSERT_EQ(watch.PlusSent(), Verdict::Present);
  EXPECT_EQ(watch.PlusSent(), Verdict::NewBoard);
}

TEST(RemovalWatch, BytesOtherThanAnAnnouncementAreNoSign) {
  RemovalWatch watch;
  for (int probe = 1; probe < 10 * kLongestRhythm; ++probe) {
    ASSERT_EQ(watch.PlusSent(), Verdict::Present);
    // A late answer, a surplus zero, a frame of the right length with a bad CRC.
    Bytes announcement_like = sim::AnnouncementFrame();
    announcement_like.back() ^= 0xFF;
    for (const Bytes& noise : {MakeFrame({0x00}), Bytes{0x00}, announcement_like})
      ASSERT_EQ(watch.Received(noise), Verdict::Present);
  }
}

TEST(RemovalWatch, AnAnnouncementInPiecesIsOneAnnouncement) {
  RemovalWatch watch;
  const Bytes announcement = sim::AnnouncementFrame();
  const auto announce_after = [&](int plus) {
    for (int i = 0; i < plus; ++i) EXPECT_EQ(watch.PlusSent(), Verdict::Present);
    EXPECT_EQ(watch.Received(Bytes(announcement.begin(), announcement.begin() + 4)),
              Verdict::Present);
    return watch.Received(Bytes(announcement.begin() + 4, announcement.end()));
  };
  EXPECT_EQ(announce_after(5), Verdict::Present);
  EXPECT_EQ(announce_after(5), Verdict::Present);  // a rhythm of 5
  // Off it, after a silence an empty fixture stands for: another board.
  EXPECT_EQ(announce_after(5 + 3), Verdict::NewBoard);
}

}  // namespace
}  // namespace fw::station
