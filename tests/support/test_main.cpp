#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests await Qt objects, so an application object owns the event loop.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
