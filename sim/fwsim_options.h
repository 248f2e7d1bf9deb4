#pragma once

// fwsim's command line: its options, its help and its exit codes, and the
// words it says on stderr.

#include <optional>
#include <string>
#include <vector>

#include "link/seam.h"
#include "sim/app_firmware.h"
#include "sim/bootloader.h"
#include "sim/fixture.h"

namespace fw::fwsim {

enum ExitCode {
  kExitDone = 0,       // CmdClose2 was handled and its answer went out; with
                       // --fixture: the last board of --boards was taken away
  kExitSystem = 1,     // a system call failed: pty, link, dump, line I/O
  kExitUsage = 2,      // bad command line
  kExitTimeLimit = 3,  // --time-limit passed first
  kExitSignal = 4,     // SIGTERM or SIGINT
  kExitVanished = 5,   // a vanish fault closed the line
};

constexpr long kDefaultBaud = 115200;
constexpr long kMaxBaud = 10'000'000;
// 300 s: a whole image at 115200 baud takes well under 30 s, so only a run
// that nobody drives to its end meets this.
constexpr double kDefaultTimeLimitS = 300;
constexpr double kMaxTimeLimitS = 7 * 24 * 3600;
// --usb-latency up to a second; adapters take at most 255 ms.
constexpr long kMaxUsbLatencyMs = 1000;
// A firmware that takes longer than a minute to start has not (ms).
constexpr long kMaxAppDelayMs = 60'000;
// --app-noise up to 16 MiB: far past anything a tool should hold of one line.
constexpr long kMaxAppNoise = 16L << 20;

struct Options {
  std::string link;
  std::string dump;
  std::string stats;
  long baud = kDefaultBaud;
  long usb_latency_ms = 0;
  int wake_after = 1;
  fw::sim::AnnounceHabit habit;
  double time_limit_s = kDefaultTimeLimitS;
  std::vector<fw::sim::Fault> faults;
  bool fixture = false;
  std::vector<fw::sim::BoardPlan> boards;  // from --boards
  bool boards_given = false;
  double swap_every_s = 0;
  std::string board_log;
  std::optional<fw::sim::AppOptions> app;  // --app-banner and its companions
  fw::sim::AppOptions app_given;           // the companions, until --app-banner is known
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// The help, without the faults' part (sim::FaultUsage()).
extern const char kHelpText[];

// The options, or nothing with `error` set to the one line to say.
std::optional<Options> ParseArgs(int argc, char** argv, std::string& error);

// A whole number from `min` to `max`, nothing else.
bool ParseLong(const std::string& text, long min, long max, long& value);

// "what: the system's reason".
std::string Errno(const std::string& what);
// "fwsim: text" on stderr.
void Say(const std::string& text);

}  // namespace fw::fwsim
