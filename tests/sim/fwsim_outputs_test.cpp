// What fwsim leaves behind is JSON a reader takes whatever a board's text
// holds: a reason with quotes, backslashes, line breaks or bytes that are
// not UTF-8, and times that did not come.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/fwsim_outputs.h"

namespace fw::fwsim {
namespace {

TEST(FwsimOutputs, ABoardLineIsOneJsonObjectWhateverItsReasonHolds) {
  sim::BoardRecord board;
  board.index = 3;
  board.commands = 118;
  board.finished = true;
  for (const std::string& gone : {std::string("after \"CmdBlock#5\""), std::string("C:\\fixture\n2"),
                                 std::string("bad \xff byte"), std::string()}) {
    SCOPED_TRACE(gone);
    board.gone = gone;
    const std::string line = BoardJson(board);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    const nlohmann::json parsed = nlohmann::json::parse(line);
    EXPECT_EQ(parsed["board"], 3);
    EXPECT_EQ(parsed["commands"], 118);
    EXPECT_EQ(parsed["finished"], true);
    if (gone.find('\xff') == std::string::npos)
      EXPECT_EQ(parsed["gone"], gone);
    else
      EXPECT_EQ(parsed["gone"], "bad \xef\xbf\xbd byte");  // the replacement character
  }
}

TEST(FwsimOutputs, StatsGiveNullForWhatDidNotComeAndFiguresForWhatDid) {
  Stats none;
  const nlohmann::json empty = nlohmann::json::parse(StatsJson(none));
  EXPECT_TRUE(empty["first_wake_s"].is_null());
  EXPECT_TRUE(empty["last_answer_s"].is_null());
  EXPECT_TRUE(empty["first_byte"].is_null());
  EXPECT_EQ(empty["turnaround_mean_ms"], 0.0);

  Stats run;
  run.first_wake_s = 0.25;
  run.last_answer_s = 12.5;
  run.first_byte = '+';
  run.commands = 220;
  run.rx_bytes = 57'000;
  run.tx_bytes = 1'800;
  run.turnaround_count = 4;
  run.turnaround_sum_ms = 2.0;
  run.turnaround_max_ms = 0.9;
  const nlohmann::json stats = nlohmann::json::parse(StatsJson(run));
  EXPECT_EQ(stats["first_wake_s"], 0.25);
  EXPECT_EQ(stats["first_byte"], 43);
  EXPECT_EQ(stats["commands"], 220);
  EXPECT_EQ(stats["rx_bytes"], 57'000);
  EXPECT_EQ(stats["turnaround_mean_ms"], 0.5);
  EXPECT_EQ(stats["turnaround_max_ms"], 0.9);
}

}  // namespace
}  // namespace fw::fwsim
