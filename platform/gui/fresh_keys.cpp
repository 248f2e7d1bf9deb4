#include "platform/gui/fresh_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace fw::platform {

FreshKeysOnly::FreshKeysOnly(QWidget* box) : m_box(box) {
  // On the application: the keys go to the box's focused button, and a
  // shortcut is tried before any widget sees the key.
  qApp->installEventFilter(this);
}

FreshKeysOnly::~FreshKeysOnly() {
  qApp->removeEventFilter(this);
}

bool FreshKeysOnly::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
    return QObject::eventFilter(watched, event);
  if (m_box == nullptr || QApplication::activeModalWidget() != m_box ||
      !static_cast<QKeyEvent*>(event)->isAutoRepeat())
    return QObject::eventFilter(watched, event);
  // An accepted override keeps the key from the shortcuts (the button's
  // mnemonic); the press itself is then dropped here too.
  if (type == QEvent::ShortcutOverride)
    event->accept();
  return true;
}

}  // namespace fw::platform
