#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ui/orvane_prototype_app.h"

// Widget tests need a GUI application; without a display they draw offscreen.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  orvane::OrvanePrototypeApp::applyTheme(app);
  // Rounds run by the tests record into a history of their own, never the user's.
  QTemporaryDir dataDir;
  if (!qEnvironmentVariableIsSet("ORVANE_DATA_DIR")) qputenv("ORVANE_DATA_DIR", dataDir.path().toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
