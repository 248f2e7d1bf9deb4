#pragma once

// The proof that a board runs what it was given: after CmdClose2 the port
// stays open and listens for the firmware's own line, which must hold the
// expected text (its digest of itself, its number) within a time-out. Not
// part of the download: it starts once the download ended done, on the
// same seam, so tests run it in virtual time.

#include <QtGlobal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/flash_image.h"
#include "link/boot_line.h"
#include "link/bytes.h"
#include "link/command_link.h"
#include "link/seam.h"

namespace fw::station {

// Long enough for a firmware that sets up its clocks and peripherals
// before it prints; short next to a board's whole run (ms).
inline constexpr Millis kDefaultBootTimeout{5000};
// The most of a line a message shows; the JSON record keeps up to
// kBootTextKept (characters).
inline constexpr std::size_t kShownBootLine = 120;
// The most of it the JSON line and the records keep, as printable text (characters).
inline constexpr std::size_t kBootTextKept = 512;

// --boot-expect, --boot-timeout and --boot-baud.
struct BootCheck {
  std::string expect;  // with its placeholders
  Millis timeout = kDefaultBootTimeout;
  std::optional<qint32> baud;  // absent: the run's
};

// The digests of what a run sends, shared with the simulated firmware.
using image::DigestsOfSent;
using image::SentDigests;

// How the check ended.
enum class BootEnd {
  Matched,    // a line holding the text came in time
  Silent,     // nothing readable came: the firmware did not start
  OtherLine,  // lines came, none holding the text: another image, or another board
  LineLost,   // the line went away first
  Stopped,    // a stop came first
};
// "matched", "no-line", "other-line", "line-lost", "stopped"
const char* BootEndName(BootEnd end);

struct BootOutcome {
  BootEnd end = BootEnd::Silent;
  std::string expected;             // the text as expanded for this board
  std::optional<std::string> line;  // the matching line, else the last text line seen
  std::optional<double> seconds;    // when that line ended, after CmdClose2 went out
  double listened = 0;              // seconds from CmdClose2 to the check's end
  qint32 baud = 0;                  // the rate listened at
  std::uint64_t bytes = 0;          // all the firmware sent meanwhile
  int overlong = 0;                 // lines longer than BootLineMatcher::kMaxLine
  std::string last_bytes;           // the end of what came, when no text line did
  bool Passed() const { return end == BootEnd::Matched; }
};

// Takes the firmware's bytes from the seam as the port announces them and
// waits for the line. One per check, on the port's thread.
class BootListener {
 public:
  BootListener(LinkSeam& seam, std::string expected);

  // Handler of the port's data-available notice, in the link's stead
  // while the check runs; a port error drops this notice's bytes.
  void Trigger(std::uint16_t Msg, std::uint16_t Data);
  // Bytes that came before the check began (behind CmdClose2's answer).
  void Feed(const Bytes& bytes);

  // Pumps until a matching line, `timeout` after `close2` (when CmdClose2
  // went out), `stopping()` or `line_lost()`; checks the last two at least
  // every kStopCheck.
  BootOutcome Listen(TimePoint close2, Millis timeout, qint32 baud,
                     const std::function<bool()>& stopping, const std::function<bool()>& line_lost);

  // How soon a stop or a lost line is noticed while listening (ms).
  static constexpr Millis kStopCheck{50};

 private:
  void Take(const std::uint8_t* data, std::size_t size);

  LinkSeam& m_seam;
  BootLineMatcher m_matcher;
  std::optional<TimePoint> m_line_at;  // when the line Line() gives ended
  std::string m_tail;                  // the last bytes, for a message
};

// Where the firmware's bytes begin in the link's receive buffer as
// CmdClose2's exchange left it (`result`): behind the answer's hex text
// when it was accepted; behind a good answer frame when more came with it
// (a firmware that starts at once: the exchange then waits out its time,
// and CmdClose2's answer is not judged); else at the start.
std::size_t FirmwareBytesFrom(const Bytes& rx, const CommandResult& result);

// What the summary says of a check that did not pass: what was expected
// and what came, the line shown as printable text and cut to
// kShownBootLine. "the firmware did not start: no line holding "..." came
// within 5 s of CmdClose2 at 115200 baud; nothing came"
std::string DescribeBootFailure(const BootOutcome& outcome, Millis timeout);
// Of one that passed: "the firmware's line came 0.12 s after CmdClose2: "..."".
std::string DescribeBootPass(const BootOutcome& outcome);

}  // namespace fw::station
