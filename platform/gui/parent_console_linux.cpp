/*
 * Does nothing, since a Linux process already inherits its starter's standard output.
 */
#include "platform/gui/parent_console.h"

namespace fw::platform {

void UseParentConsole() {}

}  // namespace fw::platform
