#pragma once

#include <cstdio>
#include <string>

#include "cli/wire_seam.h"
#include "download/download.h"

namespace fw::cli {

// stderr, with at most one progress line at the bottom that is redrawn in
// place. Plain text lines go above it, so messages never garble the bar.
// A port among several writes through a subclass that hands the lines on to
// the one display of all ports.
class Terminal {
 public:
  // `bar` is for a terminal; without it, Bar() draws nothing.
  Terminal(std::FILE* out, bool bar) : m_out(out), m_bar(bar) {}
  virtual ~Terminal() = default;

  bool HasBar() const { return m_bar; }
  virtual void Line(const std::string& text);
  virtual void Bar(const std::string& text);
  virtual void ClearBar();

 private:
  std::FILE* m_out;
  bool m_bar;
  std::string m_shown;  // the bar line currently on screen, empty when none
};

// The download's controls for a terminal. There are no buttons to enable;
// the bar shows the block number out of 108 rather than the window's
// activity position, with the rate of image data sent and an estimate of
// the time left. Without a terminal it writes one line per confirmed block.
class TerminalControls : public DownloadControls {
 public:
  TerminalControls(Terminal& terminal, WireSeam& seam, const Bytes& image);

  void SetDownloadEnabled(bool) override {}
  void SetStopEnabled(bool) override {}
  // Kept as a real bar keeps them: the run reads them back to step the bar.
  void SetBarMax(int max) override { m_bar_max = max; }
  int BarMax() const override { return m_bar_max; }
  void SetBarPosition(int position) override { m_bar_position = position; }
  int BarPosition() const override { return m_bar_position; }
  void SetBarVisible(bool visible) override;
  // Prints nothing: the caller writes one line that starts with "Failed"
  // and says which command failed and how, which the bare word cannot.
  void ShowFailed() override {}
  void OnBlock(int block, bool has_data) override;

  // Hooks for the seam's wake-up notices.
  void OnWakeByte();
  void OnWakeOver();
  // The run returned with `result`, or ended by a port error (nullptr).
  void Finish(const DownloadResult* result);
  // The data block that was under way when the run ended, 0 if none.
  int Unfinished() const { return m_pending; }

  int BlocksWritten() const { return m_written; }
  int BlocksBlank() const { return m_blank; }
  int DataBlocks() const { return m_data_blocks; }

 private:
  void Confirm(int block);
  void DrawBar();
  double Seconds(TimePoint since) const;

  Terminal& m_terminal;
  WireSeam& m_seam;
  int m_data_blocks = 0;  // blocks of the image that hold data
  int m_bar_max = 100;
  int m_bar_position = 0;
  int m_block = 0;             // the block whose turn came last
  int m_pending = 0;           // a data block sent but not yet known to be confirmed
  int m_written = 0;           // data blocks confirmed
  int m_blank = 0;             // blank blocks passed over
  TimePoint m_start;           // the run's start
  TimePoint m_blocks_start{};  // the first block's turn
  TimePoint m_last_wake_draw{};
};

}  // namespace fw::cli
