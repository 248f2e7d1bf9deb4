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
};

// Done, failed and everything else, for the tally at the end of --loop.
struct PortTally {
  int done = 0;
  int failed = 0;
  int other = 0;
};

// Flashes `image` through `target` once, or with options.loop target after
// target until stopped. The port, the seam, the link and the procedure's
// state are all made here and live on the calling thread, whose event loop
// pumps them; nothing of it is seen by another port. `stop` holds the
// signal that asked every port to stop, 0 until then; it is read after
// each pump step and sleep. Returns the exit code of each run, in order;
// a port that never opened gives one port error.
std::vector<int> RunPort(const FlashOptions& options, const PortTarget& target, const Bytes& image,
                         const std::atomic<int>& stop, bool bar, PortOutput& output);

}  // namespace fw::cli
