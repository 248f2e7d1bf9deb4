// fwflash: writes a firmware image into a target through its serial boot
// loader, with the same download procedure, timings and outcomes as the
// window; into several ports at once if asked.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/console.h"
#include "cli/dry_run.h"
#include "cli/options.h"
#include "cli/records_command.h"
#include "cli/station.h"
#include "download/download.h"
#include "link/guards.h"
#include "platform/serial/com_port.h"
#include "image/flash_image.h"
#include "station/adapter_latency.h"
#include "station/board_records.h"
#include "station/exit_codes.h"
#include "station/port_targets.h"
#include "station/process_end.h"

namespace {

using namespace fw;
using namespace fw::cli;

void Say(const QString& text) {
  // UTF-8, as every other line fwflash writes (qPrintable would give the
  // ANSI code page on Windows, and "Документы" as "?????????").
  WriteText(stderr, (QStringLiteral("fwflash: ") + text + QLatin1Char('\n')).toStdString());
}

int UsageError(const QString& text) {
  Say(text);
  WriteText(stderr, "Try 'fwflash --help'.\n");
  return station::kExitUsage;
}

int ListPorts() {
  int listed = 0;
  for (const platform::PortInfo& port : platform::PresentPorts()) {
    // Where COMn is the system's own name (Windows), the name is the device.
    const QString name = QStringLiteral("COM%1").arg(port.number);
    const QString device = port.device == name ? QString() : port.device;
    QString line = QStringLiteral("%1 %2").arg(name, -6).arg(device);
    if (!port.description.isEmpty())
      line += (device.isEmpty() ? QString() : QStringLiteral("  ")) + port.description;
    line += station::LatencyTimerNote(port.device);
    while (line.endsWith(QLatin1Char(' '))) line.chop(1);
    if (const QString why = platform::LeftOutOfAll(port); !why.isEmpty())
      line += QStringLiteral("  [%1: not in --port all]").arg(why);
    if (const QString why = platform::CannotOpen(port); !why.isEmpty())
      line += QStringLiteral("  [cannot open: %1]").arg(why);
    WriteText(stdout, (line + QLatin1Char('\n')).toStdString());
    ++listed;
  }
  if (listed == 0)
    Say(platform::NoPortsHint());
  return station::kExitDone;
}

// The whole program; main only ends the process after it.
int Fwflash(int argc, char** argv) {
  // Qt's own event dispatcher: the GLib one costs each exchange about a
  // fifth more CPU, and fwflash has nothing that needs GLib's main loop.
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
    qputenv("QT_NO_GLIB", "1");
  QCoreApplication app(argc, argv);
  const Utf8Console utf8_console;
  QCoreApplication::setApplicationName(QStringLiteral("fwflash"));
  QCoreApplication::setApplicationVersion(QStringLiteral(FWTOOL_VERSION));

  if (const QStringList arguments = QCoreApplication::arguments();
      arguments.size() > 1 && arguments[1] == QLatin1String("records"))
    return RecordsCommand(arguments.mid(1));
  Parsed parsed = ParseCommandLine(QCoreApplication::arguments());
  switch (parsed.action) {
    case Parsed::Action::Usage:
      return UsageError(parsed.usage_error);
    case Parsed::Action::Help:
      WriteText(stdout, HelpText().toStdString());
      return station::kExitDone;
    case Parsed::Action::Version:
      std::printf("fwflash %s (open guard %s, close guard %s)\n", FWTOOL_VERSION, kOpenGuardText,
                  kCloseGuardText);
      return station::kExitDone;
    case Parsed::Action::List:
      return ListPorts();
    case Parsed::Action::Flash:
      break;
  }

  FlashOptions& options = parsed.flash;
  QStringList port_notes;
  if (const std::optional<QString> error =
          station::ResolvePorts(parsed.port_args, options.ports, parsed.from_all, &port_notes))
    return UsageError(*error);

  // Read and checked once for all ports, before any of them opens.
  QString read_error;
  const std::optional<image::FlashImage> image =
      image::LoadFlashImage(options.image, options.format, options.base.value_or(0), &read_error);
  if (!image) {
    Say(read_error);
    return station::kExitImage;
  }
  for (const QString& note : image::ImageNotes(*image, options.image, options.base.has_value())) Say(note);
  if (options.strict && !image->not_written.empty()) {
    Say(QStringLiteral(
        "--strict: nothing is flashed while part of the image would not be written"));
    return station::kExitImage;
  }
  for (const QString& note : port_notes) Say(note);
  if (options.dry_run) {
    QString text = DryRunText(options, *image);
    if (options.records.on) {
      const station::RecordsReady ready = station::PrepareRecords(options, *image, false);
      if (!ready.plan) {
        Say(ready.error);
        return ready.exit_code;
      }
      text += station::DescribeRecordPlan(*ready.plan).join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    WriteText(stdout, text.toStdString());
    return station::kExitDone;
  }
  station::ImageRecord record = station::ImageRecordOf(
      *image, options.image, options.records.station, QCoreApplication::applicationVersion());
  if (options.json || options.records.on) {
    station::DescribeAdapters(options.ports);
    record.file_sha256 = image::FileSha256(options.image);
  }
  // The records' checks and the first numbers, before any port opens.
  std::shared_ptr<const station::RecordPlan> records;
  if (options.records.on) {
    const station::RecordsReady ready = station::AttachRecords(options, *image);
    if (!ready.plan) {
      Say(ready.error);
      return ready.exit_code;
    }
    records = ready.plan;
  }
  const int code = FlashAll(options, image->buffer, record);
  if (const QString note = station::EndRecords(records); !note.isEmpty())
    Say(note);
  // The records' threads end here (the live states' writer with the plan),
  // so that one a stalled server holds is known before the end.
  options.board_hooks = {};
  options.live_state = {};
  records.reset();
  station::EndNowIfRecordsHeld(code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // The Qt application and every thread of the run are gone by here.
  return station::EndOfMain(Fwflash(argc, argv));
}
