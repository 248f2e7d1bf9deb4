#include "tests/support/fwsim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace fw::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLinePrefix = "fwsim: ";
// Without a limit of its own a forgotten fwsim ends after 60 s.
constexpr const char* kDefaultTimeLimit = "60";
// How often WaitExit looks (ms): short against the waits the tests use.
constexpr std::chrono::milliseconds kWaitPoll{2};

int DecodeStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

FwsimProcess::FwsimProcess(std::vector<std::string> args, std::chrono::milliseconds start_timeout) {
  if (std::find(args.begin(), args.end(), "--time-limit") == args.end()) {
    args.insert(args.end(), {"--time-limit", kDefaultTimeLimit});
  }
  std::vector<std::string> words{FWSIM_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0)
    throw FwsimStartError(std::string("pipe: ") + strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int spawned = posix_spawn(&m_pid, FWSIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  m_stdout = out[0];
  if (spawned != 0) {
    close(m_stdout);
    m_stdout = -1;
    m_pid = -1;
    throw FwsimStartError(std::string("cannot start " FWSIM_PATH ": ") + strerror(spawned));
  }

  std::string line;
  const auto deadline = Clock::now() + start_timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd fd{m_stdout, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    char buffer[256];
    const ssize_t n = ready > 0 ? read(m_stdout, buffer, sizeof buffer) : -1;
    if (n <= 0) {
      const std::string why =
          ready == 0 ? "printed no pty line in time" : "ended before printing its pty line";
      const int status = Stop(std::chrono::seconds(1));
      close(m_stdout);
      m_stdout = -1;
      throw FwsimStartError("fwsim " + why + " (exit status " + std::to_string(status) + ")");
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  if (line.rfind(kLinePrefix, 0) != 0) {
    Stop(std::chrono::seconds(1));
    throw FwsimStartError("fwsim printed an unexpected first line: " + line);
  }
  m_pty_path = line.substr(std::strlen(kLinePrefix));
}

FwsimProcess::~FwsimProcess() {
  if (m_pid > 0 && !m_status)
    Stop();
  if (m_stdout >= 0)
    close(m_stdout);
}

std::optional<int> FwsimProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (m_status || m_pid <= 0)
    return m_status;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_status = DecodeStatus(status);
      return m_status;
    }
    if (done < 0 && errno != EINTR) {
      m_status = -1;  // not our child any more: nothing to wait for
      return m_status;
    }
    if (Clock::now() >= deadline)
      return std::nullopt;
    std::this_thread::sleep_for(kWaitPoll);
  }
}

bool FwsimProcess::Running() {
  return !WaitExit(std::chrono::milliseconds(0)).has_value();
}

int FwsimProcess::Stop(std::chrono::milliseconds grace) {
  if (m_status)
    return *m_status;
  if (m_pid <= 0)
    return -1;
  kill(m_pid, SIGTERM);
  if (const auto status = WaitExit(grace))
    return *status;
  kill(m_pid, SIGKILL);
  return WaitExit(std::chrono::seconds(10)).value_or(-1);
}

std::optional<Bytes> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad())
    return std::nullopt;
  return bytes;
}

std::string MakeTempFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
  }
  return pattern;
}

}  // namespace fw::test
