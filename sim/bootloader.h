#pragma once

// The simulated boot loader's logic, free of any I/O: bytes in, timed
// replies out. fwsim drives it over a pseudo-terminal; the tests drive it
// in virtual time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "link/seam.h"

namespace fw::sim {

enum class FaultKind {
  Refuse,           // status 0x01 instead of 0
  Silent,           // no answer at all
  BadFrameCrc,      // the answer's trailer is wrong
  WrongCheckCrc,    // a check answer with another block CRC
  SwappedCheck,     // a check answer with the CRC high byte first
  NoCheckCrc,       // a check answer with the status alone, no block CRC
  LeadingZero,      // 0x00 in front of the answer
  TwoLeadingZeros,  // 0x00 0x00 in front of the answer
  TrailingByte,     // one surplus byte behind the answer
  Split,            // the answer as single bytes with gaps between them
  Late,             // the answer after the tool's 1500 ms wait
  Vanish,           // the line goes away instead of answering
};

// Which command occurrence a fault hits. `opcode` 0 means the wake-up
// (only Vanish and Silent apply there); `occurrence` counts that opcode's
// commands from 1, and 0 means every one. At the wake-up the occurrences
// are the "+" bytes received, counted from 1 over the simulator's life.
struct Fault {
  FaultKind kind;
  std::uint8_t opcode;
  int occurrence;
};

// "silent@block#3", "refuse@open1", "vanish@wake", "late@piece#0" ...
// Command names: wake open1 open2 block piece check close1 close2.
// On bad text returns nullopt and, when `error` is given, one line
// saying what is wrong.
std::optional<Fault> ParseFault(const std::string& text, std::string* error);
std::string FaultUsage();

// Status bytes of the answers. Anything but kStatusAccepted refuses the
// command; the refusals have distinct values so a log or a test can tell
// why. They stay clear of the tool's own result codes 0x30..0x33.
inline constexpr std::uint8_t kStatusAccepted = 0x00;
inline constexpr std::uint8_t kStatusRefused = 0x01;     // the Refuse fault
inline constexpr std::uint8_t kStatusBadCrc = 0x02;      // the command's trailer is wrong
inline constexpr std::uint8_t kStatusBadLength = 0x03;   // too short, or wrong for its opcode
inline constexpr std::uint8_t kStatusUnknown = 0x04;     // no such opcode
inline constexpr std::uint8_t kStatusBadGuard = 0x05;    // open or close guard differs
inline constexpr std::uint8_t kStatusBadBlock = 0x06;    // block number outside 1..108
inline constexpr std::uint8_t kStatusBadPiece = 0x07;    // piece index outside 0..3
inline constexpr std::uint8_t kStatusNoBlock = 0x08;     // a piece with no block begun
inline constexpr std::uint8_t kStatusIncomplete = 0x09;  // a check before all four pieces

// A tool still repeating "+" this long after the announcement went out,
// with no command since, has not read it: the announcement is due again.
// Long enough that a tool held up in its wake-up (a slow host, a sanitizer
// build: wake-up gaps of half a second were seen) reads the first one and
// opens before a second can land in its first answer; short enough that a
// new client is answered within about a second (ms).
inline constexpr Millis kAnnouncementUnread{1000};

// The eleven bytes the boot loader announces itself with (length byte 0x0A).
Bytes AnnouncementFrame();

// One write the simulator owes the line, `delay` after the command that
// caused it was complete.
struct Reply {
  Bytes bytes;
  Millis delay{0};
  Millis gap{0};  // between single bytes when nonzero
  bool vanish = false;
  // Reaches the reader in one write once the line has carried all of it.
  // Surplus bytes around an answer only mean anything when they arrive in
  // the same read as the answer: a zero read on its own is forgiven, and a
  // frame read before its trailing byte is already judged. Never set with
  // `gap`: a split answer comes byte by byte, surplus bytes included.
  bool whole = false;
};

// Deterministic: the same bytes in give the same replies out.
//
// Wake-up: a "+" at a frame boundary is a wake-up byte. The `wake_after`-th
// one of a wake-up phase gets the announcement; until the announcement has
// gone out, every later "+" is due it too (so silent@wake#1 only delays
// it), and once it has, further "+" are ignored while they keep coming.
// Any other byte begins a command frame, and no announcement comes once one
// has, until the next wake-up phase.
//
// A new wake-up phase begins with a "+" at a frame boundary
// - after commands, as when the tool starts another run: the half-sent
//   block is forgotten;
// - while no command has come since the announcement, once that
//   announcement is kAnnouncementUnread old: a client that read it and went
//   away, or a run stopped in its wake-up after it left, must not leave the
//   loader mute for the next run. Quiet on the line alone never re-announces:
//   a slow tool's next "+" would draw a second announcement into its first
//   answer.
// The flash and the fault counts are kept.
//
// What a faulted command does to the flash: Refuse and Vanish keep the
// command from taking effect (a refused or vanished check commits
// nothing). Every other fault changes only the answer; the command itself
// takes effect as usual (a silent, late or wrong-CRC check still commits
// the block as it was received). After Vanish every byte is ignored.
class BootLoader {
 public:
  explicit BootLoader(std::vector<Fault> faults = {}, int wake_after = 1);

  // Bytes from the line, in arrival order, all arrived at `at` (a time of the
  // caller's clock, virtual or real; only the gaps between calls count).
  // Returns what to send back.
  std::vector<Reply> OnBytes(const Bytes& in, TimePoint at = TimePoint{});

  // Blocks 0..108 as flashed so far: 55,808 bytes, zeros where nothing
  // was written (block 0 never is).
  const Bytes& Flash() const { return m_flash; }
  // True once CmdClose2 was answered (or its answer was withheld by a
  // fault other than Vanish): the simulator may end.
  bool Finished() const { return m_finished; }
  // True once a Vanish fault struck: the line is gone.
  bool Vanished() const { return m_vanished; }
  // Every complete command frame received, in order (for the tests).
  const std::vector<Bytes>& Received() const { return m_received; }

 private:
  struct Verdict {
    std::uint8_t status = kStatusAccepted;
    Bytes extra;  // payload behind the status: the check's CRC
  };

  void OnByte(std::uint8_t byte, TimePoint at, std::vector<Reply>& out);
  void OnWakeByte(TimePoint at, std::vector<Reply>& out);
  void OnFrame(const Bytes& frame, std::vector<Reply>& out);
  Verdict Judge(const Bytes& frame) const;
  void Apply(const Bytes& frame);
  bool Hits(FaultKind kind, std::uint8_t opcode, int occurrence) const;

  std::vector<Fault> m_faults;
  int m_wake_after;
  Bytes m_flash;
  Bytes m_pending;
  std::vector<Bytes> m_received;
  bool m_finished = false;
  bool m_vanished = false;
  bool m_announced = false;
  bool m_commanded = false;  // a command arrived in this wake-up phase
  int m_wake_bytes = 0;      // "+" bytes in this wake-up phase
  TimePoint m_announced_at{};
  int m_counts[256] = {};                // occurrences per opcode; [0] counts every "+"
  int m_block = 0;                       // the block being received, 0 for none
  Bytes m_block_data;
  unsigned m_pieces_seen = 0;  // bit k set once piece k arrived
};

}  // namespace fw::sim
