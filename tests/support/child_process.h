#pragma once

// A program run as a child of the test, its stdout (and stderr) on pipes:
//
//   fw::test::ChildProcess child;
//   child.Start("/usr/bin/env", {"true"});
//   const bool ended = child.Read(Clock::now() + 5s);  // false: still writing
//   const int status = ended ? child.Wait() : child.Kill();
//
// Every signal goes to this child's own process id, never to a group or a
// name. The child's stdin is /dev/null. No Qt; safe to use from any test.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw::test {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Added to, or replacing in, this process's environment.
    std::map<std::string, std::string> env;
    // False: the child writes to the test's own stderr, where its messages
    // show among the test's.
    bool pipe_stderr = true;
    // False: stderr goes into a pipe that is held open and never read, so
    // the child's writes to it block once the pipe is full.
    bool read_stderr = true;
    // True: the child leads a process group of its own. A test that stops
    // it (SIGSTOP, a paused host) needs that: when the group a stopped
    // process is in loses its last parent outside it, the kernel sends the
    // group SIGHUP, which would end the child for reasons of the test's.
    bool own_group = false;
    // False: stdout goes into a pipe of one page (4096 bytes) that is held
    // open and not read until ReadOutFromNow, so the child's writes to it
    // block once a page waits, as with a reader that stopped reading.
    bool read_stdout = true;
  };

  ChildProcess() = default;
  // Stops a child still running with SIGKILL and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Throws std::runtime_error when `program` cannot be started.
  void Start(const std::string& program, const std::vector<std::string>& args,
             const Options& options);
  void Start(const std::string& program, const std::vector<std::string>& args) {
    Start(program, args, Options{});
  }

  pid_t Pid() const { return m_pid; }
  // What the child has written so far.
  const std::string& Out() const { return m_out; }
  const std::string& Err() const { return m_err; }

  // Reads both pipes until the child has closed them (true), `enough`
  // returns true (true; asked after each new piece of output), or
  // `deadline` passes (false).
  bool Read(Clock::time_point deadline, const std::function<bool()>& enough = {});

  // The reader of the child's stdout goes away: its next write there fails.
  void CloseOut();
  // A stdout left unread (Options::read_stdout) is read by Read from now.
  void ReadOutFromNow();
  // The child's resident memory (VmRSS) in kB; 0 when it cannot be read.
  long RssKb() const;

  // Sends `signal` unless the child has already been reaped.
  void Signal(int signal);
  // The exit status once the child has ended, or 128 + the signal when a
  // signal ended it, -1 when it is not this process's child; nullopt when
  // it still runs at `timeout`. A later call returns the same status.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  // As WaitExit, but for as long as the child runs.
  int Wait();
  // SIGKILL, then Wait.
  int Kill();
  // SIGTERM, and SIGKILL when the child has not ended within `grace`.
  int Stop(std::chrono::milliseconds grace);

 private:
  void ClosePipes();

  pid_t m_pid = -1;
  int m_out_fd = -1;
  int m_err_fd = -1;
  int m_unread_err_fd = -1;
  int m_unread_out_fd = -1;
  std::string m_out;
  std::string m_err;
  std::optional<int> m_status;
};

}  // namespace fw::test
