/*
 * Runs fwflash as a child process and turns its exit status and output into a FlashRun that tests
 * can compare. Output is read until the pipes close or the time limit passes, then the child is
 * waited for or killed, and the trace on stderr is parsed into command and answer pairs.
 * BackgroundFlash splits the same path into start, wait for a line and terminate, so that a test
 * can act while the tool runs. The remaining functions build images, work out the flash contents
 * to expect and compare the two.
 */
#include "tests/e2e/flash_process.h"

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "download/download.h"

namespace fw::e2e {
namespace {

using test::ChildProcess;
using Clock = ChildProcess::Clock;

// Reads both pipes until the child closes them, `until` passes, or `stop`
// says enough (asked with each new stderr line). Returns false on time-out.
bool ReadLines(ChildProcess& child, Clock::time_point until,
               const std::function<bool(const std::string&)>& stop) {
  // Text read by an earlier call is not offered to `stop` again, so a caller interested in it must
  // search Err() first, as WaitForLine does.
  std::size_t seen = child.Err().size();
  return child.Read(until, [&] {
    if (!stop)
      return false;
    const std::string& err = child.Err();
    // One read can bring several lines or half of one: the loop hands over each finished line and
    // leaves an unfinished tail for the next round.
    for (std::size_t nl = err.find('\n', seen); nl != std::string::npos;
         nl = err.find('\n', seen)) {
      const std::string line = err.substr(seen, nl - seen);
      // Moved on before `stop` is asked, so no line is offered twice.
      seen = nl + 1;
      if (stop(line))
        return true;
    }
    return false;
  });
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "[  0.239109] > CmdCheck 03 04 F4 9C": the stamp in seconds, the
// direction and the rest; false for any other line.
bool SplitTraceLine(const std::string& line, double& stamp, char& direction, std::string& rest) {
  if (line.size() < 4 || line[0] != '[')
    return false;
  // In the example above, the bracket is at 11, the direction at 13, a space at 14 and the rest
  // from 15. The rest is empty if the line ends at that space.
  const std::size_t close = line.find("] ");
  if (close == std::string::npos || close + 3 >= line.size() || line[close + 3] != ' ') {
    return false;
  }
  direction = line[close + 2];
  if (direction != '>' && direction != '<')
    return false;
  // stod skips the padding before the number and throws when there is none, which marks a
  // bracketed line that is no trace line.
  try {
    stamp = std::stod(line.substr(1, close - 1));
  } catch (const std::exception&) {
    return false;
  }
  rest = line.substr(close + 4);
  return true;
}

// Pairs each command line with the answer line after it:
// "[  1.740875] < (nothing) (unanswered)" gives the outcome "unanswered".
std::vector<Exchange> ParseTrace(const std::vector<std::string>& lines) {
  std::vector<Exchange> exchanges;
  // True while the last command still lacks its answer. A command that never gets one keeps an end
  // stamp of 0 and an empty outcome.
  bool open = false;
  for (const std::string& line : lines) {
    double stamp = 0;
    char direction = 0;
    std::string rest;
    if (!SplitTraceLine(line, stamp, direction, rest))
      continue;
    if (direction == '>') {
      // The wake-up's summary line ("> 2B x 3 ...") is no command.
      open = rest.rfind("Cmd", 0) == 0;
      if (open)
        exchanges.push_back({rest.substr(0, rest.find(' ')), stamp, 0, ""});
    } else if (open && !rest.empty() && rest.back() == ')') {
      // The last parenthesis counts, since the answer itself may hold one: in "(nothing)
      // (unanswered)" it is at 10 of 22 characters, which leaves the 10 characters of
      // "unanswered".
      const std::size_t paren = rest.rfind('(');
      exchanges.back().ended_s = stamp;
      exchanges.back().outcome = rest.substr(paren + 1, rest.size() - paren - 2);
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
  // Taken after the child has ended, so the wall time includes the wait or the kill.
  run.wall = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return run;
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
  ChildProcess child;
  child.Start(FWFLASH_PATH, args);
  std::function<bool(const std::string&)> on_line;
  if (hook) {
    on_line = [&](const std::string& line) {
      // The hook gets the pid so that it can signal the child. Its caller returns false, so a hook
      // cannot end the reading early.
      hook(line, child.Pid());
      return false;
    };
  }
  const bool finished = ReadLines(child, start + limit, on_line);
  // The pipes are drained before the wait, because a child blocked on a full pipe would never
  // exit. After a time-out the status comes from Kill, so check timed_out first.
  const int status = finished ? child.Wait() : child.Kill();
  return Collect(status, child.Out(), child.Err(), !finished, start);
}

BackgroundFlash::BackgroundFlash(const std::vector<std::string>& args) : m_start(Clock::now()) {
  m_child.Start(FWFLASH_PATH, args);
}

BackgroundFlash::~BackgroundFlash() = default;

bool BackgroundFlash::WaitForLine(const std::string& text, std::chrono::milliseconds limit) {
  // The line may have arrived during an earlier wait, and ReadLines looks only at new text.
  if (m_child.Err().find(text) != std::string::npos)
    return true;
  bool found = false;
  // `found` stays false both on time-out and when the child closes its pipes without printing the
  // text.
  ReadLines(m_child, Clock::now() + limit,
            [&](const std::string& line) { return found = line.find(text) != std::string::npos; });
  return found;
}

FlashRun BackgroundFlash::Terminate(std::chrono::milliseconds limit) {
  m_child.Signal(SIGTERM);
  // The limit counts from the signal, while the reported wall time counts from the construction.
  const bool finished = ReadLines(m_child, Clock::now() + limit, nullptr);
  const int status = finished ? m_child.Wait() : m_child.Kill();
  return Collect(status, m_child.Out(), m_child.Err(), !finished, m_start);
}

Bytes MakeImage(const std::vector<int>& data_blocks, unsigned seed) {
  Bytes image(kImageSpan, 0);
  // One generator serves the blocks in list order, so the same seed with another order or list
  // gives different data.
  std::mt19937 random(seed);
  for (int block : data_blocks) {
    const auto first = image.begin() + static_cast<std::ptrdiff_t>(block) * kBlockSize;
    std::generate(first, first + kBlockSize, [&] { return static_cast<std::uint8_t>(random()); });
  }
  return image;
}

Bytes KeepFirstBlocks(const Bytes& image, const std::vector<int>& data_blocks, int blocks_kept) {
  Bytes flash = image;
  // With blocks {1, 108} and one kept, the loop starts at index 1 and blanks block 108 only. The
  // image must reach the end of each blanked block, as the resize comes later.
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
  // The four-iterator form stops at the shorter input. If one is a prefix of the other, the result
  // is the shorter length: 10 for sizes 10 and 12.
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ia == a.end() && ib == b.end())
    return -1;
  return static_cast<long>(ia - a.begin());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers both the open
  // and the write.
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

}  // namespace fw::e2e
