#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/terminal_controls.h"

namespace fw::cli {

// The stderr of all ports. With one port it is the plain terminal of a lone
// run; with several, every line is prefixed with its port, and on a
// terminal each port keeps one line at the bottom, redrawn in place, with
// its bar; a line or message scrolls above it once and empties it. Used on
// one thread only.
class PortBoard {
 public:
  PortBoard(std::FILE* out, bool tty, const std::vector<PortTarget>& ports);

  // A message of fwflash's own; with one port it starts with "fwflash: ".
  void Message(std::size_t port, const std::string& text);
  // A line of the port's run. A text of several lines is several lines,
  // each with the port's prefix.
  void Line(std::size_t port, const std::string& text);
  void Bar(std::size_t port, const std::string& text);
  // With several ports a port's line stays until its next line or message.
  void ClearBar(std::size_t port);
  // Leaves the screen with the messages only.
  void Finish();

 private:
  bool Several() const { return m_prefix.size() > 1; }
  void Write(const std::string& text);
  // Back to the first status line and clear from there down.
  std::string Erase();
  std::string Draw();

  std::FILE* m_out;
  bool m_tty;
  Terminal m_single;
  std::vector<std::string> m_prefix;
  std::vector<std::string> m_status;
  std::size_t m_width = 79;
  int m_drawn = 0;
};

}  // namespace fw::cli
