// fwstation: the station window, for the person at a production line's
// bench. The ports run in the station library, as fwflash's do.

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "platform/gui/start_messages.h"
#include "station/board_records.h"
#include "station/exit_codes.h"
#include "station_ui/library_runner.h"
#include "station_ui/station_window.h"

namespace {

const char kHelpText[] =
    "Usage: fwstation [JOB.fwjob] [--start] [QT-OPTION]...\n"
    "The window \"fwtool Station\": a tile per port of the job, each flashing every\n"
    "board that answers on its port, with PASS or FAIL in a word and a colour.\n"
    "The job opens locked; Unlock asks first and is written to the results.\n"
    "\n"
    "Options:\n"
    "  --start        start the job at once\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version and the guards it was built with\n"
    "  the options every Qt program takes, such as -platform NAME and -display DISPLAY\n"
    "\n"
    "A job file is JSON: {\"fwjob\": 1, \"image\": \"board.hex\", \"ports\": [\"COM1\"]}\n"
    "with fwflash's long options as further keys. See man fwstation.\n"
    "\n"
    "Exit status:\n"
    "  0   the window was closed\n"
    "  1   there is no display to open the window on\n"
    "  64  usage error: an unknown option, more than one job\n";

}  // namespace

int main(int argc, char** argv) {
  if (fw::platform::AnsweredBeforeDisplay(argc, argv, "fwstation", FWTOOL_VERSION, kHelpText))
    return 0;
  // As for fwtool: repaints over the socket, not shared memory, so that no
  // port's progress waits for the X server.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
    qputenv("QT_XCB_NO_MITSHM", "1");
  fw::platform::HoldStartMessages("fwstation");
  QApplication app(argc, argv);
  fw::platform::StartMessagesDone();
  QApplication::setApplicationName(QStringLiteral("fwstation"));
  QApplication::setApplicationVersion(QStringLiteral(FWTOOL_VERSION));

  QCommandLineParser parser;
  const QCommandLineOption start_option(QStringLiteral("start"));
  parser.addOption(start_option);
  parser.addPositionalArgument(QStringLiteral("JOB"), QString());
  if (!parser.parse(QApplication::arguments()) || parser.positionalArguments().size() > 1) {
    std::fprintf(stderr, "fwstation: %s\nTry 'fwstation --help'.\n",
                 parser.positionalArguments().size() > 1 ? "more than one job given"
                                                         : qPrintable(parser.errorText()));
    return fw::station::kExitUsage;
  }

  int code = 0;
  {
    fw::station_ui::LibraryRunner runner;
    fw::station_ui::StationWindow window(runner);
    bool opened = false;
    if (!parser.positionalArguments().isEmpty()) {
      opened = window.OpenJob(parser.positionalArguments().front());
      if (!opened)
        std::fprintf(stderr, "fwstation: %s\n", qPrintable(window.ErrorText()));
    }
    window.show();
    if (opened && parser.isSet(start_option))
      QTimer::singleShot(0, &window, &fw::station_ui::StationWindow::Start);
    code = app.exec();
  }
  // The ports and the records have ended and the results file is written.
  // A records server that stopped answering may still hold a thread of the
  // records' own inside Qt SQL: the exit handlers would tear Qt down under
  // it, so the process ends without them, as fwflash does.
  fw::station::EndNowIfRecordsHeld(code);
  return code;
}
