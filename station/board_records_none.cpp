// A build without Qt SQL: the station keeps no records and says so.

#include "station/board_records.h"
#include "station/exit_codes.h"

namespace fw::station {

RecordsReady PrepareRecords(const LineSettings&, const image::FlashImage&, bool) {
  return {nullptr, kExitUsage,
          QStringLiteral("--record, --serial: this build keeps no records (built without Qt SQL)")};
}

std::function<std::unique_ptr<BoardHooks>(const PortTarget&)> BoardHooksFor(
    std::shared_ptr<const RecordPlan>) {
  return {};
}

std::function<void(const PortTarget&, const LiveState&)> LiveStateFor(
    std::shared_ptr<const RecordPlan>) {
  return {};
}

QStringList DescribeRecordPlan(const RecordPlan&) {
  return {};
}

QString EndRecords(const std::shared_ptr<const RecordPlan>&) {
  return {};
}

bool RecordsStillHeld() {
  return false;
}

}  // namespace fw::station
