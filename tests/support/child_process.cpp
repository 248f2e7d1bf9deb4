/*
 * Runs a program through posix_spawn, gathers its output over pipes and reaps it. Start sets the
 * pid and the read ends; Read collects both streams until a deadline, a condition or their end;
 * the waiting and stopping methods share m_status. Once that is set the pid is neither signalled
 * nor waited for again, since the system may reuse the number.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fw::test {
namespace {

// How often WaitExit looks (ms): short against the waits the tests use.
constexpr std::chrono::milliseconds kWaitPoll{2};
// How long Stop waits for a child it has sent SIGKILL (ms).
constexpr std::chrono::milliseconds kKillWait{10'000};

// Inherited entries that extra also names are left out, so the child does not see two values for
// one name: with PATH in extra, only the new PATH is passed.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (extra.count(entry.substr(0, entry.find('='))) == 0)
      env.push_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into the strings of words, which must stay alive and unchanged until the spawn
// has returned. The closing null is what ends argv and envp.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

void CloseBoth(int pipe_fds[2]) {
  for (int i = 0; i < 2; ++i) {
    if (pipe_fds[i] >= 0)
      close(pipe_fds[i]);
    pipe_fds[i] = -1;
  }
}

}  // namespace

// A child not yet reaped is killed and waited for, so none outlives its object or stays a zombie.
ChildProcess::~ChildProcess() {
  if (m_pid > 0 && !m_status)
    Kill();
  ClosePipes();
}

void ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const Options& options) {
  std::vector<std::string> argv_words{program};
  argv_words.insert(argv_words.end(), args.begin(), args.end());
  std::vector<std::string> env_words = Environment(options.env);
  std::vector<char*> argv = Pointers(argv_words);
  std::vector<char*> envp = Pointers(env_words);

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends themselves out of the child; the copies that dup2 puts on
  // its stdout and stderr do not carry the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || (options.pipe_stderr && pipe2(err, O_CLOEXEC) != 0)) {
    // Saved first, because close may overwrite errno.
    const int why = errno;
    CloseBoth(out);
    throw std::runtime_error(std::string("pipe: ") + std::strerror(why));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (options.pipe_stderr)
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (options.own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child leader of a new group. Signal still reaches the child alone.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  const int spawned =
      posix_spawn(&m_pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, Read would never see the end of the output.
  close(out[1]);
  if (err[1] >= 0)
    close(err[1]);
  if (options.read_stdout) {
    m_out_fd = out[0];
  } else {
    // A small pipe fills soon, so a child nobody reads from blocks early.
    fcntl(out[0], F_SETPIPE_SZ, 4096);
    m_unread_out_fd = out[0];
  }
  if (options.read_stderr)
    m_err_fd = err[0];
  else
    m_unread_err_fd = err[0];
  // posix_spawn returns its error instead of setting errno.
  if (spawned != 0) {
    ClosePipes();
    m_pid = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
  }
}

void ChildProcess::CloseOut() {
  if (m_out_fd >= 0)
    close(m_out_fd);
  m_out_fd = -1;
}

// Bytes already waiting in the pipe are read first.
void ChildProcess::ReadOutFromNow() {
  if (m_unread_out_fd < 0)
    return;
  m_out_fd = m_unread_out_fd;
  m_unread_out_fd = -1;
}

// Gives 0 when there is no status file or no VmRSS line.
long ChildProcess::RssKb() const {
  FILE* status = std::fopen(("/proc/" + std::to_string(m_pid) + "/status").c_str(), "r");
  if (status == nullptr)
    return 0;
  long kb = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
      break;
  }
  std::fclose(status);
  return kb;
}

// True once enough() holds or both pipes have ended, false at the deadline. enough() is asked only
// after something was read or closed.
bool ChildProcess::Read(Clock::time_point deadline, const std::function<bool()>& enough) {
  while (m_out_fd >= 0 || m_err_fd >= 0) {
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return false;
    // poll passes over a closed pipe's -1.
    pollfd fds[2] = {{m_out_fd, POLLIN, 0}, {m_err_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (ready <= 0)
      continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      int& fd = i == 0 ? m_out_fd : m_err_fd;
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
    }
    if (enough && enough())
      return true;
  }
  return true;
}

void ChildProcess::Signal(int signal) {
  if (m_pid > 0 && !m_status)
    kill(m_pid, signal);
}

// Looks before it checks the time, so a zero timeout still polls once.
std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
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

int ChildProcess::Wait() {
  if (m_status)
    return *m_status;
  if (m_pid <= 0)
    return -1;
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0) {
    if (errno != EINTR) {
      m_status = -1;
      return *m_status;
    }
  }
  m_status = DecodeStatus(status);
  return *m_status;
}

int ChildProcess::Kill() {
  Signal(SIGKILL);
  return Wait();
}

// Takes at most about grace plus kKillWait; -1 if even SIGKILL showed no exit by then.
int ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (m_status)
    return *m_status;
  if (m_pid <= 0)
    return -1;
  Signal(SIGTERM);
  if (const auto status = WaitExit(grace))
    return *status;
  Signal(SIGKILL);
  return WaitExit(kKillWait).value_or(-1);
}

// Leaves every descriptor at -1, so the destructor may call it again after a failed Start.
void ChildProcess::ClosePipes() {
  int fds[2] = {m_out_fd, m_err_fd};
  CloseBoth(fds);
  m_out_fd = m_err_fd = -1;
  for (int* unread : {&m_unread_err_fd, &m_unread_out_fd}) {
    if (*unread >= 0)
      close(*unread);
    *unread = -1;
  }
}

}  // namespace fw::test
