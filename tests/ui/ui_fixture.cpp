#include "ui_fixture.h"

#include "cluster/api_provider.h"

#include <QTest>

#include <gtest/gtest.h>

namespace orvane::test {

UiApp::UiApp(Clock& clock) {
  auto fake = std::make_unique<FakeOrvaneApi>(clock);
  api = fake.get();
  record = fake->record();
  app = std::make_unique<OrvanePrototypeApp>(std::make_unique<ApiProvider>(std::move(fake)), platform, clock);
  platform.onWindowSize = [this](QSize size) { app->page().resize(size); };
  app->start();
  app->page().show();
  exposed = QTest::qWaitForWindowExposed(&app->page());
  // Pictures and pointer events of a window that was never exposed prove nothing.
  if (!exposed && ::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
    ADD_FAILURE() << "the app's window was not exposed";
}

UiApp::~UiApp() = default;

void UiApp::settle(int ms) { QTest::qWait(ms); }

}  // namespace orvane::test
