// The failure line names the command, the block and piece, and how it failed.

#include <gtest/gtest.h>

#include "cli/flash_report.h"

namespace fw::cli {
namespace {

// One row of the table below: the middle fields are copied into a DownloadResult, and text is the
// whole line expected for it, compared exactly.
struct FailureCase {
  const char* name;
  Command command;
  int block;
  // Rows about a whole command or block pass -1; PieceUnanswered passes 3 with block 7 and expects
  // "CmdPiece 3 of block 7".
  int piece;
  CommandResult result;
  // Separate from result, because a check can be accepted with status 0x00 and still fail:
  // OtherBlockCrc expects the mismatch text, not a status.
  bool crc_mismatch;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailureCase; without it a failing row is printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class DescribeFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DescribeFailureTest, SaysWhatFailedAndHow) {
  const FailureCase& c = GetParam();
  DownloadResult r;
  r.exit = DownloadExit::Failed;
  r.command = c.command;
  r.block = c.block;
  r.piece = c.piece;
  r.result = c.result;
  r.crc_mismatch = c.crc_mismatch;
  // Filled in for every row, so the rows without a mismatch also show that the CRCs stay out of
  // their lines.
  r.crc_expected = "1A2B";
  r.crc_reported = "2B1A";
  EXPECT_EQ(DescribeFailure(r), c.text);
}

// The last argument turns name into the test's suffix, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DescribeFailureTest,
    ::testing::Values(
        FailureCase{"OpenRefused",
                    Command::Open1,
                    0,
                    -1,
                    {0x01, Outcome::Refused},
                    false,
                    "CmdOpen1 refused (status 0x01)"},
        FailureCase{"PieceUnanswered",
                    Command::Piece,
                    7,
                    3,
                    {ResultTimeout, Outcome::Timeout},
                    false,
                    "CmdPiece 3 of block 7 unanswered (no whole answer within 1500 ms)"},
        // A target status of 0x31 and a bad answer CRC share a value, not a text.
        FailureCase{"BlockStatus31",
                    Command::Block,
                    108,
                    -1,
                    {0x31, Outcome::Refused},
                    false,
                    "CmdBlock for block 108 refused (status 0x31)"},
        FailureCase{"BlockBadCrc",
                    Command::Block,
                    108,
                    -1,
                    {ResultBadCrc, Outcome::BadCrc},
                    false,
                    "CmdBlock for block 108 answered with a bad frame CRC"},
        FailureCase{"OtherBlockCrc",
                    Command::Check,
                    12,
                    -1,
                    {0x00, Outcome::Accepted},
                    true,
                    "CmdCheck of block 12 answered with another block CRC (expected 1A2B, "
                    "reported 2B1A, low byte first)"},
        FailureCase{"CloseUnanswered",
                    Command::Close1,
                    0,
                    -1,
                    {ResultTimeout, Outcome::Timeout},
                    false,
                    "CmdClose1 unanswered (no whole answer within 1500 ms)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// FailureCase has no field for crc_missing, so this case stands alone; result and piece keep their
// defaults.
TEST(DescribeFailure, CheckAnswerWithoutCrc) {
  DownloadResult r;
  r.exit = DownloadExit::Failed;
  r.command = Command::Check;
  r.block = 1;
  r.crc_missing = true;
  EXPECT_EQ(DescribeFailure(r),
            "CmdCheck of block 1 answered without a CRC (the answer is too short to hold one)");
}

}  // namespace
}  // namespace fw::cli
