#include "workflow/wizard/ip_upload_dialog_model.h"

#include "workflow/wizard/wizard_model.h"

namespace orvane {

const QString IpUploadDialogModel::kTitle = QStringLiteral("Upload IP List File");
const QString IpUploadDialogModel::kPrompt =
    QStringLiteral("Choose a .txt or .csv file with one IP or hostname per line.");
const QString IpUploadDialogModel::kChooseFirst = QStringLiteral("Please choose a file first.");

std::optional<QString> IpUploadDialogModel::detectedText() const {
  if (!m_draft || !m_draft->count) return std::nullopt;
  return QStringLiteral("Detected IPs: %1").arg(*m_draft->count);
}

QCoro::Task<> IpUploadDialogModel::chooseFile(std::shared_ptr<IpUploadDialogModel> model, PlatformServices& platform) {
  const std::optional<ChosenFile> file =
      co_await platform.chooseFile({QStringLiteral("txt"), QStringLiteral("csv")}, kMaxIpListFileBytes);
  if (file) model->applyChosenFile(*file);
}

void IpUploadDialogModel::applyChosenFile(const ChosenFile& file) {
  orvane::applyChosenFile(m_draft, m_error, file);
}

std::optional<IpUploadDraft> IpUploadDialogModel::upload() {
  if (!m_draft) {
    m_error = kChooseFirst;
    return std::nullopt;
  }
  return m_draft;
}

}  // namespace orvane
