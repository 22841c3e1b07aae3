#pragma once

#include <QWidget>

class QLabel;

namespace orvane {

class FauxGlass;
class PrototypePageState;
class SshField;
class SshToggleRow;
class WizardButton;

// The IPs step: choose the list file, optionally set SSH options, upload and verify.
class WizardUploadStep : public QWidget {
  Q_OBJECT

 public:
  WizardUploadStep(PrototypePageState& state, QWidget* parent = nullptr);

  void refresh();

  WizardButton* chooseFileButton() const { return m_choose; }
  WizardButton* uploadButton() const { return m_upload; }
  QWidget* sshToggle() const;
  QLabel* errorLabel() const { return m_error; }
  SshField* userField() const { return m_user; }
  SshField* portField() const { return m_port; }
  SshField* fanoutField() const { return m_fanout; }
  SshField* passwordField() const { return m_password; }
  SshField* identityField() const { return m_identity; }
  SshField* modelsField() const { return m_models; }

 private:
  void storeInputs();

  PrototypePageState& m_state;
  WizardButton* m_choose;
  FauxGlass* m_draftBox;
  QLabel* m_draftName;
  QLabel* m_draftCount;
  QLabel* m_error;
  SshToggleRow* m_sshToggle;
  QWidget* m_sshFields;
  SshField* m_user;
  SshField* m_port;
  SshField* m_fanout;
  SshField* m_password;
  SshField* m_identity;
  SshField* m_models;
  WizardButton* m_upload;
  QLabel* m_progress;
};

}  // namespace orvane
