#include "tests/e2e/flash_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "download/download.h"

extern char** environ;

namespace fw::e2e {
namespace {

using Clock = std::chrono::steady_clock;

int DecodeStatus(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

pid_t Spawn(const std::vector<std::string>& args, int& out_fd, int& err_fd) {
  std::vector<std::string> words{FWFLASH_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, FWFLASH_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error(std::string("cannot start " FWFLASH_PATH ": ") +
                             std::strerror(spawned));
  }
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

// Reads both pipes until both are closed, `until` passes, or `stop` says
// enough (checked after each new stderr line). Returns false on time-out.
bool ReadPipes(int& out_fd, int& err_fd, std::string& out, std::string& err,
               Clock::time_point until, const std::function<bool(const std::string&)>& stop) {
  std::size_t seen = err.size();
  while (out_fd >= 0 || err_fd >= 0) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
      return false;
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      int& fd = i == 0 ? out_fd : err_fd;
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
    }
    if (stop) {
      for (std::size_t nl = err.find('\n', seen); nl != std::string::npos;
           nl = err.find('\n', seen)) {
        const std::string line = err.substr(seen, nl - seen);
        seen = nl + 1;
        if (stop(line))
          return true;
      }
    }
  }
  return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[  0.239109] > CmdCheck 03 04 F4 9C" and "[  1.740875] < (nothing) (unanswered)".
std::vector<Exchange> ParseTrace(const std::vector<std::string>& lines) {
  static const std::regex sent(R"(^\[\s*([0-9.]+)\] > (Cmd\w+) )");
  static const std::regex answer(R"(^\[\s*([0-9.]+)\] < .*\(([^()]*)\)$)");
  std::vector<Exchange> exchanges;
  bool open = false;
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, sent)) {
      exchanges.push_back({m[2], std::stod(m[1]), 0, ""});
      open = true;
    } else if (open && std::regex_search(line, m, answer)) {
      exchanges.back().ended_s = std::stod(m[1]);
      exchanges.back().outcome = m[2];
      open = false;
    }
  }
  return exchanges;
}

FlashRun Collect(int status, std::string out, std::string err, bool timed_out,
                 Clock::time_point start) {
  FlashRun run;
  run.status = status;
  run.timed_out = timed_out;
  run.out = std::move(out);
  run.err_lines = SplitLines(err);
  run.exchanges = ParseTrace(run.err_lines);
  run.wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return run;
}

int Reap(pid_t pid, bool kill_first) {
  if (kill_first)
    kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  return DecodeStatus(status);
}

}  // namespace

std::vector<std::string> FlashRun::Commands() const {
  std::vector<std::string> names;
  for (const Exchange& e : exchanges) names.push_back(e.command);
  return names;
}

std::string FlashRun::Describe() const {
  std::string text = "exit status " + std::to_string(status) + (timed_out ? " (timed out)" : "") +
                     ", " + std::to_string(wall.count()) + " ms\nstdout: " + out + "stderr:\n";
  for (const std::string& line : err_lines) {
    text += "  " + (line.size() > 160 ? line.substr(0, 160) + " ..." : line) + "\n";
  }
  return text;
}

FlashRun RunFwflash(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                    const LineHook& hook) {
  const auto start = Clock::now();
  int out_fd = -1;
  int err_fd = -1;
  const pid_t pid = Spawn(args, out_fd, err_fd);
  std::string out;
  std::string err;
  std::function<bool(const std::string&)> on_line;
  if (hook) {
    on_line = [&](const std::string& line) {
      hook(line, pid);
      return false;
    };
  }
  const bool finished = ReadPipes(out_fd, err_fd, out, err, start + limit, on_line);
  if (out_fd >= 0)
    close(out_fd);
  if (err_fd >= 0)
    close(err_fd);
  const int status = Reap(pid, !finished);
  return Collect(status, std::move(out), std::move(err), !finished, start);
}

BackgroundFlash::BackgroundFlash(const std::vector<std::string>& args) : m_start(Clock::now()) {
  m_pid = Spawn(args, m_out, m_err);
}

BackgroundFlash::~BackgroundFlash() {
  if (m_out >= 0)
    close(m_out);
  if (m_err >= 0)
    close(m_err);
  if (!m_reaped && m_pid > 0)
    Reap(m_pid, true);
}

bool BackgroundFlash::WaitForLine(const std::string& text, std::chrono::milliseconds limit) {
  if (m_err_text.find(text) != std::string::npos)
    return true;
  bool found = false;
  ReadPipes(m_out, m_err, m_out_text, m_err_text, Clock::now() + limit,
            [&](const std::string& line) { return found = line.find(text) != std::string::npos; });
  return found;
}

FlashRun BackgroundFlash::Terminate(std::chrono::milliseconds limit) {
  kill(m_pid, SIGTERM);
  const bool finished =
      ReadPipes(m_out, m_err, m_out_text, m_err_text, Clock::now() + limit, nullptr);
  const int status = Reap(m_pid, !finished);
  m_reaped = true;
  return Collect(status, m_out_text, m_err_text, !finished, m_start);
}

Bytes MakeImage(const std::vector<int>& data_blocks, unsigned seed) {
  Bytes image(kImageSpan, 0);
  std::mt19937 random(seed);
  for (int block : data_blocks) {
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(block) * kBlockSize;
    std::generate(first, first + kBlockSize, [&] { return static_cast<std::uint8_t>(random()); });
  }
  return image;
}

Bytes KeepFirstBlocks(const Bytes& image, const std::vector<int>& data_blocks, int blocks_kept) {
  Bytes flash = image;
  for (std::size_t i = static_cast<std::size_t>(blocks_kept); i < data_blocks.size(); ++i) {
    const auto first = flash.begin() + static_cast<std::ptrdiff_t>(data_blocks[i]) * kBlockSize;
    std::fill(first, first + kBlockSize, 0);
  }
  // The simulator's flash covers blocks 0..108 only and never block 0.
  flash.resize(kImageSpan);
  std::fill(flash.begin(), flash.begin() + kBlockSize, 0);
  return flash;
}

long FirstDifference(const Bytes& a, const Bytes& b) {
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end())
    return -1;
  return static_cast<long>(ia - a.begin());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace fw::e2e
