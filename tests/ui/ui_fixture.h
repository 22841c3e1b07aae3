#pragma once

#include "support/fake_orvane_api.h"
#include "support/scripted_platform.h"
#include "ui/orvane_prototype_app.h"
#include "ui/prototype_page.h"
#include "workflow/prototype_page_state.h"

#include <QEvent>
#include <QResizeEvent>

#include <memory>

namespace orvane::test {

// The whole app on a fake API and scripted platform: the window follows every size the
// page asks for, and is shown as the app shows it.
struct UiApp {
  explicit UiApp(Clock& clock);
  ~UiApp();

  ScriptedPlatform platform;
  FakeOrvaneApi* api = nullptr;
  std::shared_ptr<FakeApiRecord> record;
  std::unique_ptr<OrvanePrototypeApp> app;
  // Whether the window was exposed; a widget test fails when it was not.
  bool exposed = false;

  PrototypePage& page() const { return app->page(); }
  PrototypePageState& state() const { return app->state(); }
  // Lets timers, animations and posted work run for `ms` of real time.
  static void settle(int ms);
};

// Records every size a widget is given.
class ResizeRecorder : public QObject {
 public:
  ResizeRecorder(QObject* parent, QList<QSize>* sizes) : QObject(parent), m_sizes(sizes) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) m_sizes->append(static_cast<QResizeEvent*>(event)->size());
    return false;
  }

 private:
  QList<QSize>* m_sizes;
};

}  // namespace orvane::test
