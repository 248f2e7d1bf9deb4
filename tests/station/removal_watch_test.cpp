// Telling, from "+" sent and announcements heard, whether the board that
// failed is still on the fixture, is gone, or was changed for another: the
// watch against the simulated fixture, probe by probe, without a clock.

#include "station/removal_watch.h"

#include <gtest/gtest.h>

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

// A fixture whose board 0 has just failed its run: announced, then refused
// the opening; later boards are plain ones.
sim::Fixture AfterARefusedRun() {
  sim::BoardPlan refusing;
  refusing.faults = {{sim::FaultKind::Refuse, static_cast<std::uint8_t>(Command::Open1), 1}};
  sim::Fixture fixture({refusing}, sim::BoardPlan{});
  fixture.OnBytes({kWakeByte}, At(0));
  EXPECT_EQ(Concat(fixture.OnBytes(test::Open1(), At(0))), MakeFrame({0x01}));
  return fixture;
}

// One "+" and the reading of its answer, as the port does it.
Verdict Probe(sim::Fixture& fixture, RemovalWatch& watch, int probe) {
  const Bytes answer = Concat(fixture.OnBytes({kWakeByte}, At(probe)));
  const Verdict sent = watch.PlusSent();
  const Verdict heard = watch.Received(answer);
  return heard == Verdict::NewBoard ? heard : sent;
}

TEST(RemovalWatch, TheBoardThatFailedIsNeverTakenForGoneOrNew) {
  sim::Fixture fixture = AfterARefusedRun();
  RemovalWatch watch;
  for (int probe = 1; probe <= 20 * kGoneUnanswered; ++probe)
    ASSERT_EQ(Probe(fixture, watch, probe), Verdict::Present) << "probe " << probe;
  EXPECT_EQ(fixture.Records().size(), 1u);
}

// The board is lifted after `lifted` probes and the next one put on after
// `gap` more, at every phase of the failed board's rhythm: the watch tells
// before long, and never while the failed board is still there.
TEST(RemovalWatch, AChangedBoardIsToldAtEveryPhaseAndGap) {
  for (int lifted = 0; lifted <= 2 * kReannounceAfterCommands; ++lifted) {
    for (int gap = 0; gap <= kGoneUnanswered + 5; ++gap) {
      SCOPED_TRACE("lifted after probe " + std::to_string(lifted) + ", gap " +
                   std::to_string(gap) + " probes");
      sim::Fixture fixture = AfterARefusedRun();
      RemovalWatch watch;
      std::optional<Verdict> verdict;
      int told_at = 0;
      int probe = 1;
      for (; probe <= lifted; ++probe)
        ASSERT_EQ(Probe(fixture, watch, probe), Verdict::Present) << "probe " << probe;
      fixture.Swap(At(lifted));
      // The fixture puts the next board on `gap` probes later.
      const int limit = lifted + gap + kGoneUnanswered + 2 * kReannounceUntouched;
      for (; probe <= limit && !verdict; ++probe) {
        if (probe == lifted + gap)
          fixture.Advance(At(probe));
        const Verdict v = Probe(fixture, watch, probe);
        if (v != Verdict::Present) {
          verdict = v;
          told_at = probe;
        }
      }
      ASSERT_TRUE(verdict) << "nothing told within " << limit << " probes";
      // Gone only while the fixture was still empty: a board on it speaks.
      if (*verdict == Verdict::Gone) {
        EXPECT_LT(told_at, lifted + gap) << "the next board was there but not seen";
      }
    }
  }
}

TEST(RemovalWatch, AnAnswerReadOneProbeLateStillBelongsToTheFailedBoard) {
  sim::Fixture fixture = AfterARefusedRun();
  RemovalWatch watch;
  Bytes late;
  for (int probe = 1; probe <= 10 * kReannounceAfterCommands; ++probe) {
    const Bytes answer = Concat(fixture.OnBytes({kWakeByte}, At(probe)));
    ASSERT_EQ(watch.PlusSent(), Verdict::Present);
    // A host paused between a "+" and the reading of its answer reads it
    // after the next "+" went out.
    ASSERT_EQ(watch.Received(late), Verdict::Present) << "probe " << probe;
    late = answer;
  }
}

TEST(RemovalWatch, BytesOtherThanAnAnnouncementAreNoSign) {
  RemovalWatch watch;
  for (int probe = 1; probe < kGoneUnanswered; ++probe) {
    ASSERT_EQ(watch.PlusSent(), Verdict::Present);
    // A late answer, a surplus zero, a frame of the right length with a bad CRC.
    Bytes announcement_like = sim::AnnouncementFrame();
    announcement_like.back() ^= 0xFF;
    for (const Bytes& noise : {MakeFrame({0x00}), Bytes{0x00}, announcement_like})
      ASSERT_EQ(watch.Received(noise), Verdict::Present);
  }
  EXPECT_EQ(watch.PlusSent(), Verdict::Gone);
}

TEST(RemovalWatch, AnAnnouncementInPiecesIsOneAnnouncement) {
  RemovalWatch watch;
  const Bytes announcement = sim::AnnouncementFrame();
  for (int i = 0; i < kReannounceAfterCommands; ++i) watch.PlusSent();
  EXPECT_EQ(watch.Received(Bytes(announcement.begin(), announcement.begin() + 4)),
            Verdict::Present);
  EXPECT_EQ(watch.Received(Bytes(announcement.begin() + 4, announcement.end())), Verdict::Present);
  // The rhythm starts again from it: one too early is another board.
  for (int i = 0; i < kReannounceAfterCommands - 1; ++i) watch.PlusSent();
  EXPECT_EQ(watch.Received(announcement), Verdict::NewBoard);
}

}  // namespace
}  // namespace fw::station
