#include "cli/station.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>

#include "cli/exit_codes.h"
#include "cli/flash_report.h"
#include "cli/port_runner.h"
#include "cli/stop_signals.h"
#include "cli/terminal_controls.h"

namespace fw::cli {

namespace {

// The stderr of all ports. With one port it is the plain terminal of a lone
// run; with several, every line is prefixed with its port, and on a
// terminal each port keeps one line at the bottom, redrawn in place, with
// its bar or else its latest line. Used on the main thread only.
class Board {
 public:
  Board(std::FILE* out, bool tty, const std::vector<PortTarget>& ports)
      : m_out(out), m_tty(tty), m_single(out, tty) {
    for (const PortTarget& port : ports) m_prefix.push_back(Text(port.name) + ": ");
    m_status.resize(ports.size());
    winsize size{};
    if (tty && ::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
      m_width = size.ws_col - 1;
  }

  bool Several() const { return m_prefix.size() > 1; }

  void Message(std::size_t port, const std::string& text) {
    if (!Several())
      return m_single.Line("fwflash: " + text);
    Line(port, text);
  }
  void Line(std::size_t port, const std::string& text) {
    if (!Several())
      return m_single.Line(text);
    m_status[port] = text;
    if (!m_tty) {
      Write(m_prefix[port] + text + "\n");
      return;
    }
    // Erase() before Draw(): the operands of + may be evaluated in any order.
    std::string out = Erase();
    out += m_prefix[port] + text + "\n";
    out += Draw();
    Write(out);
  }
  void Bar(std::size_t port, const std::string& text) {
    if (!Several())
      return m_single.Bar(text);
    m_status[port] = text;
    std::string out = Erase();
    out += Draw();
    Write(out);
  }
  // With several ports a port's line stays; it shows its latest line.
  void ClearBar(std::size_t /*port*/) {
    if (!Several())
      return m_single.ClearBar();
  }
  // Leaves the screen with the messages only.
  void Finish() {
    if (!Several())
      return m_single.ClearBar();
    if (m_tty)
      Write(Erase());
    m_drawn = 0;
  }

 private:
  static std::string Text(const QString& text) { return text.toStdString(); }
  void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
  }
  // Back to the first status line and clear from there down.
  std::string Erase() {
    if (m_drawn == 0)
      return {};
    std::string out = "\r";
    if (m_drawn > 1)
      out += "\033[" + std::to_string(m_drawn - 1) + "A";
    m_drawn = 0;
    return out + "\033[J";
  }
  std::string Draw() {
    std::string out;
    for (std::size_t i = 0; i < m_prefix.size(); ++i) {
      // A wrapped line would throw the cursor arithmetic off.
      std::string line = m_prefix[i] + m_status[i];
      if (line.size() > m_width)
        line.resize(m_width);
      out += (i == 0 ? "" : "\n") + line;
    }
    m_drawn = static_cast<int>(m_prefix.size());
    return out;
  }

  std::FILE* m_out;
  bool m_tty;
  Terminal m_single;
  std::vector<std::string> m_prefix;
  std::vector<std::string> m_status;
  std::size_t m_width = 79;
  int m_drawn = 0;
};

// The results on stdout: at the end in the order the ports were given, or
// as each run ends when the ports loop. Main thread only.
class Results {
 public:
  Results(const FlashOptions& options, const QString& image_sha256)
      : m_options(options), m_sha256(image_sha256), m_held(options.ports.size()) {}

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
        m_options.json ? JsonLine(summary, m_options.ports[port], m_options.image, m_sha256)
                       : SummaryLine(summary);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  const FlashOptions& m_options;
  const QString m_sha256;
  std::vector<std::vector<RunSummary>> m_held;
};

// A port's output, posted to the main thread, which alone writes to the
// terminal; the events of one port arrive in the order they were posted.
class PostedOutput : public PortOutput {
 public:
  PostedOutput(QObject* main, Board& board, Results& results, std::size_t port)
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
  Board& m_board;
  Results& m_results;
  std::size_t m_port;
};

}  // namespace

int FlashAll(const FlashOptions& options, const Bytes& image, const QString& image_sha256) {
  // The one thing the ports share: which signal asked them all to stop.
  std::atomic<int> stop{0};
  StopSignals stop_signals([&stop](int signal) { stop.store(signal); });

  QObject main;
  const bool tty = ::isatty(STDERR_FILENO) == 1;
  Board board(stderr, tty, options.ports);
  Results results(options, image_sha256);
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
