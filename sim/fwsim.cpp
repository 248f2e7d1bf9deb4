// fwsim: the simulated boot loader on a pseudo-terminal. The tool opens the
// pty's slave as if it were a serial port; fwsim holds the master, feeds
// what arrives to BootLoader and writes its replies back, paced as a real
// line would pace them. Its pieces: the command line (fwsim_options), the
// line (fwsim_line), the ports folder's entries (fwsim_ports), what it
// leaves behind (fwsim_outputs) and the paced loop (fwsim_pacing).

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "link/guards.h"
#include "sim/fwsim_line.h"
#include "sim/fwsim_options.h"
#include "sim/fwsim_outputs.h"
#include "sim/fwsim_pacing.h"
#include "sim/fwsim_ports.h"

using namespace fw::fwsim;
using fw::Bytes;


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

  const SimulatorEnd end = Simulate(*options, line);
  int code = end.code;
  const std::string ending = Ending(code, end.signal);

  // The line goes first, so a vanish is seen at once and a stop frees the
  // port before the file work.
  CloseLine(line);
  if (!com_name.empty())
    KeepEntry(options->link, line.path);
  else if (!options->link.empty())
    RemoveLink(options->link, line.path);
  const std::vector<fw::sim::BoardRecord>& boards = end.boards;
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
    const std::string json = StatsJson(end.stats);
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

