// A build without Qt SQL: fwflash keeps no records
// and says so.

#include <cstdio>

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

}  // namespace fw::cli
