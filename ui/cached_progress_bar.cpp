#include "ui/cached_progress_bar.h"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

namespace fw::ui {

namespace {

// Everything of the style option that the style draws from.
QString CacheKey(const QStyleOptionProgressBar& o, const QWidget& bar, qreal dpr) {
  return QStringLiteral("fwtool-bar-%1-%2-%3x%4-%5-%6-%7-%8-%9-%10-%11-%12-%13-%14-%15")
      .arg(reinterpret_cast<quintptr>(bar.style()))
      .arg(static_cast<int>(o.state))
      .arg(o.rect.width())
      .arg(o.rect.height())
      .arg(dpr)
      .arg(o.palette.cacheKey())
      .arg(static_cast<int>(o.direction))
      .arg(o.minimum)
      .arg(o.maximum)
      .arg(o.progress)
      .arg(static_cast<int>(o.textVisible))
      .arg(static_cast<int>(o.invertedAppearance) * 2 + static_cast<int>(o.bottomToTop))
      .arg(static_cast<int>(o.textAlignment))
      .arg(bar.font().key())
      .arg(o.text);
}

}  // namespace

CachedProgressBar::CachedProgressBar(QWidget* parent) : QProgressBar(parent) {
  // The picture is opaque, filled with the bar's own background, which is
  // what its parents would have drawn behind it.
  setAutoFillBackground(true);
}

void CachedProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  const qreal dpr = devicePixelRatioF();
  const QString key = CacheKey(option, *this, dpr);
  QPixmap picture;
  if (!QPixmapCache::find(key, &picture)) {
    picture = QPixmap(size() * dpr);
    picture.setDevicePixelRatio(dpr);
    picture.fill(palette().color(backgroundRole()));
    QStylePainter painter(&picture, this);
    painter.drawControl(QStyle::CE_ProgressBar, option);
    painter.end();
    QPixmapCache::insert(key, picture);
  }
  QPainter(this).drawPixmap(0, 0, picture);
}

}  // namespace fw::ui
