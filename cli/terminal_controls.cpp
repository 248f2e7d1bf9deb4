#include "cli/terminal_controls.h"

#include "cli/console.h"

#include <algorithm>
#include <array>
#include <cstdarg>

namespace fw::cli {

namespace {

constexpr int kBarCells = 20;

// Text beyond 255 characters is cut off.
std::string Format(const char* format, ...) {
  std::array<char, 256> text{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  return text.data();
}

// Rounds to whole seconds before splitting, so 59.6 gives 1:00.
std::string Duration(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  return Format("%ld:%02ld", s / 60, s % 60);
}

}  // namespace

void Terminal::Line(const std::string& text) {
  std::string out;
  if (!m_shown.empty())
    out = "\r\033[K";
  out += text;
  out += '\n';
  out += m_shown;
  WriteText(m_out, out);
}

void Terminal::Bar(const std::string& text) {
  if (!m_bar)
    return;
  m_shown = text;
  const std::string out = "\r" + text + "\033[K";
  WriteText(m_out, out);
}

void Terminal::ClearBar() {
  if (m_shown.empty())
    return;
  m_shown.clear();
  WriteText(m_out, "\r\033[K");
}

void TerminalEvents::WakeByteSent(const station::WakeProgress& progress) {
  if (m_bar)
    Bar(Format("waiting for the boot loader: %s, wake-up bytes sent: %d",
               Duration(progress.seconds).c_str(), progress.wake_bytes));
}

void TerminalEvents::BoardAnswered(const station::WakeProgress& progress) {
  ClearBar();
  Line(Format("boot loader answered after %d wake-up bytes (%.2f s)", progress.wake_bytes,
              progress.seconds));
}

void TerminalEvents::BlockTurn(const station::BlockProgress& p) {
  if (!m_bar)
    return;
  const int filled = p.block * kBarCells / p.last_block;
  const std::string cells = std::string(filled, '#') + std::string(kBarCells - filled, '.');
  std::string rate = "-- B/s";
  std::string eta = "--:--";
  if (p.data_bytes_sent > 0 && p.seconds_in_blocks > 0) {
    const double per_second = p.data_bytes_sent / p.seconds_in_blocks;
    const double left = static_cast<double>(p.data_blocks) * kBlockSize - p.data_bytes_sent;
    rate = Format("%.0f B/s", per_second);
    eta = Duration(std::max(0.0, left / per_second));
  }
  Bar(Format("block %3d/%d [%s] %d/%d data block%s %s ETA %s", p.block, p.last_block, cells.c_str(),
             p.written, p.data_blocks, p.data_blocks == 1 ? "" : "s", rate.c_str(), eta.c_str()));
}

void TerminalEvents::BlockConfirmed(const station::BlockProgress& p) {
  if (!m_bar)
    Line(Format("block %d of %d written (%d of %d data block%s)", p.block, p.last_block, p.written,
                p.data_blocks, p.data_blocks == 1 ? "" : "s"));
}

}  // namespace fw::cli
