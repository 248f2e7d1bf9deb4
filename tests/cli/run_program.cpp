/*
 * Runs a program for a test through ChildProcess, reading its output until it ends or the limit
 * passes, and signals it on the way when asked. The output is copied first, then the exit code
 * comes from Wait(), or from Kill() after the limit. With --json, stdout also goes through a
 * Python validator, so a line its schema refuses fails the calling test.
 */
#include "tests/cli/run_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "tests/support/child_process.h"

namespace fw::test {

namespace {

// Every JSON line a test sees is checked against the shipped schema it
// names (with python3-jsonschema), whatever else the test looks at.
void CheckJsonLines(const std::vector<std::string>& args, const std::string& out) {
  // A --json run that printed nothing, such as one that ends on a usage error, has no lines to
  // check.
  if (std::find(args.begin(), args.end(), "--json") == args.end() || out.empty())
    return;
  char path[] = "/tmp/fwtest-json-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary) << out;
  ChildProcess check;
  check.Start(FWTEST_PYTHON, {FWTEST_VALIDATE_LINES, FWTEST_SCHEMA_DIR, path});
  const bool finished =
      check.Read(ChildProcess::Clock::now() + std::chrono::seconds(30), [] { return false; });
  const int code = finished ? check.Wait() : check.Kill();
  std::remove(path);
  EXPECT_EQ(code, 0) << "JSON lines that their schema refuses:\n"
                     << check.Out() << check.Err() << "in:\n"
                     << out;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      std::optional<SignalWhen> signal_when, std::chrono::milliseconds limit) {
  ChildProcess::Options options;
  options.env = env;
  ChildProcess child;
  child.Start(program, args, options);
  bool signalled = false;
  const bool finished = child.Read(ChildProcess::Clock::now() + limit, [&] {
    // Searches all of stderr gathered so far; since the text stays there, `signalled` is what
    // keeps it to one signal.
    if (signal_when && !signalled && child.Err().find(signal_when->text) != std::string::npos) {
      child.Signal(signal_when->signal);
      signalled = true;
    }
    return false;
  });
  ProgramRun run;
  run.out = child.Out();
  run.err = child.Err();
  run.timed_out = !finished;
  run.exit_code = finished ? child.Wait() : child.Kill();
  CheckJsonLines(args, run.out);
  return run;
}

}  // namespace fw::test
