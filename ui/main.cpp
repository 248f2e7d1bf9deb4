#include <QApplication>

#include "ui/form1.h"

int main(int argc, char** argv) {
  // On X11, Qt hands each repaint to the server through shared memory, and
  // before it draws into a region it handed over last time it waits for a
  // round trip to the server. During a download the bar is repainted in the
  // same place at every block, between the procedure's sleeps and waits, so
  // each step waited for the X server (0.7 ms on average, much more when it
  // is busy). Sent over the socket, a repaint of this small window costs no
  // wait. Whoever sets the variable decides.
  if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
    qputenv("QT_XCB_NO_MITSHM", "1");
  QApplication app(argc, argv);
  fw::ui::TForm1 Form1;
  Form1.show();
  return app.exec();
}
