#pragma once

#include <QWidget>
#include <vector>

#include "station_ui/port_tile.h"

namespace fw::station_ui {

// The number of columns that gives `count` tiles in a `width` x `height`
// area the largest tile of about the shape kTileAspect (width / height).
int GridColumns(int count, int width, int height);

// The tiles, laid out anew whenever the area changes size: 1 to 32 ports
// fill it, each tile as large as the others allow.
class TileGrid : public QWidget {
  Q_OBJECT

 public:
  explicit TileGrid(QWidget* parent = nullptr);
  void SetCount(int count);
  const std::vector<PortTile*>& Tiles() const { return m_tiles; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Place();
  std::vector<PortTile*> m_tiles;
};

}  // namespace fw::station_ui
