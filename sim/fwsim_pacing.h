#pragma once

// fwsim's loop: the boards behind the line (sim::Fixture), the bytes each
// way paced as the line's rate and a USB adapter's latency timer would pace
// them, the fixture's changes, the time limit and the signals.

#include <string>
#include <vector>

#include "sim/fixture.h"
#include "sim/fwsim_line.h"
#include "sim/fwsim_options.h"
#include "sim/fwsim_outputs.h"

namespace fw::fwsim {

struct SimulatorEnd {
  int code = kExitDone;  // ExitCode
  int signal = 0;        // the signal that stopped it, 0 for none
  std::vector<sim::BoardRecord> boards;
  Stats stats;
};

// Plays the boards of `options` on `line` until the run ends, a vanish
// fault, the time limit or a signal (InstallSignals first).
SimulatorEnd Simulate(const Options& options, Line& line);

// How the run ended, for the last line on stderr.
std::string Ending(int code, int signal_number);

}  // namespace fw::fwsim
