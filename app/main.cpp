#include "cluster/api_provider.h"
#include "common/clock.h"
#include "common/process_limits.h"
#include "ui/orvane_prototype_app.h"
#include "ui/prototype_page.h"
#include "ui/qt_platform_services.h"

#include <QApplication>

int main(int argc, char** argv) {
  orvane::raiseOpenFileLimit();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Helvo Orvane"));
  orvane::OrvanePrototypeApp::applyTheme(app);

  orvane::QtPlatformServices platform;
  orvane::OrvanePrototypeApp root(orvane::ApiProvider::createDefault(), platform, orvane::systemClock());
  platform.setWindow(&root.page());
  root.start();
  return app.exec();
}
