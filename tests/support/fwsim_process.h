#pragma once

// Runs the simulated boot loader as a child process for end-to-end tests.
//
//   fw::test::FwsimProcess sim({"--fault", "late@check#1", "--dump", dump});
//   OpenPort(sim.PtyPath());           // the pty slave, e.g. /dev/pts/7
//   ...                                // drive a download against it
//   EXPECT_EQ(sim.WaitExit(std::chrono::seconds(5)), 0);
//   std::optional<fw::Bytes> flash = fw::test::ReadWholeFile(dump);
//
// The constructor returns once fwsim has printed its pty path, so the line
// is ready. The destructor stops a child still running. Stopping goes to
// this child's own process id only. No Qt; safe to use from any test.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "tests/support/child_process.h"

namespace fw::test {

class FwsimProcess {
 public:
  // fwsim's arguments, without the program name. When the caller gives no
  // --time-limit, the fixture adds one of 60 s, so a test that forgets to
  // stop fwsim leaves no process behind for long.
  explicit FwsimProcess(std::vector<std::string> args = {},
                        std::chrono::milliseconds start_timeout = std::chrono::seconds(5));
  ~FwsimProcess();
  FwsimProcess(const FwsimProcess&) = delete;
  FwsimProcess& operator=(const FwsimProcess&) = delete;

  pid_t Pid() const { return m_child.Pid(); }
  // The pty slave to open as the serial port.
  const std::string& PtyPath() const { return m_pty_path; }

  // Exit code once fwsim has ended (see fwsim --help), or 128 + the signal
  // number when a signal ended it; nullopt if it still runs at `timeout`.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // True until fwsim has been seen to end.
  bool Running();
  // SIGTERM (fwsim then writes its dump and removes its link), and SIGKILL
  // when it has not ended within `grace`. Returns the exit status as
  // WaitExit does; a second call returns the same status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

 private:
  // Its stdout stays open while it lives, so fwsim never writes to a
  // closed pipe.
  ChildProcess m_child;
  std::string m_pty_path;
};

// Why a FwsimProcess could not start: the program is missing, exited at
// once (bad arguments), or printed no pty line in time.
class FwsimStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file's bytes, nullopt when it cannot be read. For fwsim's --dump.
std::optional<Bytes> ReadWholeFile(const std::string& path);

// A fresh empty folder under the test temp folder, for dumps and links.
std::string MakeTempFolder(const std::string& prefix);

}  // namespace fw::test
