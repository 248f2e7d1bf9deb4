#pragma once

#include <QObject>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "station/board_records.h"
#include "station/port_worker.h"
#include "station/run_report.h"
#include "station/line_settings.h"
#include "station_ui/station_runner.h"

namespace fw::station_ui {

// The station library's ports behind the window: each port runs the
// library's PortWorker, as fwflash's ports do, with
// a stop flag of its own so that one tile can be stopped alone. The ports'
// events reach the sink on the window's thread, in the order they happened.
class LibraryRunner : public StationRunner {
 public:
  LibraryRunner();
  ~LibraryRunner() override;
  bool Start(const StationJob& job, StationSink& sink, QString* error) override;
  void Stop(StopCause cause) override;
  void StopPort(std::size_t port) override;
  void StartPort(std::size_t port) override;
  void RetryPort(std::size_t port) override;
  void ResultsLost() override;
  bool Running() const override;
  void Wait() override;

  // What asked a port to stop, as its result names it.
  enum StopReason : int { kStopAll = 1, kStopPort = 2, kStopClosing = 3 };

 private:
  class Events;
  struct Port {
    std::atomic<int> stop{0};
    std::unique_ptr<Events> events;
    station::PortWorker worker;
    bool running = false;  // as the window's thread knows it
  };
  void Launch(std::size_t port);
  // On the window's thread, once the port's last event was delivered.
  void PortEnded(std::size_t port);

  // Read by the ports' threads while they run; changed only when none runs.
  station::LineSettings m_settings;
  Bytes m_image;
  station::ImageRecord m_record;
  // The records every port keeps, from Start until the last port ends.
  std::shared_ptr<const station::RecordPlan> m_records;
  std::vector<std::unique_ptr<Port>> m_ports;
  std::atomic<bool> m_results_lost{false};
  StationSink* m_sink = nullptr;
  // Lives on the window's thread: the ports' events are queued to it.
  QObject m_context;
};

}  // namespace fw::station_ui
