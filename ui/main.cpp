#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/guards.h"
#include "ui/form1.h"
#include "ui/parent_console.h"

namespace {

const char kHelpText[] =
    "Usage: fwtool [QT-OPTION]...\n"
    "The window \"Tool\": pick a *.bin image with Openfile and a port COM1 to COM15,\n"
    "press Open, then Download. A failed run ends with the message \"Failed\"; a\n"
    "successful one says nothing. Hover over a port to see its device and, after\n"
    "an Open that did nothing, why.\n"
    "\n"
    "Options:\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version and the guards it was built with\n"
    "  the options every Qt program takes, such as -platform NAME and -display DISPLAY\n"
    "\n"
    "It needs a display. From a terminal, fwflash(1) flashes the same way, and\n"
    "fwsim(1) plays a target for trying either. See man fwtool.\n";

// Until the window is up, Qt's complaints about the display are held back:
// without one, the platform plugin fails with a fatal message (and an
// abort) that tells a new user nothing about what to do instead.
bool g_starting = true;
QtMessageHandler g_default_handler = nullptr;

void StartMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_starting && type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0'))
      std::fputs(
          "fwtool: no display to open the window on (DISPLAY is not set); from a "
          "terminal, use fwflash (see man fwflash)\n",
          stderr);
    else
      std::fprintf(stderr,
                   "fwtool: cannot open the window on the display %s; from a terminal, use "
                   "fwflash (see man fwflash)\n",
                   display != nullptr && *display != '\0' ? display : wayland);
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (g_starting && context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0)
    return;
  g_default_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt looks for a display, so they work without one.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ||
        std::strcmp(argv[i], "/?") == 0) {
      fw::ui::UseParentConsole();
      std::fputs(kHelpText, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      fw::ui::UseParentConsole();
      std::printf("fwtool %s (open guard %s, close guard %s)\n", FWTOOL_VERSION, fw::kOpenGuardText,
                  fw::kCloseGuardText);
      return 0;
    }
  }
  // On X11, Qt hands each repaint to the server through shared memory, and
  // before it draws into a region it handed over last time it waits for a
  // round trip to the server. During a download the bar is repainted in the
  // same place at every block, between the procedure's sleeps and waits, so
  // each step waited for the X server (0.7 ms on average, much more when it
  // is busy). Sent over the socket, a repaint of this small window costs no
  // wait. Whoever sets the variable decides.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
    qputenv("QT_XCB_NO_MITSHM", "1");
  g_default_handler = qInstallMessageHandler(StartMessages);
  QApplication app(argc, argv);
  g_starting = false;
  fw::ui::TForm1 Form1;
  Form1.show();
  return app.exec();
}
