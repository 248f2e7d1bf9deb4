#include <QDir>

#include "cli/state_folder.h"

namespace fw::cli {

QString StateFolder() {
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // The base directory rules say a relative value is to be ignored.
  if (state.isEmpty() || QDir::isRelativePath(state))
    state = QDir::homePath() + QStringLiteral("/.local/state");
  return state + QStringLiteral("/fwtool");
}

}  // namespace fw::cli
