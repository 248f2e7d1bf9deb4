/*
 * Turns the command line into an Options value or one error message, and holds the help text and
 * the small helpers for messages and whole numbers. ParseArgs walks the arguments once and checks
 * each value as it comes; rules that join several options wait until the loop is done, so their
 * order on the command line does not matter. It stops at the first mistake, with the error set and
 * no Options returned. Paths for the link and the output files are only stored, while the --boards
 * file is read at once.
 */
#include "sim/fwsim_options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/text/nearest_name.h"

namespace fw::fwsim {

namespace {

// "unknown option --lnik: did you mean --link?" (platform::NearestName).
std::string UnknownOption(const std::string& given) {
  // Long names without their dashes, kept by hand beside the branches of ParseArgs. An option
  // missing here still works, but a misspelling of it gets no suggestion or a wrong one.
  static const std::vector<std::string> kOptions{
      "link",        "dump",       "baud",       "fault",   "stats",
      "usb-latency", "wake-after", "time-limit", "verbose", "help",
      "version",     "fixture",    "boards",     "swap-every", "board-log",
      "announce",    "app-banner", "app-delay",  "app-baud",   "app-serial",
      "app-noise"};
  const std::string text = "unknown option " + given;
  // Short options and a lone "-" get the plain message, since the names to compare with are all
  // long ones.
  if (given.rfind("--", 0) != 0)
    return text;
  const std::string best = platform::NearestName(std::string_view(given).substr(2), kOptions);
  return best.empty() ? text : text + ": did you mean --" + best + "?";
}

}  // namespace

// A const array at namespace scope is private to its source file unless it is declared extern, and
// main prints this one from another file.
extern const char kHelpText[];
// main prints the fault syntax straight after this text, which is what "see below" at --fault
// points to and why it closes with an empty line. Defaults and limits are written out here as
// plain text, so a change to the option defaults or to the way an option is parsed needs the same
// change here.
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

// Reads errno when called, so it belongs right after the call that failed, before anything else
// can overwrite it.
std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Standard error, because a caller reads the path of the pseudo-terminal from standard output.
void Say(const std::string& text) {
  std::fprintf(stderr, "fwsim: %s\n", text.c_str());
}

// The whole text must be one decimal number within min and max. On failure value keeps what it
// had, so callers can pass an option's field directly without losing its default.
bool ParseLong(const std::string& text, long min, long max, long& value) {
  // strtol turns an empty text into 0 with nothing left over, which would pass for a real 0.
  if (text.empty())
    return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would make a
  // good number fail.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < min || v > max)
    return false;
  value = v;
  return true;
}

std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // Only words with two dashes are split, and at the first '=': "--app-banner=a=b" gives the
    // value "a=b". The flag is kept apart from the value so that "--dump=" counts as given but
    // empty instead of swallowing the next argument.
    if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Fetches the value for an option that needs one, from behind the '=' or from the next
    // argument. It moves the loop's own index on, so a branch must call it just once.
    const auto take = [&]() -> bool {
      if (has_value)
        return true;
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      // The next argument is taken as it is, even if it starts with a dash: "--dump --stats" names
      // a file "--stats".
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
      // The test for an empty value has to come before *end, since end is still null then. strtod
      // also reads "nan", which passes both comparisons because they are false for it, so isfinite
      // has to refuse it.
      if (value.empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > kMaxTimeLimitS) {
        error = arg + " '" + value + "': expected seconds above 0";
        return false;
      }
      seconds = s;
      return true;
    };

    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help and --version, so a mistake elsewhere on the command line is
      // still reported instead of the help.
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
        // A stream does not say why it could not be opened, so the reason is taken from errno.
        error = Errno("--boards " + path);
        return std::nullopt;
      }
      // Noted apart from the list, because an empty file adds no boards and would otherwise look
      // like no --boards at all.
      options.boards_given = true;
      // A blank line is a plain board, not a separator: "stay=5", an empty line and "stay=5" make
      // three boards. A second --boards adds its boards behind those of the first.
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
      // "none" is another word for 0, which means unpaced.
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
      // INT_MAX as the upper bound keeps the cast to int below from changing the number.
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
        // The parser has already put its reason into error; this only sets the option's name in
        // front.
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
      // The firmware's settings gather in app_given, whether they come before or after
      // --app-banner. They reach options.app only after the loop.
      options.app_given.banner = value;
      // Only a mark that a banner was asked for; its default contents are replaced once all
      // arguments are read.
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
      // Starts at 1, unlike --baud, because the check after the loop recognises a given rate by
      // its being above 0.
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
      // The lower bound of 0 keeps the conversion to an unsigned size from turning a negative
      // count into a huge one.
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
      // Each --fault adds one, in the order given, whereas most other options keep just the last
      // value.
      options.faults.push_back(*fault);
    } else {
      // Here arg has lost its "=value", so "--lnik=/tmp/x" is reported as "--lnik" and compared
      // with the known names without the path getting in the way.
      error = arg.rfind("-", 0) == 0 ? UnknownOption(arg)
                                     : "unknown argument '" + std::string(argv[i]) + "'";
      return std::nullopt;
    }
  }
  if (options.app) {
    // Checked only now because the banner's placeholders depend on whether --app-serial was given,
    // and that option may follow --app-banner.
    if (const std::optional<std::string> banner_error = fw::sim::BannerError(
            options.app_given.banner, options.app_given.serial.has_value())) {
      error = "--app-banner '" + options.app_given.banner + "': " + *banner_error;
      return std::nullopt;
    }
    options.app = options.app_given;
  } else if (options.app_given.serial || options.app_given.noise > 0 ||
             options.app_given.baud > 0 || options.app_given.delay != fw::sim::AppOptions{}.delay) {
    // Without a banner the firmware prints nothing, so settings for it are refused rather than
    // dropped in silence. They are noticed by values that differ from the defaults.
    error = "--app-delay, --app-baud, --app-serial and --app-noise need --app-banner";
    return std::nullopt;
  }
  // The fixture options are refused without --fixture, wherever it stands on the command line. A
  // swap interval above 0 means it was given, as take_seconds accepts nothing else. --fixture
  // alone is fine.
  if (!options.fixture && (options.boards_given || options.swap_every_s > 0 ||
                           !options.board_log.empty())) {
    error = "--boards, --swap-every and --board-log need --fixture";
    return std::nullopt;
  }
  return options;
}

}  // namespace fw::fwsim
