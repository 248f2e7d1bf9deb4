#pragma once

#include <QString>

namespace fw::cli {

// Where fwflash keeps what must not be lost, made when missing is the
// caller's part. Linux: $XDG_STATE_HOME/fwtool (an unset or relative value:
// ~/.local/state/fwtool). Windows: %LOCALAPPDATA%\fwtool.
QString StateFolder();

}  // namespace fw::cli
