#include "ui/held_bar_paint.h"

namespace fw::ui {

void HeldBarPaint::SetValue(int value) {
  if (!m_bar)
    return;
  if (!m_held) {
    // A bar whose updates are off paints nothing, setValue's own at-once
    // paint included; turned on again it asks for one paint.
    m_bar->setUpdatesEnabled(false);
    m_held = true;
    m_passes = 0;
  }
  m_bar->setValue(value);
  if (value == m_bar->maximum()) {
    Release();
    m_bar->repaint();
  }
}

void HeldBarPaint::Release() {
  if (!m_held)
    return;
  m_held = false;
  if (m_bar)
    m_bar->setUpdatesEnabled(true);
}

void HeldBarPaint::PumpStep(TimePoint wait_until) {
  // A step that may block is a wait: the paint request goes into it.
  if (m_held && (wait_until > m_inner.Now() || ++m_passes >= 2))
    Release();
  m_inner.PumpStep(wait_until);
}

}  // namespace fw::ui
