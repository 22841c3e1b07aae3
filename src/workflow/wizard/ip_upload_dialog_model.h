#pragma once

#include "workflow/wizard/ip_upload_draft.h"
#include "workflow/actions/platform_services.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace orvane {

// What the dashboard's IP list dialog holds while it is open: the chosen draft and an
// error text. The dialog itself (or a script) only forwards the user's taps.
class IpUploadDialogModel {
 public:
  static const QString kTitle;
  static const QString kPrompt;
  static const QString kChooseFirst;

  const std::optional<IpUploadDraft>& draft() const { return m_draft; }
  const std::optional<QString>& error() const { return m_error; }
  // "Detected IPs: <count>" when the draft has a count.
  std::optional<QString> detectedText() const;

  // "Choose File": a file picked in the platform's dialog; a cancelled pick changes nothing.
  static QCoro::Task<> chooseFile(std::shared_ptr<IpUploadDialogModel> model, PlatformServices& platform);
  void applyChosenFile(const ChosenFile& file);
  // "Upload": the draft to submit, or nothing (and an error) when no file was chosen.
  std::optional<IpUploadDraft> upload();

 private:
  std::optional<IpUploadDraft> m_draft;
  std::optional<QString> m_error;
};

}  // namespace orvane
