#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "cli/flash_report.h"
#include "cli/options.h"
#include "link/bytes.h"

namespace fw::cli {

// Where a port's runner sends what it has to say. Called on the runner's
// own thread; an implementation hands it on to whoever shows it.
class PortOutput {
 public:
  virtual ~PortOutput() = default;
  // A message about the run, such as "Failed: ..." or "port error: ...".
  virtual void Message(const std::string& text) = 0;
  // Progress and trace lines, and the progress bar.
  virtual void Line(const std::string& text) = 0;
  virtual void Bar(const std::string& text) = 0;
  virtual void ClearBar() = 0;
  // A run has ended; its summary.
  virtual void RunEnded(const RunSummary& summary) = 0;
  // True once results can no longer be written (stdout went away): a
  // looping port then takes no further target.
  virtual bool ResultsLost() const { return false; }
};

// How the boards of a --loop ended, for the tally at its end: one run per
// board, since a board that did not end done is not run again.
struct PortTally {
  int done = 0;
  int failed = 0;
  int stopped = 0;
  int other = 0;  // opening refused, port error
};

// After a run that did not end done, a looping port waits for its board to
// go before it takes the next one: the board counts as gone once its boot
// loader has left "+" (one every kGoneProbeInterval) unanswered for
// kGoneQuiet, or once its line has gone away and come back. A boot loader
// that is still there answers "+" at least once a second (ms).
inline constexpr Millis kGoneProbeInterval{100};
inline constexpr Millis kGoneQuiet{3000};

// Flashes `image` through `target` once, or with options.loop target after
// target until stopped. The port, the seam, the link and the procedure's
// state are all made here and live on the calling thread, whose event loop
// pumps them; nothing of it is seen by another port. `stop` holds the
// signal that asked every port to stop, 0 until then; it is read after
// each pump step and sleep. Returns the exit code of each run, in order;
// a port that never opened gives one port error, with its record, and a
// port of --port all that is held or denied gives none: it is skipped.
std::vector<int> RunPort(const FlashOptions& options, const PortTarget& target, const Bytes& image,
                         const std::atomic<int>& stop, bool bar, PortOutput& output);

}  // namespace fw::cli
