// fwsim: the simulated boot loader on a pseudo-terminal. The tool opens the
// pty's slave as if it were a serial port; fwsim holds the master, feeds
// what arrives to BootLoader and writes its replies back, paced as a real
// line would pace them.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/guards.h"
#include "sim/app_firmware.h"
#include "sim/bootloader.h"
#include "sim/fixture.h"

namespace {

using fw::Bytes;
using fw::Millis;
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Nanos = std::chrono::nanoseconds;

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
// Start bit, 8 data bits, stop bit.
constexpr long long kBitsPerByte = 10;
// Once the last answer is written: at least 50 ms for the pty to hand the
// bytes over to the slave side, at most 2000 ms for a reader that never
// takes them; looked at every 5 ms meanwhile.
constexpr Millis kDrainMin{50};
constexpr Millis kDrainMax{2000};
constexpr Millis kDrainPoll{5};
// A USB serial adapter hands received bytes over in packets of 64 bytes, two
// of them its own status: once 62 are held they go at once.
constexpr std::size_t kUsbPacketBytes = 62;
// --usb-latency up to a second; adapters take at most 255 ms.
constexpr long kMaxUsbLatencyMs = 1000;
// What a ports-folder entry points at once its simulator has ended: devpts
// names its terminals by number only, so no device ever has this name.
constexpr const char* kEndedSuffix = ".fwsim-ended";
// A firmware that takes longer than a minute to start has not (ms).
constexpr long kMaxAppDelayMs = 60'000;
// --app-noise up to 16 MiB: far past anything a tool should hold of one line.
constexpr long kMaxAppNoise = 16L << 20;

const char kHelpText[] =
    "Usage: fwsim [OPTION]...\n"
    "A simulated boot loader on a pseudo-terminal.\n"
    "\n"
    "The first line on standard output is \"fwsim: \" followed by the path of the\n"
    "pseudo-terminal to open as the serial port, e.g. \"fwsim: /dev/pts/7\";\n"
    "nothing else goes to standard output. Messages go to standard error.\n"
    "fwsim ends by itself once CmdClose2 is answered.\n"
    "\n"
    "Options:\n"
    "  --link PATH         make PATH a symbolic link to the pseudo-terminal\n"
    "                      (missing folders are made; an existing symbolic link is\n"
    "                      replaced, anything else is refused); removed at exit\n"
    "                      while it still points there, except a COMn entry of\n"
    "                      the ports folder, which is kept for the next fwsim\n"
    "                      (opening it meanwhile says \"no such device\")\n"
    "  --dump FILE         at exit, write the 55,808-byte flash to FILE (atomically)\n"
    "  --baud N            pace both directions at N baud, 10 bits a byte\n"
    "                      (default 115200; 0 or none: unpaced)\n"
    "  --fault FAULT       inject a fault (repeatable), see below\n"
    "  --wake-after N      announce on the N-th \"+\" (default 1)\n"
    "  --announce HABIT    when to announce again after that: once (never before\n"
    "                      the next reset, the default), every (at every \"+\"\n"
    "                      between frames) or N (at every N-th \"+\" since the\n"
    "                      last announcement or command, N from 2)\n"
    "  --usb-latency MS    play a USB adapter's latency timer: bytes for the tool\n"
    "                      are held until MS ms after the first held byte, or\n"
    "                      until 62 are held, then handed over at once\n"
    "                      (default 0: at once)\n"
    "  --stats FILE        at exit, write figures of the run to FILE as JSON:\n"
    "                      first_wake_s, last_answer_s (seconds since the line\n"
    "                      was up), first_byte (the first byte received, as a\n"
    "                      number), commands, rx_bytes, tx_bytes, and the\n"
    "                      turnaround from an answer's last byte to the next\n"
    "                      command's first byte: turnaround_count,\n"
    "                      turnaround_mean_ms, turnaround_max_ms\n"
    "  --time-limit S      end after S seconds (default 300; fractions allowed)\n"
    "  --fixture           play a fixture whose adapter stays while boards are\n"
    "                      changed behind it: one board at a time, or none; bytes\n"
    "                      sent while none is there are lost. A board is changed\n"
    "                      on SIGUSR1, every --swap-every seconds, or as --boards\n"
    "                      says. A board whose run ended hands over to its\n"
    "                      firmware and answers nothing more. --fault and\n"
    "                      --wake-after and --announce apply to boards --boards\n"
    "                      does not describe\n"
    "  --boards FILE       with --fixture: one board a line, in the order they\n"
    "                      come; words (any order): after=CMD#N or before=CMD#N\n"
    "                      (taken away once it took that command, after or before\n"
    "                      its answer; CMD as in faults, wake for the \"+\"),\n"
    "                      stay=MS (taken away MS ms after its run ended: its\n"
    "                      CmdClose2, or the first \"+\" after its commands),\n"
    "                      gap=MS (the fixture stays empty that long afterwards),\n"
    "                      wake-after=N, announce=HABIT, fault=FAULT\n"
    "                      (repeatable). fwsim ends\n"
    "                      once the last one is taken away\n"
    "  --swap-every S      with --fixture: change the board every S seconds\n"
    "  --board-log FILE    with --fixture: at exit, one JSON line per board:\n"
    "                      board, announcements, openings (CmdOpen1 taken),\n"
    "                      commands, ignored (frames before its announcement and\n"
    "                      opening), finished, bytes_after_finish, announced_only,\n"
    "                      gone (why it was taken away); with --dump D, board\n"
    "                      N's flash goes to D.N\n"
    "  --app-banner TEXT   once CmdClose2 is answered, the board's firmware prints\n"
    "                      TEXT and CR LF; placeholders, from what the flash\n"
    "                      holds: {image-crc32} (zlib's CRC-32 of flash bytes 512\n"
    "                      to 55,807, 8 lowercase hex digits), {image-sha256},\n"
    "                      {serial} (with --app-serial); escapes \\xNN \\r \\n \\t\n"
    "                      \\\\. Without a no-banner fault fwsim ends once the line is\n"
    "                      out; with one, the firmware stays silent until the\n"
    "                      time limit or a signal\n"
    "  --app-delay MS      the firmware's start: its line comes MS ms after\n"
    "                      CmdClose2 (default 100)\n"
    "  --app-baud N        the firmware talks at N baud: a tool listening at\n"
    "                      another rate gets bytes with the high bit set instead\n"
    "                      (default: it is read right at any rate)\n"
    "  --app-serial ADDR:FORMAT  where {serial} is read: ADDR an offset in the\n"
    "                      flash, FORMAT as fwflash's --serial; bytes:N print as\n"
    "                      00:1B:44:11:3A:B7\n"
    "  --app-noise N       N bytes of binary junk (never CR or LF) before the line\n"
    "  --verbose           log every command and reply on standard error\n"
    "  -V, --version       show the version and the guards it was built with\n"
    "  -h, --help          show this text\n"
    "\n"
    "Exit codes:\n"
    "  0  CmdClose2 was answered (the download ran to its end); with --fixture\n"
    "     and --boards, the last board was taken away\n"
    "  1  a system call failed (pseudo-terminal, link, dump, line)\n"
    "  2  bad command line\n"
    "  3  the time limit passed\n"
    "  4  stopped by SIGTERM or SIGINT\n"
    "  5  a vanish fault closed the line\n"
    "Once the line is up, every exit writes the dump; failing to write it gives 1.\n"
    "The last line on standard error says how fwsim ended and where the flash went.\n"
    "\n";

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

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

void Say(const std::string& text) {
  std::fprintf(stderr, "fwsim: %s\n", text.c_str());
}

bool ParseLong(const std::string& text, long min, long max, long& value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max)
    return false;
  value = v;
  return true;
}

// Insertions, deletions, substitutions and swaps of two neighbours that
// turn one name into the other ("--lnik" is one from "--link").
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// "unknown option --lnik: did you mean --link?": the one option the word
// begins, or the nearest within two edits that changes less than half of
// what follows the dashes.
std::string UnknownOption(const std::string& given) {
  static const char* const kOptions[] = {
      "--link",        "--dump",       "--baud",       "--fault",   "--stats",
      "--usb-latency", "--wake-after", "--time-limit", "--verbose", "--help",
      "--version",     "--fixture",    "--boards",     "--swap-every", "--board-log",
      "--announce",    "--app-banner", "--app-delay",  "--app-baud",   "--app-serial",
      "--app-noise"};
  const std::string text = "unknown option " + given;
  if (given.rfind("--", 0) != 0 || given.size() < 4)
    return text;
  std::string best;
  int starting = 0;
  for (const char* option : kOptions) {
    if (std::string(option).rfind(given, 0) == 0) {
      best = option;
      ++starting;
    }
  }
  if (starting != 1) {
    best.clear();
    std::size_t best_distance = 3;
    for (const char* option : kOptions) {
      const std::size_t distance = EditDistance(given, option);
      if (distance < best_distance && 2 * distance < given.size() - 2) {
        best_distance = distance;
        best = option;
      }
    }
  }
  return best.empty() ? text : text + ": did you mean " + best + "?";
}

std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    const auto take = [&]() -> bool {
      if (has_value)
        return true;
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    // A file or link path: present and not empty.
    const auto take_path = [&](std::string& path, const char* what) -> bool {
      if (!take())
        return false;
      if (value.empty()) {
        error = arg + " needs " + what;
        return false;
      }
      path = value;
      return true;
    };

    // Seconds above 0, fractions allowed.
    const auto take_seconds = [&](double& seconds) -> bool {
      if (!take())
        return false;
      char* end = nullptr;
      const double s = value.empty() ? 0 : std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > kMaxTimeLimitS) {
        error = arg + " '" + value + "': expected seconds above 0";
        return false;
      }
      seconds = s;
      return true;
    };

    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version" || arg == "-V") {
      options.version = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--link") {
      if (!take_path(options.link, "a path"))
        return std::nullopt;
    } else if (arg == "--dump") {
      if (!take_path(options.dump, "a file name"))
        return std::nullopt;
    } else if (arg == "--fixture") {
      options.fixture = true;
    } else if (arg == "--board-log") {
      if (!take_path(options.board_log, "a file name"))
        return std::nullopt;
    } else if (arg == "--boards") {
      std::string path;
      if (!take_path(path, "a file name"))
        return std::nullopt;
      std::ifstream file(path);
      if (!file) {
        error = Errno("--boards " + path);
        return std::nullopt;
      }
      options.boards_given = true;
      for (std::string line; std::getline(file, line);) {
        std::string plan_error;
        const auto plan = fw::sim::ParseBoardPlan(line, &plan_error);
        if (!plan) {
          error = path + ": " + plan_error;
          return std::nullopt;
        }
        options.boards.push_back(*plan);
      }
    } else if (arg == "--swap-every") {
      if (!take_seconds(options.swap_every_s))
        return std::nullopt;
    } else if (arg == "--stats") {
      if (!take_path(options.stats, "a file name"))
        return std::nullopt;
    } else if (arg == "--usb-latency") {
      if (!take())
        return std::nullopt;
      if (!ParseLong(value, 0, kMaxUsbLatencyMs, options.usb_latency_ms)) {
        error = "--usb-latency '" + value + "': expected 0 to " + std::to_string(kMaxUsbLatencyMs) +
                " ms";
        return std::nullopt;
      }
    } else if (arg == "--baud") {
      if (!take())
        return std::nullopt;
      long baud = 0;
      if (value == "none") {
        baud = 0;
      } else if (!ParseLong(value, 0, kMaxBaud, baud)) {
        error = "--baud '" + value + "': expected 0 to " + std::to_string(kMaxBaud) + " or none";
        return std::nullopt;
      }
      options.baud = baud;
    } else if (arg == "--wake-after") {
      if (!take())
        return std::nullopt;
      long n = 0;
      if (!ParseLong(value, 1, INT_MAX, n)) {
        error = "--wake-after '" + value + "': expected a whole number from 1";
        return std::nullopt;
      }
      options.wake_after = static_cast<int>(n);
    } else if (arg == "--announce") {
      if (!take())
        return std::nullopt;
      const std::optional<fw::sim::AnnounceHabit> habit =
          fw::sim::ParseAnnounceHabit(value, &error);
      if (!habit) {
        error = "--announce: " + error;
        return std::nullopt;
      }
      options.habit = *habit;
    } else if (arg == "--time-limit") {
      if (!take_seconds(options.time_limit_s))
        return std::nullopt;
    } else if (arg == "--app-banner") {
      if (!take())
        return std::nullopt;
      if (value.empty()) {
        error = "--app-banner needs the line's text";
        return std::nullopt;
      }
      options.app_given.banner = value;
      options.app.emplace();
    } else if (arg == "--app-delay") {
      if (!take())
        return std::nullopt;
      long ms = 0;
      if (!ParseLong(value, 0, kMaxAppDelayMs, ms)) {
        error = "--app-delay '" + value + "': expected 0 to " + std::to_string(kMaxAppDelayMs) +
                " ms";
        return std::nullopt;
      }
      options.app_given.delay = Millis(ms);
    } else if (arg == "--app-baud") {
      if (!take())
        return std::nullopt;
      if (!ParseLong(value, 1, kMaxBaud, options.app_given.baud)) {
        error = "--app-baud '" + value + "': expected 1 to " + std::to_string(kMaxBaud);
        return std::nullopt;
      }
    } else if (arg == "--app-serial") {
      if (!take())
        return std::nullopt;
      const fw::image::SerialFieldParse field = fw::image::ParseSerialField(value);
      if (!field.field) {
        error = "--app-serial '" + value + "': " + field.error;
        return std::nullopt;
      }
      options.app_given.serial = field.field;
    } else if (arg == "--app-noise") {
      if (!take())
        return std::nullopt;
      long n = 0;
      if (!ParseLong(value, 0, kMaxAppNoise, n)) {
        error = "--app-noise '" + value + "': expected 0 to " + std::to_string(kMaxAppNoise);
        return std::nullopt;
      }
      options.app_given.noise = static_cast<std::size_t>(n);
    } else if (arg == "--fault") {
      if (!take())
        return std::nullopt;
      std::string fault_error;
      const auto fault = fw::sim::ParseFault(value, &fault_error);
      if (!fault) {
        error = fault_error;
        return std::nullopt;
      }
      options.faults.push_back(*fault);
    } else {
      error = arg.rfind("-", 0) == 0 ? UnknownOption(arg)
                                     : "unknown argument '" + std::string(argv[i]) + "'";
      return std::nullopt;
    }
  }
  if (options.app) {
    if (const std::optional<std::string> banner_error = fw::sim::BannerError(
            options.app_given.banner, options.app_given.serial.has_value())) {
      error = "--app-banner '" + options.app_given.banner + "': " + *banner_error;
      return std::nullopt;
    }
    options.app = options.app_given;
  } else if (options.app_given.serial || options.app_given.noise > 0 ||
             options.app_given.baud > 0 || options.app_given.delay != fw::sim::AppOptions{}.delay) {
    error = "--app-delay, --app-baud, --app-serial and --app-noise need --app-banner";
    return std::nullopt;
  }
  if (!options.fixture && (options.boards_given || options.swap_every_s > 0 ||
                           !options.board_log.empty())) {
    error = "--boards, --swap-every and --board-log need --fixture";
    return std::nullopt;
  }
  return options;
}

// A signal only writes one byte here; the loop polls the other end, so a
// stop wakes it at once and the exit path runs outside the handler.
int g_signal_pipe[2] = {-1, -1};

extern "C" void OnSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] const ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

bool InstallSignals(std::string& error) {
  if (pipe(g_signal_pipe) != 0) {
    error = Errno("pipe");
    return false;
  }
  for (int fd : g_signal_pipe) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGUSR1, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

struct Line {
  int master = -1;
  // Held open, never read: while no process has the slave open, reads of
  // the master fail with EIO, and the tool opens and closes its port freely.
  int slave = -1;
  std::string path;
};

bool OpenLine(Line& line, std::string& error) {
  line.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.master < 0) {
    error = Errno("posix_openpt");
    return false;
  }
  char name[256];
  if (grantpt(line.master) != 0 || unlockpt(line.master) != 0 ||
      ptsname_r(line.master, name, sizeof name) != 0) {
    error = Errno("pseudo-terminal set-up");
    return false;
  }
  line.path = name;
  line.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line.slave < 0) {
    error = Errno("open " + line.path);
    return false;
  }
  // Raw, so every byte value passes unchanged and nothing is echoed back.
  termios tio{};
  if (tcgetattr(line.slave, &tio) != 0) {
    error = Errno("tcgetattr");
    return false;
  }
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B115200);
  cfsetospeed(&tio, B115200);
  if (tcsetattr(line.slave, TCSANOW, &tio) != 0) {
    error = Errno("tcsetattr");
    return false;
  }
  fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
  return true;
}

void CloseLine(Line& line) {
  if (line.master >= 0)
    close(line.master);
  if (line.slave >= 0)
    close(line.slave);
  line.master = line.slave = -1;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

bool MakeFolders(const std::string& folder, std::string& error) {
  for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/')
      continue;
    const std::string prefix = folder.substr(0, pos);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      error = Errno("mkdir " + prefix);
      return false;
    }
  }
  return true;
}

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = "refusing to replace " + link + ": it is not a symbolic link";
    return false;
  }
  if (!MakeFolders(ParentOf(link), error))
    return false;
  // A new link under a temporary name, then renamed over the old one: a
  // reader never finds the name missing.
  const std::string temp = link + ".fwsim-" + std::to_string(getpid());
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0) {
    error = Errno("symlink " + temp);
    return false;
  }
  if (rename(temp.c_str(), link.c_str()) != 0) {
    error = Errno("rename " + temp + " to " + link);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)) == target)
    unlink(link.c_str());
}

// Where the tool looks for its COMn entries: $XDG_CONFIG_HOME/fwtool/ports,
// ~/.config/fwtool/ports when that is unset or relative.
std::string PortsFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
    return std::string(config) + "/fwtool/ports";
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] != '\0')
    home = env;
  else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr)
    home = user->pw_dir;
  return home + "/.config/fwtool/ports";
}

std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    return {};
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// n of an entry named COMn in any case, as the tool reads them; 0 for any
// other name.
long ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 8)
    return 0;
  std::string prefix = name.substr(0, 3);
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string digits = name.substr(3);
  long number = 0;
  if (prefix != "com" ||
      !std::all_of(digits.begin(), digits.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) ||
      !ParseLong(digits, 1, 0xFFFF, number))
    return 0;
  return number;
}

// "COM3" when `link` is the ports folder's entry for COM3, otherwise empty.
std::string PortsFolderName(const std::string& link) {
  const long number = ComNumber(BaseName(link));
  if (number == 0)
    return {};
  const std::string folder = RealPath(PortsFolder());
  if (folder.empty() || RealPath(ParentOf(link)) != folder)
    return {};
  return "COM" + std::to_string(number);
}

// Another entry for the same number under another case (com1 beside COM1):
// one an ended simulator kept is removed, since this one takes its place;
// any other, when it comes first in name order as the tool reads them,
// wins over `link`, and is returned.
std::string SettleOtherEntries(const std::string& link) {
  const std::string name = BaseName(link);
  const long number = ComNumber(name);
  const std::string folder = ParentOf(link);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return {};
  std::string winner;
  while (const dirent* entry = readdir(dir)) {
    const std::string other = entry->d_name;
    if (other == name || ComNumber(other) != number)
      continue;
    const std::string path = folder + "/" + other;
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    const std::string target = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    const std::string suffix = kEndedSuffix;
    if (target.size() > suffix.size() &&
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
      unlink(path.c_str());
    } else if (other < name && (winner.empty() || other < BaseName(winner))) {
      winner = path;
    }
  }
  closedir(dir);
  return winner;
}

// A COMn entry outlives its simulator, so that the number is not handed to
// the next serial device while the simulator is gone. It is pointed at a
// name no device ever has rather than left on the pty: the kernel gives the
// pty's number to the next terminal or simulator that opens one, and the
// entry would then quietly stand for that. The name holds the entry's own
// (/dev/pts/5.COM1.fwsim-ended), so that two entries kept by simulators
// that had the same pty one after the other are still two devices. Left
// alone when another fwsim has taken the entry meanwhile.
void KeepEntry(const std::string& link, const std::string& target) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || std::string(buffer, static_cast<std::size_t>(n)) != target)
    return;
  std::string ignored;
  if (!MakeLink(link, target + "." + BaseName(link) + kEndedSuffix, ignored))
    unlink(link.c_str());
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Temporary file, then rename: whoever reads FILE sees the old dump or the
// whole new one, never a part.
bool WriteDump(const std::string& path, const Bytes& flash, std::string& error) {
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno("open " + temp);
    return false;
  }
  if (!WriteAll(fd, flash.data(), flash.size())) {
    error = Errno("write " + temp);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  if (close(fd) != 0) {
    error = Errno("close " + temp);
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    error = Errno("rename " + temp + " to " + path);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Nanosecond resolution: a timeout rounded up to whole ms would add about
// 1 ms to every paced byte burst, 6% of a whole download at 115200 baud.
timespec PollTimeout(TimePoint now, TimePoint next) {
  const long long ns = next <= now ? 0 : std::chrono::duration_cast<Nanos>(next - now).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000LL),
                  static_cast<long>(ns % 1'000'000'000LL)};
}

// What --stats reports; times are seconds since the line was up.
struct Stats {
  std::optional<double> first_wake_s;
  std::optional<double> last_answer_s;
  // The line's very first byte: a tool that wakes the loader sends "+"
  // before anything else, never a command left over from another target.
  std::optional<int> first_byte;
  std::size_t commands = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t turnaround_count = 0;
  double turnaround_sum_ms = 0;
  double turnaround_max_ms = 0;
};

std::string StatsJson(const Stats& s) {
  const auto number = [](std::optional<double> v) {
    if (!v)
      return std::string("null");
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", *v);
    return std::string(text);
  };
  const double mean =
      s.turnaround_count == 0 ? 0 : s.turnaround_sum_ms / static_cast<double>(s.turnaround_count);
  return "{\n  \"first_wake_s\": " + number(s.first_wake_s) +
         ",\n  \"last_answer_s\": " + number(s.last_answer_s) +
         ",\n  \"first_byte\": " + (s.first_byte ? std::to_string(*s.first_byte) : "null") +
         ",\n  \"commands\": " + std::to_string(s.commands) +
         ",\n  \"rx_bytes\": " + std::to_string(s.rx_bytes) +
         ",\n  \"tx_bytes\": " + std::to_string(s.tx_bytes) +
         ",\n  \"turnaround_count\": " + std::to_string(s.turnaround_count) +
         ",\n  \"turnaround_mean_ms\": " + number(mean) +
         ",\n  \"turnaround_max_ms\": " + number(s.turnaround_max_ms) + "\n}\n";
}

std::string BoardJson(const fw::sim::BoardRecord& b) {
  const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  return "{\"board\": " + std::to_string(b.index) +
         ", \"announcements\": " + std::to_string(b.announcements) +
         ", \"openings\": " + std::to_string(b.openings) +
         ", \"commands\": " + std::to_string(b.commands) +
         ", \"ignored\": " + std::to_string(b.ignored) + ", \"finished\": " + flag(b.finished) +
         ", \"bytes_after_finish\": " + std::to_string(b.bytes_after_finish) +
         ", \"announced_only\": " + flag(b.announced_only) + ", \"gone\": \"" + b.gone + "\"}\n";
}

class Simulator {
 public:
  Simulator(const Options& options, Line& line)
      : m_options(options),
        m_line(line),
        m_fixture(Plans(options), Endless(options)),
        m_byte_time(options.baud > 0 ? Nanos(kBitsPerByte * 1'000'000'000LL / options.baud)
                                     : Nanos(0)),
        m_usb_latency(Millis(options.usb_latency_ms)),
        m_start(Clock::now()) {}

  static fw::sim::BoardPlan PlainBoard(const Options& options) {
    fw::sim::BoardPlan plan;
    plan.faults = options.faults;
    plan.wake_after = options.wake_after;
    if (options.app)
      plan.firmware = fw::sim::MakeFirmware(*options.app);
    plan.habit = options.habit;
    return plan;
  }
  // Without --fixture: one board, there from the start, whose run ends fwsim.
  static std::vector<fw::sim::BoardPlan> Plans(const Options& options) {
    std::vector<fw::sim::BoardPlan> plans =
        options.fixture ? options.boards : std::vector{PlainBoard(options)};
    // Every board of --boards runs the same firmware.
    if (options.app)
      for (fw::sim::BoardPlan& plan : plans) plan.firmware = fw::sim::MakeFirmware(*options.app);
    return plans;
  }
  static std::optional<fw::sim::BoardPlan> Endless(const Options& options) {
    if (!options.fixture || options.boards_given)
      return std::nullopt;
    return PlainBoard(options);
  }

  int Run() {
    const TimePoint start = m_start;
    const TimePoint deadline = start + std::chrono::duration_cast<Nanos>(
                                           std::chrono::duration<double>(m_options.time_limit_s));
    const Nanos swap_every = std::chrono::duration_cast<Nanos>(
        std::chrono::duration<double>(m_options.swap_every_s));
    TimePoint next_swap = start + swap_every;
    for (;;) {
      TimePoint now = Clock::now();
      if (now >= deadline) {
        Say("time limit of " + FormatSeconds(m_options.time_limit_s) + " s reached");
        return kExitTimeLimit;
      }
      TimePoint next = deadline;
      if (m_options.swap_every_s > 0) {
        if (now >= next_swap) {
          Swap(now);
          next_swap += swap_every;
        }
        next = std::min(next, next_swap);
      }
      if (m_fixture.Advance(now))
        BoardWent("it took no command for a while");
      if (const std::optional<TimePoint> event = m_fixture.NextEvent())
        next = std::min(next, std::max(now, *event));
      switch (Flush(now, next)) {
        case FlushResult::Vanished:
          Say("the line vanishes (fault)");
          return kExitVanished;
        case FlushResult::Failed:
          return kExitSystem;
        case FlushResult::Ok:
          break;
      }
      if (Ended() && m_schedule.empty() && m_unwritten.empty() && m_held.empty()) {
        if (Drained(now))
          return kExitDone;
        next = std::min(next, now + kDrainPoll);
      }

      pollfd fds[2] = {
          {m_line.master, static_cast<short>(POLLIN | (m_unwritten.empty() ? 0 : POLLOUT)), 0},
          {g_signal_pipe[0], POLLIN, 0},
      };
      const timespec timeout = PollTimeout(now, next);
      const int ready = ppoll(fds, 2, &timeout, nullptr);
      if (ready < 0) {
        if (errno == EINTR)
          continue;
        Say(Errno("poll"));
        return kExitSystem;
      }
      if (fds[1].revents != 0) {
        char signal_number = 0;
        if (read(g_signal_pipe[0], &signal_number, 1) == 1 && signal_number == SIGUSR1) {
          if (m_options.fixture)
            Swap(Clock::now());
          continue;
        }
        m_signal = signal_number;
        return kExitSignal;
      }
      if (fds[0].revents & POLLIN) {
        if (!Read(Clock::now()))
          return kExitSystem;
      } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // Cannot happen while the slave is held; better an exit than a spin.
        Say("the pseudo-terminal master reports an error");
        return kExitSystem;
      }
    }
  }

  std::vector<fw::sim::BoardRecord> Boards() const { return m_fixture.Records(); }
  // The signal that stopped the run, 0 when none did.
  int StopSignal() const { return m_signal; }
  Stats RunStats() const {
    Stats stats = m_stats;
    for (const fw::sim::BoardRecord& board : m_fixture.Records())
      stats.commands += static_cast<std::size_t>(board.commands);
    return stats;
  }

 private:
  enum class FlushResult { Ok, Vanished, Failed };

  // Without --fixture the one board's run ends fwsim; with it, the last
  // board of --boards being taken away does.
  bool Ended() const {
    if (m_options.fixture)
      return m_fixture.Over();
    const fw::sim::BootLoader* board = m_fixture.Board();
    // A firmware that stays silent runs on: the line stays.
    return board != nullptr && board->Finished() && !board->BannerWithheld();
  }

  void Swap(TimePoint now) {
    if (m_fixture.Swap(now))
      BoardWent("swapped");
  }

  // What the board still owed the line goes with it; what the adapter
  // holds stays.
  void BoardWent(const char* how) {
    m_schedule.clear();
    if (m_options.verbose)
      Say("board " + std::to_string(m_fixture.Records().size() - 1) + " taken away (" + how + ")");
  }

  // Bytes that leave the line in one write, or the line going away.
  struct Out {
    Bytes bytes;
    bool vanish;
    long baud = 0;  // the rate they go out at; 0: the line's own
  };

  static std::string FormatSeconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", s);
    return text;
  }

  // Each byte takes one byte time on the line, beginning no earlier than
  // it was read and no earlier than the previous byte had arrived; a
  // command is complete when its last byte has. Replies are scheduled from
  // there, which is all the loader's timing needs.
  bool Read(TimePoint now) {
    std::uint8_t buffer[4096];
    const ssize_t n = read(m_line.master, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        return true;
      Say(Errno("read " + m_line.path));
      return false;
    }
    if (!m_stats.first_byte && n > 0)
      m_stats.first_byte = buffer[0];
    m_stats.rx_bytes += static_cast<std::uint64_t>(n);
    if (m_answer_out && n > 0) {
      const double ms = std::chrono::duration<double, std::milli>(now - *m_answer_out).count();
      ++m_stats.turnaround_count;
      m_stats.turnaround_sum_ms += ms;
      m_stats.turnaround_max_ms = std::max(m_stats.turnaround_max_ms, ms);
    }
    m_answer_out.reset();
    if (!m_stats.first_wake_s && n > 0 && buffer[0] == '+')
      m_stats.first_wake_s = Seconds(now);
    for (ssize_t i = 0; i < n; ++i) {
      const TimePoint arrival = std::max(now, m_rx_free) + m_byte_time;
      m_rx_free = arrival;
      const fw::sim::BootLoader* board = m_fixture.Board();
      if (!m_options.fixture && (board == nullptr || board->Finished() || board->Vanished()))
        continue;
      const std::size_t received = board != nullptr ? board->Received().size() : 0;
      const std::vector<fw::sim::Reply> replies = m_fixture.OnBytes(Bytes{buffer[i]}, arrival);
      if (m_options.verbose && board != nullptr && board == m_fixture.Board() &&
          board->Received().size() != received) {
        Say("command " + fw::BytesToHex(board->Received().back()));
      }
      Schedule(replies, arrival);
    }
    return true;
  }

  void Schedule(const std::vector<fw::sim::Reply>& replies, TimePoint complete) {
    for (const fw::sim::Reply& reply : replies) {
      const TimePoint at = complete + reply.delay;
      if (m_options.verbose) {
        Say(reply.vanish ? std::string("vanish")
                         : "reply " + fw::BytesToHex(reply.bytes) + " after " +
                               std::to_string(reply.delay.count()) + " ms" +
                               (reply.gap.count() > 0
                                    ? ", " + std::to_string(reply.gap.count()) + " ms apart"
                                    : std::string()));
      }
      // Equal times keep their order of insertion in a multimap.
      if (reply.whole) {
        m_schedule.emplace(at, Out{reply.bytes, false, reply.baud});
      } else {
        for (std::size_t i = 0; i < reply.bytes.size(); ++i)
          m_schedule.emplace(at + static_cast<int>(i) * reply.gap,
                             Out{{reply.bytes[i]}, false, reply.baud});
      }
      if (reply.vanish)
        m_schedule.emplace(at, Out{{}, true});
    }
  }

  // Writes every byte whose time on the line is over by `now`. A byte
  // leaves once its own byte time has passed after the later of its due
  // time and the end of the byte before it. `next` learns when the next
  // one is due.
  FlushResult Flush(TimePoint now, TimePoint& next) {
    if (!m_unwritten.empty()) {
      if (!WriteSome(m_unwritten))
        return FlushResult::Failed;
      if (!m_unwritten.empty())
        return FlushResult::Ok;
    }
    Bytes batch;
    bool vanish = false;
    while (!m_schedule.empty()) {
      const auto it = m_schedule.begin();
      const TimePoint begin = std::max(it->first, m_tx_free);
      if (it->second.vanish) {
        if (begin > now) {
          next = std::min(next, begin);
          break;
        }
        vanish = true;
        break;
      }
      const TimePoint end = begin + m_byte_time * static_cast<int>(it->second.bytes.size());
      if (end > now) {
        next = std::min(next, end);
        break;
      }
      const Bytes bytes = AtReaderRate(it->second);
      if (m_usb_latency > Nanos(0))
        Hold(bytes, begin, batch);
      else
        batch.insert(batch.end(), bytes.begin(), bytes.end());
      m_tx_free = end;
      m_schedule.erase(it);
    }
    if (!m_held.empty()) {
      const TimePoint due = m_held_since + m_usb_latency;
      if (vanish || due <= now) {
        batch.insert(batch.end(), m_held.begin(), m_held.end());
        m_held.clear();
      } else {
        next = std::min(next, due);
      }
    }
    if (!batch.empty()) {
      m_last_write = now;
      m_unwritten = std::move(batch);
      if (!WriteSome(m_unwritten))
        return FlushResult::Failed;
    }
    return vanish ? FlushResult::Vanished : FlushResult::Ok;
  }

  // The adapter's side: each byte is in its buffer once the line has carried
  // it; the buffer goes to the tool when a packet is full, or (in Flush)
  // when the latency timer, started by its first byte, runs out.
  void Hold(const Bytes& bytes, TimePoint begin, Bytes& batch) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (m_held.empty())
        m_held_since = begin + m_byte_time * static_cast<int>(i + 1);
      m_held.push_back(bytes[i]);
      if (m_held.size() >= kUsbPacketBytes) {
        batch.insert(batch.end(), m_held.begin(), m_held.end());
        m_held.clear();
      }
    }
  }

  // What a reader set to another rate than the sender's makes of the
  // bytes: every one wrong, with its high bit set, never a CR or LF; the
  // same for the same bytes. The reader's rate is the pseudo-terminal's, as
  // the tool set it; one that is not a standard rate counts as right.
  Bytes AtReaderRate(const Out& out) const {
    if (out.baud == 0)
      return out.bytes;
    termios tio{};
    if (tcgetattr(m_line.slave, &tio) != 0)
      return out.bytes;
    const long reader = StandardRate(cfgetospeed(&tio));
    if (reader == 0 || reader == out.baud)
      return out.bytes;
    Bytes garbled;
    garbled.reserve(out.bytes.size());
    for (const std::uint8_t byte : out.bytes)
      garbled.push_back(static_cast<std::uint8_t>(0x80 | ((byte * 37u + 0x5Bu) & 0x7Fu)));
    return garbled;
  }

  static long StandardRate(speed_t speed) {
    static constexpr std::pair<speed_t, long> kRates[] = {
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
        {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
    };
    for (const auto& [code, rate] : kRates)
      if (code == speed)
        return rate;
    return 0;
  }

  double Seconds(TimePoint at) const { return std::chrono::duration<double>(at - m_start).count(); }

  // Writes what the master takes now; the rest waits for POLLOUT (only
  // when the slave side's input is full because nobody reads it).
  bool WriteSome(Bytes& bytes) {
    const ssize_t n = write(m_line.master, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR)
        return true;
      Say(Errno("write " + m_line.path));
      return false;
    }
    bytes.erase(bytes.begin(), bytes.begin() + n);
    m_stats.tx_bytes += static_cast<std::uint64_t>(n);
    if (bytes.empty()) {
      // The turnaround counts from answers to commands only: after the
      // announcement the tool first finishes its wake-up pause.
      const TimePoint out = Clock::now();
      m_stats.last_answer_s = Seconds(out);
      if (const fw::sim::BootLoader* board = m_fixture.Board();
          board != nullptr && !board->Received().empty())
        m_answer_out = out;
    }
    return true;
  }

  // The last answer has reached the reader, or it had its chance.
  bool Drained(TimePoint now) const {
    if (now < m_last_write + kDrainMin)
      return false;
    int waiting = 0;
    if (ioctl(m_line.slave, FIONREAD, &waiting) != 0)
      return true;
    return waiting == 0 || now >= m_last_write + kDrainMax;
  }

  const Options& m_options;
  Line& m_line;
  fw::sim::Fixture m_fixture;
  const Nanos m_byte_time;
  const Nanos m_usb_latency;
  const TimePoint m_start;
  Bytes m_held;  // in the simulated adapter, not yet handed over
  TimePoint m_held_since{};
  // When the last answer was handed over, until the next bytes arrive.
  std::optional<TimePoint> m_answer_out;
  Stats m_stats;
  std::multimap<TimePoint, Out> m_schedule;
  Bytes m_unwritten;
  TimePoint m_rx_free{};
  TimePoint m_tx_free{};
  TimePoint m_last_write{};
  int m_signal = 0;
};

// How the run ended, for the last line on stderr.
std::string Ending(int code, int signal_number) {
  switch (code) {
    case kExitDone:
      return "the download ran to its end (CmdClose2 answered)";
    case kExitTimeLimit:
      return "the time limit passed";
    case kExitSignal:
      return signal_number == SIGINT    ? "stopped by SIGINT (Ctrl-C)"
             : signal_number == SIGTERM ? "stopped by SIGTERM"
                                        : "stopped by a signal";
    case kExitVanished:
      return "a vanish fault closed the line";
    default:
      return "a system call failed (see above)";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<Options> options = ParseArgs(argc, argv, error);
  if (!options) {
    Say(error);
    std::fprintf(stderr, "Try 'fwsim --help'.\n");
    return kExitUsage;
  }
  if (options->help) {
    std::fputs(kHelpText, stdout);
    std::fputs(fw::sim::FaultUsage().c_str(), stdout);
    return kExitDone;
  }
  if (options->version) {
    // The guards are the ones a tool must be built with to talk to it.
    std::printf("fwsim %s (open guard %s, close guard %s)\n", FWTOOL_VERSION, fw::kOpenGuardText,
                fw::kCloseGuardText);
    return kExitDone;
  }
  // The default timer slack (50 us) would let every paced wait overrun and
  // make the simulated line slower than the one it stands for.
  prctl(PR_SET_TIMERSLACK, 1UL);
  for (const auto& [option, file] :
       {std::pair<const char*, const std::string&>{"--dump", options->dump},
        {"--stats", options->stats}}) {
    if (!file.empty() && access(ParentOf(file).c_str(), W_OK) != 0) {
      Say(Errno(std::string(option) + " " + file));
      return kExitSystem;
    }
  }

  Line line;
  if (!InstallSignals(error) || !OpenLine(line, error)) {
    Say(error);
    CloseLine(line);
    return kExitSystem;
  }
  if (!options->link.empty() && !MakeLink(options->link, line.path, error)) {
    Say(error);
    CloseLine(line);
    return kExitSystem;
  }
  std::printf("fwsim: %s\n", line.path.c_str());
  std::fflush(stdout);
  // A shadowed entry is no COM port: it goes at exit like any other link.
  std::string com_name = options->link.empty() ? std::string() : PortsFolderName(options->link);
  if (!com_name.empty()) {
    if (const std::string winner = SettleOtherEntries(options->link); !winner.empty()) {
      Say("warning: " + winner + " maps " + com_name + " first, so " + options->link +
          " is not used; remove one of them");
      com_name.clear();
    } else {
      Say("ready as " + com_name + " (" + options->link + " -> " + line.path + ")");
    }
  }

  Simulator simulator(*options, line);
  int code = simulator.Run();
  const std::string ending = Ending(code, simulator.StopSignal());

  // The line goes first, so a vanish is seen at once and a stop frees the
  // port before the file work.
  CloseLine(line);
  if (!com_name.empty())
    KeepEntry(options->link, line.path);
  else if (!options->link.empty())
    RemoveLink(options->link, line.path);
  const std::vector<fw::sim::BoardRecord> boards = simulator.Boards();
  std::string flash_went = "no --dump was given, so the flash was not kept";
  if (!options->dump.empty()) {
    bool written = true;
    for (const fw::sim::BoardRecord& board : boards) {
      const std::string file =
          options->fixture ? options->dump + "." + std::to_string(board.index) : options->dump;
      if (!WriteDump(file, board.flash, error)) {
        Say(error);
        written = false;
      }
    }
    flash_went = !written ? "the flash could not be written to " + options->dump
                 : options->fixture
                     ? "the flash of board N is in " + options->dump + ".N, " +
                           std::to_string(boards.size()) + " boards"
                     : "the flash is in " + options->dump;
    if (!written)
      code = kExitSystem;
  }
  if (!options->board_log.empty()) {
    std::string lines;
    for (const fw::sim::BoardRecord& b : boards) lines += BoardJson(b);
    if (!WriteDump(options->board_log, Bytes(lines.begin(), lines.end()), error)) {
      Say(error);
      code = kExitSystem;
    }
  }
  if (!options->stats.empty()) {
    const std::string json = StatsJson(simulator.RunStats());
    if (!WriteDump(options->stats, Bytes(json.begin(), json.end()), error)) {
      Say(error);
      code = kExitSystem;
    }
  }
  if (!com_name.empty())
    Say(com_name + " stays this simulator's until the next fwsim --link " + options->link +
        "; meanwhile it is not listed and opening it says \"no such device\"");
  Say("ended: " + ending + "; " + flash_went);
  return code;
}
