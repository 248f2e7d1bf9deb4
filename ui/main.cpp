#include <QApplication>

#include "ui/form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  fw::ui::TForm1 Form1;
  Form1.show();
  return app.exec();
}
