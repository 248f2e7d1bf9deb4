// Renders the station window as an operator sees it part way through a
// shift, for the README: fwstation_screenshot OUTPUT.png IMAGE
//
// Real runs through the station library into eight fwsim boards: two that
// pass, one that refuses, one that fails a check, two still flashing at
// the line's pace, one whose boot loader does not answer yet, and a port
// whose adapter is unplugged.

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <vector>

#include "station_ui/library_runner.h"
#include "station_ui/station_window.h"
#include "tests/support/fwsim_process.h"

namespace {

// What the header shows instead of the temporary folder's path.
constexpr const char* kShownImage = "/srv/line-3/images/board-a.bin";
// The picture is taken once the slow boards stand about this far (%).
constexpr int kPicturePercent = 40;
// Longest wait for that moment (ms).
constexpr int kPictureDeadlineMs = 30000;

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // Named so that the unplugged adapter's path reads as one.
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/line-3-XXXXXX"));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: fwstation_screenshot OUTPUT.png IMAGE\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  const QString image = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
  const QString ports = dir.filePath(QStringLiteral("fwtool/ports"));
  QDir().mkpath(ports);

  const std::vector<std::vector<std::string>> boards{
      {"--baud", "0"},
      {"--baud", "0"},
      {"--baud", "0", "--fault", "refuse@open1"},
      {"--baud", "115200"},
      {"--baud", "0", "--fault", "wrongcrc@check#20"},
      {"--baud", "57600"},
      {"--baud", "0", "--fault", "silent@wake"},
  };
  std::vector<std::unique_ptr<fw::test::FwsimProcess>> sims;
  for (std::size_t i = 0; i < boards.size(); ++i) {
    std::vector<std::string> args{"--link", ports.toStdString() + "/COM" + std::to_string(i + 1),
                                  "--time-limit", "60"};
    args.insert(args.end(), boards[i].begin(), boards[i].end());
    sims.push_back(std::make_unique<fw::test::FwsimProcess>(args));
  }
  // COM8's adapter is not plugged in: its entry leads nowhere.
  QFile::link(dir.filePath(QStringLiteral("ttyUSB7")), ports + QStringLiteral("/COM8"));
  QFile job(dir.filePath(QStringLiteral("board-a.fwjob")));
  if (!job.open(QIODevice::WriteOnly))
    return 1;
  job.write(QStringLiteral(R"({"fwjob": 1, "name": "Board A, line 3", "image": "%1",
      "ports": ["COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"]})")
                .arg(image)
                .toUtf8());
  job.close();

  fw::station_ui::LibraryRunner runner;
  fw::station_ui::StationWindow window(runner);
  if (!window.OpenJob(job.fileName())) {
    std::fprintf(stderr, "fwstation_screenshot: %s\n", qPrintable(window.ErrorText()));
    return 1;
  }
  window.resize(1280, 800);
  window.show();
  window.Start();
  const auto percent = [&](int tile) {
    const QString word = window.grid->Tiles()[tile]->state->text();
    return word.startsWith(QStringLiteral("FLASHING"))
               ? word.section(QLatin1Char(' '), 1, 1).toInt()
               : -1;
  };
  QDeadlineTimer deadline(kPictureDeadlineMs);
  while (!deadline.hasExpired() &&
         !(percent(5) >= kPicturePercent / 2 && percent(3) >= kPicturePercent &&
           window.Board()->Failed() == 2 && window.Board()->Done() == 2 &&
           window.grid->Tiles()[7]->state->text() == QStringLiteral("PORT LOST")))
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  if (deadline.hasExpired()) {
    std::fprintf(stderr, "fwstation_screenshot: the runs did not reach the picture's moment\n");
    return 1;
  }
  window.imageName->setText(
      window.imageName->text().replace(image, QString::fromLatin1(kShownImage)));
  window.imageEdit->setText(QString::fromLatin1(kShownImage));
  const bool saved = window.grab().save(output);
  window.Stop();
  runner.Wait();
  if (!saved) {
    std::fprintf(stderr, "fwstation_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
