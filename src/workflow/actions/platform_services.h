#pragma once

#include "workflow/wizard/ip_upload_draft.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace orvane {

class IpUploadDialogModel;

// A file the user picked in the file-open dialog.
struct ChosenFile {
  QString name;  // without directory
  qint64 size = 0;
  // Absent when the file was larger than asked for or could not be read.
  std::optional<QByteArray> bytes;
  std::optional<QString> readError;
};

// Reads the file at `path` for a ChosenFile, never more than `maxBytes` of it.
ChosenFile readChosenFile(const QString& path, qint64 maxBytes);

// What the workflow needs from the desktop: the window, the file-open dialog, the URL
// launcher, opening a saved file and the IP list dialog. The desktop app plugs in Qt;
// tests and the command line plug in their own.
class PlatformServices {
 public:
  virtual ~PlatformServices() = default;

  virtual void setWindowSize(QSize size) = 0;
  virtual void setWindowResizable(bool resizable) = 0;
  virtual void centerWindow() = 0;
  virtual void showAndFocusWindow() = 0;

  // One file with one of `extensions` (without the dot); nothing when the user cancels.
  virtual QCoro::Task<std::optional<ChosenFile>> chooseFile(QStringList extensions, qint64 maxBytes) = 0;
  // False when no application took the URL.
  virtual QCoro::Task<bool> openUrl(QUrl url) = 0;
  virtual QCoro::Task<bool> openLocalFile(QString path) = 0;
  // The modal IP list dialog over `model`: the draft confirmed with "Upload", or nothing
  // when the user cancels or closes it.
  virtual QCoro::Task<std::optional<IpUploadDraft>> runIpUploadDialog(std::shared_ptr<IpUploadDialogModel> model) = 0;
};

}  // namespace orvane
