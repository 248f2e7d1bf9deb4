#include "cli/terminal_controls.h"

#include <algorithm>
#include <array>
#include <cstdarg>

namespace fw::cli {

namespace {

// Redraws of the waiting line during the wake-up; "+" goes out every ~10 ms
// and nobody reads a counter that fast (ms).
constexpr Millis kWakeRedraw{200};
constexpr int kBarCells = 20;

std::string Format(const char* format, ...) {
  std::array<char, 256> text{};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  return text.data();
}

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
  std::fwrite(out.data(), 1, out.size(), m_out);
  std::fflush(m_out);
}

void Terminal::Bar(const std::string& text) {
  if (!m_bar)
    return;
  m_shown = text;
  const std::string out = "\r" + text + "\033[K";
  std::fwrite(out.data(), 1, out.size(), m_out);
  std::fflush(m_out);
}

void Terminal::ClearBar() {
  if (m_shown.empty())
    return;
  m_shown.clear();
  std::fputs("\r\033[K", m_out);
  std::fflush(m_out);
}

TerminalControls::TerminalControls(Terminal& terminal, WireSeam& seam, const Bytes& image)
    : m_terminal(terminal), m_seam(seam), m_start(seam.Now()) {
  // Only for the estimate of the time left; the run decides on its own
  // which blocks it sends.
  for (int n = kFirstBlock; n <= kLastBlock; ++n) {
    const auto block = ReadBlock(image, n);
    if (std::any_of(block.begin(), block.end(), [](std::uint8_t b) { return b != 0; }))
      ++m_data_blocks;
  }
}

double TerminalControls::Seconds(TimePoint since) const {
  return std::chrono::duration<double>(m_seam.Now() - since).count();
}

void TerminalControls::SetBarVisible(bool visible) {
  if (!visible)
    m_terminal.ClearBar();
}

void TerminalControls::OnBlock(int block, bool has_data) {
  if (m_block == 0)
    m_blocks_start = m_seam.Now();
  // Reaching the next block's turn means the previous block's CRC matched.
  if (m_pending != 0)
    Confirm(m_pending);
  m_pending = has_data ? block : 0;
  if (!has_data)
    ++m_blank;
  m_block = block;
  DrawBar();
}

void TerminalControls::Confirm(int block) {
  ++m_written;
  if (!m_terminal.HasBar())
    m_terminal.Line(Format("block %d of %d written (%d of %d data blocks)", block, kLastBlock,
                           m_written, m_data_blocks));
}

void TerminalControls::DrawBar() {
  if (!m_terminal.HasBar())
    return;
  const int filled = m_block * kBarCells / kLastBlock;
  const std::string cells = std::string(filled, '#') + std::string(kBarCells - filled, '.');
  const double elapsed = Seconds(m_blocks_start);
  const double sent = static_cast<double>(m_seam.Counts().pieces) * kPieceSize;
  std::string rate = "-- B/s";
  std::string eta = "--:--";
  if (sent > 0 && elapsed > 0) {
    const double per_second = sent / elapsed;
    const double left = static_cast<double>(m_data_blocks) * kBlockSize - sent;
    rate = Format("%.0f B/s", per_second);
    eta = Duration(std::max(0.0, left / per_second));
  }
  m_terminal.Bar(Format("block %3d/%d [%s] %d/%d data blocks %s ETA %s", m_block, kLastBlock,
                        cells.c_str(), m_written, m_data_blocks, rate.c_str(), eta.c_str()));
}

void TerminalControls::OnWakeByte() {
  if (!m_terminal.HasBar())
    return;
  const TimePoint now = m_seam.Now();
  if (m_seam.Counts().wake_bytes > 1 && now - m_last_wake_draw < kWakeRedraw)
    return;
  m_last_wake_draw = now;
  m_terminal.Bar(Format("waiting for the boot loader: %s, wake-up bytes sent: %d",
                        Duration(Seconds(m_start)).c_str(), m_seam.Counts().wake_bytes));
}

void TerminalControls::OnWakeOver() {
  m_terminal.ClearBar();
  m_terminal.Line(Format("boot loader answered after %d wake-up bytes (%.2f s)",
                         m_seam.Counts().wake_bytes, Seconds(m_start)));
}

void TerminalControls::Finish(const DownloadResult* result) {
  // The last data block is confirmed when the run went through, or when a
  // stop was seen at the start of a later block: its check came first.
  const bool confirmed =
      result != nullptr && (result->exit == DownloadExit::Done ||
                            (result->exit == DownloadExit::Stopped && result->block > m_pending));
  if (m_pending != 0 && confirmed) {
    Confirm(m_pending);
    m_pending = 0;
  }
  m_terminal.ClearBar();
}

}  // namespace fw::cli
