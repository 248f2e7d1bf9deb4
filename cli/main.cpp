// fwflash: writes a firmware image into a target through its serial boot
// loader, with the same download procedure, timings and outcomes as the
// window.

#include <sys/prctl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <optional>

#include "cli/adapter_latency.h"
#include "cli/exit_codes.h"
#include "cli/flash_report.h"
#include "cli/image_file.h"
#include "cli/stop_signals.h"
#include "cli/terminal_controls.h"
#include "cli/wire_seam.h"
#include "download/download.h"
#include "link/command_link.h"
#include "link/guards.h"
#include "platform/serial/com_port.h"
#include "platform/serial/qt_seam.h"

namespace {

using namespace fw;
using namespace fw::cli;

// Longest --wake-timeout a timer can hold: QTimer takes int ms.
constexpr double kMaxWakeTimeoutSeconds = 2'000'000.0;

void Say(const std::string& text) {
  std::fprintf(stderr, "fwflash: %s\n", text.c_str());
}
void Say(const QString& text) {
  Say(text.toStdString());
}
void Say(const char* text) {
  Say(std::string(text));
}

int UsageError(const QString& text) {
  Say(text);
  std::fputs("Try 'fwflash --help'.\n", stderr);
  return kExitUsage;
}

QString HelpText() {
  return QStringLiteral(
             "Usage: fwflash --port PORT [--baud N] [--step-sleep MS] [--trace]\n"
             "               [--wake-timeout SECONDS] IMAGE\n"
             "       fwflash --list | --help | --version\n"
             "\n"
             "Writes blocks 1 to %1 of IMAGE, %2 bytes each, into the target through its\n"
             "serial boot loader and checks each block's CRC against the one the target\n"
             "reports. Blocks of all zeros are skipped. The first %2 bytes and everything\n"
             "from byte %3 on are never sent, so the file is read only up to there; an\n"
             "image shorter than that counts as zeros past its end.\n"
             "\n"
             "Options:\n"
             "  --port PORT             COMn, as --list shows it, or a device path such\n"
             "                          as /dev/ttyUSB0\n"
             "  --baud N                the line rate (default 115200), for a target set\n"
             "                          to another; any rate the port accepts\n"
             "  --step-sleep MS         the pause at the start of each block and after\n"
             "                          each piece, 0 to 100 ms (default 10); the wake-up\n"
             "                          keeps its 10 ms between \"+\" bytes\n"
             "  --list                  list COM1 to COM15 that have a device, with the\n"
             "                          device, its description and its adapter's latency\n"
             "                          timer where known (on stdout)\n"
             "  --trace                 every frame sent and received, in hex, with the\n"
             "                          time since the start in seconds\n"
             "  --wake-timeout SECONDS  stop when the boot loader has not answered the\n"
             "                          wake-up within SECONDS; by default it waits until\n"
             "                          stopped, as the window does\n"
             "  -h, --help              this text\n"
             "  -V, --version           the version and the guards it was built with\n"
             "\n"
             "Progress and messages go to stderr: a bar redrawn in place on a terminal,\n"
             "otherwise one line per block written. A failure ends with one line that\n"
             "starts with \"Failed:\" and names the command, the block and piece, and\n"
             "whether it was refused, unanswered, had a bad CRC or another block CRC.\n"
             "stdout carries only the summary of a run, one line of key=value pairs:\n"
             "  result=done|failed|open-refused|stopped|port-error blocks_written=N\n"
             "  blocks_blank=N data_bytes=N wake_tries=N tx_bytes=N rx_bytes=N sleeps=N\n"
             "  seconds=S step_sleep=MS\n"
             "Opening the port asks the driver for low latency and sets a USB adapter's\n"
             "latency timer to 1 ms; where that cannot be done, fwflash says what it\n"
             "costs and how to fix it for good.\n"
             "Ctrl-C or SIGTERM stops at the next block or piece; a command already\n"
             "sent is waited for first. A second Ctrl-C ends fwflash at once.\n"
             "\n"
             "Exit status:\n"
             "  %4  done: every data block written and its CRC confirmed\n"
             "  %5  failed: a command was refused or unanswered, or a block CRC differed\n"
             "  %6  the boot loader did not accept the opening command CmdOpen1\n"
             "  %7  stopped by Ctrl-C, SIGTERM or --wake-timeout\n"
             "  %8 usage error\n"
             "  %9 the image cannot be read\n"
             "  %10 port error: the port would not open, or failed or vanished in the run\n")
      .arg(kLastBlock)
      .arg(kBlockSize)
      .arg(kImageSpan)
      .arg(kExitDone)
      .arg(kExitFailed)
      .arg(kExitOpenRefused)
      .arg(kExitStopped)
      .arg(kExitUsage)
      .arg(kExitImage)
      .arg(kExitPort);
}

int ListPorts() {
  int listed = 0;
  for (const platform::PortInfo& port : platform::ComPortTable()) {
    if (port.device.isEmpty())
      continue;
    std::printf("COM%-3d %s%s%s%s\n", port.number, qPrintable(port.device),
                port.description.isEmpty() ? "" : "  ", qPrintable(port.description),
                qPrintable(LatencyTimerNote(port.device)));
    ++listed;
  }
  if (listed == 0)
    Say(QStringLiteral("no serial ports found; map one with a COMn entry in ") +
        platform::PortsFolder());
  return kExitDone;
}

struct FlashOptions {
  QString port;
  QString image;
  bool trace = false;
  std::optional<Millis> wake_timeout;
  qint32 baud = platform::kDefaultLineRate;
  Millis step_sleep = kStepSleep;
};

int Flash(const FlashOptions& options) {
  // The kernel may let a timed wait overrun by its slack, 50 us by default;
  // with some 540 sleeps of 10 ms and as many answer waits per image that
  // adds up, and nothing here needs the power the slack saves.
  prctl(PR_SET_TIMERSLACK, 1UL);
  QString read_error;
  const std::optional<Bytes> image = ReadImage(options.image, kImageSpan, &read_error);
  if (!image) {
    Say(QStringLiteral("cannot read image \"%1\": %2").arg(options.image, read_error));
    return kExitImage;
  }

  const std::optional<QString> device = platform::ResolvePortArgument(options.port);
  if (!device) {
    Say(QStringLiteral("port error: %1: no device is mapped to this port (see fwflash --list)")
            .arg(options.port.toUpper()));
    return kExitPort;
  }

  // Stop and Close of the window in one: the run polls it between blocks
  // and pieces.
  std::uint8_t StopRequested = 0;
  bool stop_seen = false;
  int stop_signal = 0;
  std::optional<QString> line_lost;

  platform::ComPort port;
  platform::QtSeam qt_seam(port);
  WireSeam seam(qt_seam);
  CommandLink link(seam);
  QObject::connect(&port, &platform::ComPort::Trigger, [&link](quint16 Msg, quint16, quint16 Data) {
    link.ApdComPort1Trigger(Msg, Data);
  });
  QObject::connect(&port, &platform::ComPort::LineLost, [&](const QString& reason) {
    line_lost = reason;
    StopRequested = 1;
  });

  StopSignals stop_signals([&](int signal) {
    stop_signal = signal;
    stop_seen = true;
    StopRequested = 1;
  });
  if (!stop_signals.Ok())
    Say("cannot catch Ctrl-C; it will end fwflash without stopping the run");

  port.SetDevicePath(*device);
  port.SetBaudRate(options.baud);
  try {
    port.SetOpen(true);
  } catch (const PortError& error) {
    Say(QStringLiteral("port error: ") + error.what());
    return kExitPort;
  }

  Terminal terminal(stderr, ::isatty(STDERR_FILENO) == 1);
  TerminalControls controls(terminal, seam, *image);
  std::optional<Tracer> tracer;
  if (options.trace) {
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

  if (const std::optional<QString> warning =
          SlowAdapterWarning(port.LowLatencyState(), *device, controls.DataBlocks()))
    Say(*warning);
  Say(QStringLiteral("writing %1 (%2 data blocks) through %3")
          .arg(QFileInfo(options.image).fileName())
          .arg(controls.DataBlocks())
          .arg(*device));
  if (options.wake_timeout)
    wake_timer.start(static_cast<int>(options.wake_timeout->count()));

  int SyncPos = 0;
  DownloadContext ctx{link, *image, StopRequested, controls, SyncPos, options.step_sleep};
  const TimePoint start = seam.Now();
  std::optional<DownloadResult> result;
  std::optional<QString> port_error;
  try {
    result = RunDownload(ctx);
  } catch (const PortError& error) {
    port_error = QString::fromStdString(error.what());
  }
  const double seconds = std::chrono::duration<double>(seam.Now() - start).count();
  wake_timer.stop();
  if (tracer && !seam.WakeUpOver())
    tracer->OnWakeOver();

  const bool done = result && result->exit == DownloadExit::Done;
  controls.Finish(result ? &*result : nullptr);
  // A line that goes away after the closing commands (the target resets,
  // the simulator ends) cannot have spoilt a run that went through.
  if (!port_error && line_lost && !done)
    port_error = *line_lost;

  RunSummary summary;
  summary.blocks_written = controls.BlocksWritten();
  summary.blocks_blank = controls.BlocksBlank();
  summary.wire = seam.Counts();
  summary.seconds = seconds;
  summary.step_sleep = options.step_sleep;
  int code = kExitPort;
  if (port_error) {
    summary.result = "port-error";
    Say(QStringLiteral("port error: ") + *port_error);
  } else {
    code = ExitCodeFor(result->exit);
    switch (result->exit) {
      case DownloadExit::Done:
        summary.result = "done";
        Say(QStringLiteral("done: %1 blocks written and confirmed, %2 blank blocks skipped, %3 s")
                .arg(summary.blocks_written)
                .arg(summary.blocks_blank)
                .arg(seconds, 0, 'f', 2));
        break;
      case DownloadExit::Failed:
        summary.result = "failed";
        Say("Failed: " + DescribeFailure(*result));
        break;
      case DownloadExit::OpenRefused:
        summary.result = "open-refused";
        Say("the boot loader did not take the opening command: " + DescribeFailure(*result));
        break;
      case DownloadExit::StoppedInWakeUp:
      case DownloadExit::Stopped: {
        summary.result = "stopped";
        QString why = stop_seen ? QStringLiteral("stopped by %1").arg(strsignal(stop_signal))
                                : QStringLiteral("stopped");
        if (wake_timed_out)
          why = QStringLiteral("no answer from the boot loader within %1 s; stopped")
                    .arg(static_cast<double>(options.wake_timeout->count()) / 1000.0);
        if (result->exit == DownloadExit::StoppedInWakeUp)
          Say(why + QStringLiteral(" while waiting for the boot loader; nothing was written"));
        else
          Say(why +
              (controls.Unfinished() != 0
                   ? QStringLiteral(" in block %1, which is not complete").arg(result->block)
                   : QStringLiteral(" before block %1").arg(result->block)) +
              QStringLiteral("; %1 blocks were written").arg(summary.blocks_written));
        break;
      }
    }
  }
  std::printf("%s\n", SummaryLine(summary).c_str());
  std::fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt's own event dispatcher: the GLib one costs each exchange about a
  // fifth more CPU, and fwflash has nothing that needs GLib's main loop.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
    qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("fwflash"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FWTOOL_VERSION));

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption port_option(QStringLiteral("port"), QString(), QStringLiteral("PORT"));
  const QCommandLineOption list_option(QStringLiteral("list"));
  const QCommandLineOption trace_option(QStringLiteral("trace"));
  const QCommandLineOption wake_option(QStringLiteral("wake-timeout"), QString(),
                                       QStringLiteral("SECONDS"));
  const QCommandLineOption baud_option(QStringLiteral("baud"), QString(), QStringLiteral("N"));
  const QCommandLineOption step_sleep_option(QStringLiteral("step-sleep"), QString(),
                                             QStringLiteral("MS"));
  const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version_option(
      QStringList{QStringLiteral("V"), QStringLiteral("version")});
  parser.addOptions({port_option, list_option, trace_option, wake_option, baud_option,
                     step_sleep_option, help_option, version_option});
  parser.addPositionalArgument(QStringLiteral("IMAGE"), QString());
  if (!parser.parse(QCoreApplication::arguments()))
    return UsageError(parser.errorText());

  if (parser.isSet(help_option)) {
    std::fputs(qPrintable(HelpText()), stdout);
    return kExitDone;
  }
  if (parser.isSet(version_option)) {
    std::printf("fwflash %s (open guard %s, close guard %s)\n", FWTOOL_VERSION, kOpenGuardText,
                kCloseGuardText);
    return kExitDone;
  }
  if (parser.isSet(list_option)) {
    if (parser.isSet(port_option) || !parser.positionalArguments().isEmpty())
      return UsageError(QStringLiteral("--list takes no port and no image"));
    return ListPorts();
  }

  FlashOptions options;
  const QStringList images = parser.positionalArguments();
  if (!parser.isSet(port_option))
    return UsageError(QStringLiteral("no --port given"));
  if (parser.values(port_option).size() > 1)
    return UsageError(QStringLiteral("--port given more than once"));
  options.port = parser.value(port_option);
  if (options.port.isEmpty())
    return UsageError(QStringLiteral("--port needs a port"));
  if (images.isEmpty())
    return UsageError(QStringLiteral("no image given"));
  if (images.size() > 1)
    return UsageError(QStringLiteral("more than one image given"));
  options.image = images.front();
  options.trace = parser.isSet(trace_option);
  if (parser.isSet(wake_option)) {
    bool ok = false;
    const double seconds = parser.value(wake_option).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxWakeTimeoutSeconds)
      return UsageError(QStringLiteral("--wake-timeout needs a number of seconds above 0, got '%1'")
                            .arg(parser.value(wake_option)));
    options.wake_timeout = Millis(static_cast<Millis::rep>(std::ceil(seconds * 1000.0)));
  }
  if (parser.isSet(baud_option)) {
    // Whether the rate can be made is the port's to say; only a number can be asked for.
    bool ok = false;
    options.baud = parser.value(baud_option).toInt(&ok);
    if (!ok || options.baud < 0)
      return UsageError(QStringLiteral("--baud needs a whole number of baud, got '%1'")
                            .arg(parser.value(baud_option)));
  }
  if (parser.isSet(step_sleep_option)) {
    bool ok = false;
    const int ms = parser.value(step_sleep_option).toInt(&ok);
    if (!ok || ms < 0 || ms > kMaxStepSleep.count())
      return UsageError(QStringLiteral("--step-sleep needs a whole number of ms from 0 to %1, "
                                       "got '%2'")
                            .arg(kMaxStepSleep.count())
                            .arg(parser.value(step_sleep_option)));
    options.step_sleep = Millis(ms);
  }
  return Flash(options);
}
