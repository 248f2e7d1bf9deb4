#include "station_ui/tile_grid.h"

#include <algorithm>

namespace fw::station_ui {

namespace {

// A tile reads best a little wider than high: the state word runs across.
constexpr double kTileAspect = 1.8;
// Between tiles and around them (px).
constexpr int kGap = 6;

}  // namespace

int GridColumns(int count, int width, int height) {
  if (count <= 1)
    return 1;
  int best = 1;
  double best_scale = -1;
  for (int columns = 1; columns <= count; ++columns) {
    const int rows = (count + columns - 1) / columns;
    const double w = static_cast<double>(width - kGap * (columns + 1)) / columns;
    const double h = static_cast<double>(height - kGap * (rows + 1)) / rows;
    // The largest tile of the preferred shape that fits in a cell.
    const double scale = std::min(w / kTileAspect, h);
    if (scale > best_scale) {
      best_scale = scale;
      best = columns;
    }
  }
  return best;
}

TileGrid::TileGrid(QWidget* parent) : QWidget(parent) {
  setMinimumSize(200, 100);
}

void TileGrid::SetCount(int count) {
  while (static_cast<int>(m_tiles.size()) > count) {
    delete m_tiles.back();
    m_tiles.pop_back();
  }
  while (static_cast<int>(m_tiles.size()) < count) {
    auto* tile = new PortTile(this);
    tile->show();
    m_tiles.push_back(tile);
  }
  // Tab walks the tiles in reading order.
  for (std::size_t i = 1; i < m_tiles.size(); ++i) setTabOrder(m_tiles[i - 1], m_tiles[i]);
  Place();
}

void TileGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Place();
}

void TileGrid::Place() {
  const int count = static_cast<int>(m_tiles.size());
  if (count == 0)
    return;
  const int columns = GridColumns(count, width(), height());
  const int rows = (count + columns - 1) / columns;
  const int w = std::max(1, (width() - kGap * (columns + 1)) / columns);
  const int h = std::max(1, (height() - kGap * (rows + 1)) / rows);
  for (int i = 0; i < count; ++i) {
    const int row = i / columns;
    const int column = i % columns;
    m_tiles[i]->setGeometry(kGap + column * (w + kGap), kGap + row * (h + kGap), w, h);
  }
}

}  // namespace fw::station_ui
