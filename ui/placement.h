#pragma once

#include <QPoint>
#include <QRect>
#include <algorithm>
#include <QSize>

namespace fw::ui {

// Where a window whose frame is `frame` big, meant to stand at `wanted`,
// stands within `available` (the screen less its task bar): moved left and
// up as far as it would run past the right or bottom edge, but never past
// the left or top one (a window larger than the screen keeps its title bar
// on it).
inline QPoint PlaceWithin(QPoint wanted, QSize frame, const QRect& available) {
  if (!available.isValid())
    return wanted;
  int x = wanted.x(), y = wanted.y();
  x = std::min(x, available.left() + available.width() - frame.width());
  y = std::min(y, available.top() + available.height() - frame.height());
  return {std::max(x, available.left()), std::max(y, available.top())};
}

}  // namespace fw::ui
