#include "station_ui/station_board.h"

#include <algorithm>

namespace fw::station_ui {

namespace {

// Below this share of an hour a rate says more of chance than of the line
// (s): 36 s.
constexpr qint64 kRateAfterSeconds = 36;

}  // namespace

// `percent` matters for Flashing alone. There is no default case, so a compiler that checks enum
// switches can point out a state added without a word.
QString StateWord(TileState state, int percent) {
  switch (state) {
    case TileState::Stopped:
      return QStringLiteral("STOPPED");
    case TileState::Waiting:
      return QStringLiteral("WAITING FOR BOARD");
    case TileState::Flashing:
      return QStringLiteral("FLASHING %1 %").arg(percent);
    case TileState::Pass:
      return QStringLiteral("PASS");
    case TileState::Fail:
      return QStringLiteral("FAIL");
    case TileState::RemoveBoard:
      return QStringLiteral("REMOVE BOARD");
    case TileState::PortLost:
      return QStringLiteral("PORT LOST");
  }
  // Reached only by a value outside the enum.
  return {};
}

// Takes hours, minutes and seconds by division: 3723 s gives 3723 / 3600 = 1, 62 % 60 = 2 and 3723
// % 60 = 3, so "01:02:03". The width of 2 is a minimum and the hours do not wrap, so 360000 s
// reads "100:00:00".
QString Elapsed(qint64 seconds) {
  return QStringLiteral("%1:%2:%3")
      .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
      .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

namespace {

QString AdapterText(const QString& device, const QString& serial) {
  return serial.isEmpty() ? device : QStringLiteral("%1  adapter %2").arg(device, serial);
}

}  // namespace

StationBoard::StationBoard(std::vector<PortName> ports) {
  for (PortName& name : ports) {
    TileModel tile;
    tile.port = std::move(name.port);
    tile.adapter_serial = std::move(name.adapter_serial);
    tile.adapter = AdapterText(name.adapter, tile.adapter_serial);
    m_tiles.push_back(std::move(tile));
  }
}

void StationBoard::Started(const QDateTime& at) {
  // A start after a finish sets the clock anew, while a start during a run keeps the first time.
  if (!m_started || m_finished)
    m_started = at;
  m_finished.reset();
}

// Freezes the clock that SecondsRunning reads. A second finish keeps the first time, and one
// before a start is ignored.
void StationBoard::Finished(const QDateTime& at) {
  if (m_started && !m_finished)
    m_finished = at;
}

void StationBoard::PortRunning(std::size_t port) {
  m_tiles.at(port).running = true;
  // Set outright, unlike in Waiting: a pass left from before the port was started does not stay
  // up.
  m_tiles.at(port).state = TileState::Waiting;
}

void StationBoard::Waiting(std::size_t port) {
  TileModel& tile = m_tiles.at(port);
  // A pass stays up while the port waits for the next board: the operator
  // looks up after the run, not during it.
  if (tile.state != TileState::Pass)
    tile.state = TileState::Waiting;
}

void StationBoard::Flashing(std::size_t port, int percent) {
  TileModel& tile = m_tiles.at(port);
  // The first report of a new run wipes what the last board left; later reports of the same run
  // find the state already Flashing and skip this.
  if (tile.state != TileState::Flashing) {
    tile.reason.clear();
    tile.board_serial.clear();
  }
  tile.state = TileState::Flashing;
  tile.percent = std::clamp(percent, 0, 100);
}

void StationBoard::Ended(std::size_t port, Outcome outcome, const QString& reason,
                         const QDateTime& at, const QString& board_serial) {
  TileModel& tile = m_tiles.at(port);
  tile.board_serial = board_serial;
  if (!board_serial.isEmpty())
    m_numbered.push_back({at, tile.port, outcome == Outcome::Pass, board_serial});
  // One line: a reason of several would push the counts out of the tile.
  tile.reason = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
  switch (outcome) {
    case Outcome::Pass:
      tile.state = TileState::Pass;
      tile.reason.clear();
      ++tile.done;
      ++m_done;
      return;
    case Outcome::Fail:
    case Outcome::Refused:
      tile.state = TileState::Fail;
      ++tile.failed;
      ++m_failed;
      break;
    case Outcome::PortLost:
      tile.state = TileState::PortLost;
      ++tile.port_errors;
      ++m_port_errors;
      break;
    case Outcome::Stopped:
      tile.state = TileState::Stopped;
      return;
  }
  const FailureNote note{at, tile.port, tile.reason};
  m_failures.push_front(note);
  if (m_failures.size() > kFailuresKept)
    m_failures.pop_back();
  m_all_failures.push_back(note);
}

void StationBoard::AllowRetry(bool allowed) {
  for (TileModel& tile : m_tiles) tile.can_retry = allowed;
}

void StationBoard::DeviceOpened(std::size_t port, const QString& device) {
  TileModel& tile = m_tiles.at(port);
  tile.adapter = AdapterText(device, tile.adapter_serial);
}

void StationBoard::RemoveBoard(std::size_t port) {
  // The reason set by Ended is left alone, so the tile can go on saying why the board failed.
  m_tiles.at(port).state = TileState::RemoveBoard;
}

void StationBoard::Lost(std::size_t port, const QString& reason) {
  TileModel& tile = m_tiles.at(port);
  // A board that resets or is unplugged after it passed takes its line
  // with it (USB targets): the pass stays up until the next board.
  if (tile.state == TileState::Pass)
    return;
  // Only the tile changes: no count and no failure note, unlike a run that ends with
  // Outcome::PortLost.
  tile.state = TileState::PortLost;
  tile.reason = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
}

void StationBoard::PortStopped(std::size_t port) {
  TileModel& tile = m_tiles.at(port);
  tile.running = false;
  // A port that is not running says so, whatever its last board got: a
  // green PASS would tell an operator to go on putting boards on. Why the
  // last one failed, or the line went, stays on the line below.
  tile.state = TileState::Stopped;
}

// 47 done and 3 failed give 100.0 * 47 / 50 = 94.0. With no boards there is no value rather than a
// division by zero.
std::optional<double> StationBoard::Yield() const {
  const int boards = m_done + m_failed;
  if (boards == 0)
    return std::nullopt;
  return 100.0 * m_done / boards;
}

std::optional<double> StationBoard::PerHour(const QDateTime& now) const {
  const qint64 seconds = SecondsRunning(now);
  // The limit also keeps the division below away from zero. Past it, 12 boards in 1800 s give 12 *
  // 3600 / 1800 = 24 per hour.
  if (!m_started || seconds < kRateAfterSeconds)
    return std::nullopt;
  return (m_done + m_failed) * 3600.0 / static_cast<double>(seconds);
}

qint64 StationBoard::SecondsRunning(const QDateTime& now) const {
  if (!m_started)
    return 0;
  // Wall clock times can run backwards when the system clock is set, so a negative span counts as
  // 0.
  return std::max<qint64>(0, m_started->secsTo(m_finished ? *m_finished : now));
}

namespace {

// "2026-03-02T08:00:00+01:00": a report read in another place, or after a
// change of summer time, still tells when.
QString WithZone(const QDateTime& at) {
  return at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODate);
}

}  // namespace

QString StationBoard::Report(const QString& job, const QString& image, const QString& sha256,
                             const QDateTime& now) const {
  const auto number = [](std::optional<double> value, const char* unit) {
    return value ? QString::number(*value, 'f', 1) + QLatin1String(unit) : QStringLiteral("-");
  };
  QString text;
  text += QStringLiteral("Job: %1\n").arg(job);
  text += QStringLiteral("Image: %1\nSHA-256: %2\n").arg(image, sha256);
  text += QStringLiteral("Started: %1, running %2\n")
              .arg(m_started ? WithZone(*m_started) : QStringLiteral("not yet"),
                   Elapsed(SecondsRunning(now)));
  text += QStringLiteral("Done: %1  Failed: %2  Port errors: %3  Yield: %4  Boards per hour: %5\n")
              .arg(m_done)
              .arg(m_failed)
              .arg(m_port_errors)
              .arg(number(Yield(), " %"), number(PerHour(now), ""));
  text += QStringLiteral("\nPort      done  failed  port errors\n");
  for (const TileModel& tile : m_tiles)
    text += QStringLiteral("%1 %2 %3 %4\n")
                .arg(tile.port, -8)
                .arg(tile.done, 5)
                .arg(tile.failed, 7)
                .arg(tile.port_errors, 12);
  text += QStringLiteral("\nFailures: %1\n").arg(m_all_failures.size());
  for (const FailureNote& note : m_all_failures)
    text += QStringLiteral("%1 %2 %3\n").arg(WithZone(note.at), note.port, note.reason);
  if (!m_numbered.empty()) {
    text += QStringLiteral("\nSerial numbers: %1\n").arg(m_numbered.size());
    for (const NumberedBoard& board : m_numbered)
      text += QStringLiteral("%1 %2 %3 %4\n")
                  .arg(WithZone(board.at), board.port,
                       board.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"), board.serial);
  }
  return text;
}

}  // namespace fw::station_ui
