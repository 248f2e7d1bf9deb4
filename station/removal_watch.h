#pragma once

// After a run that did not end done, a looping port keeps asking the board
// with "+" whether it is still on the fixture, and reads the answers by
// the rhythm a boot loader repeats its announcement in (link/peer.h): the
// board that failed, having taken the run's commands, announces itself at
// every kReannounceAfterCommands-th "+"; a board put on since announces
// itself at its first, and at every kReannounceUntouched-th after that.
// Counted in "+" sent, never in time: a host that was paused sent none
// meanwhile, so the pause cannot make a board look gone.

#include "link/bytes.h"
#include "link/peer.h"

namespace fw::station {

// "+" in a row left unanswered after which the board counts as gone: it
// has missed three of its announcements.
inline constexpr int kGoneUnanswered = 3 * kReannounceAfterCommands;

class RemovalWatch {
 public:
  enum class Verdict {
    Present,   // the board that failed, or nothing heard yet
    Gone,      // kGoneUnanswered "+" in a row went unanswered
    NewBoard,  // an announcement out of the failed board's rhythm
  };

  // A "+" went out.
  Verdict PlusSent();
  // Bytes that came back; they are read before the next "+" goes out.
  // Anything but an announcement (a late answer, line noise) is no sign.
  Verdict Received(const Bytes& bytes);

 private:
  Bytes m_pending;
  // "+" sent since the board that failed last announced itself, or since
  // the run's last command, from which its boot loader counts too.
  int m_since = 0;
};

}  // namespace fw::station
