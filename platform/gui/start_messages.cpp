/*
 * Answers the help and version options from the command line alone, and filters Qt's messages
 * while the window is starting. HoldStartMessages puts the filter in place, and it stays
 * installed: StartMessagesDone only clears the shared flag, after which every message goes on to
 * the handler that was there before. The options need to be checked before Qt looks for a display,
 * or a machine without one would fail first.
 */
#include "platform/gui/start_messages.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/guards.h"
#include "platform/gui/parent_console.h"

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
    // Qt aborts when a handler returns from a fatal message, so the process ends here with status
    // 1. _Exit runs no destructors and need not flush streams, hence the flush first.
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Comparing six characters also catches subcategories such as qt.qpa.xcb; these messages are
  // dropped, not kept for later.
  if (g_starting && context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0)
    return;
  g_default_handler(type, context, message);
}

}  // namespace

bool AnsweredBeforeDisplay(int argc, char** argv, const char* program, const char* version,
                           const char* help) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
        std::strcmp(argv[i], "/?") == 0) {
      UseParentConsole();
      std::fputs(help, stdout);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      UseParentConsole();
      std::printf("%s %s (open guard %s, close guard %s)\n", program, version, kOpenGuardText,
                  kCloseGuardText);
      return true;
    }
  }
  return false;
}

void HoldStartMessages(const char* program) {
  g_program = program;
  g_starting = true;
  g_default_handler = qInstallMessageHandler(StartMessages);
}

void StartMessagesDone() {
  g_starting = false;
}

}  // namespace fw::platform
