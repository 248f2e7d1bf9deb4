#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "link/bytes.h"
#include "link/command_link.h"

namespace fw {

inline constexpr int kBlockSize = 512;
inline constexpr int kPieceSize = 128;
inline constexpr int kFirstBlock = 1;
inline constexpr int kLastBlock = 108;
// Bytes 0 to 55,807: the most of an image a run ever reads.
inline constexpr std::size_t kImageSpan = (kLastBlock + 1) * kBlockSize;

inline constexpr std::uint8_t kWakeByte = '+';
// Pause after each wake-up byte, so "+" goes out about every 10 ms and never
// floods the line (ms).
inline constexpr Millis kWakeSleep{10};
// The last pause, with the bar full, before it is hidden (ms).
inline constexpr Millis kEndSleep{10};
// Default pause at the start of each block and after each accepted piece, so
// the target's flash keeps up and the window stays responsive (ms). A target
// that needs none can do without: each piece's answer already comes after
// the target has taken it.
inline constexpr Millis kStepSleep{10};
// The longest step pause a run may be given (ms).
inline constexpr Millis kMaxStepSleep{100};

// The shortest check answer that carries a block CRC: length byte, status,
// CRC low, CRC high and the frame's own two CRC bytes (bytes).
inline constexpr std::size_t kCheckAnswerMinFrame = 6;

inline constexpr int kBarMax = 125;
inline constexpr int kBarStep = 5;

// Opcodes of the boot loader's commands.
enum class Command : std::uint8_t {
  Open1 = 0x02,
  Block = 0x03,
  Check = 0x04,
  Open2 = 0x05,
  Piece = 0x06,
  Close1 = 0x07,
  Close2 = 0x08,
};
const char* CommandName(Command command);

// What a front end shows of a run: the Download and Stop buttons, the bar
// and the one failure message. The window maps these onto widgets, the
// command-line flasher onto a terminal.
class DownloadControls {
 public:
  virtual ~DownloadControls() = default;
  virtual void SetDownloadEnabled(bool enabled) = 0;
  virtual void SetStopEnabled(bool enabled) = 0;
  virtual void SetBarMax(int max) = 0;
  virtual int BarMax() const = 0;
  virtual void SetBarPosition(int position) = 0;
  virtual int BarPosition() const = 0;
  virtual void SetBarVisible(bool visible) = 0;
  // The modal "Failed" warning; returns once it is dismissed.
  virtual void ShowFailed() = 0;
  // Called as each block's turn comes, blank or not (for richer progress).
  virtual void OnBlock(int /*block*/, bool /*has_data*/) {}
};

// How a run ended.
enum class DownloadExit {
  Done,
  StoppedInWakeUp,  // a stop seen while waiting for the announcement: no message
  OpenRefused,      // the first opening command failed: a quiet end
  Stopped,          // a stop seen between blocks or pieces
  Failed,           // a command failed or a block CRC differed: "Failed"
};
const char* ExitName(DownloadExit exit);

struct DownloadResult {
  DownloadExit exit = DownloadExit::Done;
  // For Failed and OpenRefused: the command that ended the run, and how.
  Command command = Command::Open1;
  int block = 0;   // 0 outside the block loop
  int piece = -1;  // -1 unless a piece failed
  CommandResult result{0, Outcome::Accepted};
  bool crc_mismatch = false;  // the check was answered, but with another CRC
  bool crc_missing = false;   // the check was accepted by an answer too short to hold a CRC
  std::string crc_expected;   // as hex text, low byte first
  std::string crc_reported;
};

// Everything one run works on. ImageData and StopRequested are references
// because the front end's handlers may change them while the run is
// pumping events (a new file loaded, Stop or Close pressed).
struct DownloadContext {
  CommandLink& link;
  const Bytes& ImageData;
  std::uint8_t& StopRequested;
  DownloadControls& controls;
  int& SyncPos;
  // The pause at each block and after each piece; 0 skips the sleep but
  // keeps the message pass.
  Millis step_sleep = kStepSleep;
  // The target has announced itself already (a station heard a new board
  // while it watched the one before): that announcement is its wake-up, and
  // the run begins with the opening commands. A boot loader owes only one
  // announcement after its reset, so waiting for another could wait forever.
  bool announced = false;
};

// The wake-up recognition: at least 11 bytes received, and an announcement
// frame of 11 bytes with length byte 0x0A found in their hex text.
bool WakeUpRecognised(const Bytes& rx, int& SyncPos);

// The target's block n as it is sent: bytes past the image's end count as 0.
std::array<std::uint8_t, kBlockSize> ReadBlock(const Bytes& image, int block);
// Whether that block holds a byte other than 0: a blank one is never sent.
bool BlockHasData(const Bytes& image, int block);

// One whole download run. Port errors are not caught: they pass on with the
// controls left as they stood.
DownloadResult RunDownload(DownloadContext& ctx);

}  // namespace fw
