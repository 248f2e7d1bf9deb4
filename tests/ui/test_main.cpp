#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  // Headless unless a display was asked for on purpose.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // A test closes windows; the application must outlive them.
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
