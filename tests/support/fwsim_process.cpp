/*
 * Starts the simulator as a child process and holds the constructor back until its first output
 * line has given the pty path. A start that yields no usable line ends in FwsimStartError, after
 * the child, if there was one, has been stopped. Later waits and stops all go to the one
 * ChildProcess, which remembers the exit status, so they may be repeated.
 */
#include "tests/support/fwsim_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fw::test {
namespace {

constexpr const char* kLinePrefix = "fwsim: ";
// Without a limit of its own a forgotten fwsim ends after 60 s.
constexpr const char* kDefaultTimeLimit = "60";
// How long a fwsim that failed to start has to end after SIGTERM (ms).
constexpr std::chrono::milliseconds kFailedStartGrace{1000};

}  // namespace

FwsimProcess::FwsimProcess(std::vector<std::string> args, std::chrono::milliseconds start_timeout) {
  // Only a separate "--time-limit" argument counts as the caller's own.
  if (std::find(args.begin(), args.end(), "--time-limit") == args.end()) {
    args.insert(args.end(), {"--time-limit", kDefaultTimeLimit});
  }
  ChildProcess::Options options;
  // Its messages go among the test's own.
  options.pipe_stderr = false;
  try {
    m_child.Start(FWSIM_PATH, args, options);
  } catch (const std::runtime_error& e) {
    throw FwsimStartError(e.what());
  }

  const auto has_line = [this] { return m_child.Out().find('\n') != std::string::npos; };
  const bool in_time = m_child.Read(ChildProcess::Clock::now() + start_timeout, has_line);
  // Read also returns true when the child closes its stdout without a newline, so the line itself
  // is tested and in_time only picks the message.
  if (!has_line()) {
    const std::string why =
        in_time ? "ended before printing its pty line" : "printed no pty line in time";
    const int status = m_child.Stop(kFailedStartGrace);
    throw FwsimStartError("fwsim " + why + " (exit status " + std::to_string(status) + ")");
  }
  const std::string line = m_child.Out().substr(0, m_child.Out().find('\n'));
  // From position 0, rfind can match only at the very start: "fwsim: /dev/pts/7" passes and leaves
  // "/dev/pts/7".
  if (line.rfind(kLinePrefix, 0) != 0) {
    m_child.Stop(kFailedStartGrace);
    throw FwsimStartError("fwsim printed an unexpected first line: " + line);
  }
  m_pty_path = line.substr(std::strlen(kLinePrefix));
}

FwsimProcess::~FwsimProcess() {
  Stop();
}

std::optional<int> FwsimProcess::WaitExit(std::chrono::milliseconds timeout) {
  return m_child.WaitExit(timeout);
}

bool FwsimProcess::Running() {
  return !WaitExit(std::chrono::milliseconds(0)).has_value();
}

int FwsimProcess::Stop(std::chrono::milliseconds grace) {
  return m_child.Stop(grace);
}

std::optional<Bytes> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives empty Bytes, not nullopt.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::nullopt;
  return bytes;
}

std::string MakeTempFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern then holds the folder's real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
  }
  return pattern;
}

}  // namespace fw::test
