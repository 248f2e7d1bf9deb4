#pragma once

#include <QJsonObject>
#include <QString>
#include <cstddef>

#include "station_ui/job_file.h"
#include "station_ui/station_board.h"

namespace fw::station_ui {

// What the station's ports tell the window, on the window's thread.
class StationSink {
 public:
  virtual ~StationSink() = default;
  virtual void PortRunning(std::size_t port) = 0;
  virtual void Waiting(std::size_t port) = 0;
  virtual void Flashing(std::size_t port, int percent) = 0;
  // `record` is the run's result as it is written to the results file.
  virtual void Ended(std::size_t port, Outcome outcome, const QString& reason,
                     const QJsonObject& record, const QString& board_serial) = 0;
  virtual void RemoveBoard(std::size_t port) = 0;
  // The port's line went away, or the port cannot be had; `reason` says why.
  virtual void Lost(std::size_t port, const QString& reason) = 0;
  virtual void PortStopped(std::size_t port) = 0;
  // The device the port opened, which its COMn entry may have changed since
  // the job was opened.
  virtual void DeviceOpened(std::size_t /*port*/, const QString& /*device*/) {}
  // Said once the last port has ended, of the records (what waits in the
  // outbox); never empty.
  virtual void RecordsNote(const QString& note) = 0;
};

// The window's handle on the station: the ports' threads and their loops
// are the station library's, the same code fwflash runs.
class StationRunner {
 public:
  virtual ~StationRunner() = default;
  // Every port of `job` waits for boards and flashes each that answers.
  // False, with the reason in `error` and no port started, when the job's
  // records cannot be had (the database, the numbers).
  virtual bool Start(const StationJob& job, StationSink& sink, QString* error) = 0;
  // What ends the station, as each run stopped by it names it.
  enum class StopCause { Stop, WindowClosed };
  // Every port ends between blocks; the sink hears PortStopped for each.
  virtual void Stop(StopCause cause) = 0;
  virtual void StopPort(std::size_t port) = 0;
  virtual void StartPort(std::size_t port) = 0;
  // With a reset line: the port resets its failed board and runs it again.
  virtual void RetryPort(std::size_t /*port*/) {}
  // The results can no longer be written: each port ends its board under
  // way and takes no further one.
  virtual void ResultsLost() = 0;
  // True while any port runs.
  virtual bool Running() const = 0;
  // Waits until every port has ended, its last result delivered.
  virtual void Wait() = 0;
};

}  // namespace fw::station_ui
