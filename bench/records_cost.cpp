// What a record costs one board: N boards' rows and numbers written through
// the same hooks a port calls around each run (the row and its number
// before, the row finished after, durable each time), without the runs.
//
//   fwbench_records_cost URL N IMAGE   ->  {"wall_ms": ..., "cpu_ms": ...} per board

#include <sys/resource.h>

#include <QCoreApplication>
#include <QUuid>
#include <chrono>
#include <cstdio>

#include "image/flash_image.h"
#include "station/board_records.h"

namespace {

// The events a port would show; nothing to show here.
class Quiet : public fw::station::PortEvents {
 public:
  void Message(const std::string&) override {}
  void Line(const std::string&) override {}
  void RunEnded(const fw::station::RunSummary&, const fw::station::PortTally&) override {}
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral("bench"));
  if (argc != 4) {
    std::fputs("usage: fwbench_records_cost URL N IMAGE\n", stderr);
    return 2;
  }
  using namespace fw::station;
  LineSettings options;
  options.image = QString::fromLocal8Bit(argv[3]);
  options.records.on = true;
  options.records.url = QString::fromLocal8Bit(argv[1]);
  options.records.station = QStringLiteral("bench");
  // The last four bytes of block 100: the benchmark's random image has
  // data everywhere, so the number goes over it.
  options.records.serial = fw::image::ParseSerialField("0xCBFC:u32le").field;
  options.records.serial_overwrite = true;
  QString error;
  const std::optional<fw::image::FlashImage> image =
      fw::image::LoadFlashImage(options.image, std::nullopt, 0, &error);
  if (!image) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  const RecordsReady ready = PrepareRecords(options, *image);
  if (!ready.plan) {
    std::fprintf(stderr, "%s\n", qPrintable(ready.error));
    return 1;
  }
  PortTarget target;
  target.name = QStringLiteral("COM1");
  PortRecords records(ready.plan, target);
  Quiet events;
  const int boards = std::atoi(argv[2]);
  const double cpu_start = CpuSeconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (int i = 0; i < boards; ++i) {
    std::string why;
    int code = 0;
    const fw::Bytes* board_image = &image->buffer;
    fw::station::RunSummary summary;
    summary.run_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    summary.result = fw::station::RunResult::Done;
    summary.blocks_written = 108;
    summary.started_at = summary.ended_at = fw::station::UtcNow();
    if (!records.BeforeRun(
            summary.run_id, "/dev/ttyUSB0", [] { return false; }, events, &board_image, &code,
            &why) ||
        !records.AfterRun(summary, true, events, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double cpu = CpuSeconds() - cpu_start;
  std::printf("{\"wall_ms\": %.4f, \"cpu_ms\": %.4f}\n", 1000 * wall / boards, 1000 * cpu / boards);
  EndRecords(ready.plan);
  return 0;
}
