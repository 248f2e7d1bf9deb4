#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace fw::platform {

// While it lives and `box` is the modal window in front, keys the keyboard
// repeats reach nothing: a key held down as the box comes up (as a run
// ends), or one whose release a remote desktop lost, must not dismiss a
// message nobody has read. A fresh press, or a click, still does.
class FreshKeysOnly : public QObject {
 public:
  explicit FreshKeysOnly(QWidget* box);
  ~FreshKeysOnly() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> m_box;
};

}  // namespace fw::platform
