// Renders the window as an operator sees it during a download, for the
// README: fwtool_screenshot OUTPUT.png IMAGE
//
// The run is a real one through the window's own handlers, to the simulated
// boot loader in virtual time; Open opens a pseudo-terminal of its own.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <optional>

#include "sim/bootloader.h"
#include "tests/support/virtual_target.h"
#include "ui/form1.h"

namespace {

// Where an operator keeps images; the file read is IMAGE, wherever it is.
constexpr const char* kShownPath = "/home/operator/firmware/board-a.bin";
// The picture is taken at the first block command once the bar stands this
// far, some two fifths of its range of 130.
constexpr int kPictureBar = 52;

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: fwtool_screenshot OUTPUT.png IMAGE\n");
    return 2;
  }
  const QString output = QString::fromLocal8Bit(argv[1]);
  const QString image = QString::fromLocal8Bit(argv[2]);

  // A line for Open; the download's bytes go to the virtual target instead.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
    std::fprintf(stderr, "fwtool_screenshot: no pseudo-terminal\n");
    return 1;
  }
  const QString slave = QString::fromLocal8Bit(ptsname(master));

  fw::test::VirtualTarget target;
  fw::sim::BootLoader loader;
  fw::test::BootLoaderAdapter adapter(target, loader);

  fw::ui::FormSetup setup;
  setup.seam = &target;
  setup.port_table = std::vector<fw::platform::PortInfo>{{1, slave, {}, {}}};
  setup.port_available = [](int n) { return n == 1 || n == 3 || n == 4; };
  fw::ui::TForm1 form(setup);
  target.SetTrigger([&form](std::uint16_t Msg, std::uint16_t Data) {
    form.ApdComPort1Trigger(&form.ApdComPort1, Msg, 0, Data);
  });
  form.OpenDialog1.SetRunner(
      [&](const fw::platform::OpenDialog&, QWidget*) { return std::optional(image); });
  form.show();
  QApplication::processEvents();
  // The ports are tried off the GUI thread; the list fills in moments.
  while (!form.PortsListed()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);

  form.btnOpenFile->click();
  if (form.edtOpenFilePath->text().isEmpty()) {
    std::fprintf(stderr, "fwtool_screenshot: cannot load %s\n", argv[2]);
    return 1;
  }
  // The path of a temporary folder would say nothing to a reader.
  form.edtOpenFilePath->setText(QString::fromLatin1(kShownPath));
  form.Button1->click();
  if (!form.ApdComPort1.IsOpen()) {
    std::fprintf(stderr, "fwtool_screenshot: cannot open %s\n", qPrintable(slave));
    return 1;
  }

  bool taken = false;
  bool saved = false;
  target.AddResponder([&](const fw::Bytes& sent) {
    if (taken || sent.size() < 2 || sent[1] != 0x03 || form.ProgressBar1->value() < kPictureBar)
      return;
    taken = true;
    saved = form.grab().save(output);
  });
  form.Button3->click();
  form.ApdComPort1.SetOpen(false);
  close(master);
  if (!saved) {
    std::fprintf(stderr, "fwtool_screenshot: cannot save %s%s\n", argv[1],
                 taken ? "" : " (the bar never got that far)");
    return 1;
  }
  return 0;
}
