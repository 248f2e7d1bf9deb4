#include "cli/station.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "cli/console.h"
#include "cli/display_queue.h"
#include "cli/results_writer.h"
#include "cli/stop_signals.h"
#include "cli/terminal_controls.h"
#include "platform/serial/timer_resolution.h"
#include "station/exit_codes.h"
#include "station/process_end.h"
#include "station/station.h"

namespace fw::cli {

namespace {

// How long the end waits for stderr to take the last lines, for stdout
// to take the results after a stop, and the second Ctrl-C for the results
// in hand to be written, before going anyway; how long a stopped station
// still gives a stdout that is not being read at all (ms).
constexpr Millis kStderrDrain{1000};
constexpr Millis kStdoutDrain{1000};
constexpr Millis kSecondSignalWrite{1000};
constexpr Millis kStalledStdoutDrain{100};
// How often the end looks whether it was asked to stop while it waits for
// a slow reader of stdout (ms).
constexpr Millis kStopCheck{50};

// The results on stdout: at the end in the order the ports were given, or
// as each run ends when the ports loop; written by a writer of their own,
// so that no port waits for the reader. Called from the ports' threads, the
// main thread and the thread that takes a second Ctrl-C.
class Results {
 public:
  Results(const FlashOptions& options, const station::ImageRecord& record)
      : m_options(options),
        m_record(record),
        m_writer(stdout, KeptResultsFile()),
        m_held(options.ports.size()) {}

  void RunEnded(std::size_t port, const station::RunSummary& summary) {
    std::string line =
        (m_options.json ? station::JsonLine(summary, m_options.ports[port], m_record)
                        : station::SummaryLine(summary)) +
        "\n";
    const std::lock_guard lock(m_mutex);
    if (m_options.loop)
      return m_writer.Post(std::move(line));
    m_held[port].push_back(std::move(line));
  }
  bool Lost() const { return m_writer.Failed(); }
  // Nobody reads stdout for now; `display` is told so once, for `port`.
  bool Stalled(DisplayQueue& display, std::size_t port) {
    if (!m_writer.Stalled())
      return false;
    if (!m_stall_told.exchange(true))
      display.Message(port,
                      "stdout is not being read: the results wait, and each port finishes "
                      "its board but takes no new one until they are read");
    return true;
  }
  // Every result not written yet to the writer, in the ports' order.
  void PostHeld() {
    const std::lock_guard lock(m_mutex);
    for (std::vector<std::string>& held : m_held) {
      for (std::string& line : held) m_writer.Post(std::move(line));
      held.clear();
    }
  }
  // Waits for the reader as long as `stop` stays 0.
  void WaitWritten(const std::atomic<int>& stop) {
    while (stop.load() == 0 && !m_writer.Failed() &&
           !m_writer.WaitWritten(SteadyClock::now() + kStopCheck)) {
    }
  }
  // Gives the reader until `deadline`; what has not got out by then is
  // kept in a file. What stderr is to say of it: empty when all got out.
  std::string Finish(SteadyClock::time_point deadline) {
    PostHeld();
    if (m_writer.Stalled())
      deadline = std::min(deadline, SteadyClock::now() + kStalledStdoutDrain);
    const ResultsWriter::Outcome outcome = m_writer.Finish(deadline);
    if (outcome.unwritten == 0)
      return {};
    const std::string why = outcome.write_error.empty() ? "nobody reads it" : outcome.write_error;
    std::string text = "cannot write the results to stdout (" + why +
                       "): " + std::to_string(outcome.unwritten) + " of them ";
    if (!outcome.kept_in.isEmpty())
      return text + "are in " + outcome.kept_in.toStdString();
    text += "cannot be kept either (" + outcome.keep_error + "); here they are:";
    for (const std::string& record : outcome.records)
      text += "\n" + record.substr(0, record.size() - 1);
    return text;
  }
  bool WriterEnded() const { return m_writer.WriterEnded(); }

 private:
  const FlashOptions& m_options;
  const station::ImageRecord& m_record;
  ResultsWriter m_writer;
  std::mutex m_mutex;
  std::vector<std::vector<std::string>> m_held;
  std::atomic<bool> m_stall_told{false};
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
  bool ResultsStalled() override { return m_results.Stalled(m_display, m_port); }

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
  // The one thing the ports share: which signal asked them all to stop.
  // Made before any other thread (the results' writer too), so that all of
  // them leave the signals to it.
  std::atomic<int> stop{0};
  std::atomic<Results*> results_made{nullptr};
  StopSignals stop_signals(stop, [&results_made](int) {
    Results* results = results_made.load();
    if (results == nullptr)
      return;
    // The display's writer may be the one blocked: straight to stderr.
    const std::string told = results->Finish(SteadyClock::now() + kSecondSignalWrite);
    if (!told.empty())
      WriteText(stderr, "fwflash: " + told + "\n");
  });
  Results results(options, record);
  results_made.store(&results);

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
  // A slow reader of stdout is waited for, as a pipe's writer would; once
  // asked to stop, it has a second, and what is left is kept in a file.
  results.PostHeld();
  results.WaitWritten(stop);
  const std::string unwritten = results.Finish(SteadyClock::now() + kStdoutDrain);

  bool any_port = false;
  int code = station::StationExitCode(codes, &any_port);
  if (!any_port)
    display.Message(0, "no port of --port all could be opened");
  if (!unwritten.empty()) {
    display.Message(0, unwritten);
    code = station::kExitPort;
  }
  if (!display.Drain(SteadyClock::now() + kStderrDrain) || !results.WriterEnded()) {
    // stderr or stdout is not read: its writer stays blocked in a write
    // (holding its stream), and only the end of the process ends it. The
    // results are out or kept already.
    station::EndProcessNow(code);
  }
  return code;
}

}  // namespace fw::cli
