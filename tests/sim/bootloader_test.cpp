// The simulated boot loader's logic, byte for byte and without any clock.
// The block CRC vectors were computed by a separate bit-by-bit script from
// the CRC-16/MCRF4XX catalogue definition, not by this code.

#include "sim/bootloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "download/download.h"
#include "link/frame.h"
#include "link/guards.h"
#include "tests/support/target_frames.h"

namespace fw::sim {
namespace {

using test::BlockCmd;
using test::CheckCmd;
using test::Close1;
using test::Close2;
using test::kAccepted;
using test::Open1;
using test::Open2;
using test::PieceCmd;

// Drives a BootLoader through OnBytes, one "+" or one command's bytes per call, and compares the
// returned replies, the flash and the loader's counters with fixed expectations. The calls follow
// the order the loader insists on: "+" until it announces itself, Open1, then for a block its
// number, four pieces and a check, and finally Close1 and Close2. Helpers bring a fresh loader to
// a given stage, and tables of rows vary the input, the injected faults or the expected answer
// from there. No loader is shared between tests, just constant byte strings. Delays and gaps are
// read as fields of a reply and never waited for. The last tests cover the text form of a fault,
// as in "silent@block#3".
Bytes Concat(const std::vector<Reply>& replies) {
  Bytes all;
  for (const Reply& r : replies) all.insert(all.end(), r.bytes.begin(), r.bytes.end());
  return all;
}

// Sends a block's five commands and returns the check's replies; every
// earlier answer must be plain acceptance.
std::vector<Reply> SendBlock(BootLoader& loader, int n, const Bytes& block) {
  // Helpers that return a value have to use EXPECT_*, because a failing ASSERT_* returns without
  // one. After a refusal here the remaining frames are still sent and the failure is merely
  // recorded. A test that faults the block or piece command cannot use this helper, since it
  // demands acceptance for both.
  EXPECT_EQ(Concat(loader.OnBytes(BlockCmd(n))), kAccepted) << "block " << n;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Concat(loader.OnBytes(PieceCmd(k, block))), kAccepted)
        << "block " << n << " piece " << k;
  }
  // The check has to come last: it is the command that writes the collected pieces to flash, and
  // it is refused while a piece is missing.
  return loader.OnBytes(CheckCmd());
}

// The payload is status 0x00 followed by the CRC, low byte first. For 0xB097 that gives 00 97 B0,
// which MakeFrame wraps into a frame.
Bytes CheckAnswer(std::uint16_t crc) {
  return MakeFrame(
      {0x00, static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)});
}

Bytes Filled(std::uint8_t value) {
  return Bytes(kBlockSize, value);
}

// The cast wraps the count at 256, so a 512-byte block holds 0 to 255 twice. Neighbouring pieces
// of 128 bytes therefore differ: piece 0 starts at 0x00 and piece 1 at 0x80.
Bytes Ramp() {
  Bytes b(kBlockSize);
  for (int i = 0; i < kBlockSize; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Has to stay above kThreePieces and kWholeBlock, which are built from it during static
// initialization. Within one source file that runs in order of definition.
const Bytes kRamp = Ramp();

// Copies the block out, so the result can be compared with a whole block. Block 4 starts at byte 4
// * 512 = 2048. The block number must lie within the flash, 0 to 108, as nothing here checks it.
Bytes FlashBlock(const BootLoader& loader, int n) {
  const auto begin = loader.Flash().begin() + n * kBlockSize;
  return Bytes(begin, begin + kBlockSize);
}

// Announced: a "+" went in and the announcement came out.
BootLoader Woken(std::vector<Fault> faults = {}) {
  // The faults are active from the first "+" on. One that hits wake-up at that "+" would fail the
  // expectation below, so wake-up faults are tested on a loader built directly.
  BootLoader loader(std::move(faults));
  EXPECT_EQ(Concat(loader.OnBytes({'+'})), AnnouncementFrame());
  return loader;
}

// Announced and opened: ready for a run's commands.
BootLoader Opened(std::vector<Fault> faults = {}) {
  BootLoader loader = Woken(std::move(faults));
  // Open1 alone is enough for block commands to be taken; Open2 is left to the tests that need it.
  // This Open1 is already counted, so a fault meant for opcode 0x02 belongs with Woken instead.
  EXPECT_EQ(Concat(loader.OnBytes(Open1())), kAccepted);
  return loader;
}

// --- wake-up -------------------------------------------------------------

TEST(BootLoaderWake, AnnouncementIsOneElevenByteFrameWithLength0A) {
  BootLoader loader;
  const std::vector<Reply> replies = loader.OnBytes({'+'});
  ASSERT_EQ(replies.size(), 1u);
  const Bytes& a = replies[0].bytes;
  ASSERT_EQ(a.size(), 11u);
  // The announcement's first byte says 10 although the frame has 11 bytes, whereas a check answer
  // starts with 06 and has six. CheckFrameLength has to accept both.
  EXPECT_EQ(a[0], 0x0A);
  EXPECT_TRUE(CheckFrameLength(a));
  EXPECT_TRUE(CheckFrameCrc(a));
  EXPECT_EQ(replies[0].delay, Millis{0});
  EXPECT_EQ(a, AnnouncementFrame());
}

// One row: a loader with these settings gets "pluses" times a "+", and each call's reply is judged
// by its position. A row has to end before kReannounceUntouched further "+" have followed the
// announcement, or the repeat would count as an unexpected reply.
struct WakeCase {
  // Also becomes the end of the test's name, so it must be unique in its table and hold just
  // letters, digits and underscores.
  const char* name;
  int wake_after;
  // Opcode 0 addresses wake-up. The last number picks the "+" to hit, counted from 1, and 0 stands
  // for every one.
  std::vector<Fault> faults;
  int pluses;
  int announced_at;  // which "+" (from 1) gets the announcement, 0 for none
  int vanished_at;   // which "+" vanishes the line, 0 for none
};
// GoogleTest finds this overload through the row type's namespace and prints the row's name in
// messages instead of its raw bytes. The same holds for the other PrintTo functions below.
void PrintTo(const WakeCase& c, std::ostream* os) {
  *os << c.name;
}

class BootLoaderWakeTable : public testing::TestWithParam<WakeCase> {};

TEST_P(BootLoaderWakeTable, AnnouncesOnceOnTheDuePlus) {
  const WakeCase& c = GetParam();
  BootLoader loader(c.faults, c.wake_after);
  for (int i = 1; i <= c.pluses; ++i) {
    const std::vector<Reply> replies = loader.OnBytes({'+'});
    // Tested before the announcement because a vanishing line takes its place: the single reply
    // then has no bytes, just the flag.
    if (i == c.vanished_at) {
      ASSERT_EQ(replies.size(), 1u) << "plus " << i;
      EXPECT_TRUE(replies[0].vanish);
      EXPECT_TRUE(replies[0].bytes.empty());
    } else if (i == c.announced_at) {
      ASSERT_EQ(replies.size(), 1u) << "plus " << i;
      EXPECT_EQ(replies[0].bytes, AnnouncementFrame());
      EXPECT_FALSE(replies[0].vanish);
    } else {
      // Covers the "+" before the due one, those after the announcement, and those after the line
      // vanished. None of them may draw even an empty reply.
      EXPECT_TRUE(replies.empty()) << "plus " << i;
    }
  }
  EXPECT_EQ(loader.Vanished(), c.vanished_at != 0);
  EXPECT_TRUE(loader.Received().empty()) << "wake-up bytes are no commands";
}

// The occurrence counts "+" received, not announcements made. With wake_after 1, silencing "+" 1
// moves the announcement to "+" 2. With wake_after 3 the same fault hits a "+" that would have
// stayed unanswered anyway, so the announcement still comes at 3. A vanish at "+" 3 strikes even
// though the announcement went out at "+" 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, BootLoaderWakeTable,
    testing::Values(WakeCase{"FirstPlus", 1, {}, 5, 1, 0}, WakeCase{"ThirdPlus", 3, {}, 6, 3, 0},
                    WakeCase{"SilentFirstDelaysToSecond", 1, {{FaultKind::Silent, 0, 1}}, 4, 2, 0},
                    WakeCase{"SilentBeforeDueDoesNothing", 3, {{FaultKind::Silent, 0, 1}}, 4, 3, 0},
                    WakeCase{"SilentEveryNeverAnnounces", 1, {{FaultKind::Silent, 0, 0}}, 20, 0, 0},
                    WakeCase{"VanishAtWake", 1, {{FaultKind::Vanish, 0, 0}}, 3, 0, 1},
                    WakeCase{"VanishAfterAnnouncement", 1, {{FaultKind::Vanish, 0, 3}}, 5, 1, 3},
                    WakeCase{"CommandFaultsLeaveWakeAlone",
                             1,
                             {{FaultKind::Silent, 0x02, 0}, {FaultKind::Vanish, 0x05, 0}},
                             2,
                             1,
                             0}),
    [](const auto& info) { return std::string(info.param.name); });

// A board put on a fixture in the middle of another board's run: what it
// gets before its own announcement and opening is ignored, and none of it
// reaches the flash or draws an answer.
struct IgnoredCase {
  const char* name;
  std::vector<Bytes> sent;
  // Counts frames, not bytes: an entire piece command adds one.
  std::size_t ignored;
};
void PrintTo(const IgnoredCase& c, std::ostream* os) {
  *os << c.name;
}

class BootLoaderIgnores : public testing::TestWithParam<IgnoredCase> {};

TEST_P(BootLoaderIgnores, AnythingBeforeItsAnnouncementAndOpening) {
  BootLoader loader;
  for (const Bytes& frame : GetParam().sent)
    EXPECT_TRUE(loader.OnBytes(frame).empty()) << BytesToHex(frame);
  // Ignored frames are kept in a list of their own and stay out of Received. An Open1 that comes
  // before the announcement does not count as an opening either.
  EXPECT_EQ(loader.Ignored().size(), GetParam().ignored);
  EXPECT_TRUE(loader.Received().empty());
  EXPECT_EQ(loader.Openings(), 0);
  EXPECT_EQ(loader.Flash(), Bytes(kImageSpan, 0));
  // The board is none the worse: its own run goes through.
  EXPECT_EQ(Concat(loader.OnBytes({'+'})), AnnouncementFrame());
  EXPECT_EQ(Concat(loader.OnBytes(Open1())), kAccepted);
  // Sending a complete block proves that none of the earlier pieces or block numbers left anything
  // behind. at(0) throws if the check drew no reply, which fails the test instead of reading past
  // the end.
  EXPECT_EQ(SendBlock(loader, 3, kRamp).at(0).bytes, CheckAnswer(0xE001));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BootLoaderIgnores,
    testing::Values(
        // The rest of a block, as after a swap behind the first piece.
        IgnoredCase{"RestOfABlock", {PieceCmd(1, kRamp), PieceCmd(2, kRamp), CheckCmd()}, 3},
        IgnoredCase{"WholeBlock", {BlockCmd(61), PieceCmd(0, kRamp), CheckCmd()}, 3},
        IgnoredCase{"OpeningBeforeTheAnnouncement", {Open1(), Open2()}, 2},
        IgnoredCase{"TheClosing", {Close1(), Close2()}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The announcement unlocks Open1 alone. Other commands, Open2 included, stay unanswered until an
// Open1 with the right guard is accepted.
TEST(BootLoaderWake, AnnouncedButNotOpenedTakesNothingButTheOpening) {
  BootLoader loader = Woken();
  EXPECT_TRUE(loader.OnBytes(BlockCmd(4)).empty());
  EXPECT_TRUE(loader.OnBytes(Open2()).empty());
  // A refused opening is answered and leaves it closed.
  EXPECT_EQ(Concat(loader.OnBytes(MakeFrame({0x02, OpenGuard[0], 0x00}))),
            MakeFrame({kStatusBadGuard}));
  EXPECT_TRUE(loader.OnBytes(BlockCmd(4)).empty());
  // The two block commands and Open2. The refused Open1 is missing from this list because it was
  // answered.
  EXPECT_EQ(loader.Ignored().size(), 3u);
  // An opening is counted even when its guard is refused, so this is the number of Open1 commands
  // handled, not of sessions opened.
  EXPECT_EQ(loader.Openings(), 1);
}

TEST(BootLoaderWake, PlusAfterCommandsEndsTheSession) {
  // A boot loader that repeats itself, so that the tool can start over.
  constexpr int kEvery = 20;
  BootLoader loader({}, 1, AnnounceHabit{AnnounceHabit::Kind::Nth, kEvery});
  loader.OnBytes({'+'});
  EXPECT_EQ(Concat(loader.OnBytes(Open1())), kAccepted);
  loader.OnBytes(Open2());
  loader.OnBytes(BlockCmd(4));
  loader.OnBytes(PieceCmd(0, kRamp));  // the run stops here, mid-block

  // The next run's wake-up: the session is over, so a piece before the
  // next opening is ignored, and the half-sent block is forgotten.
  int plus = 0;
  while (loader.OnBytes({'+'}).empty()) ASSERT_LT(++plus, 100);
  EXPECT_EQ(plus + 1, kEvery);
  EXPECT_TRUE(loader.OnBytes(PieceCmd(1, kRamp)).empty());
  EXPECT_EQ(Concat(loader.OnBytes(Open1())), kAccepted);
  EXPECT_EQ(Concat(loader.OnBytes(PieceCmd(1, kRamp))), MakeFrame({kStatusNoBlock}));
  EXPECT_EQ(SendBlock(loader, 4, kRamp).at(0).bytes, CheckAnswer(0xE001));
  EXPECT_EQ(FlashBlock(loader, 4), kRamp);
  EXPECT_EQ(loader.Openings(), 2);
}

struct RewakeCase {
  const char* name;
  const char* habit;  // as fwsim --announce takes it
  int wake_after;
  std::vector<Bytes> before;      // commands after the first "+"
  // The loop stops when the running count reaches this number, and the "+" sent ahead of the
  // frames are part of it. With wake_after 3, a value of 3 + kU sends kU of them after the frames.
  int pluses;                     // then this many "+"
  std::vector<int> announced_at;  // the "+" (from 1, the first one included) announced to
};
void PrintTo(const RewakeCase& c, std::ostream* os) {
  *os << c.name;
}

class BootLoaderRewake : public testing::TestWithParam<RewakeCase> {};

TEST_P(BootLoaderRewake, RepeatsItselfAsItsHabitSays) {
  const RewakeCase& c = GetParam();
  std::string error;
  const std::optional<AnnounceHabit> habit = ParseAnnounceHabit(c.habit, &error);
  ASSERT_TRUE(habit) << error;
  BootLoader loader({}, c.wake_after, *habit);
  std::vector<int> announced;
  int plus = 0;
  const auto send_plus = [&] {
    ++plus;
    const std::vector<Reply> r = loader.OnBytes({'+'});
    if (!r.empty()) {
      EXPECT_EQ(Concat(r), AnnouncementFrame());
      announced.push_back(plus);
    }
  };
  for (int i = 0; i < c.wake_after; ++i) send_plus();
  for (const Bytes& frame : c.before) loader.OnBytes(frame);
  while (plus < c.pluses) send_plus();
  EXPECT_EQ(announced, c.announced_at);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BootLoaderRewake,
    testing::Values(
        // Owed once after a reset, and never again: not to a client that
        // read it and went away, not after commands.
        RewakeCase{"OnceUntouched", "once", 1, {}, 200, {1}},
        RewakeCase{"OnceAfterCommands", "once", 1, {Open1(), Open2()}, 200, {1}},
        RewakeCase{"OnceWakeAfter", "once", 3, {}, 50, {3}},
        RewakeCase{"EveryPlus", "every", 1, {}, 4, {1, 2, 3, 4}},
        RewakeCase{"EveryAfterARefusedOpening",
                   "every",
                   1,
                   {MakeFrame({0x02, OpenGuard[0], 0x00})},
                   3,
                   {1, 2, 3}},
        RewakeCase{"EveryWakeAfterOnlyForTheFirst", "every", 3, {}, 5, {3, 4, 5}},
        // Every n-th, counted from the last announcement or command.
        RewakeCase{"NthUntouched", "5", 1, {}, 11, {1, 6, 11}},
        RewakeCase{"NthOneShort", "5", 1, {}, 5, {1}},
        RewakeCase{"NthAfterCommands", "5", 1, {Open1(), Open2()}, 11, {1, 6, 11}},
        // Ignored frames are no commands: the count goes on.
        RewakeCase{"NthIgnoredFramesChangeNothing", "5", 1, {BlockCmd(3), CheckCmd()}, 6, {1, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootLoaderWake, AnnounceHabitsParseAndRefuse) {
  for (const char* good : {"once", "every", "2", "40"}) {
    const std::optional<AnnounceHabit> habit = ParseAnnounceHabit(good, nullptr);
    ASSERT_TRUE(habit) << good;
    EXPECT_EQ(HabitName(*habit), good);
  }
  for (const char* bad : {"", "1", "0", "-3", "twice", "5x"}) {
    std::string error;
    EXPECT_FALSE(ParseAnnounceHabit(bad, &error)) << bad;
    EXPECT_NE(error.find("once, every or a whole number from 2"), std::string::npos) << error;
  }
}

TEST(BootLoaderWake, SilentAtEveryPlusNeverAnnouncesSoNeverTakesACommand) {
  BootLoader loader({{FaultKind::Silent, 0x00, 0}});
  // Fifty "+" without an answer leave the loader unannounced, so the correct Open1 that follows is
  // ignored like any other early frame.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(loader.OnBytes({'+'}).empty());
  EXPECT_TRUE(loader.OnBytes(Open1()).empty());
  EXPECT_TRUE(loader.Received().empty());
}

TEST(BootLoaderWake, PlusInsideAFrameIsData) {
  BootLoader loader = Opened();
  // The pieces carry nothing but "+" characters. If the loader took them for wake-up bytes, the
  // session would end and the check could not answer with this block's CRC.
  const std::vector<Reply> check = SendBlock(loader, 7, Filled('+'));
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].bytes, CheckAnswer(0xB097));
  EXPECT_EQ(FlashBlock(loader, 7), Filled('+'));
}

// --- a whole run ---------------------------------------------------------

TEST(BootLoaderRun, WholeImageLandsInFlashAndBlockZeroStaysBlank) {
  // Every block different, a few blank ones the tool would skip, and a
  // nonzero block 0 that the tool never sends.
  Bytes image(kImageSpan);
  for (std::size_t i = 0; i < image.size(); ++i) {
    // The result runs from 1 to 251, so no block is blank by accident. Division comes first, so
    // the second term is the block number times 13. Byte 512, the first of block 1, gives (3584 +
    // 13) % 251 + 1 = 84. Since 251 is prime, no two of the 109 blocks start with the same value.
    image[i] = static_cast<std::uint8_t>((i * 7 + i / kBlockSize * 13) % 251 + 1);
  }
  for (int blank : {5, 6, 60}) {
    std::fill_n(image.begin() + blank * kBlockSize, kBlockSize, 0);
  }

  BootLoader loader;
  // 109 blocks of 512 bytes, counting block 0, which is part of the flash although no command may
  // address it.
  ASSERT_EQ(loader.Flash().size(), 55'808u);
  ASSERT_EQ(loader.OnBytes({'+'}).size(), 1u);
  EXPECT_EQ(Concat(loader.OnBytes(Open1())), kAccepted);
  EXPECT_EQ(Concat(loader.OnBytes(Open2())), kAccepted);
  int sent = 0;
  for (int n = kFirstBlock; n <= kLastBlock; ++n) {
    const Bytes block(image.begin() + n * kBlockSize, image.begin() + (n + 1) * kBlockSize);
    // Skipping a blank block does not spoil the comparison at the end, because the flash starts
    // out as zeros and already matches it.
    if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }))
      continue;
    const std::vector<Reply> check = SendBlock(loader, n, block);
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].bytes, test::CheckAnswerFor(block)) << "block " << n;
    ++sent;
  }
  EXPECT_EQ(Concat(loader.OnBytes(Close1())), kAccepted);
  // Close1 is accepted but does not finish the run; Close2 does.
  EXPECT_FALSE(loader.Finished());
  EXPECT_EQ(Concat(loader.OnBytes(Close2())), kAccepted);
  EXPECT_TRUE(loader.Finished());

  // Blocks 1 to 108, less the three blank ones.
  EXPECT_EQ(sent, 105);
  // Two opening and two closing commands, plus six for each block sent: its number, four pieces
  // and the check. That makes 4 + 6 * 105 = 634, and the "+" is not among them.
  EXPECT_EQ(loader.Received().size(), 4u + 6u * sent);
  // The image has nonzero bytes in block 0, so zeros here show that nothing was written there.
  EXPECT_EQ(FlashBlock(loader, 0), Filled(0));
  EXPECT_TRUE(std::equal(loader.Flash().begin() + kBlockSize, loader.Flash().end(),
                         image.begin() + kBlockSize));
}

struct CrcCase {
  const char* name;
  Bytes block;
  // The value the check has to report, computed after every byte of the block is inverted, not
  // over the block as sent.
  std::uint16_t crc;
};
void PrintTo(const CrcCase& c, std::ostream* os) {
  *os << c.name;
}

class BootLoaderCheckCrc : public testing::TestWithParam<CrcCase> {};

TEST_P(BootLoaderCheckCrc, IsTakenOverTheComplementOfTheBlock) {
  BootLoader loader = Opened();
  const std::vector<Reply> check = SendBlock(loader, 9, GetParam().block);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].bytes, CheckAnswer(GetParam().crc));
  EXPECT_EQ(FlashBlock(loader, 9), GetParam().block);
}

// Byte 300 is offset 44 of piece 2, which covers bytes 256 to 383. One set bit in the middle shows
// that the CRC also depends on data away from the ends of the block.
Bytes SingleByteAt300() {
  Bytes b(kBlockSize, 0);
  b[300] = 0x01;
  return b;
}

// Inverting makes AllZero a CRC over 512 bytes of FF, and AllFF one over 512 zeros. If the
// inversion were dropped, these two rows would trade their answers.
INSTANTIATE_TEST_SUITE_P(Vectors, BootLoaderCheckCrc,
                         testing::Values(CrcCase{"AllZero", Filled(0x00), 0xA996},
                                         CrcCase{"AllFF", Filled(0xFF), 0x2C68},
                                         CrcCase{"Ramp", Ramp(), 0xE001},
                                         CrcCase{"Single01At300", SingleByteAt300(), 0x3736}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BootLoaderRun, PiecesInAnyOrderAreAssembledByIndex) {
  BootLoader loader = Opened();
  loader.OnBytes(BlockCmd(2));
  // Stored in order of arrival, these pieces would give 128 to 255 twice and then 0 to 127 twice,
  // which is not a ramp. The right CRC and flash therefore need the index to decide the place.
  for (int k : {3, 1, 0, 2}) EXPECT_EQ(Concat(loader.OnBytes(PieceCmd(k, Ramp()))), kAccepted);
  EXPECT_EQ(Concat(loader.OnBytes(CheckCmd())), CheckAnswer(0xE001));
  EXPECT_EQ(FlashBlock(loader, 2), Ramp());
}

// --- refusals ------------------------------------------------------------

Bytes WithBadCrc(Bytes frame) {
  // Flips one bit of the trailing CRC, which is certain to change it, and leaves length and
  // payload intact so that nothing else is wrong with the frame. The frame must not be empty.
  frame.back() ^= 0x01;
  return frame;
}

// One row: an opened loader gets the frames in "before" and then "frame", which has to draw
// exactly one reply holding just "status".
struct RefusalCase {
  const char* name;
  std::vector<Bytes> before;  // sent first, answers not looked at
  Bytes frame;
  std::uint8_t status;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class BootLoaderRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(BootLoaderRefusal, AnswersWithItsStatusAndCommitsNothing) {
  const RefusalCase& c = GetParam();
  BootLoader loader = Opened();
  for (const Bytes& f : c.before) loader.OnBytes(f);
  const std::vector<Reply> replies = loader.OnBytes(c.frame);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].bytes, MakeFrame({c.status}));
  // Checks the row itself: a row that expected acceptance would not be a refusal.
  EXPECT_NE(c.status, kStatusAccepted);
  // The entire flash is compared, so a write to any block is noticed, also in the row where all
  // four pieces had arrived before the damaged check.
  EXPECT_EQ(loader.Flash(), Bytes(kImageSpan, 0));
  EXPECT_FALSE(loader.Finished());
}

// Has the full length of a piece command, opcode 0x06, index and kPieceSize bytes of filler. With
// a shorter payload the answer would be about the length and not about index 4.
Bytes PieceIndex4() {
  Bytes payload(2 + kPieceSize, 0x11);
  payload[0] = 0x06;
  payload[1] = 0x04;
  return MakeFrame(payload);
}
// Block 3 lacks just piece 3 here, so a check after these frames must report it as incomplete.
const std::vector<Bytes> kThreePieces{BlockCmd(3), PieceCmd(0, kRamp), PieceCmd(1, kRamp),
                                      PieceCmd(2, kRamp)};
const std::vector<Bytes> kWholeBlock{BlockCmd(3), PieceCmd(0, kRamp), PieceCmd(1, kRamp),
                                     PieceCmd(2, kRamp), PieceCmd(3, kRamp)};

// Each frame is wrong in one way, so the expected status is unambiguous. A refused block number
// opens no block, hence the piece after block 0 gets kStatusNoBlock. A damaged check is answered
// with kStatusBadCrc even after a whole block, so the frame's own CRC is judged before the command
// runs. In the lower-case row, OR with 0x20 turns an ASCII capital into its small letter, as 0x41
// into 0x61.
INSTANTIATE_TEST_SUITE_P(
    Rows, BootLoaderRefusal,
    testing::Values(
        RefusalCase{"Open1WrongGuard", {}, MakeFrame({0x02, OpenGuard[0], 0x00}), kStatusBadGuard},
        RefusalCase{"Close1WrongLetters", {}, MakeFrame({0x07, 'X', 'Y'}), kStatusBadGuard},
        RefusalCase{"Close1LowerCase",
                    {},
                    MakeFrame({0x07, static_cast<std::uint8_t>(CloseGuard[0] | 0x20),
                               static_cast<std::uint8_t>(CloseGuard[1] | 0x20)}),
                    kStatusBadGuard},
        RefusalCase{"BlockZero", {}, BlockCmd(0), kStatusBadBlock},
        RefusalCase{"Block109", {}, BlockCmd(109), kStatusBadBlock},
        RefusalCase{"PieceIndex4", {BlockCmd(3)}, PieceIndex4(), kStatusBadPiece},
        RefusalCase{"PieceWithoutBlock", {}, PieceCmd(0, kRamp), kStatusNoBlock},
        RefusalCase{"PieceAfterRefusedBlock", {BlockCmd(0)}, PieceCmd(0, kRamp), kStatusNoBlock},
        RefusalCase{"CheckWithoutBlock", {}, CheckCmd(), kStatusIncomplete},
        RefusalCase{"CheckAfterThreePieces", kThreePieces, CheckCmd(), kStatusIncomplete},
        RefusalCase{"CheckWithBadCrc", kWholeBlock, WithBadCrc(CheckCmd()), kStatusBadCrc},
        RefusalCase{"Open2WithBadCrc", {}, WithBadCrc(Open2()), kStatusBadCrc},
        RefusalCase{"UnknownOpcode", {}, MakeFrame({0x09}), kStatusUnknown},
        RefusalCase{"Open2WithExtraByte", {}, MakeFrame({0x05, 0x00}), kStatusBadLength},
        RefusalCase{"ShortPiece", {BlockCmd(3)}, MakeFrame({0x06, 0x00, 0x01}), kStatusBadLength},
        RefusalCase{"TooShortForAFrame", {}, Bytes{0x02, 0x95, 0x2C}, kStatusBadLength},
        RefusalCase{"Close2WithBadCrc", {}, WithBadCrc(Close2()), kStatusBadCrc}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootLoaderRun, SecondCheckOfTheSameBlockIsRefused) {
  BootLoader loader = Opened();
  ASSERT_EQ(SendBlock(loader, 3, kRamp).at(0).bytes, CheckAnswer(0xE001));
  // A successful check uses up the block. The next one finds nothing open and gets the same status
  // as a check that no block command preceded.
  EXPECT_EQ(Concat(loader.OnBytes(CheckCmd())), MakeFrame({kStatusIncomplete}));
}

// --- faults ----------------------------------------------------------------

// The good answer to the check of a ramp block: 06 00 01 E0 and its CRC.
const Bytes kGoodCheck = CheckAnswer(0xE001);

Bytes Prefixed(Bytes front, const Bytes& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Used for the faults that change content alone, to make sure they leave the timing and the line
// as they were.
void ExpectOnTime(const Reply& r) {
  EXPECT_EQ(r.delay, Millis{0});
  EXPECT_EQ(r.gap, Millis{0});
  EXPECT_FALSE(r.vanish);
}

struct FaultCase {
  const char* name;
  FaultKind kind;
  // Returns void so that ASSERT_* can be used inside. Such a failure leaves just this function,
  // and the test goes on to its flash comparison.
  std::function<void(const std::vector<Reply>&)> expect;
  bool commits;  // whether the faulted check still writes the block
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class BootLoaderFault : public testing::TestWithParam<FaultCase> {};

TEST_P(BootLoaderFault, ShapesTheCheckAnswerAsItsKindSays) {
  const FaultCase& c = GetParam();
  // Opcode 0x04 is the check and 1 its first occurrence, so the block command and the pieces are
  // answered normally and SendBlock can be used.
  BootLoader loader = Opened({{c.kind, 0x04, 1}});
  const std::vector<Reply> replies = SendBlock(loader, 9, kRamp);
  c.expect(replies);
  // A block that was not committed reads as zeros, since this is a fresh loader.
  EXPECT_EQ(FlashBlock(loader, 9), c.commits ? kRamp : Filled(0));
}

// Refusing and vanishing keep the block from being written. The other kinds damage, delay or drop
// the answer after the check has done its work, so the flash holds the block although the tool may
// see a failure.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BootLoaderFault,
    testing::Values(
        FaultCase{"Refuse", FaultKind::Refuse,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_EQ(r[0].bytes, MakeFrame({kStatusRefused}));
                    ExpectOnTime(r[0]);
                  },
                  false},
        FaultCase{"Silent", FaultKind::Silent,
                  [](const std::vector<Reply>& r) { EXPECT_TRUE(r.empty()); }, true},
        FaultCase{"BadFrameCrc", FaultKind::BadFrameCrc,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    const Bytes& b = r[0].bytes;
                    ASSERT_EQ(b.size(), kGoodCheck.size());
                    // Length, status and both bytes of the block CRC are the good ones. The
                    // difference lies in the frame's own CRC, the last two bytes.
                    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 4, kGoodCheck.begin()));
                    EXPECT_TRUE(CheckFrameLength(b));
                    EXPECT_FALSE(CheckFrameCrc(b));
                    ExpectOnTime(r[0]);
                  },
                  true},
        FaultCase{"WrongCheckCrc", FaultKind::WrongCheckCrc,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    const Bytes& b = r[0].bytes;
                    ASSERT_EQ(b.size(), 6u);
                    EXPECT_TRUE(CheckFrameCrc(b)) << "a well-formed answer, only its content lies";
                    EXPECT_EQ(b[1], 0x00);
                    // The good answer carries 0xE001 as 01 E0. One differing byte is enough, as
                    // the test does not fix which wrong value is sent.
                    EXPECT_FALSE(b[2] == 0x01 && b[3] == 0xE0);
                    ExpectOnTime(r[0]);
                  },
                  true},
        FaultCase{"SwappedCheck", FaultKind::SwappedCheck,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    // The block CRC goes out high byte first, E0 01, under a valid frame CRC, so
                    // frame checks alone cannot tell it from a good answer.
                    EXPECT_EQ(r[0].bytes, MakeFrame({0x00, 0xE0, 0x01}));
                    ExpectOnTime(r[0]);
                  },
                  true},
        FaultCase{"NoCheckCrc", FaultKind::NoCheckCrc,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_EQ(r[0].bytes, MakeFrame({0x00})) << "status only";
                    ExpectOnTime(r[0]);
                  },
                  true},
        FaultCase{"LeadingZero", FaultKind::LeadingZero,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_EQ(r[0].bytes, Prefixed({0x00}, kGoodCheck));
                    // The stray zero and the frame have to go out in one write, so that the reader
                    // meets them together.
                    EXPECT_TRUE(r[0].whole);
                    ExpectOnTime(r[0]);
                  },
                  true},
        FaultCase{"TwoLeadingZeros", FaultKind::TwoLeadingZeros,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_EQ(r[0].bytes, Prefixed({0x00, 0x00}, kGoodCheck));
                    EXPECT_TRUE(r[0].whole) << "two zeros read apart would both be forgiven";
                    ExpectOnTime(r[0]);
                  },
                  true},
        FaultCase{"TrailingByte", FaultKind::TrailingByte,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    const Bytes& b = r[0].bytes;
                    ASSERT_EQ(b.size(), kGoodCheck.size() + 1);
                    EXPECT_TRUE(std::equal(kGoodCheck.begin(), kGoodCheck.end(), b.begin()));
                    EXPECT_TRUE(r[0].whole) << "a frame read before its surplus byte is judged";
                    ExpectOnTime(r[0]);
                  },
                  true},
        FaultCase{"Split", FaultKind::Split,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_EQ(r[0].bytes, kGoodCheck);
                    EXPECT_GE(r[0].gap, Millis{5}) << "gaps a reader sees as separate arrivals";
                    // The answer has six bytes and so five gaps between them. The last byte is due
                    // at the delay plus five gaps.
                    EXPECT_LT(r[0].delay + 5 * r[0].gap, Millis{1000})
                        << "the whole answer still well inside the 1500 ms wait";
                  },
                  true},
        FaultCase{"Late", FaultKind::Late,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_EQ(r[0].bytes, kGoodCheck);
                    // Longer than the 1500 ms a tool waits, so the correct answer arrives after
                    // the tool has given up.
                    EXPECT_GT(r[0].delay, Millis{1500});
                    EXPECT_EQ(r[0].gap, Millis{0});
                  },
                  true},
        FaultCase{"Vanish", FaultKind::Vanish,
                  [](const std::vector<Reply>& r) {
                    ASSERT_EQ(r.size(), 1u);
                    EXPECT_TRUE(r[0].vanish);
                    EXPECT_TRUE(r[0].bytes.empty());
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BootLoaderFaults, NothingIsHeardAfterTheLineVanished) {
  // Woken is enough, because the test sends its own Open1. The fault strikes at the first Open2.
  BootLoader loader = Woken({{FaultKind::Vanish, 0x05, 1}});
  loader.OnBytes(Open1());
  ASSERT_TRUE(loader.OnBytes(Open2()).at(0).vanish);
  EXPECT_TRUE(loader.Vanished());
  EXPECT_TRUE(loader.OnBytes({'+'}).empty());
  EXPECT_TRUE(loader.OnBytes(Close1()).empty());
  EXPECT_TRUE(loader.OnBytes(Close2()).empty());
  // Close2 would normally finish the run. The flag stays false because the command was sent after
  // the line had gone.
  EXPECT_FALSE(loader.Finished());
}

TEST(BootLoaderFaults, FaultsOnOneCommandCombine) {
  // Both faults name Open2 with occurrence 0, so both apply to the single Open2 sent here.
  BootLoader loader = Opened({{FaultKind::LeadingZero, 0x05, 0}, {FaultKind::Split, 0x05, 0}});
  const std::vector<Reply> r = loader.OnBytes(Open2());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].bytes, Prefixed({0x00}, kAccepted));
  EXPECT_GT(r[0].gap, Millis{0});
  // A reply written whole would lose the split; the zero comes on its own.
  EXPECT_FALSE(r[0].whole);
}

// One row: faults given to a loader that then receives the whole two-block session, and the
// positions in it that must stay unanswered.
struct OccurrenceCase {
  const char* name;
  std::vector<Fault> faults;
  std::vector<int> silent;  // indexes into the session below
};
void PrintTo(const OccurrenceCase& c, std::ostream* os) {
  *os << c.name;
}

// Open1 Open2 | Block1 P0..P3 Check | Block2 P0..P3 Check | Close1 Close2
std::vector<Bytes> TwoBlockSession() {
  // Positions count from 0: the openings are 0 and 1, block 1 takes 2 to 7, block 2 takes 8 to 13,
  // and the closings are 14 and 15. The "silent" lists rest on this order.
  std::vector<Bytes> s{Open1(), Open2()};
  for (int n : {1, 2}) {
    s.push_back(BlockCmd(n));
    for (int k = 0; k < 4; ++k) s.push_back(PieceCmd(k, kRamp));
    s.push_back(CheckCmd());
  }
  s.push_back(Close1());
  s.push_back(Close2());
  return s;
}

class BootLoaderOccurrence : public testing::TestWithParam<OccurrenceCase> {};

TEST_P(BootLoaderOccurrence, HitsOnlyTheCountedCommands) {
  // Announced but not opened, because the session brings its own Open1. Starting from Opened would
  // send a second one and shift the count for opcode 0x02.
  BootLoader loader = Woken(GetParam().faults);
  const std::vector<Bytes> session = TwoBlockSession();
  std::vector<int> silent;
  for (int i = 0; i < static_cast<int>(session.size()); ++i) {
    const std::vector<Reply> r = loader.OnBytes(session[i]);
    if (r.empty()) {
      silent.push_back(i);
    } else {
      // Byte 0 is the length and byte 1 the status, so this reads the status of a check answer as
      // well as that of a plain acceptance.
      EXPECT_EQ(r[0].bytes.at(1), kStatusAccepted) << "command " << i;
    }
  }
  EXPECT_EQ(silent, GetParam().silent);
  // A silent command still takes effect, so both blocks are complete.
  EXPECT_EQ(FlashBlock(loader, 1), kRamp);
  EXPECT_EQ(FlashBlock(loader, 2), kRamp);
  EXPECT_TRUE(loader.Finished());
}

// Each opcode has its own count, which runs on across blocks. Block 1 uses up pieces 1 to 4, so
// the sixth piece is the second one of block 2, at position 10. A second Open1 never comes, so
// that fault stays unused. A fault on opcode 0 counts "+" alone: one was sent, and commands do not
// advance it to 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, BootLoaderOccurrence,
    testing::Values(
        OccurrenceCase{"None", {}, {}},
        OccurrenceCase{"SixthPiece", {{FaultKind::Silent, 0x06, 6}}, {10}},
        OccurrenceCase{"EveryPiece", {{FaultKind::Silent, 0x06, 0}}, {3, 4, 5, 6, 9, 10, 11, 12}},
        OccurrenceCase{"SecondCheck", {{FaultKind::Silent, 0x04, 2}}, {13}},
        OccurrenceCase{"FirstBlock", {{FaultKind::Silent, 0x03, 1}}, {2}},
        OccurrenceCase{"OccurrenceNeverReached", {{FaultKind::Silent, 0x02, 2}}, {}},
        OccurrenceCase{
            "TwoCommands", {{FaultKind::Silent, 0x05, 0}, {FaultKind::Silent, 0x08, 1}}, {1, 15}},
        OccurrenceCase{"WakeFaultIgnoresCommands", {{FaultKind::Silent, 0x00, 2}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Close2 finishes the run even when it is refused, late or left unanswered, since those faults
// shape just the answer. If the line vanishes at Close2, the command has no effect.
TEST(BootLoaderFaults, Close2EndsTheRunUnlessTheLineVanished) {
  const std::vector<std::pair<FaultKind, bool>> rows{{FaultKind::Silent, true},
                                                     {FaultKind::Refuse, true},
                                                     {FaultKind::Late, true},
                                                     {FaultKind::Vanish, false}};
  for (const auto& [kind, finished] : rows) {
    BootLoader loader = Opened({{kind, 0x08, 1}});
    loader.OnBytes(Close2());
    EXPECT_EQ(loader.Finished(), finished) << static_cast<int>(kind);
  }
}

// --- fault texts -------------------------------------------------------------

struct GoodFaultText {
  const char* text;
  FaultKind kind;
  std::uint8_t opcode;
  // 0 means every occurrence. A text without "#" gives the same value as one ending in "#0".
  int occurrence;
};
void PrintTo(const GoodFaultText& c, std::ostream* os) {
  *os << c.text;
}

class ParseFaultGood : public testing::TestWithParam<GoodFaultText> {};

TEST_P(ParseFaultGood, GivesTheFault) {
  const GoodFaultText& c = GetParam();
  std::string error = "untouched";
  const std::optional<Fault> f = ParseFault(c.text, &error);
  ASSERT_TRUE(f.has_value()) << error;
  EXPECT_EQ(f->kind, c.kind);
  EXPECT_EQ(f->opcode, c.opcode);
  EXPECT_EQ(f->occurrence, c.occurrence);
}

// The opcodes follow the protocol and not the order of a run: open1 is 0x02, but open2 is 0x05,
// after block and check. "wake" has no opcode of its own and maps to 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFaultGood,
    testing::Values(GoodFaultText{"refuse@open1", FaultKind::Refuse, 0x02, 0},
                    GoodFaultText{"silent@block#3", FaultKind::Silent, 0x03, 3},
                    GoodFaultText{"badcrc@open2#1", FaultKind::BadFrameCrc, 0x05, 1},
                    GoodFaultText{"wrongcrc@check#2", FaultKind::WrongCheckCrc, 0x04, 2},
                    GoodFaultText{"swapped@check", FaultKind::SwappedCheck, 0x04, 0},
                    GoodFaultText{"zero@piece#7", FaultKind::LeadingZero, 0x06, 7},
                    GoodFaultText{"zero2@close1", FaultKind::TwoLeadingZeros, 0x07, 0},
                    GoodFaultText{"trailing@close2", FaultKind::TrailingByte, 0x08, 0},
                    GoodFaultText{"split@check#108", FaultKind::Split, 0x04, 108},
                    GoodFaultText{"late@piece#0", FaultKind::Late, 0x06, 0},
                    GoodFaultText{"vanish@wake", FaultKind::Vanish, 0x00, 0},
                    GoodFaultText{"silent@wake#4", FaultKind::Silent, 0x00, 4}),
    [](const auto& info) {
      std::string name = info.param.text;
      // Test names may hold just letters, digits and underscores, so "silent@block#3" becomes
      // "silent_block_3". The cast matters because std::isalnum is undefined for a negative char.
      std::replace_if(
          name.begin(), name.end(),
          [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return name;
    });

// Needs a name apart from its text, because the text may be empty and so cannot name a test.
struct BadFaultText {
  const char* name;
  const char* text;
  // A part of the message, not all of it, so the wording around it may change freely.
  const char* error_mentions;
};
void PrintTo(const BadFaultText& c, std::ostream* os) {
  *os << c.name;
}

class ParseFaultBad : public testing::TestWithParam<BadFaultText> {};

TEST_P(ParseFaultBad, SaysWhatIsWrong) {
  const BadFaultText& c = GetParam();
  std::string error;
  EXPECT_FALSE(ParseFault(c.text, &error).has_value());
  EXPECT_NE(error.find(c.error_mentions), std::string::npos) << error;
  // The full text is quoted even if just one part is wrong, so that a user who passed several
  // faults can tell which one is meant.
  EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos)
      << "quotes the text: " << error;
  // A null error pointer is allowed and must neither crash nor change the result.
  EXPECT_FALSE(ParseFault(c.text, nullptr).has_value()) << "no error text wanted";
}

// Without "@" the message gives the general form; with it, the part that is wrong. The occurrence
// is everything after the first "#", so "#1#2" is reported as '1#2'. 99999999999 is too large for
// a 32-bit int and must be refused, not cut down. Wake-up has no answer frame to damage, hence
// silent and vanish alone, and the three kinds that alter the block CRC need a check.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFaultBad,
    testing::Values(BadFaultText{"Empty", "", "KIND@CMD"},
                    BadFaultText{"NoCommand", "refuse", "KIND@CMD"},
                    BadFaultText{"EmptyCommand", "refuse@", "unknown command ''"},
                    BadFaultText{"EmptyKind", "@open1", "unknown kind ''"},
                    BadFaultText{"UnknownKind", "drop@open1", "one of: refuse silent"},
                    BadFaultText{"KindCaseMatters", "Refuse@open1", "unknown kind 'Refuse'"},
                    BadFaultText{"UnknownCommand", "refuse@open3", "one of: wake open1"},
                    BadFaultText{"EmptyOccurrence", "refuse@open1#", "occurrence ''"},
                    BadFaultText{"NegativeOccurrence", "refuse@open1#-1", "occurrence '-1'"},
                    BadFaultText{"WordOccurrence", "refuse@open1#two", "occurrence 'two'"},
                    BadFaultText{"TwoOccurrences", "refuse@open1#1#2", "occurrence '1#2'"},
                    BadFaultText{"HugeOccurrence", "refuse@open1#99999999999", "occurrence"},
                    BadFaultText{"RefuseAtWake", "refuse@wake", "only silent and vanish"},
                    BadFaultText{"LateAtWake", "late@wake#1", "only silent and vanish"},
                    BadFaultText{"WrongCrcOffCheck", "wrongcrc@block", "only applies to check"},
                    BadFaultText{"SwappedOffCheck", "swapped@piece#1", "only applies to check"},
                    BadFaultText{"NoCrcOffCheck", "nocrc@open2", "only applies to check"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lists twelve kinds, eight commands and the general form by hand. A word added to the parser is
// covered here just when it is added to this list too.
TEST(ParseFault, UsageNamesEveryKindAndCommand) {
  const std::string usage = FaultUsage();
  for (const char* word :
       {"refuse", "silent",   "badcrc", "wrongcrc", "swapped", "nocrc",  "zero",
        "zero2",  "trailing", "split",  "late",     "vanish",  "wake",   "open1",
        "open2",  "block",    "piece",  "check",    "close1",  "close2", "KIND@CMD#N"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace fw::sim
