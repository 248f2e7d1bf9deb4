#pragma once

// A test fixture that boards are changed on while its serial adapter stays
// plugged in: one line, and behind it one simulated boot loader at a time,
// or none. Bytes that arrive while no board is there are lost, as on a
// cable with nothing at its end. Free of any I/O, like BootLoader: fwsim
// --fixture drives it over a pseudo-terminal, the tests in virtual time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "link/seam.h"
#include "sim/bootloader.h"

namespace fw::sim {

// The moment in a board's run at which it is taken away: once it has taken
// the `occurrence`-th command `opcode` (0: received the occurrence-th "+"),
// after its answer went out, or with `before_answer` before: the board
// acted on the command but its answer never reaches the line.
struct SwapPoint {
  std::uint8_t opcode = 0;
  int occurrence = 1;
  bool before_answer = false;
};

struct BoardPlan {
  std::vector<Fault> faults;
  int wake_after = 1;
  AnnounceHabit habit;
  std::optional<SwapPoint> swap;
  // Taken away this long after its run ended: its CmdClose2, or the first
  // "+" after its commands (a station waiting for it to go, or trying it
  // again). The operator lifting a board whose run is over, done or not; a
  // board whose run has not ended waits, blank stretches and all.
  std::optional<Millis> stay;
  // How long the fixture stays empty once this board is gone.
  Millis gap{0};
  // What it runs after its CmdClose2 (fwsim's --app-banner).
  std::optional<AppFirmware> firmware;
};

// One board a line: words "after=CMD#N", "before=CMD#N", "stay=MS",
// "gap=MS", "wake-after=N", "announce=once|every|N", "fault=FAULT"
// (repeatable), in any order; CMD
// as in faults ("wake" for the "+"). An empty line is a plain board. On bad
// text returns nullopt and, when `error` is given, what is wrong.
std::optional<BoardPlan> ParseBoardPlan(const std::string& line, std::string* error);

// What a board went through, for the check after a fixture run.
struct BoardRecord {
  int index = 0;  // from 0, in the order the boards came
  int announcements = 0;
  int openings = 0;   // CmdOpen1 taken: runs that reached this board
  int commands = 0;   // commands taken
  int ignored = 0;    // frames ignored before announcement and opening
  bool finished = false;
  // Bytes other than "+" that reached it after CmdClose2, when its boot
  // loader has handed over to the firmware: nothing may come any more.
  int bytes_after_finish = 0;
  // Announced to a run that then sent it nothing: taken away between its
  // announcement and the opening command.
  bool announced_only = false;
  std::string gone;  // why it was taken away: "swap point", "stay", "swap", "end"
  Bytes flash;
};

class Fixture {
 public:
  // The boards of `plans` in order, the first one there from the start;
  // after the last, boards like `endless` for as long as the fixture runs,
  // or without it none: the fixture stays empty.
  Fixture(std::vector<BoardPlan> plans, std::optional<BoardPlan> endless);

  // Bytes from the line, arrived at `at`; what the board on the fixture
  // sends back.
  std::vector<Reply> OnBytes(const Bytes& in, TimePoint at);
  // Moves the fixture on to `at`: a board whose stay is over is taken
  // away, the next one put on once the gap has passed. True when a board
  // was taken away: what it still owed the line is lost.
  bool Advance(TimePoint at);
  // Takes the board away now (a signal, a timer); false when none was on.
  bool Swap(TimePoint at);
  // When Advance next has something to do; nullopt when nothing will.
  std::optional<TimePoint> NextEvent() const;

  bool Present() const { return m_board.has_value(); }
  // No board on the fixture and none to come.
  bool Over() const;
  // The boards taken away, in order, then the one on the fixture.
  std::vector<BoardRecord> Records() const;
  const BootLoader* Board() const { return m_board ? &m_board->loader : nullptr; }

 private:
  struct Seated {
    int index;
    BoardPlan plan;
    BootLoader loader;
    std::optional<TimePoint> run_ended{};
    std::size_t commands_at_plus = 0;  // commands taken when the last "+" came
    int bytes_after_finish = 0;
  };

  // The next board comes the gap of this one after `at`.
  void TakeAway(const char* why, TimePoint at);
  void PutOn();
  bool AtSwapPoint(const Seated& board, std::size_t commands_before, int wakes_before) const;
  static BoardRecord Record(const Seated& board, const char* why);

  std::vector<BoardPlan> m_plans;
  std::optional<BoardPlan> m_endless;
  int m_next = 0;  // index of the next board to put on
  std::optional<Seated> m_board;
  std::optional<TimePoint> m_arrival;  // of the next board, while none is on
  std::vector<BoardRecord> m_gone;
};

}  // namespace fw::sim
