// The failure line names the command, the block and piece, and how it failed.

#include <gtest/gtest.h>

#include "station/exit_codes.h"
#include "station/run_report.h"

namespace fw::station {
namespace {

// Checks how a run's outcome becomes words, exit codes and summary fields, from structures filled
// in by hand and with no port involved. DescribeFailure turns a DownloadResult into one line of
// text, CombinedExitCode folds the ports' codes into one, SummarizeRun builds a RunSummary from
// RunFacts, and SummaryLine lays such a summary out as key=value fields. The two parameterized
// suites copy a row into the input structure and compare whole texts, so a change of wording in
// the station code has to be made in these rows too.
struct FailureCase {
  const char* name;
  Command command;
  int block;
  // -1 in the rows whose command is not CmdPiece; their texts name no piece.
  int piece;
  CommandResult result;
  bool crc_mismatch;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name when a case fails;
// without it the message would hold the struct's raw bytes.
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
  // Set for every row, though only the row with crc_mismatch expects them in its text: a
  // description that printed them without looking at the flag would fail the other rows.
  r.crc_expected = "1A2B";
  r.crc_reported = "2B1A";
  EXPECT_EQ(DescribeFailure(r), c.text);
}

// The texts fix which numbers are named: CmdOpen1 and CmdClose1 carry block 0 but mention no
// block, while CmdPiece gives both piece 3 and block 7. In OtherBlockCrc the answer itself was
// accepted with status 0x00, so crc_mismatch alone makes the failure. The last argument builds the
// test names from the rows' names, which must therefore be unique and hold only letters, digits
// and underscores.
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

// Only crc_missing marks what went wrong here; the command's result keeps its default and no CRC
// texts are set.
TEST(DescribeFailure, CheckAnswerWithoutCrc) {
  DownloadResult r;
  r.exit = DownloadExit::Failed;
  r.command = Command::Check;
  r.block = 1;
  r.crc_missing = true;
  EXPECT_EQ(DescribeFailure(r),
            "CmdCheck of block 1 answered without a CRC (the answer is too short to hold one)");
}

// The rows rank the codes, mildest first: done, stopped, open refused, failed, port. Position in
// the list does not matter: in the fifth row kExitFailed stands between two milder codes and still
// wins.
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

// Some fields are not plain copies. data_bytes comes from the 2 written blocks at 512 bytes each,
// 1024, with the 106 blank ones left out; step_sleep is not set here, so 10 is the default;
// seconds gets three decimals, 0.5 becoming 0.500.
TEST(SummaryLine, PortAndDeviceLeadTheFields) {
  RunSummary s;
  s.port = "COM3";
  s.device = "/dev/ttyUSB0";
  s.result = RunResult::Done;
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

namespace fw::station {
namespace {

// A run's end as the port saw it, turned into its result, exit code and
// words, without a port: every way a run ends.
struct SummaryCase {
  const char* name;
  std::optional<DownloadExit> exit;  // absent: the port failed under the run
  std::optional<std::string> port_error;
  // For a stopped run, decides between "in block 6, which is not complete" and "before block 6".
  bool unfinished;
  // When empty, the message leaves out the "by ..." part.
  std::string stopped_by;
  // When set, the message opens with the missing answer, 2500 ms being written as 2.5 s.
  std::optional<Millis> wake_timed_out;
  RunResult result;
  int exit_code;
  const char* message;
  const char* reason;  // empty: the message
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
  *os << c.name;
}

class SummarizeRunTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummarizeRunTest, GivesTheResultItsCodeAndItsWords) {
  const SummaryCase& c = GetParam();
  RunFacts facts;
  facts.run_id = "id";
  facts.started_at = "2027-01-02T06:00:00.000Z";
  facts.port = "COM1";
  facts.device = "/dev/ttyUSB0";
  facts.blocks_written = 5;
  facts.blocks_blank = 103;
  facts.seconds = 1.234;
  // Without an exit, facts.result stays empty and the summary has to come from port_error alone.
  if (c.exit) {
    DownloadResult r;
    r.exit = *c.exit;
    // The stopped rows expect this number in their message as the block the run had reached.
    r.block = 6;
    // These two ends need a command and its answer for DescribeFailure's words. A refused opening
    // belongs to no block, hence block 0 there.
    if (*c.exit == DownloadExit::Failed || *c.exit == DownloadExit::OpenRefused) {
      r.command = *c.exit == DownloadExit::Failed ? Command::Check : Command::Open1;
      r.block = *c.exit == DownloadExit::Failed ? 6 : 0;
      r.result = {0x01, Outcome::Refused};
    }
    facts.result = r;
  }
  facts.port_error = c.port_error;
  facts.block_unfinished = c.unfinished;
  facts.stopped_by = c.stopped_by;
  facts.wake_timed_out = c.wake_timed_out;

  const RunSummary s = SummarizeRun(facts);
  EXPECT_EQ(s.result, c.result);
  EXPECT_EQ(s.exit_code, c.exit_code);
  EXPECT_EQ(s.message, c.message);
  EXPECT_EQ(s.reason, *c.reason != '\0' ? c.reason : c.message);
  // A port error carries no failure record, and neither does a run that was stopped or done.
  EXPECT_EQ(s.failure.has_value(),
            c.result == RunResult::Failed || c.result == RunResult::OpenRefused);
  // These facts have no answered_at, so the start passes through unchanged; the test at the end
  // covers the other case.
  EXPECT_EQ(s.started_at, facts.started_at);
}

// A port error outranks the download's own end: DownloadExit::Done together with a port_error
// expects kExitPort. In the two port error rows the message has the "port error: " prefix and the
// reason does not, which is why only they fill in the last field.
INSTANTIATE_TEST_SUITE_P(
    Ends, SummarizeRunTest,
    ::testing::Values(
        SummaryCase{"done", DownloadExit::Done, std::nullopt, false, "", std::nullopt,
                    RunResult::Done, kExitDone,
                    "done: 5 blocks written and confirmed, 103 blank blocks skipped, 1.23 s", ""},
        SummaryCase{"failed", DownloadExit::Failed, std::nullopt, false, "", std::nullopt,
                    RunResult::Failed, kExitFailed,
                    "Failed: CmdCheck of block 6 refused (status 0x01)", ""},
        SummaryCase{"open_refused", DownloadExit::OpenRefused, std::nullopt, false, "",
                    std::nullopt, RunResult::OpenRefused, kExitOpenRefused,
                    "the boot loader did not take the opening command: CmdOpen1 refused (status "
                    "0x01)",
                    ""},
        SummaryCase{"stopped_inside_a_block", DownloadExit::Stopped, std::nullopt, true, "SIGINT",
                    std::nullopt, RunResult::Stopped, kExitStopped,
                    "stopped by SIGINT in block 6, which is not complete; 5 blocks were written",
                    ""},
        SummaryCase{"stopped_between_blocks", DownloadExit::Stopped, std::nullopt, false, "",
                    std::nullopt, RunResult::Stopped, kExitStopped,
                    "stopped before block 6; 5 blocks were written", ""},
        SummaryCase{"wake_up_timed_out", DownloadExit::StoppedInWakeUp, std::nullopt, false, "",
                    Millis(2500), RunResult::Stopped, kExitStopped,
                    "no answer from the boot loader within 2.5 s; stopped while waiting for the "
                    "boot loader; nothing was written",
                    ""},
        // A port that fails under a run that had gone through its blocks is
        // a port error all the same: nothing confirmed the image.
        SummaryCase{"port_error_over_a_result", DownloadExit::Done,
                    std::string("COM1 (/dev/ttyUSB0): the device went away"), false, "",
                    std::nullopt, RunResult::PortError, kExitPort,
                    "port error: COM1 (/dev/ttyUSB0): the device went away",
                    "COM1 (/dev/ttyUSB0): the device went away"},
        SummaryCase{"port_error_without_a_result", std::nullopt,
                    std::string("COM1: write failed"), false, "", std::nullopt,
                    RunResult::PortError, kExitPort, "port error: COM1: write failed",
                    "COM1: write failed"}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.name); });

// The two times lie 4.5 s apart, so the check can tell which was taken: once answered_at is filled
// in, it replaces started_at in the summary.
TEST(SummarizeRun, TheBootLoadersAnswerStartsTheRun) {
  RunFacts facts;
  facts.started_at = "2027-01-02T06:00:00.000Z";
  facts.answered_at = "2027-01-02T06:00:04.500Z";
  facts.result = DownloadResult{};
  EXPECT_EQ(SummarizeRun(facts).started_at, facts.answered_at);
}

}  // namespace
}  // namespace fw::station
