#pragma once

// What the tool takes for granted of a boot loader beyond the frames and
// the commands: when it repeats its announcement. fwsim plays it so, and a
// looping station reads a board's presence from it.

namespace fw {

// A boot loader announces itself at its first "+" after a reset. After
// that it announces again only to a tool that keeps sending "+" with no
// command in between: a rerun on the same board, a client that read the
// announcement and went away, a station asking whether the board is still
// there. Counted in "+" received at a frame boundary since its last
// announcement or command, never in time: a slow or paused host sends
// fewer "+", not more, so a second announcement cannot land in its first
// answer (at the wake-up's 10 ms a "+", 20 of them are about 0.2 s).
inline constexpr int kReannounceAfterCommands = 20;
// A board that has taken no command since its reset repeats itself sooner,
// so that a new board on a fixture cannot keep the rhythm of the one that
// was there before it.
inline constexpr int kReannounceUntouched = 10;

}  // namespace fw
