#include "ui/cached_progress_bar.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace fw::ui {

namespace {

// Everything of the style option that the style draws from. The text and
// the font count only when the text is shown (QCommonStyle draws the label
// only then), which spares formatting them at every step.
QString CacheKey(const QStyleOptionProgressBar& o, const QWidget& bar, qreal dpr) {
  QString key =
      QStringLiteral("fwtool-bar-%1-%2-%3-%4x%5-%6-%7-%8-%9-%10-%11-%12")
          .arg(reinterpret_cast<quintptr>(bar.style()))
          .arg(static_cast<int>(o.state))
          // Not part of the palette's cache key, and chosen by
          // QWidget::palette() from the window's activation.
          .arg(static_cast<int>(o.palette.currentColorGroup()))
          .arg(o.rect.width())
          .arg(o.rect.height())
          .arg(dpr)
          .arg(o.palette.cacheKey())
          .arg(static_cast<int>(o.direction))
          .arg(o.minimum)
          .arg(o.maximum)
          .arg(o.progress)
          .arg(static_cast<int>(o.invertedAppearance) * 2 + static_cast<int>(o.bottomToTop));
  if (o.textVisible)
    key += QStringLiteral("-text-%1-%2-%3")
               .arg(static_cast<int>(o.textAlignment))
               .arg(bar.font().key(), o.text);
  return key;
}

}  // namespace

CachedProgressBar::CachedProgressBar(QWidget* parent) : QProgressBar(parent) {
  // The picture is opaque, filled with the bar's own background, which is
  // what its parents would have drawn behind it.
  setAutoFillBackground(true);
}

QPixmap CachedProgressBar::Picture(const QStyleOptionProgressBar& option) {
  const qreal dpr = devicePixelRatioF();
  const QString key = CacheKey(option, *this, dpr);
  QPixmap picture;
  if (QPixmapCache::find(key, &picture))
    return picture;
  picture = QPixmap(option.rect.size() * dpr);
  picture.setDevicePixelRatio(dpr);
  picture.fill(option.palette.color(backgroundRole()));
  QStylePainter painter(&picture, this);
  painter.drawControl(QStyle::CE_ProgressBar, option);
  painter.end();
  QPixmapCache::insert(key, picture);
  return picture;
}

void CachedProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  const QPixmap picture = Picture(option);
  QPainter(this).drawPixmap(0, 0, picture);
}

void CachedProgressBar::Prepare(int maximum, int step) {
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  // The label's text follows the position; only a bar without one can be
  // drawn ahead without moving it.
  if (option.textVisible || step <= 0 || !isEnabled())
    return;
  option.minimum = 0;
  option.maximum = maximum;
  // While the bar is hidden, QWidget::palette() reports the active colours
  // whatever the window's state; shown, it follows the window.
  for (const bool active : {true, false}) {
    option.state.setFlag(QStyle::State_Active, active);
    option.palette.setCurrentColorGroup(active ? QPalette::Active : QPalette::Inactive);
    for (int position = 0; position <= maximum; position += step) {
      option.progress = position;
      Picture(option);
    }
  }
}

}  // namespace fw::ui
