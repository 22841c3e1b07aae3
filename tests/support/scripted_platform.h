#pragma once

#include "workflow/actions/platform_services.h"

#include <QList>

#include <deque>
#include <variant>
#include <functional>

namespace orvane::test {

// The user's taps in one IP list dialog.
enum class IpDialogTap { chooseFile, upload, cancel };

// Platform services for headless runs: the file dialog answers from a queue (cancel when
// it is empty), the IP list dialog plays queued taps (and is closed by a tap outside
// when they run out), window changes are recorded and handed to an optional hook.
class ScriptedPlatform : public PlatformServices {
 public:
  void queueFile(ChosenFile file) { m_files.push_back(std::move(file)); }
  // The next dialog picks the file at `path`, read when the dialog is answered.
  void queuePath(QString path) { m_files.push_back(std::move(path)); }
  void queueCancel() { m_files.push_back(std::monostate{}); }
  void queueIpDialog(QList<IpDialogTap> taps) { m_ipDialogs.push_back(std::move(taps)); }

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
  int ipDialogsShown = 0;
  QList<std::optional<QString>> ipDialogErrors;  // the dialog's error after each tap

  QSize windowSize() const { return windowSizes.isEmpty() ? QSize() : windowSizes.last(); }

  void setWindowSize(QSize size) override;
  void setWindowResizable(bool value) override { resizable = value; }
  void centerWindow() override { ++centered; }
  void showAndFocusWindow() override { ++shown; }
  QCoro::Task<std::optional<ChosenFile>> chooseFile(QStringList extensions, qint64 maxBytes) override;
  QCoro::Task<bool> openUrl(QUrl url) override;
  QCoro::Task<bool> openLocalFile(QString path) override;
  QCoro::Task<std::optional<IpUploadDraft>> runIpUploadDialog(std::shared_ptr<IpUploadDialogModel> model) override;

 private:
  std::deque<std::variant<std::monostate, ChosenFile, QString>> m_files;
  std::deque<QList<IpDialogTap>> m_ipDialogs;
};

// A file as the dialog would give it.
ChosenFile chosenText(const QString& name, const QByteArray& bytes);

}  // namespace orvane::test
