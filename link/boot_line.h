#pragma once

// The firmware's first words after a download: the line a board prints
// once it runs, how the expected text is spelt per board, and how a line
// that came is shown. Pure functions and a matcher with a bounded buffer;
// standard library only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// What the placeholders of an expected text stand for on one board.
struct BootValues {
  std::string serial;        // {serial}: the board's number as the records show it
  std::string image_crc32;   // {image-crc32}: 8 lowercase hex digits
  std::string image_sha256;  // {image-sha256}: 64 lowercase hex digits
};

// Why `text` cannot be expanded: an unknown or unclosed placeholder, or
// {serial} where no board gets a number (`serial_given` false); nullopt
// when it can. "{{" stands for a "{" of its own.
std::optional<std::string> BootTextError(std::string_view text, bool serial_given);
// `text` with every placeholder replaced; call only when BootTextError found nothing.
std::string ExpandBootText(std::string_view text, const BootValues& values);

// `bytes` as one line of printable text: printable ASCII as it is, a tab as
// a space, anything else as \xNN; past `max` characters cut, with "..." in
// the place of the rest.
std::string ShownText(std::string_view bytes, std::size_t max);

// Fed the bytes the firmware sends, it finds the first line that holds the
// expected text. A line ends at CR or LF; empty lines are passed over.
// Memory is bounded whatever comes: a line is kept up to kMaxLine bytes,
// and a longer one is only counted until its end, so a megabyte without a
// newline costs no more than a short line.
class BootLineMatcher {
 public:
  // A line this long can hold any banner; a longer one is no banner (bytes).
  static constexpr std::size_t kMaxLine = 4096;

  explicit BootLineMatcher(std::string expected);

  // True once a line holding the expected text has ended; the bytes after
  // that line are not looked at.
  bool Feed(const std::uint8_t* data, std::size_t size);
  bool Matched() const { return m_matched; }
  const std::string& Expected() const { return m_expected; }

  // The matching line once Matched(); otherwise the last line that ended
  // and was readable text; nullopt when none did.
  const std::optional<std::string>& Line() const { return m_line; }
  // Bytes fed in all, lines that ended, and those of them that were text.
  std::uint64_t Bytes() const { return m_bytes; }
  int Lines() const { return m_lines; }
  int TextLines() const { return m_text_lines; }
  // What is held of a line not yet ended, and whether it outgrew kMaxLine.
  const std::string& Partial() const { return m_partial; }
  bool Overlong() const { return m_overlong; }
  // Lines that outgrew kMaxLine, ended or not.
  int OverlongLines() const { return m_overlong_lines + (m_overlong ? 1 : 0); }

 private:
  void EndLine();

  std::string m_expected;
  std::string m_partial;
  std::optional<std::string> m_line;
  bool m_overlong = false;
  bool m_matched = false;
  std::uint64_t m_bytes = 0;
  int m_lines = 0;
  int m_text_lines = 0;
  int m_overlong_lines = 0;  // ended ones
};

// True when `line` reads as text: printable ASCII (tabs included) in at
// least three bytes of four, so a line at the wrong baud rate, which comes
// as bytes of every value, is told from a firmware's words.
bool ReadsAsText(std::string_view line);

}  // namespace fw
