#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace orvane {

class FauxGlass;
class PrototypePageState;
class SshField;
class SshToggleRow;
class WizardButton;

// The IPs step: choose the list file, optionally set SSH options, upload and verify. In Slurm
// mode (SSH Configuration's mode) the nodes come from an allocation: no file, a partition, a
// node count and a login host instead.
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
  QComboBox* modeBox() const { return m_mode; }
  QWidget* slurmFields() const { return m_slurmFields; }
  QLabel* slurmSummary() const { return m_slurmSummary; }
  SshField* partitionField() const { return m_partition; }
  SshField* nodesField() const { return m_nodes; }
  SshField* loginHostField() const { return m_loginHost; }

 private:
  void storeInputs();
  void storeSlurmInputs();

  PrototypePageState& m_state;
  QLabel* m_title = nullptr;
  QLabel* m_subtitle = nullptr;
  WizardButton* m_choose;
  FauxGlass* m_draftBox;
  QLabel* m_draftName;
  QLabel* m_draftCount;
  QLabel* m_error;
  QLabel* m_slurmSummary;
  SshToggleRow* m_sshToggle;
  QComboBox* m_mode;
  QWidget* m_sshFields;
  QWidget* m_slurmFields;
  SshField* m_partition;
  SshField* m_nodes;
  SshField* m_loginHost;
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
