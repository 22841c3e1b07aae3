#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Tests await Qt objects, so an application object owns the event loop.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Runs started by tests (orvane-cli children included) record into a history of their own,
  // never the user's.
  QTemporaryDir dataDir;
  if (!qEnvironmentVariableIsSet("ORVANE_DATA_DIR")) qputenv("ORVANE_DATA_DIR", dataDir.path().toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
