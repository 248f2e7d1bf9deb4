// The baseline of the window's start time in the benchmark: an empty window
// of the same size, shown the same way, with nothing of fwtool's own.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Empty"));
  window.resize(557, 303);
  window.show();
  return app.exec();
}
