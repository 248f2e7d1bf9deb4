// The events a front end hears from one port, against fwsim on a
// pseudo-terminal: the states a tile would show, the blocks, the result
// and the tally, in order and without parsing any text.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "station/port_runner.h"
#include "tests/support/fwsim_process.h"

namespace fw::station {
namespace {

// Every event as it came, on the port's thread (here the test's own).
class Recorder : public PortEvents {
 public:
  // The recorder keeps a reference to the stop flag, so the flag must outlive it. Without a
  // stop_at it never asks for a stop.
  explicit Recorder(std::atomic<int>& stop, std::optional<PortState> stop_at)
      : m_stop(stop), m_stop_at(stop_at) {}

  void Message(const std::string&) override {}
  void Line(const std::string&) override {}
  // The state is recorded before the comparison, so the one that triggers the stop is in the list
  // too. The flag is set inside the callback, before the port's code goes on from it. An empty
  // m_stop_at equals no state.
  void StateChanged(PortState state, const std::string&) override {
    states.push_back(state);
    if (m_stop_at == state)
      m_stop.store(1);
  }
  void BoardAnswered(const WakeProgress& progress) override {
    ++answered;
    EXPECT_GT(progress.wake_bytes, 0);
  }
  // Blocks must come in rising order, without repeats. With no turn before it, the first must be
  // above 0, so block 0 never gets one.
  void BlockTurn(const BlockProgress& progress) override {
    // One progress event a block, however many exchanges the block takes.
    EXPECT_GT(progress.block, last_turn ? last_turn->block : 0);
    ++turns;
    last_turn = progress;
  }
  // Counted up before the comparison, so written must already include the block just confirmed: 1
  // at the first, 2 at the second, with no gaps.
  void BlockConfirmed(const BlockProgress& progress) override {
    ++confirmed;
    EXPECT_EQ(progress.written, confirmed);
  }
  // Both lists grow together, so runs[i] and tallies[i] belong to the same run.
  void RunEnded(const RunSummary& summary, const PortTally& tally) override {
    runs.push_back(summary);
    tallies.push_back(tally);
  }
  void LoopEnded(const PortTally& tally) override { loop_tally = tally; }

  std::vector<PortState> states;
  int answered = 0;
  int confirmed = 0;
  int turns = 0;
  // Serves twice: as the previous turn for the order check in BlockTurn, and as the final progress
  // the test looks at.
  std::optional<BlockProgress> last_turn;
  std::vector<RunSummary> runs;
  std::vector<PortTally> tallies;
  // Stays empty unless LoopEnded was called, which is how the test tells that a loop reported its
  // end.
  std::optional<PortTally> loop_tally;

 private:
  std::atomic<int>& m_stop;
  std::optional<PortState> m_stop_at;
};

constexpr int kDataBlocks = 6;

// Blocks 1 to 6 hold one nonzero byte each, their own number at offset 7; the rest of the span is
// zero. So just six blocks count as data, while the zero blocks still take their turn.
Bytes Image() {
  Bytes image(kImageSpan, 0);
  for (int block = 1; block <= kDataBlocks; ++block)
    image[static_cast<std::size_t>(block) * kBlockSize + 7] = static_cast<std::uint8_t>(block);
  return image;
}

struct EventCase {
  const char* name;
  std::vector<std::string> fwsim_args;  // none: the port's device does not exist
  bool loop;
  std::optional<PortState> stop_at;  // the state at which the test asks the port to stop
  const char* result;
  int confirmed;
  // Compared as a whole: a missing, extra or swapped state fails the case.
  std::vector<PortState> states;
  PortTally tally;
};

// gtest finds this by argument-dependent lookup, so it must stay in EventCase's namespace. Without
// it, a failure would show the parameter as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.name;
}

class PortEventsTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(PortEventsTest, TellTheStatesBlocksResultAndTally) {
  const EventCase& c = GetParam();
  std::optional<test::FwsimProcess> sim;
  PortTarget target;
  if (c.fwsim_args.empty()) {
    target.name = QStringLiteral("/dev/fwtool-no-such-port");
  } else {
    // Built inside an optional declared outside this branch, so that the simulator and its
    // pseudo-terminal live until the test ends and not just to the closing brace.
    sim.emplace(c.fwsim_args);
    target.name = QString::fromStdString(sim->PtyPath());
  }
  target.device = target.name;
  RunSettings settings;
  settings.ports = {target};
  settings.loop = c.loop;
  std::atomic<int> stop{0};
  Recorder events(stop, c.stop_at);

  // Runs on the test's own thread and calls the recorder from there, so the recorder's plain
  // fields need no lock and are complete once it returns.
  RunPort(settings, target, Image(), stop, events);

  using S = PortState;
  EXPECT_EQ(events.states, c.states);
  // Fatal, because the lines below read element 0 of runs and of tallies.
  ASSERT_EQ(events.runs.size(), 1u);
  EXPECT_STREQ(ResultName(events.runs[0].result), c.result) << events.runs[0].message;
  EXPECT_EQ(events.runs[0].blocks_written, c.confirmed);
  // Details of a failure come only with "failed"; a port that could not be opened ends as
  // "port-error" without them.
  EXPECT_EQ(events.runs[0].failure.has_value(), std::string(c.result) == "failed");
  EXPECT_EQ(events.confirmed, c.confirmed);
  // The board must have answered exactly once if the port ever reached Flashing, and not at all
  // otherwise, as with the missing port.
  const bool answered = std::find(c.states.begin(), c.states.end(), S::Flashing) != c.states.end();
  EXPECT_EQ(events.answered, answered ? 1 : 0);
  if (std::string(c.result) == "done") {
    ASSERT_TRUE(events.last_turn);
    EXPECT_EQ(events.last_turn->Percent(), 100);
    EXPECT_EQ(events.last_turn->data_blocks, kDataBlocks);
    // The turns run over all blocks from 1 to kLastBlock, not just the six with data, so a bar
    // driven by them moves on through the empty ones as well.
    EXPECT_EQ(events.turns, kLastBlock);
  }
  const PortTally& tally = events.tallies[0];
  EXPECT_EQ(tally.done, c.tally.done);
  EXPECT_EQ(tally.failed, c.tally.failed);
  EXPECT_EQ(tally.other, c.tally.other);
  // The closing tally belongs to looping ports; a single run ends with RunEnded alone.
  EXPECT_EQ(events.loop_tally.has_value(), c.loop);
}

using S = PortState;
// Refusing block 3 leaves blocks 1 and 2 confirmed, hence the 2 in both failed cases. The case
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Runs, PortEventsTest,
    ::testing::Values(EventCase{"Done",
                                {"--baud", "0"},
                                false,
                                {},
                                "done",
                                kDataBlocks,
                                {S::WaitingForBoard, S::Flashing, S::Ended},
                                {1, 0, 0, 0}},
                      EventCase{"FailedBlock",
                                {"--baud", "0", "--fault", "refuse@block#3"},
                                false,
                                {},
                                "failed",
                                2,
                                {S::WaitingForBoard, S::Flashing, S::Ended},
                                {0, 1, 0, 0}},
                      // A looping port waits for the failed board to go; stopped there.
                      EventCase{"FailedInALoopWaitsForRemoval",
                                {"--baud", "0", "--fault", "refuse@block#3"},
                                true,
                                S::WaitingForRemoval,
                                "failed",
                                2,
                                {S::WaitingForBoard, S::Flashing, S::WaitingForRemoval, S::Ended},
                                {0, 1, 0, 0}},
                      EventCase{
                          "NoSuchPort", {}, false, {}, "port-error", 0, {S::Ended}, {0, 0, 0, 1}}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fw::station
