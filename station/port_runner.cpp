#include "station/port_runner.h"

#include <QFileInfo>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "download/download.h"
#include "link/command_link.h"
#include "platform/serial/com_port.h"
#include "platform/serial/device_watch.h"
#include "platform/serial/port_map.h"
#include "platform/serial/qt_seam.h"
#include "station/adapter_latency.h"
#include "station/board_hooks.h"
#include "station/boot_check.h"
#include "station/exit_codes.h"
#include "station/fixture_lines.h"
#include "station/progress.h"
#include "station/removal_watch.h"
#include "station/tracer.h"
#include "download/wire_seam.h"

namespace fw::station {

namespace {

// A wake-up without --wake-timeout waits for good; past this, someone at a
// terminal with no answer yet is told once what usually helps (ms).
constexpr int kWakeHintDelayMs = 3000;
// The highest number the window lists; higher ones need a ports-folder entry.
constexpr int kLastListedCom = 15;
// How soon a waiting port notices a stop (Ctrl-C in fwflash) (ms).
constexpr Millis kStopCheckInterval{50};
// The same for a port waiting for its device, which may wait for hours:
// a few wake-ups a second cost next to nothing (ms).
constexpr Millis kDeviceStopCheck{200};

std::string Text(const QString& text) {
  return text.toStdString();
}

struct RunEnd {
  RunSummary summary;
  // The boot loader answered the wake-up: a target was there. In a loop,
  // a wake-up that ends without one (stopped, or the line went away while
  // waiting) is no run of its own.
  bool target_seen = false;
  bool line_lost = false;
  // The run went on from an announcement the watch heard, and nothing
  // answered its opening command: the board that announced itself was
  // lifted again (or was the failed one, seen once before it was lifted).
  // No run, and the port goes on watching.
  bool announcer_gone = false;
};

class Runner {
 public:
  Runner(const RunSettings& options, const PortTarget& target, const Bytes& image,
         const std::atomic<int>& stop, PortEvents& output, BoardHooks* hooks)
      : m_options(options),
        m_target(target),
        m_image(image),
        m_stop(stop),
        m_output(output),
        m_hooks(hooks) {}

  std::vector<int> Run();

 private:
  bool Stopping() const { return m_stop.load(std::memory_order_relaxed) != 0; }
  // A looping port stops taking targets once their results cannot be written.
  bool Ending() const { return Stopping() || (m_options.loop && m_output.ResultsLost()); }
  // While they cannot be written for now, it takes none.
  bool Paused() const { return m_options.loop && m_output.ResultsStalled(); }
  // Until results can be written again; false when ending first.
  bool WaitWhilePaused();
  // The port as the user named it, with its device in brackets where that
  // differs: "COM1 (/dev/ttyUSB0)".
  QString Named() const;
  // `text` with a leading device path named so.
  QString Named(QString text) const;
  bool Open(const std::optional<QString>& device, QString* why);
  // Until the device is there again and open; false when stopped first.
  // `why` it is closed is said once; `missing` when it has no device (gone
  // with its board, or not plugged in yet), else something keeps it shut
  // (another program, the permissions, the open-file limit).
  bool WaitForDevice(const QString& why, bool missing = true);
  // After a run that did not end done: until its board has gone or another
  // one is on the fixture (see RemovalWatch); false when stopped first. The
  // port is open after a true; m_announced tells that the next board has
  // announced itself already.
  bool WaitUntilGone();
  // With --present: until the switch says a board is on (`on`) or was taken
  // off; false when stopped first. The port is open after a true.
  bool WaitForSwitch(bool on, bool* retry = nullptr);
  // A retry asked for (once), and a reset line to give the board a fresh
  // boot loader: the failed board may be run again.
  bool RetryAsked() { return m_options.reset && m_output.RetryAsked(); }
  RunEnd OneRun(const std::string& run_id, const Bytes& image);
  // One run with the hooks around it; nothing when the hooks take no board,
  // whose exit code then goes into `codes`.
  std::optional<RunEnd> BoardRun(std::vector<int>& codes);
  // After a download that ended done: listens for the firmware's line at
  // the check's rate, the run's own restored afterwards. Nothing, and
  // `port_error` set, when the port failed meanwhile.
  std::optional<BootOutcome> CheckBoot(LinkSeam& seam, CommandLink& link,
                                       std::optional<BootListener>& listener, TimePoint close2_at,
                                       std::size_t close2_rx, const SentDigests& sent,
                                       const std::optional<QString>& line_lost,
                                       std::optional<QString>* port_error);
  RunEnd NotOpened(const QString& why) const;
  void Report(RunEnd& end);

  const RunSettings& m_options;
  const PortTarget& m_target;
  const Bytes& m_image;
  const std::atomic<int>& m_stop;
  PortEvents& m_output;
  BoardHooks* const m_hooks;
  bool m_hooks_failed = false;  // a record was not kept: no further board
  PortTally m_tally;
  platform::ComPort m_port;
  FixtureLines m_lines{m_port, m_options};
  QString m_device;
  bool m_latency_told = false;
  bool m_wake_hint_told = false;
  // The next run's board announced itself while the port watched the one
  // before: its run begins with the opening commands.
  bool m_announced = false;
};

bool Runner::Open(const std::optional<QString>& device, QString* why) {
  if (!device) {
    const std::optional<int> number = platform::ParseComName(m_target.name);
    *why = number && *number > kLastListedCom
               ? QStringLiteral(
                     "%1: no device is mapped to this port; the ports are COM1 to "
                     "COM%2 (fwflash --list shows those that have a device), and a "
                     "higher number needs an entry %1 in %3")
                     .arg(m_target.name)
                     .arg(kLastListedCom)
                     .arg(platform::PortsFolder())
               : QStringLiteral("%1: no device is mapped to this port (see fwflash --list)")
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
    // Named as the user gave it, "COM1 (/dev/...)", as the window names it.
    if (m_target.name != *device && why->startsWith(*device))
      why->replace(0, device->size(), QStringLiteral("%1 (%2)").arg(m_target.name, *device));
    return false;
  }
  if (!m_lines.Check(Named(), why)) {
    m_port.SetOpen(false);
    return false;
  }
  m_output.DeviceOpened(Text(*device));
  return true;
}

QString Runner::Named() const {
  return m_device.isEmpty() || m_device == m_target.name
             ? m_target.name
             : QStringLiteral("%1 (%2)").arg(m_target.name, m_device);
}

QString Runner::Named(QString text) const {
  if (!m_device.isEmpty() && m_device != m_target.name && text.startsWith(m_device))
    text.replace(0, m_device.size(), Named());
  return text;
}

bool Runner::WaitForDevice(const QString& why, bool missing) {
  // A board swap takes the line with it on USB targets: no alarm.
  const QString waiting = missing ? QStringLiteral("waiting for %1 to come back").arg(m_target.name)
                                  : QStringLiteral("waiting until %1 opens").arg(m_target.name);
  m_output.StateChanged(PortState::PortLost, Text(why));
  m_output.Message(Text(why.isEmpty() ? waiting : why + QStringLiteral("; ") + waiting));
  m_port.SetOpen(false);
  // Looking the device up walks the system's serial devices (~20 ms for a
  // COMn): only when something changed that may have brought it.
  platform::DeviceWatch watch(m_target.name);
  // A device that is there but kept shut (another program, the
  // permissions, the open-file limit) gives no event when that ends: it is
  // tried again at the watch's fallback interval (ms).
  using Steady = std::chrono::steady_clock;
  Steady::time_point next_try = Steady::now() + platform::DeviceWatch::kFallbackLookInterval;
  while (!Ending()) {
    bool look = watch.Wait(kDeviceStopCheck);
    if (!missing && Steady::now() >= next_try) {
      look = true;
      next_try = Steady::now() + platform::DeviceWatch::kFallbackLookInterval;
    }
    if (!look)
      continue;
    // A COMn entry is looked up again: the device behind it may be a new one.
    QString ignored;
    const std::optional<QString> device = platform::ParseComName(m_target.name)
                                              ? platform::ResolvePortArgument(m_target.name)
                                              : std::optional<QString>(m_target.device);
    if (Open(device, &ignored)) {
      m_output.Message(Text(
          (missing ? QStringLiteral("%1 is back") : QStringLiteral("%1 is open")).arg(Named())));
      return true;
    }
  }
  return false;
}

bool Runner::WaitWhilePaused() {
  while (Paused() && !Ending()) std::this_thread::sleep_for(kStopCheckInterval);
  return !Ending();
}

RunEnd Runner::OneRun(const std::string& run_id, const Bytes& image) {
  // Stop and Close of the window in one: the run polls it between blocks
  // and pieces. This port's own; the shared request only sets it.
  std::uint8_t StopRequested = 0;
  std::optional<QString> line_lost;

  // The stop request is a flag and the port the thread's one source of
  // events while an answer is awaited.
  platform::QtSeam qt_seam(m_port, platform::QtSeam::Waits::PortOnly);
  WireSeam seam(qt_seam);
  CommandLink link(seam);
  // Once the download is over, the firmware's bytes go to the boot check.
  std::optional<BootListener> boot_listener;
  QObject context;
  QObject::connect(&m_port, &platform::ComPort::Trigger, &context,
                   [&](quint16 Msg, quint16, quint16 Data) {
                     if (boot_listener)
                       boot_listener->Trigger(Msg, Data);
                     else
                       link.ApdComPort1Trigger(Msg, Data);
                   });
  QObject::connect(&m_port, &platform::ComPort::LineWentAway, &context, [&](const QString& reason) {
    line_lost = reason;
    StopRequested = 1;
  });
  seam.on_pass = [&] {
    // A target not yet woken is not taken when its result would be lost
    // or could not be written.
    if (Stopping() || (!seam.WakeUpOver() && (Ending() || Paused())))
      StopRequested = 1;
  };

  BoardProgress controls(m_output, seam, image);
  std::string answered_at;
  std::optional<Tracer> tracer;
  if (m_options.trace)
    tracer.emplace(m_output, seam);
  // When CmdClose2 went out, and how much of the receive buffer its
  // exchange left: what comes behind that is the firmware's.
  std::optional<TimePoint> close2_at;
  std::size_t close2_rx = 0;
  link.SetExchangeObserver([&](const Bytes& frame, const CommandResult& result, const Bytes& raw) {
    if (frame.size() >= 2 && frame[1] == static_cast<std::uint8_t>(Command::Close2)) {
      close2_at = seam.LastSend();
      close2_rx = FirmwareBytesFrom(link.RxBuffer, result);
    }
    if (tracer)
      tracer->OnExchange(frame, result, raw);
  });

  QTimer wake_timer;
  wake_timer.setSingleShot(true);
  wake_timer.setTimerType(Qt::PreciseTimer);
  bool wake_timed_out = false;
  QObject::connect(&wake_timer, &QTimer::timeout, [&] {
    if (seam.WakeUpOver())
      return;
    wake_timed_out = true;
    StopRequested = 1;
  });
  QTimer wake_hint;
  wake_hint.setSingleShot(true);
  QObject::connect(&wake_hint, &QTimer::timeout, [&] {
    if (seam.WakeUpOver() || m_wake_hint_told)
      return;
    m_wake_hint_told = true;
    m_output.Message(Text(
        QStringLiteral("no answer from the boot loader yet: reset or power the target into its "
                       "boot loader, check that %1 is its port and %2 baud its rate (--baud), "
                       "or press Ctrl-C to stop")
            .arg(Named())
            .arg(m_options.baud)));
  });
  seam.on_wake_byte = [&controls] { controls.OnWakeByte(); };
  const QString writing = QStringLiteral("writing %1 (%2) through %3")
                              .arg(QFileInfo(m_options.image).fileName())
                              .arg(Blocks(controls.DataBlocks(), "data block"))
                              .arg(Named());
  seam.on_wake_over = [&] {
    wake_timer.stop();
    wake_hint.stop();
    if (m_options.loop)
      m_output.Message(Text(writing));
    if (tracer)
      tracer->OnWakeOver();
    controls.OnWakeOver();
    answered_at = UtcNow();
    m_output.StateChanged(PortState::Flashing, {});
  };

  // Once per port, also in a loop: the adapter stays what it is.
  if (!m_latency_told) {
    m_latency_told = true;
    if (const std::optional<QString> warning =
            SlowAdapterWarning(m_port.LowLatencyState(), m_device, controls.DataBlocks()))
      m_output.Message(Text(*warning));
  }
  // In a loop the port waits for boards most of the time: it says what it
  // writes once one has answered, not for every board that has not come.
  if (!m_options.loop)
    m_output.Message(Text(writing));
  m_output.StateChanged(PortState::WaitingForBoard, {});
  if (m_options.wake_timeout)
    wake_timer.start(static_cast<int>(m_options.wake_timeout->count()));
  else if (!m_wake_hint_told)
    wake_hint.start(kWakeHintDelayMs);

  int SyncPos = 0;
  DownloadContext ctx{link, image, StopRequested, controls, SyncPos, m_options.step_sleep};
  ctx.announced = std::exchange(m_announced, false);
  // A board that announced itself is awake already; a reset would lose that.
  if (!ctx.announced)
    m_lines.PulseReset();
  const TimePoint start = seam.Now();
  const std::string started_at = UtcNow();
  std::optional<DownloadResult> result;
  std::optional<QString> port_error;
  try {
    result = RunDownload(ctx);
  } catch (const PortError& error) {
    port_error = QString::fromStdString(error.what());
  }
  const double seconds = std::chrono::duration<double>(seam.Now() - start).count();
  wake_timer.stop();
  wake_hint.stop();
  if (tracer && !seam.WakeUpOver())
    tracer->OnWakeOver();

  const bool done = result && result->exit == DownloadExit::Done;
  controls.Finish(result ? &*result : nullptr);
  const SentDigests sent = DigestsOfSent(image);
  std::optional<BootOutcome> boot;
  if (done && m_options.boot && close2_at)
    boot = CheckBoot(seam, link, boot_listener, *close2_at, close2_rx, sent, line_lost, &port_error);
  // A line that goes away after the closing commands (the target resets,
  // the simulator ends) cannot have spoilt a run that went through.
  if (!port_error && line_lost && !done)
    port_error = *line_lost;

  RunFacts facts;
  facts.run_id = run_id;
  facts.started_at = started_at;
  facts.answered_at = answered_at;
  facts.ended_at = UtcNow();
  facts.port = Text(m_target.name);
  facts.device = Text(m_device);
  facts.blocks_written = controls.BlocksWritten();
  facts.blocks_blank = controls.BlocksBlank();
  facts.wire = seam.Counts();
  facts.seconds = seconds;
  facts.step_sleep = m_options.step_sleep;
  facts.result = result;
  if (port_error)
    facts.port_error = Text(Named(*port_error));
  facts.block_unfinished = controls.Unfinished() != 0;
  const int signal = m_stop.load(std::memory_order_relaxed);
  if (signal != 0 && m_options.stop_name)
    facts.stopped_by = m_options.stop_name(signal);
  if (wake_timed_out)
    facts.wake_timed_out = m_options.wake_timeout;
  facts.sent = sent;
  facts.boot = boot;
  if (m_options.boot)
    facts.boot_timeout = m_options.boot->timeout;

  RunEnd end;
  end.announcer_gone = ctx.announced && result && result->exit == DownloadExit::OpenRefused &&
                       result->result.outcome == Outcome::Timeout;
  end.target_seen = seam.WakeUpOver() && !end.announcer_gone;
  end.line_lost = line_lost.has_value() || port_error.has_value();
  end.summary = SummarizeRun(facts);
  return end;
}

std::optional<BootOutcome> Runner::CheckBoot(LinkSeam& seam, CommandLink& link,
                                             std::optional<BootListener>& listener,
                                             TimePoint close2_at, std::size_t close2_rx,
                                             const SentDigests& sent,
                                             const std::optional<QString>& line_lost,
                                             std::optional<QString>* port_error) {
  const BootCheck& check = *m_options.boot;
  BootValues values;
  values.serial = m_hooks ? m_hooks->SerialValue() : std::string();
  values.image_crc32 = sent.crc32;
  values.image_sha256 = sent.sha256;
  listener.emplace(seam, ExpandBootText(check.expect, values));
  const qint32 baud = check.baud.value_or(m_options.baud);
  try {
    if (baud != m_options.baud) {
      // What came before the switch came at the boot loader's rate.
      m_port.ChangeLineRate(baud);
    } else if (close2_rx <= link.RxBuffer.size()) {
      listener->Feed(Bytes(link.RxBuffer.begin() + static_cast<std::ptrdiff_t>(close2_rx),
                           link.RxBuffer.end()));
    }
    m_output.StateChanged(PortState::CheckingBoot, {});
    std::optional<BootOutcome> outcome = listener->Listen(
        close2_at, check.timeout, baud, [this] { return Stopping(); },
        [&] { return line_lost.has_value() || !m_port.IsOpen(); });
    listener.reset();
    // The next board's boot loader talks at the run's rate again.
    if (baud != m_options.baud && m_port.IsOpen())
      m_port.ChangeLineRate(m_options.baud);
    return outcome;
  } catch (const PortError& error) {
    listener.reset();
    *port_error = QString::fromStdString(error.what());
    return std::nullopt;
  }
}

RunEnd Runner::NotOpened(const QString& why) const {
  RunEnd end;
  RunSummary& summary = end.summary;
  summary.run_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  summary.started_at = summary.ended_at = UtcNow();
  summary.port = Text(m_target.name);
  summary.device = m_target.device ? Text(*m_target.device) : std::string();
  summary.result = RunResult::PortError;
  summary.exit_code = kExitPort;
  summary.step_sleep = m_options.step_sleep;
  summary.reason = Text(why);
  summary.message = "port error: " + summary.reason;
  return end;
}

std::optional<RunEnd> Runner::BoardRun(std::vector<int>& codes) {
  const std::string run_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  const Bytes* image = &m_image;
  if (m_hooks) {
    int code = kExitPort;
    std::string why;
    if (!m_hooks->BeforeRun(
            run_id, Text(m_device), [this] { return Ending(); }, m_output, &image, &code, &why)) {
      m_output.StateChanged(PortState::Halted, why);
      m_output.Message(why);
      codes.push_back(code);
      return std::nullopt;
    }
  }
  RunEnd end = OneRun(run_id, *image);
  if (m_hooks) {
    std::string why;
    // The record is kept, durably, before the result is told and before
    // the port takes its next board.
    if (!m_hooks->AfterRun(end.summary, end.target_seen || !m_options.loop, m_output, &why)) {
      m_output.StateChanged(PortState::Halted, why);
      m_output.Message(why + "; this port takes no further board");
      m_hooks_failed = true;
      codes.push_back(kExitPort);
    }
  }
  return end;
}

void Runner::Report(RunEnd& end) {
  switch (end.summary.result) {
    case RunResult::Done:
      ++m_tally.done;
      break;
    case RunResult::Failed:
      ++m_tally.failed;
      break;
    case RunResult::BootFailed:
      ++m_tally.boot_failed;
      break;
    case RunResult::Stopped:
      ++m_tally.stopped;
      break;
    case RunResult::OpenRefused:
    case RunResult::PortError:
      ++m_tally.other;
      break;
  }
  m_output.Message(end.summary.message);
  m_output.RunEnded(end.summary, m_tally);
}

bool Runner::WaitUntilGone() {
  m_output.StateChanged(PortState::WaitingForRemoval, {});
  m_output.Message(
      "waiting for this board to be taken away; the next board is taken once it announces "
      "itself");
  platform::QtSeam seam(m_port);
  Bytes inbox;
  QObject context;
  QObject::connect(&m_port, &platform::ComPort::Trigger, &context, [&](quint16, quint16, quint16) {
    while (m_port.BytesWaiting() > 0) inbox.push_back(m_port.TakeByte());
  });
  bool retry = false;
  const auto ending = [this, &retry] {
    retry = retry || RetryAsked();
    return retry || Ending();
  };
  WatchLine line{inbox, ending, [this] { return m_port.IsOpen(); }};
  const BoardChange change = WatchForChange(seam, line);
  if (retry && !Ending()) {
    m_output.Message("trying the board again: resetting it");
    return true;
  }
  switch (change) {
    case BoardChange::NewBoard:
      m_output.Message("another board announced itself; taking it");
      m_announced = true;
      return true;
    case BoardChange::Gone:
      m_output.Message("the board is gone (it stopped repeating its announcement); waiting for "
                       "the next one");
      return true;
    case BoardChange::LineLost:
      return WaitForDevice({});
    case BoardChange::Stopped:
      break;
  }
  return false;
}

bool Runner::WaitForSwitch(bool on, bool* retry) {
  for (;;) {
    const auto ending = [this, retry] {
      if (retry != nullptr && !*retry)
        *retry = RetryAsked();
      return (retry != nullptr && *retry) || Ending();
    };
    switch (m_lines.WaitFor(on, ending)) {
      case FixtureLines::Wait::Reached:
        return true;
      case FixtureLines::Wait::Stopped:
        return retry != nullptr && *retry && !Ending();
      case FixtureLines::Wait::LineLost:
        if (!WaitForDevice({}))
          return false;
        break;
    }
  }
}

std::vector<int> Runner::Run() {
  QString why;
  const bool opened = Open(m_target.device, &why);
  using Kind = platform::ComPort::OpenFailureKind;
  const Kind failure = opened            ? Kind::None
                       : m_target.device ? m_port.LastOpenFailure()
                                         : Kind::Missing;
  if (!opened && m_target.from_all && (failure == Kind::Held || failure == Kind::Denied)) {
    m_output.StateChanged(PortState::Skipped, Text(why));
    m_output.Message(Text(QStringLiteral("skipped: ") + why));
    return {};
  }
  // A looping port waits for a port that does not open, whatever keeps it
  // closed, as it does after a swap; a single run gives a port error, once.
  if (!opened && !m_options.loop) {
    RunEnd end = NotOpened(why);
    Report(end);
    return {kExitPort};
  }
  if (!m_options.loop) {
    std::vector<int> codes;
    if (m_options.present) {
      m_output.StateChanged(PortState::WaitingForBoard, {});
      if (!WaitForSwitch(true))
        return {kExitStopped};
    }
    std::optional<RunEnd> end = BoardRun(codes);
    if (!end)
      return codes;
    Report(*end);
    codes.insert(codes.begin(), end->summary.exit_code);
    return codes;
  }

  std::vector<int> codes;
  bool ready = opened || WaitForDevice(why, failure == Kind::Missing);
  while (ready && WaitWhilePaused()) {
    // With a presence switch each board's run begins as it is put on.
    if (m_options.present) {
      m_output.StateChanged(PortState::WaitingForBoard, {});
      if (!WaitForSwitch(true))
        break;
    }
    std::optional<RunEnd> board = BoardRun(codes);
    if (!board)
      break;
    RunEnd& end = *board;
    if (end.target_seen) {
      Report(end);
      codes.push_back(end.summary.exit_code);
    }
    if (Ending() || m_hooks_failed)
      break;
    // The line went away, with the target (powered off, a USB target
    // swapped) or the adapter (unplugged): the next target comes with it.
    if (end.line_lost || !m_port.IsOpen()) {
      ready = WaitForDevice({});
      continue;
    }
    // A board that did not end done is not run again: the next run is for
    // the next board.
    // With a presence switch the line says when the board is taken off,
    // done or not; the next run begins when another is put on.
    if (m_options.present) {
      const bool failed = end.target_seen && end.summary.result != RunResult::Done;
      if (failed)
        m_output.StateChanged(PortState::WaitingForRemoval, {});
      bool retry = false;
      ready = WaitForSwitch(false, failed ? &retry : nullptr);
      if (retry) {
        m_output.Message("trying the board again: resetting it");
        continue;
      }
      if (ready && end.target_seen && end.summary.result != RunResult::Done)
        m_output.Message("the board is gone; waiting for the next one");
      continue;
    }
    if ((end.target_seen && end.summary.result != RunResult::Done) || end.announcer_gone)
      ready = WaitUntilGone();
  }
  const PortTally& tally = m_tally;
  const int boards = tally.Boards();
  const std::string note = m_hooks ? m_hooks->TallyNote() : std::string();
  const QString boot_failed = m_options.boot ? QStringLiteral(", %1 failed the boot check")
                                                    .arg(tally.boot_failed)
                                              : QString();
  m_output.Message(Text(QStringLiteral("%1 %2: %3 done, %4 failed%5, %6 stopped, %7 other")
                            .arg(boards)
                            .arg(boards == 1 ? "board" : "boards")
                            .arg(tally.done)
                            .arg(tally.failed)
                            .arg(boot_failed)
                            .arg(tally.stopped)
                            .arg(tally.other)) +
                   (note.empty() ? std::string() : "; " + note));
  m_output.LoopEnded(tally);
  // A port that made no run was stopped before any target came.
  if (codes.empty())
    codes.push_back(kExitStopped);
  return codes;
}

}  // namespace

std::vector<int> RunPort(const RunSettings& settings, const PortTarget& target, const Bytes& image,
                         const std::atomic<int>& stop, PortEvents& events) {
  // Made here, on the port's own thread, where the hooks' connections live.
  const std::unique_ptr<BoardHooks> hooks =
      settings.board_hooks ? settings.board_hooks(target) : nullptr;
  Runner runner(settings, target, image, stop, events, hooks.get());
  std::vector<int> codes = runner.Run();
  // A skipped port made no run and stays Skipped.
  if (!codes.empty())
    events.StateChanged(PortState::Ended, {});
  return codes;
}

}  // namespace fw::station
