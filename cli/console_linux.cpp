/*
 * Makes the Linux console calls through isatty, ioctl, stdio and signal; nothing here changes the
 * terminal's state, so neither class has anything to restore when it ends.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

#include "cli/console.h"

namespace fw::cli {

ConsoleOutput::ConsoleOutput(std::FILE* stream) : m_redraws(::isatty(::fileno(stream)) == 1) {}

ConsoleOutput::~ConsoleOutput() = default;

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

std::optional<int> ConsoleColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0)
    return std::nullopt;
  return size.ws_col;
}

bool WriteText(std::FILE* stream, std::string_view utf8) {
  // The flush is part of the test: a short text may sit in stdio's buffer, and a reader that has
  // gone shows only once the bytes are written out.
  return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
         std::fflush(stream) == 0;
}

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace fw::cli
