#include <QApplication>

#include "platform/gui/start_messages.h"
#include "ui/form1.h"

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
    "fwsim(1) plays a target for trying either. See man fwtool.\n"
    "\n"
    "Exit status:\n"
    "  0  the window was closed\n"
    "  1  there is no display to open the window on\n";

}  // namespace

int main(int argc, char** argv) {
  if (fw::platform::AnsweredBeforeDisplay(argc, argv, "fwtool", FWTOOL_VERSION, kHelpText))
    return 0;
  // On X11, Qt hands each repaint to the server through shared memory, and
  // before it draws into a region it handed over last time it waits for a
  // round trip to the server. During a download the bar is repainted in the
  // same place at every block, between the procedure's sleeps and waits, so
  // each step waited for the X server (0.7 ms on average, much more when it
  // is busy). Sent over the socket, a repaint of this small window costs no
  // wait. Whoever sets the variable decides.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
    qputenv("QT_XCB_NO_MITSHM", "1");
  fw::platform::HoldStartMessages("fwtool");
  QApplication app(argc, argv);
  fw::platform::StartMessagesDone();
  fw::ui::TForm1 Form1;
  Form1.show();
  return app.exec();
}
