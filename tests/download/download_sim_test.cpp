// The download procedure against the simulated boot loader in virtual time:
// a faithful target that can misbehave at any single command.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "download/download.h"
#include "sim/bootloader.h"
#include "tests/download/rig.h"

namespace fw::test {
namespace {

struct SimRig : Rig {
  explicit SimRig(std::vector<sim::Fault> faults = {}, sim::AnnounceHabit habit = {})
      : loader(std::move(faults), 1, habit) {}

  sim::BootLoader loader;
  BootLoaderAdapter adapter{target, loader};
};

sim::Fault Parse(const std::string& text) {
  std::string error;
  const std::optional<sim::Fault> fault = sim::ParseFault(text, &error);
  if (!fault)
    throw std::invalid_argument(text + ": " + error);
  return *fault;
}

constexpr std::size_t Offset(int block) {
  return static_cast<std::size_t>(block) * kBlockSize;
}

// Data in blocks 1 to 3 and 108, the rest blank; block 0 and the bytes
// beyond block 108 hold data too, which must never reach the target.
Bytes SampleImage() {
  Bytes image(65536, 0);
  for (int block : {0, 1, 2, 3, 108}) {
    for (std::size_t i = 0; i < kBlockSize; ++i) {
      image[Offset(block) + i] = static_cast<std::uint8_t>((i * 31 + block) % 256);
    }
  }
  std::fill(image.begin() + kImageSpan, image.end(), 0xEE);
  return image;
}

// What the target's flash must hold after a whole run of `image`.
Bytes Flashed(const Bytes& image) {
  Bytes flash(kImageSpan, 0);
  std::copy_n(image.begin() + kBlockSize, kImageSpan - kBlockSize, flash.begin() + kBlockSize);
  return flash;
}

TEST(DownloadSim, AWholeImageIsFlashedAsItStands) {
  SimRig rig;
  Bytes image(65536);
  for (std::size_t i = 0; i < image.size(); ++i) {
    // Every seventh block blank, the others full of varying bytes.
    image[i] = (i / kBlockSize) % 7 == 4 ? 0 : static_cast<std::uint8_t>(i * 13 + i / 256);
  }
  rig.image = image;

  const DownloadResult result = rig.Run();

  EXPECT_EQ(result.exit, DownloadExit::Done) << ExitName(result.exit);
  EXPECT_EQ(rig.controls.FailedShown(), 0);
  EXPECT_TRUE(rig.loader.Finished());
  EXPECT_TRUE(rig.loader.Flash() == Flashed(image)) << "the flash differs from the image";
}

struct FaultRow {
  const char* fault;
  DownloadExit exit;
};

void PrintTo(const FaultRow& row, std::ostream* os) {
  *os << row.fault;
}

class Faults : public testing::TestWithParam<FaultRow> {};

TEST_P(Faults, EndAsTheFaultDemands) {
  SimRig rig({Parse(GetParam().fault)});
  rig.image = SampleImage();

  const DownloadResult result = rig.Run();

  EXPECT_EQ(result.exit, GetParam().exit) << ExitName(result.exit);
  EXPECT_EQ(rig.controls.FailedShown(), GetParam().exit == DownloadExit::Failed ? 1 : 0);
  EXPECT_TRUE(rig.controls.DownloadEnabled());
  EXPECT_FALSE(rig.controls.StopEnabled());
  EXPECT_FALSE(rig.controls.BarVisible());
  if (GetParam().exit == DownloadExit::Done) {
    EXPECT_TRUE(rig.loader.Flash() == Flashed(rig.image)) << "the flash differs from the image";
  }
}

INSTANTIATE_TEST_SUITE_P(
    DownloadSim, Faults,
    testing::Values(
        // The first opening command ends the run quietly, however it fails.
        FaultRow{"refuse@open1", DownloadExit::OpenRefused},
        FaultRow{"silent@open1", DownloadExit::OpenRefused},
        FaultRow{"late@open1", DownloadExit::OpenRefused},
        FaultRow{"badcrc@open1", DownloadExit::OpenRefused},
        FaultRow{"refuse@open2", DownloadExit::Failed},
        FaultRow{"refuse@block#2", DownloadExit::Failed},
        FaultRow{"silent@piece#3", DownloadExit::Failed},
        FaultRow{"late@piece#9", DownloadExit::Failed},
        FaultRow{"badcrc@check#1", DownloadExit::Failed},
        FaultRow{"wrongcrc@check#4", DownloadExit::Failed},
        FaultRow{"swapped@check#2", DownloadExit::Failed},
        FaultRow{"zero2@piece#2", DownloadExit::Failed},
        FaultRow{"trailing@check#1", DownloadExit::Failed},
        FaultRow{"nocrc@check#2", DownloadExit::Failed},
        FaultRow{"vanish@check#3", DownloadExit::Failed},
        FaultRow{"refuse@close1", DownloadExit::Failed},
        // Answers the link forgives or that come whole within the wait.
        FaultRow{"zero@block", DownloadExit::Done}, FaultRow{"split@piece", DownloadExit::Done},
        FaultRow{"split@check", DownloadExit::Done}, FaultRow{"silent@wake#1", DownloadExit::Done},
        // The last closing command is waited for, never judged.
        FaultRow{"refuse@close2", DownloadExit::Done},
        FaultRow{"silent@close2", DownloadExit::Done}, FaultRow{"late@close2", DownloadExit::Done},
        FaultRow{"badcrc@close2", DownloadExit::Done}),
    [](const auto& info) {
      std::string name;
      for (char c : std::string(info.param.fault)) name += std::isalnum(c) ? c : '_';
      return name;
    });

// A host held up in its wake-up: every "+" after the first leaves `gap`
// late, and each reply takes the line's time, so the first announcement is
// still on its way when the second "+" goes out.
class SlowWakeUp : public testing::TestWithParam<int> {};

TEST_P(SlowWakeUp, StillEndsDone) {
  const Millis gap{GetParam()};
  // 11 bytes at 115200 baud (ms, rounded up).
  constexpr Millis kLineTime{1};
  Rig rig;
  sim::BootLoader loader;
  int wakes = 0;
  rig.target.AddResponder([&](const Bytes& sent) {
    if (sent == Bytes{kWakeByte} && ++wakes > 1)
      rig.target.Advance(gap);
    for (const sim::Reply& reply : loader.OnBytes(sent))
      rig.target.DeliverAfter(kLineTime + reply.delay, reply.bytes);
  });
  rig.image = SampleImage();

  const DownloadResult result = rig.Run();

  EXPECT_EQ(result.exit, DownloadExit::Done) << ExitName(result.exit);
  EXPECT_GE(wakes, 2) << "the gap was never taken";
  EXPECT_TRUE(loader.Flash() == Flashed(rig.image)) << "the flash differs from the image";
}

INSTANTIATE_TEST_SUITE_P(DownloadSim, SlowWakeUp, testing::Values(100, 190, 310, 500),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

TEST(DownloadSim, LineGoneInTheWakeUpPassesOutAsAPortError) {
  SimRig rig({Parse("vanish@wake")});
  rig.image = SampleImage();
  EXPECT_THROW(rig.Run(), PortError);
  EXPECT_FALSE(rig.controls.DownloadEnabled());
  EXPECT_TRUE(rig.controls.StopEnabled());
  EXPECT_EQ(rig.controls.FailedShown(), 0);
}

// A boot loader that repeats its announcement at every "+" can be run again
// without a reset.
TEST(DownloadSim, ARunAfterAStopStartsOverAndCompletes) {
  SimRig rig({}, sim::AnnounceHabit{sim::AnnounceHabit::Kind::Every, 1});
  rig.image = SampleImage();
  rig.StopDuringWaitFor(Command::Piece, 6);  // block 2, piece 1

  ASSERT_EQ(rig.Run().exit, DownloadExit::Stopped);
  const int wakes_before = rig.Wakes();

  const DownloadResult again = rig.Run();

  EXPECT_EQ(again.exit, DownloadExit::Done) << ExitName(again.exit);
  EXPECT_GT(rig.Wakes(), wakes_before) << "a new wake-up";
  EXPECT_TRUE(rig.loader.Flash() == Flashed(rig.image)) << "the flash differs from the image";
}

TEST(DownloadSim, UnansweredClose2CostsTheWholeWait) {
  SimRig rig({Parse("silent@close2")});
  rig.image = SampleImage();
  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
  const auto sent = rig.Commands();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().opcode, static_cast<std::uint8_t>(Command::Close2));
  EXPECT_EQ(rig.target.Now() - sent.back().at, kAnswerTimeout + kEndSleep);
}

}  // namespace
}  // namespace fw::test
