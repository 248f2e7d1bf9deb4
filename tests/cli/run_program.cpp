#include "tests/cli/run_program.h"

#include "tests/support/child_process.h"

namespace fw::test {

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      std::optional<SignalWhen> signal_when, std::chrono::milliseconds limit) {
  ChildProcess::Options options;
  options.env = env;
  ChildProcess child;
  child.Start(program, args, options);
  bool signalled = false;
  const bool finished = child.Read(ChildProcess::Clock::now() + limit, [&] {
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
  return run;
}

}  // namespace fw::test
