#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "station_ui/station_board.h"

namespace fw::station_ui {

// The colour of each state; the word says the same.
QColor StateColour(TileState state);

// One port as an operator sees it from across the bench: its name and
// adapter, a large state word on the state's colour, the reason of a
// failure in one line, its counts, and a button that stops or restarts
// this port alone (Space does the same while the tile has the focus).
class PortTile : public QFrame {
  Q_OBJECT

 public:
  explicit PortTile(QWidget* parent = nullptr);

  void Show(const TileModel& model, bool station_running);

  QLabel* name;
  QLabel* adapter;
  QLabel* state;
  QLabel* reason;
  QLabel* counts;
  QPushButton* toggle;
  // After a failure, where the job has a reset line: try the board again.
  QPushButton* retry;

 signals:
  // The operator asked this port to stop, or to run again.
  void toggled();
  void retried();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FitFonts();
  TileModel m_model;
  bool m_station_running = false;
};

}  // namespace fw::station_ui
