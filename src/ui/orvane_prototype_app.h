#pragma once

#include "common/clock.h"

#include <QObject>

#include <memory>

class QApplication;

namespace orvane {

class ApiProvider;
class LGThemeScope;
class PlatformServices;
class PrototypePage;
class PrototypePageState;

// The application root: the theme, the page state and the one window showing the page.
class OrvanePrototypeApp : public QObject {
  Q_OBJECT

 public:
  static constexpr int kInitialWidth = 480;
  static constexpr int kInitialHeight = 340;

  OrvanePrototypeApp(std::unique_ptr<ApiProvider> provider, PlatformServices& platform, Clock& clock,
                     QObject* parent = nullptr);
  ~OrvanePrototypeApp() override;

  // Fonts, colours and locale of the whole application; call once after QApplication.
  static void applyTheme(QApplication& app);

  // Opens the window small, fixed and centred without a title bar, then starts the page.
  void start();

  PrototypePage& page() const { return *m_page; }
  PrototypePageState& state() const { return *m_state; }

 private:
  PlatformServices& m_platform;
  std::unique_ptr<PrototypePageState> m_state;
  std::unique_ptr<PrototypePage> m_page;
};

}  // namespace orvane
