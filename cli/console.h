#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

namespace fw::cli {

// A stream of progress lines (stderr) while it lives: whether lines can be
// redrawn in place on it, with the cursor sequences the per-port display
// and the bar write. Linux: when it is a terminal. Windows: when it is a
// console that takes virtual-terminal sequences, which this turns on (and
// back off at the end); without a console (a pipe, a file) there are only
// plain lines.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(std::FILE* stream);
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  bool Redraws() const { return m_redraws; }

 private:
  bool m_redraws = false;
  void* m_handle = nullptr;  // Windows: the console whose mode was changed
  unsigned long m_mode = 0;  // Windows: its mode before
};

// While it lives, a console shows the UTF-8 that fwflash writes: Windows
// consoles decode output in their own code page (often 437 or 850), so it
// sets the console's output code page to UTF-8 and gives the old one back
// at the end (a second Ctrl-C, which ends the process at once, leaves it
// set). Linux terminals need nothing.
class Utf8Console {
 public:
  Utf8Console();
  ~Utf8Console();
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  unsigned m_old_code_page = 0;  // Windows: 0 when nothing was changed
};

// Writes `utf8` to `stream` and flushes it; false when that failed (a
// reader gone). Windows: to a console through WriteConsoleW, as UTF-16,
// which every console and C runtime shows as it is (the runtime's own path
// to a console garbles text that is not ASCII on some of them); to a pipe
// or a file as the bytes they are. Linux: the bytes.
bool WriteText(std::FILE* stream, std::string_view utf8);

// The width of the terminal or console behind `stream` in columns, where
// it tells.
std::optional<int> ConsoleColumns(std::FILE* stream);

// A reader of stdout or stderr that goes away must not end the program in
// the middle of a board: the write fails instead, and is reported. Linux
// ignores SIGPIPE for that; Windows has no such signal, its writes fail.
void IgnoreBrokenPipes();

}  // namespace fw::cli
