#include "support/scripted_platform.h"

#include "workflow/wizard/ip_upload_dialog_model.h"

namespace orvane::test {

ChosenFile chosenText(const QString& name, const QByteArray& bytes) {
  ChosenFile file;
  file.name = name;
  file.size = bytes.size();
  file.bytes = bytes;
  return file;
}

void ScriptedPlatform::setWindowSize(QSize size) {
  windowSizes.append(size);
  if (onWindowSize) onWindowSize(size);
}

QCoro::Task<std::optional<ChosenFile>> ScriptedPlatform::chooseFile(QStringList extensions, qint64 maxBytes) {
  ++dialogs;
  dialogExtensions = extensions;
  if (m_files.empty()) co_return std::nullopt;
  auto next = std::move(m_files.front());
  m_files.pop_front();
  if (auto* file = std::get_if<ChosenFile>(&next)) co_return std::move(*file);
  if (auto* path = std::get_if<QString>(&next)) co_return readChosenFile(*path, maxBytes);
  co_return std::nullopt;
}

QCoro::Task<bool> ScriptedPlatform::openUrl(QUrl url) {
  openedUrls.append(url);
  co_return true;
}

QCoro::Task<bool> ScriptedPlatform::openLocalFile(QString path) {
  openedFiles.append(path);
  co_return true;
}

QCoro::Task<std::optional<IpUploadDraft>> ScriptedPlatform::runIpUploadDialog(
    std::shared_ptr<IpUploadDialogModel> model) {
  ++ipDialogsShown;
  QList<IpDialogTap> taps;
  if (!m_ipDialogs.empty()) {
    taps = std::move(m_ipDialogs.front());
    m_ipDialogs.pop_front();
  }
  for (const IpDialogTap tap : std::as_const(taps)) {
    if (tap == IpDialogTap::cancel) co_return std::nullopt;
    if (tap == IpDialogTap::chooseFile) co_await IpUploadDialogModel::chooseFile(model, *this);
    std::optional<IpUploadDraft> confirmed = tap == IpDialogTap::upload ? model->upload() : std::nullopt;
    ipDialogErrors.append(model->error());
    if (confirmed) co_return confirmed;
  }
  co_return std::nullopt;
}

}  // namespace orvane::test
