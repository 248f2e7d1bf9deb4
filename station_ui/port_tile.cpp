#include "station_ui/port_tile.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace fw::station_ui {

namespace {

// The longest word a tile shows; the state's font is sized so it fits.
const QString kWidestWord = QStringLiteral("WAITING FOR BOARD");
// Below this the word is unreadable anyway; 32 tiles on a small screen
// still get it whole (px).
constexpr int kSmallestWord = 6;

// Dark text on the light colours, white on the dark ones, so the word
// stands out on each.
QColor TextOn(TileState state) {
  switch (state) {
    case TileState::Flashing:
    case TileState::Pass:
    case TileState::Fail:
      return Qt::white;
    default:
      return Qt::black;
  }
}

}  // namespace

QColor StateColour(TileState state) {
  switch (state) {
    case TileState::Stopped:
      return QColor(0xd0, 0xd0, 0xd0);
    case TileState::Waiting:
      return QColor(0x9e, 0x9e, 0x9e);
    case TileState::Flashing:
      return QColor(0x1e, 0x63, 0xc8);
    case TileState::Pass:
      return QColor(0x1f, 0x8a, 0x3b);
    case TileState::Fail:
      return QColor(0xc6, 0x28, 0x28);
    case TileState::RemoveBoard:
    case TileState::PortLost:
      return QColor(0xf2, 0xa9, 0x00);
  }
  return Qt::gray;
}

PortTile::PortTile(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Box);
  setLineWidth(2);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  name = new QLabel(this);
  adapter = new QLabel(this);
  state = new QLabel(this);
  reason = new QLabel(this);
  counts = new QLabel(this);
  toggle = new QPushButton(this);
  retry = new QPushButton(QStringLiteral("Retry"), this);
  retry->setObjectName(QStringLiteral("retry"));
  retry->setFocusPolicy(Qt::NoFocus);
  retry->hide();
  toggle->setFocusPolicy(Qt::NoFocus);  // the tile takes the key; one stop a Tab
  name->setObjectName(QStringLiteral("name"));
  adapter->setObjectName(QStringLiteral("adapter"));
  state->setObjectName(QStringLiteral("state"));
  reason->setObjectName(QStringLiteral("reason"));
  counts->setObjectName(QStringLiteral("counts"));
  toggle->setObjectName(QStringLiteral("toggle"));
  state->setAlignment(Qt::AlignCenter);
  state->setAutoFillBackground(true);
  state->setMinimumHeight(24);
  reason->setAlignment(Qt::AlignCenter);
  adapter->setTextInteractionFlags(Qt::NoTextInteraction);
  for (QLabel* label : {name, adapter, state, reason, counts})
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);

  auto* top = new QHBoxLayout;
  top->addWidget(name, 1);
  top->addWidget(retry);
  top->addWidget(toggle);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(adapter, 1);
  bottom->addWidget(counts, 1);
  counts->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 4, 6, 4);
  column->setSpacing(2);
  column->addLayout(top);
  column->addWidget(state, 1);
  column->addWidget(reason);
  column->addLayout(bottom);
  connect(toggle, &QPushButton::clicked, this, &PortTile::toggled);
  connect(retry, &QPushButton::clicked, this, &PortTile::retried);
  Show(m_model, false);
}

void PortTile::Show(const TileModel& model, bool station_running) {
  m_model = model;
  m_station_running = station_running;
  name->setText(model.port);
  QString under = model.adapter;
  if (!model.board_serial.isEmpty())
    under += (under.isEmpty() ? QString() : QStringLiteral("  ")) +
             QStringLiteral("board %1").arg(model.board_serial);
  adapter->setText(under);
  const QString word = StateWord(model.state, model.percent);
  state->setText(word);
  QPalette colours = state->palette();
  colours.setColor(QPalette::Window, StateColour(model.state));
  colours.setColor(QPalette::WindowText, TextOn(model.state));
  state->setPalette(colours);
  // After a failure the tile asks for the board while still saying why.
  const bool failed_before = model.state == TileState::RemoveBoard;
  const QString line = model.reason.isEmpty() ? QString()
                       : failed_before        ? QStringLiteral("FAIL: ") + model.reason
                                              : model.reason;
  reason->setText(QFontMetrics(reason->font()).elidedText(line, Qt::ElideRight, reason->width()));
  // A failure stays red while the tile asks for the board: the amber says
  // what to do, the red what happened.
  const bool red = !line.isEmpty() && (model.state == TileState::Fail || failed_before);
  reason->setAutoFillBackground(red);
  QPalette reason_colours = reason->palette();
  reason_colours.setColor(QPalette::Window, StateColour(TileState::Fail));
  reason_colours.setColor(QPalette::WindowText,
                          red ? QColor(Qt::white) : palette().color(QPalette::WindowText));
  reason->setPalette(reason_colours);
  reason->setToolTip(line);
  counts->setText(
      QStringLiteral("done %1  failed %2").arg(model.done).arg(model.failed) +
      (model.port_errors > 0 ? QStringLiteral("  lost %1").arg(model.port_errors) : QString()));
  retry->setVisible(model.can_retry && model.running && failed_before);
  retry->setAccessibleName(QStringLiteral("Retry %1").arg(model.port));
  toggle->setText(model.running ? QStringLiteral("Stop") : QStringLiteral("Start"));
  toggle->setEnabled(model.running || station_running);
  toggle->setAccessibleName(QStringLiteral("%1 %2").arg(toggle->text(), model.port));
  setAccessibleName(QStringLiteral("%1: %2").arg(model.port, word));
  setAccessibleDescription(QStringLiteral("%1; done %2, failed %3")
                               .arg(line.isEmpty() ? word : line)
                               .arg(model.done)
                               .arg(model.failed));
}

void PortTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  FitFonts();
  Show(m_model, m_station_running);
}

void PortTile::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
       event->key() == Qt::Key_Enter) &&
      toggle->isEnabled()) {
    toggle->click();
    return;
  }
  QFrame::keyPressEvent(event);
}

void PortTile::FitFonts() {
  // The state word as large as the tile allows, the widest word fitting
  // across it; the port's name half of that; the rest readable.
  QFont big = font();
  big.setBold(true);
  const int room_w = std::max(40, width() - 16);
  // The state row takes what the three text rows leave, some two fifths.
  const int room_h = std::max(12, height() * 2 / 5);
  int size = std::max(kSmallestWord, room_h * 2 / 3);
  big.setPixelSize(size);
  while (size > kSmallestWord && QFontMetrics(big).horizontalAdvance(kWidestWord) > room_w) {
    size = size * 9 / 10;
    big.setPixelSize(size);
  }
  state->setFont(big);
  QFont title = font();
  title.setBold(true);
  title.setPixelSize(std::clamp(size * 3 / 4, 12, 40));
  name->setFont(title);
  QFont small = font();
  small.setPixelSize(std::clamp(size / 2, 11, 22));
  reason->setFont(small);
  adapter->setFont(small);
  counts->setFont(small);
}

}  // namespace fw::station_ui
