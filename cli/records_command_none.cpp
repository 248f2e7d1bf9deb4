/*
 * Answers any `records` call with one line on stderr and kExitUsage, ignoring its arguments.
 */
#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/records_command.h"

namespace fw::cli {

int RecordsCommand(const QStringList&) {
  std::fputs("fwflash records: this build of fwflash keeps no records (built without Qt SQL)\n",
             stderr);
  return kExitUsage;
}

}  // namespace fw::cli
