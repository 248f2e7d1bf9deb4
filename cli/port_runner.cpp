/*
 * Carries one port from opening to its list of exit codes. A single run opens the port, sends the
 * image once and reports how it ended; a loop repeats this, waiting for the device whenever the
 * line is gone, until the shared stop value becomes nonzero. Each run builds its own seam, link,
 * controls and stop byte around a port object that lives across runs. Callbacks from the port, the
 * wake-up timer and the seam end a run by setting that byte, and the cause they leave behind
 * decides how the result is worded. In a loop, runs that met no target are neither reported nor
 * counted.
 */
#include "cli/port_runner.h"

#include <QFileInfo>
#include <QTimer>
#include <cstring>
#include <optional>
#include <thread>

#include "cli/adapter_latency.h"
#include "cli/exit_codes.h"
#include "cli/terminal_controls.h"
#include "cli/wire_seam.h"
#include "download/download.h"
#include "link/command_link.h"
#include "platform/serial/com_port.h"
#include "platform/serial/port_map.h"
#include "platform/serial/qt_seam.h"

namespace fw::cli {

namespace {

// A looping port whose device is gone looks for it again this often; each
// look at a COMn entry walks the system's serial devices (~20 ms), so not
// much more often (ms).
constexpr Millis kReopenInterval{500};
// How soon a waiting port notices Ctrl-C (ms).
constexpr Millis kStopCheckInterval{50};

// The procedure's terminal, handed on to the output of this port.
class OutputTerminal : public Terminal {
 public:
  // The base gets no stream, since the overrides below send their text to the port's output.
  OutputTerminal(PortOutput& output, bool bar) : Terminal(nullptr, bar), m_output(output) {}
  void Line(const std::string& text) override { m_output.Line(text); }
  void Bar(const std::string& text) override {
    if (HasBar())
      m_output.Bar(text);
  }
  void ClearBar() override { m_output.ClearBar(); }

 private:
  PortOutput& m_output;
};

std::string Text(const QString& text) {
  return text.toStdString();
}

// What a run hands back to Run(): the summary to report, and two flags that decide whether a loop
// counts the run and whether it must wait for the device again.
struct RunEnd {
  RunSummary summary;
  // The boot loader answered the wake-up: a target was there. In a loop,
  // a wake-up that ends without one (stopped, or the line went away while
  // waiting) is no run of its own.
  bool target_seen = false;
  // Also set when a PortError ended the run, and even for a run that was done: its result stays
  // "done", but a loop still has to reopen the port.
  bool line_lost = false;
};

// Keeps references to what it is given, so all of that must outlive it. The port and the last
// device path carry over from run to run.
class Runner {
 public:
  Runner(const FlashOptions& options, const PortTarget& target, const Bytes& image,
         const std::atomic<int>& stop, bool bar, PortOutput& output)
      : m_options(options),
        m_target(target),
        m_image(image),
        m_stop(stop),
        m_bar(bar),
        m_output(output) {}

  std::vector<int> Run();

 private:
  // Relaxed order is enough: the number itself is all that is read, and no other data is handed
  // over through it.
  bool Stopping() const { return m_stop.load(std::memory_order_relaxed) != 0; }
  bool Open(const std::optional<QString>& device, QString* why);
  bool WaitForDevice(const QString& why);
  RunEnd OneRun();
  void Report(RunEnd& end);

  const FlashOptions& m_options;
  const PortTarget& m_target;
  const Bytes& m_image;
  const std::atomic<int>& m_stop;
  const bool m_bar;
  PortOutput& m_output;
  platform::ComPort m_port;
  // The path last given to Open(), set even if opening failed. After a COMn entry is looked up
  // again it may differ from m_target.device.
  QString m_device;
  bool m_latency_told = false;
};

bool Runner::Open(const std::optional<QString>& device, QString* why) {
  if (!device) {
    *why = QStringLiteral("%1: no device is mapped to this port (see fwflash --list)")
               .arg(m_target.name);
    return false;
  }
  m_device = *device;
  m_port.SetDevicePath(*device);
  m_port.SetBaudRate(m_options.baud);
  try {
    m_port.SetOpen(true);
  } catch (const PortError& error) {
    *why = QString::fromStdString(error.what());
    return false;
  }
  return true;
}

// Returns true with the port open, and false only when a stop was asked for. It pauses before each
// look, the first one included.
bool Runner::WaitForDevice(const QString& why) {
  m_output.Message(Text(QStringLiteral("port error: %1; waiting for it to come back").arg(why)));
  while (!Stopping()) {
    // The 500 ms pause is cut into ten sleeps of 50 ms, with the stop value checked between them.
    for (Millis waited{0}; waited < kReopenInterval && !Stopping(); waited += kStopCheckInterval)
      std::this_thread::sleep_for(kStopCheckInterval);
    if (Stopping())
      break;
    // A COMn entry is looked up again: the device behind it may be a new one.
    QString ignored;
    // A name that is not COMn keeps the device path it was given at the start. Reasons for further
    // failures are dropped, so the message above is not repeated twice a second.
    const std::optional<QString> device = platform::ParseComName(m_target.name)
                                              ? platform::ResolvePortArgument(m_target.name)
                                              : std::optional<QString>(m_target.device);
    if (Open(device, &ignored)) {
      m_output.Message(Text(QStringLiteral("%1 is back").arg(m_device)));
      return true;
    }
  }
  return false;
}

// Needs an open port. Makes one attempt, from wake-up to result, and turns its end into a summary;
// a PortError from the download becomes a result here and does not leave the method.
RunEnd Runner::OneRun() {
  // Stop and Close of the window in one: the run polls it between blocks
  // and pieces. This port's own; the shared request only sets it.
  std::uint8_t StopRequested = 0;
  std::optional<QString> line_lost;

  platform::QtSeam qt_seam(m_port);
  WireSeam seam(qt_seam);
  CommandLink link(seam);
  // Ties the connections below to this run. m_port outlives it, so without this object a later
  // signal would call lambdas whose link, line_lost and StopRequested are gone.
  QObject context;
  QObject::connect(
      &m_port, &platform::ComPort::Trigger, &context,
      [&link](quint16 Msg, quint16, quint16 Data) { link.ApdComPort1Trigger(Msg, Data); });
  QObject::connect(&m_port, &platform::ComPort::LineWentAway, &context, [&](const QString& reason) {
    line_lost = reason;
    StopRequested = 1;
  });
  seam.on_pass = [&] {
    if (Stopping())
      StopRequested = 1;
  };

  OutputTerminal terminal(m_output, m_bar);
  TerminalControls controls(terminal, seam, m_image);
  std::optional<Tracer> tracer;
  if (m_options.trace) {
    // The tracer must exist before the observer is set, because the observer uses it without
    // checking.
    tracer.emplace(terminal, seam);
    link.SetExchangeObserver(
        [&tracer](const Bytes& frame, const CommandResult& result, const Bytes& raw) {
          tracer->OnExchange(frame, result, raw);
        });
  }

  QTimer wake_timer;
  wake_timer.setSingleShot(true);
  wake_timer.setTimerType(Qt::PreciseTimer);
  bool wake_timed_out = false;
  QObject::connect(&wake_timer, &QTimer::timeout, [&] {
    // A timeout delivered after the boot loader has answered must not stop a run that is under
    // way.
    if (seam.WakeUpOver())
      return;
    wake_timed_out = true;
    StopRequested = 1;
  });
  seam.on_wake_byte = [&controls] { controls.OnWakeByte(); };
  seam.on_wake_over = [&] {
    wake_timer.stop();
    if (tracer)
      tracer->OnWakeOver();
    controls.OnWakeOver();
  };

  // Once per port, also in a loop: the adapter stays what it is.
  if (!m_latency_told) {
    // Set whether or not a warning results, so the check is made just once.
    m_latency_told = true;
    if (const std::optional<QString> warning =
            SlowAdapterWarning(m_port.LowLatencyState(), m_device, controls.DataBlocks()))
      m_output.Message(Text(*warning));
  }
  m_output.Message(Text(QStringLiteral("writing %1 (%2 data blocks) through %3")
                            .arg(QFileInfo(m_options.image).fileName())
                            .arg(controls.DataBlocks())
                            .arg(m_device)));
  if (m_options.wake_timeout)
    wake_timer.start(static_cast<int>(m_options.wake_timeout->count()));

  int SyncPos = 0;
  DownloadContext ctx{link, m_image, StopRequested, controls, SyncPos, m_options.step_sleep};
  const TimePoint start = seam.Now();
  std::optional<DownloadResult> result;
  std::optional<QString> port_error;
  try {
    result = RunDownload(ctx);
  } catch (const PortError& error) {
    port_error = QString::fromStdString(error.what());
  }
  // Counted from before the wake-up, so the time spent waiting for the target is included.
  const double seconds = std::chrono::duration<double>(seam.Now() - start).count();
  wake_timer.stop();
  // A run that ends during the wake-up still has to close that part of the trace.
  if (tracer && !seam.WakeUpOver())
    tracer->OnWakeOver();

  const bool done = result && result->exit == DownloadExit::Done;
  controls.Finish(result ? &*result : nullptr);
  // A line that goes away after the closing commands (the target resets,
  // the simulator ends) cannot have spoilt a run that went through.
  if (!port_error && line_lost && !done)
    port_error = *line_lost;

  RunEnd end;
  end.target_seen = seam.WakeUpOver();
  // Taken from both sources, as a lost line is not turned into port_error when the run was done.
  end.line_lost = line_lost.has_value() || port_error.has_value();
  RunSummary& summary = end.summary;
  summary.port = Text(m_target.name);
  summary.device = Text(m_device);
  summary.blocks_written = controls.BlocksWritten();
  summary.blocks_blank = controls.BlocksBlank();
  summary.wire = seam.Counts();
  summary.seconds = seconds;
  summary.step_sleep = m_options.step_sleep;
  QString message;
  if (port_error) {
    summary.result = "port-error";
    summary.exit_code = kExitPort;
    message = QStringLiteral("port error: ") + *port_error;
  } else {
    // Without a port error the download has returned, so result holds a value. A stop caused by a
    // lost line took the branch above and is not shown as "stopped".
    summary.exit_code = ExitCodeFor(result->exit);
    switch (result->exit) {
      case DownloadExit::Done:
        summary.result = "done";
        message =
            QStringLiteral("done: %1 blocks written and confirmed, %2 blank blocks skipped, %3 s")
                .arg(summary.blocks_written)
                .arg(summary.blocks_blank)
                .arg(seconds, 0, 'f', 2);
        break;
      case DownloadExit::Failed:
        summary.result = "failed";
        summary.failure = *result;
        message = QString::fromStdString("Failed: " + DescribeFailure(*result));
        break;
      case DownloadExit::OpenRefused:
        summary.result = "open-refused";
        summary.failure = *result;
        message = QString::fromStdString("the boot loader did not take the opening command: " +
                                         DescribeFailure(*result));
        break;
      case DownloadExit::StoppedInWakeUp:
      case DownloadExit::Stopped: {
        summary.result = "stopped";
        const int signal = m_stop.load(std::memory_order_relaxed);
        QString why = signal != 0 ? QStringLiteral("stopped by %1").arg(strsignal(signal))
                                  : QStringLiteral("stopped");
        // The timeout text replaces the signal's. With a count of 2500 it reads "no answer from
        // the boot loader within 2.5 s; stopped", and the ending for the wake-up follows.
        if (wake_timed_out)
          why = QStringLiteral("no answer from the boot loader within %1 s; stopped")
                    .arg(static_cast<double>(m_options.wake_timeout->count()) / 1000.0);
        if (result->exit == DownloadExit::StoppedInWakeUp)
          message = why + QStringLiteral(" while waiting for the boot loader; nothing was written");
        else
          message = why +
                    (controls.Unfinished() != 0
                         ? QStringLiteral(" in block %1, which is not complete").arg(result->block)
                         : QStringLiteral(" before block %1").arg(result->block)) +
                    QStringLiteral("; %1 blocks were written").arg(summary.blocks_written);
        break;
      }
    }
  }
  summary.message = Text(message);
  return end;
}

void Runner::Report(RunEnd& end) {
  m_output.Message(end.summary.message);
  m_output.RunEnded(end.summary);
}

// Returns at least one exit code: exactly one without a loop, otherwise one for each run that met
// a target.
std::vector<int> Runner::Run() {
  QString why;
  const bool opened = Open(m_target.device, &why);
  if (!m_options.loop) {
    if (!opened) {
      m_output.Message(Text(QStringLiteral("port error: ") + why));
      return {kExitPort};
    }
    RunEnd end = OneRun();
    Report(end);
    return {end.summary.exit_code};
  }

  std::vector<int> codes;
  PortTally tally;
  // WaitForDevice() is called only if the first opening failed, which is also when `why` has been
  // filled.
  bool ready = opened || WaitForDevice(why);
  while (ready && !Stopping()) {
    RunEnd end = OneRun();
    if (end.target_seen) {
      Report(end);
      codes.push_back(end.summary.exit_code);
      if (end.summary.result == "done")
        ++tally.done;
      else if (end.summary.result == "failed")
        ++tally.failed;
      else
        ++tally.other;
    }
    // Checked before the reopening, so that Ctrl-C does not bring up a message about waiting for
    // the device.
    if (Stopping())
      break;
    // The line went away, with the target (powered off) or the adapter
    // (unplugged): wait for the device and go on with the next target.
    if (end.line_lost || !m_port.IsOpen()) {
      m_port.SetOpen(false);
      // WaitForDevice() puts "port error: " in front itself, so it is taken off here; otherwise it
      // would appear twice.
      const QString reason =
          end.target_seen
              ? QStringLiteral("%1: the line was lost").arg(m_device)
              : QString::fromStdString(end.summary.message).remove(QStringLiteral("port error: "));
      ready = WaitForDevice(reason);
    }
  }
  // Each reported run raised one of the three tallies, so their sum is the number of runs: 5 done,
  // 1 failed and 1 other give "7 runs".
  m_output.Message(Text(QStringLiteral("%1 runs: %2 done, %3 failed, %4 other")
                            .arg(tally.done + tally.failed + tally.other)
                            .arg(tally.done)
                            .arg(tally.failed)
                            .arg(tally.other)));
  // A port that made no run was stopped before any target came.
  if (codes.empty())
    codes.push_back(kExitStopped);
  return codes;
}

}  // namespace

// Blocks until the port is finished; with the loop option that means until `stop` becomes nonzero.
std::vector<int> RunPort(const FlashOptions& options, const PortTarget& target, const Bytes& image,
                         const std::atomic<int>& stop, bool bar, PortOutput& output) {
  Runner runner(options, target, image, stop, bar, output);
  return runner.Run();
}

}  // namespace fw::cli
