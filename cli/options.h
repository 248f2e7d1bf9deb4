#pragma once

#include <QString>
#include <QStringList>

#include "station/line_settings.h"

namespace fw::cli {

using station::PortTarget;

// Every setting of fwflash's flashing: the line's, and what only the
// command line has (--json).
struct FlashOptions : station::LineSettings {
  bool json = false;
};

// What the command line asks for.
struct Parsed {
  enum class Action { Flash, List, Help, Version, Usage };
  Action action = Action::Usage;
  QString usage_error;  // for Action::Usage
  FlashOptions flash;
  QStringList port_args;  // the --port values, `all` expanded, not yet resolved
  QStringList from_all;   // those of port_args that `all` brought in
};

Parsed ParseCommandLine(const QStringList& arguments);

QString HelpText();

}  // namespace fw::cli
