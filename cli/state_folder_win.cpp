#include <QDir>
#include <QStandardPaths>

#include "cli/state_folder.h"

namespace fw::cli {

QString StateFolder() {
  // %LOCALAPPDATA%: kept on this machine, not roamed.
  return QDir::toNativeSeparators(
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
      QStringLiteral("/fwtool"));
}

}  // namespace fw::cli
