// The station window for the benchmark: fwbench_station JOB.fwjob
//
// Opens the job, starts it, and ends once every port has flashed one board,
// printing on stdout how late the window's event loop ran meanwhile, as
// key=value pairs: ticks latency_max_ms latency_p99_ms boards wall_s.
// Exit status 1 when a board did not pass.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "station_ui/library_runner.h"
#include "station_ui/station_window.h"

namespace {

// The probe's period: its lateness is the event loop's latency (ms).
constexpr int kProbeMs = 10;

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fwbench_station JOB.fwjob\n");
    return 2;
  }
  fw::station_ui::LibraryRunner runner;
  fw::station_ui::StationWindow window(runner);
  if (!window.OpenJob(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "fwbench_station: %s\n", qPrintable(window.ErrorText()));
    return 1;
  }
  window.show();
  const std::size_t ports = window.Board()->Tiles().size();

  std::vector<double> late_ms;
  QElapsedTimer since_tick;
  QElapsedTimer wall;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(kProbeMs);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    late_ms.push_back(std::max(0.0, since_tick.nsecsElapsed() / 1e6 - kProbeMs));
    since_tick.restart();
    const fw::station_ui::StationBoard& board = *window.Board();
    if (board.Failed() + board.PortErrors() > 0 || board.Done() >= static_cast<int>(ports)) {
      probe.stop();
      window.Stop();
      QTimer::singleShot(0, [&] {
        runner.Wait();
        app.exit(board.Done() == static_cast<int>(ports) && board.Failed() == 0 ? 0 : 1);
      });
    }
  });
  QTimer::singleShot(0, [&] {
    wall.start();
    window.Start();
    since_tick.start();
    probe.start();
  });
  const int status = app.exec();
  std::vector<double> sorted = late_ms;
  std::sort(sorted.begin(), sorted.end());
  const double max = sorted.empty() ? 0 : sorted.back();
  const double p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
  std::printf("ticks=%zu latency_max_ms=%.2f latency_p99_ms=%.2f boards=%d wall_s=%.3f\n",
              late_ms.size(), max, p99, window.Board()->Done(), wall.nsecsElapsed() / 1e9);
  return status;
}
