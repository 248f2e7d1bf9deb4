#pragma once

// The simulated boot loader's logic, free of any I/O: bytes in, timed
// replies out. fwsim drives it over a pseudo-terminal; the tests drive it
// in virtual time.

#include <cstdint>
#include <functional>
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
  NoBanner,         // close2 only: the firmware prints nothing
  BannerLate,       // close2 only: the firmware's line comes kBannerLateDelay late
  FlashKeepsWrong,  // check only: the answer's CRC is the bytes received, but the flash keeps one byte changed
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

// When a boot loader repeats its announcement. Only the first after a reset
// is owed (Once, the default); the others are habits met in practice, which
// a station must neither hang nor storm on.
struct AnnounceHabit {
  enum class Kind {
    Once,   // at the wake_after-th "+" after its reset, never again
    Every,  // then at every "+" that arrives between frames
    Nth,    // then at every n-th "+" since its last announcement or command
  };
  Kind kind = Kind::Once;
  int n = 1;
};
// "once", "every", or N (a whole number from 2: every N-th "+"). On bad
// text returns nullopt and, when `error` is given, what is wrong.
std::optional<AnnounceHabit> ParseAnnounceHabit(const std::string& text, std::string* error);
std::string HabitName(const AnnounceHabit& habit);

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

// The eleven bytes the boot loader announces itself with (length byte 0x0A).
Bytes AnnouncementFrame();

// The firmware the boot loader hands over to once CmdClose2 was answered:
// it prints one line, made from the flash as it then stands.
struct AppFirmware {
  // The line's bytes, its CR LF included, from the 55,808 flash bytes.
  std::function<Bytes(const Bytes& flash)> banner;
  // How long the firmware takes to start, from CmdClose2 to its line.
  Millis delay{100};
  // The rate the firmware talks at; 0: whatever the tool listens at.
  long baud = 0;
};
// 6000 ms: past the tool's default 5 s wait for the firmware's line.
inline constexpr Millis kBannerLateDelay{6000};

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
  // The rate these bytes go out at, for a reader to get them right only at
  // that rate; 0: the line's own (the boot loader's answers).
  long baud = 0;
};

// Deterministic: the same bytes in give the same replies out.
//
// A boot loader just reset executes nothing before it has announced itself
// and been opened: until its announcement has gone out, and then until a
// CmdOpen1 (the only command it takes before that) was accepted, every
// frame is ignored, unanswered and without effect, as a board put on a
// fixture in the middle of another board's run ignores that run.
//
// Wake-up: a "+" at a frame boundary is a wake-up byte. The first
// announcement after the reset goes to the `wake_after`-th one; later ones
// as `habit` has it: none, every "+", or every n-th "+" since the last
// announcement or command. Until an announcement that is due has gone out,
// every later "+" is due it too (so silent@wake#1 only delays it). Any
// other byte begins a frame.
//
// A "+" at a frame boundary after commands ends the session, as when the
// tool starts another run: the half-sent block is forgotten, and the
// loader must be opened again after its next announcement. The flash and
// the fault counts are kept.
//
// What a faulted command does to the flash: Refuse and Vanish keep the
// command from taking effect (a refused or vanished check commits
// nothing). Every other fault changes only the answer; the command itself
// takes effect as usual (a silent, late or wrong-CRC check still commits
// the block as it was received). After Vanish every byte is ignored.
// Faults count only the commands taken, not the ignored ones.
class BootLoader {
 public:
  explicit BootLoader(std::vector<Fault> faults = {}, int wake_after = 1,
                      AnnounceHabit habit = {});
  // What runs after CmdClose2; without it nothing is printed.
  void SetFirmware(std::optional<AppFirmware> firmware) { m_firmware = std::move(firmware); }
  // True once a no-banner fault kept the firmware's line back: the board
  // runs on, silent.
  bool BannerWithheld() const { return m_banner_withheld; }

  // Bytes from the line, in arrival order. Returns what to send back. The
  // loader keeps no clock: what it does depends on the bytes alone.
  std::vector<Reply> OnBytes(const Bytes& in);

  // Blocks 0..108 as flashed so far: 55,808 bytes, zeros where nothing
  // was written (block 0 never is).
  const Bytes& Flash() const { return m_flash; }
  // True once CmdClose2 was answered (or its answer was withheld by a
  // fault other than Vanish): the simulator may end.
  bool Finished() const { return m_finished; }
  // True once a Vanish fault struck: the line is gone.
  bool Vanished() const { return m_vanished; }
  // Every command frame taken (answered or at least acted on), in order.
  const std::vector<Bytes>& Received() const { return m_received; }
  // Every frame ignored because the loader was not yet announced and opened.
  const std::vector<Bytes>& Ignored() const { return m_ignored; }
  int Announcements() const { return m_announcements; }
  // Commands taken with this opcode so far; 0 counts every "+".
  int Taken(std::uint8_t opcode) const { return m_counts[opcode]; }
  // CmdOpen1 frames taken: one per run that reached this board.
  int Openings() const { return m_openings; }

 private:
  struct Verdict {
    std::uint8_t status = kStatusAccepted;
    Bytes extra;  // payload behind the status: the check's CRC
  };

  void OnByte(std::uint8_t byte, std::vector<Reply>& out);
  void OnWakeByte(std::vector<Reply>& out);
  bool AnnouncementDue() const;
  void OnFrame(const Bytes& frame, std::vector<Reply>& out);
  Verdict Judge(const Bytes& frame) const;
  void Apply(const Bytes& frame);
  bool Hits(FaultKind kind, std::uint8_t opcode, int occurrence) const;
  // After CmdClose2's answer: the firmware's line, unless a fault keeps it back.
  void StartFirmware(bool no_banner, bool late, std::vector<Reply>& out);

  std::vector<Fault> m_faults;
  std::optional<AppFirmware> m_firmware;
  bool m_banner_withheld = false;
  int m_wake_after;
  AnnounceHabit m_habit;
  Bytes m_flash;
  Bytes m_pending;
  std::vector<Bytes> m_received;
  std::vector<Bytes> m_ignored;
  bool m_finished = false;
  bool m_vanished = false;
  bool m_announced = false;  // in this session
  bool m_opened = false;     // CmdOpen1 accepted in this session
  bool m_commanded = false;  // a command was taken in this session
  int m_wakes_since = 0;     // "+" since the last announcement or command
  int m_announcements = 0;
  int m_openings = 0;
  int m_counts[256] = {};                // occurrences per opcode; [0] counts every "+"
  int m_block = 0;                       // the block being received, 0 for none
  int m_last_checked = 0;                // the block the last accepted check committed
  Bytes m_block_data;
  unsigned m_pieces_seen = 0;  // bit k set once piece k arrived
};

}  // namespace fw::sim
