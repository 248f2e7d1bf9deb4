#pragma once

// What fwsim leaves behind at its end: the flash dumps, --stats and
// --board-log, each written whole or not at all; the JSON through a JSON
// writer.

#include <cstdint>
#include <optional>
#include <string>

#include "link/bytes.h"
#include "sim/fixture.h"

namespace fw::fwsim {

// What --stats reports; times are seconds since the line was up.
struct Stats {
  std::optional<double> first_wake_s;
  std::optional<double> last_answer_s;
  // The line's very first byte: a tool that wakes the loader sends "+"
  // before anything else, never a command left over from another target.
  std::optional<int> first_byte;
  std::size_t commands = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t turnaround_count = 0;
  double turnaround_sum_ms = 0;
  double turnaround_max_ms = 0;
};

// --stats: one JSON object, indented.
std::string StatsJson(const Stats& stats);
// --board-log: one JSON line for one board, with its '\n'.
std::string BoardJson(const sim::BoardRecord& board);

// Temporary file, then rename: whoever reads `path` sees the old content
// or the whole new one, never a part.
bool WriteDump(const std::string& path, const Bytes& content, std::string& error);

}  // namespace fw::fwsim
