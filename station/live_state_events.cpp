/*
 * The events handled here go to the inner receiver first and are then reduced to a LiveState for
 * the sink. Tell drops repeats by comparing with m_told. RunEnded keeps an unsuccessful run's
 * message in m_last_failure, which later state changes show as their detail.
 */
#include "station/live_state_events.h"

#include "station/run_report.h"

namespace fw::station {

void LiveStateEvents::Tell(LiveState state) {
  // With a last block of 200, blocks 2 and 3 both give 1 percent, so the second is dropped.
  if (state == m_told)
    return;
  m_told = state;
  m_sink(m_told);
}

void LiveStateEvents::StateChanged(PortState state, const std::string& detail) {
  m_inner.StateChanged(state, detail);
  switch (state) {
    case PortState::WaitingForBoard:
      // A new wait starts clean, so a later stop doesn't show the previous board's failure.
      m_last_failure.clear();
      Tell({"waiting", -1, {}});
      break;
    case PortState::Flashing:
      Tell({"flashing", 0, {}});
      break;
    case PortState::CheckingBoot:
      // Written and closed; the firmware's line is still to come.
      Tell({"flashing", 100, {}});
      break;
    case PortState::WaitingForRemoval:
      Tell({"failed", -1, m_last_failure});
      break;
    case PortState::PortLost:
      Tell({"lost", -1, detail});
      break;
    case PortState::Skipped:
      Tell({"skipped", -1, detail});
      break;
    case PortState::Halted:
      Tell({"stopped", -1, detail.empty() ? m_last_failure : detail});
      break;
    case PortState::Ended:
      Tell({"stopped", -1, m_last_failure});
      break;
  }
}

void LiveStateEvents::BoardAnswered(const WakeProgress& progress) {
  m_inner.BoardAnswered(progress);
  Tell({"flashing", 0, {}});
}

void LiveStateEvents::BlockTurn(const BlockProgress& progress) {
  m_inner.BlockTurn(progress);
  Tell({"flashing", progress.Percent(), {}});
}

void LiveStateEvents::RunEnded(const RunSummary& summary, const PortTally& tally) {
  m_inner.RunEnded(summary, tally);
  if (summary.result == RunResult::Done) {
    m_last_failure.clear();
    return;
  }
  m_last_failure = summary.message;
  // Halted can arrive before its run's RunEnded; this check keeps "failed" from replacing
  // "stopped".
  if (m_told.state == "flashing" || m_told.state == "waiting")
    Tell({"failed", -1, m_last_failure});
}

}  // namespace fw::station
