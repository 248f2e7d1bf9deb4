// Every fault the simulated boot loader can inject, at every command it can
// hit, end to end: fwflash on one side of a pseudo-terminal, fwsim on the
// other. Each row says how the run must end (exit status, summary, last
// message), how the hit exchange went and how long it waited, what was
// sent after it, and what the flash holds afterwards.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "download/download.h"
#include "link/frame.h"
#include "tests/e2e/flash_process.h"
#include "tests/support/fwsim_process.h"
#include "tests/support/target_frames.h"

namespace fw::e2e {
namespace {

using std::chrono::milliseconds;

// Two data blocks with a blank one between them, so a fault at the second
// block shows that the first one stays written and the blank one is skipped.
const std::vector<int> kDataBlocks{1, 3};
constexpr unsigned kImageSeed = 7;

// How long the hit exchange may wait: an answer the tool judges at once, or
// the whole 1500 ms answer time-out (with room for a loaded machine).
enum class Wait { Answer, Timeout };
constexpr double kAnswerMaxMs = 500;
constexpr double kTimeoutMinMs =
    1495;  // the trace stamps the write, just after the deadline is set
constexpr double kTimeoutMaxMs = 2500;

struct Row {
  std::string fault;    // fwsim --fault
  int status;           // fwflash's exit status
  const char* message;  // found in fwflash's last line
  const char* outcome;  // the hit exchange in the trace
  Wait wait;
  int blocks_kept;  // data blocks in the flash afterwards, counted from the first
};

constexpr const char* kDoneLine = "done: 2 blocks written and confirmed";
constexpr const char* kQuiet = "the boot loader did not take the opening command: CmdOpen1";
constexpr const char* kLost = "port error: ";

// A fault whose answer the tool never sees whole and in time, at each
// command: the wait is served out and the command is unanswered. A check
// the tool heard nothing of still commits the block on the target.
std::vector<Row> Unanswered(const std::string& fault) {
  return {
      {fault + "@open1", kOpenRefused, kQuiet, "unanswered", Wait::Timeout, 0},
      {fault + "@open2", kFailed, "Failed: CmdOpen2 unanswered", "unanswered", Wait::Timeout, 0},
      {fault + "@block#2", kFailed, "Failed: CmdBlock for block 3 unanswered", "unanswered",
       Wait::Timeout, 1},
      {fault + "@piece#6", kFailed, "Failed: CmdPiece 1 of block 3 unanswered", "unanswered",
       Wait::Timeout, 1},
      {fault + "@check#2", kFailed, "Failed: CmdCheck of block 3 unanswered", "unanswered",
       Wait::Timeout, 2},
      {fault + "@close1", kFailed, "Failed: CmdClose1 unanswered", "unanswered", Wait::Timeout, 2},
      {fault + "@close2", kDone, kDoneLine, "unanswered", Wait::Timeout, 2},
  };
}

// A fault the tool forgives at each command: the run goes through.
std::vector<Row> Forgiven(const std::string& fault) {
  std::vector<Row> rows;
  for (const char* at :
       {"@open1", "@open2", "@block#2", "@piece#6", "@check#2", "@close1", "@close2"}) {
    rows.push_back({fault + at, kDone, kDoneLine, "accepted", Wait::Answer, 2});
  }
  return rows;
}

std::vector<Row> Join(std::initializer_list<std::vector<Row>> parts) {
  std::vector<Row> rows;
  for (const std::vector<Row>& part : parts) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

// Faults at the second data block (block 3): CmdBlock #2, its piece 1 (the
// sixth CmdPiece) and CmdCheck #2. A silent, late, badly framed or
// wrong-CRC check still commits the block on the target; a refused or
// vanished one does not.
const std::vector<Row> kRows = Join({
    {
        {"refuse@open1", kOpenRefused, kQuiet, "refused", Wait::Answer, 0},
        {"refuse@open2", kFailed, "Failed: CmdOpen2 refused (status 0x01)", "refused", Wait::Answer,
         0},
        {"refuse@block#2", kFailed, "Failed: CmdBlock for block 3 refused", "refused", Wait::Answer,
         1},
        {"refuse@piece#6", kFailed, "Failed: CmdPiece 1 of block 3 refused", "refused",
         Wait::Answer, 1},
        {"refuse@check#2", kFailed, "Failed: CmdCheck of block 3 refused", "refused", Wait::Answer,
         1},
        {"refuse@close1", kFailed, "Failed: CmdClose1 refused", "refused", Wait::Answer, 2},
        {"refuse@close2", kDone, kDoneLine, "refused", Wait::Answer, 2},
    },

    Unanswered("silent"),

    {
        {"badcrc@open1", kOpenRefused, kQuiet, "answer with a bad CRC", Wait::Answer, 0},
        {"badcrc@open2", kFailed, "Failed: CmdOpen2 answered with a bad frame CRC",
         "answer with a bad CRC", Wait::Answer, 0},
        {"badcrc@block#2", kFailed, "Failed: CmdBlock for block 3 answered with a bad frame CRC",
         "answer with a bad CRC", Wait::Answer, 1},
        {"badcrc@piece#6", kFailed, "Failed: CmdPiece 1 of block 3 answered with a bad frame CRC",
         "answer with a bad CRC", Wait::Answer, 1},
        {"badcrc@check#2", kFailed, "Failed: CmdCheck of block 3 answered with a bad frame CRC",
         "answer with a bad CRC", Wait::Answer, 2},
        {"badcrc@close1", kFailed, "Failed: CmdClose1 answered with a bad frame CRC",
         "answer with a bad CRC", Wait::Answer, 2},
        {"badcrc@close2", kDone, kDoneLine, "answer with a bad CRC", Wait::Answer, 2},

        // Only a check answer carries a block CRC to get wrong.
        {"wrongcrc@check#2", kFailed, "Failed: CmdCheck of block 3 answered with another block CRC",
         "accepted", Wait::Answer, 2},
        {"swapped@check#2", kFailed, "Failed: CmdCheck of block 3 answered with another block CRC",
         "accepted", Wait::Answer, 2},
        // Status 0 alone: characters 5 to 8 would be the answer's own CRC.
        {"nocrc@check#2", kFailed, "Failed: CmdCheck of block 3 answered without a CRC", "accepted",
         Wait::Answer, 2},
    },

    // One leading zero is forgiven everywhere.
    Forgiven("zero"),
    // Two are not: the buffer never becomes exactly one frame.
    Unanswered("zero2"),
    Unanswered("trailing"),
    // Byte by byte, 20 ms apart: whole well inside the wait.
    Forgiven("split"),
    // 2000 ms late is as good as missing.
    Unanswered("late"),

    // The line goes away: the wait is served out, then the lost line is the
    // verdict, even for the quiet opening command. After the closing
    // commands it cannot spoil a run that went through.
    {
        {"vanish@open1", kPortError, kLost, "unanswered", Wait::Timeout, 0},
        {"vanish@open2", kPortError, kLost, "unanswered", Wait::Timeout, 0},
        {"vanish@block#2", kPortError, kLost, "unanswered", Wait::Timeout, 1},
        {"vanish@piece#6", kPortError, kLost, "unanswered", Wait::Timeout, 1},
        {"vanish@check#2", kPortError, kLost, "unanswered", Wait::Timeout, 1},
        {"vanish@close1", kPortError, kLost, "unanswered", Wait::Timeout, 2},
        {"vanish@close2", kDone, kDoneLine, "unanswered", Wait::Timeout, 2},
    },
});

// gtest names each row by this in test lists and failure messages.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.fault;
}

// What a run sends when nothing goes wrong, in order.
std::vector<std::string> FullSequence() {
  std::vector<std::string> s{"CmdOpen1", "CmdOpen2"};
  for (std::size_t i = 0; i < kDataBlocks.size(); ++i) {
    s.insert(s.end(), {"CmdBlock", "CmdPiece", "CmdPiece", "CmdPiece", "CmdPiece", "CmdCheck"});
  }
  s.insert(s.end(), {"CmdClose1", "CmdClose2"});
  return s;
}

// "late@piece#6" -> the sixth CmdPiece in the sequence; no #N is the first.
std::size_t HitIndex(const std::string& fault) {
  static const std::map<std::string, std::string> names{
      {"open1", "CmdOpen1"}, {"open2", "CmdOpen2"},   {"block", "CmdBlock"},  {"piece", "CmdPiece"},
      {"check", "CmdCheck"}, {"close1", "CmdClose1"}, {"close2", "CmdClose2"}};
  const std::size_t at = fault.find('@');
  const std::size_t hash = fault.find('#');
  const std::string command =
      names.at(fault.substr(at + 1, hash == std::string::npos ? std::string::npos : hash - at - 1));
  int occurrence = hash == std::string::npos ? 1 : std::stoi(fault.substr(hash + 1));
  const std::vector<std::string> full = FullSequence();
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (full[i] == command && --occurrence == 0)
      return i;
  }
  throw std::invalid_argument("no such occurrence in the sequence: " + fault);
}

const char* SummaryResult(int status) {
  switch (status) {
    case kDone:
      return "result=done ";
    case kFailed:
      return "result=failed ";
    case kOpenRefused:
      return "result=open-refused ";
    case kPortError:
      return "result=port-error ";
  }
  return "result=?";
}

std::string RowName(const testing::TestParamInfo<Row>& info) {
  std::string name = info.param.fault;
  for (char& c : name) {
    if (c == '@' || c == '#')
      c = '_';
  }
  return name;
}

class FaultMatrix : public testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    m_folder = test::MakeTempFolder("fwtool-matrix");
    m_image = MakeImage(kDataBlocks, kImageSeed);
    WriteFile(m_folder + "/image.bin", m_image);
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  std::string m_folder;
  Bytes m_image;
};

TEST(FaultMatrixImage, SecondBlockCrcBytesDiffer) {
  // A swapped check answer is only wrong when the block CRC's two bytes differ.
  const Bytes image = MakeImage(kDataBlocks, kImageSeed);
  const std::array<std::uint8_t, 2> crc =
      test::InvertedBlockCrc(Bytes(image.begin() + 3 * kBlockSize, image.begin() + 4 * kBlockSize));
  EXPECT_NE(crc[0], crc[1]);
}

TEST_P(FaultMatrix, EndsAsTheRulesSay) {
  const Row& row = GetParam();
  const std::string dump = m_folder + "/flash.bin";
  FlashRun run;
  std::string pty;
  {
    // Paced like the real line, so the waits are the ones a target gives.
    test::FwsimProcess sim(
        {"--fault", row.fault, "--dump", dump, "--baud", "115200", "--time-limit", "30"});
    pty = sim.PtyPath();
    run = RunFwflash({"--port", pty, "--trace", m_folder + "/image.bin"});
    sim.Stop();
  }
  SCOPED_TRACE(run.Describe());
  ASSERT_FALSE(run.timed_out);

  EXPECT_EQ(run.status, row.status);
  EXPECT_EQ(run.out.rfind("port=" + pty + " device=" + pty + " " + SummaryResult(row.status), 0),
            0u)
      << run.out;
  EXPECT_NE(run.LastMessage().find(row.message), std::string::npos) << run.LastMessage();

  // A failed command is the last thing sent; a normal end sends everything.
  const std::size_t hit = HitIndex(row.fault);
  std::vector<std::string> expected = FullSequence();
  if (row.status != kDone)
    expected.resize(hit + 1);
  ASSERT_EQ(run.Commands(), expected);

  const Exchange& e = run.exchanges[hit];
  EXPECT_EQ(e.outcome, row.outcome);
  if (row.wait == Wait::Answer) {
    EXPECT_LT(e.Millis(), kAnswerMaxMs);
  } else {
    EXPECT_GE(e.Millis(), kTimeoutMinMs);
    EXPECT_LT(e.Millis(), kTimeoutMaxMs);
  }

  const std::optional<Bytes> flash = test::ReadWholeFile(dump);
  ASSERT_TRUE(flash.has_value()) << "fwsim wrote no dump";
  const Bytes want = KeepFirstBlocks(m_image, kDataBlocks, row.blocks_kept);
  EXPECT_EQ(FirstDifference(*flash, want), -1) << "blocks kept: " << row.blocks_kept;
  // The property all of this defends: no success without the whole image.
  if (run.status == kDone) {
    EXPECT_EQ(FirstDifference(*flash, KeepFirstBlocks(m_image, kDataBlocks, 2)), -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace fw::e2e
