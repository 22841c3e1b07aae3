#pragma once

#include "workflow/platform_services.h"

#include <QPointer>
#include <QWidget>

namespace orvane {

// The desktop's window manager, file dialog and URL launcher through Qt.
class QtPlatformServices : public PlatformServices {
 public:
  explicit QtPlatformServices(QWidget* window = nullptr) : m_window(window) {}
  void setWindow(QWidget* window) { m_window = window; }

  void setWindowSize(QSize size) override;
  void setWindowResizable(bool resizable) override;
  void centerWindow() override;
  void showAndFocusWindow() override;
  QCoro::Task<std::optional<ChosenFile>> chooseFile(QStringList extensions, qint64 maxBytes) override;
  QCoro::Task<bool> openUrl(QUrl url) override;
  QCoro::Task<bool> openLocalFile(QString path) override;

 private:
  QPointer<QWidget> m_window;
  bool m_resizable = true;
};

}  // namespace orvane
