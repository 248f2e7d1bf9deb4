#pragma once

// After a run that did not end done, a looping port keeps asking the line
// with "+" and reads the announcements that come back, to tell whether the
// board that failed is still on the fixture, is gone, or was changed for
// another. Nothing is assumed of when a boot loader announces itself beyond
// its first announcement after a reset: some never announce again (the
// failed board that stays is silent for good), some answer every "+", some
// every n-th. What each habit shows:
//
// - The failed board that stays repeats itself, if at all, at a steady
//   rhythm counted from the run's end: its silences between announcements
//   (in "+" sent) are all one length, the first one included.
// - A board put on in its place comes after the fixture stood empty for a
//   while (an operator's swap takes 0.3 s or more): its first announcement
//   breaks that rhythm; one that never announces again has just been reset.
//
// The rule: every announcement is placed against the rhythm. One at the
// failed board's rhythm (within one "+", for an answer read late) is the
// failed board. Before any rhythm is known, an announcement is held as a
// candidate: the next one at the same distance makes it the failed board's
// rhythm; one at another distance, or none within that distance and one
// "+" more (a boot loader that announced once after a reset and waits for
// its opening command), makes it a new board. A rhythm longer than
// kLongestRhythm is none: an announcement after a longer silence is a new
// board at once. Once the rhythm is known, an announcement off it after at
// least kGapProbes unanswered "+" is a new board at once.
//
// Gone is said only when it is known: a board with a known rhythm that
// missed two of its announcements (and kGoneProbes "+" at least). A board
// that never announced again says nothing by its silence, and stays
// "present" until a new board shows itself or the line goes away.
//
// What cannot be told apart: a board put on while the failed run still
// waited for an answer (the first "+" is sent after that wait) that
// repeats itself at the failed board's rhythm, or at once as every-"+"
// boards do, looks exactly like the failed board staying. It is taken for
// the failed board: it is not flashed until it is lifted and put on
// again, and the failed board is never run twice. A presence line
// (--present) tells them apart.
//
// Counted in "+" sent, never in time: a host that was paused sent none
// meanwhile, so a pause cannot make a board look gone or new.

#include <functional>

#include "link/bytes.h"
#include "link/seam.h"

namespace fw::station {

// The longest rhythm taken for a board's own: 40 "+" (2 s at the probe's
// 50 ms). A boot loader that repeats itself more seldom cannot be told from
// a new board on its first repetition.
inline constexpr int kLongestRhythm = 40;
// Unanswered "+" that stand for an empty fixture: 4 (0.2 s at 50 ms), short
// of the 0.3 s an operator's swap takes at the least.
inline constexpr int kGapProbes = 4;
// The least silence that says a repeating board is gone: 10 "+" (0.5 s).
inline constexpr int kGoneProbes = 10;

class RemovalWatch {
 public:
  enum class Verdict {
    Present,   // the board that failed, or nothing known yet
    Gone,      // a board with a known rhythm stopped keeping it
    NewBoard,  // another board announced itself: its announcement is its wake-up
  };

  // A "+" went out.
  Verdict PlusSent();
  // Bytes that came back; they are read before the next "+" goes out.
  // Anything but an announcement (a late answer, line noise) is no sign.
  Verdict Received(const Bytes& bytes);
  // "+" sent since the last announcement heard (or since the run ended).
  int Silence() const { return m_since; }

 private:
  Verdict Announced();

  Bytes m_pending;
  // "+" sent since the last announcement heard, or since the run ended.
  int m_since = 0;
  // The failed board's silence between its announcements; 0 while unknown.
  int m_rhythm = 0;
  // The silence before an announcement not yet placed; 0 when none is held.
  int m_candidate = 0;
};

// How the watch over a failed board ended.
enum class BoardChange {
  NewBoard,  // announced: the next run goes on with its opening command
  Gone,      // known gone: the next run wakes the next board up
  LineLost,  // the line went away (a send failed, or `line_open` turned false)
  Stopped,   // `ending` turned true first
};

// What watching needs of a port besides its seam.
struct WatchLine {
  // Bytes received, appended by the port's data-available handler while
  // the seam pumps; the watch takes them from here.
  Bytes& inbox;
  std::function<bool()> ending;
  std::function<bool()> line_open;
};

// One "+" every kGoneProbeInterval, read as RemovalWatch reads them, until
// the board changes, the line is lost or the port is stopped.
BoardChange WatchForChange(LinkSeam& seam, WatchLine& line);

// Between two "+" of the watch: at 50 ms a "+", a failed board that answers
// every one sends 220 bytes a second (ms).
inline constexpr Millis kGoneProbeInterval{50};

}  // namespace fw::station
