// Renders the window as an operator sees it after picking an image, for
// the README: fwtool_screenshot OUTPUT.png

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

#include "ui/form1.h"

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: fwtool_screenshot OUTPUT.png\n");
    return 2;
  }
  QTemporaryDir dir;
  const QString image = dir.filePath(QStringLiteral("firmware.bin"));
  QFile file(image);
  if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(65536, '\x5A')) != 65536) {
    std::fprintf(stderr, "fwtool_screenshot: cannot write %s\n", qPrintable(image));
    return 1;
  }
  file.close();

  fw::ui::FormSetup setup;
  setup.port_available = [](int n) { return n == 1 || n == 3 || n == 4; };
  fw::ui::TForm1 form(setup);
  form.OpenDialog1.SetRunner(
      [&](const fw::platform::OpenDialog&, QWidget*) { return std::optional(image); });
  form.show();
  form.btnOpenFile->click();
  QApplication::processEvents();
  if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "fwtool_screenshot: cannot save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
