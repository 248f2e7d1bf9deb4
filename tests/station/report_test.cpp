// The failure line names the command, the block and piece, and how it failed.

#include <gtest/gtest.h>

#include "station/exit_codes.h"
#include "station/run_report.h"

namespace fw::station {
namespace {

// Checks the texts and codes a finished run is reported with, using results filled in by hand, so
// no port or simulator is involved. A table of failures goes through DescribeFailure, and each
// whole sentence is compared, so a change of wording there has to be made here too. Further tests
// cover a check answer without a CRC, the merging of several ports' exit codes into one, and the
// summary line with its fixed order of fields.
struct FailureCase {
  const char* name;
  Command command;
  // 0 for the open and close commands, whose text names no block.
  int block;
  // -1 where the command does not concern a piece; the text then leaves the piece out.
  int piece;
  CommandResult result;
  // Set when the command itself was accepted but the CRC it reported is not the expected one, so
  // `result` alone would look like a success.
  bool crc_mismatch;
  const char* text;
};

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
  // Filled in for every case, yet only the mismatch text may show them. The two values are the
  // same bytes in opposite order, so swapping expected and reported would be noticed.
  r.crc_expected = "1A2B";
  r.crc_reported = "2B1A";
  EXPECT_EQ(DescribeFailure(r), c.text);
}

// The outcome chooses the wording and the status value is printed only for a refusal: 0x01 gives
// "refused (status 0x01)", while a timeout gives the time waited. The mismatch case has status
// 0x00 and Accepted, so the CRC flag has to be looked at as well as the outcome.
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

// Only `crc_missing` is set, with no outcome given, so the flag alone must be enough to choose
// this text.
TEST(DescribeFailure, CheckAnswerWithoutCrc) {
  DownloadResult r;
  r.exit = DownloadExit::Failed;
  r.command = Command::Check;
  r.block = 1;
  r.crc_missing = true;
  EXPECT_EQ(DescribeFailure(r),
            "CmdCheck of block 1 answered without a CRC (the answer is too short to hold one)");
}

// The order, from mildest to most serious, is done, stopped, open refused, failed, port. The worst
// code stands at the end, in the middle and at the front of the lists, so its position must not
// matter.
TEST(CombinedExitCode, TheMostSeriousEndAmongThePortsWins) {
  const struct {
    std::vector<int> codes;
    int combined;
  } cases[] = {
      {{kExitDone}, kExitDone},
      {{kExitDone, kExitDone, kExitDone}, kExitDone},
      {{kExitDone, kExitStopped}, kExitStopped},
      {{kExitStopped, kExitOpenRefused, kExitDone}, kExitOpenRefused},
      {{kExitOpenRefused, kExitFailed, kExitStopped}, kExitFailed},
      {{kExitFailed, kExitDone, kExitPort, kExitOpenRefused}, kExitPort},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CombinedExitCode(c.codes), c.combined) << ::testing::PrintToString(c.codes);
  }
}

// Some fields are derived: 2 written blocks of 512 bytes give `data_bytes=1024`, and the 106 blank
// blocks add nothing to it. `wake_bytes` appears as `wake_tries`, and 0.5 seconds is printed with
// three decimals. The step sleep is not set here, so 10 is its default.
TEST(SummaryLine, PortAndDeviceLeadTheFields) {
  RunSummary s;
  s.port = "COM3";
  s.device = "/dev/ttyUSB0";
  s.result = "done";
  s.blocks_written = 2;
  s.blocks_blank = 106;
  s.wire.wake_bytes = 3;
  s.wire.sent_bytes = 553;
  s.wire.received_bytes = 72;
  s.wire.sleeps = 120;
  s.seconds = 0.5;
  EXPECT_EQ(SummaryLine(s),
            "port=COM3 device=/dev/ttyUSB0 result=done blocks_written=2 blocks_blank=106 "
            "data_bytes=1024 wake_tries=3 tx_bytes=553 rx_bytes=72 sleeps=120 seconds=0.500 "
            "step_sleep=10");
}

}  // namespace
}  // namespace fw::station
