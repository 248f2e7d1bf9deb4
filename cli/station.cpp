#include "cli/station.h"

#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "cli/console.h"
#include "cli/display_queue.h"
#include "cli/stop_signals.h"
#include "cli/terminal_controls.h"
#include "platform/serial/timer_resolution.h"
#include "station/exit_codes.h"
#include "station/station.h"

namespace fw::cli {

namespace {

// How long the end waits for stderr to take the last lines, and the second
// Ctrl-C for the results in hand to be written, before going anyway (ms).
constexpr Millis kStderrDrain{1000};
constexpr Millis kSecondSignalWrite{1000};

// The results on stdout: at the end in the order the ports were given, or
// as each run ends when the ports loop. Called from the ports' threads, the
// main thread and the thread that takes a second Ctrl-C.
class Results {
 public:
  Results(const FlashOptions& options, const station::ImageRecord& record)
      : m_options(options), m_record(record), m_held(options.ports.size()) {}

  void RunEnded(std::size_t port, const station::RunSummary& summary) {
    const std::string line =
        (m_options.json ? station::JsonLine(summary, m_options.ports[port], m_record)
                        : station::SummaryLine(summary)) +
        "\n";
    std::lock_guard lock(m_mutex);
    if (m_options.loop)
      return Write(line);
    m_held[port].push_back(line);
  }
  // Every result not written yet, in the ports' order; false when the lock
  // could not be had by `deadline` (a write blocked on a full stdout).
  bool Flush(SteadyClock::time_point deadline) {
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (!lock.try_lock_until(deadline))
      return false;
    for (std::vector<std::string>& held : m_held) {
      for (const std::string& line : held) Write(line);
      held.clear();
    }
    return true;
  }
  bool Lost() const { return m_lost.load(); }
  // "Broken pipe", and how many results did not reach stdout.
  QString LostText() {
    std::lock_guard lock(m_mutex);
    return QStringLiteral("cannot write the results to stdout (%1): %2 of them were lost")
        .arg(QString::fromLocal8Bit(std::strerror(m_errno)))
        .arg(m_lost_count);
  }

 private:
  // With SIGPIPE ignored, a reader gone gives EPIPE here, not the end.
  void Write(const std::string& line) {
    if (!m_lost.load()) {
      errno = 0;
      if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
          std::fflush(stdout) == 0)
        return;
      m_errno = errno != 0 ? errno : EIO;
      m_lost.store(true);
    }
    ++m_lost_count;
  }

  const FlashOptions& m_options;
  const station::ImageRecord& m_record;
  std::timed_mutex m_mutex;
  std::vector<std::vector<std::string>> m_held;
  std::atomic<bool> m_lost{false};
  int m_errno = 0;
  int m_lost_count = 0;
};

// A port's events: messages and progress to the display, which never
// makes a port wait for the terminal; results to stdout.
class QueuedOutput : public TerminalEvents {
 public:
  QueuedOutput(DisplayQueue& display, Results& results, std::size_t port, bool bar)
      : TerminalEvents(bar), m_display(display), m_results(results), m_port(port) {}

  void Message(const std::string& text) override { m_display.Message(m_port, text); }
  void Line(const std::string& text) override { m_display.Line(m_port, text); }
  void Bar(const std::string& text) override { m_display.Bar(m_port, text); }
  void ClearBar() override { m_display.ClearBar(m_port); }
  void RunEnded(const station::RunSummary& summary, const station::PortTally&) override {
    m_results.RunEnded(m_port, summary);
  }
  bool ResultsLost() const override { return m_results.Lost(); }

 private:
  DisplayQueue& m_display;
  Results& m_results;
  std::size_t m_port;
};

}  // namespace

int FlashAll(const FlashOptions& options, const Bytes& image, const station::ImageRecord& record) {
  // A reader of stdout or stderr that goes away must not end the program
  // in the middle of a board: the write fails instead, and is reported.
  IgnoreBrokenPipes();
  Results results(options, record);
  // The one thing the ports share: which signal asked them all to stop.
  // Made before any other thread, so that all of them leave the signals to it.
  std::atomic<int> stop{0};
  StopSignals stop_signals(
      stop, [&results](int) { results.Flush(SteadyClock::now() + kSecondSignalWrite); });

  // The 10 ms pauses of every port, for the whole of the runs.
  const platform::FineTimerResolution fine_timers;
  // Outlives the display, whose sequences it lets the console draw.
  const ConsoleOutput console(stderr);
  const bool tty = console.Redraws();
  DisplayQueue display(stderr, tty, options.ports);
  if (!stop_signals.Ok())
    display.Message(0, "cannot catch Ctrl-C; it will end fwflash without stopping the run");

  std::vector<std::unique_ptr<QueuedOutput>> outputs;
  std::vector<station::PortEvents*> events;
  for (std::size_t i = 0; i < options.ports.size(); ++i) {
    outputs.push_back(std::make_unique<QueuedOutput>(display, results, i, tty));
    events.push_back(outputs.back().get());
  }
  station::RunSettings settings = options;
  settings.stop_name = [](int signal) { return std::string(SignalName(signal)); };
  const std::vector<std::vector<int>> codes = station::RunStation(settings, image, stop, events);
  // Nothing else holds the results now but a second Ctrl-C's write.
  while (!results.Flush(SteadyClock::now() + kSecondSignalWrite)) {
  }

  bool any_port = false;
  int code = station::StationExitCode(codes, &any_port);
  if (!any_port)
    display.Message(0, "no port of --port all could be opened");
  if (results.Lost()) {
    display.Message(0, results.LostText().toStdString());
    code = station::kExitPort;
  }
  if (!display.Drain(SteadyClock::now() + kStderrDrain)) {
    // stderr is not read: its writer stays blocked in a write, and only the
    // end of the process ends it. The results are out already.
    std::fflush(stdout);
    std::_Exit(code);
  }
  return code;
}

}  // namespace fw::cli
