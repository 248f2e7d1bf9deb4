#pragma once

#include <QStringList>

namespace fw::cli {

// `fwflash records [URL] [--since DATE] [--image FILE] [--json]`,
// `fwflash records [URL] --serial N [--json]` and
// `fwflash records URL --sync`: `arguments` from "records" on. Returns the
// exit status. A build without Qt SQL says so and ends with kExitUsage.
int RecordsCommand(const QStringList& arguments);

}  // namespace fw::cli
