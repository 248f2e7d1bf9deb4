// A build without Qt SQL (the Windows one so far): fwflash keeps no records
// and says so.

#include <cstdio>

#include "cli/board_records.h"
#include "cli/records_command.h"
#include "station/exit_codes.h"

namespace fw::cli {

namespace {

const char* const kNoRecords = "this build of fwflash keeps no records (built without Qt SQL)";

}  // namespace

int RecordsCommand(const QStringList&) {
  std::fprintf(stderr, "fwflash records: %s\n", kNoRecords);
  return station::kExitUsage;
}

RecordsReady PrepareRecords(const FlashOptions&, const LoadedImage&, bool) {
  return {nullptr, station::kExitUsage,
          QStringLiteral("--record, --serial: ") + QLatin1String(kNoRecords)};
}

std::function<std::unique_ptr<station::BoardHooks>(const PortTarget&)> BoardHooksFor(
    std::shared_ptr<const RecordPlan>) {
  return {};
}

QStringList DescribeRecordPlan(const RecordPlan&) {
  return {};
}

QString EndRecords(const std::shared_ptr<const RecordPlan>&) {
  return {};
}

}  // namespace fw::cli
