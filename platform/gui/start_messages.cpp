#include "platform/gui/start_messages.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fw::platform {

namespace {

bool g_starting = true;
const char* g_program = "fwtool";
QtMessageHandler g_default_handler = nullptr;

void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_starting && type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
      std::fprintf(stderr,
                   "%s: no display to open the window on (DISPLAY is not set); from a "
                   "terminal, use fwflash (see man fwflash)\n",
                   g_program);
    else
      std::fprintf(stderr,
                   "%s: cannot open the window on the display %s; from a terminal, use "
                   "fwflash (see man fwflash)\n",
                   g_program, display != nullptr && *display != '\0' ? display : wayland);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_starting && context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0)
    return;
  g_default_handler(type, context, message);
}

}  // namespace

void HoldStartMessages(const char* program) {
  g_program = program;
  g_starting = true;
  g_default_handler = qInstallMessageHandler(StartMessages);
}

void StartMessagesDone() {
  g_starting = false;
}

}  // namespace fw::platform
