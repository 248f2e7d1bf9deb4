#include "station_ui/library_runner.h"

#include <QCoreApplication>
#include <QJsonObject>

#include "station/port_events.h"

namespace fw::station_ui {

namespace {

Outcome OutcomeOf(station::RunResult result) {
  switch (result) {
    case station::RunResult::Done:
      return Outcome::Pass;
    case station::RunResult::Failed:
    case station::RunResult::BootFailed:
      return Outcome::Fail;
    case station::RunResult::OpenRefused:
      return Outcome::Refused;
    case station::RunResult::PortError:
      return Outcome::PortLost;
    case station::RunResult::Stopped:
      break;
  }
  return Outcome::Stopped;
}

// One line for the tile: which command failed and how, or what ended the
// run, without the prefix a terminal puts before it.
QString ReasonOf(const station::RunSummary& summary) {
  if (summary.failure)
    return QString::fromStdString(station::DescribeFailure(*summary.failure));
  return QString::fromStdString(summary.reason);
}

}  // namespace

// A port's events, heard on its own thread and handed to the window's.
class LibraryRunner::Events : public station::PortEvents {
 public:
  Events(LibraryRunner& runner, std::size_t port) : m_runner(runner), m_port(port) {}

  void Message(const std::string&) override {}
  void Line(const std::string&) override {}
  void StateChanged(station::PortState state, const std::string& detail) override {
    const QString why = QString::fromStdString(detail);
    Post([state, why](StationSink& sink, std::size_t port) {
      switch (state) {
        case station::PortState::WaitingForBoard:
          sink.Waiting(port);
          break;
        case station::PortState::Flashing:
          sink.Flashing(port, 0);
          break;
        case station::PortState::CheckingBoot:
          sink.Flashing(port, 100);
          break;
        case station::PortState::WaitingForRemoval:
          sink.RemoveBoard(port);
          break;
        case station::PortState::PortLost:
          sink.Lost(port, why);
          break;
        case station::PortState::Skipped:
          sink.Lost(port, QStringLiteral("skipped: ") + why);
          break;
        case station::PortState::Halted:
          sink.Lost(port, why + QStringLiteral("; this port takes no further board"));
          break;
        case station::PortState::Ended:
          break;  // told once the thread is over, after every other event
      }
    });
  }
  void DeviceOpened(const std::string& device) override {
    const QString path = QString::fromStdString(device);
    Post([path](StationSink& sink, std::size_t port) { sink.DeviceOpened(port, path); });
  }
  void BlockTurn(const station::BlockProgress& progress) override {
    const int percent = progress.Percent();
    // One tile repaint a percent, not one a block.
    if (percent == m_percent)
      return;
    m_percent = percent;
    Post([percent](StationSink& sink, std::size_t port) { sink.Flashing(port, percent); });
  }
  void BoardAnswered(const station::WakeProgress&) override { m_percent = -1; }
  void RunEnded(const station::RunSummary& summary, const station::PortTally&) override {
    const QJsonObject record =
        station::RunJson(summary, m_runner.m_settings.ports[m_port], m_runner.m_record);
    const Outcome outcome = OutcomeOf(summary.result);
    const QString reason = ReasonOf(summary);
    const QString serial =
        summary.serial ? QString::fromStdString(summary.serial->value) : QString();
    Post([=](StationSink& sink, std::size_t port) {
      sink.Ended(port, outcome, reason, record, serial);
    });
  }
  bool ResultsLost() const override { return m_runner.m_results_lost.load(); }
  bool RetryAsked() override { return m_retry.exchange(false); }
  // On the window's thread; read once by the port's.
  void AskRetry() { m_retry.store(true); }

  template <typename F>
  void Post(F&& what) {
    // The call holds the runner and the port's number, not this object. The sink is tested on
    // delivery rather than here, since Wait may have cleared it in between.
    QMetaObject::invokeMethod(
        &m_runner.m_context,
        [runner = &m_runner, port = m_port, what = std::forward<F>(what)] {
          if (runner->m_sink != nullptr)
            what(*runner->m_sink, port);
        },
        Qt::QueuedConnection);
  }

 private:
  LibraryRunner& m_runner;
  const std::size_t m_port;
  int m_percent = -1;
  std::atomic<bool> m_retry{false};
};

LibraryRunner::LibraryRunner() = default;

LibraryRunner::~LibraryRunner() {
  Stop(StopCause::WindowClosed);
  Wait();
}

bool LibraryRunner::Start(const StationJob& job, StationSink& sink, QString* error) {
  if (Running())
    return true;
  for (const std::unique_ptr<Port>& port : m_ports) port->worker.Wait();
  m_sink = &sink;
  m_settings = job.options;
  // A station takes board after board on every port until it is stopped.
  m_settings.loop = true;
  m_settings.trace = false;
  m_settings.stop_name = [](int why) {
    switch (why) {
      case kStopPort:
        return std::string("the port's Stop");
      case kStopClosing:
        return std::string("closing the window");
      default:
        return std::string("Stop");
    }
  };
  m_image = job.loaded.buffer;
  m_record = station::ImageRecordOf(job.loaded, job.image, m_settings.records.station,
                                   QStringLiteral(FWTOOL_VERSION));
  m_record.file_sha256 = job.image_sha256;
  // Every board's row and number, as fwflash keeps them: checked and the
  // first numbers leased before any port opens.
  m_records.reset();
  if (m_settings.records.on) {
    const station::RecordsReady ready = station::AttachRecords(m_settings, job.loaded);
    if (!ready.plan) {
      *error = ready.error;
      return false;
    }
    m_records = ready.plan;
  }
  m_results_lost.store(false);
  m_ports.clear();
  for (std::size_t i = 0; i < m_settings.ports.size(); ++i) {
    m_ports.push_back(std::make_unique<Port>());
    m_ports.back()->events = std::make_unique<Events>(*this, i);
  }
  for (std::size_t i = 0; i < m_ports.size(); ++i) Launch(i);
  return true;
}

void LibraryRunner::Launch(std::size_t index) {
  Port& port = *m_ports[index];
  port.worker.Wait();
  port.stop.store(0);
  port.running = true;
  m_sink->PortRunning(index);
  port.worker.Start(m_settings, m_settings.ports[index], m_image, port.stop, *port.events,
                    [this, index](std::vector<int>) {
                      // Queued behind every event of the port, so the window hears this last.
                      QMetaObject::invokeMethod(
                          &m_context, [this, index] { PortEnded(index); }, Qt::QueuedConnection);
                    });
}

void LibraryRunner::PortEnded(std::size_t index) {
  if (index >= m_ports.size() || !m_ports[index]->running)
    return;
  m_ports[index]->running = false;
  m_ports[index]->worker.Wait();
  // The last port: numbers leased and unused are void, the outbox is sent
  // once more.
  if (!Running() && m_records) {
    const QString note = station::EndRecords(m_records);
    m_records.reset();
    if (!note.isEmpty() && m_sink != nullptr)
      m_sink->RecordsNote(note);
  }
  if (m_sink != nullptr)
    m_sink->PortStopped(index);
}

void LibraryRunner::Stop(StopCause cause) {
  const int why = cause == StopCause::WindowClosed ? kStopClosing : kStopAll;
  for (const std::unique_ptr<Port>& port : m_ports)
    if (port->running)
      port->stop.store(why);
}

// Stop and StopPort write the same flag, so the later of the two gives the reason if the port has
// not read it yet.
void LibraryRunner::StopPort(std::size_t index) {
  if (index < m_ports.size() && m_ports[index]->running)
    m_ports[index]->stop.store(kStopPort);
}

void LibraryRunner::RetryPort(std::size_t index) {
  if (index < m_ports.size() && m_ports[index]->running)
    m_ports[index]->events->AskRetry();
}

void LibraryRunner::StartPort(std::size_t index) {
  // A port restarts only beside another that still runs: with port 1 running, StartPort(0)
  // launches port 0; with both stopped it does nothing and Start is needed.
  if (index < m_ports.size() && !m_ports[index]->running && Running() && !m_results_lost.load())
    Launch(index);
}

void LibraryRunner::ResultsLost() {
  m_results_lost.store(true);
}

bool LibraryRunner::Running() const {
  for (const std::unique_ptr<Port>& port : m_ports)
    if (port->running)
      return true;
  return false;
}

void LibraryRunner::Wait() {
  for (const std::unique_ptr<Port>& port : m_ports) port->worker.Wait();
  // What the ports said last reaches the window before Wait returns.
  QCoreApplication::sendPostedEvents(&m_context);
  for (std::size_t i = 0; i < m_ports.size(); ++i) PortEnded(i);
  // Nothing more comes; the window may go.
  m_sink = nullptr;
}

}  // namespace fw::station_ui
