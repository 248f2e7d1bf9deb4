#pragma once

// fwsim's line: the pseudo-terminal it holds, the signals that stop it, and
// the waits of its loop.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace fw::fwsim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Nanos = std::chrono::nanoseconds;

struct Line {
  int master = -1;
  // Held open, never read: while no process has the slave open, reads of
  // the master fail with EIO, and the tool opens and closes its port freely.
  int slave = -1;
  std::string path;
};

// A raw pseudo-terminal; false with `error` set when the system refuses.
bool OpenLine(Line& line, std::string& error);
void CloseLine(Line& line);

// SIGTERM, SIGINT and SIGUSR1 each write their number into a pipe that the
// loop polls (SignalFd), so a stop wakes it at once and the exit path runs
// outside the handler; SIGPIPE is ignored.
bool InstallSignals(std::string& error);
int SignalFd();

// All of `size` bytes, through EINTR; false when the write fails.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);

// ppoll's timeout from now until `next`.
timespec PollTimeout(TimePoint now, TimePoint next);

}  // namespace fw::fwsim
