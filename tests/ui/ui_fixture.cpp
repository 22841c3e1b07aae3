#include "ui_fixture.h"

#include "cluster/api_provider.h"

#include <QTest>

namespace orvane::test {

UiApp::UiApp(Clock& clock) {
  auto fake = std::make_unique<FakeOrvaneApi>(clock);
  api = fake.get();
  record = fake->record();
  app = std::make_unique<OrvanePrototypeApp>(std::make_unique<ApiProvider>(std::move(fake)), platform, clock);
  platform.onWindowSize = [this](QSize size) { app->page().resize(size); };
  app->start();
  app->page().show();
  QTest::qWaitForWindowExposed(&app->page());
}

UiApp::~UiApp() = default;

void UiApp::settle(int ms) { QTest::qWait(ms); }

}  // namespace orvane::test
