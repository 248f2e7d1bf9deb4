// The download procedure against a boot loader scripted in the test, in
// virtual time: exits, stop polls, block coverage, the CRC comparison, the
// bar, the sleeps and port errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "download/download.h"
#include "link/guards.h"
#include "tests/download/rig.h"

namespace fw::test {
namespace {

using std::chrono::milliseconds;

// The second byte of each command frame as it goes over the line; expected lists are written in
// these raw values and not in the Command enum.
constexpr std::uint8_t kOpen1 = 0x02;
constexpr std::uint8_t kBlock = 0x03;
constexpr std::uint8_t kCheck = 0x04;
constexpr std::uint8_t kOpen2 = 0x05;
constexpr std::uint8_t kPiece = 0x06;
constexpr std::uint8_t kClose1 = 0x07;
constexpr std::uint8_t kClose2 = 0x08;
using Opcodes = std::vector<std::uint8_t>;
// A run whose blocks are all blank sends just these four, since a blank block causes no block,
// piece or check command.
const Opcodes kOpenAndClose{kOpen1, kOpen2, kClose1, kClose2};

// Blocks count from 0, so Offset(1) is 512 and bytes 0 to 511 belong to block 0, which is never
// sent.
constexpr std::size_t Offset(int block) {
  return static_cast<std::size_t>(block) * kBlockSize;
}

// Blocks 1 and 2 hold data; everything else is zero.
void TwoDataBlocks(Rig& rig) {
  // Byte 7 lies in piece 0 of block 1 and byte 500 in piece 3 of block 2. One nonzero byte is
  // enough to have a whole block sent, so each costs six commands, and a complete run sends 4 + 2
  // * 6 = 16.
  rig.image[Offset(1) + 7] = 0x5A;
  rig.image[Offset(2) + 500] = 0xC3;
}

// Sets StopRequested during the message pass of block `n`, which comes one
// 10 ms sleep per block after CmdOpen2's answer when every block is blank.
void StopInPassOfBlank(ScriptedRig& rig, int n) {
  // The responder stays installed after this function returns: n is captured by value for that
  // reason, and the rig, held by reference, has to outlive the run.
  rig.target.AddResponder([&rig, n](const Bytes& sent) {
    // Wake-up bytes go out alone, so the size is tested before the opcode at index 1 is read.
    if (sent.size() > 1 && sent[1] == kOpen2) {
      // For n = 108 this is 2 + 108 * 10 = 1082 ms after CmdOpen2 was sent, the moment the 108th
      // sleep ends. A data block before block n would add sleeps and answers and make the stop
      // land too early in the run.
      rig.target.ActAfter(ScriptedLoader::kAnswerDelay + n * kStepSleep,
                          [&rig] { rig.StopRequested = 1; });
    }
  });
}

// ---------------------------------------------------------------- exits

struct ExitRow {
  const char* name;
  // A plain function pointer, so a row can only use a lambda without captures. It runs after the
  // image is filled and before Run, and may therefore change both the image and the script.
  void (*setup)(ScriptedRig&);
  DownloadExit exit;
  // How often the failure message comes up: 1 for DownloadExit::Failed, 0 for every other exit in
  // the table, refused openings included.
  int failed_shown;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of a dump of
// its bytes.
void PrintTo(const ExitRow& row, std::ostream* os) {
  *os << row.name;
}

class Exits : public testing::TestWithParam<ExitRow> {};

// Each row bends one point of an otherwise good run. The end state of the controls is then checked
// by exit, because a stop in the wake-up leaves the bar visible while the other exits hide it.
TEST_P(Exits, ControlsAndBarAfterwards) {
  ScriptedRig rig;
  // The rows count commands across both data blocks: the third piece belongs to block 1 and the
  // second check to block 2, so without this data their scripted answers would never be reached.
  TwoDataBlocks(rig);
  GetParam().setup(rig);

  const DownloadResult result = rig.Run();

  EXPECT_EQ(result.exit, GetParam().exit) << ExitName(result.exit);
  EXPECT_TRUE(rig.controls.DownloadEnabled());
  EXPECT_FALSE(rig.controls.StopEnabled());
  EXPECT_EQ(rig.controls.BarMax(), kBarMax);
  if (GetParam().exit == DownloadExit::StoppedInWakeUp) {
    // Left as the start made it: the Stop handler hides it itself.
    EXPECT_TRUE(rig.controls.BarVisible());
    // The whole history of visibility changes is compared, so a bar hidden and shown again would
    // fail here even though its final state looks right.
    EXPECT_EQ(rig.controls.Visibility(), std::vector<bool>{true});
    // 5 is the position set for the wake-up; the bar goes to 10 only after CmdOpen1, which this
    // exit never reaches.
    EXPECT_EQ(rig.controls.BarPosition(), 5);
  } else {
    EXPECT_FALSE(rig.controls.BarVisible());
  }
  // Fatal on purpose of order: the snapshot at index 0 below exists only if the message really
  // came up.
  ASSERT_EQ(rig.controls.FailedShown(), GetParam().failed_shown);
  if (GetParam().failed_shown == 1) {
    // This state was recorded as the message appeared. The checks above see only the end of the
    // run and could not tell whether the controls were set before or after it.
    const FakeControls::Snapshot at_message = rig.controls.FailedStates()[0];
    EXPECT_TRUE(at_message.download_enabled) << "the controls are set before the message";
    EXPECT_FALSE(at_message.stop_enabled);
    EXPECT_FALSE(at_message.bar_visible);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Download, Exits,
    testing::Values(
        ExitRow{"Done", [](ScriptedRig&) {}, DownloadExit::Done, 0},
        ExitRow{"StoppedInWakeUp",
                [](ScriptedRig& rig) {
                  // With 0 the loader never announces itself, so nothing but the stop at 25 ms can
                  // end the wake-up.
                  rig.loader.AnnounceOnWake(0);
                  rig.target.ActAfter(milliseconds(25), [&rig] { rig.StopRequested = 1; });
                },
                DownloadExit::StoppedInWakeUp, 0},
        ExitRow{"Open1Refused", [](ScriptedRig& rig) { rig.loader.Refuse(Command::Open1); },
                DownloadExit::OpenRefused, 0},
        ExitRow{"Open1Unanswered",
                [](ScriptedRig& rig) { rig.loader.Answer(Command::Open1, 1, std::nullopt); },
                DownloadExit::OpenRefused, 0},
        ExitRow{"Stopped", [](ScriptedRig& rig) { rig.StopDuringWaitFor(Command::Open2); },
                DownloadExit::Stopped, 0},
        ExitRow{"Open2Refused", [](ScriptedRig& rig) { rig.loader.Refuse(Command::Open2); },
                DownloadExit::Failed, 1},
        ExitRow{"BlockRefused", [](ScriptedRig& rig) { rig.loader.Refuse(Command::Block, 2); },
                DownloadExit::Failed, 1},
        ExitRow{"PieceUnanswered",
                [](ScriptedRig& rig) { rig.loader.Answer(Command::Piece, 3, std::nullopt); },
                DownloadExit::Failed, 1},
        ExitRow{"CheckAnswerBadFrameCrc",
                [](ScriptedRig& rig) { rig.loader.Answer(Command::Check, 1, FromHex("0300D0DB")); },
                DownloadExit::Failed, 1},
        ExitRow{"CheckCrcDiffers",
                [](ScriptedRig& rig) {
                  // The second check is that of block 2, so block 1 has already been confirmed.
                  // The answer carries 12 34 where the CRC of the inverted block belongs, and the
                  // run must fail on that comparison.
                  rig.loader.Answer(Command::Check, 2, MakeFrame({0x00, 0x12, 0x34}));
                },
                DownloadExit::Failed, 1},
        ExitRow{"Close1Refused", [](ScriptedRig& rig) { rig.loader.Refuse(Command::Close1); },
                DownloadExit::Failed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Download, RunningStateWhileItWaits) {
  ScriptedRig rig;
  std::vector<FakeControls::Snapshot> at_sends;
  // The responder runs on every send, wake-up bytes included, so the controls are sampled
  // throughout the run and not just at its ends.
  rig.target.AddResponder([&](const Bytes&) { at_sends.push_back(rig.controls.State()); });
  TwoDataBlocks(rig);
  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
  // An empty list would let the loop below pass without checking anything and make front()
  // undefined.
  ASSERT_FALSE(at_sends.empty());
  for (const auto& s : at_sends) {
    EXPECT_FALSE(s.download_enabled);
    EXPECT_TRUE(s.stop_enabled);
    EXPECT_TRUE(s.bar_visible);
  }
  EXPECT_EQ(at_sends.front().bar_position, 5) << "during the wake-up";
}

TEST(Download, AFailureNamesWhatEndedTheRun) {
  ScriptedRig rig;
  TwoDataBlocks(rig);
  // Block 1 uses up pieces 1 to 4 of this count, so the sixth is the second piece of block 2,
  // which has index 1 because pieces are numbered from 0.
  rig.loader.Answer(Command::Piece, 6, std::nullopt);  // block 2, piece 1
  const DownloadResult result = rig.Run();
  EXPECT_EQ(result.exit, DownloadExit::Failed);
  EXPECT_EQ(result.command, Command::Piece);
  EXPECT_EQ(result.block, 2);
  EXPECT_EQ(result.piece, 1);
  // A scripted answer of nullopt is silence, which the run reports as a timeout and not as a bad
  // answer.
  EXPECT_EQ(result.result.outcome, Outcome::Timeout);
}

TEST(Download, EveryRunStartsAfresh) {
  ScriptedRig rig;
  // Left over from before: an announcement already received and a stop.
  rig.link.RxBuffer = Announcement();
  rig.StopRequested = 1;
  // The loader announces itself only on the third wake-up byte, so a run that accepted the old
  // announcement would get by with fewer than three.
  rig.loader.AnnounceOnWake(3);
  // Done also proves that the old stop was cleared at the start; had it survived, the run would
  // have ended as stopped.
  EXPECT_EQ(rig.Run().exit, DownloadExit::Done);
  EXPECT_GE(rig.Wakes(), 3) << "the stale announcement must not count";
}

// ---------------------------------------------------------------- stop polls

struct StopRow {
  const char* name;
  void (*setup)(ScriptedRig&);
  DownloadExit exit;
  // The complete list of commands, so one command too many after the stop fails the row just as a
  // missing one does.
  Opcodes sent;
  // Compared only when the exit is Stopped; the 0 in the other rows is a filler.
  int block;  // where a stop was seen
};

void PrintTo(const StopRow& row, std::ostream* os) {
  *os << row.name;
}

class StopPolls : public testing::TestWithParam<StopRow> {};

// The rows together pin down the polls: one at the start of each block before its sleep, and one
// after each piece with a good answer. There is none after the block command, none after the last
// block, and a bad answer is acted on before a pending stop.
TEST_P(StopPolls, SeenOnlyWhereTheRunLooks) {
  ScriptedRig rig;
  TwoDataBlocks(rig);
  GetParam().setup(rig);

  const DownloadResult result = rig.Run();

  EXPECT_EQ(result.exit, GetParam().exit) << ExitName(result.exit);
  EXPECT_EQ(rig.Opcodes(), GetParam().sent);
  if (GetParam().exit == DownloadExit::Stopped) {
    EXPECT_EQ(result.block, GetParam().block);
  }
  // A stop ends the run without the failure message, while a bad answer shows it even if a stop
  // was already pending.
  EXPECT_EQ(rig.controls.FailedShown(), GetParam().exit == DownloadExit::Failed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Download, StopPolls,
    testing::Values(
        StopRow{"DuringAPieceGoodAnswer",
                [](ScriptedRig& rig) { rig.StopDuringWaitFor(Command::Piece, 2); },
                DownloadExit::Stopped,
                {kOpen1, kOpen2, kBlock, kPiece, kPiece},
                1},
        StopRow{"DuringTheLastPiece",
                [](ScriptedRig& rig) { rig.StopDuringWaitFor(Command::Piece, 4); },
                DownloadExit::Stopped,
                {kOpen1, kOpen2, kBlock, kPiece, kPiece, kPiece, kPiece},
                1},
        StopRow{"DuringAPieceBadAnswer",
                [](ScriptedRig& rig) {
                  // The stop and the refusal hit the same second piece. The answer is examined
                  // before the stop is polled, so the run ends as Failed and not as Stopped.
                  rig.StopDuringWaitFor(Command::Piece, 2);
                  rig.loader.Refuse(Command::Piece, 2);
                },
                DownloadExit::Failed,
                {kOpen1, kOpen2, kBlock, kPiece, kPiece},
                0},
        StopRow{"DuringTheBlockCommand",
                [](ScriptedRig& rig) { rig.StopDuringWaitFor(Command::Block, 1); },
                DownloadExit::Stopped,
                {kOpen1, kOpen2, kBlock, kPiece},
                1},
        StopRow{"DuringTheBlockCommandRefused",
                [](ScriptedRig& rig) {
                  // In the row above a good answer to the block command lets the first piece out
                  // before the stop is noticed. Here the refusal ends the run at once, so no piece
                  // follows.
                  rig.StopDuringWaitFor(Command::Block, 1);
                  rig.loader.Refuse(Command::Block, 1);
                },
                DownloadExit::Failed,
                {kOpen1, kOpen2, kBlock},
                0},
        StopRow{"DuringTheCheck",
                [](ScriptedRig& rig) { rig.StopDuringWaitFor(Command::Check, 1); },
                DownloadExit::Stopped,
                {kOpen1, kOpen2, kBlock, kPiece, kPiece, kPiece, kPiece, kCheck},
                2},
        StopRow{"DuringOpen1", [](ScriptedRig& rig) { rig.StopDuringWaitFor(Command::Open1); },
                DownloadExit::Stopped, Opcodes{kOpen1, kOpen2}, 1},
        StopRow{"DuringOpen2", [](ScriptedRig& rig) { rig.StopDuringWaitFor(Command::Open2); },
                DownloadExit::Stopped, Opcodes{kOpen1, kOpen2}, 1},
        // Handled in the same pass as the announcement: that try recognises.
        StopRow{"InTheWakeUpTryThatRecognises",
                [](ScriptedRig& rig) {
                  // This comes due 2 ms into the run, during the first sleep, and is handled by
                  // the try at 10 ms. Recognition wins there, and the stop stays pending through
                  // both opening commands until the poll for block 1.
                  rig.target.ActAfter(ScriptedLoader::kAnswerDelay,
                                      [&rig] { rig.StopRequested = 1; });
                },
                DownloadExit::Stopped, Opcodes{kOpen1, kOpen2}, 1},
        StopRow{"InTheWakeUpNeverAnswered",
                [](ScriptedRig& rig) {
                  rig.loader.AnnounceOnWake(0);
                  rig.target.ActAfter(milliseconds(25), [&rig] { rig.StopRequested = 1; });
                },
                DownloadExit::StoppedInWakeUp, Opcodes{}, 0},
        StopRow{"AfterTheLastPollOfBlock108",
                [](ScriptedRig& rig) {
                  // Wipes the data that TwoDataBlocks put in, which leaves block 108 as the only
                  // one sent and makes the first check its check.
                  rig.image.assign(65536, 0);
                  rig.image[Offset(108)] = 0x01;
                  // No poll follows the check of the last block, so a stop arriving here goes
                  // unnoticed and the closing commands still go out.
                  rig.StopDuringWaitFor(Command::Check, 1);
                },
                DownloadExit::Done,
                {kOpen1, kOpen2, kBlock, kPiece, kPiece, kPiece, kPiece, kCheck, kClose1, kClose2},
                0},
        StopRow{"InThePassOfBlankBlock108",
                [](ScriptedRig& rig) {
                  // All blocks must be blank, since StopInPassOfBlank counts one sleep per block
                  // and nothing else.
                  rig.image.assign(65536, 0);
                  StopInPassOfBlank(rig, 108);
                },
                DownloadExit::Done, kOpenAndClose, 0},
        StopRow{"InThePassOfBlankBlock107",
                [](ScriptedRig& rig) {
                  rig.image.assign(65536, 0);
                  // One block earlier than in the row above makes the difference: the poll for
                  // block 108 is still to come, sees the stop, and no closing command is sent.
                  StopInPassOfBlank(rig, 107);
                },
                DownloadExit::Stopped, Opcodes{kOpen1, kOpen2}, 108}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Download, StopInTheWakeUpFinishesTheTryUnderWay) {
  ScriptedRig rig;
  rig.loader.AnnounceOnWake(0);
  // Tries start at 0, 10, 20 and 30 ms; the one at 30 ms handles the stop.
  rig.target.ActAfter(milliseconds(25), [&rig] { rig.StopRequested = 1; });
  EXPECT_EQ(rig.Run().exit, DownloadExit::StoppedInWakeUp);
  EXPECT_EQ(rig.Wakes(), 4);
  // The fourth try starts at 30 ms and still sleeps its full 10 ms after handling the stop, hence
  // 40 and not 30.
  EXPECT_EQ(rig.target.Elapsed(), milliseconds(40));
}

// ---------------------------------------------------------------- coverage

TEST(Download, AllZeroImageOpensClosesAndStepsTheBarPerBlock) {
  ScriptedRig rig;
  // Opcode and bar position at each send; a lone wake-up byte has no opcode and is entered as 0.
  std::vector<std::pair<std::uint8_t, int>> bar_at_send;
  rig.target.AddResponder([&](const Bytes& sent) {
    bar_at_send.emplace_back(sent.size() > 1 ? sent[1] : 0, rig.controls.BarPosition());
  });

  EXPECT_EQ(rig.Run().exit, DownloadExit::Done);

  EXPECT_EQ(rig.Opcodes(), kOpenAndClose);
  EXPECT_EQ(bar_at_send.front().second, 5) << "during the wake-up";
  for (const auto& [opcode, position] : bar_at_send) {
    if (opcode == kOpen2) {
      EXPECT_EQ(position, 10) << "after CmdOpen1";
    }
  }
  const auto& blocks = rig.controls.Blocks();
  // Fatal because fixed indexes up to 107 are read below.
  ASSERT_EQ(blocks.size(), 108u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].block, static_cast<int>(i) + 1);
    EXPECT_FALSE(blocks[i].has_data);
    // Block 1 starts from the 10 that was set after CmdOpen1; every later block starts from where
    // the one before it left the bar.
    const int before = i == 0 ? 10 : blocks[i - 1].bar_position;
    // A full bar restarts at one step and does not go past its maximum: after 125 the next
    // position is 5, not 130 and not 0.
    EXPECT_EQ(blocks[i].bar_position, before == kBarMax ? kBarStep : before + kBarStep)
        << "block " << blocks[i].block;
  }
  // With steps of 5 from 10, block 23 reaches 10 + 23 * 5 = 125. Each later round starts again at
  // 5 and takes 25 blocks, which gives 48, 73 and 98.
  for (int full : {23, 48, 73, 98}) EXPECT_EQ(blocks[full - 1].bar_position, kBarMax);
  // Block 108 is ten steps after the full bar at block 98, so 10 * 5 = 50.
  EXPECT_EQ(blocks[107].bar_position, 50);
  // The blocks leave the bar at 50, so the full bar seen here was set by the end of the run
  // itself.
  EXPECT_EQ(rig.controls.Positions().back(), kBarMax) << "the last moment before it is hidden";
  EXPECT_FALSE(rig.controls.BarVisible());
}

struct CoverageRow {
  const char* name;
  std::vector<std::size_t> nonzero;  // offsets set to 0xFF
  std::vector<int> blocks_sent;
};

void PrintTo(const CoverageRow& row, std::ostream* os) {
  *os << row.name;
}

class Coverage : public testing::TestWithParam<CoverageRow> {};

TEST_P(Coverage, OnlyBlocks1To108WithDataAreSent) {
  ScriptedRig rig;
  // The image starts out all zero, so the listed offsets are the only data in it.
  for (std::size_t at : GetParam().nonzero) rig.image[at] = 0xFF;
  EXPECT_EQ(rig.Run().exit, DownloadExit::Done);
  EXPECT_EQ(rig.BlocksSent(), GetParam().blocks_sent);
}

// Half open: Range(0, Offset(1)) gives 0 to 511, exactly block 0, without touching the first byte
// of block 1.
std::vector<std::size_t> Range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

// Includes both ends, unlike Range: BlockRange(1, 108) has 108 entries.
std::vector<int> BlockRange(int first, int last) {
  std::vector<int> out;
  for (int n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// The span is 109 * 512 = 55808 bytes, blocks 0 to 108. Its last byte, 55807, therefore still
// counts for block 108, while 55808 is the first byte that is never looked at.
INSTANTIATE_TEST_SUITE_P(
    Download, Coverage,
    testing::Values(CoverageRow{"Block0Full", Range(0, Offset(1)), {}},
                    CoverageRow{"EverythingFrom55808On", Range(kImageSpan, 65536), {}},
                    CoverageRow{"FirstByteOfBlock1", {Offset(1)}, {1}},
                    CoverageRow{"LastByteOfBlock108", {kImageSpan - 1}, {108}},
                    CoverageRow{"JustOutsideBothEnds", {Offset(1) - 1, kImageSpan}, {}},
                    CoverageRow{"SeveralInOrder", {Offset(50) + 511, Offset(7) + 5}, {7, 50}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Download, ABlockWithOneNonzeroByteIsSentWhole) {
  ScriptedRig rig;
  // Byte 300 lies in piece 2 (bytes 256 to 383); the other three pieces are all zero and must go
  // out nevertheless.
  rig.image[Offset(5) + 300] = 0x01;
  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);

  const std::vector<SentCommand> sent = rig.Commands();
  const Opcodes expected{kOpen1, kOpen2, kBlock, kPiece,  kPiece,
                         kPiece, kPiece, kCheck, kClose1, kClose2};
  // Fatal because the fixed indexes below rely on this order: 2 is the block command and 3 to 6
  // are its pieces.
  ASSERT_EQ(rig.Opcodes(), expected);
  EXPECT_EQ(sent[2].frame[2], 5);
  for (int k = 0; k < 4; ++k) {
    const Bytes& frame = sent[3 + k].frame;
    // One length byte, the opcode, the piece number, 128 data bytes and a two-byte CRC make 133.
    ASSERT_EQ(frame.size(), 133u);
    EXPECT_EQ(frame[2], k);
    // The data is compared uninverted. Only the CRC in the check answer is taken over the
    // complement; the bytes on the line are those of the image.
    const auto from = rig.image.begin() + static_cast<std::ptrdiff_t>(Offset(5) + k * kPieceSize);
    EXPECT_EQ(Bytes(frame.begin() + 3, frame.end() - 2), Bytes(from, from + kPieceSize))
        << "piece " << k << " goes out as it stands in the image";
  }
}

// The target answers the check with these bytes. In an answer of six bytes
// or more, characters 5 to 8 of its hex text are compared with the CRC of the
// inverted block; a shorter one holds no CRC and never confirms the block.
enum class CheckVerdict { Confirmed, OtherCrc, NoCrc };

struct CheckRow {
  const char* name;
  void (*fill)(Bytes& block);  // block 3 of the image
  // Hex text of the whole frame. In 0500682C8D2D, 05 counts the five bytes after it, 68 2C is the
  // block's CRC with the low byte first, and 8D 2D is the frame's own CRC.
  const char* check_answer;
  CheckVerdict verdict;
};

void PrintTo(const CheckRow& row, std::ostream* os) {
  *os << row.name;
}

class CheckComparison : public testing::TestWithParam<CheckRow> {};

void AllFF(Bytes& block) {
  // The complement of this block is all zeros, with CRC 0x2C68, while the bytes as sent give
  // 0xA996. The two values differ, so the rows can tell which of them the run compares.
  block.assign(kBlockSize, 0xFF);
}

// Zeros but for the last two bytes, found by an offline search so that the
// inverted block's CRC takes a chosen value.
Bytes ZerosEndingIn(std::uint8_t a, std::uint8_t b) {
  // Two free bytes at the end give 65536 blocks, and a 16-bit CRC takes a different value for each
  // of them, so a search over these two bytes can reach the value wanted.
  Bytes block(kBlockSize, 0x00);
  block[510] = a;
  block[511] = b;
  return block;
}

// The inverted block's CRC is 0xDAD0, which is also the CRC trailer of the
// four-byte answer 03 00 D0 DA: its characters 5 to 8 read D0DA.
void CrcLikeAFourByteAnswer(Bytes& block) {
  // With the low byte first the CRC reads D0DA, just like characters 5 to 8 of the answer. A
  // comparison that skipped the length rule would confirm this block.
  block = ZerosEndingIn(0xB7, 0x44);
}

// The five-byte answer 04 00 12 C1 69: characters 5 to 8 read 12 and the low
// byte of its own trailer, and the inverted block's CRC is 0xC112.
const char* const kFiveByteAnswer = "040012C169";
void CrcLikeAFiveByteAnswer(Bytes& block) {
  // The CRC 0xC112 reads 12C1 with the low byte first, equal to characters 5 to 8 of 040012C169.
  // Only the length of five bytes, one short of six, keeps this answer from confirming the block.
  block = ZerosEndingIn(0x1C, 0x36);
}

TEST_P(CheckComparison, AgainstTheCrcOfTheComplement) {
  ScriptedRig rig;
  Bytes block;
  // The fill functions get an empty vector and have to give it the full block size, because the
  // copy below takes its length from it.
  GetParam().fill(block);
  // Block 3 is the only one with data, so the first check answered is the check of block 3.
  std::copy(block.begin(), block.end(), rig.image.begin() + Offset(3));
  rig.loader.Answer(Command::Check, 1, FromHex(GetParam().check_answer));

  const DownloadResult result = rig.Run();

  const CheckVerdict verdict = GetParam().verdict;
  EXPECT_EQ(result.exit,
            verdict == CheckVerdict::Confirmed ? DownloadExit::Done : DownloadExit::Failed)
      << ExitName(result.exit);
  // The two flags exclude each other: a mismatch means a CRC was there and differed, missing means
  // the answer was too short to hold one. A confirmed block sets neither.
  EXPECT_EQ(result.crc_mismatch, verdict == CheckVerdict::OtherCrc);
  EXPECT_EQ(result.crc_missing, verdict == CheckVerdict::NoCrc);
  EXPECT_EQ(rig.controls.FailedShown(), verdict == CheckVerdict::Confirmed ? 0 : 1);
  if (verdict != CheckVerdict::Confirmed) {
    EXPECT_EQ(result.command, Command::Check);
    EXPECT_EQ(result.block, 3);
    EXPECT_EQ(rig.BlocksSent(), std::vector<int>{3}) << "nothing after the failed block";
  }
}

// The CRC of 512 zero bytes is 0x2C68, of 512 bytes 0xFF 0xA996 (worked out
// with an independent implementation of the catalogue definition).
INSTANTIATE_TEST_SUITE_P(
    Download, CheckComparison,
    testing::Values(CheckRow{"FFBlockCrcOverZeros", AllFF, "0500682C8D2D", CheckVerdict::Confirmed},
                    CheckRow{"FFBlockCrcOverTheBytesSent", AllFF, "050096A93018",
                             CheckVerdict::OtherCrc},
                    CheckRow{"CrcHighByteFirst", AllFF, "05002C68AB08", CheckVerdict::OtherCrc},
                    CheckRow{"FourByteAnswer", AllFF, "0300D0DA", CheckVerdict::NoCrc},
                    CheckRow{"FourByteAnswerWhoseOwnCrcMatches", CrcLikeAFourByteAnswer, "0300D0DA",
                             CheckVerdict::NoCrc},
                    CheckRow{"FiveByteAnswerWhoseBytesMatch", CrcLikeAFiveByteAnswer,
                             kFiveByteAnswer, CheckVerdict::NoCrc}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Download, CheckAnswerVectorsAreWellFormed) {
  // The rows above must fail or pass on their CRC fields, not on a broken frame.
  for (const char* hex :
       {"0500682C8D2D", "050096A93018", "05002C68AB08", "0300D0DA", kFiveByteAnswer}) {
    EXPECT_TRUE(CheckFrameLength(FromHex(hex)) && CheckFrameCrc(FromHex(hex))) << hex;
  }
  Bytes block;
  AllFF(block);
  // The pair holds the low byte first, the order used in the answer: 0x2C68 becomes 68, 2C. The
  // two pairs below follow the same order for 0xDAD0 and 0xC112.
  EXPECT_EQ(InvertedCrc(block), std::make_pair(std::uint8_t{0x68}, std::uint8_t{0x2C}));
  CrcLikeAFourByteAnswer(block);
  EXPECT_EQ(InvertedCrc(block), std::make_pair(std::uint8_t{0xD0}, std::uint8_t{0xDA}));
  CrcLikeAFiveByteAnswer(block);
  EXPECT_EQ(InvertedCrc(block), std::make_pair(std::uint8_t{0x12}, std::uint8_t{0xC1}));
}

struct ShortImageRow {
  const char* name;
  std::size_t size;
  std::vector<int> blocks_sent;
};

void PrintTo(const ShortImageRow& row, std::ostream* os) {
  *os << row.name;
}

class ShortImages : public testing::TestWithParam<ShortImageRow> {};

TEST_P(ShortImages, MissingBytesCountAsZero) {
  ScriptedRig rig;
  // Every byte present is nonzero, so a block is sent as soon as the image reaches one byte into
  // it.
  rig.image.assign(GetParam().size, 0x11);
  EXPECT_EQ(rig.Run().exit, DownloadExit::Done);
  EXPECT_EQ(rig.BlocksSent(), GetParam().blocks_sent);
  EXPECT_EQ(rig.controls.Blocks().size(), 108u) << "every block still takes its turn";
}

// Offset(3) is 1536 bytes, which ends exactly behind block 2 and leaves nothing of block 3. With
// 100 bytes more, block 3 has data and is sent too.
INSTANTIATE_TEST_SUITE_P(
    Download, ShortImages,
    testing::Values(ShortImageRow{"Empty", 0, {}}, ShortImageRow{"InsideBlock0", 100, {}},
                    ShortImageRow{"EndsAtABlockBoundary", Offset(3), {1, 2}},
                    ShortImageRow{"EndsMidBlock", Offset(3) + 100, {1, 2, 3}},
                    ShortImageRow{"EndsOneByteIntoBlock108", Offset(108) + 1, BlockRange(1, 108)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Download, ImageEndingMidBlockSendsZerosForTheRest) {
  ScriptedRig rig;
  rig.image.assign(Offset(3) + 100, 0x11);
  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
  std::vector<Bytes> pieces;
  for (const auto& c : rig.Commands()) {
    if (c.opcode == kPiece)
      pieces.emplace_back(c.frame.begin() + 3, c.frame.end() - 2);
  }
  // Blocks 1, 2 and 3 at four pieces each; block 3 therefore starts at index 8.
  ASSERT_EQ(pieces.size(), 12u);
  Bytes first(kPieceSize, 0x00);
  // Bytes 1536 to 1635 are the last 100 in the image, so the first piece of block 3 ends in 28
  // zeros.
  std::fill_n(first.begin(), 100, 0x11);
  EXPECT_EQ(pieces[8], first);
  // These pieces lie wholly past the end of the image, yet they are sent, because it is the block
  // that is tested for data and not the piece.
  for (int k = 9; k < 12; ++k) EXPECT_EQ(pieces[k], Bytes(kPieceSize, 0x00)) << "piece " << k - 8;
}

TEST(Download, AnImageLoadedDuringTheRunIsReadFromTheNextBlockOn) {
  ScriptedRig rig;
  rig.image[Offset(2)] = 0x01;
  rig.image[Offset(50)] = 0x01;
  Bytes replacement(65536, 0);
  replacement[Offset(1)] = 0x02;  // already passed when it is loaded
  replacement[Offset(2)] = 0x02;  // being sent from the old image
  replacement[Offset(3)] = 0x02;  // not yet read
  replacement[Offset(60)] = 0x02;
  // The first block command is that of block 2, since block 1 is blank in the old image. The swap
  // thus happens with block 1 passed and block 2 under way.
  rig.DuringWaitFor(Command::Block, 1, [&] { rig.image = replacement; });

  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
  // Block 2 comes from the old image, 3 and 60 from the new one. Block 1 was passed too early to
  // be seen, and block 50 is blank by the time its turn comes.
  EXPECT_EQ(rig.BlocksSent(), (std::vector<int>{2, 3, 60}));
  const std::vector<SentCommand> sent = rig.Commands();
  ASSERT_GT(sent.size(), 3u);
  // Index 3 is the first piece of block 2, and byte 3 of its frame the first data byte: 0x01 in
  // the old image, 0x02 in the new one.
  EXPECT_EQ(sent[3].frame[3], 0x01) << "block 2 was read before the new image came";
}

// ---------------------------------------------------------------- frames

TEST(Download, FramesCarryTheirLengthOpcodeAndGuards) {
  ScriptedRig rig;
  rig.image[Offset(9) + 1] = 0x01;
  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
  struct Expected {
    std::uint8_t opcode;
    std::size_t frame_size;
  };
  // A bare command takes 4 bytes: length, opcode and a two-byte CRC. The block number makes it 5,
  // and the two guard bytes of CmdOpen1 and CmdClose1 make it 6.
  const std::vector<Expected> expected{{kOpen1, 6},   {kOpen2, 4},   {kBlock, 5},   {kPiece, 133},
                                       {kPiece, 133}, {kPiece, 133}, {kPiece, 133}, {kCheck, 4},
                                       {kClose1, 6},  {kClose2, 4}};
  const std::vector<SentCommand> sent = rig.Commands();
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Bytes& f = sent[i].frame;
    EXPECT_EQ(f[1], expected[i].opcode) << "command " << i;
    EXPECT_EQ(f.size(), expected[i].frame_size) << "command " << i;
    EXPECT_TRUE(CheckFrameLength(f) && CheckFrameCrc(f)) << BytesToHex(f);
  }
  // The opening guard is compared as hex text and the closing guard below as plain characters, so
  // the two constants are not written in the same form.
  EXPECT_EQ(BytesToHex(Mid(sent[0].frame, 3, 2)), kOpenGuardText);
  EXPECT_EQ(ToText(Mid(sent[8].frame, 3, 2)), kCloseGuardText);
  EXPECT_EQ(sent[2].frame[2], 9);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(sent[3 + k].frame[2], k);
}

// ---------------------------------------------------------------- time

TEST(Download, WakeUpWritesAPlusEvery10Ms) {
  ScriptedRig rig;
  rig.loader.AnnounceOnWake(6);
  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
  std::vector<TimePoint> wakes;
  for (const auto& s : rig.target.Sent()) {
    // The whole send has to equal the one wake-up byte; a command frame that merely contains that
    // value is not counted.
    if (s.bytes == Bytes{kWakeByte})
      wakes.push_back(s.at);
  }
  ASSERT_GE(wakes.size(), 6u);
  // The first byte goes out before any sleep, at the very start of the run.
  EXPECT_EQ(wakes.front(), rig.target.Start());
  for (std::size_t i = 1; i < wakes.size(); ++i) EXPECT_EQ(wakes[i] - wakes[i - 1], kWakeSleep);
}

TEST(Download, SleepsAreTenMsWhereTheRunPutsThem) {
  // Wake-up tries and one after the announcement, one per block, four
  // after the pieces of each data block, and one at the end.
  for (const bool with_data : {false, true}) {
    ScriptedRig rig;
    if (with_data)
      rig.image[Offset(40)] = 0x01;
    ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
    const std::size_t expected = rig.Wakes() + 1 + 108 + (with_data ? 4 : 0) + 1;
    EXPECT_EQ(rig.target.Sleeps().size(), expected) << (with_data ? "one data block" : "blank");
    for (Millis s : rig.target.Sleeps()) EXPECT_EQ(s, kStepSleep);
  }
}

// Another step pause changes the pauses at blocks and pieces only: the same
// frames go out, the wake-up keeps its 10 ms between "+" bytes, and the end
// keeps its last 10 ms.
TEST(Download, StepSleepChangesOnlyThePausesAtBlocksAndPieces) {
  ScriptedRig reference;
  TwoDataBlocks(reference);
  reference.loader.AnnounceOnWake(3);
  ASSERT_EQ(reference.Run().exit, DownloadExit::Done);

  for (const Millis step : {Millis{0}, Millis{3}, kMaxStepSleep}) {
    SCOPED_TRACE(step.count());
    ScriptedRig rig;
    TwoDataBlocks(rig);
    rig.loader.AnnounceOnWake(3);
    rig.ctx.step_sleep = step;
    ASSERT_EQ(rig.Run().exit, DownloadExit::Done);

    const auto frames = [](const Rig& r) {
      std::vector<Bytes> out;
      for (const auto& c : r.Commands()) out.push_back(c.frame);
      return out;
    };
    EXPECT_EQ(frames(rig), frames(reference));
    ASSERT_EQ(rig.Wakes(), reference.Wakes());

    // A pause per wake-up byte and one after the announcement, then one per
    // block and four per data block unless the step pause is 0, then the end.
    std::vector<Millis> expected(static_cast<std::size_t>(rig.Wakes()) + 1, kWakeSleep);
    if (step > Millis{0})
      expected.insert(expected.end(), 108 + 2 * 4, step);
    expected.push_back(kEndSleep);
    EXPECT_EQ(rig.target.Sleeps(), expected);

    // Blocks 1 and 2: CmdBlock, four pieces and the check, each answered
    // 2 ms later; a step pause before each block and after each piece.
    const auto sent = rig.Commands();
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[4].at - sent[3].at, ScriptedLoader::kAnswerDelay + step) << "after piece 0";
    EXPECT_EQ(sent[8].at - sent[7].at, ScriptedLoader::kAnswerDelay + step) << "into block 2";
  }
}

TEST(Download, ABlankBlockCostsOneSleepAndNoTraffic) {
  ScriptedRig rig;
  std::size_t sends_at_open2 = 0;
  // Counts the sends up to and including CmdOpen2, to be compared with the total at the end.
  rig.DuringWaitFor(Command::Open2, 1, [&] { sends_at_open2 = rig.target.Sent().size(); });
  ASSERT_EQ(rig.Run().exit, DownloadExit::Done);
  const auto sent = rig.Commands();
  ASSERT_EQ(sent.size(), 4u);
  // From CmdOpen2's answer (2 ms after it) to CmdClose1: 108 sleeps of 10 ms.
  EXPECT_EQ(sent[2].at - sent[1].at, ScriptedLoader::kAnswerDelay + 108 * kStepSleep);
  // Uses the raw sends and not the parsed commands, so a stray single byte during the blank blocks
  // would show up too.
  EXPECT_EQ(sends_at_open2, rig.target.Sent().size() - 2) << "nothing but the closing commands";
}

TEST(Download, UnansweredClose2EndsNormallyAfterTheWait) {
  ScriptedRig rig;
  rig.image[Offset(1)] = 0x01;
  // CmdClose2 goes out when every data block has been confirmed, so silence here costs the waiting
  // time but does not turn the run into a failure.
  rig.loader.Answer(Command::Close2, 1, std::nullopt);
  EXPECT_EQ(rig.Run().exit, DownloadExit::Done);
  EXPECT_EQ(rig.controls.FailedShown(), 0);
  EXPECT_FALSE(rig.controls.BarVisible());
  EXPECT_TRUE(rig.controls.DownloadEnabled());
  const auto sent = rig.Commands();
  ASSERT_EQ(sent.back().opcode, kClose2);
  // The 1500 ms wait, then the last 10 ms sleep.
  EXPECT_EQ(rig.target.Now() - sent.back().at, kAnswerTimeout + kEndSleep);
}

TEST(Download, RefusedClose2IsNotExamined) {
  ScriptedRig rig;
  // Goes with the unanswered case above: a refusal of this last command changes the exit as little
  // as silence does.
  rig.loader.Refuse(Command::Close2);
  EXPECT_EQ(rig.Run().exit, DownloadExit::Done);
  EXPECT_EQ(rig.controls.FailedShown(), 0);
}

// ---------------------------------------------------------------- port errors

struct PortErrorRow {
  const char* name;
  void (*setup)(ScriptedRig&);
  int wakes;             // "+" bytes that went out before the error
  std::size_t commands;  // command frames that went out before it
};

void PrintTo(const PortErrorRow& row, std::ostream* os) {
  *os << row.name;
}

class PortErrors : public testing::TestWithParam<PortErrorRow> {};

TEST_P(PortErrors, PassOutWithTheControlsStillRunning) {
  ScriptedRig rig;
  TwoDataBlocks(rig);
  GetParam().setup(rig);
  // The error leaves Run as an exception, so there is no DownloadResult to look at; the rest of
  // the test reads the rig.
  EXPECT_THROW(rig.Run(), PortError);
  EXPECT_EQ(rig.Wakes(), GetParam().wakes);
  EXPECT_EQ(rig.Commands().size(), GetParam().commands);
  // The exception skips the steps that end a run normally, so the controls still look as they do
  // while it is running, and no failure message is shown.
  EXPECT_FALSE(rig.controls.DownloadEnabled());
  EXPECT_TRUE(rig.controls.StopEnabled());
  EXPECT_TRUE(rig.controls.BarVisible());
  EXPECT_EQ(rig.controls.FailedShown(), 0);
  // The busy mark must be released even when an exception passes through a command.
  EXPECT_FALSE(rig.link.CommandBusy);
}

// The send that follows a send of opcode `kAfter` fails.
template <std::uint8_t kAfter>
void FailNextSendAfter(ScriptedRig& rig) {
  // The opcode is a template parameter and not an argument because the table stores plain function
  // pointers, to which a capturing lambda does not convert. The count of 1 starts at the moment of
  // arming, so the very next send fails.
  rig.target.AddResponder([&rig](const Bytes& sent) {
    if (sent.size() > 1 && sent[1] == kAfter)
      rig.target.FailSendOnCall(1);
  });
}

// The command counts follow from the order of the run: two opening commands before the first block
// command, three before its first piece, and 2 + 2 * 6 + 1 = 15 before CmdClose2.
INSTANTIATE_TEST_SUITE_P(
    Download, PortErrors,
    testing::Values(PortErrorRow{"FirstWakeUpByte",
                                 [](ScriptedRig& rig) { rig.target.FailSendOnCall(1); }, 0, 0},
                    PortErrorRow{"LaterWakeUpByte",
                                 [](ScriptedRig& rig) {
                                   rig.loader.AnnounceOnWake(0);
                                   // Without an announcement every send is a wake-up byte, so the
                                   // fifth one fails after four have gone out.
                                   rig.target.FailSendOnCall(5);
                                 },
                                 4, 0},
                    // Armed in the pass that also delivers the announcement.
                    PortErrorRow{"Open1",
                                 [](ScriptedRig& rig) {
                                   // Due at 3 ms, during the first sleep, it is handled in the try
                                   // at 10 ms after that try has sent its byte. The next send is
                                   // then CmdOpen1, which leaves two wake-up bytes and no command
                                   // frame.
                                   rig.target.ActAfter(milliseconds(3),
                                                       [&rig] { rig.target.FailSendOnCall(1); });
                                 },
                                 2, 0},
                    PortErrorRow{"BlockCommand", FailNextSendAfter<kOpen2>, 2, 2},
                    PortErrorRow{"Piece", FailNextSendAfter<kBlock>, 2, 3},
                    PortErrorRow{"Close2", FailNextSendAfter<kClose1>, 2, 15}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::test
