#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

namespace fw::station_ui {

// What a tile says, in a word and a colour both: the word alone must tell
// an operator who cannot tell the colours apart.
enum class TileState {
  Stopped,      // the port is not running
  Waiting,      // WAITING FOR BOARD
  Flashing,     // FLASHING n %
  Pass,         // the last board passed; stays until the next one answers
  Fail,         // the last board failed; the reason beside it
  RemoveBoard,  // after a failure, until the board is taken away
  PortLost,     // the line went away
};

QString StateWord(TileState state, int percent);

// How one board's run ended, as the station counts it.
enum class Outcome { Pass, Fail, Refused, PortLost, Stopped };

struct TileModel {
  QString port;          // COM3
  QString adapter;       // the device and the adapter's serial, when known
  QString adapter_serial;
  QString board_serial;  // the board's serial number, when the run gave one
  TileState state = TileState::Stopped;
  int percent = 0;
  QString reason;  // one line: why the last board failed, or the line went away
  int done = 0;
  int failed = 0;
  int port_errors = 0;
  bool running = false;
  // The job has a reset line: a failed board can be tried again.
  bool can_retry = false;
};

struct FailureNote {
  QDateTime at;
  QString port;
  QString reason;
};

// The station as the window shows it: each port's tile and the tally above
// them, fed with what each port's run says; no widget, no port of its own.
class StationBoard {
 public:
  struct PortName {
    QString port;
    QString adapter;         // the device, or "not mapped"
    QString adapter_serial;  // the adapter's serial, when the job gives it
  };
  explicit StationBoard(std::vector<PortName> ports);

  // The failures kept for the header, newest first.
  static constexpr std::size_t kFailuresKept = 5;

  void Started(const QDateTime& at);
  void Finished(const QDateTime& at);
  void PortRunning(std::size_t port);
  void Waiting(std::size_t port);
  void Flashing(std::size_t port, int percent);
  void Ended(std::size_t port, Outcome outcome, const QString& reason, const QDateTime& at,
             const QString& board_serial = {});
  void RemoveBoard(std::size_t port);
  // The line went away outside a run, or the port cannot be had.
  void Lost(std::size_t port, const QString& reason);
  void PortStopped(std::size_t port);
  // The device the port opened: the tile shows it, not the one its COMn
  // entry named when the job was opened.
  void DeviceOpened(std::size_t port, const QString& device);
  // Every tile offers Retry after a failure (the job has a reset line).
  void AllowRetry(bool allowed);

  const std::vector<TileModel>& Tiles() const { return m_tiles; }
  // Every board that got a serial number, in the order their runs ended.
  struct NumberedBoard {
    QDateTime at;
    QString port;
    bool passed = false;
    QString serial;
  };
  const std::vector<NumberedBoard>& NumberedBoards() const { return m_numbered; }
  int Done() const { return m_done; }
  int Failed() const { return m_failed; }
  int PortErrors() const { return m_port_errors; }
  // Percent of the boards that ended done or failed; none before the first.
  std::optional<double> Yield() const;
  // Boards that ended done or failed per hour since Start; none before an
  // hour's hundredth part has passed, when one board would read as hundreds.
  std::optional<double> PerHour(const QDateTime& now) const;
  // Seconds since Start, frozen once every port has stopped.
  qint64 SecondsRunning(const QDateTime& now) const;
  std::optional<QDateTime> StartedAt() const { return m_started; }
  const std::deque<FailureNote>& Failures() const { return m_failures; }

  // The tally and the failures as plain text, for the clipboard.
  QString Report(const QString& job, const QString& image, const QString& sha256,
                 const QDateTime& now) const;

 private:
  std::vector<TileModel> m_tiles;
  std::vector<NumberedBoard> m_numbered;
  int m_done = 0;
  int m_failed = 0;
  int m_port_errors = 0;
  std::optional<QDateTime> m_started;
  std::optional<QDateTime> m_finished;
  std::deque<FailureNote> m_failures;
  std::vector<FailureNote> m_all_failures;
};

// "01:02:03"
QString Elapsed(qint64 seconds);

}  // namespace fw::station_ui
