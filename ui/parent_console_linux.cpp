#include "ui/parent_console.h"

namespace fw::ui {

void UseParentConsole() {}

}  // namespace fw::ui
