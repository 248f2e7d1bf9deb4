#pragma once

#include <QPointer>
#include <QProgressBar>

#include "link/seam.h"

namespace fw::ui {

// The window's bar, moved by the download, painted where painting costs the
// run nothing. QProgressBar paints at once when its value changes, between
// the procedure's sleeps and waits, so each step's paint and its transfer to
// the display (about half a millisecond) would lengthen the run. Here the
// value changes at once, as the procedure sets it, but its paint is held
// until the next wait for an answer begins, and is made while the line
// carries the command; at most one paint for however many steps came
// before. With no wait coming (blank blocks, the wake-up) it is made in the
// second message pass after the step, and a full bar, the run's end, is
// painted at once.
//
// It sits in front of the window's seam and changes nothing that goes
// through it: the same sends, passes, waits, clock and sleeps.
class HeldBarPaint : public LinkSeam {
 public:
  explicit HeldBarPaint(LinkSeam& inner) : m_inner(inner) {}

  // The bar it paints; none until set.
  void SetBar(QProgressBar* bar) { m_bar = bar; }
  // Sets the bar's value, its paint held as above.
  void SetValue(int value);
  // The bar was hidden or is no longer the run's: nothing is held for it.
  void Release();

  void Send(const Bytes& bytes) override { m_inner.Send(bytes); }
  std::uint8_t TakeByte() override { return m_inner.TakeByte(); }
  void PumpStep(TimePoint wait_until) override;
  TimePoint Now() override { return m_inner.Now(); }
  void Sleep(Millis duration) override { m_inner.Sleep(duration); }

 private:
  LinkSeam& m_inner;
  QPointer<QProgressBar> m_bar;
  bool m_held = false;
  int m_passes = 0;  // message passes since the paint was held
};

}  // namespace fw::ui
