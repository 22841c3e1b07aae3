#pragma once

#include "workflow/platform_services.h"

#include <QList>

#include <deque>
#include <variant>
#include <functional>

namespace orvane::test {

// Platform services for headless runs: the file dialog answers from a queue (cancel when
// it is empty), window changes are recorded and handed to an optional hook.
class ScriptedPlatform : public PlatformServices {
 public:
  void queueFile(ChosenFile file) { m_files.push_back(std::move(file)); }
  // The next dialog picks the file at `path`, read when the dialog is answered.
  void queuePath(QString path) { m_files.push_back(std::move(path)); }
  void queueCancel() { m_files.push_back(std::monostate{}); }

  // Called with every size the page gives the window.
  std::function<void(QSize)> onWindowSize;

  QList<QSize> windowSizes;
  bool resizable = true;
  int centered = 0;
  int shown = 0;
  int dialogs = 0;
  QStringList dialogExtensions;
  QList<QUrl> openedUrls;
  QStringList openedFiles;

  QSize windowSize() const { return windowSizes.isEmpty() ? QSize() : windowSizes.last(); }

  void setWindowSize(QSize size) override;
  void setWindowResizable(bool value) override { resizable = value; }
  void centerWindow() override { ++centered; }
  void showAndFocusWindow() override { ++shown; }
  QCoro::Task<std::optional<ChosenFile>> chooseFile(QStringList extensions, qint64 maxBytes) override;
  QCoro::Task<bool> openUrl(QUrl url) override;
  QCoro::Task<bool> openLocalFile(QString path) override;

 private:
  std::deque<std::variant<std::monostate, ChosenFile, QString>> m_files;
};

// A file as the dialog would give it.
ChosenFile chosenText(const QString& name, const QByteArray& bytes);

}  // namespace orvane::test
