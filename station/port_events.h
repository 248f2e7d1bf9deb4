#pragma once

#include <string>

#include "station/run_report.h"

namespace fw::station {

// Where a port is, for a front end that draws it: a tile's state word.
enum class PortState {
  WaitingForBoard,    // the wake-up is running: "+" until a boot loader answers
  Flashing,           // the boot loader answered; blocks are going
  CheckingBoot,       // written and closed: waiting for the firmware's line (--boot-expect)
  WaitingForRemoval,  // the run did not end done: until the board is taken away
  PortLost,           // the line went away: until the device is back and open
  Skipped,            // a port of "all ports" held or denied: it does nothing
  Halted,             // the records around a board failed: the port takes no further board
  Ended,              // the port's runs are over (stopped, or its one run ended)
};

// The wake-up so far: "+" bytes sent and the time since the run began.
struct WakeProgress {
  int wake_bytes = 0;
  double seconds = 0;
};

// The blocks so far. `block` is the block whose turn came (BlockTurn) or
// the data block just confirmed (BlockConfirmed), of kFirstBlock..kLastBlock.
struct BlockProgress {
  int block = 0;
  int last_block = kLastBlock;
  int written = 0;      // data blocks confirmed
  int blank = 0;        // blank blocks passed over
  int data_blocks = 0;  // blocks of the image that hold data
  // Image data handed to the port since the first block's turn, and how
  // long that took: the rate and the time left.
  double data_bytes_sent = 0;
  double seconds_in_blocks = 0;
  // Of the whole run, 0 to 100: the block's turn out of the last block.
  int Percent() const { return last_block > 0 ? block * 100 / last_block : 0; }
};

// How the boards of a loop ended, for the tally: one run per board, since
// a board that did not end done is not run again.
struct PortTally {
  int done = 0;
  int failed = 0;
  int stopped = 0;
  int other = 0;        // opening refused, port error
  int boot_failed = 0;  // written and confirmed, but the firmware's line did not come
  int Boards() const { return done + failed + boot_failed + stopped + other; }
};

// What a port's runner has to say. Every method is called on the port's
// own thread, in the order things happen; an implementation hands it on to
// whoever shows it and must not block for long (the port waits for it).
// The typed events come with a Message of the same thing in words where
// there is one, so a terminal can print the words and a window draw the
// state.
class PortEvents {
 public:
  virtual ~PortEvents() = default;
  // A sentence about the port or its run, such as "Failed: ..." or
  // "waiting for COM3 to come back"; may hold several lines. The one event
  // that may also come from another thread than the port's: the records'
  // courier says so when the server stops answering (board_records.h).
  virtual void Message(const std::string& text) = 0;
  // A --trace line: a frame written or an answer, with its time stamp.
  virtual void Line(const std::string& text) = 0;
  // The port's state changed. `detail` is the reason for PortLost and
  // Skipped (the open's error, empty after a line that went away), else empty.
  virtual void StateChanged(PortState /*state*/, const std::string& /*detail*/) {}
  // The port opened `device`: at the start, and again after its line came
  // back, when a COMn entry may point at another device by then.
  virtual void DeviceOpened(const std::string& /*device*/) {}
  // After each "+" of the wake-up.
  virtual void WakeByteSent(const WakeProgress& /*progress*/) {}
  // The boot loader answered: the state is Flashing from here.
  virtual void BoardAnswered(const WakeProgress& /*progress*/) {}
  // A block's turn came, and a data block was confirmed by its check.
  virtual void BlockTurn(const BlockProgress& /*progress*/) {}
  virtual void BlockConfirmed(const BlockProgress& /*progress*/) {}
  // The blocks are over for this run (ended, failed or stopped): no more
  // BlockTurn until the next BoardAnswered.
  virtual void BlocksOver() {}
  // A run has ended: its summary (result, counts, failure, message), and
  // in a loop the tally with it counted. The summary's message was also
  // given as a Message just before.
  virtual void RunEnded(const RunSummary& summary, const PortTally& tally) = 0;
  // A loop's end: the tally of all its boards (also given as a Message).
  virtual void LoopEnded(const PortTally& /*tally*/) {}
  // True once results can no longer be kept (stdout went away): a looping
  // port then takes no further target.
  virtual bool ResultsLost() const { return false; }
  // True while results cannot be written for now (nobody reads stdout): a
  // looping port finishes the board it has but takes no new one, and goes
  // on once this turns false again.
  virtual bool ResultsStalled() { return false; }
  // True once each time the operator asks, with --reset, for the failed
  // board to be tried again (a tile's Retry): the port then resets it and
  // runs it, rather than waiting for it to be taken off.
  virtual bool RetryAsked() { return false; }
};

}  // namespace fw::station
