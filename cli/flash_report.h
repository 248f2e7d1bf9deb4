#pragma once

#include <string>

#include "cli/terminal_controls.h"
#include "cli/wire_seam.h"
#include "download/download.h"

namespace fw::cli {

// Which command ended the run and how, from the run's result:
// "CmdPiece 2 of block 5 refused (status 0x01)",
// "CmdCheck of block 7 answered with another block CRC (expected 1A2B, reported 0000)".
std::string DescribeFailure(const DownloadResult& result);

// The exit code for a run that ended without a port error.
int ExitCodeFor(DownloadExit exit);

// The one line fwflash writes to stdout after a run, as key=value pairs
// separated by single spaces, in this order:
// result blocks_written blocks_blank data_bytes wake_tries tx_bytes rx_bytes sleeps seconds
// step_sleep
struct RunSummary {
  std::string result;  // done, failed, open-refused, stopped, port-error
  int blocks_written = 0;
  int blocks_blank = 0;
  WireCounts wire;
  double seconds = 0;
  Millis step_sleep = kStepSleep;  // the pause at blocks and pieces
};
std::string SummaryLine(const RunSummary& summary);

// --trace: every frame written and every answer, in hex with the time since
// the run began. The wake-up's "+" bytes come as one line with their count,
// followed by what arrived meanwhile, once the wake-up is over.
class Tracer {
 public:
  Tracer(Terminal& terminal, WireSeam& seam);

  void OnExchange(const Bytes& frame, const CommandResult& result, const Bytes& raw_answer);
  // Writes the wake-up summary unless it was written already.
  void OnWakeOver();

 private:
  std::string Stamp(TimePoint at) const;

  Terminal& m_terminal;
  WireSeam& m_seam;
  TimePoint m_start;
  TimePoint m_first_wake{};
  bool m_wake_written = false;
};

// "0A 01 FF"
std::string SpacedHex(const Bytes& bytes);

}  // namespace fw::cli
