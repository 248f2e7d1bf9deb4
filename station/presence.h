#pragma once

// A board-present switch read sample by sample: a fixture's switch bounces
// for some milliseconds as a board is seated or lifted, and one stray
// sample must neither start a run nor end a wait.

#include <optional>

#include "link/seam.h"

namespace fw::station {

// Between two readings of the presence line (ms).
inline constexpr Millis kPresencePoll{20};
// Equal readings in a row that settle the level: 3, 60 ms at kPresencePoll,
// longer than a switch's bounce.
inline constexpr int kSteadySamples = 3;

class PresenceDebounce {
 public:
  // The settled level after this reading: present or not once
  // kSteadySamples readings in a row agree, the last settled one (nullopt
  // before the first) while they do not.
  std::optional<bool> Sample(bool present);

 private:
  std::optional<bool> m_settled;
  bool m_last = false;
  int m_run = 0;
};

}  // namespace fw::station
