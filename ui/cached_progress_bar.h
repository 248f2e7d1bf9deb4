#pragma once

#include <QPixmap>
#include <QProgressBar>
#include <QStyleOptionProgressBar>

namespace fw::ui {

// A progress bar that draws each picture it has shown once only: later
// paints of the same position copy it from Qt's pixmap cache. A download
// steps the bar through the same few positions in every run, and each step
// repaints it at once, between the procedure's sleeps and waits: drawn by
// the style (antialiased, and in Fusion split across Qt's GUI thread pool)
// every step costs about a millisecond of that time; copied, a few
// microseconds. The bar paints its own background, so the widgets behind it
// are not drawn again either. It looks exactly like a plain QProgressBar.
//
// No Q_OBJECT: it adds no signals, slots or properties, and stays a
// QProgressBar to Qt's meta-object system.
class CachedProgressBar : public QProgressBar {
 public:
  explicit CachedProgressBar(QWidget* parent = nullptr);

  // Draws ahead the pictures of positions 0, step, ..., maximum in the range
  // 0 to maximum, as the bar will look while shown with its window active or
  // inactive, so that not even the first run has to draw them. A picture is
  // always drawn from exactly the state it is kept for; one that no paint
  // asks for is merely unused.
  void Prepare(int maximum, int step);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap Picture(const QStyleOptionProgressBar& option);
};

}  // namespace fw::ui
