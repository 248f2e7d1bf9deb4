#include "station/boot_check.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "download/download.h"
#include "link/command_link.h"
#include "link/frame.h"

namespace fw::station {

namespace {

// The end of what came, kept for a message when no text line did (bytes).
constexpr std::size_t kTailBytes = 32;

std::string Seconds(double seconds) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.2f", seconds);
  return text.data();
}

std::string Quoted(const std::string& bytes) {
  return "\"" + ShownText(bytes, kShownBootLine) + "\"";
}

}  // namespace

std::size_t FirmwareBytesFrom(const Bytes& rx, const CommandResult& result) {
  if (result.outcome == Outcome::Accepted || result.outcome == Outcome::Refused)
    return rx.size();
  if (rx.empty())
    return 0;
  const std::size_t frame = static_cast<std::size_t>(rx[0]) + 1;
  if (frame >= 4 && frame <= rx.size() && CheckFrameCrc(Bytes(rx.begin(), rx.begin() + frame)))
    return frame;
  return 0;
}

const char* BootEndName(BootEnd end) {
  switch (end) {
    case BootEnd::Matched:
      return "matched";
    case BootEnd::Silent:
      return "no-line";
    case BootEnd::OtherLine:
      return "other-line";
    case BootEnd::LineLost:
      return "line-lost";
    case BootEnd::Stopped:
      return "stopped";
  }
  return "no-line";
}

BootListener::BootListener(LinkSeam& seam, std::string expected)
    : m_seam(seam), m_matcher(std::move(expected)) {}

void BootListener::Trigger(std::uint16_t Msg, std::uint16_t Data) {
  if (Msg != kMsgDataAvailable)
    return;
  if (const std::optional<Bytes> taken = m_seam.TakeBytes(Data))
    Take(taken->data(), taken->size());
}

void BootListener::Feed(const Bytes& bytes) {
  Take(bytes.data(), bytes.size());
}

void BootListener::Take(const std::uint8_t* data, std::size_t size) {
  if (m_matcher.Matched())
    return;
  const std::optional<std::string> before = m_matcher.Line();
  const int lines = m_matcher.Lines();
  m_matcher.Feed(data, size);
  if (m_matcher.Lines() != lines && m_matcher.Line() != before)
    m_line_at = m_seam.Now();
  const std::size_t keep = std::min(size, kTailBytes);
  m_tail.append(reinterpret_cast<const char*>(data) + (size - keep), keep);
  if (m_tail.size() > kTailBytes)
    m_tail.erase(0, m_tail.size() - kTailBytes);
}

BootOutcome BootListener::Listen(TimePoint close2, Millis timeout, qint32 baud,
                                 const std::function<bool()>& stopping,
                                 const std::function<bool()>& line_lost) {
  const TimePoint deadline = close2 + timeout;
  std::optional<BootEnd> cut;
  while (!m_matcher.Matched()) {
    if (line_lost()) {
      cut = BootEnd::LineLost;
      break;
    }
    if (stopping()) {
      cut = BootEnd::Stopped;
      break;
    }
    const TimePoint now = m_seam.Now();
    if (now >= deadline)
      break;
    m_seam.PumpStep(std::min(deadline, now + kStopCheck));
  }
  BootOutcome outcome;
  outcome.expected = m_matcher.Expected();
  outcome.baud = baud;
  outcome.bytes = m_matcher.Bytes();
  outcome.line = m_matcher.Line();
  outcome.overlong = m_matcher.OverlongLines();
  outcome.listened = std::chrono::duration<double>(m_seam.Now() - close2).count();
  if (m_line_at)
    outcome.seconds = std::chrono::duration<double>(*m_line_at - close2).count();
  // A firmware that said something else before its line went away still
  // reports another image.
  if (m_matcher.Matched())
    outcome.end = BootEnd::Matched;
  else if (cut == BootEnd::Stopped || (cut && m_matcher.TextLines() == 0))
    outcome.end = *cut;
  else
    outcome.end = m_matcher.TextLines() > 0 ? BootEnd::OtherLine : BootEnd::Silent;
  if (!outcome.line)
    outcome.last_bytes = m_tail;
  return outcome;
}

std::string DescribeBootFailure(const BootOutcome& o, Millis timeout) {
  const std::string expected = "a line holding " + Quoted(o.expected);
  const std::string within = " within " + Seconds(static_cast<double>(timeout.count()) / 1000.0) +
                             " s of CmdClose2 at " + std::to_string(o.baud) + " baud";
  std::string came;
  if (o.line) {
    came = "the last line seen, " + Seconds(o.seconds.value_or(0)) +
           " s after CmdClose2: " + Quoted(*o.line);
  } else if (o.bytes == 0) {
    came = "nothing came";
  } else {
    came = std::to_string(o.bytes) + " bytes came, none of them a line of text" +
           (o.overlong > 0 ? std::string(" (") + std::to_string(o.overlong) +
                                 (o.overlong == 1 ? " line" : " lines") + " longer than " +
                                 std::to_string(BootLineMatcher::kMaxLine) + " bytes)"
                           : std::string()) +
           "; they ended " + Quoted(o.last_bytes) + " (another baud rate than " +
           std::to_string(o.baud) + "? see --boot-baud)";
  }
  switch (o.end) {
    case BootEnd::OtherLine:
      return "the firmware reports another image: expected " + expected + within + "; " + came;
    case BootEnd::LineLost:
      return "the firmware did not start: the line went away " + Seconds(o.listened) +
             " s after CmdClose2, before " + expected + " came; " + came;
    case BootEnd::Stopped:
      return "stopped " + Seconds(o.listened) + " s after CmdClose2 while waiting for " +
             expected + "; " + came;
    case BootEnd::Silent:
    case BootEnd::Matched:
      break;
  }
  return "the firmware did not start: no line holding " + Quoted(o.expected) + " came" + within +
         "; " + came;
}

std::string DescribeBootPass(const BootOutcome& o) {
  return "the firmware's line came " + Seconds(o.seconds.value_or(o.listened)) +
         " s after CmdClose2: " + Quoted(o.line.value_or(std::string()));
}

}  // namespace fw::station
