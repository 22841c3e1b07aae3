#pragma once

#include "workflow/wizard/ip_upload_dialog_model.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;

namespace orvane {

class FauxGlass;
class GlassButton;
class GlassPanel;
class PlatformServices;

// The dashboard's modal IP list dialog: a 400-wide glass panel over a dimmed window.
// A tap outside the panel closes it with no result, like "Cancel".
class IpUploadDialog : public QDialog {
  Q_OBJECT

 public:
  // `files` answers "Choose File"; it must outlive the dialog.
  IpUploadDialog(std::shared_ptr<IpUploadDialogModel> model, PlatformServices& files, QWidget* parent = nullptr);

  // The draft confirmed with "Upload"; nothing after Cancel or a tap outside.
  const std::optional<IpUploadDraft>& confirmedDraft() const { return m_confirmed; }

  GlassPanel* panel() const { return m_panel; }
  GlassButton* chooseButton() const { return m_choose; }
  GlassButton* uploadButton() const { return m_upload; }
  GlassButton* cancelButton() const { return m_cancel; }
  QLabel* errorLabel() const { return m_error; }
  QLabel* draftNameLabel() const { return m_draftName; }
  QLabel* draftCountLabel() const { return m_draftCount; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void chooseFile();
  void upload();
  void refresh();

  std::shared_ptr<IpUploadDialogModel> m_model;
  PlatformServices& m_files;
  std::optional<IpUploadDraft> m_confirmed;
  bool m_choosing = false;
  GlassPanel* m_panel;
  GlassButton* m_choose;
  FauxGlass* m_draftBox;
  QLabel* m_draftName;
  QLabel* m_draftCount;
  QLabel* m_error;
  GlassButton* m_cancel;
  GlassButton* m_upload;
};

}  // namespace orvane
