#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw::test {

struct ProgramRun {
  int exit_code = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
  bool timed_out = false;  // killed after the limit; the test has failed
};

// Sends `signal` to the program once its stderr contains `text`.
struct SignalWhen {
  std::string text;
  int signal;
};

// Runs `program` with `args` to its end, gathering stdout and stderr.
// `env` entries are added to (or replace in) this process's environment.
// A program still running after `limit` is killed by its own process id.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      std::optional<SignalWhen> signal_when = std::nullopt,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace fw::test
