#include <gtest/gtest.h>

#include <QCoreApplication>

// The serial component and the pump need this thread's Qt event loop.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
