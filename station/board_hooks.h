#pragma once

// What a front end does around each board's run without changing the run:
// fwflash keeps each run's record and gives each board a serial number of
// its own. Made for each port on the port's own thread (RunSettings::
// board_hooks) and called there, around every run.

#include <functional>
#include <string>

#include "link/bytes.h"
#include "station/port_events.h"
#include "station/run_report.h"

namespace fw::station {

class BoardHooks {
 public:
  virtual ~BoardHooks() = default;

  // Before a run's wake-up, for the run `run_id` through `device`. Sets
  // `image` to the board's own copy of the image when it has one (a serial
  // number patched in), else leaves the shared one. May wait (an outage),
  // as long as `stopping()` is false. False: no board may be taken; the
  // port then ends with `exit_code` and says `why`.
  virtual bool BeforeRun(const std::string& run_id, const std::string& device,
                         const std::function<bool()>& stopping, PortEvents& events,
                         const Bytes** image, int* exit_code, std::string* why) = 0;
  // After the run, before its result is reported: `summary` may be given
  // the board's serial and its own flash_sha256. `ran` is false for a run
  // that met no board in a loop (no result is reported). False: the record
  // could not be kept, and the port takes no further board.
  virtual bool AfterRun(RunSummary& summary, bool ran, PortEvents& events, std::string* why) = 0;
  // The number BeforeRun gave this run's board, as the records show it
  // ("5012"); empty when it gave none.
  virtual std::string SerialValue() const { return {}; }
  // Added to a loop's tally, as "3 records wait in the outbox"; empty for nothing.
  virtual std::string TallyNote() { return {}; }
};

}  // namespace fw::station
