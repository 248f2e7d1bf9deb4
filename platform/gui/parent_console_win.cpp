#include <windows.h>

#include <cstdio>

#include "platform/gui/parent_console.h"

namespace fw::platform {

void UseParentConsole() {
  // Redirected to a file or a pipe: that is where the text goes.
  if (::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN)
    return;
  // Started from cmd or PowerShell: their console, which does not wait for
  // a window program, so the text follows the next prompt.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS))
    return;
  std::freopen("CONOUT$", "w", stdout);
  std::freopen("CONOUT$", "w", stderr);
}

}  // namespace fw::platform
