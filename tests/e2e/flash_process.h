#pragma once

// Runs fwflash as a child process and reads what it says: the exit status,
// the summary line on stdout, the message lines and the --trace of every
// exchange on stderr. No Qt; the child is stopped by its own process id.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "station/exit_codes.h"
#include "tests/support/child_process.h"

namespace fw::e2e {

inline constexpr int kDone = station::kExitDone;
inline constexpr int kFailed = station::kExitFailed;
inline constexpr int kOpenRefused = station::kExitOpenRefused;
inline constexpr int kStopped = station::kExitStopped;
inline constexpr int kImageUnreadable = station::kExitImage;
inline constexpr int kPortError = station::kExitPort;

// One command and its answer as --trace shows them.
struct Exchange {
  std::string command;  // "CmdPiece"
  double sent_s = 0;    // seconds since the run began
  double ended_s = 0;   // when the wait ended
  std::string outcome;  // "accepted", "refused", "unanswered", "answer with a bad CRC"
  double Millis() const { return (ended_s - sent_s) * 1000.0; }
};

struct FlashRun {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::vector<std::string> err_lines;
  std::vector<Exchange> exchanges;
  std::chrono::milliseconds wall{0};

  // The last line on stderr: the run's verdict.
  std::string LastMessage() const { return err_lines.empty() ? "" : err_lines.back(); }
  std::vector<std::string> Commands() const;
  std::string Describe() const;  // for failure messages
};

// Called with each stderr line as it arrives, and the child's pid, so a
// test can act at a given point of the run (for example, pull the line).
using LineHook = std::function<void(const std::string& line, pid_t child)>;

// Runs `args` (fwflash's arguments, without the program name). A child
// still running at `limit` is killed and the run marked timed_out.
FlashRun RunFwflash(const std::vector<std::string>& args,
                    std::chrono::milliseconds limit = std::chrono::seconds(30),
                    const LineHook& hook = {});

// Another process, same reading; for holding a port while fwflash runs.
class BackgroundFlash {
 public:
  explicit BackgroundFlash(const std::vector<std::string>& args);
  ~BackgroundFlash();
  BackgroundFlash(const BackgroundFlash&) = delete;
  BackgroundFlash& operator=(const BackgroundFlash&) = delete;

  // Blocks until a stderr line containing `text` appears (true) or the
  // child ends or `limit` passes (false).
  bool WaitForLine(const std::string& text, std::chrono::milliseconds limit);
  // SIGTERM, then the rest of the run as RunFwflash gives it.
  FlashRun Terminate(std::chrono::milliseconds limit = std::chrono::seconds(10));
  pid_t Pid() const { return m_child.Pid(); }

 private:
  test::ChildProcess m_child;
  std::chrono::steady_clock::time_point m_start;
};

// 55,808 bytes whose listed blocks (1..108) hold pseudo-random data from
// `seed` and whose other blocks are zero.
Bytes MakeImage(const std::vector<int>& data_blocks, unsigned seed);
// `image` with every block from `blocks_kept`-th data block on zeroed, as
// the flash stands when only the first data blocks were committed.
Bytes KeepFirstBlocks(const Bytes& image, const std::vector<int>& data_blocks, int blocks_kept);
// Index of the first byte where two flashes differ, or -1; for messages.
long FirstDifference(const Bytes& a, const Bytes& b);

void WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace fw::e2e
