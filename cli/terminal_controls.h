#pragma once

#include <cstdio>
#include <string>

#include "station/port_events.h"

namespace fw::cli {

// stderr, with at most one progress line at the bottom that is redrawn in
// place. Plain text lines go above it, so messages never garble the bar.
// The ports of a station write through TerminalEvents to the one display
// of all ports.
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

// A port's events as a terminal shows them. There are no buttons; the
// bar shows the block number out of 108 rather than the window's activity
// position, with the rate of image data sent and an estimate of the time
// left. Without a terminal it writes one line per confirmed block. A
// subclass says where the lines and the bar go, and takes the messages
// and the results.
class TerminalEvents : public station::PortEvents {
 public:
  // `bar` is for a terminal; without it, no bar is drawn.
  explicit TerminalEvents(bool bar) : m_bar(bar) {}

  virtual void Bar(const std::string& text) = 0;
  virtual void ClearBar() = 0;

  void WakeByteSent(const station::WakeProgress& progress) override;
  void BoardAnswered(const station::WakeProgress& progress) override;
  void BlockTurn(const station::BlockProgress& progress) override;
  void BlockConfirmed(const station::BlockProgress& progress) override;
  void BlocksOver() override { ClearBar(); }

 private:
  bool m_bar;
};

}  // namespace fw::cli
