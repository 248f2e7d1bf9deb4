#include "cli/station.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/flash_report.h"
#include "cli/port_board.h"
#include "cli/port_runner.h"
#include "cli/stop_signals.h"
#include "cli/terminal_controls.h"
#include "platform/serial/timer_resolution.h"

namespace fw::cli {

namespace {

// The results on stdout: at the end in the order the ports were given, or
// as each run ends when the ports loop. Main thread only.
class Results {
 public:
  Results(const FlashOptions& options, const ImageRecord& record)
      : m_options(options), m_record(record), m_held(options.ports.size()) {}

  void RunEnded(std::size_t port, const RunSummary& summary) {
    if (m_options.loop)
      return Print(port, summary);
    m_held[port].push_back(summary);
  }
  void Flush() {
    for (std::size_t port = 0; port < m_held.size(); ++port) {
      for (const RunSummary& summary : m_held[port]) Print(port, summary);
      m_held[port].clear();
    }
  }

 private:
  void Print(std::size_t port, const RunSummary& summary) {
    const std::string line =
        m_options.json ? JsonLine(summary, m_options.ports[port], m_record) : SummaryLine(summary);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  const FlashOptions& m_options;
  const ImageRecord& m_record;
  std::vector<std::vector<RunSummary>> m_held;
};

// A port's output, posted to the main thread, which alone writes to the
// terminal; the events of one port arrive in the order they were posted.
class PostedOutput : public PortOutput {
 public:
  PostedOutput(QObject* main, PortBoard& board, Results& results, std::size_t port)
      : m_main(main), m_board(board), m_results(results), m_port(port) {}

  void Message(const std::string& text) override {
    Post([this, text] { m_board.Message(m_port, text); });
  }
  void Line(const std::string& text) override {
    Post([this, text] { m_board.Line(m_port, text); });
  }
  void Bar(const std::string& text) override {
    Post([this, text] { m_board.Bar(m_port, text); });
  }
  void ClearBar() override {
    Post([this] { m_board.ClearBar(m_port); });
  }
  void RunEnded(const RunSummary& summary) override {
    Post([this, summary] { m_results.RunEnded(m_port, summary); });
  }

  template <typename F>
  void Post(F&& call) {
    QMetaObject::invokeMethod(m_main, std::forward<F>(call), Qt::QueuedConnection);
  }

 private:
  QObject* m_main;
  PortBoard& m_board;
  Results& m_results;
  std::size_t m_port;
};

}  // namespace

int FlashAll(const FlashOptions& options, const Bytes& image, const ImageRecord& record) {
  // The one thing the ports share: which signal asked them all to stop.
  std::atomic<int> stop{0};
  StopSignals stop_signals([&stop](int signal) { stop.store(signal); });

  // The 10 ms pauses of every port, for the whole of the runs.
  const platform::FineTimerResolution fine_timers;
  QObject main;
  const ConsoleOutput console(stderr);
  const bool tty = console.Redraws();
  PortBoard board(stderr, tty, options.ports);
  Results results(options, record);
  if (!stop_signals.Ok())
    board.Message(0, "cannot catch Ctrl-C; it will end fwflash without stopping the run");

  const std::size_t count = options.ports.size();
  std::vector<std::unique_ptr<PostedOutput>> outputs;
  std::vector<std::vector<int>> codes(count);
  std::vector<std::unique_ptr<QThread>> threads;
  std::size_t running = count;
  for (std::size_t i = 0; i < count; ++i) {
    outputs.push_back(std::make_unique<PostedOutput>(&main, board, results, i));
    PostedOutput* output = outputs.back().get();
    // Each port on a thread of its own: the procedure waits by pumping its
    // thread's event loop and sleeps by blocking it, as it does in the
    // window, so ports on one thread would hold each other up.
    threads.emplace_back(QThread::create([&, i, output] {
      codes[i] = RunPort(options, options.ports[i], image, stop, tty, *output);
      output->Post([&running] {
        if (--running == 0)
          QCoreApplication::quit();
      });
    }));
  }
  for (const auto& thread : threads) thread->start();
  QCoreApplication::exec();
  for (const auto& thread : threads) thread->wait();
  board.Finish();
  results.Flush();

  std::vector<int> all;
  for (const std::vector<int>& port_codes : codes)
    all.insert(all.end(), port_codes.begin(), port_codes.end());
  return CombinedExitCode(all);
}

}  // namespace fw::cli
