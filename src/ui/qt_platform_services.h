#pragma once

#include "workflow/actions/platform_services.h"

#include <QPointer>
#include <QWidget>

namespace orvane {

// The desktop's window manager, file dialog, URL launcher and IP list dialog through Qt.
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
  QCoro::Task<std::optional<IpUploadDraft>> runIpUploadDialog(std::shared_ptr<IpUploadDialogModel> model) override;

 private:
  QPointer<QWidget> m_window;
  bool m_resizable = true;
};

}  // namespace orvane
